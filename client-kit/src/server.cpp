#include "ostravane_kit/server.hpp"

#include <QString>
#include <QUrl>
#include <charconv>

namespace ostravane_kit {
namespace {

using ostravane_types::CoreError;

QUrl parse(std::string_view text) {
  return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
              QUrl::StrictMode);
}

// A dotted IPv4 address of four decimal parts whose first part is 127.
bool loopback_ipv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (parts < 4) {
    auto dot = host.find('.');
    auto part = host.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255) {
      return false;
    }
    if (parts++ == 0) first = static_cast<int>(value);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127 && host.find('.') == std::string_view::npos;
}

bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || loopback_ipv4(host);
}

}  // namespace

ostravane_types::Result<void> check_server_url(std::string_view text) {
  constexpr std::string_view kRule =
      "must be an https URL, or http to this machine (localhost, 127.0.0.0/8, ::1)";
  QUrl url = parse(text);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
    return std::unexpected(CoreError::invalid_request(
        "the server address is not a URL with a host name; it " + std::string(kRule)));
  }
  auto scheme = url.scheme().toStdString();
  if (scheme == "https" || (scheme == "http" && loopback_host(url.host().toStdString()))) {
    return {};
  }
  return std::unexpected(CoreError::invalid_request("the server address " + std::string(kRule)));
}

std::string server_origin(std::string_view text) {
  QUrl url = parse(text);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::string(text);
  auto scheme = url.scheme().toStdString();
  int fallback = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
  int port = url.port(fallback);
  auto host = url.host().toStdString();
  std::string origin = scheme + "://";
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
