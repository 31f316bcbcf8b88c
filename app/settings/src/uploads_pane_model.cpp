/*
 * Splits the app model's transfers into running and finished ones and offers the pause, retry and
 * bandwidth controls as ready texts and slider positions. Signals of the app model lead to
 * rebuild() or straight to changed(); both list models listen to changed() and turn their half
 * into rows. The two stages reuse elements whose version number has not moved, so a progress tick
 * costs little. Clearing and removing only filter what is shown, by a time stored in the prefs and
 * by a set of ids.
 */
#include "ostravane_app_settings/uploads_pane_model.hpp"

#include <algorithm>
#include <chrono>

#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app_panel/transfer_row.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_settings/step_slider.hpp"
#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiTransfer;
using ostravane_ffi::FfiTransferSettings;
using ostravane_platform::localized;

namespace uploads_pane {

const std::set<std::string>& finished_states() {
  // A state outside this set, an unknown one included, counts as in progress, because the split
  // tests only whether the state is found here.
  static const std::set<std::string> states{"done", "failed", "cancelled"};
  return states;
}

const std::vector<std::uint64_t>& bandwidth_choices() {
  // The landed choices start with "no limit"; the slider ends with it.
  static const std::vector<std::uint64_t> choices = [] {
    std::vector<std::uint64_t> out;
    for (const auto c : ostravane_kit::TransferFormat::kLimitChoices) {
      // Zero stands for "no limit": it is left out at its old place and added back last, so {0, a,
      // b} becomes {a, b, 0}.
      if (c != 0) out.push_back(c);
    }
    out.push_back(0);
    return out;
  }();
  return choices;
}

namespace {
// The start time is compared, not the end: with a clear at 2000, a transfer started at 2001 is
// listed and one started at 2000 is not, whenever it finished.
bool is_recent(const FfiTransfer& t, double cleared_at, const std::set<std::string>& hidden) {
  return finished_states().contains(t.state) && static_cast<double>(t.started_at_ms) > cleared_at &&
         !hidden.contains(t.id);
}
}  // namespace

std::vector<FfiTransfer> in_progress(const std::vector<FfiTransfer>& transfers) {
  std::vector<FfiTransfer> out;
  for (const auto& t : transfers) {
    if (!finished_states().contains(t.state)) out.push_back(t);
  }
  return out;
}

std::vector<FfiTransfer> recent(const std::vector<FfiTransfer>& transfers, double cleared_at,
                                const std::set<std::string>& hidden) {
  std::vector<FfiTransfer> out;
  for (const auto& t : transfers) {
    if (is_recent(t, cleared_at, hidden)) out.push_back(t);
  }
  return out;
}

std::string recent_detail(const FfiTransfer& transfer, const std::vector<FfiSpace>& spaces) {
  std::string out = localized(transfer.direction == "up" ? "Upload" : "Download");
  const auto space =
      std::ranges::find_if(spaces, [&](const FfiSpace& s) { return s.id == transfer.space_id; });
  // A space id without a match leaves just the direction, so a transfer whose space is no longer
  // listed still has a detail.
  if (space != spaces.end()) out += " · " + space->name;
  return out;
}

Status recent_status(const FfiTransfer& transfer) {
  if (transfer.state == "done")
    return {ostravane_platform::format_byte_count(static_cast<std::int64_t>(transfer.total)),
            "green"};
  if (transfer.state == "failed") return {localized("Failed"), "red"};
  // The fallback takes "cancelled" and any state not named above; make() asks only for rows of the
  // recent list, whose states come from finished_states().
  return {localized("Cancelled"), "secondary"};
}

std::optional<std::string> retry_title(const std::optional<ostravane_ffi::FfiSyncStatus>& status) {
  // No status yet and no failed uploads both give nullopt, which the model's retry_title() turns
  // into an empty text.
  if (!status || status->failed_uploads == 0) return std::nullopt;
  return localized("Retry Failed (%lld)", {static_cast<std::int64_t>(status->failed_uploads)});
}

FfiTransferSettings toggled(const FfiTransferSettings& settings) {
  FfiTransferSettings out = settings;
  out.uploads_paused = !settings.uploads_paused;
  return out;
}

}  // namespace uploads_pane

