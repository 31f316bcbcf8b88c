// The realtime loop's handling of one socket event: what each kind of event
// changes here and which host event goes with it. Requests and pulls run
// without any of the engine's locks; failures are logged and the handling
// goes on, so one bad event never stops the loop.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "log_target.hpp"
#include "ostravane_apiclient/notifications.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_types/datetime.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
namespace model = ostravane_types::model;
using ostravane_apiclient::WsEvent;
using ostravane_localdb::LocalDb;

namespace {}  // namespace

bool is_membership_notice(const model::Notification& notification) {
  switch (notification.kind) {
    case model::NotificationKind::space_invited:
    case model::NotificationKind::space_role_changed:
    case model::NotificationKind::space_removed:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> SyncEngine::handle_ws_event(WsEvent event) {
  return handle_ws_event_with(shared_from_this(), std::move(event));
}

asio::awaitable<void> SyncEngine::handle_ws_event_with(std::shared_ptr<SyncEngine> self,
                                                       WsEvent event) {
  if (std::holds_alternative<WsEvent::Connected>(event.event)) {
    self->set_link(LinkState::connected, {});
    // Whatever was missed while the link was down: every space held here,
    // then the unread notifications.
    auto spaces = self->spaces();
    if (spaces) {
      for (const auto& space : *spaces) {
        auto pulling = pull(self, space.id);
        auto pulled = co_await std::move(pulling);
        if (!pulled) {
          const std::string error = pulled.error().to_string();
          ostravane_log::warn(detail::kEngineTarget, "pull after reconnect failed",
                              {{"space", space.id.str()}, {"error", error}});
        }
      }
    }
    auto listing = ostravane_apiclient::notifications(self->api_, true, std::nullopt);
    auto page = co_await std::move(listing);
    if (!page) {
      const std::string error = page.error().to_string();
      ostravane_log::debug(detail::kEngineTarget, "notification catch-up failed",
                           {{"error", error}});
      co_return;
    }
    // The service lists newest first: the oldest goes to the host first.
    for (auto it = page->items.rbegin(); it != page->items.rend(); ++it) {
      self->on_notification(*it);
    }
    co_return;
  }

  if (auto* down = std::get_if<WsEvent::Disconnected>(&event.event)) {
    ostravane_log::debug(detail::kEngineTarget, "realtime disconnected", {{"why", down->text}});
    self->set_link(LinkState::disconnected, std::move(down->text));
    co_return;
  }

  if (auto* journal = std::get_if<WsEvent::Journal>(&event.event)) {
    auto local = self->journal_seq(journal->space_id);
    std::optional<ostravane_types::CoreError> failure;
    if (!local) {
      failure = local.error();
    } else if (journal->seq > *local) {
      auto pulling = pull(self, journal->space_id);
      auto pulled = co_await std::move(pulling);
      if (!pulled) failure = pulled.error();
    }
    if (failure) {
      const std::string error = failure->to_string();
      ostravane_log::warn(detail::kEngineTarget, "pull after signal failed",
                          {{"space", journal->space_id.str()}, {"error", error}});
    }
    co_return;
  }

  if (auto* notice = std::get_if<WsEvent::Notification>(&event.event)) {
    if (is_membership_notice(notice->notification)) {
      auto refreshing = refresh_spaces(self);
      auto refreshed = co_await std::move(refreshing);
      if (refreshed) {
        self->delegate_->spaces_changed();
      } else {
        const std::string error = refreshed.error().to_string();
        ostravane_log::warn(detail::kEngineTarget,
                            "refreshing spaces after a membership change failed",
                            {{"error", error}});
      }
    }
    self->on_notification(notice->notification);
    co_return;
  }

  if (auto* incoming = std::get_if<WsEvent::Incoming>(&event.event)) {
    const auto now =
        ostravane_types::DateTime::from_unix_ms(static_cast<std::int64_t>(self->clocks_.wall_ms()));
    auto recorded = self->db_.with([&incoming, now](LocalDb& db) {
      return db.nodes().set_incoming_progress(incoming->incoming, now);
    });
    if (!recorded) {
      const std::string error = recorded.error().to_string();
      ostravane_log::debug(detail::kEngineTarget, "recording upload progress failed",
                           {{"error", error}});
    }
    co_return;
  }

  if (auto* presence = std::get_if<WsEvent::Presence>(&event.event)) {
    on_presence(self, presence->presence);
    co_return;
  }

  if (auto* shelf = std::get_if<WsEvent::Shelf>(&event.event)) {
    self->delegate_->shelf_changed(shelf->space_id);
    co_return;
  }

  // SignedOut: what this Mac showed as viewed or edited is forgotten without
  // reports (the session that would carry them is gone), then the host hears.
  (void)self->presence_->reset();
  self->delegate_->signed_out();
}

}  // namespace ostravane_sync
