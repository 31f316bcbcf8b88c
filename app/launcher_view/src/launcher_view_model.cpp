/*
 * Turns the launcher's state into flat rows, actions and strings that a view can bind to.
 * refresh() reads that state again when the launcher signals a change, then emits its signals, and
 * the two list models answer by rebuilding their lines. Input goes the other way: the operations
 * just call the launcher, and the rows stay as they are until the next refresh(). File results
 * fill in late, through a loading task that lives while some view still shows the row.
 */
#include "ostravane_app_launcher_view/launcher_view_model.hpp"

#include <QVariant>
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/search_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_launcher_view/search_row.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiSearchHit;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// One file result's loading: its poster, then where its file is.
boost::asio::awaitable<void> load_row(LauncherViewModel* self, SearchModel* search,
                                      FfiSearchHit hit, std::string id,
                                      std::function<void(LauncherViewModel*, std::string)> done) {
  // hit and id are taken by value, so the coroutine holds its own copies while it is suspended;
  // refresh() may replace the rows they came from in the meantime.
  co_await search->load_poster(hit);
  co_await search->resolve_url(hit);
  done(self, std::move(id));
}

}  // namespace

// Fills a row for an item that is no file result. The key, the index and the clip are left for
// refresh(), which knows the item's place in the list.
LauncherViewRow item_row(const LauncherItem& item, bool selected) {
  LauncherViewRow row;
  row.kind = LauncherViewRow::Kind::item;
  row.id = item.id;
  row.selected = selected;
  row.icon = launcher_rows::icon(item);
  row.title = item.title;
  // An icon's done flag counts just for a check icon, so both are tested.
  row.title_secondary = item.icon.kind == LauncherItem::Icon::Kind::check && item.icon.done;
  row.subtitle = item.subtitle.value_or(std::string());
  row.accessory = item.accessory.value_or(std::string());
  row.return_badge = launcher_rows::return_badge(item, selected);
  row.min_height = launcher_rows::min_height(item);
  if (item.transfer) {
    const auto& t = *item.transfer;
    row.has_transfer = true;
    row.shows_bar = launcher_rows::shows_bar(t);
    // A total of 0 would divide by zero, so it shows an empty bar. Otherwise 25 done of 100 gives
    // 0.25; the casts keep the division from truncating.
    row.bar_value = t.total == 0 ? 0.0 : static_cast<double>(t.done) / static_cast<double>(t.total);
    row.bar_secondary = t.state == "paused";
    row.subtitle_danger = t.state == "failed";
  }
  return row;
}

LauncherViewModel::LauncherViewModel(LauncherModel& launcher, LauncherViewServices services,
                                     QObject* parent)
    : QObject(parent), launcher_(&launcher), services_(std::move(services)) {
  // The desktop's answer does not change while the application runs.
  can_show_search_ = services_.workspace && services_.workspace->can_show_search();
  preview_ = new ClipPresentation(this);
  // Set once by hand, because refresh() touches the preview just when the shown entry differs from
  // the last one, and at the start both are empty.
  preview_->set_entry(std::nullopt, services_.clip_images);
  connect(&launcher, &LauncherModel::changed, this, &LauncherViewModel::refresh);
  // Needs preview_ to exist already, as a selected clip is handed to it here.
  refresh();
}

LauncherViewModel::~LauncherViewModel() = default;

// Read live from the search model, not from a copy that refresh() keeps.
QString LauncherViewModel::query() const {
  return launcher_ ? q(launcher_->search().query()) : QString();
}
// The four texts are empty strings while the list has items, since refresh() then clears empty_.
QString LauncherViewModel::empty_symbol() const { return empty_ ? q(empty_->symbol) : QString(); }
QString LauncherViewModel::empty_title() const { return empty_ ? q(empty_->title) : QString(); }
QString LauncherViewModel::empty_note() const { return empty_ ? q(empty_->note) : QString(); }
QString LauncherViewModel::empty_text() const { return empty_ ? q(empty_->text) : QString(); }

