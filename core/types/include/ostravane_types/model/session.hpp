#pragma once
// The signed-in session: the service's token answer (TokenPair) and the
// tokens as the core hands them to the host's token store (StoredTokens).
//
// SECRETS.  The access and refresh tokens, and so the whole stored token
// text, are secrets of the signed-in user.  They are written only where
// they must go (request headers, the refresh body, the host's token store)
// and never printed or logged: the stream operators below leave them out.

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/model/user.hpp"

namespace ostravane_types::model {

// The answer of the sign-in and refresh requests.
struct TokenPair {
  std::string access_token;             // secret
  std::string refresh_token;            // secret
  std::uint64_t expires_in = 0;         // seconds from the answer until the access token expires
  User user;                            // the signed-in user
  id::DeviceId device_id;               // the id the service gave this device's sign-in
  std::optional<id::SpaceId> space_id;  // carried by some answers; not kept
  bool operator==(const TokenPair&) const = default;
};

// The array form may end before `space_id`.
constexpr auto json_record(const TokenPair*) {
  using namespace json;
  return record<TokenPair>("TokenPair", field<&TokenPair::access_token>("access_token"),
                           field<&TokenPair::refresh_token>("refresh_token"),
                           field<&TokenPair::expires_in>("expires_in"),
                           field<&TokenPair::user>("user"),
                           field<&TokenPair::device_id>("device_id"),
                           field<&TokenPair::space_id>("space_id", optional_tail));
}

// The session as the host's token store keeps it: json::to_text gives the
// token text, one compact object with the keys access_token, refresh_token,
// access_expires_at, user and device_id in that order; json::read reads it
// back (any key order, unknown keys skipped, only white space after it).
struct StoredTokens {
  std::string access_token;            // secret
  std::string refresh_token;           // secret
  std::int64_t access_expires_at = 0;  // whole seconds since 1970
  User user;
  id::DeviceId device_id;

  // The tokens of an answer received at `received_at`: the expiry is the
  // receipt time in whole seconds (0 before 1970) plus `expires_in`, held
  // at the largest count when the sum does not fit.  The space is dropped.
  static StoredTokens from_pair(const TokenPair& pair, DateTime received_at) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now = received_at.unix_seconds() < 0 ? 0 : received_at.unix_seconds();
    const std::uint64_t room = static_cast<std::uint64_t>(kMax - now);
    const std::int64_t expires =
        pair.expires_in > room ? kMax : now + static_cast<std::int64_t>(pair.expires_in);
    return StoredTokens{pair.access_token, pair.refresh_token, expires, pair.user, pair.device_id};
  }

  bool operator==(const StoredTokens&) const = default;
};

constexpr auto json_record(const StoredTokens*) {
  using namespace json;
  return record<StoredTokens>("StoredTokens", field<&StoredTokens::access_token>("access_token"),
                              field<&StoredTokens::refresh_token>("refresh_token"),
                              field<&StoredTokens::access_expires_at>("access_expires_at"),
                              field<&StoredTokens::user>("user"),
                              field<&StoredTokens::device_id>("device_id"));
}

// Debug forms that name the user and device but never the tokens.
inline std::ostream& operator<<(std::ostream& os, const TokenPair& t) {
  os << "TokenPair{access_token: <redacted>, refresh_token: <redacted>, expires_in: "
     << t.expires_in << ", user: " << t.user.id << ", device_id: " << t.device_id << ", space_id: ";
  if (t.space_id)
    os << *t.space_id;
  else
    os << "none";
  return os << '}';
}

inline std::ostream& operator<<(std::ostream& os, const StoredTokens& t) {
  return os << "StoredTokens{access_token: <redacted>, refresh_token: <redacted>, "
            << "access_expires_at: " << t.access_expires_at << ", user: " << t.user.id
            << ", device_id: " << t.device_id << '}';
}

}  // namespace ostravane_types::model
