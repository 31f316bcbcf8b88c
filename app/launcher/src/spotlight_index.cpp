#include "ostravane_app/spotlight_index.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_platform/content_type.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_app {

namespace {

using ostravane_bindings::CallResult;
using ostravane_ffi::FfiIndexBatch;
using ostravane_platform::SearchIndexItem;

const ostravane_platform::Log& log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "Spotlight");
  return log;
}

void log_failure(std::string_view description) {
  log().error("Ostravane Spotlight: " + std::string(description));
}

// A folder path's components, empty ones dropped ("a//b/": a, b).
std::vector<std::string> components(std::string_view folder) {
  std::vector<std::string> out;
  while (!folder.empty()) {
    const auto slash = folder.find('/');
    const auto part = folder.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    folder.remove_prefix(slash + 1);
  }
  return out;
}

// The feed's calls read the whole mirror for a batch (tens of milliseconds
// for 500 nodes, more under load): they run here, one at a time, so that
// the main thread goes on with other work meanwhile.
boost::asio::thread_pool& feed_thread() {
  static boost::asio::thread_pool pool(1);
  return pool;
}

// Runs `call` on the feed's thread; the caller resumes on its own executor
// with the answer.
template <class Answer>
boost::asio::awaitable<Answer> on_feed_thread(std::function<Answer()> call) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Answer)>(
      [](auto handler, std::function<Answer()> call) {
        auto executor = boost::asio::get_associated_executor(handler);
        boost::asio::post(feed_thread(), [handler = std::move(handler), call = std::move(call),
                                          executor]() mutable {
          auto answer = call();
          // What the call held (the session) goes here, before the caller
          // can resume: never last on this thread.
          call = nullptr;
          boost::asio::post(executor,
                            [handler = std::move(handler), answer = std::move(answer)]() mutable {
                              std::move(handler)(std::move(answer));
                            });
        });
      },
      boost::asio::use_awaitable, std::move(call));
}

}  // namespace

SpotlightIndex::SpotlightIndex(Options options)
    : sink_(std::move(options.sink)),
      prefs_(options.prefs ? std::move(*options.prefs) : Prefs::shared()),
      main_(options.main ? std::move(options.main) : ostravane_platform::MainExecutor::main()) {}

SpotlightIndex::~SpotlightIndex() {
  tasks_.reset();
  for (auto& resume : std::exchange(waiting_, {})) resume();
}

void SpotlightIndex::connect(AppModel* model) { model_ = model; }

SearchIndexItem SpotlightIndex::item(const ostravane_ffi::FfiIndexItem& entry) {
  const auto& node = entry.node;
  SearchIndexItem out;
  out.identifier = node.space_id + "." + node.id;
  out.domain = node.space_id;
  out.content_type =
      ostravane_platform::ContentType::of_item(node.is_dir, node.mime.value_or(""), node.name)
          .identifier();
  out.title = node.name;
  out.display_name = node.name;
  const auto folders = components(entry.folder);
  out.description = "Ostravane · " + entry.space_name;
  for (const auto& f : folders) out.description += " › " + f;
  out.keywords = {"Ostravane", entry.space_name};
  out.keywords.insert(out.keywords.end(), folders.begin(), folders.end());
  out.modified = static_cast<double>(node.mtime_ms) / 1000.0;
  if (!node.is_dir) out.size = node.size;
  return out;
}

bool SpotlightIndex::may_index() const {
  if (!prefs_.boolean(kEnabledKey).value_or(true)) return false;
  if (!sink_ || !sink_->available()) return false;
  // Signed out, the session stays but nobody's files are to be indexed.
  return model_ && model_->signed_in();
}

bool SpotlightIndex::start() {
  if (!may_index()) return false;
  if (running_) {
    again_ = true;
    return false;
  }
  running_ = true;
  spawn_for(tasks_.get(), *main_, run(), "Spotlight pass");
  return true;
}

void SpotlightIndex::sync() { (void)start(); }

boost::asio::awaitable<void> SpotlightIndex::sync_and_wait() {
  if (!start()) co_return;
  // Registered before the pass's first turn, which is a later one.
  co_await until_called(
      [this](std::function<void()> done) { waiting_.push_back(std::move(done)); });
}

