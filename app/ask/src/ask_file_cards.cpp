/*
 * Works out what a file card and a list of cards show, as plain values that are then turned into
 * maps for QML. A card combines the reference from the answer with what has been loaded about the
 * file, and it still works when nothing has been loaded. The list model stores only the count and
 * whether it is expanded, and derives the header and the number of visible cards on each read.
 */
#include "ostravane_app_ask/ask_file_cards.hpp"

#include <array>
#include <string_view>

#include "ostravane_app_ask/ask_composer.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::ContentType;
using ostravane_platform::localized;

namespace {

// The result points into the string passed in, which must stay alive while it is used.
std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Prefers the last non-empty piece of the path, so "docs/plans/" gives "plans". If the path has no
// such piece, the label's text before a separator is used, and failing that the whole label.
std::string card_name(const AskFileRef& ref) {
  const std::string path = ref.path();
  std::string_view rest = path;
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (const std::string_view piece = rest.substr(0, slash); !piece.empty()) last = piece;
    // Checked after the piece is taken, so the text behind the last slash still counts. Without
    // this exit, npos + 1 would wrap to 0 and the loop would never end.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!last.empty()) return std::string(last);
  for (std::string_view separator : {" \u203A ", " > ", "\u203A"}) {
    if (const auto at = ref.label.find(separator); at != std::string::npos) {
      return std::string(trimmed(std::string_view(ref.label).substr(0, at)));
    }
  }
  return ref.label;
}

// The first matching test decides, so the order matters for a type that conforms to more than one
// of these.
std::string card_kind(bool is_folder, const std::optional<ContentType>& type) {
  if (is_folder) return localized("Folder");
  if (!type) return localized("File");
  if (type->conforms(ContentType::video())) return localized("Video");
  if (type->conforms(ContentType::image())) return localized("Image");
  if (type->conforms(ContentType::audio())) return localized("Audio");
  if (type->conforms(ContentType::pdf())) return localized("PDF");
  if (type->conforms(ContentType::text())) return localized("Text");
  return localized("File");
}

// Builds the card even from an empty `info`: an unknown folder state counts as a file, and the
// type is then guessed from the name.
AskFileCard file_card(const AskFileRef& ref, const AskFileCardInfo& info, bool ask_about) {
  using Kind = AskFileMenuItem::Kind;
  AskFileCard card;
  const bool folder = info.is_folder.value_or(false);
  card.name = card_name(ref);
  card.location = ref.location();
  // A type already known wins; only without one does the name's extension decide.
  card.type = info.type ? info.type : type_of_name(card.name);
  card.kind = card_kind(folder, card.type);
  card.icon = file_icon(folder ? std::nullopt : card.type, folder);
  card.tooltip = folder ? localized("Click to show it in Finder") : localized("Click to preview");
  card.accessible_name = card.name + ", " + card.kind + ", " + card.location;
  if (!folder)
    card.menu.push_back({Kind::entry, localized("Quick Preview"), "eye", "preview", true});
  // Entries that need the local file stay in the menu but are disabled while the file manager
  // cannot reach it; the note at the end of the menu then tells why.
  card.menu.push_back(
      {Kind::entry, localized("Show in Finder"), "folder", "reveal", info.in_file_manager});
  card.menu.push_back(
      {Kind::entry, localized("Open"), "arrow.up.forward.app", "open", info.in_file_manager});
  card.menu.push_back({Kind::entry, localized("Copy Link"), "link", "copy-link", true});
  if (ask_about) {
    card.menu.push_back({Kind::divider, "", "", "", false});
    card.menu.push_back(
        {Kind::entry,
         folder ? localized("Ask About This Folder") : localized("Ask About This File"), "sparkles",
         "ask-about", true});
  }
  if (!info.in_file_manager) {
    card.menu.push_back({Kind::divider, "", "", "", false});
    card.menu.push_back(
        {Kind::note, localized("Mount its drive to show it in Finder"), "", "", false});
  }
  // Dragging needs an actual path too, so a mounted file cannot be dragged until its location has
  // been found.
  card.drags = info.in_file_manager && info.url.has_value();
  return card;
}

// Folds lists of seven or more down to five cards. Six files are all shown, while seven show five
// and the title "Show All 7 Files", so at least two are hidden whenever the list is folded.
AskFileCardList file_cards(std::size_t count, bool show_all) {
  AskFileCardList list;
  list.header = count == 1
                    ? localized("1 file in this answer")
                    : localized("%lld files in this answer", {static_cast<std::int64_t>(count)});
  const bool folded = count >= 7 && !show_all;
  list.shown = folded ? 5 : count;
  if (folded) list.show_all = localized("Show All %lld Files", {static_cast<std::int64_t>(count)});
  return list;
}

// The kinds of menu item differ by their keys: a divider has only an empty action, a note has only
// its text, and an entry has title, action and enabled. An entry's symbol name is not passed on.
QVariantMap card_view(const AskFileCard& card) {
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  QVariantList menu;
  for (const auto& item : card.menu) {
    switch (item.kind) {
      case AskFileMenuItem::Kind::divider:
        menu.push_back(QVariantMap{{"action", QString()}});
        break;
      case AskFileMenuItem::Kind::note:
        menu.push_back(QVariantMap{{"note", q(item.title)}});
        break;
      case AskFileMenuItem::Kind::entry:
        menu.push_back(QVariantMap{
            {"title", q(item.title)}, {"action", q(item.action)}, {"enabled", item.enabled}});
        break;
    }
  }
  return {{"name", q(card.name)},
          {"location", q(card.location)},
          {"kind", q(card.kind)},
          {"icon", q(card.icon)},
          {"tooltip", q(card.tooltip)},
          {"accessibleName", q(card.accessible_name)},
          {"menu", menu},
          {"drags", card.drags}};
}

// One signal covers the count, header, number shown and title, as they all depend on the same two
// fields.
void AskFileCardListModel::setCount(int count) {
  if (count_ == count) return;
  count_ = count;
  emit changed();
}

QString AskFileCardListModel::header() const {
  return QString::fromStdString(file_cards(static_cast<std::size_t>(count_), show_all_).header);
}

int AskFileCardListModel::shown() const {
  return static_cast<int>(file_cards(static_cast<std::size_t>(count_), show_all_).shown);
}

QString AskFileCardListModel::showAllTitle() const {
  return QString::fromStdString(
      file_cards(static_cast<std::size_t>(count_), show_all_).show_all.value_or(""));
}

// Expanding goes one way here, and a later change of the count leaves the list expanded.
void AskFileCardListModel::expand() {
  if (show_all_) return;
  show_all_ = true;
  emit changed();
}

}  // namespace ostravane_app
