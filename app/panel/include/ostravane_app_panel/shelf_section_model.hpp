#pragma once
// ShelfSectionModel: the team shelf's section of the panel. A drop zone with
// the note field (and, with several spaces, the picker of whose shelf it
// is), then the shelf's two newest items, each opened, revealed or copied by
// a click and offered in a context menu. The shelf, the chosen space and
// the actions live in AppModel; this model holds the note being typed and
// the rules of what the section shows. ShelfSection.qml and ShelfRow.qml
// draw it. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app/app_model.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_platform/pasteboard.hpp"

namespace ostravane_app {

namespace shelf_section {

inline constexpr std::size_t kRows = 2;

// One thing of a drop, as the desktop offers it.
struct DropItem {
  enum class Kind { file_url, url, text };
  Kind kind = Kind::text;
  QUrl url;          // file_url, url
  std::string text;  // text
};
// The items of a drop: each URL (a local file's as a file, any other as a
// link), or the text when the drop carries no URL.
std::vector<DropItem> drop_items(const QList<QUrl>& urls, const std::optional<QString>& text);
// What goes on the shelf: the files, and the links' texts and the texts
// joined by line feeds (none when there are none).
struct Dropped {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> text;
};
Dropped dropped(const std::vector<DropItem>& items);

// The note field's placeholder: with fewer than two spaces "Drop or paste to
// share with the team", else "Share with <the current space's name>…" ("the
// team" when the current space is not among them).
std::string placeholder(const std::vector<ostravane_ffi::FfiSpace>& spaces,
                        const std::optional<std::string>& current);
// "link"; for a file "folder" or "doc"; "text.quote" for anything else.
std::string symbol(const ostravane_ffi::FfiShelfItem& item);
// A file's name ("File" without one); anything else's text.
std::string title(const ostravane_ffi::FfiShelfItem& item);
// A sized file's (not a folder's) byte count; none otherwise.
std::optional<std::string> size_text(const ostravane_ffi::FfiShelfItem& item);
std::string tooltip(const ostravane_ffi::FfiShelfItem& item);
// The context menu: {title, action ("open", "copy", "remove", "" for the
// divider), destructive}.
struct MenuEntry {
  std::string title;
  std::string action;
  bool destructive = false;
  bool operator==(const MenuEntry&) const = default;
};
std::vector<MenuEntry> menu(const ostravane_ffi::FfiShelfItem& item);

}  // namespace shelf_section

class ShelfSectionModel final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The application makes the shelf's model.")
  Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(bool pickerShown READ picker_shown NOTIFY changed)
  Q_PROPERTY(QString pickerTooltip READ picker_tooltip CONSTANT)
  // The picker's choices: {id, name} per space, in order.
  Q_PROPERTY(QVariantList spaceChoices READ space_choices NOTIFY changed)
  // Goes up each time relative times are to be written anew.
  Q_PROPERTY(int clock READ clock NOTIFY clockChanged)

 public:
  // `now_ms`: milliseconds since 1970 (the system clock when unset).
  ShelfSectionModel(AppModel& app, std::shared_ptr<ostravane_platform::Pasteboard> pasteboard,
                    std::function<std::int64_t()> now_ms = {}, QObject* parent = nullptr);

  const QString& note() const { return note_; }
  void setNote(const QString& note);

  // The section came on screen: the shelf of the current space loads, and
  // loads again each time the current space changes while it shows.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared();
  // Return in the note field: the note goes to the shelf as it is, and the
  // field empties at once.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void chooseSpace(const QString& id);
  // A drop on the zone: its URLs and its text (empty for none).
  Q_INVOKABLE void drop(const QList<QUrl>& urls, const QString& text, bool hasText);
  void drop(const std::vector<shelf_section::DropItem>& items);
  // An item's actions: "open", "copy", "remove" (ShelfListModel's rows
  // call this).
  void run(const ostravane_ffi::FfiShelfItem& item, const QString& action);
  // Relative times are written anew (the rows stay as they are).
  Q_INVOKABLE void refreshTimes();
  // "5 min. ago" for a time in milliseconds since 1970; `clock` is the
  // property of that name.
  Q_INVOKABLE QString relativeTime(double atMs, int clock) const;
  int clock() const { return clock_; }

  QString placeholder() const;
  bool picker_shown() const { return app_.spaces().size() >= 2; }
  QString picker_tooltip() const;
  QVariantList space_choices() const;
  // The items the section lists: the two newest (ShelfListModel's rows).
  std::vector<ostravane_ffi::FfiShelfItem> menu_items() const;
  // The space whose shelf was loaded last while showing.
  const std::optional<std::string>& loaded_key() const { return key_; }

 Q_SIGNALS:
  void changed();
  void noteChanged();
  void clockChanged();

 private:
  void current_space_may_have_changed();
  void load();
  std::int64_t now_ms() const;

  AppModel& app_;
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard_;
  std::function<std::int64_t()> now_ms_;
  QString note_;
  bool showing_ = false;
  std::optional<std::string> key_;
  int clock_ = 0;
};

}  // namespace ostravane_app
