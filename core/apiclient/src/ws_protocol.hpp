#pragma once
// The realtime socket's pieces that need no connection: the frames it
// sends, the events received frames become, the pause between attempts,
// and where a realtime URL leads. Internal to the component; its tests
// include it through a private include path.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_apiclient/ws.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_apiclient::ws {

// The subscribe frame for `spaces`: {"type":"subscribe","spaces":[...]},
// in the list's order, duplicates kept.
std::string subscribe_frame(const std::vector<ostravane_types::id::SpaceId>& spaces);
// {"type":"ping"}
std::string ping_frame();

// The event a received text frame carries, or nothing: a pong, the
// service's error message, or a frame that does not read (the last two
// leave a debug line and are dropped).
std::optional<WsEvent> event_from_frame(std::string_view text);

// A cheap seed from the wall clock, for the jitter and for the order the
// connected loop looks at its sources in: the low 16 bits of n ^ (n >> 16),
// n being the sub-second nanoseconds.
std::uint16_t clock_seed();
// The jitter added to a pause of `backoff`: seed modulo (backoff in ms / 5 +
// 1), in milliseconds, so at most a fifth of the pause.
std::chrono::milliseconds jitter(std::chrono::milliseconds backoff, std::uint16_t seed);

// Where a realtime URL leads.
struct Endpoint {
  bool tls = false;
  std::string host;       // without brackets for an IPv6 literal
  std::string port;       // the URL's, else 443 or 80
  std::string authority;  // the Host header: host, and the port when given
  std::string target;     // path and query, at least "/"
  bool operator==(const Endpoint&) const = default;
};
// Only "ws" and "wss" URLs lead anywhere; any other, and one without a host
// or with a bad port, is the network error that names the problem.
ostravane_types::Result<Endpoint> parse_url(std::string_view url);

}  // namespace ostravane_apiclient::ws
