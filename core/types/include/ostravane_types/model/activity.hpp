#pragma once
// Activity rows: the recent-changes feed kept in the local database, one row
// per journal entry worth showing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_types/json.hpp"
#include "ostravane_types/model/journal.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_types::model {

// One row of the feed; (space_id, seq) identifies it.  Fields in the order of
// the feed table's columns.
struct ActivityRow {
  std::string space_id;
  std::uint64_t seq = 0;  // the entry's sequence number in its space's journal
  std::string op;         // the operation's text ("node.renamed")
  std::string node_id;
  std::string name;  // of the entry's node
  bool is_dir = false;
  std::string actor_id;
  std::int64_t at_ms = 0;  // milliseconds since 1970, sub-second part cut
  std::string actor_kind;  // "human", "agent", "plugin" or "other"
  bool operator==(const ActivityRow&) const = default;
};

// Whether a journal operation, by its text, gives a feed row: the node
// operations and a new version do; labels, sidecars, renditions, uploads in
// flight and operations the model does not know do not.
constexpr bool is_activity_op(std::string_view op) {
  return op == "node.created" || op == "node.renamed" || op == "node.moved" ||
         op == "node.deleted" || op == "node.restored" || op == "version.created";
}

// The feed row of a journal entry, or nothing when its operation gives none.
// `Entry` is the journal entry record: its `seq`, `op` (a described enum),
// `node_id`, `actor_id`, `actor_kind` (a described enum), `ts` and the
// carried `node` are read.  Never fails.
template <class Entry>
std::optional<ActivityRow> activity_row(const Entry& e) {
  const std::string_view op = json::enum_text(e.op);
  if (!is_activity_op(op)) return std::nullopt;
  return ActivityRow{
      .space_id = e.node.space_id.str(),
      .seq = e.seq,
      .op = std::string(op),
      .node_id = e.node_id.str(),
      .name = e.node.name,
      .is_dir = e.node.kind == NodeKind::dir,
      .actor_id = e.actor_id.str(),
      .at_ms = e.ts.unix_ms(),
      .actor_kind = std::string(json::enum_text(e.actor_kind)),
  };
}

// The feed row of one of the service's journal entries (what the engine
// calls for each entry of a page it applies).
inline std::optional<ActivityRow> activity_row(const JournalEntry& e) {
  return activity_row<JournalEntry>(e);
}

}  // namespace ostravane_types::model
