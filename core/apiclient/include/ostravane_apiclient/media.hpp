#pragma once
// The service's requests about a version's media: its processing and
// renditions.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/media.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/versions/{version}/media
boost::asio::awaitable<Result<ostravane_types::model::MediaStatus>> media_status(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::VersionId version);

// PUT /v1/spaces/{space}/versions/{version}/renditions/{kind}, the kind as
// one encoded path segment.
boost::asio::awaitable<Result<ostravane_types::model::Rendition>> put_rendition(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::VersionId version,
    std::string kind, ostravane_types::model::PutRenditionRequest request);

}  // namespace ostravane_apiclient
