#pragma once
// Typed identifiers of the service's objects: a four-byte type prefix
// ("nod_") followed by a ULID.  The text is kept exactly as received.

#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "ostravane_types/ulid.hpp"

namespace ostravane_types::id {

// The failure of parsing an identifier.
struct IdParseError {
  std::string_view kind;  // the prefix that was asked for, "nod_"
  std::string text;       // the rejected input, whole

  // "invalid {kind} id: {text quoted and escaped}"
  std::string to_string() const;
  bool operator==(const IdParseError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const IdParseError& e);

// `text` in double quotes with backslash escapes for quotes, backslashes,
// \t \r \n \0 and \u{..} for other control or unprintable characters.
std::string escape_debug(std::string_view text);

template <typename Tag>
class TypedId {
 public:
  static constexpr std::string_view prefix = Tag::prefix;

  // A fresh identifier (time-ordered ULID with random bits).
  TypedId() : text_(std::string(prefix) + ulid::generate()) {}
  static TypedId make() { return TypedId(); }

  static std::expected<TypedId, IdParseError> from_str(std::string_view s) {
    if (s.size() < prefix.size() || s.substr(0, prefix.size()) != prefix ||
        !ulid::is_valid_text(s.substr(prefix.size()))) {
      return std::unexpected(IdParseError{prefix, std::string(s)});
    }
    return TypedId(std::string(s), Unchecked{});
  }

  // An identifier kept in the local database, read back as stored without
  // checking its shape.
  static TypedId from_stored(std::string s) { return TypedId(std::move(s), Unchecked{}); }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  std::string to_string() const { return text_; }

  bool operator==(const TypedId&) const = default;
  auto operator<=>(const TypedId&) const = default;

 private:
  struct Unchecked {};
  TypedId(std::string s, Unchecked) : text_(std::move(s)) {}
  std::string text_;
};

template <typename Tag>
std::ostream& operator<<(std::ostream& os, const TypedId<Tag>& id) {
  return os << id.str();
}

struct ShareTag {
  static constexpr std::string_view prefix = "shr_";
};
struct NotificationTag {
  static constexpr std::string_view prefix = "ntf_";
};
struct UserTag {
  static constexpr std::string_view prefix = "usr_";
};
struct NodeTag {
  static constexpr std::string_view prefix = "nod_";
};
struct VersionTag {
  static constexpr std::string_view prefix = "ver_";
};
struct DeviceTag {
  static constexpr std::string_view prefix = "dev_";
};
struct SpaceTag {
  static constexpr std::string_view prefix = "spc_";
};

using ShareId = TypedId<ShareTag>;
using NotificationId = TypedId<NotificationTag>;
using UserId = TypedId<UserTag>;
using NodeId = TypedId<NodeTag>;
using VersionId = TypedId<VersionTag>;
using DeviceId = TypedId<DeviceTag>;
using SpaceId = TypedId<SpaceTag>;

}  // namespace ostravane_types::id

template <typename Tag>
struct std::hash<ostravane_types::id::TypedId<Tag>> {
  std::size_t operator()(const ostravane_types::id::TypedId<Tag>& id) const noexcept {
    return std::hash<std::string_view>{}(id.view());
  }
};
