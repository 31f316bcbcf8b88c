#pragma once
// LauncherViewModel: what the launcher's view shows and does, over the
// panel's LauncherModel (its routes, sections, selection and actions list),
// its SearchModel, the clipboard history and the app model. LauncherView.qml
// only lays out what this publishes and calls its operations, so every rule
// (the header by route, the rows, the empty state, the footer's hints, the
// actions list, the Get started progress, the rows' loading tasks) is tested
// without a display.
//
// It reads the launcher again on each of its `changed` signals (the search
// and the clipboard history reach it through them). The launcher model
// outlives this model. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app_clipboard/clip_presentation.hpp"
#include "ostravane_app_launcher_view/launcher_rows.hpp"
#include "ostravane_app_panel/row_list_model.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

struct LauncherViewServices {
  // Asked once whether the desktop has a search to hand the query to; none:
  // it has not.
  std::shared_ptr<ostravane_platform::Workspace> workspace;
  // The clipboard history's images folder (the clip views read from it).
  std::filesystem::path clip_images;
};

// One line of the list: a section's header, or one of its items.
struct LauncherViewRow {
  enum class Kind { header, item, hit };
  Kind kind = Kind::item;
  std::string key;  // unique among the rows
  // A header: its title and trailing view ("progress" or empty).
  std::string section_title;
  std::string trailing;
  // An item.
  std::string id;
  int index = -1;  // the first item with this id
  bool selected = false;
  launcher_rows::IconSpec icon;
  std::string title;
  bool title_secondary = false;
  std::string subtitle;
  bool subtitle_danger = false;
  std::string accessory;
  bool return_badge = false;
  bool has_transfer = false;
  int min_height = 46;
  bool shows_bar = false;
  double bar_value = 0;  // done over total
  bool bar_secondary = false;
  ClipPresentation* clip = nullptr;  // a clip row's icon; held by the view model
  QVariantMap hit;                   // search_row::row
  // A file result's record (its loading task's), not shown.
  std::shared_ptr<const ostravane_ffi::FfiSearchHit> record;
  QUrl drag_url;  // a hit's local file, once resolved
};

// The line of an item that is not a file result (its icon, texts, bar and
// badge), without its key, position and clip tile.
LauncherViewRow item_row(const LauncherItem& item, bool selected);

// One entry of the actions list.
struct LauncherViewAction {
  std::string key;
  std::string title;
  std::string icon;
  std::string hint;  // the key hint; empty: none
  bool destructive = false;
  bool highlighted = false;
};

