#pragma once
// A query value as a form encodes it, for the tests' own requests (tickets
// hold "+", "/" and spaces).

#include <cctype>
#include <cstdio>
#include <string>

namespace ostravane_testing {

inline std::string form_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace ostravane_testing
