#pragma once
// A node (a file or folder of a space) as the service describes it, and the
// upload of new content that may be arriving for it.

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
  return json::enumeration<NodeKind>("NodeKind", {{NodeKind::file, "file"}, {NodeKind::dir, "dir"}});
}

// An upload in flight: readers can already open the content it names.
struct Incoming {
  hash::ChunkHash manifest_hash;    // the manifest of the content being uploaded
  std::uint64_t size = 0;           // the content's final size
  std::optional<std::string> mime;
  std::string by_id;                // the uploader's user id, as plain text
  std::string by_name;              // the uploader's display name
  std::uint64_t done_bytes = 0;     // bytes sent so far
  DateTime updated_at;              // when progress was last reported
  bool operator==(const Incoming&) const = default;
};

// The stored text (json::to_text) is compact with all seven keys in this
// order, `mime` written as null when absent.
constexpr auto json_record(const Incoming*) {
  using namespace json;
  return record<Incoming>("Incoming", field<&Incoming::manifest_hash>("manifest_hash"),
                          field<&Incoming::size>("size"),
                          field<&Incoming::mime>("mime", optional),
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
  return record<NodeInfo>("NodeInfo", field<&NodeInfo::id>("id"),
                          field<&NodeInfo::space_id>("space_id"),
                          field<&NodeInfo::parent_id>("parent_id", optional),
                          field<&NodeInfo::name>("name"), field<&NodeInfo::kind>("kind"),
                          field<&NodeInfo::head_version_id>("head_version_id", optional),
                          field<&NodeInfo::size>("size"),
                          field<&NodeInfo::mime>("mime", optional),
                          field<&NodeInfo::meta_rev>("meta_rev"),
                          field<&NodeInfo::deleted>("deleted"), field<&NodeInfo::mtime>("mtime"),
                          field<&NodeInfo::incoming>("incoming", optional_tail));
}

}  // namespace ostravane_types::model
