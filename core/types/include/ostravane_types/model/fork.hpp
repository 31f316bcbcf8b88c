#pragma once
// Forks: a copy of a space, or of one folder of it, kept as a space of its
// own whose changes can later be applied back to the space it came from
// (its origin).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// Progress of copying the origin's content into a fork.
struct ForkCopy {
  std::string state;         // as the service words it
  std::uint64_t copied = 0;  // how many were copied so far
  std::uint64_t copied_bytes = 0;
  std::optional<std::string> error;  // why the copy failed
  bool operator==(const ForkCopy&) const = default;
};

// The array form may end after `state`.
constexpr auto json_record(const ForkCopy*) {
  using namespace json;
  return record<ForkCopy>("ForkCopy", field<&ForkCopy::state>("state"),
                          field<&ForkCopy::copied>("copied", defaulted),
                          field<&ForkCopy::copied_bytes>("copied_bytes", defaulted),
                          field<&ForkCopy::error>("error", optional_tail));
}

// What a fork was made from.
struct ForkInfo {
  id::SpaceId from_space_id;
  std::string path;              // the origin's folder it copies ("/" for all of it)
  std::uint64_t at_seq = 0;      // the origin's journal position when it was made
  std::optional<ForkCopy> copy;  // when the fork copies the content
  bool operator==(const ForkInfo&) const = default;
};

constexpr auto json_record(const ForkInfo*) {
  using namespace json;
  return record<ForkInfo>("ForkInfo", field<&ForkInfo::from_space_id>("from_space_id"),
                          field<&ForkInfo::path>("path"), field<&ForkInfo::at_seq>("at_seq"),
                          field<&ForkInfo::copy>("copy", optional_tail));
}

// Body of creating a fork of a space.  Keys sent: "name" always, "path"
// unless empty (the whole space), "copy" only when true, "storage_id" when
// present.
struct ForkRequest {
  std::string name;   // the new space's name
  std::string path;   // the origin's folder to fork; empty for all of it
  bool copy = false;  // copy the content too
  std::optional<std::string> storage_id;
  bool operator==(const ForkRequest&) const = default;
};

constexpr auto json_record(const ForkRequest*) {
  using namespace json;
  return record<ForkRequest>(
      "ForkRequest", field<&ForkRequest::name>("name"),
      field<&ForkRequest::path>("path", defaulted, skip_if_empty),
      field<&ForkRequest::copy>("copy", defaulted, skip_if_false),
      field<&ForkRequest::storage_id>("storage_id", optional, skip_if_absent));
}

// One change made in a fork.  `kind` ("added", "modified", "metadata",
// "moved", "deleted") and `node_kind` ("file", "dir") are kept as any text
// the service sends.
struct ForkChange {
  std::string kind;
  std::string node_kind;
  std::string path;  // in the fork, or in the origin for a deletion
  id::NodeId node_id;
  std::optional<std::string> origin_path;
  std::optional<id::NodeId> origin_node_id;
  std::vector<std::string> sidecars;  // sidecar namespaces the change touches
  bool conflict = false;              // the origin changed it too: applying needs force
  std::optional<std::string> why;
  bool operator==(const ForkChange&) const = default;
};

// `path` comes before the required `node_id`, so the array form has at
// least four elements; the last three may be left off.
constexpr auto json_record(const ForkChange*) {
  using namespace json;
  return record<ForkChange>(
      "ForkChange", field<&ForkChange::kind>("kind"), field<&ForkChange::node_kind>("node_kind"),
      field<&ForkChange::path>("path", defaulted), field<&ForkChange::node_id>("node_id"),
      field<&ForkChange::origin_path>("origin_path", optional_tail),
      field<&ForkChange::origin_node_id>("origin_node_id", optional_tail),
      field<&ForkChange::sidecars>("sidecars", defaulted),
      field<&ForkChange::conflict>("conflict", defaulted),
      field<&ForkChange::why>("why", optional_tail));
}

// One fork change and what applying it did: the change's keys stand in the
// same object.  Read from the object form only; `result` is settled before
// any key of the change is looked at.
struct ForkApplied {
  ForkChange change;
  std::string result;                // "applied", "skipped", "would apply", "failed"
  std::optional<std::string> error;  // why it failed
  bool operator==(const ForkApplied&) const = default;
};

constexpr auto json_record(const ForkApplied*) {
  using namespace json;
  return record<ForkApplied>("ForkApplied", field<&ForkApplied::change>("", flattened),
                             field<&ForkApplied::result>("result"),
                             field<&ForkApplied::error>("error", optional));
}

// Body of applying a fork's changes to its origin: "force" and "dry_run"
// always, "paths" only when not empty (none applies every change).
struct ApplyForkRequest {
  std::vector<std::string> paths;
  bool force = false;    // apply changes in conflict too
  bool dry_run = false;  // only report what would be applied
  bool operator==(const ApplyForkRequest&) const = default;
};

constexpr auto json_record(const ApplyForkRequest*) {
  using namespace json;
  return record<ApplyForkRequest>(
      "ApplyForkRequest", field<&ApplyForkRequest::paths>("paths", defaulted, skip_if_empty),
      field<&ApplyForkRequest::force>("force"), field<&ApplyForkRequest::dry_run>("dry_run"));
}

}  // namespace ostravane_types::model
