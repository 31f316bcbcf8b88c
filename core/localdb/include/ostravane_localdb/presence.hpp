#pragma once
// Teammates' presence on files (table `presence`) and the revision counter
// of files whose shown presence changed (table `presence_changes`).  Times
// are seconds since 1970.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/model/presence.hpp"

namespace ostravane_localdb {

// The presence of one user on one file, merged over the user's devices.
struct PresenceRow {
  id::SpaceId space_id;
  id::NodeId node_id;
  id::UserId user_id;
  std::string user_name;  // the greatest stored name (byte order)
  // Editing when any device edits, else viewing (also for a stored text
  // other than "editing").
  ostravane_types::model::PresenceState state = ostravane_types::model::PresenceState::viewing;
  std::int64_t expires_at = 0;  // the latest expiry
  bool operator==(const PresenceRow&) const = default;
};

class PresenceView : public TableView {
 public:
  using TableView::TableView;

  // Stores a teammate's report; true when what people see of the file
  // changed, which gives the file a new revision.
  Result<bool> set(const ostravane_types::model::Presence& presence);
  Result<std::vector<PresenceRow>> on_node(const id::NodeId& node, std::int64_t now);
  Result<std::vector<PresenceRow>> in_space(const id::SpaceId& space, std::int64_t now);
  // Deletes the rows expired at `now` and gives each file concerned a new
  // revision; the files, sorted, each once.
  Result<std::vector<std::pair<id::SpaceId, id::NodeId>>> expire(std::int64_t now);
  // The highest revision; 0 before the first change.
  Result<std::int64_t> rev();
  // The space's files changed after `rev`, by ascending revision.
  Result<std::vector<id::NodeId>> changed_since(const id::SpaceId& space, std::int64_t rev);
};

}  // namespace ostravane_localdb
