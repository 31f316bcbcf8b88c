/*
 * Turns the chat's records into text and hash values. A source is written as an id by id() and
 * read back by from_id(), which both rely on source_kind_name() for the kinds that carry a model.
 * Attachments give a readable location, model names give a title, and a failure gives the text to
 * show for it. The std::hash specialisations at the end fold a record's fields into one seed
 * through the ask_combine() helpers. The functions keep no state between calls.
 */
#include "ostravane_app/ask_records.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>
#include <variant>

#include "ask_text.hpp"
#include "ostravane_app/error_text.hpp"

namespace ostravane_app {

namespace {

constexpr std::string_view kAskPathSeparator = " \u203A ";

// These names are the first part of a source id, so changing one makes ids written earlier
// unreadable to from_id(). That function also spells out "claude-code" and "codex" itself, so
// those two have to change in both places.
std::string_view source_kind_name(AskSource::Kind kind) {
  switch (kind) {
    case AskSource::Kind::server:
      return "server";
    case AskSource::Kind::anthropic:
      return "anthropic";
    case AskSource::Kind::openai:
      return "openai";
    case AskSource::Kind::openrouter:
      return "openrouter";
    case AskSource::Kind::claude_code:
      return "claude-code";
    case AskSource::Kind::codex:
      return "codex";
  }
  return "";
}

// The old seed is shifted into the new one, so the result depends on the order of the calls as
// well as on the values.
void ask_combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t ask_hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

// A present text gives an odd number and an absent one gives 0, so an empty string never hashes
// like a missing one.
std::size_t ask_hash_optional(const std::optional<std::string>& text) {
  return text ? ask_hash_text(*text) * 2 + 1 : 0;
}

}  // namespace

// With the space "Work" and the path "/a//b/c.txt" the parts are a, b and c.txt; the last is
// dropped and the result is "Work › a › b". An item at the top of the space gives just "Work".
std::string AskAttachment::location() const {
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  // A path that is empty or only slashes leaves no parts, and pop_back() on an empty vector is
  // undefined.
  if (!parts.empty()) {
    parts.pop_back();  // the item's own name
  }
  std::string text = space_name;
  for (std::string_view part : parts) {
    text += kAskPathSeparator;
    text += part;
  }
  return text;
}

std::string AskSource::id() const {
  std::string text(source_kind_name(kind_));
  if (!is_local_agent()) {
    text += ':';
    text += model_;
  }
  return text;
}

// Reads back what id() writes. "openai:x:y" gives the kind openai with the model "x:y", since only
// the first colon splits. A kind that needs a model gives none without one, as in "openai" or
// "openai:", and so does an unknown name.
std::optional<AskSource> AskSource::from_id(std::string_view id) {
  // Empty pieces are dropped: leading colons go, and the first colon after
  // the name splits it from the rest.
  while (id.starts_with(':')) {
    id.remove_prefix(1);
  }
  if (id.empty()) {
    return std::nullopt;
  }
  const std::size_t colon = id.find(':');
  const std::string_view name = id.substr(0, colon);
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : id.substr(colon + 1);
  // The two local agents are matched before the loop because they need no model; text after their
  // colon is ignored.
  if (name == "claude-code") {
    return claude_code();
  }
  if (name == "codex") {
    return codex();
  }
  for (Kind kind : {Kind::server, Kind::anthropic, Kind::openai, Kind::openrouter}) {
    if (name == source_kind_name(kind)) {
      if (rest.empty()) {
        return std::nullopt;
      }
      return AskSource(kind, std::string(rest));
    }
  }
  return std::nullopt;
}

// Pieces that start with a number move to the end, joined by dots, and the others get a capital:
// "claude-3-5-sonnet" becomes "Claude Sonnet 3.5", and "gpt-4o-mini" becomes "Gpt Mini 4o".
std::string AskSource::model_title(std::string_view model) {
  std::vector<QString> words;
  QStringList numbers;
  const QString all = QString::fromUtf8(model.data(), static_cast<qsizetype>(model.size()));
  for (const QString& piece : all.split(u'-', Qt::SkipEmptyParts)) {
    // A character beyond U+FFFF takes two UTF-16 units, which must be joined before isNumber() can
    // judge it. Skipping empty parts above is what makes at(0) valid.
    const char32_t first = piece.at(0).isHighSurrogate() && piece.size() > 1
                               ? QChar::surrogateToUcs4(piece.at(0), piece.at(1))
                               : piece.at(0).unicode();
    if (QChar::isNumber(first)) {
      numbers.push_back(piece);
      continue;
    }
    // The capital is applied to the whole first grapheme, so a letter and its combining marks stay
    // together.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, piece);
    qsizetype end = finder.toNextBoundary();
    if (end < 0) {
      end = piece.size();
    }
    words.push_back(piece.first(end).toUpper() + piece.sliced(end));
  }
  if (!numbers.isEmpty()) {
    words.push_back(numbers.join(u'.'));
  }
  QString title;
  for (const QString& word : words) {
    if (!title.isEmpty()) {
      title += u' ';
    }
    title += word;
  }
  const QByteArray bytes = title.toUtf8();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The visitor has an overload for each kind of failure; a new alternative in AskFailure needs one
// here too.
std::string shown_text(const AskFailure& failure) {
  struct Shown {
    std::string operator()(const AskError& e) const { return e.message; }
    std::string operator()(const ostravane_bindings::CallError& e) const {
      return error_message(e);
    }
    std::string operator()(const AskPlatformError& e) const { return e.description; }
  };
  return std::visit(Shown{}, failure);
}

}  // namespace ostravane_app

std::size_t std::hash<ostravane_app::AskScope>::operator()(
    const ostravane_app::AskScope& v) const noexcept {
  std::size_t seed = 0;
  ostravane_app::ask_combine(seed, ostravane_app::ask_hash_optional(v.space_id));
  ostravane_app::ask_combine(seed, ostravane_app::ask_hash_optional(v.space_name));
  return seed;
}

// Equal attachments must hash equally, so a field belongs here only if equality compares it as
// well.
std::size_t std::hash<ostravane_app::AskAttachment>::operator()(
    const ostravane_app::AskAttachment& v) const noexcept {
  using ostravane_app::ask_combine;
  using ostravane_app::ask_hash_text;
  std::size_t seed = 0;
  for (const std::string* text : {&v.space_id, &v.node_id, &v.name, &v.space_name, &v.path}) {
    ask_combine(seed, ask_hash_text(*text));
  }
  ask_combine(seed, v.is_folder ? 1 : 0);
  return seed;
}

std::size_t std::hash<ostravane_app::AskSource>::operator()(
    const ostravane_app::AskSource& v) const noexcept {
  // Starting from the kind gives the same model name different seeds under two kinds.
  std::size_t seed = static_cast<std::size_t>(v.kind());
  ostravane_app::ask_combine(seed, ostravane_app::ask_hash_text(v.model()));
  return seed;
}

std::size_t std::hash<ostravane_app::AskFileRef>::operator()(
    const ostravane_app::AskFileRef& v) const noexcept {
  std::size_t seed = 0;
  for (const std::string* text : {&v.space_id, &v.node_id, &v.label, &v.url}) {
    ostravane_app::ask_combine(seed, ostravane_app::ask_hash_text(*text));
  }
  return seed;
}