// Gives one presentation per id and keeps it between refreshes. A changed entry is set on the same
// object, so the pointer in the row stays equal and a view bound to it need not be rebuilt.
ClipPresentation* LauncherViewModel::clip_for(const std::string& id, const ClipEntry& entry) {
  auto& clip = clips_[id];
  if (clip.presentation == nullptr) {
    clip.presentation = new ClipPresentation(this);
    clip.presentation->set_entry(entry, services_.clip_images);
    clip.entry = entry;
  } else if (!(clip.entry == entry)) {
    clip.presentation->set_entry(entry, services_.clip_images);
    clip.entry = entry;
  }
  return clip.presentation;
}

// Builds the new rows aside, swaps them in, then derives the hint, the actions and the preview
// from the selected item. Clip presentations and finished hit rows are carried over from the last
// read where they still fit.
void LauncherViewModel::refresh() {
  if (!launcher_) return;
  const LauncherModel& l = *launcher_;
  const SearchModel& search = l.search();
  const LauncherRoute route = l.route();
  route_ = route.kind;
  route_title_ = q(route.title().value_or(std::string()));
  placeholder_ = q(launcher_rows::placeholder(route_));
  searching_ = search.searching();
  offline_ = search.server_down();
  // A query of spaces alone counts as blank.
  const bool blank = trim_spaces(search.query()).empty();
  show_commands_ = root_route() && blank && !l.commands_only();
  focus_tick_ = l.focus_tick();

  const auto sections = l.sections();
  std::size_t count = 0;
  for (const auto& section : sections) count += section.items.size();
  const int selected = l.selected();

  std::vector<LauncherViewRow> rows;
  // An upper bound, since empty or untitled sections add no header: 7 items in 3 sections reserve
  // 10 rows, and the vector never has to move its rows while it grows.
  rows.reserve(count + sections.size());
  // By id: the index of its first item, and how many items had it so far.
  std::unordered_map<std::string_view, std::pair<int, int>> seen;
  // The keys are views of the ids inside sections, which therefore has to outlive this map;
  // selected_item points in there too.
  seen.reserve(count);
  std::set<std::string> clip_ids;
  // Stamps the hit rows used in this pass, so that those left over can be told apart at the end.
  const unsigned read = ++hit_rows_read_;
  const LauncherItem* selected_item = nullptr;
  int index = 0;
  selected_row_ = -1;
  selected_id_.clear();
  for (const auto& section : sections) {
    if (section.items.empty()) continue;
    if (section.title) {
      LauncherViewRow header;
      header.kind = LauncherViewRow::Kind::header;
      // The "section:" and "item:" prefixes keep a header and an item with the same id from
      // sharing a key.
      header.key = "section:";
      header.key += section.identity();
      header.section_title = *section.title;
      header.trailing = section.trailing;
      rows.push_back(std::move(header));
    }
    for (const auto& item : section.items) {
      // Counts items but not headers, to match the launcher's selected index. With two titled
      // sections of 2 items, the first item of the second has index 2 but stands at row 4, which
      // is what selected_row_ holds.
      const int at = index++;
      // A repeated id keeps the index of its first item. If "x" is at 1 and again at 4, both rows
      // get index 1, with the keys "item:x" and "item:x#1", so the keys stay unique.
      auto& [own, repeat] = seen.try_emplace(item.id, at, 0).first->second;
      ++repeat;
      // Made in its place in the list (a line is large to move).
      LauncherViewRow& row = rows.emplace_back();
      // Overwrites the whole row, so the fields set below have to come after it.
      if (!item.hit) row = item_row(item, own == selected);
      row.key = "item:" + item.id + (repeat > 1 ? "#" + std::to_string(repeat - 1) : std::string());
      row.id = item.id;
      row.index = own;
      // Needed for file results, which skip item_row().
      row.selected = own == selected;
      if (at == selected) {
        selected_item = &item;
        selected_row_ = static_cast<int>(rows.size()) - 1;
        selected_id_ = q(item.id);
      }
      if (item.hit) {
        row.kind = LauncherViewRow::Kind::hit;
        const auto& node = item.hit->node.id;
        const auto found = search.posters().find(node);
        // No entry and an entry without a poster read the same, so a poster that arrives later
        // differs from the kept one and has the row made again.
        const auto poster = found == search.posters().end() ? std::nullopt : found->second;
        // Making a hit row is skipped when the kept one has the same record, by pointer or by
        // content, and the same poster.
        auto made = hit_rows_.find(node);
        // The launcher shares a result's record between reads while it is
        // the same, so the pointers tell most kept rows at once.
        if (made == hit_rows_.end() ||
            (made->second.hit != item.hit && !(*made->second.hit == *item.hit)) ||
            made->second.poster != poster) {
          made = hit_rows_
                     .insert_or_assign(
                         node, HitRow{item.hit, poster, search_row::row(*item.hit, poster), read})
                     .first;
        } else {
          // Takes the newer pointer even though the content is equal, so the next read can settle
          // it by comparing pointers.
          made->second.hit = item.hit;
          made->second.read = read;
        }
        row.hit = made->second.row;
        // Known once load_row() has resolved the file's place; until then the row has an empty
        // URL.
        if (const auto url = search.urls().find(node); url != search.urls().end())
          row.drag_url = QUrl::fromLocalFile(QString::fromStdString(url->second.string()));
        // Marks the row as one that rowShown() can load.
        row.record = item.hit;
      } else if (item.clip) {
        row.clip = clip_for(item.id, *item.clip);
        clip_ids.insert(item.id);
      }
    }
  }
  // Clip tiles of rows gone go with them.
  for (auto it = clips_.begin(); it != clips_.end();) {
    if (clip_ids.contains(it->first)) {
      ++it;
      continue;
    }
    // Deleted later, not now: the old rows and the lines of the list model still hold this pointer
    // until rowsChanged has been handled.
    it->second.presentation->deleteLater();
    it = clips_.erase(it);
  }
  // Drops the hit rows that this pass did not stamp. The stamps are compared for equality alone,
  // so the counter may wrap around.
  std::erase_if(hit_rows_, [&](const auto& entry) { return entry.second.read != read; });
  rows_ = std::move(rows);

  // No items means no headers either, as empty sections are skipped above.
  if (count == 0) {
    empty_ = launcher_rows::empty_state({.route = route_,
                                         .query = search.query(),
                                         .searching = searching_,
                                         .server_down = offline_,
                                         .clipboard_enabled = l.clipboard().enabled(),
                                         .can_show_search = can_show_search_});
  } else {
    empty_.reset();
  }

  // No item is found when the selected index lies outside the list, as in an empty one; the hint
  // and the actions are then off.
  hint_shown_ = selected_item != nullptr;
  hint_primary_ = selected_item ? q(selected_item->primary) : QString();
  actions_hint_ = selected_item && !selected_item->actions.empty();
  // Requires a selected item, which lets the loop below dereference it without a check.
  actions_open_ = selected_item && l.showing_actions();
  actions_.clear();
  if (actions_open_) {
    int position = 0;
    for (const auto& action : selected_item->actions) {
      // Keyed by position, so the second action is "action:1" whatever its title.
      actions_.push_back({"action:" + std::to_string(position), action.title, action.icon,
                          action.key.value_or(std::string()), action.destructive,
                          position == l.action_selected()});
      ++position;
    }
  }

  // The preview is set again just when the entry differs, so a refresh for some other reason
  // leaves it alone.
  std::optional<ClipEntry> shown_clip;
  if (selected_item && selected_item->clip) shown_clip = selected_item->clip;
  if (shown_clip != preview_entry_) {
    preview_entry_ = shown_clip;
    preview_->set_entry(shown_clip, services_.clip_images);
  }

  // Read from the defaults each time it shows, and only then.
  if (std::ranges::any_of(rows_, [](const auto& r) { return r.trailing == "progress"; })) {
    const int done = done_count(l.prefs());
    progress_text_ = q(launcher_rows::progress_text(done));
    progress_fill_ = launcher_rows::progress_fill(done);
  }

  // Emitted after the last field is set, so a slot that reads back sees one consistent state. The
  // rows go first: a directly connected list model has its new lines before changed announces the
  // new selected row.
  Q_EMIT rowsChanged();
  Q_EMIT actionsChanged();
  Q_EMIT changed();
}

