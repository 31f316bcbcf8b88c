#pragma once
// The node store: every file and folder of every space, deleted ones kept as
// tombstones (table `nodes`).  The tree queries over it are in tree.hpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/datetime.hpp"
#include "ostravane_types/large_buffer.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/shelf.hpp"

namespace ostravane_localdb {

// The live nodes of one space as read, kept as the bytes of their columns:
// the read copies them out under the database lock and the records are
// built later, outside it.  Row i is the i-th row read.  Moving keeps every
// view handed out valid; the rows cannot be copied.
class LiveNodeRows {
 public:
  LiveNodeRows() = default;
  LiveNodeRows(LiveNodeRows&&) noexcept = default;
  LiveNodeRows& operator=(LiveNodeRows&&) noexcept = default;

  std::size_t size() const { return rows_.size(); }
  std::string_view id(std::size_t i) const { return text(row(i), kId); }
  // None for a row stored without a parent (a space's root).
  std::optional<std::string_view> parent_id(std::size_t i) const {
    return opt_text(row(i), kParent);
  }
  std::string_view name(std::size_t i) const { return text(row(i), kName); }
  // The whole record, as NodesView::live reads it.
  ostravane_types::model::NodeInfo node(std::size_t i) const;

  // Adds one row from its column texts (in the order of the Text column
  // enumeration, a null pointer for NULL) and its numbers.
  enum Text : std::uint8_t {
    kId,
    kSpace,
    kParent,
    kName,
    kKind,
    kVersion,
    kMime,
    kMtime,
    kIncoming,
    kTexts
  };
  struct Numbers {
    std::uint64_t size = 0;
    std::uint64_t meta_rev = 0;
    bool deleted = false;
  };
  void add(const std::optional<std::string_view> (&texts)[kTexts], const Numbers& numbers);

 private:
  static constexpr std::uint32_t kNull = UINT32_MAX;
  struct Row {
    const char* at;               // the row's texts end to end
    std::uint32_t sizes[kTexts];  // kNull for NULL
    Numbers numbers;
  };
  // Freed as it was allocated.
  struct FreeBlock {
    std::size_t size = 0;
    void operator()(char* p) const noexcept {
      ostravane_types::memory::LargeBufferAllocator<char>().deallocate(p, size);
    }
  };
  using Block = std::unique_ptr<char[], FreeBlock>;
  // Blocks of bytes start small and double up to this size.
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
  static constexpr std::size_t kLargestBlock = std::size_t{4} << 20;

  const Row& row(std::size_t i) const { return rows_[i]; }
  static std::optional<std::string_view> opt_text(const Row& r, Text t) {
    if (r.sizes[t] == kNull) return std::nullopt;
    return text(r, t);
  }
  static std::string_view text(const Row& r, Text t) {
    const char* p = r.at;
    for (int k = 0; k < t; ++k) p += r.sizes[k] == kNull ? 0 : r.sizes[k];
    return {p, r.sizes[t] == kNull ? 0 : r.sizes[t]};
  }

  std::vector<Row, ostravane_types::memory::LargeBufferAllocator<Row>> rows_;
  // Blocks never move once allocated, so the views stay put.
  std::vector<Block> bytes_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

class NodesView : public TableView {
 public:
  using TableView::TableView;

  // Stores the node exactly as given (tombstone flag and upload in flight
  // included); a known node keeps the space it was first stored with.
  Result<void> upsert(const ostravane_types::model::NodeInfo& node, std::uint64_t seq);
  Result<std::optional<ostravane_types::model::NodeInfo>> get(const id::NodeId& node);
  Result<std::uint64_t> count_live(const id::SpaceId& space);
  Result<std::vector<ostravane_types::model::NodeInfo>> live(const id::SpaceId& space);
  // The same rows by the same statement, kept as their column bytes; the
  // columns are checked for their stored types as they are read, so a row
  // that `live` would fail fails this read too.
  Result<LiveNodeRows> live_rows(const id::SpaceId& space);
  // Marks the node and its live descendants deleted at `seq`; every id it
  // marked, the given one first.
  Result<std::vector<id::NodeId>> delete_subtree(const id::NodeId& node, std::uint64_t seq);
  Result<std::uint64_t> purge_tombstones(const id::SpaceId& space, std::uint64_t seq);
  // Moves a teammate's upload in flight forward; true when the row changed.
  Result<bool> set_incoming_progress(const ostravane_types::model::IncomingProgress& progress,
                                     ostravane_types::DateTime now);
};

}  // namespace ostravane_localdb
