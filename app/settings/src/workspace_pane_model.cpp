/*
 * Loads the organisations and the plans through coroutines and derives the texts and flags from
 * the selected organisation whenever they are read. Each load carries a generation number and
 * stops after an await when a newer one has begun, so a late answer can't overwrite a newer state.
 * An edited name lives in name_ until save() sends it; a successful reload or a switch replaces
 * it. Without an organisation the texts fall back to a personal workspace. After a change of state
 * one changed() signal tells the view to read everything again.
 */
#include "ostravane_app_settings/workspace_pane_model.hpp"

#include <QTextBoundaryFinder>

#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiOrg;
using ostravane_platform::localized;

QString workspace_initials(const QString& name) {
  QString out;
  int words = 0;
  for (const QString& word : name.split(QChar(u' '), Qt::SkipEmptyParts)) {
    // Compared before it is counted up, so "ada byron lovelace" stops at the third word with "ab"
    // collected.
    if (words++ == 2) break;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = graphemes.toNextBoundary();
    // One grapheme can take several code units. Without a boundary the finder gives -1, for which
    // left() would return the whole word, so one unit is taken instead.
    out += word.left(end > 0 ? end : 1);
  }
  if (out.isEmpty()) out = QStringLiteral("?");
  return out.toUpper();
}

QString trim_blanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  // For a text of blanks only, begin has reached end, the second loop stops at once and the result
  // is empty.
  return text.mid(begin, end - begin);
}

QString capitalized_words(const QString& text) {
  // Lowered first, so "SUPER admin" becomes "Super Admin" and a role has one spelling, whatever
  // case it came in.
  QString out = text.toLower();
  bool start = true;
  for (auto& c : out) {
    if (c.isSpace()) {
      start = true;
    } else if (start) {
      c = c.toUpper();
      start = false;
    }
  }
  return out;
}

WorkspacePaneModel::WorkspacePaneModel(QObject* parent) : QObject(parent), rows_(this) {}

void WorkspacePaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  if (settings_) {
    disconnect(user_connection_);
    disconnect(spaces_connection_);
  }
  settings_ = settings;
  Q_EMIT settingsChanged();
  if (!settings_) return;
  auto& app = settings_->app();
  user_connection_ = connect(&app, &AppModel::userChanged, this, [this] { user_changed(); });
  spaces_connection_ = connect(&app, &AppModel::spacesChanged, this, [this] { Q_EMIT changed(); });
  // Noted before the load, so that a later userChanged with the same id doesn't load again.
  user_id_ = app.user() ? std::optional(app.user()->id) : std::nullopt;
  load();
}

void WorkspacePaneModel::user_changed() {
  const auto& user = settings_->app().user();
  std::optional<std::string> id = user ? std::optional(user->id) : std::nullopt;
  // Only another id loads again; a change to the user's other fields just refreshes the texts
  // through changed().
  if (id != user_id_) {
    user_id_ = std::move(id);
    load();
  }
  Q_EMIT changed();
}

void WorkspacePaneModel::load() {
  auto session = settings_->app().session();
  if (!session) return;
  // Counting up makes every earlier load stale; each compares its own number after an await.
  spawn_for(this, load_task(this, std::move(session), ++generation_), "workspace load");
}

boost::asio::awaitable<void> WorkspacePaneModel::load_task(
    WorkspacePaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::uint64_t generation) {
  // The session is a parameter held by value, so the coroutine frame keeps it, and with it this
  // reference, alive across the awaits.
  auto& core = session->core();
  auto orgs = co_await core.orgs();
  // A newer load (another user) replaces this one.
  if (generation != self->generation_) co_return;
  if (orgs) {
    self->orgs_ = std::move(*orgs);
    // Looked up after the move, since the pointer points into orgs_. If the earlier selection is
    // gone this is the first organisation, and storing its id makes that fallback the selection.
    const FfiOrg* org = self->selected_org();
    self->selected_ = org ? std::optional(org->id) : std::nullopt;
    self->name_ = org ? QString::fromStdString(org->name) : QString();
    self->error_.reset();
  } else {
    // A failure leaves the organisations loaded before and the edited name as they are.
    self->error_ = error_message(orgs.error());
  }
  // The organisations are announced before the plans are asked for, so a slow second answer
  // doesn't hold them back.
  Q_EMIT self->changed();
  auto plans = co_await core.space_plans();
  if (generation != self->generation_) co_return;
  if (plans) {
    self->plans_ = std::move(*plans);
  } else {
    // A failure here sets no error text; refresh_rows() just ends up with no rows.
    self->plans_.reset();
  }
  self->refresh_rows();
  Q_EMIT self->changed();
}

