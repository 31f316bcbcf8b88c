#pragma once
// Spaces and their members.

#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// A member's role in a space or team (and the signed-in user's role in a
// space).  Closed: any other text fails to read.
enum class Role { viewer, commenter, editor, manager };

constexpr auto json_enum(const Role*) {
  return json::enumeration<Role>("Role", {{Role::viewer, "viewer"},
                                          {Role::commenter, "commenter"},
                                          {Role::editor, "editor"},
                                          {Role::manager, "manager"}});
}

}  // namespace ostravane_types::model
