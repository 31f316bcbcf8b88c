// The records handed to the host, made from the service's and the engine's.

#include "ostravane_core/convert.hpp"

#include "ostravane_core/adaptors.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core::convert {

namespace json = ostravane_types::json;
using namespace ostravane_ffi;

FfiNode node(const model::NodeInfo& n) {
  FfiNode out{.id = n.id.str(),
              .space_id = n.space_id.str(),
              .parent_id = n.parent_id ? std::optional(n.parent_id->str()) : std::nullopt,
              .name = n.name,
              .is_dir = n.kind == model::NodeKind::dir,
              .head_version_id = n.readable_version(),
              .size = n.size,
              .mime = n.mime,
              .meta_rev = n.meta_rev,
              .mtime_ms = n.mtime.unix_ms()};
  if (n.incoming) {
    if (!n.head_version_id) {
      out.size = n.incoming->size;
      if (n.incoming->mime) out.mime = n.incoming->mime;
    }
    out.uploading = FfiUploading{
        .by_name = n.incoming->by_name, .done = n.incoming->done_bytes, .total = n.incoming->size};
  }
  return out;
}

FfiVersion version(const model::VersionInfo& v) {
  return FfiVersion{.id = v.id.str(),
                    .node_id = v.node_id.str(),
                    .seq = v.seq,
                    .size = v.size,
                    .mime = v.mime,
                    .author = to_ffi(v.author),
                    .superseded_version_id = v.superseded_version_id
                                                 ? std::optional(v.superseded_version_id->str())
                                                 : std::nullopt,
                    .created_at_ms = v.created_at.unix_ms(),
                    .label = v.label};
}

FfiVersionCompare compare(const model::VersionCompare& c) {
  FfiVersionCompare out{.a = version(c.a),
                        .b = version(c.b),
                        .same_content = c.same_content,
                        .shared_ratio = c.bytes.shared_ratio,
                        .summary = c.summary_lines()};
  for (const auto& m : c.media) out.media_fields.push_back(m.field);
  for (const auto& s : c.sidecars) out.sidecar_namespaces.push_back(s.namespace_);
  return out;
}

FfiSidecar sidecar(const model::Sidecar& s) {
  return FfiSidecar{.namespace_ = s.namespace_,
                    .json = json::dump(s.doc),
                    .schema_version = s.schema_version,
                    .updated_at_ms = s.updated_at.unix_ms()};
}

FfiSpace space(const ostravane_localdb::SpaceRow& row) {
  return FfiSpace{
      .id = row.id.str(),
      .name = row.name,
      .role = std::string(json::enum_text(row.role)),
      .root_node_id = row.root_node_id.str(),
      .journal_seq = static_cast<std::uint64_t>(row.journal_seq < 0 ? 0 : row.journal_seq)};
}

FfiSpaceOwner owner(const model::Space& s) {
  return FfiSpaceOwner{.space_id = s.id.str(), .owner_id = s.owner_id.str(), .org_id = s.org_id};
}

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

FfiMember member(const model::Member& m) {
  return FfiMember{.user = to_ffi(m.user), .role = std::string(json::enum_text(m.role))};
}

FfiDevice device(const model::Device& d) {
  return FfiDevice{
      .id = d.id.str(),
      .name = d.name,
      .platform = d.platform,
      .last_seen_ms = d.last_seen_at ? std::optional(d.last_seen_at->unix_ms()) : std::nullopt,
      .revoked = d.revoked_at.has_value(),
      .current = d.current};
}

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

FfiShareLink share_link(const model::CreateShareResponse& r) {
  return FfiShareLink{.id = r.share.id.str(),
                      .url = r.url,
                      .allows_upload = r.share.mode == model::ShareMode::upload,
                      .has_password = r.share.has_password};
}

FfiSearchHit search_hit(const model::SearchHit& h) {
  FfiSearchHit out{.node = node(h.node),
                   .space_name = h.space_name,
                   .folder = h.folder,
                   .matched = h.matched,
                   .snippet = h.snippet};
  for (const auto& m : h.moments) {
    out.moments.push_back(
        FfiMoment{.at_ms = m.at_ms, .until_ms = m.until_ms, .text = m.text, .source = m.source});
  }
  return out;
}

}  // namespace ostravane_core::convert
