/*
 * Shows who is signed in with the first plans of their spaces, and runs the sign-out. Attaching a
 * settings window subscribes to its app model and starts a load, whose answer lands in plans_;
 * refresh_rows turns that into the visible rows. A changed user id starts another load, and
 * generation_ lets only the newest answer through. Signing out passes through a question while
 * uploads are pending, and ends in sign_out_now.
 */
#include "ostravane_app_settings/account_pane_model.hpp"

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

AccountPaneModel::AccountPaneModel(QObject* parent) : QObject(parent), rows_(this) {}

void AccountPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  // Without this, the previous window's app model would go on driving the pane after the switch.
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
  // Remembered before the load, so that user_changed can tell another person from an update of the
  // same one.
  user_id_ = app.user() ? std::optional(app.user()->id) : std::nullopt;
  load();
  // What the pane shows before its plans answer.
  Q_EMIT changed();
}

void AccountPaneModel::user_changed() {
  if (!settings_) return;
  const auto& user = settings_->app().user();
  std::optional<std::string> id = user ? std::optional(user->id) : std::nullopt;
  if (id != user_id_) {
    user_id_ = std::move(id);
    load();
  }
  // Runs for an unchanged id too. Once the user is gone the rows empty here, even if plans_ still
  // holds an answer.
  refresh_rows();
  Q_EMIT changed();
}

void AccountPaneModel::load() {
  // A newer load replaces the answer of the one still running.
  const auto generation = ++generation_;
  auto session = settings_->app().session();
  // The number was already raised, so an answer still under way cannot refill the plans cleared
  // here.
  if (!session) {
    plans_.reset();
    refresh_rows();
    Q_EMIT changed();
    return;
  }
  // The lambda captures nothing and takes what it needs as parameters: those are kept in the
  // coroutine's frame, while captures would die with the temporary lambda during the wait.
  spawn_for(
      this,
      [](AccountPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         std::uint64_t generation) -> boost::asio::awaitable<void> {
        auto plans = co_await session->core().space_plans();
        // If two loads overlap, the first holds 1 while generation_ is 2, so its answer is dropped
        // whichever comes first.
        if (generation != self->generation_) co_return;
        if (plans) {
          self->plans_ = std::move(*plans);
        } else {
          // A failed request clears the plans instead of leaving an earlier answer on show.
          self->plans_.reset();
        }
        self->refresh_rows();
        Q_EMIT self->changed();
      }(this, std::move(session), generation),
      "account plans");
}

void AccountPaneModel::refresh_rows() {
  std::vector<SpacePlanRow> rows;
  if (settings_ && settings_->app().user() && plans_) {
    // Read once, so that the rows of one rebuild are all measured against the same moment.
    const auto now = settings_now_ms(*settings_);
    for (std::size_t i = 0; i < plans_->size() && i < kAccountPlanRows; ++i) {
      rows.push_back(space_plan_row((*plans_)[i], now));
    }
  }
  rows_.set_rows(std::move(rows));
}

bool AccountPaneModel::signed_in() const { return settings_ && settings_->app().user(); }

QString AccountPaneModel::email() const {
  return signed_in() ? QString::fromStdString(settings_->app().user()->email) : QString();
}

QString AccountPaneModel::identity_line() const {
  if (!signed_in()) return {};
  const auto& spaces = settings_->app().spaces();
  // The first space in the app model's order goes into the line; without spaces it reads "Signed
  // in · No spaces yet".
  const std::string first = spaces.empty() ? localized("No spaces yet") : spaces.front().name;
  return QString::fromStdString(localized("Signed in · %@", {first}));
}

QString AccountPaneModel::all_spaces_text() const {
  // There is text only when refresh_rows left plans out: exactly kAccountPlanRows plans still give
  // an empty string.
  if (!signed_in() || !plans_ || plans_->size() <= kAccountPlanRows) return {};
  return QString::fromStdString(
      localized("All %lld Spaces…", {static_cast<std::int64_t>(plans_->size())}));
}

std::uint64_t AccountPaneModel::pending_uploads() const {
  if (!settings_) return 0;
  const auto& status = settings_->app().sync_status();
  // An unknown status counts as nothing pending, so signOut then goes ahead without asking.
  return status ? status->pending_uploads : 0;
}

QString AccountPaneModel::confirm_message() const {
  const auto pending = pending_uploads();
  if (pending == 1) {
    return QString::fromStdString(localized(
        "1 change hasn't finished uploading. If someone else signs in on this Mac, it is lost."));
  }
  return QString::fromStdString(localized(
      "%lld changes haven't finished uploading. If someone else signs in on this Mac, they are "
      "lost.",
      {static_cast<std::int64_t>(pending)}));
}

void AccountPaneModel::signIn() {
  if (settings_) settings_->app().open_onboarding();
}

void AccountPaneModel::openPlan() {
  if (settings_) settings_->app().set_settings_pane(SettingsPane::plan);
}

void AccountPaneModel::managePlans() {
  if (settings_) settings_->app().open_web("/dashboard/billing");
}

void AccountPaneModel::signOut() {
  if (!settings_) return;
  if (pending_uploads() > 0) {
    confirming_ = true;
    Q_EMIT changed();
    return;
  }
  sign_out_now();
}

void AccountPaneModel::confirmSignOut() {
  // The flag is tested and cleared before the sign-out, so a repeated confirmation cannot run it
  // twice.
  if (!confirming_) return;
  confirming_ = false;
  Q_EMIT changed();
  sign_out_now();
}

void AccountPaneModel::cancelSignOut() {
  if (!confirming_) return;
  confirming_ = false;
  Q_EMIT changed();
}

void AccountPaneModel::sign_out_now() {
  if (!settings_) return;
  auto& app = settings_->app();
  // The app model's sign-out also serves the core's own sign-out event, so
  // it leaves the core signed in: the pane ends the sign-in first.
  if (auto session = app.session()) session->core().logout();
  app.signed_out();
}

}  // namespace ostravane_app
