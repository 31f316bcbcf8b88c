#pragma once
// Removing what is stored of a space, across the tables that hold its rows:
// all of it when the user left the space, its tree alone for a reload.

#include "ostravane_localdb/table_view.hpp"

namespace ostravane_localdb {

class SpaceRemovalView : public TableView {
 public:
  using TableView::TableView;

  // Forgets a space the user left: its nodes and their local state, mirror
  // rows, queued uploads, activity rows and its row.
  Result<void> remove(const id::SpaceId& space);
  // Clears a space's tree for a reload from a snapshot: its nodes go and its
  // anchor returns to 0; queued uploads, local file state, mirror rows and
  // activity stay.
  Result<void> reset_tree(const id::SpaceId& space);
};

}  // namespace ostravane_localdb
