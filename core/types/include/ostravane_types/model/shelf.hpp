#pragma once
// A space's team shelf (short-lived hand-offs that members put there for
// each other: a note, a link, or a file or folder of the space), and the
// records that travel with the realtime channel's shelf and upload-progress
// messages.

#include <cstdint>
#include <optional>
#include <string>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/model/user.hpp"

namespace ostravane_types::model {

// How far a teammate's upload of new content to a file has got.
struct IncomingProgress {
  id::SpaceId space_id;
  id::NodeId node_id;             // the file being uploaded to
  hash::ChunkHash manifest_hash;  // the manifest of the content being uploaded
  std::uint64_t size = 0;         // the content's final size
  std::uint64_t done_bytes = 0;   // bytes sent so far (may exceed size as sent)
  bool operator==(const IncomingProgress&) const = default;
};

constexpr auto json_record(const IncomingProgress*) {
  using namespace json;
  return record<IncomingProgress>(
      "IncomingProgress", field<&IncomingProgress::space_id>("space_id"),
      field<&IncomingProgress::node_id>("node_id"),
      field<&IncomingProgress::manifest_hash>("manifest_hash"),
      field<&IncomingProgress::size>("size"), field<&IncomingProgress::done_bytes>("done_bytes"));
}

// One item on a space's shelf.  `kind` is the service's text as sent ("text",
// "link" or "file" in use; any text reads) and is not checked against the
// other fields.  The note, name and media type are shown as they come and
// never opened or run from here.  In the array form the five optional
// fields and `is_folder` may be missing once the array has ended, but
// `author`, `created_at` and `expires_at` follow them, so all twelve
// elements are needed.
struct ShelfItem {
  std::string id;  // the item's id on the service, plain text
  id::SpaceId space_id;
  std::string kind;
  std::optional<std::string> text;    // the note, for text and link items
  std::optional<id::NodeId> node_id;  // the file or folder on the shelf
  std::optional<std::string> name;    // its name
  std::optional<std::int64_t> size;   // its size in bytes
  std::optional<std::string> mime;    // its media type
  bool is_folder = false;             // absent: false; null fails
  User author;                        // who put it there
  DateTime created_at;
  DateTime expires_at;  // when the shelf drops it by itself
  bool operator==(const ShelfItem&) const = default;
};

constexpr auto json_record(const ShelfItem*) {
  using namespace json;
  return record<ShelfItem>(
      "ShelfItem", field<&ShelfItem::id>("id"), field<&ShelfItem::space_id>("space_id"),
      field<&ShelfItem::kind>("kind"), field<&ShelfItem::text>("text", optional_tail),
      field<&ShelfItem::node_id>("node_id", optional_tail),
      field<&ShelfItem::name>("name", optional_tail),
      field<&ShelfItem::size>("size", optional_tail),
      field<&ShelfItem::mime>("mime", optional_tail),
      field<&ShelfItem::is_folder>("is_folder", defaulted), field<&ShelfItem::author>("author"),
      field<&ShelfItem::created_at>("created_at"), field<&ShelfItem::expires_at>("expires_at"));
}

// What a realtime shelf message says changed: an item put on the shelf, an
// item taken off (by id), both or neither.  Absent, null and an array that
// ends early all give none.
struct ShelfChange {
  std::optional<ShelfItem> added;
  std::optional<std::string> removed;
  bool operator==(const ShelfChange&) const = default;
};

constexpr auto json_record(const ShelfChange*) {
  using namespace json;
  return record<ShelfChange>("ShelfChange", field<&ShelfChange::added>("added", optional_tail),
                             field<&ShelfChange::removed>("removed", optional_tail));
}

// Body of putting something on a shelf: a note or link (`text`) or a node
// of the space (`node_id`).  Only what is present is sent, never null; with
// neither the body is {}.
struct ShelfRequest {
  std::optional<std::string> text;
  std::optional<id::NodeId> node_id;
  bool operator==(const ShelfRequest&) const = default;
};

constexpr auto json_record(const ShelfRequest*) {
  using namespace json;
  return record<ShelfRequest>("ShelfRequest",
                              field<&ShelfRequest::text>("text", optional, skip_if_absent),
                              field<&ShelfRequest::node_id>("node_id", optional, skip_if_absent));
}

}  // namespace ostravane_types::model
