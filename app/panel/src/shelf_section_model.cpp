/*
 * Holds the rules for showing a shelf and turns what the user does with it into calls on the app
 * model. The free functions classify drops and choose an item's wording, symbol and menu from
 * their arguments alone. The model reads the spaces and the shelf from the app model at each call,
 * and itself keeps the note, a clock tick, whether it is showing and which space it last loaded
 * for. A change of current space causes a load only between appeared() and disappeared().
 */
#include "ostravane_app_panel/shelf_section_model.hpp"

#include <QVariantMap>
#include <chrono>

#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiShelfItem;
using ostravane_ffi::FfiSpace;
using ostravane_platform::localized;

namespace shelf_section {

// Text counts only when no usable URL came, so a link dragged along with its own text is shared
// once. One web URL plus "hi" gives a single url item; an invalid URL plus "hi" gives a single
// text item. Text that is present but empty still makes an item.
std::vector<DropItem> drop_items(const QList<QUrl>& urls, const std::optional<QString>& text) {
  std::vector<DropItem> out;
  for (const QUrl& url : urls) {
    if (!url.isValid() || url.isEmpty()) continue;
    out.push_back({url.isLocalFile() ? DropItem::Kind::file_url : DropItem::Kind::url, url, {}});
  }
  if (out.empty() && text) out.push_back({DropItem::Kind::text, {}, text->toStdString()});
  return out;
}

// Local files are kept as paths, while web URLs and text are joined in drop order. A file and the
// links a and b give one path and the text "a\nb".
Dropped dropped(const std::vector<DropItem>& items) {
  Dropped out;
  std::vector<std::string> texts;
  for (const DropItem& item : items) {
    switch (item.kind) {
      case DropItem::Kind::file_url:
        out.files.emplace_back(item.url.toLocalFile().toStdString());
        break;
      case DropItem::Kind::url:
        texts.push_back(item.url.toString(QUrl::FullyEncoded).toStdString());
        break;
      case DropItem::Kind::text:
        texts.push_back(item.text);
        break;
    }
  }
  if (!texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += texts[i];
    }
    // Set only when there was something to join, so a drop of files alone leaves the text absent
    // and not empty.
    out.text = std::move(joined);
  }
  return out;
}

// With no space or just one there is nothing to tell apart, so no name is shown. From two on, a
// missing or unknown current id falls back to "the team".
std::string placeholder(const std::vector<FfiSpace>& spaces,
                        const std::optional<std::string>& current) {
  if (spaces.size() < 2) return localized("Drop or paste to share with the team");
  std::string name = localized("the team");
  if (current) {
    for (const FfiSpace& s : spaces) {
      if (s.id == *current) {
        name = s.name;
        break;
      }
    }
  }
  return localized("Share with %@…", {std::string_view(name)});
}

std::string symbol(const FfiShelfItem& item) {
  if (item.kind == "link") return "link";
  if (item.kind == "file") return item.is_folder ? "folder" : "doc";
  return "text.quote";
}

std::string title(const FfiShelfItem& item) {
  if (item.kind == "file") return item.name.value_or(localized("File"));
  return item.text.value_or("");
}

// Tests whether a size is present, not its value, so a file of 0 bytes still gets a text while a
// file of unknown size gets none.
std::optional<std::string> size_text(const FfiShelfItem& item) {
  if (item.kind != "file" || item.is_folder || !item.size) return std::nullopt;
  return ostravane_platform::format_byte_count(*item.size);
}

std::string tooltip(const FfiShelfItem& item) {
  if (item.kind == "link") return localized("Open in your browser");
  if (item.kind == "file")
    return localized("Show in Finder (it lives in the space's Shelf folder)");
  return localized("Copy to the clipboard");
}

// The second string of an entry is the action that run() matches, so the two must change together.
// The blank entry sets removal apart, and its empty action matches nothing there. A file gives
// open, blank and remove; a link has copy as well.
std::vector<MenuEntry> menu(const FfiShelfItem& item) {
  std::vector<MenuEntry> out;
  const bool file = item.kind == "file";
  out.push_back({localized(file                  ? "Show in Finder"
                           : item.kind == "link" ? "Open Link"
                                                 : "Copy"),
                 "open"});
  if (!file) out.push_back({localized("Copy"), "copy"});
  out.push_back({"", ""});
  out.push_back({localized("Take Off the Shelf"), "remove", true});
  return out;
}

}  // namespace shelf_section

