#pragma once
// The text arguments of the core's operations, parsed before any work. A
// text that is not what was asked for gives Invalid with the argument in
// its quoted form (double quotes; backslash escapes for quotes,
// backslashes, \t \r \n \0, and \u{..} for other unprintable
// characters): bad node id "abc". The synchronous operations show an id
// as it came instead (IdForm::plain).

#include <expected>
#include <string_view>

#include "ostravane_ffi/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_core {

template <class T>
using Parsed = std::expected<T, ostravane_ffi::FfiError>;

// How a rejected id shows in the message: quoted as above (the
// asynchronous operations), or as it came, unchanged (the synchronous
// operations: bad space id nod_01HZ...).
enum class IdForm { quoted, plain };

// The text form of the id's kind: its prefix and a ULID.
Parsed<ostravane_types::id::NodeId> nid(std::string_view text, IdForm form = IdForm::quoted);
Parsed<ostravane_types::id::SpaceId> sid(std::string_view text, IdForm form = IdForm::quoted);
Parsed<ostravane_types::id::UserId> uid(std::string_view text, IdForm form = IdForm::quoted);
Parsed<ostravane_types::id::VersionId> vid(std::string_view text, IdForm form = IdForm::quoted);
Parsed<ostravane_types::id::DeviceId> did(std::string_view text, IdForm form = IdForm::quoted);
Parsed<ostravane_types::id::ShareId> shid(std::string_view text, IdForm form = IdForm::quoted);
// "bad notification id", without the text.
Parsed<ostravane_types::id::NotificationId> ntid(std::string_view text);
// Exactly "viewer", "commenter", "editor" or "manager" (case matters);
// otherwise "unknown role {quoted} (viewer, commenter, editor, manager)".
Parsed<ostravane_types::model::Role> role(std::string_view text);

}  // namespace ostravane_core
