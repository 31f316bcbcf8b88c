#pragma once
// The server address rules every executable shares: which URLs a session
// may talk to, and the origin that the session tokens are kept under.

#include <string>
#include <string_view>

#include "ostravane_types/error.hpp"

namespace ostravane_kit {

// Whether a URL's host (as the URL class gives it: lower case, an IPv6
// address without its brackets) is this machine: "localhost" in any letter
// case, an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1, each as a
// parsed address and nothing else (no trailing dot, no name that merely
// starts with one, no IPv4-mapped form, no scope).
bool is_loopback_host(std::string_view host);

// Tokens and file contents never cross a network in clear: a server URL is
// https, or http to this machine (is_loopback_host). Fails with
// InvalidRequest saying which rule the text breaks.
ostravane_types::Result<void> check_server_url(std::string_view url);

// The server's origin, "scheme://host:port" with the scheme's default port
// filled in ("https://example.com:443"): the session tokens of one server
// are kept apart from another's under it. Text that is no URL with a host
// is its own origin.
std::string server_origin(std::string_view url);

}  // namespace ostravane_kit
