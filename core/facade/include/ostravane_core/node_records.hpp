#pragma once
// Nodes of the local mirror as the host sees them, with the teammates who
// view or edit each file now; and the name search on this Mac built on
// them. Both read the database only, on the caller's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_core/parse.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_localdb/presence.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_core {

// Reads a space's live presence: one row per file and teammate, editing
// before viewing, then by name. The engine's space_presence, or a stand-in.
using PresenceSource =
    std::function<ostravane_types::Result<std::vector<ostravane_localdb::PresenceRow>>(
        const ostravane_types::id::SpaceId&)>;

// The engine's space_presence.
PresenceSource engine_presence(std::shared_ptr<ostravane_sync::SyncEngine> engine);

// The nodes as records, in their order. Each file's `active` lists its
// teammates, each once (as editing when they also view it); folders keep
// an empty list. Presence is read once per space at that space's first
// file; a space whose read fails shows nobody for the rest of the call.
// Never fails.
std::vector<ostravane_ffi::FfiNode> node_records(
    std::vector<ostravane_types::model::NodeInfo> nodes, const PresenceSource& presence);

// The name search on this Mac: the first 8 words of the query, each found
// in the name; names beginning with the first word first, then newest
// first; at most `limit` hits. `kind`, when given and not empty, is one of
// "video", "image", "audio", "folder", "other" (a blank query finds
// nothing and does not look at it). Each hit carries its space's name
// (empty when the space is not stored), its folder text from the space
// root, and `matched` ["name"].
Outcome<std::vector<ostravane_ffi::FfiSearchHit>> search_hits(
    ostravane_sync::SyncEngine& engine, const PresenceSource& presence, std::string_view query,
    const std::optional<std::string>& space_id, const std::optional<std::string>& kind,
    std::uint32_t limit);

}  // namespace ostravane_core
