// Node records with teammates' presence, and the local name search.

#include "ostravane_core/node_records.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "ostravane_core/convert.hpp"

namespace ostravane_core {

namespace model = ostravane_types::model;
using ostravane_ffi::FfiActive;
using ostravane_ffi::FfiError;
using ostravane_localdb::PresenceRow;

namespace {

// One space's presence by file, each teammate once, editing first.
using SpacePresence = std::unordered_map<std::string, std::vector<FfiActive>>;

// Turns flat rows into one list per file. Several rows of one teammate on one file collapse into a
// single entry that is editing if any of them is.
SpacePresence group(const std::vector<PresenceRow>& rows) {
  SpacePresence by_node;
  for (const auto& row : rows) {
    auto& list = by_node[row.node_id.str()];
    const bool editing = row.state == model::PresenceState::editing;
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const FfiActive& a) { return a.user_id == row.user_id.view(); });
    if (same != list.end()) {
      // With or, the order of the rows does not matter: a later row that is not editing cannot
      // clear the flag.
      same->editing = same->editing || editing;
      continue;
    }
    list.push_back(
        FfiActive{.user_id = row.user_id.str(), .user_name = row.user_name, .editing = editing});
  }
  // The rows come editing first; a teammate merged into editing moves up.
  for (auto& [node, list] : by_node) {
    // Stable, so teammates keep their row order within each half. Rows of B viewing, A viewing, A
    // editing first give B, A and end as A, B.
    std::stable_partition(list.begin(), list.end(), [](const FfiActive& a) { return a.editing; });
  }
  return by_node;
}

}  // namespace

// The returned function owns a share of the engine, so it may be kept and called after the
// caller's pointer is gone.
PresenceSource engine_presence(std::shared_ptr<ostravane_sync::SyncEngine> engine) {
  return [engine = std::move(engine)](const id::SpaceId& space) {
    return ostravane_sync::space_presence(engine, space);
  };
}

// Gives one record per node in the same order. Callers depend on this: search_hits pairs results
// by index, and single lookups take the front.
std::vector<ostravane_ffi::FfiNode> node_records(std::vector<model::NodeInfo> nodes,
                                                 const PresenceSource& presence) {
  // Holds presence by space for this call, so 500 files of one space cost one read. A later call
  // reads again.
  std::unordered_map<std::string, SpacePresence> cache;
  std::vector<ostravane_ffi::FfiNode> out;
  out.reserve(nodes.size());
  for (const auto& node : nodes) {
    auto record = to_ffi(node);
    // Presence is attached to files alone; a list of folders causes no presence read.
    if (node.kind == model::NodeKind::file) {
      // The entry is made before the read. If the read fails it stays empty, so the same space is
      // not asked again for the next file.
      auto [it, first] = cache.try_emplace(node.space_id.str());
      if (first) {
        auto rows = presence(node.space_id);
        // A failed read shows nobody: the listing matters more than badges.
        if (rows) it->second = group(*rows);
      }
      if (auto found = it->second.find(node.id.str()); found != it->second.end()) {
        record.active = found->second;
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Parses the space filter first, then loads the space names, searches, and joins the two with
// presence. A failure in any of these three steps ends the search, whereas a failed presence read
// does not.
Outcome<std::vector<ostravane_ffi::FfiSearchHit>> search_hits(
    ostravane_sync::SyncEngine& engine, const PresenceSource& presence, std::string_view query,
    const std::optional<std::string>& space_id, const std::optional<std::string>& kind,
    std::uint32_t limit) {
  std::optional<id::SpaceId> space;
  if (space_id) {
    auto parsed = sid(*space_id, IdForm::plain);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    space = std::move(*parsed);
  }
  auto spaces = engine.spaces();
  if (!spaces) return std::unexpected(FfiError::from(spaces.error()));
  std::unordered_map<std::string, std::string> names;
  // Names of all local spaces, keyed by id text, since hits may come from several spaces when no
  // filter is given.
  for (auto& row : *spaces) names.emplace(row.id.str(), std::move(row.name));

  // An empty kind filters nothing.
  std::optional<std::string> type;
  if (kind && !kind->empty()) type = kind;
  auto found = engine.search_local(query, space, type, limit);
  if (!found) return std::unexpected(FfiError::from(found.error()));

  std::vector<model::NodeInfo> nodes;
  nodes.reserve(found->size());
  // Takes the node out of each pair and leaves the folder in found, where the loop below collects
  // it by the same index.
  for (auto& hit : *found) nodes.push_back(std::move(hit.first));
  auto records = node_records(std::move(nodes), presence);

  std::vector<ostravane_ffi::FfiSearchHit> hits;
  hits.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string space_name;
    // The lookup must come before the record is moved into the hit, as it reads the record's
    // space_id. A space missing from the names gives an empty name, and the hit is kept.
    if (auto it = names.find(records[i].space_id); it != names.end()) space_name = it->second;
    hits.push_back(ostravane_ffi::FfiSearchHit{.node = std::move(records[i]),
                                               .space_name = std::move(space_name),
                                               .folder = std::move((*found)[i].second),
                                               .matched = {"name"},
                                               .snippet = std::nullopt,
                                               .moments = {}});
  }
  return hits;
}

}  // namespace ostravane_core