boost::asio::awaitable<void> SpotlightIndex::run() {
  try {
    for (;;) {
      again_ = false;
      // Checked again at every pass's first turn: a pass that was asked for
      // before a sign-out, or before the switch went off, writes nothing.
      if (!may_index()) break;
      if (!co_await pass()) break;
      if (!again_) break;
    }
  } catch (const std::exception& e) {
    log_failure(e.what());
  }
  finish();
}

void SpotlightIndex::finish() {
  running_ = false;
  for (auto& resume : std::exchange(waiting_, {})) resume();
}

boost::asio::awaitable<bool> SpotlightIndex::pass() {
  // Held for the pass and by each call: the core stays while they run.
  const auto session = model_->session();
  const std::vector<ostravane_ffi::FfiSpace> spaces = model_->spaces();
  auto sink = sink_;
  const std::uint64_t resets = resets_;
  // After a reset nothing more is written or confirmed; the repeat starts
  // the feed over.
  auto interrupted = [&] {
    if (resets_ == resets) return false;
    again_ = true;
    return true;
  };

  if (prefs_.boolean(kNeedsResetKey).value_or(false)) {
    // Named, not a temporary of the co_await expression.
    std::function<CallResult<void>()> restart = [session] {
      return session->core().index_reset(kFeed);
    };
    const auto restarted = co_await on_feed_thread(std::move(restart));
    if (interrupted()) co_return true;
    if (!restarted) {
      log_failure(ostravane_bindings::describe(restarted.error()));
      co_return false;
    }
    (void)prefs_.set_bool(kNeedsResetKey, false);
  }

  std::set<std::string> current;
  for (const auto& s : spaces) current.insert(s.id);
  std::vector<std::string> gone;
  for (const auto& id : prefs_.strings(kSpacesKey).value_or(std::vector<std::string>{})) {
    if (!current.contains(id)) gone.push_back(id);
  }
  if (!gone.empty()) {
    const auto deleted = co_await sink->delete_domains(std::move(gone));
    if (interrupted()) co_return true;
    if (!deleted) {
      log_failure(deleted.error().message);
      co_return false;
    }
  }
  (void)prefs_.set_strings(kSpacesKey, std::vector<std::string>(current.begin(), current.end()));

  for (;;) {
    std::function<CallResult<std::optional<FfiIndexBatch>>()> changes = [session] {
      return session->core().index_changes(kFeed, kBatchNodes);
    };
    auto next = co_await on_feed_thread(std::move(changes));
    if (interrupted()) co_return true;
    if (!next) {
      log_failure(ostravane_bindings::describe(next.error()));
      co_return false;
    }
    if (!*next) break;
    const auto& batch = **next;
    if (!batch.removes.empty()) {
      std::vector<std::string> ids;
      ids.reserve(batch.removes.size());
      for (const auto& node : batch.removes) ids.push_back(batch.space_id + "." + node);
      const auto deleted = co_await sink->delete_ids(std::move(ids));
      if (interrupted()) co_return true;
      if (!deleted) {
        log_failure(deleted.error().message);
        co_return false;
      }
    }
    if (!batch.upserts.empty()) {
      std::vector<SearchIndexItem> items;
      items.reserve(batch.upserts.size());
      for (const auto& entry : batch.upserts) items.push_back(item(entry));
      const auto written = co_await sink->index(std::move(items));
      if (interrupted()) co_return true;
      if (!written) {
        log_failure(written.error().message);
        co_return false;
      }
    }
    std::function<CallResult<void>()> confirm = [session, space = batch.space_id,
                                                 cursor = batch.cursor] {
      return session->core().index_done(kFeed, space, cursor);
    };
    const auto confirmed = co_await on_feed_thread(std::move(confirm));
    if (!confirmed) {
      log_failure(ostravane_bindings::describe(confirmed.error()));
      co_return false;
    }
    // Other main-thread work runs before the next batch.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    if (interrupted()) co_return true;
  }
  co_return true;
}

boost::asio::awaitable<void> SpotlightIndex::reset() {
  ++resets_;
  auto sink = sink_;
  (void)prefs_.set_bool(kNeedsResetKey, true);
  (void)prefs_.remove(kSpacesKey);
  if (!sink) co_return;
  const auto cleared = co_await sink->delete_all();
  if (!cleared) log().error("Ostravane Spotlight: clearing failed: " + cleared.error().message);
}

}  // namespace ostravane_app
