#pragma once
// What every view of LocalDb builds on: a small object over the connection,
// taken for the call at hand and not kept, and the names its operations use.

#include "ostravane_localdb/sqlite.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_localdb {

namespace id = ostravane_types::id;
using ostravane_types::Result;

class TableView {
 public:
  explicit TableView(sql::Connection& conn) : conn_(conn) {}

 protected:
  sql::Connection& conn_;
};

}  // namespace ostravane_localdb
