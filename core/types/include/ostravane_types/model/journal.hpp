#pragma once
// A space's journal and snapshot pages: what the local mirror of a space is
// built and kept current from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_types::model {

// Who made a journal entry.  Open: any other text reads as `other` (the
// text is not kept) and is written "other".  Only the string form reads.
enum class ActorKind { human, agent, plugin, other };

constexpr auto json_enum(const ActorKind*) {
  return json::enumeration<ActorKind>("ActorKind", {{ActorKind::human, "human"},
                                                    {ActorKind::agent, "agent"},
                                                    {ActorKind::plugin, "plugin"}})
      .open_with(ActorKind::other, "other")
      .string_only();
}

// What a journal entry records.  Open: any other text (another letter case
// included) reads as `other`, written "other".
enum class JournalOp {
  node_created,
  node_renamed,
  node_moved,
  node_deleted,
  node_restored,
  version_created,
  version_labeled,
  sidecar_updated,
  rendition_updated,
  incoming_started,
  incoming_stopped,
  other,
};

constexpr auto json_enum(const JournalOp*) {
  return json::enumeration<JournalOp>("JournalOp",
                                      {{JournalOp::node_created, "node.created"},
                                       {JournalOp::node_renamed, "node.renamed"},
                                       {JournalOp::node_moved, "node.moved"},
                                       {JournalOp::node_deleted, "node.deleted"},
                                       {JournalOp::node_restored, "node.restored"},
                                       {JournalOp::version_created, "version.created"},
                                       {JournalOp::version_labeled, "version.labeled"},
                                       {JournalOp::sidecar_updated, "sidecar.updated"},
                                       {JournalOp::rendition_updated, "rendition.updated"},
                                       {JournalOp::incoming_started, "incoming.started"},
                                       {JournalOp::incoming_stopped, "incoming.stopped"}})
      .open_with(JournalOp::other, "other");
}

// One change of a space, in journal order.
struct JournalEntry {
  std::uint64_t seq = 0;  // the entry's position in the space's journal
  JournalOp op = JournalOp::other;
  id::NodeId node_id;                       // the node it happened to
  std::optional<id::VersionId> version_id;  // the version concerned
  id::UserId actor_id;                      // who did it
  ActorKind actor_kind = ActorKind::human;  // absent: human; null fails
  std::optional<std::string> actor_via;     // free text about the actor
  std::optional<id::DeviceId> device_id;    // the device it came from
  DateTime ts;
  NodeInfo node;  // the node as the service sends it with the entry
  bool operator==(const JournalEntry&) const = default;
};

// The array form may end before `actor_kind` or `actor_via`, but the three
// elements after them are required.
constexpr auto json_record(const JournalEntry*) {
  using namespace json;
  return record<JournalEntry>(
      "JournalEntry", field<&JournalEntry::seq>("seq"), field<&JournalEntry::op>("op"),
      field<&JournalEntry::node_id>("node_id"),
      field<&JournalEntry::version_id>("version_id", optional),
      field<&JournalEntry::actor_id>("actor_id"),
      field<&JournalEntry::actor_kind>("actor_kind", defaulted_to(ActorKind::human)),
      field<&JournalEntry::actor_via>("actor_via", optional_tail),
      field<&JournalEntry::device_id>("device_id", optional), field<&JournalEntry::ts>("ts"),
      field<&JournalEntry::node>("node"));
}

// One page of a space's journal after a position.
struct JournalPage {
  std::vector<JournalEntry> entries;  // in journal order; empty: no changes
  std::uint64_t last_seq = 0;         // the position the service reports with the page
  bool has_more = false;              // another page follows
  bool operator==(const JournalPage&) const = default;
};

constexpr auto json_record(const JournalPage*) {
  using namespace json;
  return record<JournalPage>("JournalPage", field<&JournalPage::entries>("entries"),
                             field<&JournalPage::last_seq>("last_seq"),
                             field<&JournalPage::has_more>("has_more"));
}

// One page of a space's snapshot.  `next_cursor` is absent (or null) on the
// last page; the array form still needs all three elements.
struct SnapshotPage {
  std::vector<NodeInfo> nodes;
  std::uint64_t at_seq = 0;  // the journal position the snapshot reflects
  std::optional<std::string> next_cursor;
  bool operator==(const SnapshotPage&) const = default;
};

constexpr auto json_record(const SnapshotPage*) {
  using namespace json;
  return record<SnapshotPage>("SnapshotPage", field<&SnapshotPage::nodes>("nodes"),
                              field<&SnapshotPage::at_seq>("at_seq"),
                              field<&SnapshotPage::next_cursor>("next_cursor", optional));
}

}  // namespace ostravane_types::model
