#pragma once
// Records that travel with the realtime channel's shelf and upload-progress
// messages.

#include <cstdint>

#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// How far a teammate's upload of new content to a file has got.
struct IncomingProgress {
  id::SpaceId space_id;
  id::NodeId node_id;              // the file being uploaded to
  hash::ChunkHash manifest_hash;   // the manifest of the content being uploaded
  std::uint64_t size = 0;          // the content's final size
  std::uint64_t done_bytes = 0;    // bytes sent so far (may exceed size as sent)
  bool operator==(const IncomingProgress&) const = default;
};

constexpr auto json_record(const IncomingProgress*) {
  using namespace json;
  return record<IncomingProgress>("IncomingProgress",
                                  field<&IncomingProgress::space_id>("space_id"),
                                  field<&IncomingProgress::node_id>("node_id"),
                                  field<&IncomingProgress::manifest_hash>("manifest_hash"),
                                  field<&IncomingProgress::size>("size"),
                                  field<&IncomingProgress::done_bytes>("done_bytes"));
}

}  // namespace ostravane_types::model
