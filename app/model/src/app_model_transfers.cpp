// The model's transfer notices and reports, the mounted spaces and the
// transfer actions.

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/system_executor.hpp>

#include "app_model_internal.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/failure_report.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using namespace detail;
using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiTransfer;

namespace {

// The applications whose reads are the file manager's own: besides the
// platform's "Finder", the names the file system front end reports for
// the common file managers.
constexpr std::array<std::string_view, 7> kFileManagers = {"Finder", "nautilus", "dolphin", "nemo",
                                                           "thunar", "caja",     "pcmanfm"};

// File manager names must match exactly, case included, while any name that begins with
// "Ostravane" counts as the app's own: "nautilus" passes, "Nautilus" does not.
bool asked_by_file_manager_or_us(std::string_view app) {
  return std::ranges::find(kFileManagers, app) != kFileManagers.end() ||
         app.starts_with("Ostravane");
}

std::string_view domain_name(ostravane_platform::ErrorDomain domain) {
  switch (domain) {
    case ostravane_platform::ErrorDomain::file_provider:
      return "fileprovider";
    case ostravane_platform::ErrorDomain::cocoa:
      return "cocoa";
    case ostravane_platform::ErrorDomain::posix:
      return "posix";
  }
  return "fileprovider";
}

}  // namespace

// Takes over a fresh transfer list and keeps transfer_versions_ parallel to it: an unchanged entry
// keeps its number even when it moves, and a new or changed one gets the next number. With a at 1,
// b at 2 and the counter at 2, a list of b unchanged and then a changed gets the versions 2 and 3.
// Returns false, with nothing replaced or signalled, when content and order are as before.
bool AppModel::publish_transfers(std::vector<FfiTransfer> transfers) {
  // Each transfer is compared with the one of its id in the last list: at
  // the same place first, as on most ticks, and through an index of the
  // ids only when the places moved.
  std::vector<std::uint64_t> versions(transfers.size());
  // The sizes are compared up front because a transfer dropped from the end leaves every remaining
  // one matching at its place, so the loop alone would not see it.
  bool same = transfers.size() == transfers_.size();
  // The keys are views into the ids held by transfers_, so the index must not be used once
  // transfers_ is replaced further down.
  std::unordered_map<std::string_view, std::size_t> at;
  const auto old_index = [&](std::size_t i) -> std::optional<std::size_t> {
    if (i < transfers_.size() && transfers_[i].id == transfers[i].id) return i;
    if (at.empty()) {
      for (std::size_t j = 0; j < transfers_.size(); ++j) at.try_emplace(transfers_[j].id, j);
    }
    const auto found = at.find(transfers[i].id);
    if (found == at.end()) return std::nullopt;
    return found->second;
  };
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const auto old = old_index(i);
    // An id with no old entry gives an empty optional, which differs from any index, so this
    // catches both new and moved transfers.
    if (old != i) same = false;
    if (old && transfers_[*old] == transfers[i]) {
      versions[i] = transfer_versions_[*old];
    } else {
      same = false;
      versions[i] = ++last_transfer_version_;
    }
  }
  if (same) return false;
  // Both vectors are replaced before the signal, so that a directly connected slot reads a list
  // and versions that belong together.
  transfers_ = std::move(transfers);
  transfer_versions_ = std::move(versions);
  Q_EMIT transfersChanged();
  return true;
}

// Tells the person, once per transfer id, that another application is reading a large file in
// full. A transfer that names no app is passed over unmarked, so a later call that names one can
// still announce it.
void AppModel::notify_full_downloads(const std::vector<FfiTransfer>& transfers) {
  using ostravane_platform::localized;
  for (const auto& t : transfers) {
    if (t.direction != "down" || t.state == "done" || t.state == "failed") continue;
    if (t.total < kFullDownloadNotice || told_full_downloads_.contains(t.id)) continue;
    if (!t.app || t.app->empty() || asked_by_file_manager_or_us(*t.app)) continue;
    told_full_downloads_.insert(t.id);
    if (!services_.notifier) continue;
    ostravane_platform::NotificationRequest request;
    request.id = "full-" + t.id;
    request.title = localized("%@ is downloading all of “%@”",
                              {std::string_view(*t.app), std::string_view(t.name)});
    // The formatter takes a signed count, so a total above INT64_MAX is capped instead of turning
    // negative in the cast.
    const std::string size = ostravane_platform::format_byte_count(static_cast<std::int64_t>(
        std::min<std::uint64_t>(t.total, static_cast<std::uint64_t>(INT64_MAX))));
    request.body = localized("%@ in full, because %@ asked for the whole file. ",
                             {std::string_view(size), std::string_view(*t.app)}) +
                   localized(
                       "To watch without waiting, press Space on it in Finder or use Quick "
                       "Preview.");
    if (t.node_id) {
      const ostravane_kit::OstravaneLink link{t.space_id, *t.node_id,
                                              ostravane_kit::OstravaneLink::Action::preview};
      request.user_info["link"] = link.url().toString().toStdString();
    }
    services_.notifier->add(std::move(request));
  }
}