void WorkspacePaneModel::refresh_rows() {
  std::vector<SpacePlanRow> rows;
  if (plans_ && settings_) {
    const auto now = settings_now_ms(*settings_);
    for (std::size_t i = 0; i < plans_->size() && i < kWorkspacePlanRows; ++i) {
      rows.push_back(space_plan_row((*plans_)[i], now));
    }
  }
  rows_.set_rows(std::move(rows));
}

const FfiOrg* WorkspacePaneModel::selected_org() const {
  if (!orgs_ || orgs_->empty()) return nullptr;
  if (selected_) {
    for (const auto& org : *orgs_) {
      if (org.id == *selected_) return &org;
    }
  }
  return &orgs_->front();
}

bool WorkspacePaneModel::enabled() const { return settings_ && settings_->app().user(); }

QString WorkspacePaneModel::initials() const {
  if (const FfiOrg* org = selected_org()) {
    return workspace_initials(QString::fromStdString(org->name));
  }
  if (settings_ && settings_->app().user()) {
    return workspace_initials(QString::fromStdString(settings_->app().user()->display_name));
  }
  return QStringLiteral("?");
}

QStringList WorkspacePaneModel::org_names() const {
  QStringList names;
  if (orgs_) {
    for (const auto& org : *orgs_) names << QString::fromStdString(org.name);
  }
  return names;
}

int WorkspacePaneModel::org_index() const {
  const FfiOrg* org = selected_org();
  // The pointer difference is the index, because selected_org() points into orgs_; -1 stands for
  // no organisation.
  return org ? static_cast<int>(org - orgs_->data()) : -1;
}

QString WorkspacePaneModel::title() const {
  if (const FfiOrg* org = selected_org()) return QString::fromStdString(org->name);
  return QString::fromStdString(localized("Personal"));
}

QString WorkspacePaneModel::subtitle() const {
  if (const FfiOrg* org = selected_org()) {
    // Kept in a named string, as the argument list below holds only a view of it.
    const std::string role =
        localized(capitalized_words(QString::fromStdString(org->role)).toStdString());
    return QString::fromStdString(
        localized("%@ · %llu spaces · %llu members",
                  {std::string_view(role), static_cast<std::uint64_t>(org->spaces),
                   static_cast<std::uint64_t>(org->members)}));
  }
  const auto count = settings_ ? static_cast<std::int64_t>(settings_->app().spaces().size()) : 0;
  return QString::fromStdString(localized("Owner · %lld spaces · just you", {count}));
}

void WorkspacePaneModel::set_name(const QString& name) {
  if (name == name_) return;
  name_ = name;
  Q_EMIT changed();
}

bool WorkspacePaneModel::can_edit() const {
  const FfiOrg* org = selected_org();
  // An exact comparison: "Owner" reads the same in the subtitle but gives no right to edit.
  return org && (org->role == "owner" || org->role == "admin");
}

QString WorkspacePaneModel::footer() const {
  return QString::fromStdString(
      localized(can_edit() ? "People, teams and single sign-on are managed on the web."
                           : "Only the workspace owner and admins can edit these details."));
}

QString WorkspacePaneModel::org_id() const {
  const FfiOrg* org = selected_org();
  return org ? QString::fromStdString(org->id) : QString();
}

bool WorkspacePaneModel::is_dirty() const {
  const FfiOrg* org = selected_org();
  // Blanks at the ends don't count as an edit, since save() sends the trimmed name.
  return org && trim_blanks(name_) != QString::fromStdString(org->name);
}

QString WorkspacePaneModel::save_detail() const {
  return QString::fromStdString(
      localized(is_dirty() ? "You have unsaved changes." : "Everything is up to date."));
}

bool WorkspacePaneModel::can_save() const {
  return is_dirty() && !saving_ && !trim_blanks(name_).isEmpty();
}

