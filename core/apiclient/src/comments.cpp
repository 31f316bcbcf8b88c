/*
 * Lists, adds and changes comments, and returns the service's answer as text without parsing it
 * into a model. Listing and adding address the node within its space, whereas a change addresses
 * the comment by its id directly under the space, so no node is needed there.
 */
#include "ostravane_apiclient/comments.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::string>> comments(ApiClient api, id::SpaceId space, id::NodeId node,
                                              bool include_resolved) {
  std::string path = detail::node_path(space, node) + "/comments";
  // When resolved comments are not wanted the parameter is left out entirely, not sent as 0.
  if (include_resolved) path += "?resolved=1";
  return detail::send_for_text(std::move(api), Method::Get, std::move(path));
}

asio::awaitable<Result<std::string>> add_comment(ApiClient api, id::SpaceId space, id::NodeId node,
                                                 model::CommentRequest request) {
  return detail::send_for_text(std::move(api), Method::Post,
                               detail::node_path(space, node) + "/comments",
                               json::to_value(request));
}

asio::awaitable<Result<std::string>> patch_comment(ApiClient api, id::SpaceId space,
                                                   std::string comment_id,
                                                   model::CommentPatch patch) {
  return detail::send_for_text(
      std::move(api), Method::Patch,
      detail::space_path(space) + "/comments/" + detail::segment(comment_id),
      json::to_value(patch));
}

}  // namespace ostravane_apiclient
