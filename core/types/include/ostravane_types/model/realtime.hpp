#pragma once
// The messages of the realtime channel: one JSON object per WebSocket text
// frame, its kind named by the key "type", which may stand anywhere in the
// object (or first in the array form).  The client sends subscribe and
// ping; the service sends journal, notification, incoming, presence, shelf,
// pong and error.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostravane_types/id.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/json/tagged.hpp"
#include "ostravane_types/model/notification.hpp"
#include "ostravane_types/model/presence.hpp"
#include "ostravane_types/model/shelf.hpp"

namespace ostravane_types::model {

// Client to service.
struct WsClientMessage {
  // The spaces whose events this connection wants, in the caller's order;
  // always sent whole.
  struct Subscribe {
    std::vector<id::SpaceId> spaces;
    bool operator==(const Subscribe&) const = default;
  };
  // Keep-alive.
  struct Ping {
    bool operator==(const Ping&) const = default;
  };

  std::variant<Subscribe, Ping> message;

  // The frame's text: compact, "type" first, then the fields in order
  // ({"type":"ping"}, {"type":"subscribe","spaces":[...]}).  Never fails.
  std::string to_json() const;

  bool operator==(const WsClientMessage&) const = default;
};

constexpr auto json_record(const WsClientMessage::Subscribe*) {
  return json::record<WsClientMessage::Subscribe>(
      "Subscribe", json::field<&WsClientMessage::Subscribe::spaces>("spaces"));
}
constexpr auto json_record(const WsClientMessage::Ping*) {
  return json::record<WsClientMessage::Ping>("Ping");
}
constexpr auto json_tagged(const WsClientMessage*) {
  return json::tagged<&WsClientMessage::message>("WsClientMessage", "type", {"subscribe", "ping"});
}

inline std::string WsClientMessage::to_json() const { return json::to_text(*this); }

// Service to client.  Every field of every message is required; the carried
// records have their own optional fields and defaults.  A frame that does
// not read is rejected whole.
struct WsServerMessage {
  // The journal of `space_id` has reached `seq`.
  struct Journal {
    id::SpaceId space_id;
    std::uint64_t seq = 0;
    bool operator==(const Journal&) const = default;
  };
  // A new notification for the signed-in user.
  struct Notification {
    model::Notification notification;
    bool operator==(const Notification&) const = default;
  };
  // Progress of a teammate's upload still in flight.
  struct Incoming {
    IncomingProgress incoming;
    bool operator==(const Incoming&) const = default;
  };
  // One presence record of a teammate.
  struct Presence {
    model::Presence presence;
    bool operator==(const Presence&) const = default;
  };
  // The shelf of `space_id` changed.
  struct Shelf {
    id::SpaceId space_id;
    ShelfChange shelf;
    bool operator==(const Shelf&) const = default;
  };
  // The answer to a ping.
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  // The service reports an error; `code` is its text, kept as it came.
  struct Error {
    std::string code;
    bool operator==(const Error&) const = default;
  };

  std::variant<Journal, Notification, Incoming, Presence, Shelf, Pong, Error> message;

  // Reads one received text frame: the message, or the read error.  Only
  // whitespace may follow the object.
  static json::ReadResult<WsServerMessage> from_json(std::string_view text);

  bool operator==(const WsServerMessage&) const = default;
};

constexpr auto json_record(const WsServerMessage::Journal*) {
  using M = WsServerMessage::Journal;
  return json::record<M>("Journal", json::field<&M::space_id>("space_id"),
                         json::field<&M::seq>("seq"));
}
constexpr auto json_record(const WsServerMessage::Notification*) {
  using M = WsServerMessage::Notification;
  return json::record<M>("Notification", json::field<&M::notification>("notification"));
}
constexpr auto json_record(const WsServerMessage::Incoming*) {
  using M = WsServerMessage::Incoming;
  return json::record<M>("Incoming", json::field<&M::incoming>("incoming"));
}
constexpr auto json_record(const WsServerMessage::Presence*) {
  using M = WsServerMessage::Presence;
  return json::record<M>("Presence", json::field<&M::presence>("presence"));
}
constexpr auto json_record(const WsServerMessage::Shelf*) {
  using M = WsServerMessage::Shelf;
  return json::record<M>("Shelf", json::field<&M::space_id>("space_id"),
                         json::field<&M::shelf>("shelf"));
}
constexpr auto json_record(const WsServerMessage::Pong*) {
  return json::record<WsServerMessage::Pong>("Pong");
}
constexpr auto json_record(const WsServerMessage::Error*) {
  return json::record<WsServerMessage::Error>("Error",
                                              json::field<&WsServerMessage::Error::code>("code"));
}
constexpr auto json_tagged(const WsServerMessage*) {
  return json::tagged<&WsServerMessage::message>(
      "WsServerMessage", "type",
      {"journal", "notification", "incoming", "presence", "shelf", "pong", "error"});
}

inline json::ReadResult<WsServerMessage> WsServerMessage::from_json(std::string_view text) {
  return json::read<WsServerMessage>(text);
}

}  // namespace ostravane_types::model
