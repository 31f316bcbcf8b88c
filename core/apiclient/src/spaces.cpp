/*
 * Lists, creates and changes spaces, and reads the plan of one. Listing and creating share the
 * collection path "/v1/spaces"; the other two build on detail::space_path.
 */
#include "ostravane_apiclient/spaces.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::Space>>> spaces(ApiClient api) {
  return detail::get_items<model::Space>(std::move(api), "/v1/spaces");
}

asio::awaitable<Result<model::Account>> space_plan(ApiClient api, id::SpaceId space) {
  return api.send_json<model::Account>(Method::Get, detail::space_path(space) + "/plan");
}

asio::awaitable<Result<model::Space>> create_space(ApiClient api,
                                                   model::CreateSpaceRequest request) {
  return api.send_json<model::Space>(Method::Post, "/v1/spaces", json::to_value(request));
}

// The PATCH goes to the space's own path with no if_match, so the call offers no way to make the
// change conditional on a version.
asio::awaitable<Result<model::Space>> patch_space(ApiClient api, id::SpaceId space,
                                                  model::PatchSpaceRequest request) {
  return api.send_json<model::Space>(Method::Patch, detail::space_path(space),
                                     json::to_value(request));
}

}  // namespace ostravane_apiclient
