#pragma once
// The space list as the service last gave it, with each space's journal
// anchor (table `spaces`).  Removing what is stored of a space is in
// space_removal.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_localdb {

// One space the signed-in user reaches, with its journal anchor.  A stored
// role other than the four names reads as the least role.
struct SpaceRow {
  id::SpaceId id;
  std::string name;
  ostravane_types::model::Role role = ostravane_types::model::Role::viewer;
  id::NodeId root_node_id;
  std::int64_t journal_seq = 0;
  bool operator==(const SpaceRow&) const = default;
};

class SpacesView : public TableView {
 public:
  using TableView::TableView;

  // By name, in byte order.
  Result<std::vector<SpaceRow>> list();
  Result<std::optional<SpaceRow>> find(const id::SpaceId& space);
  // A known space takes the new name, role and root and keeps its anchor.
  Result<void> upsert(const SpaceRow& row);
  // 0 for a space without a row.
  Result<std::int64_t> journal_seq(const id::SpaceId& space);
  Result<void> set_journal_seq(const id::SpaceId& space, std::int64_t seq);
};

}  // namespace ostravane_localdb