ShelfSectionModel::ShelfSectionModel(AppModel& app,
                                     std::shared_ptr<ostravane_platform::Pasteboard> pasteboard,
                                     std::function<std::int64_t()> now_ms, QObject* parent)
    : QObject(parent), app_(app), pasteboard_(std::move(pasteboard)), now_ms_(std::move(now_ms)) {
  // All three signals mean the section should be read again. The last two can also move the
  // current space, so they are connected a second time below to load its shelf.
  for (auto signal :
       {&AppModel::shelfChanged, &AppModel::spacesChanged, &AppModel::shelfSpaceIdChanged}) {
    connect(&app_, signal, this, &ShelfSectionModel::changed);
  }
  connect(&app_, &AppModel::spacesChanged, this,
          &ShelfSectionModel::current_space_may_have_changed);
  connect(&app_, &AppModel::shelfSpaceIdChanged, this,
          &ShelfSectionModel::current_space_may_have_changed);
}

void ShelfSectionModel::setNote(const QString& note) {
  if (note == note_) return;
  note_ = note;
  emit noteChanged();
}

void ShelfSectionModel::appeared() {
  showing_ = true;
  // Taken before loading, so a later signal that leaves the current space as it was doesn't load
  // again.
  key_ = app_.current_shelf_space_id();
  load();
}

void ShelfSectionModel::disappeared() { showing_ = false; }

void ShelfSectionModel::current_space_may_have_changed() {
  // While hidden the key may go stale; appeared() reads it afresh and loads in any case.
  if (!showing_) return;
  auto current = app_.current_shelf_space_id();
  if (current == key_) return;
  key_ = std::move(current);
  load();
}

void ShelfSectionModel::load() { spawn_for(&app_, app_.load_shelf(), "shelf section"); }

void ShelfSectionModel::submit() {
  app_.add_to_shelf({}, note_.toStdString());
  // The field empties at once, without waiting to hear how the adding went.
  setNote({});
}

void ShelfSectionModel::chooseSpace(const QString& id) {
  app_.set_shelf_space_id(id.toStdString());
}

void ShelfSectionModel::drop(const QList<QUrl>& urls, const QString& text, bool hasText) {
  drop(shelf_section::drop_items(urls, hasText ? std::optional(text) : std::nullopt));
}

void ShelfSectionModel::drop(const std::vector<shelf_section::DropItem>& items) {
  auto out = shelf_section::dropped(items);
  app_.add_to_shelf(std::move(out.files), std::move(out.text));
}

// An unknown action is ignored, and copying without a pasteboard does nothing.
void ShelfSectionModel::run(const FfiShelfItem& item, const QString& action) {
  if (action == "open") {
    app_.open_shelf_item(item);
  } else if (action == "copy") {
    if (!pasteboard_) return;
    pasteboard_->clear();
    pasteboard_->set_text(item.text.value_or(""));
  } else if (action == "remove") {
    app_.remove_from_shelf(item);
  }
}

// The tick's value carries no meaning. Its change makes bindings that pass it to relativeTime()
// evaluate again, which is why that method takes an argument it doesn't read.
void ShelfSectionModel::refreshTimes() {
  ++clock_;
  emit clockChanged();
}

std::int64_t ShelfSectionModel::now_ms() const {
  return now_ms_ ? now_ms_()
                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
}

QString ShelfSectionModel::relativeTime(double atMs, int /*clock*/) const {
  return QString::fromStdString(relative_time(static_cast<std::int64_t>(atMs), now_ms()));
}

QString ShelfSectionModel::placeholder() const {
  return QString::fromStdString(
      shelf_section::placeholder(app_.spaces(), app_.current_shelf_space_id()));
}

QString ShelfSectionModel::picker_tooltip() const {
  return QString::fromStdString(localized("Which space's shelf"));
}

QVariantList ShelfSectionModel::space_choices() const {
  QVariantList out;
  for (const FfiSpace& s : app_.spaces()) {
    out.push_back(QVariantMap{{"id", QString::fromStdString(s.id)},
                              {"name", QString::fromStdString(s.name)}});
  }
  return out;
}

// Returns copies of the first kRows items. The smaller of the two counts keeps the end iterator
// inside a shorter shelf.
std::vector<FfiShelfItem> ShelfSectionModel::menu_items() const {
  const auto& shelf = app_.shelf();
  return {shelf.begin(), shelf.begin() + static_cast<std::ptrdiff_t>(
                                             std::min(shelf.size(), shelf_section::kRows))};
}

}  // namespace ostravane_app
