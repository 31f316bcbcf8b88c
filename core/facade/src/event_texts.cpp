// The lines of the activity list and of notifications (event_texts.hpp).

#include "ostravane_core/event_texts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace ostravane_core {

namespace model = ostravane_types::model;
using json = nlohmann::json;

// ---- Activity -----------------------------------------------------------------

std::string_view actor_kind_text(ActorKind kind) {
  // Every kind is listed and there is no default, so a compiler that checks switches can point out
  // a newly added kind. Unknown leaves the switch and is written "other".
  switch (kind) {
    case ActorKind::human:
      return "human";
    case ActorKind::agent:
      return "agent";
    case ActorKind::plugin:
      return "plugin";
    case ActorKind::unknown:
      break;
  }
  return "other";
}

namespace {

// Turns a journal operation into the word between actor and name. "version.created" reads as
// "updated" because it is new content for a file; an operation not listed here still gives a
// readable line with "changed".
std::string_view verb(std::string_view op) {
  if (op == "node.created") return "added";
  if (op == "node.renamed") return "renamed";
  if (op == "node.moved") return "moved";
  if (op == "node.deleted") return "deleted";
  if (op == "node.restored") return "restored";
  if (op == "version.created") return "updated";
  return "changed";
}

}  // namespace

// Builds "who did what". The user's own change wins over the actor's kind, so it reads "You" even
// for an agent. Otherwise an agent called Scout renaming plan.txt gives "Scout (agent) renamed
// plan.txt"; a plugin gets no mark.
std::string activity_text(const Activity& activity) {
  std::string line;
  if (activity.by_me) {
    line = "You";
  } else if (activity.actor_kind == ActorKind::agent) {
    line = activity.actor_name + " (agent)";
  } else {
    line = activity.actor_name;
  }
  line += ' ';
  line += verb(activity.op);
  line += ' ';
  line += activity.name;
  return line;
}

// The finished line travels with the raw parts, so the host can show the text as it is and still
// sort or filter by the other fields.
ostravane_ffi::FfiActivity to_ffi(const Activity& activity) {
  return ostravane_ffi::FfiActivity{.space_id = activity.space_id.str(),
                                    .space_name = activity.space_name,
                                    .node_id = activity.node_id.str(),
                                    .name = activity.name,
                                    .is_dir = activity.is_dir,
                                    .op = activity.op,
                                    .actor_name = activity.actor_name,
                                    .actor_kind = std::string(actor_kind_text(activity.actor_kind)),
                                    .by_me = activity.by_me,
                                    .at_ms = activity.at_ms,
                                    .text = activity_text(activity)};
}

// ---- Notifications ----------------------------------------------------------------

std::string_view notification_kind_text(model::NotificationKind kind) {
  using K = model::NotificationKind;
  // Has no default, as in actor_kind_text; a kind without a text of its own ends at "other".
  switch (kind) {
    case K::version_superseded:
      return "version.superseded";
    case K::space_invited:
      return "space.invited";
    case K::share_uploaded:
      return "share.uploaded";
    case K::space_role_changed:
      return "space.role_changed";
    case K::space_removed:
      return "space.removed";
    case K::comment_created:
      return "comment.created";
    case K::share_opened:
      return "share.opened";
    case K::share_saved:
      return "share.saved";
    case K::other:
      break;
  }
  return "other";
}