class LauncherViewModel final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The launcher's panel makes its view model.")
  // The header.
  Q_PROPERTY(bool rootRoute READ root_route NOTIFY changed)
  Q_PROPERTY(QString routeTitle READ route_title NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(QString query READ query NOTIFY changed)
  Q_PROPERTY(bool searching READ searching NOTIFY changed)
  Q_PROPERTY(bool showCommandsShown READ show_commands_shown NOTIFY changed)
  Q_PROPERTY(int focusTick READ focus_tick NOTIFY changed)
  // The list.
  Q_PROPERTY(bool clipboardRoute READ clipboard_route NOTIFY changed)
  Q_PROPERTY(int listTrailingMargin READ list_trailing_margin NOTIFY changed)
  Q_PROPERTY(ostravane_app::ClipPresentation* preview READ preview CONSTANT)
  // The selected item's line in the list, and its id; -1 and empty while
  // `selected` is not within the items.
  Q_PROPERTY(int selectedRow READ selected_row NOTIFY changed)
  Q_PROPERTY(QString selectedId READ selected_id NOTIFY changed)
  // The empty state.
  Q_PROPERTY(bool emptyShown READ empty_shown NOTIFY changed)
  Q_PROPERTY(QString emptySymbol READ empty_symbol NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ empty_title NOTIFY changed)
  Q_PROPERTY(QString emptyNote READ empty_note NOTIFY changed)
  Q_PROPERTY(QString emptyText READ empty_text NOTIFY changed)
  Q_PROPERTY(bool emptySpotlight READ empty_spotlight NOTIFY changed)
  // The footer.
  Q_PROPERTY(bool offline READ offline NOTIFY changed)
  Q_PROPERTY(bool hintShown READ hint_shown NOTIFY changed)
  Q_PROPERTY(QString hintPrimary READ hint_primary NOTIFY changed)
  Q_PROPERTY(bool actionsHintShown READ actions_hint_shown NOTIFY changed)
  // The actions list.
  Q_PROPERTY(bool actionsShown READ actions_shown NOTIFY changed)
  // The Get started progress, read again at each change.
  Q_PROPERTY(QString progressText READ progress_text NOTIFY changed)
  Q_PROPERTY(double progressFill READ progress_fill NOTIFY changed)

 public:
  LauncherViewModel(LauncherModel& launcher, LauncherViewServices services = {},
                    QObject* parent = nullptr);
  ~LauncherViewModel() override;

  LauncherModel& launcher() const { return *launcher_; }

  bool root_route() const { return route_ == LauncherRoute::Kind::root; }
  QString route_title() const { return route_title_; }
  QString placeholder() const { return placeholder_; }
  QString query() const;
  bool searching() const { return searching_; }
  bool show_commands_shown() const { return show_commands_; }
  int focus_tick() const { return focus_tick_; }
  bool clipboard_route() const { return route_ == LauncherRoute::Kind::clipboard; }
  int list_trailing_margin() const { return clipboard_route() ? 301 : 0; }
  ClipPresentation* preview() const { return preview_; }
  int selected_row() const { return selected_row_; }
  QString selected_id() const { return selected_id_; }
  bool empty_shown() const { return empty_.has_value(); }
  QString empty_symbol() const;
  QString empty_title() const;
  QString empty_note() const;
  QString empty_text() const;
  bool empty_spotlight() const { return empty_ && empty_->spotlight; }
  bool offline() const { return offline_; }
  bool hint_shown() const { return hint_shown_; }
  QString hint_primary() const { return hint_primary_; }
  bool actions_hint_shown() const { return actions_hint_; }
  bool actions_shown() const { return actions_open_; }
  QString progress_text() const { return progress_text_; }
  double progress_fill() const { return progress_fill_; }

  const std::vector<LauncherViewRow>& rows() const { return rows_; }
  const std::vector<LauncherViewAction>& actions() const { return actions_; }

  // ---- Operations ---------------------------------------------------------

  // The query as typed, then the first row selected (also when the text
  // did not change the search).
  Q_INVOKABLE void setQuery(const QString& text);
  Q_INVOKABLE void select(int index);
  // A single click selects the row and closes the actions list; a double
  // click selects it and runs it.
  Q_INVOKABLE void click(int index);
  Q_INVOKABLE void doubleClick(int index);
  // The "↩" hint: runs the selection.
  Q_INVOKABLE void activate();
  Q_INVOKABLE void toggleActions();
  // Highlights the entry, then runs it.
  Q_INVOKABLE void clickAction(int index);
  Q_INVOKABLE void back();
  Q_INVOKABLE void showCommands();
  Q_INVOKABLE void searchInFinder();
  // Hides the panel, then opens the settings on the pane they last showed.
  Q_INVOKABLE void openSettings();

  // A row came on screen, or went: a file result's row runs one task
  // keyed by its id (the poster, then the file's location), once; a row
  // gone before its answer cancels it.
  Q_INVOKABLE void rowShown(const QString& id);
  Q_INVOKABLE void rowGone(const QString& id);
  // Ids whose task runs now.
  std::vector<std::string> loading() const;

  // Reads the launcher again (its `changed` does).
  void refresh();

 Q_SIGNALS:
  void changed();
  // The list's lines or the actions list changed (their list models read
  // rows() and actions() again).
  void rowsChanged();
  void actionsChanged();

 private:
  ClipPresentation* clip_for(const std::string& id, const ClipEntry& entry);

  QPointer<LauncherModel> launcher_;
  LauncherViewServices services_;
  bool can_show_search_ = false;

  LauncherRoute::Kind route_ = LauncherRoute::Kind::root;
  QString route_title_;
  QString placeholder_;
  bool searching_ = false;
  bool show_commands_ = false;
  int focus_tick_ = 0;
  int selected_row_ = -1;
  QString selected_id_;
  std::optional<launcher_rows::EmptyState> empty_;
  bool offline_ = false;
  bool hint_shown_ = false;
  QString hint_primary_;
  bool actions_hint_ = false;
  bool actions_open_ = false;
  QString progress_text_;
  double progress_fill_ = 8;
  std::vector<LauncherViewRow> rows_;
  std::vector<LauncherViewAction> actions_;

  ClipPresentation* preview_ = nullptr;  // a child
  std::optional<ClipEntry> preview_entry_;
  struct Clip {
    ClipPresentation* presentation = nullptr;  // a child
    ClipEntry entry;
  };
  std::map<std::string, Clip> clips_;
  struct Task {
    int views = 0;
    QPointer<QObject> owner;  // the task's; deleting it cancels the task
  };
  std::map<std::string, Task> tasks_;
  std::set<std::string> loaded_;
  // A file result's row as last made, by node id: made again only when the
  // result or its poster changed.
  struct HitRow {
    std::shared_ptr<const ostravane_ffi::FfiSearchHit> hit;  // never null
    std::optional<std::filesystem::path> poster;
    QVariantMap row;
    unsigned read = 0;  // the last refresh that showed it
  };
  std::unordered_map<std::string, HitRow> hit_rows_;
  unsigned hit_rows_read_ = 0;
};

