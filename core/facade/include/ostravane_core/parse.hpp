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

// What an operation gives: its record, or the error the host sees.
template <class T>
using Outcome = std::expected<T, ostravane_ffi::FfiError>;

// Takes `expr` (an Outcome) into `name` and ends the calling coroutine with
// its error when it failed; `name` is the Outcome, so `*name` is the value:
//   OSTRAVANE_CO_TRY(space, sid(space_text));
#define OSTRAVANE_CO_TRY(name, expr) \
  auto name = (expr);                \
  if (!name) co_return std::unexpected(std::move(name).error())

// OSTRAVANE_CO_TRY for a plain function: it returns the error.
#define OSTRAVANE_TRY(name, expr) \
  auto name = (expr);             \
  if (!name) return std::unexpected(std::move(name).error())

// How a rejected id shows in the message: quoted as above (the
// asynchronous operations), or as it came, unchanged (the synchronous
// operations: bad space id nod_01HZ...).
enum class IdForm { quoted, plain };

// The text form of the id's kind: its prefix and a ULID.
Outcome<ostravane_types::id::NodeId> nid(std::string_view text, IdForm form = IdForm::quoted);
Outcome<ostravane_types::id::SpaceId> sid(std::string_view text, IdForm form = IdForm::quoted);
Outcome<ostravane_types::id::UserId> uid(std::string_view text, IdForm form = IdForm::quoted);
Outcome<ostravane_types::id::VersionId> vid(std::string_view text, IdForm form = IdForm::quoted);
Outcome<ostravane_types::id::DeviceId> did(std::string_view text, IdForm form = IdForm::quoted);
Outcome<ostravane_types::id::ShareId> shid(std::string_view text, IdForm form = IdForm::quoted);
// "bad notification id", without the text.
Outcome<ostravane_types::id::NotificationId> ntid(std::string_view text);
// Exactly "viewer", "commenter", "editor" or "manager" (case matters);
// otherwise "unknown role {quoted} (viewer, commenter, editor, manager)".
Outcome<ostravane_types::model::Role> role(std::string_view text);

}  // namespace ostravane_core