QString WorkspacePaneModel::people_detail() const {
  const FfiOrg* org = selected_org();
  if (!org) return {};
  return QString::fromStdString(localized("Members, roles and the audit log of %@.", {org->name}));
}

QString WorkspacePaneModel::error_text() const {
  return error_ ? QString::fromStdString(localized(*error_)) : QString();
}

void WorkspacePaneModel::set_new_name(const QString& name) {
  if (name == new_name_) return;
  new_name_ = name;
  Q_EMIT changed();
}

void WorkspacePaneModel::switchTo(int index) {
  // An index outside the list, such as the -1 of org_index(), keeps both the selection and the
  // edited name.
  if (!orgs_ || index < 0 || index >= static_cast<int>(orgs_->size())) return;
  selected_ = (*orgs_)[static_cast<std::size_t>(index)].id;
  const FfiOrg* org = selected_org();
  name_ = org ? QString::fromStdString(org->name) : QString();
  Q_EMIT changed();
}

void WorkspacePaneModel::copyId() {
  const FfiOrg* org = selected_org();
  if (!org || !settings_ || !settings_->services().pasteboard) return;
  auto& pasteboard = *settings_->services().pasteboard;
  pasteboard.clear();
  pasteboard.set_text(org->id);
}

void WorkspacePaneModel::revert() {
  // The dereference below relies on can_revert() being false without an organisation.
  if (!can_revert()) return;
  name_ = QString::fromStdString(selected_org()->name);
  Q_EMIT changed();
}

void WorkspacePaneModel::save() {
  if (!can_save() || !settings_) return;
  auto session = settings_->app().session();
  if (!session) return;
  // Set before the task starts, so can_save() turns false and a second call can't send the rename
  // twice.
  saving_ = true;
  Q_EMIT changed();
  // The request, once sent, ends on the service also when the pane goes;
  // only what the pane shows of it goes with the pane.
  spawn_for(
      this,
      [](WorkspacePaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         std::string org_id, std::string name) -> boost::asio::awaitable<void> {
        // The lambda captures nothing: its values are parameters, which the coroutine frame keeps,
        // while captures would go with the temporary lambda.
        auto renamed = co_await session->core().rename_org(std::move(org_id), std::move(name));
        if (renamed) {
          // saving_ stays set until the reload returns, so the form is not released with the old
          // name still loaded.
          co_await load_task(self, session, ++self->generation_);
        } else {
          self->error_ = error_message(renamed.error());
        }
        self->saving_ = false;
        Q_EMIT self->changed();
      }(this, std::move(session), selected_org()->id, trim_blanks(name_).toStdString()),
      "workspace rename");
}

void WorkspacePaneModel::openPeople() {
  const FfiOrg* org = selected_org();
  if (org && settings_) settings_->app().open_web("/files/org/" + org->id);
}

void WorkspacePaneModel::managePlans() {
  if (settings_) settings_->app().set_settings_pane(SettingsPane::plan);
}

void WorkspacePaneModel::startCreate() {
  new_name_.clear();
  creating_ = true;
  Q_EMIT changed();
}

void WorkspacePaneModel::cancelCreate() {
  if (!creating_) return;
  creating_ = false;
  Q_EMIT changed();
}

void WorkspacePaneModel::create() {
  if (!settings_) return;
  auto session = settings_->app().session();
  if (!session) return;
  // new_name_ itself is not trimmed, so a failed creation leaves the text as it was typed.
  const QString name = trim_blanks(new_name_);
  if (name.isEmpty()) return;
  spawn_for(
      this,
      [](WorkspacePaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         std::string name) -> boost::asio::awaitable<void> {
        auto created = co_await session->core().create_org(std::move(name));
        if (!created) {
          self->error_ = error_message(created.error());
          Q_EMIT self->changed();
          co_return;
        }
        self->creating_ = false;
        // Set before the reload, which looks this id up in the new list and takes the name from
        // there; until then selected_org() falls back to the first entry.
        self->selected_ = created->id;
        Q_EMIT self->changed();
        co_await load_task(self, session, ++self->generation_);
      }(this, std::move(session), name.toStdString()),
      "workspace create");
}

}  // namespace ostravane_app
