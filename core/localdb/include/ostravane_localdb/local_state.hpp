#pragma once
// What this machine holds of each file (table `local_state`).

#include <cstdint>
#include <optional>
#include <vector>

#include "ostravane_localdb/sqlite.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_localdb {

namespace id = ostravane_types::id;
using ostravane_types::Result;

// What this machine holds of a file; a node without a row has the default.
struct LocalState {
  std::optional<id::VersionId> materialized_version_id;
  bool pinned = false;
  bool dirty = false;  // no operation sets it
  std::optional<std::int64_t> last_access;  // seconds since 1970
  bool operator==(const LocalState&) const = default;
};

class LocalStateView {
 public:
  explicit LocalStateView(sql::Connection& conn) : conn_(conn) {}

  Result<LocalState> get(const id::NodeId& node);
  Result<void> set_pinned(const id::NodeId& node, bool pinned);
  Result<void> set_materialized(const id::NodeId& node, const std::optional<id::VersionId>& version,
                                std::int64_t last_access);
  // Head versions of the live pinned nodes.
  Result<std::vector<id::VersionId>> pinned_versions();

 private:
  sql::Connection& conn_;
};

}  // namespace ostravane_localdb