// ---- Operations -------------------------------------------------------------

void LauncherViewModel::setQuery(const QString& text) {
  if (!launcher_) return;
  launcher_->search().set_query(text.toStdString());
  // The old index would point at an unrelated item among the new results.
  launcher_->set_selected(0);
}

void LauncherViewModel::select(int index) {
  if (launcher_) launcher_->set_selected(index);
}

// Selects without running, and closes the action list, which belonged to the item selected before.
void LauncherViewModel::click(int index) {
  if (!launcher_) return;
  launcher_->set_selected(index);
  launcher_->set_showing_actions(false);
}

void LauncherViewModel::doubleClick(int index) {
  if (!launcher_) return;
  launcher_->set_selected(index);
  launcher_->run_selected();
}

void LauncherViewModel::activate() {
  if (launcher_) launcher_->run_selected();
}

void LauncherViewModel::toggleActions() {
  if (launcher_) launcher_->toggle_actions();
}

void LauncherViewModel::clickAction(int index) {
  if (!launcher_) return;
  // run_selected() takes no index, so the choice has to be in the launcher before the call.
  launcher_->set_action_selected(index);
  launcher_->run_selected();
}

void LauncherViewModel::back() {
  if (launcher_) launcher_->back();
}

// Turns show_commands_ off at the next refresh(), as that flag needs commands_only to be false.
void LauncherViewModel::showCommands() {
  if (!launcher_) return;
  launcher_->set_commands_only(true);
  launcher_->set_selected(0);
}

