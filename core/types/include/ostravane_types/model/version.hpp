#pragma once
// Versions of a file, the commit of new content and its reply, and the
// service's comparison of two versions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/manifest.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/user.hpp"

namespace ostravane_types::model {

// One version of a file (version lists, the commit reply, comparisons).
struct VersionInfo {
  id::VersionId id;
  id::NodeId node_id;      // the file it belongs to
  std::uint32_t seq = 0;   // the version's number within the file
  std::uint64_t size = 0;  // bytes
  std::optional<std::string> mime;
  hash::ChunkHash manifest_hash;                       // of the version's manifest
  User author;                                         // who saved it
  std::optional<id::DeviceId> device_id;               // the device it was saved from
  std::optional<id::VersionId> base_version_id;        // the version the edit started from
  std::optional<id::VersionId> superseded_version_id;  // the newer version this save replaced
  std::optional<DateTime> client_mtime;  // the modification time the saving client reported
  DateTime created_at;                   // when the service stored it
  std::optional<std::string> label;      // a name someone gave it; "" is a present, empty name
  std::optional<id::UserId> labeled_by;
  std::optional<DateTime> labeled_at;
  std::string origin;  // absent: empty; null fails
  std::optional<id::VersionId> source_version_id;

  // "v3", or with a label "v3 “Final cut”" (typographic quotes).
  std::string display_name() const;

  bool operator==(const VersionInfo&) const = default;
};

// The array form needs the first twelve elements (an optional one may be
// null) and may end after any later one.
constexpr auto json_record(const VersionInfo*) {
  using namespace json;
  return record<VersionInfo>(
      "VersionInfo", field<&VersionInfo::id>("id"), field<&VersionInfo::node_id>("node_id"),
      field<&VersionInfo::seq>("seq"), field<&VersionInfo::size>("size"),
      field<&VersionInfo::mime>("mime", optional),
      field<&VersionInfo::manifest_hash>("manifest_hash"), field<&VersionInfo::author>("author"),
      field<&VersionInfo::device_id>("device_id", optional),
      field<&VersionInfo::base_version_id>("base_version_id", optional),
      field<&VersionInfo::superseded_version_id>("superseded_version_id", optional),
      field<&VersionInfo::client_mtime>("client_mtime", optional),
      field<&VersionInfo::created_at>("created_at"),
      field<&VersionInfo::label>("label", optional_tail),
      field<&VersionInfo::labeled_by>("labeled_by", optional_tail),
      field<&VersionInfo::labeled_at>("labeled_at", optional_tail),
      field<&VersionInfo::origin>("origin", defaulted),
      field<&VersionInfo::source_version_id>("source_version_id", optional_tail));
}

// How the bytes of two compared versions are shared.
struct CompareBytes {
  std::int64_t shared = 0;  // bytes in both
  std::int64_t only_a = 0;  // bytes only in a
  std::int64_t only_b = 0;  // bytes only in b
  double shared_ratio = 0;  // shared bytes over b's size: 1 means nothing new in b
  bool operator==(const CompareBytes&) const = default;
};

constexpr auto json_record(const CompareBytes*) {
  using namespace json;
  return record<CompareBytes>("CompareBytes", field<&CompareBytes::shared>("shared"),
                              field<&CompareBytes::only_a>("only_a"),
                              field<&CompareBytes::only_b>("only_b"),
                              field<&CompareBytes::shared_ratio>("shared_ratio"));
}

// One media fact that differs; a null value is held as null.
struct FieldChange {
  std::string field;  // the fact's name ("width", "duration_s")
  nlohmann::json a;   // its value in a
  nlohmann::json b;   // its value in b
  bool operator==(const FieldChange&) const = default;
};

constexpr auto json_record(const FieldChange*) {
  using namespace json;
  return record<FieldChange>("FieldChange", json::field<&FieldChange::field>("field"),
                             json::field<&FieldChange::a>("a"), json::field<&FieldChange::b>("b"));
}

// One sidecar namespace added, removed or changed.  The array form may end
// after `change`.
struct SidecarChange {
  std::string namespace_;           // JSON key "namespace"
  std::string change;               // in the service's words; any text
  std::vector<std::string> fields;  // the fields that changed
  bool operator==(const SidecarChange&) const = default;
};

constexpr auto json_record(const SidecarChange*) {
  using namespace json;
  return record<SidecarChange>("SidecarChange", field<&SidecarChange::namespace_>("namespace"),
                               field<&SidecarChange::change>("change"),
                               field<&SidecarChange::fields>("fields", defaulted));
}

// The service's comparison of version a with version b.  The array form
// needs the first five elements; the lists and the map may be left off.
struct VersionCompare {
  VersionInfo a;
  VersionInfo b;
  bool same_content = false;
  std::int64_t size_delta = 0;  // as the service gives it
  CompareBytes bytes;
  std::vector<FieldChange> media;       // media facts that differ
  std::vector<SidecarChange> sidecars;  // sidecar namespaces that differ
  // Held by key in ascending byte order; a key given twice keeps its last list.
  std::map<std::string, std::vector<std::string>> renditions;

