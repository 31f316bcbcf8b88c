#pragma once
// Spaces and their members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/model/fork.hpp"
#include "ostravane_types/model/user.hpp"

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

// A space as the signed-in user sees it.
struct Space {
  id::SpaceId id;
  std::string name;
  Role role = Role::viewer;  // the signed-in user's role in it
  id::UserId owner_id;
  id::NodeId root_node_id;
  std::uint64_t journal_seq = 0;  // the space's current journal position
  DateTime created_at;
  std::optional<std::string> storage_id;  // the storage holding its content (opaque)
  std::optional<ForkInfo> fork;           // when the space is a fork of another
  std::optional<std::string> org_id;      // the organisation it belongs to
  bool operator==(const Space&) const = default;
};

// The array form has 7 to 10 elements.
constexpr auto json_record(const Space*) {
  using namespace json;
  return record<Space>(
      "Space", field<&Space::id>("id"), field<&Space::name>("name"), field<&Space::role>("role"),
      field<&Space::owner_id>("owner_id"), field<&Space::root_node_id>("root_node_id"),
      field<&Space::journal_seq>("journal_seq"), field<&Space::created_at>("created_at"),
      field<&Space::storage_id>("storage_id", optional_tail),
      field<&Space::fork>("fork", optional_tail), field<&Space::org_id>("org_id", optional_tail));
}

// Body of creating a space; the optional keys are sent only when present.
struct CreateSpaceRequest {
  std::string name;
  std::optional<std::string> storage_id;
  std::optional<std::string> org_id;  // the organisation to create it in
  bool operator==(const CreateSpaceRequest&) const = default;
};

constexpr auto json_record(const CreateSpaceRequest*) {
  using namespace json;
  return record<CreateSpaceRequest>(
      "CreateSpaceRequest", field<&CreateSpaceRequest::name>("name"),
      field<&CreateSpaceRequest::storage_id>("storage_id", optional, skip_if_absent),
      field<&CreateSpaceRequest::org_id>("org_id", optional, skip_if_absent));
}

// Body of changing a space (renaming sends only `name`); nothing present
// is the empty object.
struct PatchSpaceRequest {
  std::optional<std::string> name;
  std::optional<std::string> storage_id;
  bool operator==(const PatchSpaceRequest&) const = default;
};

constexpr auto json_record(const PatchSpaceRequest*) {
  using namespace json;
  return record<PatchSpaceRequest>(
      "PatchSpaceRequest", field<&PatchSpaceRequest::name>("name", optional, skip_if_absent),
      field<&PatchSpaceRequest::storage_id>("storage_id", optional, skip_if_absent));
}

// A team through which a user is a member of a space.
struct MemberTeam {
  std::string id;  // the team's id, plain text
  std::string name;
  Role role = Role::viewer;  // the role that team has in the space
  bool operator==(const MemberTeam&) const = default;
};

constexpr auto json_record(const MemberTeam*) {
  using namespace json;
  return record<MemberTeam>("MemberTeam", field<&MemberTeam::id>("id"),
                            field<&MemberTeam::name>("name"), field<&MemberTeam::role>("role"));
}

// One member of a space.
struct Member {
  User user;
  Role role = Role::viewer;         // the member's effective role
  std::optional<Role> direct_role;  // the role given to the user directly, if any
  std::vector<MemberTeam> teams;    // the teams through which the user is a member
  bool operator==(const Member&) const = default;
};

// The array form has 2 to 4 elements.
constexpr auto json_record(const Member*) {
  using namespace json;
  return record<Member>("Member", field<&Member::user>("user"), field<&Member::role>("role"),
                        field<&Member::direct_role>("direct_role", optional_tail),
                        field<&Member::teams>("teams", defaulted));
}

// Body of adding a member by e-mail address.
struct AddMemberRequest {
  std::string email;
  Role role = Role::viewer;
  bool operator==(const AddMemberRequest&) const = default;
};

constexpr auto json_record(const AddMemberRequest*) {
  using namespace json;
  return record<AddMemberRequest>("AddMemberRequest", field<&AddMemberRequest::email>("email"),
                                  field<&AddMemberRequest::role>("role"));
}

// Body of changing a member's role.
struct PatchMemberRequest {
  Role role = Role::viewer;
  bool operator==(const PatchMemberRequest&) const = default;
};

constexpr auto json_record(const PatchMemberRequest*) {
  return json::record<PatchMemberRequest>("PatchMemberRequest",
                                          json::field<&PatchMemberRequest::role>("role"));
}

}  // namespace ostravane_types::model