// The list's lines for a ListView: a header or an item per line, keyed so
// that a refresh tells only what changed. It holds the lines as the view
// model made them and makes a role's value when the view reads it, so a
// refresh compares the lines' fields and converts nothing.
class LauncherRowListModel : public RowListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::LauncherViewModel* view READ view WRITE set_view NOTIFY viewChanged)

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,
    SectionTitleRole,
    TrailingRole,
    ItemIdRole,
    ItemIndexRole,
    SelectedRole,
    IconSymbolRole,
    IconSizeRole,
    IconWeightRole,
    IconColourRole,
    IconFrameRole,
    TitleRole,
    TitleSecondaryRole,
    SubtitleRole,
    SubtitleDangerRole,
    AccessoryRole,
    ReturnBadgeRole,
    HasTransferRole,
    MinHeightRole,
    ShowsBarRole,
    BarValueRole,
    BarSecondaryRole,
    ClipRole,
    HitRole,
    DragUrlRole,
  };
  Q_ENUM(Role)

  explicit LauncherRowListModel(QObject* parent = nullptr);
  LauncherViewModel* view() const { return view_; }
  void set_view(LauncherViewModel* view);
  void rebuild();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 Q_SIGNALS:
  void viewChanged();

 private:
  QPointer<LauncherViewModel> view_;
  // Each by itself, so that a line that comes or goes moves no other.
  std::vector<std::unique_ptr<LauncherViewRow>> lines_;
};

class LauncherActionListModel : public RowListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::LauncherViewModel* view READ view WRITE set_view NOTIFY viewChanged)

 public:
  enum Role { TitleRole = Qt::UserRole + 1, IconRole, HintRole, DestructiveRole, HighlightedRole };
  Q_ENUM(Role)

  explicit LauncherActionListModel(QObject* parent = nullptr);
  LauncherViewModel* view() const { return view_; }
  void set_view(LauncherViewModel* view);
  void rebuild();

 Q_SIGNALS:
  void viewChanged();

 private:
  QPointer<LauncherViewModel> view_;
};

// Registers the modules the launcher's views import and keeps its own
// ("Ostravane.Launcher") in the program; call once before loading QML that
// imports it.
void register_launcher_view_types();

}  // namespace ostravane_app
