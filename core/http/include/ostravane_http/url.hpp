#pragma once
// URLs as the transport handles them: the redirect decision, and error
// texts that never carry a URL's query string (tokens travel there).

#include <cstdint>
#include <string>
#include <string_view>

#include "ostravane_http/request.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_http {

// The statuses whose Location is followed: 301, 302, 303, 307 and 308.
bool is_followed_redirect(std::uint16_t status);

// The request that follows a redirect reply of `current` (a followed status
// with a Location): the location resolved against the current URL with its
// path kept as given; GET without a body after a 303 (HEAD stays HEAD) and
// after a 301 or 302 to a POST; credentials dropped when the origin
// changes. Refused: https to anything else, and another origin for a
// request that still carries a body (a 307 or 308, or a 301 or 302 to
// another method than POST).
ostravane_types::Result<Request> follow_redirect(const Request& current, std::uint16_t status,
                                                 const std::string& location);

// `text` with the query string (and fragment) of every URL in it removed.
std::string redact_urls(std::string_view text);

}  // namespace ostravane_http
