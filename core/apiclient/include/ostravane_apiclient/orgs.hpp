#pragma once
// The service's requests about organisations (shown to people as
// workspaces). Organisation ids are the service's plain text: each goes
// into its path as one encoded segment.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/model/account.hpp"

namespace ostravane_apiclient {

// GET /v1/orgs
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Org>>> orgs(ApiClient api);

// POST /v1/orgs with {"name"}: the caller becomes its owner.
boost::asio::awaitable<Result<ostravane_types::model::Org>> create_org(ApiClient api,
                                                                       std::string name);

// PATCH /v1/orgs/{org} with {"name"}
boost::asio::awaitable<Result<ostravane_types::model::Org>> rename_org(ApiClient api,
                                                                       std::string org,
                                                                       std::string name);

}  // namespace ostravane_apiclient
