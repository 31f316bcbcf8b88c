#pragma once
// What this machine holds of each file (table `local_state`).

#include <cstdint>
#include <optional>
#include <vector>

#include "ostravane_localdb/table_view.hpp"

namespace ostravane_localdb {

// What this machine holds of a file; a node without a row has the default.
struct LocalState {
  std::optional<id::VersionId> materialized_version_id;
  bool pinned = false;
  bool dirty = false;                       // no operation sets it
  std::optional<std::int64_t> last_access;  // seconds since 1970
  bool operator==(const LocalState&) const = default;
};

class LocalStateView : public TableView {
 public:
  using TableView::TableView;

  Result<LocalState> get(const id::NodeId& node);
  Result<void> set_pinned(const id::NodeId& node, bool pinned);
  Result<void> set_materialized(const id::NodeId& node, const std::optional<id::VersionId>& version,
                                std::int64_t last_access);
  // Head versions of the live pinned nodes.
  Result<std::vector<id::VersionId>> pinned_versions();
};

}  // namespace ostravane_localdb
