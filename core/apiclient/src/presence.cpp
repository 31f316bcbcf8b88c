/*
 * Lists who is present in a space and reports the caller's state on one node. Both use the same
 * path, read with GET and written with POST; the node is named in the body.
 */
#include "ostravane_apiclient/presence.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::Presence>>> presence(ApiClient api, id::SpaceId space) {
  return detail::get_items<model::Presence>(std::move(api),
                                            detail::space_path(space) + "/presence");
}

asio::awaitable<Result<model::Presence>> report_presence(ApiClient api, id::SpaceId space,
                                                         id::NodeId node,
                                                         model::PresenceState state) {
  // Each inner pair starts with a string, so nlohmann builds an object here and not an array.
  nlohmann::json body = {{"node_id", node.str()}, {"state", json::to_value(state)}};
  return api.send_json<model::Presence>(Method::Post, detail::space_path(space) + "/presence",
                                        std::move(body));
}

}  // namespace ostravane_apiclient
