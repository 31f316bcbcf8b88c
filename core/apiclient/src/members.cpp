/*
 * Lists, adds, changes and removes the members of a space. Listing and adding work on the space's
 * member collection, while the role change and the removal address one user through member_path.
 * All but the removal decode a record from the answer.
 */
#include "ostravane_apiclient/members.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

namespace {
std::string member_path(const id::SpaceId& space, const id::UserId& user) {
  return detail::space_path(space) + "/members/" + user.str();
}
}  // namespace

asio::awaitable<Result<std::vector<model::Member>>> members(ApiClient api, id::SpaceId space) {
  // The request starts only when the awaitable is awaited, after this function has returned, so
  // the client is moved into get_items, whose coroutine frame keeps it until the answer is read.
  return detail::get_items<model::Member>(std::move(api), detail::space_path(space) + "/members");
}

asio::awaitable<Result<model::Member>> add_member(ApiClient api, id::SpaceId space,
                                                  model::AddMemberRequest request) {
  return api.send_json<model::Member>(Method::Post, detail::space_path(space) + "/members",
                                      json::to_value(request));
}

asio::awaitable<Result<model::Member>> set_member_role(ApiClient api, id::SpaceId space,
                                                       id::UserId user,
                                                       model::PatchMemberRequest request) {
  return api.send_json<model::Member>(Method::Patch, member_path(space, user),
                                      json::to_value(request));
}

asio::awaitable<Result<void>> remove_member(ApiClient api, id::SpaceId space, id::UserId user) {
  return api.send_unit(Method::Delete, member_path(space, user));
}

}  // namespace ostravane_apiclient
