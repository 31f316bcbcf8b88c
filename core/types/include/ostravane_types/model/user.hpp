#pragma once
// A user as the service names one wherever somebody acts: the author of a
// version, comment or shelf item, a member of a space, the signed-in user.

#include <string>

#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// A person, or an AI agent or service account.  Closed: any other text
// fails the user and whatever embeds it.
enum class UserKind { human, agent };

constexpr auto json_enum(const UserKind*) {
  return json::enumeration<UserKind>("UserKind",
                                     {{UserKind::human, "human"}, {UserKind::agent, "agent"}});
}

// Written (json::to_text) as a compact object with all four keys in this
// order, `kind` always included.
struct User {
  id::UserId id;
  std::string email;
  std::string display_name;
  UserKind kind = UserKind::human;  // absent: human; null fails
  bool operator==(const User&) const = default;
};

constexpr auto json_record(const User*) {
  using namespace json;
  return record<User>("User", field<&User::id>("id"), field<&User::email>("email"),
                      field<&User::display_name>("display_name"),
                      field<&User::kind>("kind", defaulted_to(UserKind::human)));
}

}  // namespace ostravane_types::model
