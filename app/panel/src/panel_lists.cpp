/*
 * Builds the row lists for spaces, transfers, activity and the shelf from the menu panel's model
 * or the shelf's. Each list follows one change signal of its source and then rebuilds in full: it
 * fetches the records, makes a keyed row of values from each, and leaves it to set_rows to find
 * what was inserted, moved or changed. The values must stand in the order of the role names given
 * to the constructor, since a role is only a position. The records are kept in row order, so that
 * a click on a row finds the record to act on.
 */
#include "ostravane_app_panel/panel_lists.hpp"

#include <QVariantMap>

#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiActivity;
using ostravane_ffi::FfiShelfItem;
using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiTransfer;
using ostravane_platform::localized;

namespace {

QString list_text(const std::string& text) { return QString::fromStdString(text); }

// Follows `model`'s `signal` (dropping the previous model's), then builds
// the rows.
template <typename List, typename Model, typename Signal>
void follow(List* list, QPointer<Model>& held, Model* model, Signal signal) {
  // Connecting the same model twice would rebuild the list twice for each signal.
  if (held == model) return;
  // The QPointer turns null when its model is destroyed, so a model that has gone is not
  // disconnected.
  if (held) QObject::disconnect(held, nullptr, list, nullptr);
  held = model;
  // With the list as context object the connection ends when the list is destroyed, so the
  // captured pointer is not used after that.
  if (model) QObject::connect(model, signal, list, [list] { list->rebuild(); });
}

}  // namespace

// ---- Spaces -------------------------------------------------------------------

SpaceListModel::SpaceListModel(QObject* parent)
    : RowListModel({"id", "name", "role", "tooltip"}, parent) {}

void SpaceListModel::set_panel(MenuPanelModel* panel) {
  if (panel_ == panel) return;
  follow(this, panel_, panel, &MenuPanelModel::spacesChanged);
  // Also needed for a null panel: the rebuild then finds no spaces and empties the list.
  rebuild();
  emit panelChanged();
}

void SpaceListModel::rebuild() {
  std::vector<FfiSpace> spaces;
  if (panel_) spaces = panel_->menu_spaces();
  std::vector<Row> rows;
  for (const FfiSpace& s : spaces) {
    // The id is given twice: first as the key that tells rows apart between rebuilds, then as the
    // value of the "id" role.
    rows.push_back({list_text(s.id),
                    {list_text(s.id), list_text(s.name), list_text(menu_panel::role_label(s.role)),
                     list_text(localized("Open “%@” in Finder", {std::string_view(s.name)}))}});
  }
  set_rows(std::move(rows));
  // Must match the rows in order and length, as openSpace uses the row number as an index into the
  // records.
  records_ = std::move(spaces);
}

void SpaceListModel::openSpace(int row) {
  // The index below is not checked again, so a row number from QML has to pass has_row first.
  if (!panel_ || !has_row(row)) return;
  // A copy: the operation may change the list, and so the records.
  const auto record = records_[static_cast<std::size_t>(row)];
  panel_->open_space(record);
}

// ---- Transfers ------------------------------------------------------------------

TransferListModel::TransferListModel(QObject* parent)
    : RowListModel({"id", "name", "icon", "iconTint", "showsProgress", "done", "total",
                    "progressTint", "detail", "failed", "buttons", "toggleSymbol", "toggleTooltip",
                    "cancellable", "cancelTooltip"},
                   parent) {}

void TransferListModel::set_panel(MenuPanelModel* panel) {
  if (panel_ == panel) return;
  follow(this, panel_, panel, &MenuPanelModel::transfersChanged);
  rebuild();
  emit panelChanged();
}

void TransferListModel::rebuild() {
  std::vector<FfiTransfer> listed;
  if (panel_) listed = panel_->menu_transfers();
  // Cut after the panel has filtered out finished and cancelled transfers, so those take up no
  // rows.
  if (listed.size() > menu_panel::kTransferRows) listed.resize(menu_panel::kTransferRows);
  std::vector<Row> rows;
  for (const FfiTransfer& t : listed) {
    const bool up = t.direction == "up";
    const bool paused = t.state == "paused";
    const bool failed = t.state == "failed";
    // A total of 0 means no progress bar. The byte counts go out as doubles, which hold whole
    // numbers exactly up to 2^53. Buttons depend on the direction alone, so a download has none,
    // and cancelling also needs the transfer's own consent. A failed upload keeps the pause
    // symbol, as only "paused" switches it to play.
    rows.push_back({list_text(t.id),
                    {
                        list_text(t.id),
                        list_text(t.name),
                        QString(up ? "arrow.up" : "arrow.down"),
                        QString(failed ? "danger" : "accent"),
                        t.total > 0,
                        static_cast<double>(t.done),
                        static_cast<double>(t.total),
                        QString(paused ? "secondary" : "accent"),
                        list_text(ostravane_kit::TransferFormat::detail(t)),
                        failed,
                        up,
                        QString(paused ? "play.fill" : "pause.fill"),
                        list_text(localized(paused ? "Resume" : "Pause")),
                        up && t.cancellable,
                        list_text(localized("Cancel upload (removes the new file from the space)")),
                    }});
  }
  set_rows(std::move(rows));
  // toggleTransfer and cancelTransfer look up their transfer here by row number, so the order must
  // stay that of the rows.
  records_ = std::move(listed);
}