void LauncherViewModel::searchInFinder() {
  if (launcher_) launcher_->search().search_in_finder();
}

void LauncherViewModel::openSettings() {
  if (!launcher_) return;
  AppModel& app = launcher_->app();
  // The panel is hidden before the settings open; an app without a panel just opens them.
  if (auto* panel = app.search_panel()) panel->order_out();
  app.open_settings(std::nullopt);
}

// ---- The rows' loading tasks ----------------------------------------------------

void LauncherViewModel::rowShown(const QString& id) {
  if (!launcher_) return;
  const std::string key = id.toStdString();
  // The file results of the last read, by their rows.
  const auto hit = std::ranges::find_if(
      rows_, [&](const LauncherViewRow& r) { return r.record && r.id == key; });
  // Rows without a file record are not counted, and rowGone() in turn finds no task for them.
  if (hit == rows_.end()) return;
  auto& task = tasks_[key];
  // Counted before the early return, so that each rowGone() has a view to take off. Two views of
  // one id give a count of 2 but a single load.
  ++task.views;
  // One load at a time, and none after a finished one: ids are added to loaded_ and not taken out
  // here.
  if (task.owner || loaded_.contains(key)) return;
  auto* owner = new QObject(this);
  // Stored before the spawn, so the callback finds the owner even if the load ends at once. As a
  // child of the view model it also goes when self does, and the task with it.
  task.owner = owner;
  spawn_for(owner,
            load_row(this, &launcher_->search(), *hit->record, key,
                     [](LauncherViewModel* self, std::string done) {
                       self->loaded_.insert(done);
                       const auto found = self->tasks_.find(done);
                       if (found == self->tasks_.end()) return;
                       if (found->second.owner) found->second.owner->deleteLater();
                       found->second.owner = nullptr;
                       if (found->second.views <= 0) self->tasks_.erase(found);
                     }),
            "launcher row");
}

// Undoes one rowShown(). With 2 views the first call leaves the load running and the second
// cancels it; the id is then not in loaded_, so showing the row again starts afresh.
void LauncherViewModel::rowGone(const QString& id) {
  const auto found = tasks_.find(id.toStdString());
  if (found == tasks_.end()) return;
  if (--found->second.views > 0) return;
  // Cancelled: none of its turns runs once its owner is gone.
  delete found->second.owner.data();
  tasks_.erase(found);
}

