/*
 * Lists the user's spaces, shows which have a local folder, and carries out the actions on them.
 * Rows join two sources: the app's space list, which is read afresh on each refresh, and
 * in_finder_, the folders found by the last completed scan. A scan is a coroutine that asks for
 * each space's folder in turn, and a generation counter discards results that a newer scan has
 * overtaken. Creating and renaming keep their form state here and hand the work to the app model.
 */
#include "ostravane_app_settings/spaces_pane_model.hpp"

#include <QDir>
#include <algorithm>

#include "handoff.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_settings/workspace_pane_model.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiSpace;
using ostravane_platform::localized;
namespace fs = std::filesystem;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Replaces the home folder with "~", only at a path boundary: with home "/home/u", "/home/u/Docs"
// becomes "~/Docs" while "/home/u2/Docs" stays whole. Trailing slashes on home are ignored.
QString abbreviated_path(const fs::path& path, const fs::path& home) {
  const std::string text = path.string();
  std::string base = home.string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A home of "/" is left out, as nearly every absolute path would lie under it.
  if (!base.empty() && base != "/") {
    if (text == base) return QStringLiteral("~");
    if (text.size() > base.size() && text.compare(0, base.size(), base) == 0 &&
        text[base.size()] == '/') {
      return "~" + q(text.substr(base.size()));
    }
  }
  return q(text);
}

// ---- The rows ---------------------------------------------------------------------

void SpaceRowsModel::set_rows(std::vector<SpaceRow> rows) {
  // The same ids in the same order mean only contents changed, so just the differing rows are
  // announced and views keep their items. An added, removed or reordered space resets the whole
  // model.
  const bool same_ids = rows.size() == rows_.size() &&
                        std::ranges::equal(rows, rows_, [](const SpaceRow& a, const SpaceRow& b) {
                          return a.id == b.id;
                        });
  if (!same_ids) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = std::move(rows[i]);
    const auto at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
  }
}

int SpaceRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SpaceRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole:
      return q(row.id);
    case NameRole:
      return row.name;
    case DetailRole:
      return row.detail;
    case CanRenameRole:
      return row.can_rename;
    case HasFolderRole:
      return row.has_folder;
    default:
      return {};
  }
}

QHash<int, QByteArray> SpaceRowsModel::roleNames() const {
  return {{IdRole, "spaceId"},
          {NameRole, "name"},
          {DetailRole, "detail"},
          {CanRenameRole, "canRename"},
          {HasFolderRole, "hasFolder"}};
}

// ---- The pane -----------------------------------------------------------------------

SpacesPaneModel::SpacesPaneModel(QObject* parent) : QObject(parent), rows_(this) {}

void SpacesPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  // Links to the old app go first, so its signals no longer reach this pane once settings_ has
  // changed.
  for (const auto& c : connections_) disconnect(c);
  connections_.clear();
  settings_ = settings;
  Q_EMIT settingsChanged();
  if (!settings_) return;
  auto& app = settings_->app();
  connections_.push_back(
      connect(&app, &AppModel::spacesChanged, this, [this] { spaces_changed(); }));
  connections_.push_back(connect(&app, &AppModel::userChanged, this, [this] { Q_EMIT changed(); }));
  connections_.push_back(
      connect(&app, &AppModel::lastErrorChanged, this, [this] { Q_EMIT changed(); }));
  // ids_ must be filled before scan(), which passes a copy of it to the task.
  ids_.clear();
  for (const auto& s : app.spaces()) ids_.push_back(s.id);
  refresh_rows();
  scan();
}

// Rows are refreshed on each change, but a new scan is started only if the id list differs. A
// renamed space or a changed role keeps its id, so the known folders still apply.
void SpacesPaneModel::spaces_changed() {
  std::vector<std::string> ids;
  for (const auto& s : settings_->app().spaces()) ids.push_back(s.id);
  refresh_rows();
  Q_EMIT changed();
  if (ids != ids_) {
    ids_ = std::move(ids);
    scan();
  }
}

void SpacesPaneModel::scan() {
  if (!settings_) return;
  // Raising the counter is what makes earlier scans outdated; they are not stopped, but find a
  // different number when they finish.
  ++scans_;
  spawn_for(this, scan_task(this, ids_, scans_), "finder scan");
}

