#pragma once
// Small text helpers of the transport.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace ostravane_http::detail {

// Equal but for ASCII case (header names).
inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Without leading and trailing spaces, tabs and line ends.
inline std::string trim(std::string_view s) {
  auto issp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && issp(s.front())) s.remove_prefix(1);
  while (!s.empty() && issp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace ostravane_http::detail
