#pragma once
// What a request is made of: its method, URL, headers and body.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_http {

enum class Method { Get, Head, Post, Put, Patch, Delete };

constexpr std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Head:
      return "HEAD";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // This request's time limit instead of the client's request_timeout (0
  // for none): a streamed reply that its reader bounds by silence instead.
  std::optional<std::chrono::milliseconds> timeout;
};

}  // namespace ostravane_http