UploadsPaneModel::UploadsPaneModel(QObject* parent) : QObject(parent) {
  // The lists connect to changed() and read this pane at once, so they are made in the body, when
  // its members exist; as children they are deleted with it.
  in_progress_rows_ = new UploadsListModel(*this, UploadsListModel::Which::inProgress, this);
  recent_rows_ = new UploadsListModel(*this, UploadsListModel::Which::recent, this);
}

UploadsPaneModel::UploadsPaneModel(AppModel& app, Prefs prefs, std::function<std::int64_t()> now_ms,
                                   QObject* parent)
    : UploadsPaneModel(parent) {
  // Prefs come before attach(), whose rebuild() already reads the clear time from them.
  prefs_ = std::move(prefs);
  now_ms_ = std::move(now_ms);
  attach(&app);
}

void UploadsPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings_ == settings) return;
  settings_ = settings;
  // Without a window the former prefs and clock stay, but attach(nullptr) below empties both
  // lists.
  if (settings_) {
    const auto& services = settings_->services();
    prefs_ = services.prefs ? *services.prefs : Prefs::shared();
    now_ms_ = services.now_ms;
  }
  attach(settings_ ? &settings_->app() : nullptr);
  Q_EMIT settingsChanged();
}

void UploadsPaneModel::attach(AppModel* app) {
  // Otherwise the former model would go on calling rebuild() here, and attaching the same model
  // again would double its connections.
  if (app_) disconnect(app_, nullptr, this, nullptr);
  app_ = app;
  // Another model's numbers say nothing about these transfers.
  in_progress_.clear();
  // The numbers go together with the transfers: a leftover number that happens to equal one of the
  // new model's would make rebuild() keep the old transfer.
  in_progress_versions_.clear();
  recent_.clear();
  recent_versions_.clear();
  if (app_) {
    connect(app_, &AppModel::transfersChanged, this, &UploadsPaneModel::rebuild);
    connect(app_, &AppModel::syncStatusChanged, this, &UploadsPaneModel::changed);
    connect(app_, &AppModel::transferSettingsChanged, this, &UploadsPaneModel::changed);
    connect(app_, &AppModel::spacesChanged, this, &UploadsPaneModel::rebuild);
    connect(app_, &AppModel::lastErrorChanged, this, &UploadsPaneModel::changed);
  }
  rebuild();
}

QObject* UploadsPaneModel::in_progress_rows() const { return in_progress_rows_; }
QObject* UploadsPaneModel::recent_rows() const { return recent_rows_; }

QStringList UploadsPaneModel::bandwidth_labels() const {
  QStringList out;
  for (const auto c : uploads_pane::bandwidth_choices())
    out.push_back(QString::fromStdString(ostravane_kit::TransferFormat::limit(c)));
  return out;
}

double UploadsPaneModel::cleared_at() const {
  return prefs_ ? prefs_->number(uploads_pane::kClearedAtKey).value_or(0) : 0;
}

void UploadsPaneModel::rebuild() {
  // The same split as uploads_pane::in_progress and recent, written over
  // the lists' elements in place. A transfer is copied only where the app
  // model's number for it differs from the one already there, so a tick
  // where a few transfers move copies a few.
  std::size_t running = 0, finished = 0;
  // n counts the places written in this pass. With versions {7, 9} in the list and 7, 12, 13
  // coming in, place 0 is left alone, place 1 is overwritten and place 2 is appended.
  const auto put = [](std::vector<FfiTransfer>& list, std::vector<std::uint64_t>& versions,
                      std::size_t& n, const FfiTransfer& t, std::uint64_t version) {
    if (n == list.size()) {
      list.push_back(t);
      versions.push_back(version);
    } else if (versions[n] != version) {
      list[n] = t;
      versions[n] = version;
    }
    ++n;
  };
  if (app_) {
    const double cleared = cleared_at();
    const auto& transfers = app_->transfers();
    const auto& versions = app_->transfer_versions();
    // versions[i] belongs to transfers[i], so the app model has to keep both vectors equally long
    // and in the same order.
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      const auto& t = transfers[i];
      if (!uploads_pane::finished_states().contains(t.state)) {
        put(in_progress_, in_progress_versions_, running, t, versions[i]);
      } else if (uploads_pane::is_recent(t, cleared, hidden_)) {
        put(recent_, recent_versions_, finished, t, versions[i]);
      }
    }
  }
  // Cuts what a longer earlier pass left behind; without an app both counts are 0 and the lists
  // end up empty.
  in_progress_.resize(running);
  in_progress_versions_.resize(running);
  recent_.resize(finished);
  recent_versions_.resize(finished);
  Q_EMIT changed();
}

