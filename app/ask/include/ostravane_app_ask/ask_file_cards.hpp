#pragma once
// What a file card under an answer shows and offers, and what the list of
// cards shows: every rule reads the reference and what is known of its
// node (a record not loaded yet counts as a file), and nothing else.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_platform/content_type.hpp"

namespace ostravane_app {

// What the application knows of a card's node.
struct AskFileCardInfo {
  std::optional<bool> is_folder;  // none while its record is not loaded
  std::optional<ostravane_platform::ContentType> type;
  bool has_poster = false;
  bool in_file_manager = false;  // its space is known and mounted
  std::optional<std::string> url;
};

// One line of a card's menu: an entry, a divider or the plain note.
struct AskFileMenuItem {
  enum class Kind { entry, divider, note };
  Kind kind = Kind::entry;
  std::string title;
  std::string symbol;
  std::string action;  // "preview", "reveal", "open", "copy-link", "ask-about"
  bool enabled = true;
  bool operator==(const AskFileMenuItem&) const = default;
};

struct AskFileCard {
  std::string name;
  std::string location;
  std::optional<ostravane_platform::ContentType> type;  // the effective type
  std::string kind;                                     // "Folder", "Video"… (localised)
  std::string icon;                                     // file_icon's name
  std::string tooltip;
  std::string accessible_name;
  std::vector<AskFileMenuItem> menu;
  bool drags = false;
};

// The display name: the path's last piece; without a path, the label's
// text before its first separator (" › ", " > ", "›"), else the label.
std::string card_name(const AskFileRef& ref);
// The kind of a folder flag and an effective type.
std::string card_kind(bool is_folder, const std::optional<ostravane_platform::ContentType>& type);
AskFileCard file_card(const AskFileRef& ref, const AskFileCardInfo& info, bool ask_about);

// The list: its header, how many cards show, and the "Show All" button's
// title while some are hidden.
struct AskFileCardList {
  std::string header;
  std::size_t shown = 0;
  std::optional<std::string> show_all;
};
AskFileCardList file_cards(std::size_t count, bool show_all);

// A card as its view binds it: name, location, kind, icon, tooltip,
// accessibleName, menu (PopupMenu entries), drags.
QVariantMap card_view(const AskFileCard& card);

// The list's view state: how many references, and whether "Show All" was
// pressed (it stays pressed).
class AskFileCardListModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count WRITE setCount NOTIFY changed)
  Q_PROPERTY(bool showAll READ showAll NOTIFY changed)
  Q_PROPERTY(QString header READ header NOTIFY changed)
  Q_PROPERTY(int shown READ shown NOTIFY changed)
  Q_PROPERTY(QString showAllTitle READ showAllTitle NOTIFY changed)

 public:
  explicit AskFileCardListModel(QObject* parent = nullptr) : QObject(parent) {}
  int count() const { return count_; }
  void setCount(int count);
  bool showAll() const { return show_all_; }
  QString header() const;
  int shown() const;
  QString showAllTitle() const;
  Q_INVOKABLE void expand();

 signals:
  void changed();

 private:
  int count_ = 0;
  bool show_all_ = false;
};

}  // namespace ostravane_app
