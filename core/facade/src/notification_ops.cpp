// The menu bar's lists: notifications, marking one read, recent activity
// and the space list.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ops.hpp"
#include "ostravane_apiclient/notifications.hpp"
#include "ostravane_core/event_texts.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

constexpr std::string_view kEngineTarget = "ostravane_sync::engine";

asio::awaitable<Outcome<std::vector<FfiNotification>>> notifications_body(ApiClient api,
                                                                          bool unread_only) {
  // The first page only; its next cursor is not followed.
  auto listing = ostravane_apiclient::notifications(std::move(api), unread_only, std::nullopt);
  auto page = co_await std::move(listing);
  if (!page) co_return failed(page.error());
  std::vector<FfiNotification> out;
  out.reserve(page->items.size());
  for (const auto& notification : page->items) out.push_back(to_ffi(notification));
  co_return out;
}

asio::awaitable<Outcome<void>> mark_read_body(ApiClient api, std::string id_text) {
  OSTRAVANE_CO_TRY(notification, ntid(id_text));
  auto marking = ostravane_apiclient::mark_notification_read(std::move(api), *notification);
  auto marked = co_await std::move(marking);
  if (!marked) co_return failed(marked.error());
  co_return Outcome<void>{};
}

// The stored activity, newest first, with names: actors not stored here are
// looked up through their space's members, each space asked at most once
// per call and never under the database lock. A members request that fails
// is only logged; its rows name "Someone".
asio::awaitable<ostravane_types::Result<std::vector<Activity>>> recent_activity_of(
    std::shared_ptr<SyncEngine> engine, std::uint32_t limit) {
  auto rows = ostravane_sync::transactions::recent_activity(engine->db(), limit);
  if (!rows) co_return std::unexpected(rows.error());

  std::optional<id::UserId> me;
  if (auto tokens = engine->api().tokens()) me = tokens->user.id;

  std::set<std::string> asked;
  for (const auto& row : *rows) {
    auto person = ostravane_sync::transactions::person(engine->db(), row.actor_id);
    if (!person) co_return std::unexpected(person.error());
    if (*person || !asked.insert(row.space_id).second) continue;
    auto asking = ostravane_sync::refresh_members(engine, id::SpaceId::from_stored(row.space_id));
    auto members = co_await std::move(asking);
    if (!members) {
      const std::string error = members.error().to_string();
      ostravane_log::debug(kEngineTarget, "member names unavailable", {{"error", error}});
    }
  }

  auto spaces = engine->spaces();
  if (!spaces) co_return std::unexpected(spaces.error());
  // Names are read again here, so those the members requests stored count.
  auto listed = activities(*engine, std::move(*rows), *spaces, me);
  co_return listed;
}

asio::awaitable<Outcome<std::vector<FfiActivity>>> recent_activity_body(
    std::shared_ptr<SyncEngine> engine, std::uint32_t limit) {
  auto listed = co_await recent_activity_of(std::move(engine), limit);
  if (!listed) co_return failed(listed.error());
  std::vector<FfiActivity> out;
  out.reserve(listed->size());
  for (const auto& activity : *listed) out.push_back(to_ffi(activity));
  co_return out;
}

asio::awaitable<Outcome<std::vector<FfiSpace>>> refresh_spaces_body(
    std::shared_ptr<SyncEngine> engine) {
  auto refreshing = ostravane_sync::refresh_spaces(engine);
  auto refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return failed(refreshed.error());
  // The answer is the stored list, read again: ordered by name.
  auto stored = engine->spaces();
  if (!stored) co_return failed(stored.error());
  co_return map_list(*stored, convert::space);
}

}  // namespace

Call<std::vector<FfiNotification>> OstravaneCore::notifications(bool unread_only) {
  return spawn_call<std::vector<FfiNotification>>(*runtime_, notifications_body(api_, unread_only));
}

Call<void> OstravaneCore::mark_notification_read(std::string id) {
  return spawn_call<void>(*runtime_, mark_read_body(api_, std::move(id)));
}

Call<std::vector<FfiActivity>> OstravaneCore::recent_activity(std::uint32_t limit) {
  return spawn_call<std::vector<FfiActivity>>(*runtime_, recent_activity_body(engine_, limit));
}

Call<std::vector<FfiSpace>> OstravaneCore::refresh_spaces() {
  return spawn_call<std::vector<FfiSpace>>(*runtime_, refresh_spaces_body(engine_));
}

}  // namespace ostravane_core