QString UploadsPaneModel::retry_title() const {
  if (!app_) return {};
  return QString::fromStdString(uploads_pane::retry_title(app_->sync_status()).value_or(""));
}

QString UploadsPaneModel::pause_title() const {
  // Empty while nothing is in progress, even if uploads are paused.
  if (!app_ || in_progress_.empty()) return {};
  return QString::fromStdString(
      localized(app_->transfer_settings().uploads_paused ? "Resume All" : "Pause All"));
}

// Has to use the same choices as setUploadPosition() and bandwidth_labels(), or the slider would
// stand at another label than the cap it set.
int UploadsPaneModel::upload_position() const {
  if (!app_) return 0;
  return static_cast<int>(
      step_position(uploads_pane::bandwidth_choices(), app_->transfer_settings().upload_limit));
}

int UploadsPaneModel::download_position() const {
  if (!app_) return 0;
  return static_cast<int>(
      step_position(uploads_pane::bandwidth_choices(), app_->transfer_settings().download_limit));
}

// A cap that is no choice (one from the environment) names itself.
QString UploadsPaneModel::upload_label() const {
  if (!app_) return {};
  return QString::fromStdString(
      ostravane_kit::TransferFormat::limit(app_->transfer_settings().upload_limit));
}

QString UploadsPaneModel::download_label() const {
  if (!app_) return {};
  return QString::fromStdString(
      ostravane_kit::TransferFormat::limit(app_->transfer_settings().download_limit));
}

QString UploadsPaneModel::error_text() const {
  if (!app_ || !app_->last_error()) return {};
  return QString::fromStdString(localized(*app_->last_error()));
}

void UploadsPaneModel::retryFailed() {
  if (app_) app_->retry_failed_uploads();
}

void UploadsPaneModel::togglePause() {
  if (!app_) return;
  // From the value the title was chosen from.
  app_->set_transfer_settings(uploads_pane::toggled(app_->transfer_settings()));
  Q_EMIT changed();
}

void UploadsPaneModel::openUploads() {
  if (!app_) return;
  // The panel is told to show before it is asked for; if it or its launcher is null, the route is
  // simply not set.
  app_->show_search_panel();
  if (auto* panel = app_->search_panel()) {
    if (auto* launcher = panel->launcher())
      launcher->show(LauncherRoute::of(LauncherRoute::Kind::uploads));
  }
}

void UploadsPaneModel::clear() {
  if (!prefs_) return;
  // An empty now_ms_ means the system clock, in Unix milliseconds like the start times it is
  // compared with. The cast to double loses nothing at this size, about 1.8e12 and far below 2^53.
  const std::int64_t now = now_ms_ ? now_ms_()
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
  (void)prefs_->set_number(uploads_pane::kClearedAtKey, static_cast<double>(now));
  rebuild();
}

void UploadsPaneModel::remove(const QString& id) {
  // The id hides a transfer from the recent list only: one still running stays in its list and is
  // left out once it finishes.
  hidden_.insert(id.toStdString());
  rebuild();
}

void UploadsPaneModel::setUploadPosition(int position) {
  if (!app_) return;
  const auto& choices = uploads_pane::bandwidth_choices();
  // A full copy with one field changed, so the pause flag and the other cap go back to the app
  // model as they were.
  auto settings = app_->transfer_settings();
  settings.upload_limit = choices[step_index(position, choices.size())];
  app_->set_transfer_settings(settings);
  Q_EMIT changed();
}

