// What several route tables of the double share: the time every record is
// stamped with, the reading of a JSON object body, and the answers to a bad
// request.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing::detail {

// The time the double stamps on what it makes.
inline constexpr const char* kTime = "2024-03-05T14:07:09Z";

// The request's body when it is a JSON object.
inline std::optional<nlohmann::json> object_body(const LoggedRequest& req) {
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

inline Reply bad_request(const std::string& why) { return Reply::error(400, "bad_request", why); }

// 64 lower-case hexadecimal digits: a chunk's name.
inline bool is_lower_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace ostravane_testing::detail
