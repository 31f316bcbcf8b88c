#pragma once
// The recent-activity feed (table `activity`): the newest 500 changes of the
// whole machine.

#include <cstdint>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/model/activity.hpp"

namespace ostravane_localdb {

class ActivityView : public TableView {
 public:
  using TableView::TableView;

  // Adds the rows not stored yet (a (space, seq) stored already keeps its
  // values), then keeps only the 500 newest rows of all spaces.  An empty
  // list does nothing.
  Result<void> add(const std::vector<ostravane_types::model::ActivityRow>& rows);
  // Newest first (time, then seq), rows of known spaces only.
  Result<std::vector<ostravane_types::model::ActivityRow>> recent(std::uint32_t limit);
};

}  // namespace ostravane_localdb