void UploadsPaneModel::setDownloadPosition(int position) {
  if (!app_) return;
  const auto& choices = uploads_pane::bandwidth_choices();
  auto settings = app_->transfer_settings();
  settings.download_limit = choices[step_index(position, choices.size())];
  app_->set_transfer_settings(settings);
  Q_EMIT changed();
}

UploadsListModel::UploadsListModel(UploadsPaneModel& pane, Which which, QObject* parent)
    : RowListModel({"id", "row", "name", "detail", "status", "colour"}, parent),
      pane_(pane),
      which_(which) {
  connect(&pane_, &UploadsPaneModel::changed, this, &UploadsListModel::rebuild);
  // The pane makes its lists in its own constructor, so this first pass finds no transfers and
  // gives no rows.
  rebuild();
}

void UploadsListModel::rebuild() {
  // The values made last time are kept in the rows' order with the app
  // model's number of the transfer they were made of: a row whose number
  // is the one at its place is the same row, at no cost; one whose number
  // moved is found through an index of the numbers, made only when needed.
  // The details name the spaces: when they change, every row is made anew.
  const AppModel* app = pane_.app();
  if (app != app_ || (app && app->spaces() != spaces_)) {
    app_ = app;
    // make() takes the space names from this copy, so it is replaced before the loop makes any
    // row.
    spaces_ = app ? app->spaces() : std::vector<FfiSpace>{};
    made_.clear();
  }
  const bool running = which_ == Which::inProgress;
  const auto& list = running ? pane_.in_progress() : pane_.recent();
  const auto& versions = running ? pane_.in_progress_versions() : pane_.recent_versions();
  std::unordered_map<std::uint64_t, std::size_t> at;
  constexpr auto kNowhere = static_cast<std::size_t>(-1);
  // moved_to[j] is the new place of old row j. Its values can be moved out only once, so a second
  // hit has to copy them from that new place.
  std::vector<std::size_t> moved_to(made_.size(), kNowhere);
  std::vector<Made> made;
  made.reserve(list.size());
  std::vector<Row> rows;
  rows.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint64_t version = versions[i];
    std::optional<std::size_t> kept;
    // Example with a new transfer in front: old versions {4, 5}, new ones {9, 4, 5}. Row 0 is not
    // found and is made; rows 1 and 2 don't match in place, but the index leads them to old rows 0
    // and 1.
    if (i < made_.size() && made_[i].version == version) {
      kept = i;
    } else if (i >= made_.size() || made_[i].id != list[i].id) {
      if (at.empty()) {
        // emplace keeps the first of equal numbers, so every copy of a transfer listed twice leads
        // to the same old row.
        for (std::size_t j = 0; j < made_.size(); ++j) at.emplace(made_[j].version, j);
      }
      if (const auto found = at.find(version); found != at.end()) kept = found->second;
    }
    if (kept) {
      // A transfer listed twice shares its values.
      if (moved_to[*kept] != kNowhere) {
        Made copy = made[moved_to[*kept]];
        made.push_back(std::move(copy));
      } else {
        moved_to[*kept] = made.size();
        made.push_back(std::move(made_[*kept]));
      }
    } else {
      made.push_back(make(list[i], version));
    }
    rows.push_back({made.back().key, made.back().values});
  }
  made_ = std::move(made);
  set_rows(std::move(rows));
}

// The values follow the role order of the constructor. Running rows leave detail, status and
// colour empty; recent rows leave "row" empty.
UploadsListModel::Made UploadsListModel::make(const FfiTransfer& t, std::uint64_t version) const {
  Made made;
  made.id = t.id;
  made.version = version;
  made.key = QString::fromStdString(t.id);
  if (which_ == Which::inProgress) {
    made.values = {made.key, transfer_row::row(t), QString::fromStdString(t.name), {}, {}, {}};
  } else {
    const auto status = uploads_pane::recent_status(t);
    made.values = {made.key,
                   {},
                   QString::fromStdString(t.name),
                   QString::fromStdString(uploads_pane::recent_detail(t, spaces_)),
                   QString::fromStdString(status.text),
                   QString::fromStdString(status.colour)};
  }
  return made;
}

}  // namespace ostravane_app