// If scan 1 is still waiting when scan 2 starts, scans_ is 2, so scan 1 ends without touching the
// pane. The ids come by value because ids_ may be replaced during the waits.
boost::asio::awaitable<void> SpacesPaneModel::scan_task(SpacesPaneModel* self,
                                                        std::vector<std::string> ids,
                                                        std::uint64_t generation) {
  // Results gather in a local map and are moved in as a whole at the end, so rows keep the
  // previous scan's folders until then.
  Found found;
  const auto lookup = self->settings_->services().space_root;
  for (auto& id : ids) {
    // (Each awaited call is named: g++ 12 mishandles temporaries in a
    // conditional co_await.)
    ostravane_kit::DomainResult<std::optional<fs::path>> root;
    // A lookup supplied through the services takes the place of the DomainManager.
    if (lookup) {
      auto asked = lookup(id);
      root = co_await std::move(asked);
    } else {
      auto asked = ostravane_kit::DomainManager::root_url(id);
      root = co_await std::move(asked);
    }
    // No folder, or a failed lookup: the space is left out.
    if (root && *root) found.emplace(id, std::move(**root));
  }
  // A newer scan replaces this one.
  if (generation != self->scans_) co_return;
  self->finished_ = generation;
  self->in_finder_ = std::move(found);
  self->refresh_rows();
  Q_EMIT self->changed();
}

void SpacesPaneModel::refresh_rows() {
  std::vector<SpaceRow> rows;
  if (settings_) {
    const fs::path home = QDir::homePath().toStdString();
    for (const auto& s : settings_->app().spaces()) {
      SpaceRow row;
      row.id = s.id;
      row.name = q(s.name);
      row.can_rename = s.role == "manager";
      // A space with a known folder shows its path; any other shows its role instead, such as
      // "Manager · not in Finder yet" before translation.
      if (const auto it = in_finder_.find(s.id); it != in_finder_.end()) {
        row.has_folder = true;
        row.detail = abbreviated_path(it->second, home);
      } else {
        const std::string role = localized(capitalized_words(q(s.role)).toStdString());
        row.detail = q(localized("%@ · not in Finder yet", {std::string_view(role)}));
      }
      rows.push_back(std::move(row));
    }
  }
  rows_.set_rows(std::move(rows));
}

// The pointer leads into the app's own list and holds only until that list changes, so callers use
// it at once or copy the space. Null means no settings or an unknown id.
const FfiSpace* SpacesPaneModel::space(const std::string& id) const {
  if (!settings_) return nullptr;
  const auto& spaces = settings_->app().spaces();
  const auto it = std::ranges::find_if(spaces, [&](const FfiSpace& s) { return s.id == id; });
  return it == spaces.end() ? nullptr : &*it;
}

QString SpacesPaneModel::summary() const {
  const auto count = settings_ ? static_cast<std::int64_t>(settings_->app().spaces().size()) : 0;
  // This number comes from the last completed scan, so it can trail the space count until the next
  // one ends.
  const auto shown = static_cast<std::int64_t>(in_finder_.size());
  return q(localized("%lld spaces · %lld in Finder", {count, shown}));
}

bool SpacesPaneModel::can_start_create() const {
  return settings_ && settings_->app().user().has_value();
}

QString SpacesPaneModel::empty_text() const {
  if (!settings_ || !settings_->app().spaces().empty()) return {};
  return q(localized(settings_->app().user() ? "No spaces yet. Create one to start sharing files."
                                             : "Sign in to see your spaces."));
}

QString SpacesPaneModel::error_text() const {
  if (!settings_ || !settings_->app().last_error()) return {};
  return q(localized(*settings_->app().last_error()));
}

void SpacesPaneModel::set_new_name(const QString& name) {
  if (name == new_name_) return;
  new_name_ = name;
  Q_EMIT changed();
}

// Blanks only decide whether the name counts as empty; create() sends the text as typed.
bool SpacesPaneModel::can_create() const { return !trim_blanks(new_name_).isEmpty(); }

QString SpacesPaneModel::rename_title() const {
  if (!renaming_) return {};
  return q(localized("Rename %@", {std::string_view(renaming_->name)}));
}

void SpacesPaneModel::set_rename_text(const QString& text) {
  if (text == rename_text_) return;
  rename_text_ = text;
  Q_EMIT changed();
}

