#pragma once
// SpotlightIndex: every file and folder of the person's spaces in the
// desktop's search index (a SearchIndexSink), fed from the core's index feed
// "spotlight". A pass asks the core for batches of at most 500 nodes, one
// space at a time, writes or deletes their items, confirms each batch and
// yields the main thread after it; it deletes the items of spaces the
// account no longer has, and restarts the feed after a reset. Failures go
// to the host's log; nothing is shown to the person. Main thread only; the
// feed's calls, which read the mirror for a whole batch, run one at a time
// on a thread of their own while the main thread goes on.
//
// The pass runs as a task of the index's own: sync() starts it and returns,
// sync_and_wait() returns when it ends. A sync while a pass runs only asks
// for one more pass, however many come in. A reset while a pass waits
// empties the index; the pass then writes and confirms nothing more and goes
// on to its repeat, which starts the feed over.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/search_index.hpp"

namespace ostravane_app {

class SpotlightIndex final : public SearchIndex {
 public:
  static constexpr const char* kFeed = "spotlight";
  static constexpr std::uint32_t kBatchNodes = 500;
  // In the shared preferences: indexing is on (true when absent or not a
  // Boolean); the next pass must start the feed over; the spaces whose
  // items the index held after the last pass.
  static constexpr const char* kEnabledKey = "spotlightEnabled";
  static constexpr const char* kNeedsResetKey = "spotlightNeedsReset";
  static constexpr const char* kSpacesKey = "spotlightSpaces";

  struct Options {
    std::shared_ptr<ostravane_platform::SearchIndexSink> sink;
    std::optional<Prefs> prefs;                              // Prefs::shared() when absent
    std::shared_ptr<ostravane_platform::MainExecutor> main;  // the installed one when null
  };
  explicit SpotlightIndex(Options options);
  // A pass still running stops at its next turn; whoever waits for it
  // resumes.
  ~SpotlightIndex() override;
  SpotlightIndex(const SpotlightIndex&) = delete;
  SpotlightIndex& operator=(const SpotlightIndex&) = delete;

  // The model whose session and spaces are indexed (held weakly).
  void connect(AppModel* model) override;
  void sync() override;
  boost::asio::awaitable<void> sync_and_wait() override;
  // Marks the feed for a restart, forgets the indexed spaces and empties the
  // index; makes no core call.
  boost::asio::awaitable<void> reset() override;

  bool running() const { return running_; }
  bool again() const { return again_; }

  // The item of one node of the feed.
  static ostravane_platform::SearchIndexItem item(const ostravane_ffi::FfiIndexItem& entry);

 private:
  bool may_index() const;
  // Starts a pass when one may run and none does (true), else asks for a
  // repeat of the running one.
  bool start();
  boost::asio::awaitable<void> run();
  // One pass: false when it failed (logged), which ends every repeat.
  boost::asio::awaitable<bool> pass();
  void finish();

  std::shared_ptr<ostravane_platform::SearchIndexSink> sink_;
  Prefs prefs_;
  std::shared_ptr<ostravane_platform::MainExecutor> main_;
  QPointer<AppModel> model_;
  bool running_ = false;
  bool again_ = false;
  // Counted at the start of every reset: a pass that sees it move after a
  // wait stops writing.
  std::uint64_t resets_ = 0;
  std::vector<std::function<void()>> waiting_;
  // The owner of the pass's task: the task goes with the index.
  std::unique_ptr<QObject> tasks_ = std::make_unique<QObject>();
};

}  // namespace ostravane_app
