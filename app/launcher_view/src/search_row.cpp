/*
 * Turns a search hit into the map of strings and URLs that a result row is drawn from. row()
 * gathers the parts: presence and the first moment are read from the hit on each call, while the
 * kind label and the icon come from a per-thread cache. Both cached values rest on content_type(),
 * so a change in how it picks a type changes the label and the icon together. The cache key must
 * therefore cover whatever that choice reads from the node.
 */
#include "ostravane_app_launcher_view/search_row.hpp"

#include <QString>
#include <map>
#include <string>

#include "ostravane_kit/search_results.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::search_row {

using ostravane_ffi::FfiNode;
using ostravane_ffi::FfiSearchHit;
using ostravane_platform::ContentType;
using ostravane_platform::localized;

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.starts_with(prefix);
}

// The family a MIME type names first ("video/mp4" → video), or what it
// descends from.
bool is_of(const ContentType& type, std::string_view family, std::string_view base_mime) {
  if (starts_with(type.identifier(), family)) return true;
  const auto base = ContentType::from_mime(base_mime);
  // A base type that can't be looked up makes the answer false, not an error.
  return base && type.conforms(*base);
}

}  // namespace

std::optional<ContentType> content_type(const FfiNode& node) {
  if (node.is_dir) return std::nullopt;
  const ContentType data = ContentType::data();
  if (node.mime && !node.mime->empty()) {
    // A MIME type that yields nothing falls through to the extension, so a node with an unknown
    // one named "cut.mov" is still looked up by "mov".
    if (auto type = ContentType::from_mime(*node.mime, data)) return type;
  }
  const auto dot = node.name.rfind('.');
  // A leading dot marks a hidden file and a trailing one has nothing after it, so ".profile" and
  // "notes." have no extension; "a.tar.gz" gives "gz".
  if (dot != std::string::npos && dot != 0 && dot + 1 < node.name.size()) {
    if (auto type = ContentType::from_extension(std::string_view(node.name).substr(dot + 1), data))
      return type;
  }
  return std::nullopt;
}

std::string_view kind_label(const FfiNode& node) {
  if (node.is_dir) return "Folder";
  const auto type = content_type(node);
  if (!type) return "File";
  // The first match wins. An image type that also descends from plain text is labelled "Image"
  // because the text test comes later.
  if (is_of(*type, "video/", "video/mp4")) return "Video";
  if (type->conforms(ContentType::image()) || starts_with(type->identifier(), "image/"))
    return "Image";
  if (is_of(*type, "audio/", "audio/mpeg")) return "Audio";
  if (type->conforms(ContentType::pdf())) return "PDF";
  if (is_of(*type, "text/", "text/plain")) return "Text";
  return "File";
}

std::string namespace_label(std::string_view name_space) {
  if (name_space == "user") return "Tags";
  if (name_space == "ai.generation") return "AI prompt";
  if (name_space == "media") return "Media";
  if (name_space == "comments") return "Comment";
  if (name_space.starts_with("transcript")) return "Transcript";
  return std::string(name_space);
}

std::string detail_line(const FfiSearchHit& hit) {
  // A snippet is used only when there is no moment, whose quote the row shows separately. With
  // matches "name" and "user" and the snippet "blue, summer", the loop skips "name" and gives
  // "Tags: blue, summer". A hit matched by name alone falls through to its location.
  if (hit.moments.empty() && hit.snippet && !hit.snippet->empty()) {
    for (const auto& name_space : hit.matched) {
      if (name_space == "name") continue;
      return localized(namespace_label(name_space)) + ": " + *hit.snippet;
    }
  }
  return ostravane_kit::SearchResults::location(hit);
}

std::optional<Presence> presence(const FfiNode& node) {
  if (node.active.empty()) return std::nullopt;
  const auto& first = node.active.front();
  // The first active person decides the badge, even if a later one is editing.
  if (first.editing)
    return Presence{"pencil.circle.fill", "accent",
                    localized("%@ is editing this", {first.user_name})};
  return Presence{"eye.circle", "secondary", localized("%@ is viewing this", {first.user_name})};
}

std::optional<Moment> first_moment(const FfiSearchHit& hit) {
  if (hit.moments.empty()) return std::nullopt;
  const auto& first = hit.moments.front();
  return Moment{ostravane_kit::SearchResults::timecode(first.at_ms),
                localized("“%@”", {first.text})};
}

QUrl icon_url(const FfiNode& node) {
  const ContentType type =
      node.is_dir ? ContentType::folder() : content_type(node).value_or(ContentType::data());
  // The identifier is percent-encoded so that its slash doesn't split the URL's path: "video/mp4"
  // becomes "video%2Fmp4".
  return QUrl(
      QStringLiteral("image://fileicon/type:") +
      QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(type.identifier()))));
}

namespace {

// A file's kind label (not yet localised) and type icon, which depend only
// on whether it is a folder, its MIME type and its extension: looked up in
// the MIME database once for each such triple a thread meets, and kept (a
// bounded number of them).
struct TypeLook {
  // Views a literal returned by kind_label(), so keeping it in the cache is sound.
  std::string_view kind;
  QUrl icon;
};

// The reference points into the cache and lasts until a later call on this thread clears it; use
// it before asking for another node's look.
const TypeLook& type_look(const FfiNode& node) {
  constexpr std::size_t kKept = 256;
  thread_local std::map<std::string, TypeLook, std::less<>> kept;
  const std::string& mime = node.mime ? *node.mime : std::string();
  std::string key = node.is_dir ? "d" : "f";
  // The length keeps the MIME type and the extension from running together. A file "a.mov" with
  // "video/mp4" gets the key "f9:video/mp4.mov".
  key += std::to_string(mime.size());
  key += ':';
  key += mime;
  if (const auto dot = node.name.rfind('.'); dot != std::string::npos)
    key += std::string_view(node.name).substr(dot);
  if (const auto found = kept.find(key); found != kept.end()) return found->second;
  // A new key that finds 256 entries empties the whole map, then is added as its first entry.
  if (kept.size() >= kKept) kept.clear();
  return kept.emplace(std::move(key), TypeLook{kind_label(node), icon_url(node)}).first->second;
}

}  // namespace

QVariantMap row(const FfiSearchHit& hit, const std::optional<std::filesystem::path>& poster) {
  const auto who = presence(hit.node);
  const auto moment = first_moment(hit);
  const TypeLook& look = type_look(hit.node);
  QUrl poster_url;
  if (poster && !hit.node.is_dir) poster_url = QUrl::fromLocalFile(QString::fromStdString(*poster));
  // The keys are literals: no conversion for each row.
  return {
      {QStringLiteral("name"), QString::fromStdString(hit.node.name)},
      {QStringLiteral("detail"), QString::fromStdString(localized(detail_line(hit)))},
      {QStringLiteral("kind"), QString::fromStdString(localized(look.kind))},
      {QStringLiteral("presenceSymbol"), who ? QString::fromStdString(who->symbol) : QString()},
      {QStringLiteral("presenceColour"), who ? QString::fromStdString(who->colour) : QString()},
      {QStringLiteral("presenceTooltip"), who ? QString::fromStdString(who->tooltip) : QString()},
      {QStringLiteral("chip"), moment ? QString::fromStdString(moment->timecode) : QString()},
      {QStringLiteral("quote"), moment ? QString::fromStdString(moment->text) : QString()},
      {QStringLiteral("poster"), poster_url},
      {QStringLiteral("icon"), look.icon},
  };
}

}  // namespace ostravane_app::search_row
