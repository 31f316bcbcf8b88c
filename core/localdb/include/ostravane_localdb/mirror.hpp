#pragma once
// Files the directory mirror placed on disk (table `mirror_files`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_localdb {

// A file or folder the directory mirror placed below a mirrored folder.  A
// stored kind other than "dir" reads as a file.
struct MirrorRow {
  std::string rel_path;  // components separated by "/"
  id::NodeId node_id;
  ostravane_types::model::NodeKind kind = ostravane_types::model::NodeKind::file;
  std::optional<id::VersionId> version_id;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  bool operator==(const MirrorRow&) const = default;
};

class MirrorView : public TableView {
 public:
  using TableView::TableView;

  Result<void> put(const id::SpaceId& space, const MirrorRow& row);
  Result<std::vector<MirrorRow>> files(const id::SpaceId& space);
  Result<void> remove(const id::SpaceId& space, std::string_view rel_path);
  // The path and everything below it ("a/b" and "a/b/...", not "a/bc").
  Result<void> remove_tree(const id::SpaceId& space, std::string_view rel_path);
};

}  // namespace ostravane_localdb
