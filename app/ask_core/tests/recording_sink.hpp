#pragma once
// The engine suites' turn sink and main thread. RecordingSink stands for the
// chat state's sink: it holds the turn's cancel (a fake::Cancel), drops
// every event once that is set, and records the others with the thread each
// came on. AskMainThread makes the test's thread the main thread: a Qt
// event loop behind the installed main executor.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app::testing {

class RecordingSink {
 public:
  struct Entry {
    AskEvent event;
    std::thread::id thread;
    bool on_main = false;  // the main executor's thread
  };

  explicit RecordingSink(std::shared_ptr<ostravane_bindings::fake::Cancel> cancel =
                             std::make_shared<ostravane_bindings::fake::Cancel>())
      : state_(std::make_shared<State>()) {
    state_->cancel = std::move(cancel);
  }

  // The turn's cancel, to hand to the run.
  const std::shared_ptr<ostravane_bindings::fake::Cancel>& cancel() const { return state_->cancel; }

  // The sink to hand to the run; it may outlive this object.
  AskSink sink() const {
    return [state = state_](const AskEvent& event) {
      if (state->cancel->isCancelled()) {
        return;
      }
      const auto main = ostravane_platform::MainExecutor::main();
      std::lock_guard lock(state->mu);
      state->entries.push_back({event, std::this_thread::get_id(), main->is_current()});
    };
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(state_->mu);
    return state_->entries;
  }
  // The text pieces recorded, joined.
  std::string text() const {
    std::string joined;
    for (const Entry& e : entries()) {
      if (const auto* t = std::get_if<AskEvent::Text>(&e.event.value)) joined += t->text;
    }
    return joined;
  }
  // Whether every event recorded came on the main thread.
  bool all_on_main() const {
    for (const Entry& e : entries()) {
      if (!e.on_main) return false;
    }
    return true;
  }

 private:
  struct State {
    std::shared_ptr<ostravane_bindings::fake::Cancel> cancel;
    mutable std::mutex mu;
    std::vector<Entry> entries;
  };
  std::shared_ptr<State> state_;
};

class AskMainThread : public ::testing::Test {
 protected:
  AskMainThread() {
    ostravane_testing::qt_application();
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
  }
  ~AskMainThread() override {
    ostravane_platform::MainExecutor::install(before_);
    main_->stop();
  }

  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
};

}  // namespace ostravane_app::testing
