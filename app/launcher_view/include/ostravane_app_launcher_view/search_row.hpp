#pragma once
// The rules of a file result's row in the launcher: what kind of file it
// is, why it matched or where it lives, who is working on it now, its first
// matching moment and its picture. Pure functions over the hit; the texts
// come localised. SearchRow.qml draws row().

#include <QUrl>
#include <QVariantMap>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_ffi/records.hpp"
#include "ostravane_platform/content_type.hpp"

namespace ostravane_app::search_row {

// A file's type: its MIME type's, else its name's extension's, each only
// when it is a kind of data; none for a folder or when neither says.
std::optional<ostravane_platform::ContentType> content_type(const ostravane_ffi::FfiNode& node);
// "Folder", "File", "Video", "Image", "Audio", "PDF", "Text" (English; the
// first rule that holds).
std::string_view kind_label(const ostravane_ffi::FfiNode& node);
// "Tags" (user), "AI prompt" (ai.generation), "Media", "Comment",
// "Transcript" (any "transcript…"), else the namespace as it came.
std::string namespace_label(std::string_view name_space);
// Without moments and with a snippet: the first namespace other than
// "name", ": " and the snippet; otherwise the hit's location.
std::string detail_line(const ostravane_ffi::FfiSearchHit& hit);

// The first teammate on the file (editors come first).
struct Presence {
  std::string symbol;   // "pencil.circle.fill" or "eye.circle"
  std::string colour;   // "accent" or "secondary"
  std::string tooltip;  // "%@ is editing this" / "%@ is viewing this", localised
};
std::optional<Presence> presence(const ostravane_ffi::FfiNode& node);

// The first moment: its timecode and its text between curly quotes.
struct Moment {
  std::string timecode;
  std::string text;
};
std::optional<Moment> first_moment(const ostravane_ffi::FfiSearchHit& hit);

// The icon of the file's type from the file-type icon provider: the
// folder's for a folder, the generic file's without a type.
QUrl icon_url(const ostravane_ffi::FfiNode& node);

// What SearchRow shows: name, detail, kind, presenceSymbol, presenceColour,
// presenceTooltip (empty without), chip and quote (empty without moments),
// poster (a file URL, empty without; never for a folder) and icon.
QVariantMap row(const ostravane_ffi::FfiSearchHit& hit,
                const std::optional<std::filesystem::path>& poster);

}  // namespace ostravane_app::search_row