namespace {

// The payload's member `key`, when the payload is an object that has it.
const json* member(const json& payload, std::string_view key) {
  // Returns a pointer into the payload, not a copy, so it must not outlive the payload. A payload
  // that is null, a list or a plain value has no members, and callers need no check of their own.
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// A member of another type counts as missing, so get is never asked for a string the value does
// not hold.
std::optional<std::string> string_of(const json& payload, std::string_view key) {
  const json* v = member(payload, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Field k: its text when it is a JSON string (empty included), else "?".
std::string field(const json& payload, std::string_view key) {
  return string_of(payload, key).value_or("?");
}

// by.display_name when that is a JSON string (empty included), else "Someone".
std::string actor(const json& payload) {
  const json* by = member(payload, "by");
  if (by) {
    // `by` may be any JSON value: string_of goes through member, which turns away whatever is not
    // an object, so a plain string here still ends in "Someone".
    if (auto name = string_of(*by, "display_name")) return *name;
  }
  return "Someone";
}

// A JSON number that is a whole number of zero or more; negative numbers,
// fractions (2.0 too) and texts are not.
std::optional<std::uint64_t> whole_number(const json& payload, std::string_view key) {
  const json* v = member(payload, key);
  if (!v) return std::nullopt;
  // Asked first because numbers above the signed 64-bit range fit only the unsigned form. Parsed
  // JSON stores non-negative whole numbers this way; the signed branch below serves values built
  // in code, where 5 gives 5 and -1 gives nothing.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Adds the article that "made you ..." needs. A role not listed goes in as it stands, and a
// missing one shows as "?".
std::string role_phrase(const json& payload) {
  const std::string role = field(payload, "role");
  if (role == "editor") return "an editor";
  if (role == "viewer") return "a viewer";
  if (role == "commenter") return "a commenter";
  if (role == "manager") return "a manager";
  return role;
}

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

}  // namespace

// Builds the sentence from whatever the payload holds. Missing or mistyped members fall back to
// "?" or "Someone", so an incomplete payload gives a poorer sentence, not an error.
std::string notification_text(const model::Notification& notification) {
  using K = model::NotificationKind;
  const json& p = notification.payload;
  switch (notification.kind) {
    case K::version_superseded:
      return actor(p) + " saved over your version of " + quoted(field(p, "name")) +
             ". Yours is kept in its history.";
    case K::space_invited:
      return actor(p) + " added you to " + quoted(field(p, "space_name")) + ".";
    case K::share_uploaded: {
      // An empty sender and a missing one differ. Empty means the upload is told as the actor's,
      // through a share link; a missing one falls through to the second sentence, where field
      // shows it as "?". This is why string_of is used here and not field.
      auto sender = string_of(p, "sender");
      if (sender && sender->empty()) {
        return actor(p) + " uploaded " + quoted(field(p, "name")) + " through a share link.";
      }
      return field(p, "sender") + " sent " + quoted(field(p, "name")) + " for " +
             quoted(field(p, "title")) + ".";
    }
    case K::space_role_changed:
      return actor(p) + " made you " + role_phrase(p) + " in " + quoted(field(p, "space_name")) +
             ".";
    case K::space_removed:
      return actor(p) + " removed you from " + quoted(field(p, "space_name")) + ".";
    case K::comment_created: {
      const json* reply = member(p, "reply");
      // Just a JSON true makes it a reply; a text "true" or the number 1 reads as a comment.
      const bool replied = reply && reply->is_boolean() && reply->get<bool>();
      // The test further down is for presence, not for a non-zero value, so a comment at moment 0
      // still goes through at_moment_suffix. A negative or fractional at_ms adds nothing.
      auto at = whole_number(p, "at_ms");
      return actor(p) + (replied ? " replied about " : " commented on ") +
             quoted(field(p, "name")) + (at ? model::at_moment_suffix(*at) : std::string()) + ": " +
             field(p, "body");
    }
    case K::share_opened:
      return actor(p) + " opened your link to " + quoted(field(p, "name")) + ".";
    case K::share_saved: {
      // Missing, malformed and zero counts all lead to the plain sentence below. A count of 3 for
      // the path Docs gives: Saved to “Docs”; 3 file(s) could not be copied.
      auto failed = whole_number(p, "failed");
      if (failed && *failed > 0) {
        return "Saved to " + quoted(field(p, "path")) + "; " + std::to_string(*failed) +
               " file(s) could not be copied.";
      }
      return "Saved to " + quoted(field(p, "path")) + ".";
    }
    case K::other:
      break;
  }
  return "Something changed in one of your spaces.";
}

// Unlike the sentence, the ids stay empty when the payload lacks them, since a "?" could be
// mistaken for an id. The whole payload goes along as text for whatever the record does not spell
// out.
ostravane_ffi::FfiNotification to_ffi(const model::Notification& notification) {
  const json& p = notification.payload;
  return ostravane_ffi::FfiNotification{
      .id = notification.id.str(),
      .kind = std::string(notification_kind_text(notification.kind)),
      .text = notification_text(notification),
      .space_id = string_of(p, "space_id"),
      .node_id = string_of(p, "node_id"),
      // Read from JSON text, so valid UTF-8; replaced rather than thrown
      // should a caller build one that is not.
      .payload_json = p.dump(-1, ' ', false, json::error_handler_t::replace),
      .created_at_ms = ms(notification.created_at),
      .read = notification.read_at.has_value()};
}

}  // namespace ostravane_core
