// The interface records made from the core's own, and the activity rows.

#include "ostravane_core/convert.hpp"

#include <unordered_map>
#include <utility>

#include "ostravane_core/adaptors.hpp"
#include "ostravane_sync/transactions.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core {

namespace model = ostravane_types::model;
using ostravane_ffi::FfiNode;

std::int64_t ms(const ostravane_types::DateTime& t) { return t.unix_ms(); }

FfiNode to_ffi(const model::NodeInfo& node) {
  // The optional parts start out empty and are filled below. The head comes from
  // readable_version(), not straight from the head_version_id field that the upload branch tests.
  FfiNode out{.id = node.id.str(),
              .space_id = node.space_id.str(),
              .parent_id = std::nullopt,
              .name = node.name,
              .is_dir = node.kind == model::NodeKind::dir,
              .head_version_id = node.readable_version(),
              .size = node.size,
              .mime = node.mime,
              .meta_rev = node.meta_rev,
              .mtime_ms = ms(node.mtime),
              .uploading = std::nullopt,
              .active = {}};
  // A node without a parent keeps an empty parent_id rather than an empty string, so the host can
  // tell the two apart.
  if (node.parent_id) out.parent_id = node.parent_id->str();
  if (node.incoming) {
    // An upload over an existing head leaves size and mime describing that head. With a head of
    // 100 bytes and 200 of 500 new bytes done, size stays 100 and uploading says 200 of 500;
    // without a head, size becomes 500.
    const model::Incoming& up = *node.incoming;
    // A first upload stands in for the head it will become.
    if (!node.head_version_id) {
      out.size = up.size;
      // An upload that names no type leaves the node's own mime in place.
      if (up.mime) out.mime = up.mime;
    }
    out.uploading =
        ostravane_ffi::FfiUploading{.by_name = up.by_name, .done = up.done_bytes, .total = up.size};
  }
  return out;
}

ostravane_ffi::FfiVersion to_ffi(const model::VersionInfo& version) {
  ostravane_ffi::FfiVersion out{.id = version.id.str(),
                                .node_id = version.node_id.str(),
                                .seq = version.seq,
                                .size = version.size,
                                .mime = version.mime,
                                .author = to_ffi(version.author),
                                .superseded_version_id = std::nullopt,
                                .created_at_ms = ms(version.created_at),
                                .label = version.label};
  // Empty when this version took no other's place; the id is not turned into an empty string.
  if (version.superseded_version_id) {
    out.superseded_version_id = version.superseded_version_id->str();
  }
  return out;
}

// Reduces a comparison to what the host lists: the names of the changed media fields and sidecar
// namespaces, in the order the comparison gives them, without the changed values. The readable
// lines are made by summary_lines().
ostravane_ffi::FfiVersionCompare to_ffi(const model::VersionCompare& compare) {
  ostravane_ffi::FfiVersionCompare out;
  out.a = to_ffi(compare.a);
  out.b = to_ffi(compare.b);
  out.same_content = compare.same_content;
  out.shared_ratio = compare.bytes.shared_ratio;
  out.media_fields.reserve(compare.media.size());
  for (const auto& change : compare.media) out.media_fields.push_back(change.field);
  out.sidecar_namespaces.reserve(compare.sidecars.size());
  for (const auto& change : compare.sidecars) out.sidecar_namespaces.push_back(change.namespace_);
  out.summary = compare.summary_lines();
  return out;
}

ostravane_ffi::FfiSaveResult to_ffi(const ostravane_sync::SubmitOutcome& outcome) {
  ostravane_ffi::FfiSaveResult out{.node = to_ffi(outcome.node),
                                   .version = to_ffi(outcome.version),
                                   .replaced_save_by = std::nullopt,
                                   .uploaded_bytes = outcome.uploaded_bytes};
  // Carries the author of the version this save superseded, and stays empty when there was none,
  // so its presence is what tells the host that somebody else's save was replaced.
  if (outcome.superseded) out.replaced_save_by = to_ffi(outcome.superseded->author);
  return out;
}

// The author is flattened to a display name and an agent flag, so the host gets no user record
// here. An item that is not tied to a node keeps an empty node_id.
ostravane_ffi::FfiShelfItem to_ffi(const model::ShelfItem& item) {
  ostravane_ffi::FfiShelfItem out{.id = item.id,
                                  .space_id = item.space_id.str(),
                                  .kind = item.kind,
                                  .text = item.text,
                                  .node_id = std::nullopt,
                                  .name = item.name,
                                  .size = item.size,
                                  .mime = item.mime,
                                  .is_folder = item.is_folder,
                                  .author_name = item.author.display_name,
                                  .author_is_agent = item.author.kind == model::UserKind::agent,
                                  .created_ms = ms(item.created_at),
                                  .expires_ms = ms(item.expires_at)};
  if (item.node_id) out.node_id = item.node_id->str();
  return out;
}

