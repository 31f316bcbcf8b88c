/*
 * Lists the forks of a space, creates new ones, and shows one fork's changes in a sheet from which
 * they can be applied. Each request is a coroutine that awaits the session's core and then updates
 * the pane's fields and its two list models. Loading forks and changes works on the pane directly,
 * while creating and applying run under the app model and reach the pane through a QPointer. The
 * sheet is driven by selected_, with changes_ holding what was fetched and applied_ what applying
 * reported.
 */
#include "ostravane_app_files/forks_pane_model.hpp"

#include <algorithm>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiFork;
using ostravane_ffi::FfiForkChange;
using ostravane_platform::localized;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString fork_place(const FfiFork& fork) {
  return fork.path == "/" ? q(localized("The whole space")) : q(fork.path);
}

// Builds up to three parts: summary "Edited", result "skipped" and error "locked" read "Edited:
// skipped (locked)". Without a result the summary stands alone, even if an error is set.
QString fork_change_line(const FfiForkChange& change) {
  QString line = q(change.summary);
  if (!change.result) return line;
  line += QStringLiteral(": ") + q(*change.result);
  if (change.error) line += QStringLiteral(" (") + q(*change.error) + QStringLiteral(")");
  return line;
}

// ---- The rows ------------------------------------------------------------------------

void ForkListModel::set_forks(const std::vector<FfiFork>& forks) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(forks.size());
  for (const auto& fork : forks)
    rows_.push_back({q(fork.name), fork_place(fork), q(fork.space_id)});
  endResetModel();
}

int ForkListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ForkListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case NameRole:
      return row.name;
    case PlaceRole:
      return row.place;
    case ForkIdRole:
      return row.id;
    default:
      return {};
  }
}

QHash<int, QByteArray> ForkListModel::roleNames() const {
  return {{NameRole, "name"}, {PlaceRole, "place"}, {ForkIdRole, "forkId"}};
}

void ForkChangeListModel::set_changes(const std::vector<FfiForkChange>& changes) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(changes.size());
  for (const auto& change : changes) {
    rows_.push_back({q(change.path), fork_change_line(change), change.conflict, change.is_dir});
  }
  endResetModel();
}

int ForkChangeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ForkChangeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case PathRole:
      return row.path;
    case LineRole:
      return row.line;
    case ConflictRole:
      return row.conflict;
    case SymbolRole:
      return row.dir ? QStringLiteral("folder") : QStringLiteral("doc");
    default:
      return {};
  }
}

QHash<int, QByteArray> ForkChangeListModel::roleNames() const {
  return {
      {PathRole, "path"}, {LineRole, "line"}, {ConflictRole, "conflict"}, {SymbolRole, "symbol"}};
}

// ---- The pane ------------------------------------------------------------------------

ForksPaneModel::ForksPaneModel(QObject* parent)
    : SpacePaneModel(parent), fork_rows_(this), change_rows_(this) {}

void ForksPaneModel::load() {
  auto s = session();
  if (!s || space_id().empty()) return;
  // load_task uses the bare pane pointer after its await, so the task must not outlive the pane.
  spawn_for(fresh_load_owner(), load_task(this, std::move(s), space_id()), "forks load");
}

boost::asio::awaitable<void> ForksPaneModel::load_task(
    ForksPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::string space) {
  auto forks = co_await session->core().forks(std::move(space));
  if (!forks) {
    // A failed load leaves the earlier forks and their rows as they were.
    self->fail(forks.error());
    co_return;
  }
  // showChanges uses a view's row number as an index into forks_, so the rows are rebuilt from the
  // same vector, in the same order, with no await in between.
  self->forks_ = std::move(*forks);
  self->fork_rows_.set_forks(self->forks_);
  self->set_error(std::nullopt);
  Q_EMIT self->forksChanged();
}

void ForksPaneModel::set_new_name(const QString& name) {
  if (name == new_name_) return;
  new_name_ = name;
  Q_EMIT formChanged();
}

void ForksPaneModel::set_folder(const QString& folder) {
  if (folder == folder_) return;
  folder_ = folder;
  Q_EMIT formChanged();
}

void ForksPaneModel::create() {
  auto s = session();
  if (!s) return;
  std::optional<std::string> path;
  // An empty folder field sends no path at all rather than an empty one.
  if (!folder_.isEmpty()) path = folder_.toStdString();
  // The fork is made, and the space list follows, also when the pane goes
  // meanwhile; hence the app model's task, which reaches the pane only
  // while it is there.
  spawn_for(app(),
            create_task(app(), QPointer<ForksPaneModel>(this), std::move(s), space_id(),
                        new_name_.toStdString(), std::move(path)),
            "create fork");
}

