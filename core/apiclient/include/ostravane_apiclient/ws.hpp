#pragma once
// The realtime socket: one WebSocket at {base URL}/v1/ws that keeps the core
// current. connect_ws starts a task that authenticates with the
// session's bearer token, subscribes to a list of spaces, pings every 25 s,
// gives up on a link that has been silent for 60 s (while it writes, and in
// a closing handshake, too), reconnects after every failure with a growing,
// jittered pause, and hands each server message to
// the caller as a WsEvent through a bounded channel of 256 (the task waits
// for room; nothing is dropped).
//
// "wss" URLs go over TLS (the system's trust anchors, SNI, host-name
// verification); "ws" over plain TCP. Every timer runs on the runtime's
// clock.
//
// The bearer token travels only in the upgrade request's Authorization
// header; it is never logged nor put into an error text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_runtime/channel.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_runtime/watch.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/notification.hpp"
#include "ostravane_types/model/presence.hpp"
#include "ostravane_types/model/shelf.hpp"

namespace ostravane_apiclient {

// What the socket task hands to the core's realtime loop, in the order it
// produced them.
struct WsEvent {
  // A connection is up and its subscription is in place.
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  // An attempt failed or a connection was lost: the error's display text.
  struct Disconnected {
    std::string text;
    bool operator==(const Disconnected&) const = default;
  };
  struct Journal {
    ostravane_types::id::SpaceId space_id;
    std::uint64_t seq = 0;
    bool operator==(const Journal&) const = default;
  };
  struct Notification {
    ostravane_types::model::Notification notification;
    bool operator==(const Notification&) const = default;
  };
  struct Incoming {
    ostravane_types::model::IncomingProgress incoming;
    bool operator==(const Incoming&) const = default;
  };
  struct Presence {
    ostravane_types::model::Presence presence;
    bool operator==(const Presence&) const = default;
  };
  struct Shelf {
    ostravane_types::id::SpaceId space_id;
    ostravane_types::model::ShelfChange shelf;
    bool operator==(const Shelf&) const = default;
  };
  // Nobody is signed in any more (no stored session, or the refresh was
  // refused). Always the last event.
  struct SignedOut {
    bool operator==(const SignedOut&) const = default;
  };

  std::variant<Connected, Disconnected, Journal, Notification, Incoming, Presence, Shelf, SignedOut>
      event;

  bool operator==(const WsEvent&) const = default;
};

// The caller's end of one realtime connection. Dropping it aborts the
// socket task at once (an open connection is dropped without a close
// frame) and closes both channels.
class WsHandle {
 public:
  WsHandle(WsHandle&& other) noexcept = default;
  WsHandle& operator=(WsHandle&& other) noexcept;
  ~WsHandle();

  // The next event; nothing once the task has ended and every event was
  // read.
  boost::asio::awaitable<std::optional<WsEvent>> recv() { return events_.recv(); }
  std::optional<WsEvent> try_recv() { return events_.try_recv(); }
  // Events waiting to be read.
  std::size_t queued() const { return events_.size(); }

  // Replaces the subscribed spaces. Never blocks, never fails; calls made
  // before the task looks coalesce into one subscription of the last list.
  // Every call counts, even with the same list.
  void set_spaces(std::vector<ostravane_types::id::SpaceId> spaces) {
    spaces_.set(std::move(spaces));
  }

  // Stops the task as dropping the handle does, but keeps the handle: the
  // events queued so far can still be read, then the channel reports closed.
  void abort() { task_.abort(); }
  bool finished() const { return task_.is_finished(); }

 private:
  friend WsHandle connect_ws(ApiClient api, std::vector<ostravane_types::id::SpaceId> spaces);
  WsHandle(ostravane_runtime::Task<void> task, ostravane_runtime::Receiver<WsEvent> events,
           ostravane_runtime::WatchSender<std::vector<ostravane_types::id::SpaceId>> spaces)
      : task_(std::move(task)), events_(std::move(events)), spaces_(std::move(spaces)) {}

  ostravane_runtime::Task<void> task_;
  ostravane_runtime::Receiver<WsEvent> events_;
  ostravane_runtime::WatchSender<std::vector<ostravane_types::id::SpaceId>> spaces_;
};

// The base URL with its first "https://" made "wss://", then its first
// "http://" made "ws://", followed by "/v1/ws".
std::string ws_url(const ApiClient& api);

// Starts the socket task for `spaces` on the client's runtime, on the
// calling worker (the caller is meant to be the events' consumer), and
// returns at once; every failure is reported later as an event.
WsHandle connect_ws(ApiClient api, std::vector<ostravane_types::id::SpaceId> spaces);

namespace ws {

inline constexpr std::size_t kEventCapacity = 256;
inline constexpr std::chrono::seconds kPingPeriod{25};
inline constexpr std::chrono::seconds kIdleLimit{60};
inline constexpr std::chrono::milliseconds kFirstBackoff{500};
inline constexpr std::chrono::seconds kMaxBackoff{10};
// An attempt that lasted longer than this starts the backoff afresh.
inline constexpr std::chrono::seconds kBackoffReset{30};
// An attempt is bounded as a REST request is: its TCP connection within
// kConnectLimit, and everything up to the subscription within
// kUpgradeLimit.
inline constexpr std::chrono::seconds kConnectLimit{10};
inline constexpr std::chrono::seconds kUpgradeLimit{120};
// Once a closing handshake has begun (the server's close frame, or a frame
// that broke the protocol, answered with ours), the server has this long to
// end the connection before it is dropped.
inline constexpr std::chrono::seconds kCloseLimit{10};

// The network error texts of a link that ended, or never came up.
inline constexpr std::string_view kClosed = "realtime socket closed";
inline constexpr std::string_view kIdle = "realtime socket idle for 60s";
inline constexpr std::string_view kNoConnection = "realtime socket: no connection within 10s";
inline constexpr std::string_view kNoUpgrade =
    "realtime socket: no answer to the upgrade within 120s";

// One debug line of the socket task (target `kLogTarget`): its message and
// its one field.
inline constexpr std::string_view kLogTarget = "ostravane_apiclient::ws";
struct DebugLine {
  std::string_view message;
  std::string_view field;
  std::string_view value;
};
using DebugSink = std::function<void(const DebugLine&)>;
// Where the debug lines go (the core's log attaches here); nowhere until
// set. Replaces the previous sink; an empty one detaches.
void set_debug_sink(DebugSink sink);

}  // namespace ws

}  // namespace ostravane_apiclient
