// Members and devices.

#include "ops.hpp"
#include "ostravane_apiclient/devices.hpp"
#include "ostravane_apiclient/members.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// Goes through the engine and not the bare client, because the answer is also stored locally. The
// other bodies here take a client and leave the local copy as it was, so a member added or removed
// through them is not written to it by this code.
asio::awaitable<Outcome<std::vector<FfiMember>>> members_body(std::shared_ptr<SyncEngine> engine,
                                                              std::string space_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  // Stores the people in one transaction before answering.
  auto asking = ostravane_sync::refresh_members(engine, *space);
  auto members = co_await std::move(asking);
  if (!members) co_return failed(members.error());
  // The list comes from the refresh's own result; there is no second read of the stored people.
  co_return map_list(*members, convert::member);
}

// The space id and the role are both parsed before the request is built, so a bad value costs no
// network call. The email is sent as given, with no check here.
asio::awaitable<Outcome<FfiMember>> add_member_body(ApiClient api, std::string space_text,
                                                    std::string email, std::string role_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  // Named as because a local called role would hide the parser of that name.
  OSTRAVANE_CO_TRY(as, role(role_text));
  model::AddMemberRequest request{.email = std::move(email), .role = *as};
  auto member =
      co_await ostravane_apiclient::add_member(std::move(api), *space, std::move(request));
  if (!member) co_return failed(member.error());
  co_return convert::member(*member);
}

// Success carries no value: the caller learns that the service accepted the removal and nothing
// about the members left.
asio::awaitable<Outcome<void>> remove_member_body(ApiClient api, std::string space_text,
                                                  std::string user_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(user, uid(user_text));
  auto removed = co_await ostravane_apiclient::remove_member(std::move(api), *space, *user);
  if (!removed) co_return failed(removed.error());
  co_return Outcome<void>{};
}

// Parses in the order space, user, role, and the first bad value decides the error. The answer is
// the member as the service returned it, not one put together from the arguments.
asio::awaitable<Outcome<FfiMember>> set_role_body(ApiClient api, std::string space_text,
                                                  std::string user_text, std::string role_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(user, uid(user_text));
  OSTRAVANE_CO_TRY(as, role(role_text));
  // The role is the one field set in the request; the user is named by the call's own argument.
  model::PatchMemberRequest request{.role = *as};
  auto member =
      co_await ostravane_apiclient::set_member_role(std::move(api), *space, *user, request);
  if (!member) co_return failed(member.error());
  co_return convert::member(*member);
}

// Has no id to parse: the request depends on the client alone.
asio::awaitable<Outcome<std::vector<FfiDevice>>> devices_body(ApiClient api) {
  auto devices = co_await ostravane_apiclient::devices(std::move(api));
  if (!devices) co_return failed(devices.error());
  co_return map_list(*devices, convert::device);
}

asio::awaitable<Outcome<void>> revoke_device_body(ApiClient api, std::string device_text) {
  OSTRAVANE_CO_TRY(device, did(device_text));
  // This machine's own device too: its session ends when the service
  // refuses its tokens, not here.
  auto revoked = co_await ostravane_apiclient::revoke_device(std::move(api), *device);
  if (!revoked) co_return failed(revoked.error());
  co_return Outcome<void>{};
}

}  // namespace

// Passes engine_ for the refresh, where the other methods here pass api_. The body gets its own
// shared pointer, so the engine outlives this call's return.
Call<std::vector<FfiMember>> OstravaneCore::members(std::string space_id) {
  return spawn_call<std::vector<FfiMember>>(*runtime_, members_body(engine_, std::move(space_id)));
}

Call<FfiMember> OstravaneCore::add_member(std::string space_id, std::string email,
                                          std::string role) {
  return spawn_call<FfiMember>(
      *runtime_, add_member_body(api_, std::move(space_id), std::move(email), std::move(role)));
}

Call<void> OstravaneCore::remove_member(std::string space_id, std::string user_id) {
  return spawn_call<void>(*runtime_,
                          remove_member_body(api_, std::move(space_id), std::move(user_id)));
}

// The role stays text up to the coroutine, so a bad one is reported through the Call like any
// service error, not at once.
Call<FfiMember> OstravaneCore::set_member_role(std::string space_id, std::string user_id,
                                               std::string role) {
  return spawn_call<FfiMember>(
      *runtime_, set_role_body(api_, std::move(space_id), std::move(user_id), std::move(role)));
}

Call<std::vector<FfiDevice>> OstravaneCore::devices() {
  return spawn_call<std::vector<FfiDevice>>(*runtime_, devices_body(api_));
}

// The returned Call reports whether the revocation was accepted; no tokens are cleared on the way.
Call<void> OstravaneCore::revoke_device(std::string device_id) {
  return spawn_call<void>(*runtime_, revoke_device_body(api_, std::move(device_id)));
}

}  // namespace ostravane_core
