#pragma once
// Review comments on files: threads of a comment and its replies, which may
// be pinned to a moment of the media or to a rectangle of the picture.

#include <cstdint>
#include <optional>
#include <string>

#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// A rectangle on a picture or video frame, in the service's units.
struct Region {
  double x = 0;
  double y = 0;
  double w = 0;  // width
  double h = 0;  // height
  bool operator==(const Region&) const = default;
};

constexpr auto json_record(const Region*) {
  using namespace json;
  return record<Region>("Region", field<&Region::x>("x"), field<&Region::y>("y"),
                        field<&Region::w>("w"), field<&Region::h>("h"));
}

// Body of adding a comment or a reply; every key but "body" is sent only
// when present, never as null.
struct CommentRequest {
  std::string body;
  std::optional<std::uint64_t> at_ms;     // milliseconds into the media
  std::optional<std::uint64_t> until_ms;  // end of that moment
  std::optional<Region> region;           // written with all four numbers
  std::optional<std::string> parent_id;   // the comment answered
  std::optional<id::VersionId> version_id;
  bool operator==(const CommentRequest&) const = default;
};

constexpr auto json_record(const CommentRequest*) {
  using namespace json;
  return record<CommentRequest>(
      "CommentRequest", field<&CommentRequest::body>("body"),
      field<&CommentRequest::at_ms>("at_ms", optional, skip_if_absent),
      field<&CommentRequest::until_ms>("until_ms", optional, skip_if_absent),
      field<&CommentRequest::region>("region", optional, skip_if_absent),
      field<&CommentRequest::parent_id>("parent_id", optional, skip_if_absent),
      field<&CommentRequest::version_id>("version_id", optional, skip_if_absent));
}

// Body of changing a comment (resolving sends only `resolved`, false
// included); nothing present is the empty object.
struct CommentPatch {
  std::optional<std::string> body;
  std::optional<bool> resolved;
  bool operator==(const CommentPatch&) const = default;
};

constexpr auto json_record(const CommentPatch*) {
  using namespace json;
  return record<CommentPatch>("CommentPatch",
                              field<&CommentPatch::body>("body", optional, skip_if_absent),
                              field<&CommentPatch::resolved>("resolved", optional, skip_if_absent));
}

}  // namespace ostravane_types::model
