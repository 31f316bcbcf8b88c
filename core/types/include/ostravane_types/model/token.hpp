#pragma once
// Tokens issued for the signed-in user: apps connected with OAuth and
// narrower tokens derived from the user's own, such as the read-only token
// handed to AI agents.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/model/user.hpp"

namespace ostravane_types::model {

// The description of one token; it never carries the token itself.
struct TokenInfo {
  std::string id;  // plain text; revoking the grant revokes this id
  std::string name;
  std::string prefix;
  User user;  // whose token it is
  std::vector<std::string> scopes;
  std::optional<std::vector<id::SpaceId>>
      space_ids;  // absent: every space; [] is a present, empty list
  std::optional<DateTime> expires_at;
  std::optional<DateTime> last_used_at;
  DateTime created_at;
  std::optional<DateTime> revoked_at;
  std::optional<std::string> s3_access_key_id;
  std::optional<std::string> app_id;
  std::optional<std::string> parent_id;
  bool operator==(const TokenInfo&) const = default;
};

// The array form has 10 to 13 elements.
constexpr auto json_record(const TokenInfo*) {
  using namespace json;
  return record<TokenInfo>("TokenInfo", field<&TokenInfo::id>("id"),
                           field<&TokenInfo::name>("name"), field<&TokenInfo::prefix>("prefix"),
                           field<&TokenInfo::user>("user"), field<&TokenInfo::scopes>("scopes"),
                           field<&TokenInfo::space_ids>("space_ids", optional),
                           field<&TokenInfo::expires_at>("expires_at", optional),
                           field<&TokenInfo::last_used_at>("last_used_at", optional),
                           field<&TokenInfo::created_at>("created_at"),
                           field<&TokenInfo::revoked_at>("revoked_at", optional),
                           field<&TokenInfo::s3_access_key_id>("s3_access_key_id", optional_tail),
                           field<&TokenInfo::app_id>("app_id", optional_tail),
                           field<&TokenInfo::parent_id>("parent_id", optional_tail));
}

// Body of deriving a narrower token.  Sent: "name" always, "scopes" unless
// empty, "space_ids" and "expires_in_seconds" when present (an empty list
// and 0 included), "s3" only when true; never null.
struct DeriveTokenRequest {
  std::string name;
  std::vector<std::string> scopes;
  std::optional<std::vector<id::SpaceId>> space_ids;  // the spaces to limit it to
  std::optional<std::uint64_t> expires_in_seconds;    // its lifetime
  bool s3 = false;                                    // also issue an access key id
  bool operator==(const DeriveTokenRequest&) const = default;
};

constexpr auto json_record(const DeriveTokenRequest*) {
  using namespace json;
  return record<DeriveTokenRequest>(
      "DeriveTokenRequest", field<&DeriveTokenRequest::name>("name"),
      field<&DeriveTokenRequest::scopes>("scopes", defaulted, skip_if_empty),
      field<&DeriveTokenRequest::space_ids>("space_ids", optional, skip_if_absent),
      field<&DeriveTokenRequest::expires_in_seconds>("expires_in_seconds", optional,
                                                     skip_if_absent),
      field<&DeriveTokenRequest::s3>("s3", defaulted, skip_if_false));
}

// Reply of deriving a token: the token itself, returned only here.
struct CreatedToken {
  std::string token;
  TokenInfo info;
  std::optional<std::string> s3_access_key_id;
  bool operator==(const CreatedToken&) const = default;
};

constexpr auto json_record(const CreatedToken*) {
  using namespace json;
  return record<CreatedToken>(
      "CreatedToken", field<&CreatedToken::token>("token"), field<&CreatedToken::info>("info"),
      field<&CreatedToken::s3_access_key_id>("s3_access_key_id", optional_tail));
}

// A debug form that names the token's description but never the token.
inline std::ostream& operator<<(std::ostream& os, const CreatedToken& t) {
  return os << "CreatedToken{token: <redacted>, id: " << t.info.id << ", name: " << t.info.name
            << ", user: " << t.info.user.id << '}';
}

}  // namespace ostravane_types::model
