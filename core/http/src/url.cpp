// URL helpers of the transport and the redirect decision.

#include "ostravane_http/url.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include <curl/curl.h>

#include "strings.hpp"

namespace ostravane_http {

using detail::iequals;
using ostravane_types::CoreError;
using ostravane_types::Result;

namespace {

// Scheme, host and port of an absolute URL (ports defaulted), or nothing.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Curl allocates the part, so it is copied and freed here. A part the URL lacks comes back as
// nothing.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<Origin> o;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    auto scheme = url_part(u, CURLUPART_SCHEME);
    auto host = url_part(u, CURLUPART_HOST);
    // Without this flag a URL that names no port would yield none, and so have no origin at all.
    auto port = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme && host && port) {
      std::transform(scheme->begin(), scheme->end(), scheme->begin(), ::tolower);
      std::transform(host->begin(), host->end(), host->begin(), ::tolower);
      o = Origin{*scheme, *host, *port};
    }
  }
  curl_url_cleanup(u);
  return o;
}

// `location` resolved against `base`, its path kept as given.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    out = url_part(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

bool is_followed_redirect(std::uint16_t s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

std::string redact_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto scheme_end = text.find("://", i);
    if (scheme_end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // The URL runs to the next character that cannot be part of one.
    auto is_end = [](char c) {
      return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
             c == '>' || c == ')' || c == '(' || c == '`';
    };
    std::size_t url_end = scheme_end + 3;
    while (url_end < text.size() && !is_end(text[url_end])) ++url_end;
    // Punctuation that ends the URL belongs to the sentence around it
    // ("…/x?token=abc: refused").
    std::size_t punct = url_end;
    // The bound keeps the walk from going back into the "://" when nothing but punctuation follows
    // it.
    while (punct > scheme_end + 3 &&
           std::string_view(".,:;").find(text[punct - 1]) != std::string_view::npos) {
      --punct;
    }
    out.append(text.substr(i, scheme_end + 3 - i));
    auto rest = text.substr(scheme_end + 3, punct - scheme_end - 3);
    auto cut = rest.find_first_of("?#");
    out.append(rest.substr(0, cut));
    out.append(text.substr(punct, url_end - punct));
    // This is at least three past the "://" just found, so the loop moves on even when the URL is
    // empty.
    i = url_end;
  }
  return out;
}

// Works on a copy, so the caller's request stays as it was. The method is rewritten before the
// origins are compared: a POST answered with 302 has lost its body by then and may go to another
// origin, while one answered with 307 still has it and is refused.
Result<Request> follow_redirect(const Request& current, std::uint16_t status,
                                const std::string& location) {
  Request request = current;
  auto fail = [&](const std::string& why) {
    return std::unexpected(CoreError::network(
        redact_urls("error following redirect from " + current.url + ": " + why)));
  };
  auto next = resolve(current.url, location);
  auto from = origin_of(current.url);
  auto to = next ? origin_of(*next) : std::nullopt;
  if (!next || !from || !to) return fail("bad location");
  if (to->scheme != "http" && to->scheme != "https")
    return fail("unsupported scheme " + to->scheme);
  if (from->scheme == "https" && to->scheme != "https") {
    return fail("redirect from https to " + to->scheme + " refused");
  }
  // A 303 turns every method but HEAD into GET, 301 and 302 turn only POST, and 307 and 308 repeat
  // the request with its method and body.
  if ((status == 303 && request.method != Method::Head) ||
      ((status == 301 || status == 302) && request.method == Method::Post)) {
    request.method = Method::Get;
    request.body.reset();
    std::erase_if(request.headers, [](const Header& h) {
      return iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length");
    });
  }
  if (!(*from == *to)) {
    // A body (a refresh token, a sign-in) was meant for the origin it was
    // sent to, as credentials are.
    if (request.body) return fail("a request body is not sent to another origin");
    // Other headers travel on to the new origin.
    std::erase_if(request.headers, [](const Header& h) {
      return iequals(h.name, "Authorization") || iequals(h.name, "Cookie") ||
             iequals(h.name, "Proxy-Authorization") || iequals(h.name, "WWW-Authenticate");
    });
  }
  request.url = *next;
  return request;
}

}  // namespace ostravane_http