bool SpacesPaneModel::can_rename() const { return !trim_blanks(rename_text_).isEmpty(); }

// Renaming is offered to managers only, and copying the path only when a scan found a folder. The
// action strings must match those tested in trigger(), which ignores unknown ones. An unknown
// space gets an empty menu.
QVariantList SpacesPaneModel::menu(const QString& space_id) const {
  const FfiSpace* s = space(space_id.toStdString());
  if (!s) return {};
  const auto entry = [](const char* title, const char* action) {
    return QVariantMap{{"title", q(localized(title))}, {"action", action}};
  };
  QVariantList out;
  if (s->role == "manager") out << entry("Rename…", "rename");
  out << entry("Members…", "members");
  if (in_finder_.contains(s->id)) out << entry("Copy Path", "copy");
  out << entry("Open on the Web", "web");
  return out;
}

void SpacesPaneModel::trigger(const QString& space_id, const QString& action) {
  if (action == "rename") {
    startRename(space_id);
  } else if (action == "members") {
    showMembers();
  } else if (action == "copy") {
    copyPath(space_id);
  } else if (action == "web") {
    openOnWeb(space_id);
  }
}

void SpacesPaneModel::startCreate() {
  if (!can_start_create()) return;
  new_name_.clear();
  creating_ = true;
  Q_EMIT changed();
}

void SpacesPaneModel::cancelCreate() {
  if (!creating_) return;
  creating_ = false;
  Q_EMIT changed();
}

void SpacesPaneModel::create() {
  if (!settings_ || !creating_ || !can_create()) return;
  // The name as typed: the app model sends it untrimmed.
  std::string name = new_name_.toStdString();
  // The form closes before the request starts, so a second call is turned away by the creating_
  // test above.
  creating_ = false;
  Q_EMIT changed();
  auto& app = settings_->app();
  // The app reference and the name are parameters rather than captures, so they live in the
  // coroutine's frame. The returned bool carries no news: the callback ignores it and starts a
  // scan to look for the new folder.
  detail::hand_off<bool>(
      &app, this,
      [](AppModel& app, std::string name) -> boost::asio::awaitable<bool> {
        co_await app.create_space(std::move(name));
        co_return true;
      }(app, std::move(name)),
      [this](bool) { scan(); }, "create space");
}

void SpacesPaneModel::startRename(const QString& space_id) {
  const FfiSpace* s = space(space_id.toStdString());
  if (!s) return;
  rename_text_ = q(s->name);
  // A copy, not the pointer, since the app's list may change while the user types.
  renaming_ = *s;
  Q_EMIT changed();
}

void SpacesPaneModel::cancelRename() {
  if (!renaming_) return;
  renaming_.reset();
  Q_EMIT changed();
}

void SpacesPaneModel::rename() {
  if (!settings_ || !renaming_ || !can_rename()) return;
  // Id and name are copied out first because the reset destroys the space that holds the id.
  std::string id = renaming_->id;
  std::string name = rename_text_.toStdString();
  renaming_.reset();
  Q_EMIT changed();
  // Space ids stay as they are: no scan follows.
  auto& app = settings_->app();
  spawn_for(&app, app.rename_space(std::move(id), std::move(name)), "rename space");
}

void SpacesPaneModel::showInFinder(const QString& space_id) {
  const FfiSpace* s = space(space_id.toStdString());
  if (!s) return;
  auto& app = settings_->app();
  spawn_for(&app, app.reveal_space(*s), "show space");
}

void SpacesPaneModel::showMembers() {
  if (settings_) settings_->app().set_settings_pane(SettingsPane::team);
}

void SpacesPaneModel::copyPath(const QString& space_id) {
  const auto it = in_finder_.find(space_id.toStdString());
  // The path comes from the last completed scan, so a space without a found folder leaves the
  // pasteboard untouched.
  if (it == in_finder_.end() || !settings_ || !settings_->services().pasteboard) return;
  auto& pasteboard = *settings_->services().pasteboard;
  pasteboard.clear();
  pasteboard.set_text(it->second.string());
}

void SpacesPaneModel::openOnWeb(const QString& space_id) {
  const FfiSpace* s = space(space_id.toStdString());
  if (s) settings_->app().open_web("/files/" + s->id);
}

}  // namespace ostravane_app
