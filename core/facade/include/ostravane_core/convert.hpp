#pragma once
// The interface records made from the core's own: users, nodes, versions,
// comparisons, save results and shelf items; the activity rows with the
// names the activity list shows; and the small lists the operations build
// from what the host sends.
//
// Ids become their text form. Times become whole milliseconds since 1970
// (the part below a millisecond dropped), held to the signed 64-bit range
// for instants far outside it. Every conversion here copies and cannot
// fail, except the two that say so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_core/adaptors.hpp"
#include "ostravane_core/parse.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_localdb/spaces.hpp"
#include "ostravane_localdb/transfers.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/upload_queue.hpp"
#include "ostravane_types/datetime.hpp"
#include "ostravane_types/model/account.hpp"
#include "ostravane_types/model/activity.hpp"
#include "ostravane_types/model/device.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/search_hit.hpp"
#include "ostravane_types/model/share.hpp"
#include "ostravane_types/model/shelf.hpp"
#include "ostravane_types/model/sidecar.hpp"
#include "ostravane_types/model/space.hpp"
#include "ostravane_types/model/version.hpp"

namespace ostravane_core {

// Whole milliseconds since 1970-01-01T00:00:00Z, rounded down; the signed
// 64-bit limits for instants beyond them.
std::int64_t ms(const ostravane_types::DateTime& t);

// The node as the host sees it: its readable version (the head, else the
// teammate's first upload in flight as "incoming:" and the manifest hash),
// that upload's size and media type while it stands in for the head, and
// `uploading` whenever an upload is in flight. `active` stays empty: the
// listings fill it (node_records.hpp).
ostravane_ffi::FfiNode to_ffi(const ostravane_types::model::NodeInfo& node);
ostravane_ffi::FfiVersion to_ffi(const ostravane_types::model::VersionInfo& version);
ostravane_ffi::FfiVersionCompare to_ffi(const ostravane_types::model::VersionCompare& compare);
// `replaced_save_by` names whose newer save this one replaced, if any.
ostravane_ffi::FfiSaveResult to_ffi(const ostravane_sync::SubmitOutcome& outcome);
ostravane_ffi::FfiShelfItem to_ffi(const ostravane_types::model::ShelfItem& item);

// A transfer's seconds left at its smoothed rate, rounded down: only while
// it is active and moving. Bytes done beyond the total leave 0.
std::optional<std::uint64_t> eta_secs(const ostravane_localdb::TransferRow& row);

// A stored space; the role as its word.
ostravane_ffi::FfiSpace space_record(const ostravane_localdb::SpaceRow& space);
// A member of a space: the user and the effective role's word.
ostravane_ffi::FfiMember member(const ostravane_types::model::Member& member);

// Who made a change, as the activity list tells them apart.
enum class ActorKind { human, agent, plugin, unknown };

// One change for the activity list.
struct Activity {
  id::SpaceId space_id;
  std::string space_name;  // empty when the space is not stored here
  id::NodeId node_id;
  std::string name;
  bool is_dir = false;
  std::string op;          // the journal operation's text ("node.renamed")
  std::string actor_name;  // the stored person's name, else "Someone"
  ActorKind actor_kind = ActorKind::unknown;
  bool by_me = false;  // the signed-in user made it
  std::int64_t at_ms = 0;
  bool operator==(const Activity&) const = default;
};

// "human", "agent" and "plugin" are themselves; any other text is unknown.
ActorKind actor_kind(std::string_view text);

// The stored activity rows, in their order, with the space's name from
// `spaces`, the actor's name from the stored people, and whether `me` (the
// signed-in user, none when signed out) made each. A failed read of a
// person fails the whole list.
ostravane_types::Result<std::vector<Activity>> activities(
    ostravane_sync::SyncEngine& engine, std::vector<ostravane_types::model::ActivityRow> rows,
    const std::vector<ostravane_localdb::SpaceRow>& spaces, const std::optional<id::UserId>& me);

// Node ids from the host, parsed in order; the first text that is no node
// id fails the whole list with Invalid "bad node id {quoted text}".
Outcome<std::vector<id::NodeId>> node_ids(const std::vector<std::string>& texts);

// A chat's messages as the conversation a request carries: one object
// {"role", "content"} per message, in order.
nlohmann::json chat_messages(const std::vector<ostravane_ffi::FfiChatMessage>& messages);

// The records of the service's answers, one function per record, named so
// that a list converts with `map_list(list, convert::version)`.
namespace convert {

namespace model = ostravane_types::model;

inline ostravane_ffi::FfiNode node(const model::NodeInfo& n) { return to_ffi(n); }
inline ostravane_ffi::FfiVersion version(const model::VersionInfo& v) { return to_ffi(v); }
inline ostravane_ffi::FfiVersionCompare compare(const model::VersionCompare& c) {
  return to_ffi(c);
}
inline ostravane_ffi::FfiSpace space(const ostravane_localdb::SpaceRow& row) {
  return space_record(row);
}
inline ostravane_ffi::FfiMember member(const model::Member& m) { return ostravane_core::member(m); }
// The document as compact JSON, keys in ascending order ("null" for a null
// document).
ostravane_ffi::FfiSidecar sidecar(const model::Sidecar& s);
ostravane_ffi::FfiSpaceOwner owner(const model::Space& s);
ostravane_ffi::FfiPlan plan(const model::Account& a);
ostravane_ffi::FfiOrg org(const model::Org& o);
// Revoked whatever the time; `current` as the service says.
ostravane_ffi::FfiDevice device(const model::Device& d);
// Upload and request links allow uploads; only a request shows its title.
ostravane_ffi::FfiShare share(const model::Share& s);
// Only an "upload" link allows uploads.
ostravane_ffi::FfiShareLink share_link(const model::CreateShareResponse& r);
// No teammates on a server hit.
ostravane_ffi::FfiSearchHit search_hit(const model::SearchHit& h);

}  // namespace convert

}  // namespace ostravane_core