// Handles each failed transfer id once. The id is marked before report_failure runs, so a report
// dropped there is not tried again for that transfer.
void AppModel::report_failed_transfers(const std::vector<FfiTransfer>& transfers) {
  for (const auto& t : transfers) {
    if (t.state != "failed" || reported_transfers_.contains(t.id)) continue;
    reported_transfers_.insert(t.id);
    const std::string kind = t.direction == "up" ? "upload" : "download";
    const std::string message = t.error ? *t.error : "The transfer failed.";
    const std::string detail = std::to_string(t.done) + " of " + std::to_string(t.total) + " bytes";
    report_failure(kind, message, detail, session_);
  }
}

// Sends a report unless the preference is unset or off, there is no session, or the same kind and
// message went out less than kFailureReportInterval ago. The report is gathered in the caller;
// only the sending is left to a coroutine.
void AppModel::report_failure(const std::string& kind, const std::string& message,
                              const std::string& detail,
                              std::shared_ptr<ostravane_kit::OstravaneSession> session) {
  if (!prefs_.boolean(kFailureReports).value_or(false) || !session) return;
  // The detail stays out of the key, so two downloads that fail with the same message at 10 and at
  // 500 bytes count as one failure within the interval.
  const std::string key = kind + "|" + message;
  const std::int64_t now = services_.now_ms();
  constexpr std::int64_t kInterval =
      std::chrono::duration_cast<std::chrono::milliseconds>(kFailureReportInterval).count();
  // A clock set back gives a negative interval, which counts as too soon.
  if (auto last = failure_report_last_sent_.find(key);
      last != failure_report_last_sent_.end() && now - last->second < kInterval) {
    return;
  }
  // Stamped before the send, so an attempt that fails also holds back the next one.
  failure_report_last_sent_[key] = now;

  ostravane_ffi::FfiFailureReport report;
  report.kind = kind;
  report.message = message;
  report.detail = detail;
  report.app_version = updater().current_version();
  report.os = failure_report_system();
  report.device = failure_report_device_model();
  // Never a file's name, a path, an address or a ticket: the tail is
  // scrubbed before it leaves the process.
  report.log_tail = scrub_log_tail(failure_report_log_tail(
      services_.log_directory.empty() ? ostravane_kit::OstravaneSession::log_directory()
                                      : services_.log_directory));
  // The session goes back to the main thread to be released there.
  auto main = services_.main;
  // The closure is passed uncalled, so co_spawn keeps it and its captures alive while the
  // coroutine runs. It does not capture the model.
  boost::asio::co_spawn(
      boost::asio::system_executor(),
      [session = std::move(session), report = std::move(report),
       main]() mutable -> boost::asio::awaitable<void> {
        (void)co_await session->core().send_failure_report(std::move(report));
        main->post([held = std::move(session)] {});
      },
      boost::asio::detached);
}

std::vector<FfiSpace> AppModel::mounted_spaces() const {
  std::vector<FfiSpace> out;
  for (const auto& s : spaces_) {
    if (!unmounted_space_ids_.contains(s.id)) out.push_back(s);
  }
  return out;
}

// Changes the set of unmounted ids, then publishes it, stores it and applies it, in that order:
// the later steps read unmounted_space_ids_ back.
boost::asio::awaitable<void> AppModel::set_mounted(FfiSpace space, bool mounted) {
  std::set<std::string> ids = unmounted_space_ids_;
  if (mounted) {
    ids.erase(space.id);
  } else {
    ids.insert(space.id);
  }
  // Ids of spaces that are gone are dropped: with spaces a and b and the stored ids a and z,
  // unmounting b leaves a and b. An empty list is skipped because it would match no id and wipe
  // the whole set.
  if (!spaces_.empty()) {
    std::erase_if(ids, [this](const std::string& id) {
      return std::ranges::none_of(spaces_, [&](const FfiSpace& s) { return s.id == id; });
    });
  }
  publish(unmounted_space_ids_, std::move(ids), &AppModel::unmountedSpaceIdsChanged);
  // A set is already sorted.
  const std::vector<std::string> stored(unmounted_space_ids_.begin(), unmounted_space_ids_.end());
  if (auto written = prefs_.set_strings(kUnmountedSpaces, stored); !written) {
    model_log().error("the unmounted spaces could not be stored: " + written.error().to_string());
  }
  co_await apply_spaces(spaces_);
}

