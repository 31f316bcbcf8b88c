// The parsers of the operations' text arguments.

#include "ostravane_core/parse.hpp"

#include <string>

#include "ostravane_types/json.hpp"

namespace ostravane_core {

namespace id = ostravane_types::id;
using ostravane_ffi::FfiError;

namespace {

// The shared path of the id parsers that take a form. The form changes only how the error shows
// the text, never which texts are accepted.
template <class Id>
Outcome<Id> parse_id(std::string_view text, std::string_view what, IdForm form) {
  auto parsed = Id::from_str(text);
  if (!parsed) {
    // Quoted text goes through escape_debug; otherwise it is shown as given, so "x" as a node id
    // reads "bad node id x".
    const std::string shown = form == IdForm::quoted ? id::escape_debug(text) : std::string(text);
    return std::unexpected(
        FfiError(FfiError::Case::Invalid, "bad " + std::string(what) + " id " + shown));
  }
  return std::move(*parsed);
}

}  // namespace

Outcome<id::NodeId> nid(std::string_view text, IdForm form) {
  return parse_id<id::NodeId>(text, "node", form);
}
Outcome<id::SpaceId> sid(std::string_view text, IdForm form) {
  return parse_id<id::SpaceId>(text, "space", form);
}
Outcome<id::UserId> uid(std::string_view text, IdForm form) {
  return parse_id<id::UserId>(text, "user", form);
}
Outcome<id::VersionId> vid(std::string_view text, IdForm form) {
  return parse_id<id::VersionId>(text, "version", form);
}
Outcome<id::DeviceId> did(std::string_view text, IdForm form) {
  return parse_id<id::DeviceId>(text, "device", form);
}
Outcome<id::ShareId> shid(std::string_view text, IdForm form) {
  return parse_id<id::ShareId>(text, "share", form);
}
// Does not go through parse_id because its error leaves the rejected text out.
Outcome<id::NotificationId> ntid(std::string_view text) {
  auto parsed = id::NotificationId::from_str(text);
  if (!parsed) return std::unexpected(FfiError(FfiError::Case::Invalid, "bad notification id"));
  return std::move(*parsed);
}

// Matches the text exactly against enum_text, so the accepted names are those of the JSON form. A
// new role must be added to this loop and to the list in the error message, which is written by
// hand.
Outcome<ostravane_types::model::Role> role(std::string_view text) {
  using ostravane_types::model::Role;
  for (Role r : {Role::viewer, Role::commenter, Role::editor, Role::manager}) {
    if (ostravane_types::json::enum_text(r) == text) return r;
  }
  return std::unexpected(
      FfiError(FfiError::Case::Invalid,
               "unknown role " + id::escape_debug(text) + " (viewer, commenter, editor, manager)"));
}

}  // namespace ostravane_core