// A finished task may stay in the map for its view count, but its owner is null, so it is not
// listed.
std::vector<std::string> LauncherViewModel::loading() const {
  std::vector<std::string> out;
  for (const auto& [id, task] : tasks_) {
    if (task.owner) out.push_back(id);
  }
  return out;
}

// ---- The list models -------------------------------------------------------------

namespace {

// Has no default case, so a compiler can warn when a new kind is not handled.
const char* kind_text(LauncherViewRow::Kind kind) {
  switch (kind) {
    case LauncherViewRow::Kind::header:
      return "header";
    case LauncherViewRow::Kind::hit:
      return "hit";
    case LauncherViewRow::Kind::item:
      break;
  }
  return "item";
}

}  // namespace

// A new field needs its name here, a comparison in rebuild() and a case in data(); the three run
// in the same order.
LauncherRowListModel::LauncherRowListModel(QObject* parent)
    : RowListModel({"kind",      "sectionTitle", "trailing",       "itemId",     "itemIndex",
                    "selected",  "iconSymbol",   "iconSize",       "iconWeight", "iconColour",
                    "iconFrame", "title",        "titleSecondary", "subtitle",   "subtitleDanger",
                    "accessory", "returnBadge",  "hasTransfer",    "minHeight",  "showsBar",
                    "barValue",  "barSecondary", "clip",           "hit",        "dragUrl"},
                   parent) {}

// Drops the old view's connections first, or its signals would still rebuild this list. A null
// view is allowed and empties the list.
void LauncherRowListModel::set_view(LauncherViewModel* view) {
  if (view_ == view) return;
  if (view_) disconnect(view_, nullptr, this, nullptr);
  view_ = view;
  if (view_) connect(view_, &LauncherViewModel::rowsChanged, this, &LauncherRowListModel::rebuild);
  rebuild();
  Q_EMIT viewChanged();
}

namespace {

// A line's key, held or wanted.
struct LineKey {
  // Both forms return a view into the row's own key, so the row has to outlive whatever holds the
  // result.
  std::string_view operator()(const LauncherViewRow& r) const { return r.key; }
  std::string_view operator()(const std::unique_ptr<LauncherViewRow>& r) const { return r->key; }
};

}  // namespace

// Matches the held lines with the wanted rows by key and updates them in place, so a line whose
// key stays is not made anew.
void LauncherRowListModel::rebuild() {
  static const std::vector<LauncherViewRow> none;
  apply_lines<std::unordered_set<std::string_view>>(
      lines_, view_ ? view_->rows() : none, LineKey{},
      [](const LauncherViewRow& r) { return std::make_unique<LauncherViewRow>(r); },
      [](std::unique_ptr<LauncherViewRow>& line, const LauncherViewRow& wanted) {
        LauncherViewRow& held = *line;
        QList<int> changed;
        // Only the fields that differ are copied (a line that moves down the
        // list often changes its index alone).
        const auto role = [&](auto& own, const auto& value, Role r) {
          if (own == value) return;
          own = value;
          changed.push_back(r);
        };
        // The key is left out because it is what matched the two, and the record because
        // rowShown() looks it up in the view's own rows.
        role(held.kind, wanted.kind, KindRole);
        role(held.section_title, wanted.section_title, SectionTitleRole);
        role(held.trailing, wanted.trailing, TrailingRole);
        role(held.id, wanted.id, ItemIdRole);
        role(held.index, wanted.index, ItemIndexRole);
        role(held.selected, wanted.selected, SelectedRole);
        role(held.icon.symbol, wanted.icon.symbol, IconSymbolRole);
        role(held.icon.size, wanted.icon.size, IconSizeRole);
        role(held.icon.weight, wanted.icon.weight, IconWeightRole);
        role(held.icon.colour, wanted.icon.colour, IconColourRole);
        role(held.icon.frame, wanted.icon.frame, IconFrameRole);
        role(held.title, wanted.title, TitleRole);
        role(held.title_secondary, wanted.title_secondary, TitleSecondaryRole);
        role(held.subtitle, wanted.subtitle, SubtitleRole);
        role(held.subtitle_danger, wanted.subtitle_danger, SubtitleDangerRole);
        role(held.accessory, wanted.accessory, AccessoryRole);
        role(held.return_badge, wanted.return_badge, ReturnBadgeRole);
        role(held.has_transfer, wanted.has_transfer, HasTransferRole);
        role(held.min_height, wanted.min_height, MinHeightRole);
        role(held.shows_bar, wanted.shows_bar, ShowsBarRole);
        role(held.bar_value, wanted.bar_value, BarValueRole);
        role(held.bar_secondary, wanted.bar_secondary, BarSecondaryRole);
        // Compared by address: new content in the same presentation is not a change of this role.
        role(held.clip, wanted.clip, ClipRole);
        role(held.hit, wanted.hit, HitRole);
        role(held.drag_url, wanted.drag_url, DragUrlRole);
        return changed;
      },
      /*runs=*/true);
}

int LauncherRowListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent has 0.
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LauncherRowListModel::data(const QModelIndex& index, int role) const {
  // Also rejects a row beyond the end, which keeps the lookup in lines_ within range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const LauncherViewRow& r = *lines_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case KindRole:
      return QString::fromLatin1(kind_text(r.kind));
    case SectionTitleRole:
      return q(r.section_title);
    case TrailingRole:
      return q(r.trailing);
    case ItemIdRole:
      return q(r.id);
    case ItemIndexRole:
      return r.index;
    case SelectedRole:
      return r.selected;
    case IconSymbolRole:
      return q(r.icon.symbol);
    case IconSizeRole:
      return r.icon.size;
    case IconWeightRole:
      return q(r.icon.weight);
    case IconColourRole:
      return q(r.icon.colour);
    case IconFrameRole:
      return q(r.icon.frame);
    case TitleRole:
      return q(r.title);
    case TitleSecondaryRole:
      return r.title_secondary;
    case SubtitleRole:
      return q(r.subtitle);
    case SubtitleDangerRole:
      return r.subtitle_danger;
    case AccessoryRole:
      return q(r.accessory);
    case ReturnBadgeRole:
      return r.return_badge;
    case HasTransferRole:
      return r.has_transfer;
    case MinHeightRole:
      return r.min_height;
    case ShowsBarRole:
      return r.shows_bar;
    case BarValueRole:
      return r.bar_value;
    case BarSecondaryRole:
      return r.bar_secondary;
    case ClipRole:
      // Wrapped as a plain QObject pointer, the form QML reads from a variant; it is null for rows
      // without a clip.
      return QVariant::fromValue<QObject*>(r.clip);
    case HitRole:
      return r.hit;
    case DragUrlRole:
      return r.drag_url;
  }
  return {};
}

// The names stand in the order in which rebuild() lists each action's values.
LauncherActionListModel::LauncherActionListModel(QObject* parent)
    : RowListModel({"title", "icon", "hint", "destructive", "highlighted"}, parent) {}

// Works as in LauncherRowListModel, but follows actionsChanged.
void LauncherActionListModel::set_view(LauncherViewModel* view) {
  if (view_ == view) return;
  if (view_) disconnect(view_, nullptr, this, nullptr);
  view_ = view;
  if (view_)
    connect(view_, &LauncherViewModel::actionsChanged, this, &LauncherActionListModel::rebuild);
  rebuild();
  Q_EMIT viewChanged();
}

void LauncherActionListModel::rebuild() {
  std::vector<Row> rows;
  if (view_) {
    for (const auto& a : view_->actions())
      rows.push_back({q(a.key), {q(a.title), q(a.icon), q(a.hint), a.destructive, a.highlighted}});
  }
  set_rows(std::move(rows));
}

}  // namespace ostravane_app