// Whole seconds left at the row's present rate, rounded down. Empty for a transfer that is not
// active or has no rate yet; the zero check also guards the division below.
std::optional<std::uint64_t> eta_secs(const ostravane_localdb::TransferRow& row) {
  using ostravane_localdb::TransferState;
  if (row.state != TransferState::active || row.rate == 0) return std::nullopt;
  // Both counts are unsigned, so a done count beyond the total would wrap to a huge remainder; it
  // is taken as nothing left. With 400 of 1000 bytes done at a rate of 250, 600 are left and the
  // answer is 2; with 1200 of 1000 done it is 0.
  const std::uint64_t left = row.done > row.total ? 0 : row.total - row.done;
  return left / row.rate;
}

// The stored journal position is signed and the host's is not. A negative one becomes 0, since a
// bare cast would turn -1 into 18446744073709551615.
ostravane_ffi::FfiSpace space_record(const ostravane_localdb::SpaceRow& space) {
  return {.id = space.id.str(),
          .name = space.name,
          .role = std::string(ostravane_types::json::enum_text(space.role)),
          .root_node_id = space.root_node_id.str(),
          .journal_seq = static_cast<std::uint64_t>(space.journal_seq < 0 ? 0 : space.journal_seq)};
}

ostravane_ffi::FfiMember member(const model::Member& member) {
  return {.user = to_ffi(member.user),
          .role = std::string(ostravane_types::json::enum_text(member.role))};
}

// Matches the exact lower-case text; anything else becomes unknown instead of an error.
// actor_kind_text writes unknown as "other", so an unfamiliar kind does not reach the host under
// its own text.
ActorKind actor_kind(std::string_view text) {
  if (text == "human") return ActorKind::human;
  if (text == "agent") return ActorKind::agent;
  if (text == "plugin") return ActorKind::plugin;
  return ActorKind::unknown;
}

// Turns stored rows into activities in the same order. The rows are taken by value because their
// strings are moved out. A failed person lookup gives up the whole list, while a person who is
// simply not found is shown as "Someone".
ostravane_types::Result<std::vector<Activity>> activities(
    ostravane_sync::SyncEngine& engine, std::vector<model::ActivityRow> rows,
    const std::vector<ostravane_localdb::SpaceRow>& spaces, const std::optional<id::UserId>& me) {
  // Keys and names are views into `spaces`, not copies, so that list must stay unchanged while the
  // map is in use. Should an id occur twice, emplace keeps the first name.
  std::unordered_map<std::string_view, std::string_view> space_names;
  for (const auto& space : spaces) space_names.emplace(space.id.view(), space.name);

  std::vector<Activity> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    auto person = ostravane_sync::transactions::person(engine.db(), row.actor_id);
    if (!person) return std::unexpected(person.error());
    std::string space_name;
    // This lookup has to come before row.space_id is moved into the activity. A row from a space
    // that is not in the list is kept, with an empty space name.
    if (auto it = space_names.find(row.space_id); it != space_names.end()) {
      space_name = std::string(it->second);
    }
    // With no known user, no row counts as the user's own.
    const bool by_me = me && me->view() == row.actor_id;
    out.push_back(Activity{.space_id = id::SpaceId::from_stored(std::move(row.space_id)),
                           .space_name = std::move(space_name),
                           .node_id = id::NodeId::from_stored(std::move(row.node_id)),
                           .name = std::move(row.name),
                           .is_dir = row.is_dir,
                           .op = std::move(row.op),
                           .actor_name = *person ? std::move((*person)->display_name) : "Someone",
                           .actor_kind = actor_kind(row.actor_kind),
                           .by_me = by_me,
                           .at_ms = row.at_ms});
  }
  return out;
}

// All or nothing: the first text that does not parse ends the call with its error, and the ids
// parsed so far are dropped. Order and duplicates are kept, and an empty list gives an empty list.
Outcome<std::vector<id::NodeId>> node_ids(const std::vector<std::string>& texts) {
  std::vector<id::NodeId> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    auto parsed = nid(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out.push_back(std::move(*parsed));
  }
  return out;
}

