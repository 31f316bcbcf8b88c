#pragma once
// The activity and notification records the host lists, each with its
// ready-made line of English, so that every host shows the same words.
//
//   Bob (agent) updated clip.mov
//   Ann added you to “Film”.
//
// Activity lines: the actor ("You" for the signed-in user, "{name} (agent)"
// for an agent), a verb from the journal operation, the node's name.
// Notification lines: one template per kind, filled from the payload;
// a payload field that is missing or no JSON string reads "?", an actor
// without a `by.display_name` string reads "Someone". Nothing here fails.

#include <string_view>

#include "ostravane_core/convert.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_types/model/notification.hpp"

namespace ostravane_core {

// "human", "agent", "plugin", and "other" for anything else.
std::string_view actor_kind_text(ActorKind kind);
// The line of one activity: "{actor} {verb} {name}".
std::string activity_text(const Activity& activity);
ostravane_ffi::FfiActivity to_ffi(const Activity& activity);

// The kind's dotted text ("space.invited"), "other" for a kind the core
// does not know.
std::string_view notification_kind_text(ostravane_types::model::NotificationKind kind);
// The line of one notification, by its kind and payload.
std::string notification_text(const ostravane_types::model::Notification& notification);
// `space_id` and `node_id` come from the payload's strings of those names,
// unparsed; `payload_json` is the payload as compact JSON ("null" without
// one).
ostravane_ffi::FfiNotification to_ffi(const ostravane_types::model::Notification& notification);

}  // namespace ostravane_core
