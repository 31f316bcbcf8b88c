#pragma once
// Presence: who is viewing or editing which file right now.

#include <string>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// `none`: the person has left the file.
enum class PresenceState { none, viewing, editing };

constexpr auto json_enum(const PresenceState*) {
  return json::enumeration<PresenceState>("PresenceState", {{PresenceState::none, "none"},
                                                            {PresenceState::viewing, "viewing"},
                                                            {PresenceState::editing, "editing"}});
}

// One person, on one device, in one state, on one file, until `expires_at`
// unless renewed.
struct Presence {
  id::SpaceId space_id;
  id::NodeId node_id;
  id::UserId user_id;
  std::string user_name;
  std::string device_id;  // plain text, not checked as a device id; empty when not sent
  PresenceState state = PresenceState::none;
  DateTime expires_at;
  bool operator==(const Presence&) const = default;
};

constexpr auto json_record(const Presence*) {
  using namespace json;
  return record<Presence>(
      "Presence", field<&Presence::space_id>("space_id"), field<&Presence::node_id>("node_id"),
      field<&Presence::user_id>("user_id"), field<&Presence::user_name>("user_name"),
      field<&Presence::device_id>("device_id", defaulted), field<&Presence::state>("state"),
      field<&Presence::expires_at>("expires_at"));
}

}  // namespace ostravane_types::model