  // The comparison for people, in English:
  //   "v1 (1.0 MB) → v2 “Final” (1.2 MB)"
  //   "Same bytes", or "83% of v2 “Final” is shared with v1: 200.0 KB new, 0 B gone"
  //   "width: 1280 → 1920"               (one per media change)
  //   "Metadata transcript changed (text, words)"  (one per sidecar change)
  //   "No metadata differs"              (when there is neither)
  std::vector<std::string> summary_lines() const;

  bool operator==(const VersionCompare&) const = default;
};

constexpr auto json_record(const VersionCompare*) {
  using namespace json;
  return record<VersionCompare>(
      "VersionCompare", field<&VersionCompare::a>("a"), field<&VersionCompare::b>("b"),
      field<&VersionCompare::same_content>("same_content"),
      field<&VersionCompare::size_delta>("size_delta"), field<&VersionCompare::bytes>("bytes"),
      field<&VersionCompare::media>("media", defaulted),
      field<&VersionCompare::sidecars>("sidecars", defaulted),
      field<&VersionCompare::renditions>("renditions", defaulted));
}

// Body of committing uploaded content as a file's new version.  Keys go out
// sorted: base_version_id (always; null when absent), client_mtime, if_new
// (only when true), if_version_id, manifest (always), mime.
struct CommitVersionRequest {
  std::optional<id::VersionId> base_version_id;  // the version the edit started from
  manifest::Manifest manifest;                   // the new content
  std::optional<std::string> mime;
  std::optional<DateTime> client_mtime;        // the file's modification time on this machine
  std::optional<id::VersionId> if_version_id;  // only if this is still the head
  bool if_new = false;                         // only if the file has no version yet
  bool operator==(const CommitVersionRequest&) const = default;
};

constexpr auto json_record(const CommitVersionRequest*) {
  using namespace json;
  return record<CommitVersionRequest>(
      "CommitVersionRequest",
      field<&CommitVersionRequest::base_version_id>("base_version_id", optional),
      field<&CommitVersionRequest::manifest>("manifest"),
      field<&CommitVersionRequest::mime>("mime", optional, skip_if_absent),
      field<&CommitVersionRequest::client_mtime>("client_mtime", optional, skip_if_absent),
      field<&CommitVersionRequest::if_version_id>("if_version_id", optional, skip_if_absent),
      field<&CommitVersionRequest::if_new>("if_new", defaulted, skip_if_false));
}

// In a commit reply: the newer version this save replaced, and whose it was.
struct Superseded {
  id::VersionId version_id;
  User author;
  bool operator==(const Superseded&) const = default;
};

constexpr auto json_record(const Superseded*) {
  using namespace json;
  return record<Superseded>("Superseded", field<&Superseded::version_id>("version_id"),
                            field<&Superseded::author>("author"));
}

// The reply of a commit and of restoring a version.  The array form needs
// all three elements (the third may be null).
struct CommitVersionResponse {
  VersionInfo version;                   // the version stored
  NodeInfo node;                         // the file after the commit
  std::optional<Superseded> superseded;  // when the head had moved on and this save replaced it
  bool operator==(const CommitVersionResponse&) const = default;
};

constexpr auto json_record(const CommitVersionResponse*) {
  using namespace json;
  return record<CommitVersionResponse>(
      "CommitVersionResponse", field<&CommitVersionResponse::version>("version"),
      field<&CommitVersionResponse::node>("node"),
      field<&CommitVersionResponse::superseded>("superseded", optional));
}

}  // namespace ostravane_types::model