boost::asio::awaitable<void> ForksPaneModel::create_task(
    AppModel* app, QPointer<ForksPaneModel> pane,
    std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string space, std::string name,
    std::optional<std::string> path) {
  // Session and strings are the coroutine's own copies, so the request needs nothing from the pane
  // while it waits.
  auto made =
      co_await session->core().create_fork(std::move(space), std::move(name), std::move(path));
  if (!made) {
    if (pane) pane->fail(made.error());
    co_return;
  }
  // The form is emptied after success alone; after a failure the typed name and folder stay for
  // another try.
  if (pane) {
    pane->new_name_.clear();
    pane->folder_.clear();
    Q_EMIT pane->formChanged();
  }
  // The fork is a space of its own: it joins the space list.
  co_await app->refresh_spaces();
  // Checked again, because the pane can go while the space list is being refreshed.
  if (pane) pane->load();
}

void ForksPaneModel::showChanges(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= forks_.size()) return;
  auto s = session();
  if (!s) return;
  // The fork goes along as a copy: a load that ends meanwhile replaces forks_, and the row number
  // could then mean another fork.
  spawn_for(this, changes_task(this, std::move(s), forks_[static_cast<std::size_t>(row)]),
            "fork changes");
}

boost::asio::awaitable<void> ForksPaneModel::changes_task(
    ForksPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session, FfiFork fork) {
  auto changes = co_await session->core().fork_changes(fork.space_id);
  if (!changes) {
    self->fail(changes.error());
    co_return;
  }
  self->changes_ = std::move(*changes);
  // show_rows prefers applied_ over changes_, so results left from an earlier fork have to go
  // before the new changes are shown.
  self->applied_.reset();
  self->selected_ = std::move(fork);
  self->show_rows();
}

void ForksPaneModel::apply() {
  if (!selected_) return;
  auto s = session();
  if (!s) return;
  // Run under the app model, so that closing the pane does not end an apply already under way;
  // apply_task looks at the pane once the core has answered.
  spawn_for(app(), apply_task(QPointer<ForksPaneModel>(this), std::move(s), selected_->space_id),
            "apply fork");
}

boost::asio::awaitable<void> ForksPaneModel::apply_task(
    QPointer<ForksPaneModel> pane, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::string fork) {
  auto applied = co_await session->core().apply_fork(fork, {}, false, false);
  if (!pane) co_return;
  if (!applied) {
    pane->fail(applied.error());
    co_return;
  }
  // What applying did belongs to the sheet of that fork: a sheet closed or
  // opened for another fork meanwhile does not show it.
  if (!pane->selected_ || pane->selected_->space_id != fork) co_return;
  pane->applied_ = std::move(*applied);
  // From here the list shows the outcome of each change in place of the fetched changes, until
  // close() or another showChanges drops applied_.
  pane->show_rows();
}

void ForksPaneModel::acceptSheet() {
  // apply() itself checks for a selected fork and a session; any further condition on confirming
  // rests on can_apply().
  if (can_apply()) apply();
}

void ForksPaneModel::close() {
  // Clearing the selection also tells an apply still in flight that its sheet is gone, so
  // apply_task drops its result.
  selected_.reset();
  applied_.reset();
  show_rows();
}

std::optional<ForkSheetItem> ForksPaneModel::sheet_item() const {
  if (!selected_) return std::nullopt;
  return ForkSheetItem{*selected_};
}

void ForksPaneModel::set_sheet_item(std::optional<ForkSheetItem> item) {
  if (item) {
    selected_ = std::move(item->fork);
  } else {
    selected_.reset();
  }
  Q_EMIT sheetChanged();
}

QString ForksPaneModel::sheet_title() const {
  if (!selected_) return {};
  return q(localized("Changes in %@", {std::string_view(selected_->name)}));
}

bool ForksPaneModel::show_conflict_note() const {
  // Looks at the fetched changes, not at applied_, so applying does not alter the answer.
  return std::ranges::any_of(changes_, [](const FfiForkChange& c) { return c.conflict; });
}

void ForksPaneModel::show_rows() {
  // The one place that fills the change list: a result of applying, even an empty one, takes
  // precedence over the fetched changes.
  change_rows_.set_changes(applied_ ? *applied_ : changes_);
  Q_EMIT sheetChanged();
}

}  // namespace ostravane_app
