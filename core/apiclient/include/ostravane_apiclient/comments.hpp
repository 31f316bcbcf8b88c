#pragma once
// The service's requests about review comments. Their answers are given
// as text: a thread nests replies to any depth, which the caller reads
// with a bound of its own.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/comment.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/nodes/{node}/comments[?resolved=1]: the answer's
// body.
boost::asio::awaitable<Result<std::string>> comments(ApiClient api,
                                                     ostravane_types::id::SpaceId space,
                                                     ostravane_types::id::NodeId node,
                                                     bool include_resolved);

// POST /v1/spaces/{space}/nodes/{node}/comments: the answer's body.
boost::asio::awaitable<Result<std::string>> add_comment(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node,
    ostravane_types::model::CommentRequest request);

// PATCH /v1/spaces/{space}/comments/{comment}, the comment's id as one
// encoded segment: the answer's body.
boost::asio::awaitable<Result<std::string>> patch_comment(
    ApiClient api, ostravane_types::id::SpaceId space, std::string comment_id,
    ostravane_types::model::CommentPatch patch);

}  // namespace ostravane_apiclient
