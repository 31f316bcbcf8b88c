#pragma once
// The recent-activity feed (table `activity`): the newest 500 changes of the
// whole machine.

#include <cstdint>
#include <vector>

#include "ostravane_localdb/sqlite.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/model/activity.hpp"

namespace ostravane_localdb {

using ostravane_types::Result;

class ActivityView {
 public:
  explicit ActivityView(sql::Connection& conn) : conn_(conn) {}

  // Adds the rows not stored yet (a (space, seq) stored already keeps its
  // values), then keeps only the 500 newest rows of all spaces.  An empty
  // list does nothing.
  Result<void> add(const std::vector<ostravane_types::model::ActivityRow>& rows);
  // Newest first (time, then seq), rows of known spaces only.
  Result<std::vector<ostravane_types::model::ActivityRow>> recent(std::uint32_t limit);

 private:
  sql::Connection& conn_;
};

}  // namespace ostravane_localdb
