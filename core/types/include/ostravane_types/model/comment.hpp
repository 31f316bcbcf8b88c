#pragma once
// Review comments on files: threads of a comment and its replies, which may
// be pinned to a moment of the media or to a rectangle of the picture.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/model/user.hpp"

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

// One review comment on a file, with its replies (each a full comment with
// replies of its own).  The texts are kept as the service sends them.
//
// Reading nests: each level of replies takes two levels of the reader's
// nesting budget (the list and the reply), so a thread read from one body
// is at most 62 replies deep and deeper ones fail the read.  Walk a thread
// with thread_order, which keeps its own stack.
struct Comment {
  std::string id;  // plain text
  id::SpaceId space_id;
  id::NodeId node_id;                       // the file commented on
  std::optional<id::VersionId> version_id;  // the version commented on
  std::optional<std::string> parent_id;     // on replies: the comment they answer
  User author;
  std::optional<std::string> guest_name;  // the name a reviewer gave on a review link
  std::optional<std::string> share_id;    // the review link it was written through, plain text
  std::string body;
  std::optional<std::uint64_t> at_ms;     // milliseconds into the media, for a moment
  std::optional<std::uint64_t> until_ms;  // end of that moment
  std::optional<Region> region;           // the part of the picture it points at
  bool resolved = false;
  DateTime created_at;
  std::optional<DateTime> edited_at;
  std::vector<Comment> replies;
  bool operator==(const Comment&) const = default;
};

// The array form needs every element up to `edited_at` except `guest_name`
// and `share_id`, which (like `replies`) count as absent once the array has
// ended; since `body` follows them, in practice 15 or 16 elements.
constexpr auto json_record(const Comment*) {
  using namespace json;
  return record<Comment>(
      "Comment", field<&Comment::id>("id"), field<&Comment::space_id>("space_id"),
      field<&Comment::node_id>("node_id"), field<&Comment::version_id>("version_id", optional),
      field<&Comment::parent_id>("parent_id", optional), field<&Comment::author>("author"),
      field<&Comment::guest_name>("guest_name", optional_tail),
      field<&Comment::share_id>("share_id", optional_tail), field<&Comment::body>("body"),
      field<&Comment::at_ms>("at_ms", optional), field<&Comment::until_ms>("until_ms", optional),
      field<&Comment::region>("region", optional), field<&Comment::resolved>("resolved"),
      field<&Comment::created_at>("created_at"), field<&Comment::edited_at>("edited_at", optional),
      field<&Comment::replies>("replies", defaulted));
}

// A comment of a thread in reading order, and how many replies deep it sits
// (0 for a comment that answers none).
struct ThreadEntry {
  const Comment* comment = nullptr;
  std::size_t depth = 0;
  bool operator==(const ThreadEntry&) const = default;
};

// The comments of `threads` in reading order: each comment followed by its
// replies, theirs before the next reply.  Iterative, so the depth of a
// thread does not reach the call stack.  The entries point into `threads`,
// which must outlive them (so a temporary list is refused).
std::vector<ThreadEntry> thread_order(const std::vector<Comment>& threads);
std::vector<ThreadEntry> thread_order(std::vector<Comment>&&) = delete;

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