void TransferListModel::toggleTransfer(int row) {
  if (!panel_ || !has_row(row)) return;
  // A copy: the operation may change the list, and so the records.
  const auto record = records_[static_cast<std::size_t>(row)];
  panel_->toggle_transfer(record);
}

void TransferListModel::cancelTransfer(int row) {
  if (!panel_ || !has_row(row)) return;
  // A copy: the operation may change the list, and so the records.
  const auto record = records_[static_cast<std::size_t>(row)];
  panel_->cancel_transfer(record);
}

// ---- Recent activity ------------------------------------------------------------

ActivityListModel::ActivityListModel(QObject* parent)
    : RowListModel({"key", "sentence", "spaceName", "atMs", "icon", "agent", "fresh"}, parent) {}

void ActivityListModel::set_panel(MenuPanelModel* panel) {
  if (panel_ == panel) return;
  follow(this, panel_, panel, &MenuPanelModel::activityChanged);
  rebuild();
  emit panelChanged();
}

void ActivityListModel::rebuild() {
  std::vector<FfiActivity> listed;
  if (panel_) listed = panel_->menu_activity();
  // Read once, so that all rows are judged against the same time. When it moves, the panel emits
  // activityChanged and the marks are worked out anew.
  const double seen = panel_ ? panel_->seen_ms() : 0;
  std::vector<Row> rows;
  for (const FfiActivity& a : listed) {
    const bool agent = a.actor_kind == "agent";
    const QString key = list_text(menu_panel::activity_key(a));
    // An agent's change shows "sparkles" even for a folder; the folder and document icons are for
    // other actors. The time is given as plain milliseconds rather than as "5 min. ago", so the
    // passing of time alone changes no row.
    rows.push_back({key,
                    {key, list_text(AppModel::activity_sentence(a)), list_text(a.space_name),
                     static_cast<double>(a.at_ms),
                     QString(agent      ? "sparkles"
                             : a.is_dir ? "folder"
                                        : "doc"),
                     agent, menu_panel::fresh(a, seen)}});
  }
  set_rows(std::move(rows));
  records_ = std::move(listed);
}

void ActivityListModel::openActivity(int row) {
  if (!panel_ || !has_row(row)) return;
  // A copy: the operation may change the list, and so the records.
  const auto record = records_[static_cast<std::size_t>(row)];
  panel_->open_activity(record);
}

// ---- The shelf ------------------------------------------------------------------

ShelfListModel::ShelfListModel(QObject* parent)
    : RowListModel(
          {"id", "symbol", "agent", "title", "author", "createdMs", "size", "tooltip", "menu"},
          parent) {}

// Works like the set_panel methods above but follows the shelf's model, whose one changed signal
// also covers its placeholder and space picker; a rebuild may therefore find the same items.
void ShelfListModel::set_shelf(ShelfSectionModel* shelf) {
  if (shelf_ == shelf) return;
  follow(this, shelf_, shelf, &ShelfSectionModel::changed);
  rebuild();
  emit shelfChanged();
}

void ShelfListModel::rebuild() {
  std::vector<FfiShelfItem> listed;
  if (shelf_) listed = shelf_->menu_items();
  std::vector<Row> rows;
  for (const FfiShelfItem& item : listed) {
    // The menu is made anew at each rebuild. Row values are compared by content, so an equal menu
    // does not count as a change.
    QVariantList menu;
    for (const auto& entry : shelf_section::menu(item)) {
      menu.push_back(QVariantMap{{"title", list_text(entry.title)},
                                 {"action", list_text(entry.action)},
                                 {"destructive", entry.destructive}});
    }
    // An item without a size text, such as a folder or a link, gets an empty string here, so the
    // role holds text in each row.
    rows.push_back({list_text(item.id),
                    {list_text(item.id), list_text(shelf_section::symbol(item)),
                     item.author_is_agent, list_text(shelf_section::title(item)),
                     list_text(item.author_name), static_cast<double>(item.created_ms),
                     list_text(shelf_section::size_text(item).value_or("")),
                     list_text(shelf_section::tooltip(item)), menu}});
  }
  set_rows(std::move(rows));
  records_ = std::move(listed);
}

// The action's name is passed on unchecked; what each name does is decided by the shelf's model.
void ShelfListModel::run(int row, const QString& action) {
  if (!shelf_ || !has_row(row)) return;
  // A copy: the operation may change the list, and so the records.
  const auto record = records_[static_cast<std::size_t>(row)];
  shelf_->run(record, action);
}

}  // namespace ostravane_app