nlohmann::json chat_messages(const std::vector<ostravane_ffi::FfiChatMessage>& messages) {
  // Made an array explicitly because a default json value is null, and a chat without messages
  // would otherwise be sent as null instead of [].
  nlohmann::json out = nlohmann::json::array();
  // The nested braces become an object, since each inner pair starts with a string; a message
  // turns into {"role": ..., "content": ...}.
  for (const auto& m : messages) out.push_back({{"role", m.role}, {"content", m.content}});
  return out;
}

namespace convert {

namespace json = ostravane_types::json;
using namespace ostravane_ffi;

// The document crosses as JSON text, so the host parses it itself by namespace and schema version.
FfiSidecar sidecar(const model::Sidecar& s) {
  return FfiSidecar{.namespace_ = s.namespace_,
                    .json = json::dump(s.doc),
                    .schema_version = s.schema_version,
                    .updated_at_ms = s.updated_at.unix_ms()};
}

FfiSpaceOwner owner(const model::Space& s) {
  return FfiSpaceOwner{.space_id = s.id.str(), .owner_id = s.owner_id.str(), .org_id = s.org_id};
}

// Lays the account's usage beside the matching limits. ends_at_ms is the account's own end and may
// be empty; renews_ms is the end of the current usage period and is always set.
FfiPlan plan(const model::Account& a) {
  return FfiPlan{.space_id = a.space_id.str(),
                 .space_name = a.space_name,
                 .name = a.plan.name,
                 .description = a.plan.description,
                 .status = a.status,
                 .ends_at_ms = a.ends_at ? std::optional(a.ends_at->unix_ms()) : std::nullopt,
                 .storage_used = a.usage.stored_bytes,
                 .storage_limit = a.limits.storage_bytes,
                 .ai_runs = a.usage.ai_runs,
                 .ai_runs_limit = a.limits.ai_runs_month,
                 .ai_media_minutes = a.usage.ai_media_minutes,
                 .ai_media_minutes_limit = a.limits.ai_media_minutes_month,
                 .members_per_space = a.limits.members_per_space,
                 .max_file_bytes = a.limits.max_file_bytes,
                 .renews_ms = a.usage.period_end.unix_ms(),
                 .over = a.over};
}

FfiOrg org(const model::Org& o) {
  return FfiOrg{.id = o.id,
                .name = o.name,
                .role = o.role,
                .members = o.members,
                .teams = o.teams,
                .spaces = o.spaces};
}

// The revocation time is reduced to a flag. A device that was never seen keeps an empty
// last_seen_ms rather than 0, which would read as a date in 1970.
FfiDevice device(const model::Device& d) {
  return FfiDevice{
      .id = d.id.str(),
      .name = d.name,
      .platform = d.platform,
      .last_seen_ms = d.last_seen_at ? std::optional(d.last_seen_at->unix_ms()) : std::nullopt,
      .revoked = d.revoked_at.has_value(),
      .current = d.current};
}

// Both upload and request shares take files, but the title is passed on for a request alone. A
// request titled "Photos" gives allows_upload true and request_title "Photos"; an upload share
// gives no request_title even if it has a title.
FfiShare share(const model::Share& s) {
  using model::ShareMode;
  return FfiShare{
      .id = s.id.str(),
      .node_id = s.node_id.str(),
      .allows_upload = s.mode == ShareMode::upload || s.mode == ShareMode::request,
      .has_password = s.has_password,
      .created_ms = s.created_at.unix_ms(),
      .expires_ms = s.expires_at ? std::optional(s.expires_at->unix_ms()) : std::nullopt,
      .is_review = s.can_comment,
      .watch_only = s.no_download,
      .request_title = s.mode == ShareMode::request ? s.title : std::nullopt,
      .uploads = s.uploads};
}

// The url stands beside the share in the response, not inside it, so it is available here and not
// in the record share() makes.
FfiShareLink share_link(const model::CreateShareResponse& r) {
  return FfiShareLink{.id = r.share.id.str(),
                      .url = r.url,
                      .allows_upload = r.share.mode == model::ShareMode::upload,
                      .has_password = r.share.has_password};
}

FfiSearchHit search_hit(const model::SearchHit& h) {
  FfiSearchHit out{.node = to_ffi(h.node),
                   .space_name = h.space_name,
                   .folder = h.folder,
                   .matched = h.matched,
                   .snippet = h.snippet};
  // Moments keep the order they came in; a hit without any leaves the list empty.
  for (const auto& m : h.moments) {
    out.moments.push_back(
        FfiMoment{.at_ms = m.at_ms, .until_ms = m.until_ms, .text = m.text, .source = m.source});
  }
  return out;
}

}  // namespace convert

}  // namespace ostravane_core
