// The realtime loop (realtime_loop.hpp): start-up, the fair wait over its
// three sources, and what each source leads to. The handling of one socket
// event is the engine's (SyncEngine::handle_ws_event).

#include "ostravane_core/realtime_loop.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostravane_apiclient/presence.hpp"
#include "ostravane_apiclient/ws.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_runtime/interval.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_types/model/presence.hpp"

namespace ostravane_core {

namespace asio = boost::asio;
namespace id = ostravane_types::id;
namespace model = ostravane_types::model;
using namespace std::chrono_literals;
using ostravane_apiclient::WsEvent;
using ostravane_localdb::SpaceRow;
using ostravane_runtime::Interval;
using ostravane_sync::SyncEngine;

namespace {

constexpr std::string_view kRealtimeTarget = "ostravane_ffi";
constexpr auto kPresencePeriod = 10s;
constexpr auto kSpaceListPeriod = 60s;

std::vector<id::SpaceId> ids_of(const std::vector<SpaceRow>& spaces) {
  std::vector<id::SpaceId> out;
  out.reserve(spaces.size());
  for (const auto& space : spaces) out.push_back(space.id);
  return out;
}

// What woke the loop.
struct PresenceDue {};
struct SpaceListDue {};
struct EventIn {
  std::optional<WsEvent> event;  // none: the socket task has ended
};
using Wake = std::variant<PresenceDue, EventIn, SpaceListDue>;

asio::awaitable<Wake> presence_due(Interval timer) {
  co_await timer.tick();
  Wake out = PresenceDue{};
  co_return out;
}

asio::awaitable<Wake> space_list_due(Interval timer) {
  co_await timer.tick();
  Wake out = SpaceListDue{};
  co_return out;
}

asio::awaitable<Wake> event_in(asio::awaitable<std::optional<WsEvent>> next) {
  std::optional<WsEvent> event = co_await std::move(next);
  Wake out = EventIn{std::move(event)};
  co_return out;
}

// Which source a pass tries first: each with equal chance.
std::size_t first_source() {
  thread_local std::minstd_rand draw{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, 2)(draw);
}

// The teammates at work in each space, as the service lists them now.
asio::awaitable<void> load_presence(std::shared_ptr<SyncEngine> engine,
                                    std::vector<SpaceRow> spaces) {
  for (const auto& space : spaces) {
    auto asking = ostravane_apiclient::presence(engine->api(), space.id);
    auto listed = co_await std::move(asking);
    if (!listed) {
      const std::string error = listed.error().to_string();
      ostravane_log::debug(kRealtimeTarget, "loading presence failed", {{"error", error}});
      continue;
    }
    for (const auto& record : *listed) ostravane_sync::on_presence(engine, record);
  }
}

}  // namespace

asio::awaitable<void> realtime_loop(std::shared_ptr<SyncEngine> engine) {
  // 1. The space list: the service's, else the stored one, else none.
  std::vector<SpaceRow> spaces;
  {
    auto refreshing = ostravane_sync::refresh_spaces(engine);
    auto refreshed = co_await std::move(refreshing);
    if (refreshed) {
      spaces = std::move(*refreshed);
    } else {
      const std::string error = refreshed.error().to_string();
      ostravane_log::warn(kRealtimeTarget, "realtime: listing spaces failed", {{"error", error}});
      auto stored = engine->spaces();
      if (stored) spaces = std::move(*stored);
    }
  }

  // 2. Each space caught up, one after the other; what comes of it is the
  // pull's business.
  for (const auto& space : spaces) {
    auto pulling = ostravane_sync::pull(engine, space.id);
    auto pulled = co_await std::move(pulling);
    (void)pulled;
  }

  // 3. The socket, subscribed to the list.
  ostravane_apiclient::WsHandle socket =
      ostravane_apiclient::connect_ws(engine->api(), ids_of(spaces));

  // 4. The timers. The space list was just refreshed: its immediate tick is
  // taken here. The presence timer's is left for the loop.
  const auto clock = engine->clocks().monotonic;
  Interval space_list_timer(clock, kSpaceListPeriod);
  co_await space_list_timer.tick();
  Interval presence_timer(clock, kPresencePeriod);

  // 5. Who is at work in each space now.
  auto presence_load = load_presence(engine, spaces);
  co_await std::move(presence_load);

  while (true) {
    // The arms are named first (house rule 2, core/runtime/README.md).
    auto presence_arm = presence_due(presence_timer);
    auto event_arm = event_in(socket.recv());
    auto space_list_arm = space_list_due(space_list_timer);
    auto woke = co_await ostravane_runtime::select<Wake>(
        first_source(), std::move(presence_arm), std::move(event_arm), std::move(space_list_arm));
    for (auto& wake : woke) {
      if (std::holds_alternative<PresenceDue>(wake)) {
        ostravane_sync::expire_presence(engine);
        continue;
      }
      if (std::holds_alternative<SpaceListDue>(wake)) {
        auto refreshing = ostravane_sync::refresh_spaces(engine);
        auto refreshed = co_await std::move(refreshing);
        if (refreshed) socket.set_spaces(ids_of(*refreshed));
        continue;
      }
      auto& in = std::get<EventIn>(wake);
      if (!in.event) co_return;  // the socket task has ended
      const bool signed_out = std::holds_alternative<WsEvent::SignedOut>(in.event->event);
      const auto* notice = std::get_if<WsEvent::Notification>(&in.event->event);
      const bool membership =
          notice != nullptr && ostravane_sync::is_membership_notice(notice->notification);
      auto handling = engine->handle_ws_event(std::move(*in.event));
      co_await std::move(handling);
      if (signed_out) co_return;
      if (membership) {
        auto stored = engine->spaces();
        if (stored) socket.set_spaces(ids_of(*stored));
      }
    }
  }
}

}  // namespace ostravane_core
