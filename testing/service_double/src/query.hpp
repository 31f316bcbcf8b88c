// The value of one key in a request's query string, as the routes read it.
#pragma once

#include <string>

namespace ostravane_testing::detail {

// The text after "key=" in the first pair that has it; empty when none does.
inline std::string query_value(const std::string& query, const std::string& key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    auto pair = query.substr(pos, end - pos);
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
    pos = end + 1;
  }
  return {};
}

}  // namespace ostravane_testing::detail
