#pragma once
// Tree queries over the node store (table `nodes`): folder listings, paths,
// paging through a space, and the local name search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_localdb {

class TreeView : public TableView {
 public:
  using TableView::TableView;

  // Live children by name without regard to ASCII case.
  Result<std::vector<ostravane_types::model::NodeInfo>> children(const id::SpaceId& space,
                                                                 const id::NodeId& parent);
  Result<std::optional<ostravane_types::model::NodeInfo>> child_by_name(const id::SpaceId& space,
                                                                        const id::NodeId& parent,
                                                                        std::string_view name);
  // Rows below the folder down to 256 levels, tombstones included.
  Result<std::vector<ostravane_types::model::NodeInfo>> descendants(const id::NodeId& folder,
                                                                    std::int64_t limit);
  // Names of the folders holding the node, outermost first, without the
  // space's root: "A/B".
  Result<std::string> folder_path(const ostravane_types::model::NodeInfo& node);
  // Rows after the cursor (seq, node id) in (seq, node id) order, each with
  // its seq; the cursor (0, "") starts at the beginning.
  Result<std::vector<std::pair<ostravane_types::model::NodeInfo, std::uint64_t>>> nodes_after(
      const id::SpaceId& space, std::uint64_t after_seq, std::string_view after_node,
      std::int64_t page_size);
  Result<std::vector<ostravane_types::model::NodeInfo>> changed_since(const id::SpaceId& space,
                                                                      std::uint64_t seq);
  // Live, non-root nodes whose names contain every term (as plain text,
  // ASCII case ignored), those beginning with the first term first, newer
  // first.  The type word is none, "", "video", "image", "audio", "other"
  // or "folder".
  Result<std::vector<ostravane_types::model::NodeInfo>> search_names(
      const std::optional<id::SpaceId>& space, const std::vector<std::string>& terms,
      std::optional<std::string_view> type_word, std::int64_t limit);
};

}  // namespace ostravane_localdb
