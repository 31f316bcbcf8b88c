#pragma once
// A node (a file or folder of a space) as the service describes it, the
// upload of new content that may be arriving for it, the bodies that create,
// rename and move nodes, and what a folder holds.

#include <cstdint>
#include <optional>
#include <string>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

enum class NodeKind { file, dir };

constexpr auto json_enum(const NodeKind*) {
  return json::enumeration<NodeKind>("NodeKind",
                                     {{NodeKind::file, "file"}, {NodeKind::dir, "dir"}});
}

// An upload in flight: readers can already open the content it names.
struct Incoming {
  hash::ChunkHash manifest_hash;  // the manifest of the content being uploaded
  std::uint64_t size = 0;         // the content's final size
  std::optional<std::string> mime;
  std::string by_id;             // the uploader's user id, as plain text
  std::string by_name;           // the uploader's display name
  std::uint64_t done_bytes = 0;  // bytes sent so far
  DateTime updated_at;           // when progress was last reported
  bool operator==(const Incoming&) const = default;
};

// The stored text (json::to_text) is compact with all seven keys in this
// order, `mime` written as null when absent.
constexpr auto json_record(const Incoming*) {
  using namespace json;
  return record<Incoming>("Incoming", field<&Incoming::manifest_hash>("manifest_hash"),
                          field<&Incoming::size>("size"), field<&Incoming::mime>("mime", optional),
                          field<&Incoming::by_id>("by_id"),
                          field<&Incoming::by_name>("by_name", defaulted),
                          field<&Incoming::done_bytes>("done_bytes", defaulted),
                          field<&Incoming::updated_at>("updated_at"));
}

struct NodeInfo {
  id::NodeId id;
  id::SpaceId space_id;
  std::optional<id::NodeId> parent_id;  // none for a space's root
  std::string name;
  NodeKind kind = NodeKind::file;
  std::optional<id::VersionId> head_version_id;  // none for folders and files without content
  std::uint64_t size = 0;                        // of the head version
  std::optional<std::string> mime;
  std::uint64_t meta_rev = 0;  // the service's revision of the node's metadata
  bool deleted = false;
  DateTime mtime;
  std::optional<Incoming> incoming;

  // The version text by which the node's content opens: the head version,
  // else while a first upload arrives "incoming:" and the manifest hash,
  // else nothing.
  std::optional<std::string> readable_version() const {
    if (head_version_id) return head_version_id->str();
    if (incoming) return "incoming:" + incoming->manifest_hash.to_hex();
    return std::nullopt;
  }

  bool operator==(const NodeInfo&) const = default;
};

// The array form may end before `incoming`.
constexpr auto json_record(const NodeInfo*) {
  using namespace json;
  return record<NodeInfo>(
      "NodeInfo", field<&NodeInfo::id>("id"), field<&NodeInfo::space_id>("space_id"),
      field<&NodeInfo::parent_id>("parent_id", optional), field<&NodeInfo::name>("name"),
      field<&NodeInfo::kind>("kind"),
      field<&NodeInfo::head_version_id>("head_version_id", optional),
      field<&NodeInfo::size>("size"), field<&NodeInfo::mime>("mime", optional),
      field<&NodeInfo::meta_rev>("meta_rev"), field<&NodeInfo::deleted>("deleted"),
      field<&NodeInfo::mtime>("mtime"), field<&NodeInfo::incoming>("incoming", optional_tail));
}

// What the service does when a new node's name is already taken in the
// folder.  Written by the client only.
enum class IfExists { rename, reuse };

constexpr auto json_enum(const IfExists*) {
  return json::enumeration<IfExists>("IfExists",
                                     {{IfExists::rename, "rename"}, {IfExists::reuse, "reuse"}});
}

// Body of creating a file or folder: {"if_exists"?, "kind", "name", "parent_id"}.
struct CreateNodeRequest {
  id::NodeId parent_id;
  std::string name;
  NodeKind kind = NodeKind::file;
  std::optional<IfExists> if_exists;  // sent only when set
  bool operator==(const CreateNodeRequest&) const = default;
};

constexpr auto json_record(const CreateNodeRequest*) {
  using namespace json;
  return record<CreateNodeRequest>(
      "CreateNodeRequest", field<&CreateNodeRequest::parent_id>("parent_id"),
      field<&CreateNodeRequest::name>("name"), field<&CreateNodeRequest::kind>("kind"),
      field<&CreateNodeRequest::if_exists>("if_exists", optional, skip_if_absent));
}

// Body of renaming and/or moving a node; with neither set it is {}.
struct PatchNodeRequest {
  std::optional<std::string> name;      // the new name
  std::optional<id::NodeId> parent_id;  // the new parent folder
  bool operator==(const PatchNodeRequest&) const = default;
};

constexpr auto json_record(const PatchNodeRequest*) {
  using namespace json;
  return record<PatchNodeRequest>(
      "PatchNodeRequest", field<&PatchNodeRequest::name>("name", optional, skip_if_absent),
      field<&PatchNodeRequest::parent_id>("parent_id", optional, skip_if_absent));
}

// What a folder holds, counted through its whole subtree (to estimate
// keeping it available offline).
struct FolderSize {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;  // of all those files
  std::uint64_t videos = 0;
  std::uint64_t proxy_files = 0;  // videos that have a streaming proxy
  std::uint64_t proxy_bytes = 0;  // what those proxies weigh
  std::uint64_t largest = 0;      // the largest file's size
  bool operator==(const FolderSize&) const = default;
};

constexpr auto json_record(const FolderSize*) {
  using namespace json;
  return record<FolderSize>(
      "FolderSize", field<&FolderSize::files>("files"), field<&FolderSize::folders>("folders"),
      field<&FolderSize::bytes>("bytes"), field<&FolderSize::videos>("videos"),
      field<&FolderSize::proxy_files>("proxy_files"),
      field<&FolderSize::proxy_bytes>("proxy_bytes"), field<&FolderSize::largest>("largest"));
}

}  // namespace ostravane_types::model
