/*
 * Shows the cache's use and limit, changes the limit and clears the cache. The figures come from
 * AppModel, whose signals are passed on as changed(). A new limit goes from the slider to one
 * worker thread, then back to the main thread, where the figures are refreshed. Clearing is asked
 * for, confirmed and run as a main-thread task that can outlive the pane, which is why its
 * progress flag sits in a shared State.
 */
#include "ostravane_app_settings/cache_pane_model.hpp"

#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_settings/step_slider.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace cache_pane {

std::string usage_text(std::uint64_t usage, std::uint64_t limit) {
  // The limit is in bytes; the shift by 30 gives whole units of 2^30, so 10737418240 is shown as
  // 10.
  return localized("%@ of %llu GB used",
                   {std::string_view(ostravane_kit::CacheSizes::format(usage)), limit >> 30});
}

double bar_value(std::uint64_t usage, std::uint64_t limit) {
  // A limit of 0: the bar's total is 1, its value min(use, 0).
  if (limit == 0) return 0;
  // Use above the limit is cut to it, so the bar stays within 0 and 1: a use of 15 against a limit
  // of 10 gives 1, a use of 5 gives 0.5.
  return static_cast<double>(std::min(usage, limit)) / static_cast<double>(limit);
}

std::string size_label(std::uint64_t gigabytes) { return std::to_string(gigabytes) + " GB"; }

}  // namespace cache_pane

namespace {

const std::vector<std::uint64_t>& cache_choices() {
  static const std::vector<std::uint64_t> out(ostravane_kit::CacheSizes::kChoicesGB.begin(),
                                              ostravane_kit::CacheSizes::kChoicesGB.end());
  return out;
}

// The application's one thread for the core's cache-limit calls, which
// evict down to the new limit before they return: they run one after
// another, in the order they were asked for, never on the UI thread.
class CacheLimitWorker {
 public:
  static CacheLimitWorker& shared() {
    static CacheLimitWorker worker;
    return worker;
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  // Jobs posted before the stop still run, since run() leaves its loop only when the queue is
  // empty; the join waits for them.
  ~CacheLimitWorker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  CacheLimitWorker() : thread_([this] { run(); }) {}
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // The wait ended with nothing queued, so stop_ must be set. Testing the queue rather than
        // stop_ is what lets the remaining jobs finish first.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs with the mutex released, so post() does not wait for a long job.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  // Declared last, so that it is initialised after the mutex, the condition, the queue and the
  // flag: the new thread enters run() at once and uses them all.
  std::thread thread_;
};

}  // namespace

void set_cache_limit_off_ui(AppModel& app, std::uint64_t gigabytes) {
  auto session = app.session();
  if (!session) {
    // No core to set the limit on; the refresh still has the model read its figures anew.
    app.refresh_cache_info();
    return;
  }
  // Capped first, then turned from units of 2^30 into bytes: 2 becomes 2147483648.
  const std::uint64_t bytes = std::min(gigabytes, AppModel::kMaxCacheGigabytes) << 30;
  auto main = ostravane_platform::MainExecutor::main();
  // The job shares ownership of the session, which therefore lives until the call has returned.
  // The model is held weakly and tested only on the main thread, as it may be gone by then.
  CacheLimitWorker::shared().post(
      [session = std::move(session), bytes, main, app = QPointer<AppModel>(&app)] {
        (void)session->core().set_cache_limit(bytes);
        // The figures are refreshed on the main thread once it returned.
        if (main) {
          main->post([app] {
            if (app) app->refresh_cache_info();
          });
        }
      });
}

CachePaneModel::CachePaneModel(QObject* parent) : QObject(parent) {
  evict_ = [] { return ostravane_kit::DomainManager::evict_all(); };
}

CachePaneModel::CachePaneModel(AppModel& app, std::function<boost::asio::awaitable<void>()> evict,
                               QObject* parent)
    : CachePaneModel(parent) {
  if (evict) evict_ = std::move(evict);
  attach(&app);
}

void CachePaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings_ == settings) return;
  settings_ = settings;
  attach(settings_ ? &settings_->app() : nullptr);
  Q_EMIT settingsChanged();
}

// Drops the connections to the former model before taking the new one, so that its signals no
// longer reach this pane. A null model is allowed; the getters then give empty or zero values.
void CachePaneModel::attach(AppModel* app) {
  if (app_) disconnect(app_, nullptr, this, nullptr);
  app_ = app;
  if (app_) {
    connect(app_, &AppModel::cacheUsageChanged, this, &CachePaneModel::changed);
    connect(app_, &AppModel::cacheLimitChanged, this, [this] {
      // The model's limit has changed, so the pending choice is dropped and the slider reads the
      // model again.
      chosen_.reset();
      Q_EMIT changed();
    });
  }
  Q_EMIT changed();
}

QStringList CachePaneModel::size_labels() const {
  QStringList out;
  for (const auto g : cache_choices())
    out.push_back(QString::fromStdString(cache_pane::size_label(g)));
  return out;
}

QString CachePaneModel::usage_text() const {
  if (!app_) return {};
  return QString::fromStdString(cache_pane::usage_text(app_->cache_usage(), app_->cache_limit()));
}

double CachePaneModel::bar_value() const {
  if (!app_) return 0;
  return cache_pane::bar_value(app_->cache_usage(), app_->cache_limit());
}

QString CachePaneModel::clear_title() const {
  return QString::fromStdString(localized(clearing() ? "Clearing…" : "Clear Cache"));
}

// The choice just made wins over the model's limit, which the worker may not have changed yet.
int CachePaneModel::slider_position() const {
  if (!app_) return 0;
  if (chosen_) return static_cast<int>(step_position(cache_choices(), *chosen_));
  return static_cast<int>(step_position(cache_choices(), app_->cache_limit() >> 30));
}

QString CachePaneModel::slider_label() const {
  if (!app_) return {};
  if (chosen_) return QString::fromStdString(cache_pane::size_label(*chosen_));
  return QString::fromStdString(cache_pane::size_label(app_->cache_limit() >> 30));
}

void CachePaneModel::shown() {
  if (app_) app_->refresh_cache_info();
}

void CachePaneModel::askClear() {
  if (!clear_enabled()) return;
  confirming_ = true;
  Q_EMIT changed();
}

void CachePaneModel::cancelClear() {
  confirming_ = false;
  Q_EMIT changed();
}

void CachePaneModel::confirmClear() {
  if (!app_) return;
  confirming_ = false;
  // Set before the task starts, so that the signal already shows the clearing state.
  state_->clearing = true;
  Q_EMIT changed();
  // Not tied to the pane: it ends also after the pane went.
  spawn_main(
      [](std::function<boost::asio::awaitable<void>()> evict, std::shared_ptr<State> state,
         QPointer<AppModel> app, QPointer<CachePaneModel> pane) -> boost::asio::awaitable<void> {
        co_await evict();
        if (app) app->refresh_cache_info();
        state->clearing = false;
        if (pane) Q_EMIT pane->changed();
      }(evict_, state_, QPointer<AppModel>(app_.data()), QPointer<CachePaneModel>(this)),
      "clear cache");
}

void CachePaneModel::setSliderPosition(int position) {
  if (!app_) return;
  // The slider shows the chosen value until the figures come back.
  chosen_ = cache_choices()[step_index(position, cache_choices().size())];
  // The call only queues the change, so the slider and its label move at once by chosen_.
  set_cache_limit_off_ui(*app_, *chosen_);
  Q_EMIT changed();
}

}  // namespace ostravane_app