// Works on its own copy of the list, so the filter below leaves the model's spaces_ whole when
// set_mounted passes it in.
boost::asio::awaitable<void> AppModel::apply_spaces(std::vector<FfiSpace> spaces) {
  std::erase_if(spaces, [this](const FfiSpace& s) { return unmounted_space_ids_.contains(s.id); });
  const std::size_t count = spaces.size();
  auto synced = co_await ostravane_kit::DomainManager::sync(std::move(spaces));
  // Another program hosting the profile is no failure to report.
  if (synced || mount_problem_) co_return;
  const auto& error = synced.error();
  report_failure("mount", error.describe(),
                 std::string(domain_name(error.domain)) + " " + std::to_string(error.code) + ", " +
                     std::to_string(count) + " space(s)",
                 session_);
}

void AppModel::show_error(const ostravane_bindings::CallError& error) {
  show_error(error_message(error));
}

void AppModel::set_transfer_settings(const ostravane_ffi::FfiTransferSettings& settings) {
  if (!session_) return;
  if (auto set = session_->core().set_transfer_settings(settings); !set) {
    show_error(set.error());
    return;
  }
  // Published only after the core has accepted the settings, so a refused change leaves
  // transfer_settings_ as it was.
  publish(transfer_settings_, settings, &AppModel::transferSettingsChanged);
  refresh_status();
}

void AppModel::retry_failed_uploads() {
  if (!session_) return;
  // The lambda captures nothing and is called at once: its parameters are copied into the
  // coroutine frame, whereas captures would die with the temporary closure. The shared pointer
  // keeps the session alive until the coroutine ends.
  spawn(
      [](AppModel* self,
         std::shared_ptr<ostravane_kit::OstravaneSession> session) -> boost::asio::awaitable<void> {
        auto retried = co_await session->core().retry_failed_uploads();
        if (!retried) self->show_error(retried.error());
        self->refresh_status();
      }(this, session_),
      "retry uploads");
}

void AppModel::pause_transfer(const std::string& id) {
  if (!session_) return;
  if (auto paused = session_->core().pause_transfer(id); !paused) show_error(paused.error());
  refresh_status();
}

// With uploads a, b and c held by the general pause, resuming b first pauses a and c one by one,
// then lifts the general pause, then resumes b. Lifting it earlier would let a and c start.
void AppModel::resume_transfer(const std::string& id) {
  if (!session_) return;
  auto& core = session_->core();
  if (transfer_settings_.uploads_paused) {
    // Every other running upload is paused by itself, so that lifting the
    // pause sets only this one going.
    for (const auto& t : transfers_) {
      if (t.id == id || t.direction != "up") continue;
      if (t.state == "done" || t.state == "failed" || t.state == "cancelled" ||
          t.state == "paused") {
        continue;
      }
      (void)core.pause_transfer(t.id);
    }
    auto settings = transfer_settings_;
    settings.uploads_paused = false;
    set_transfer_settings(settings);
  }
  spawn(
      [](AppModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
         std::string id) -> boost::asio::awaitable<void> {
        auto resumed = co_await session->core().resume_transfer(std::move(id));
        if (!resumed) self->show_error(resumed.error());
        self->refresh_status();
      }(this, session_, id),
      "resume transfer");
}

// The space is looked up before the coroutine starts, because transfers_ may have been replaced by
// the time the cancel returns. An id not in the list is still sent to the core, but no space is
// signalled.
void AppModel::cancel_transfer(const std::string& id) {
  if (!session_) return;
  std::optional<std::string> space;
  for (const auto& t : transfers_) {
    if (t.id == id) {
      space = t.space_id;
      break;
    }
  }
  spawn(
      [](AppModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string id,
         std::optional<std::string> space) -> boost::asio::awaitable<void> {
        auto cancelled = co_await session->core().cancel_transfer(std::move(id));
        if (!cancelled) self->show_error(cancelled.error());
        if (space) ostravane_kit::DomainManager::signal(*space);
        self->refresh_status();
      }(this, session_, id, std::move(space)),
      "cancel transfer");
}

}  // namespace ostravane_app
