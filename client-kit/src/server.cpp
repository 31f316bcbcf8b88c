/*
 * Decides which server addresses the client accepts and reduces an address to its origin.
 * check_server_url allows https to any host but http only to a loopback host, which
 * is_loopback_host judges from the text without a name lookup. server_origin does not apply that
 * rule; it only normalises.
 */
#include "ostravane_kit/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>

namespace ostravane_kit {
namespace {

using ostravane_types::CoreError;

QUrl parse(std::string_view text) {
  // Strict mode makes a malformed address invalid instead of letting QUrl repair it.
  return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
              QUrl::StrictMode);
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte
           // can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (same_letters(host, "localhost")) return true;
  // The address parsers want a terminated text; one with a NUL inside is
  // no address.
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

ostravane_types::Result<void> check_server_url(std::string_view text) {
  constexpr std::string_view kRule =
      "must be an https URL, or http to this machine (localhost, 127.0.0.0/8, ::1)";
  QUrl url = parse(text);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
    return std::unexpected(CoreError::invalid_request(
        "the server address is not a URL with a host name; it " + std::string(kRule)));
  }
  auto scheme = url.scheme().toStdString();
  // QUrl gives an IPv6 host without its brackets, the form that inet_pton reads.
  if (scheme == "https" || (scheme == "http" && is_loopback_host(url.host().toStdString()))) {
    return {};
  }
  return std::unexpected(CoreError::invalid_request("the server address " + std::string(kRule)));
}

std::string server_origin(std::string_view text) {
  QUrl url = parse(text);
  // Text without a usable host comes back unchanged rather than as an error.
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::string(text);
  auto scheme = url.scheme().toStdString();
  // The default port is written out, so an https address with ":443" and one without give the same
  // origin. Other schemes get a port only if the text names one.
  int fallback = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
  int port = url.port(fallback);
  auto host = url.host().toStdString();
  std::string origin = scheme + "://";
  // A colon in the host means IPv6; the brackets go back on to keep the address apart from the
  // port.
  if (host.find(':') != std::string::npos) {
    origin += '[';
    origin += host;
    origin += ']';
  } else {
    origin += host;
  }
  if (port >= 0) {
    origin += ':';
    origin += std::to_string(port);
  }
  return origin;
}

}  // namespace ostravane_kit
