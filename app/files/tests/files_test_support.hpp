#pragma once
// The file window's suites: FakeCore, the manual scheduler, the memory
// pasteboard and the recording provider host (whose manager calls show the
// working-set signals). The test's thread is the main thread: the models'
// tasks run on the Qt event loop, and time moves only with the scheduler.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_app_files/file_tab.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_ffi::FfiError;
using ostravane_testing::pump_until;

[[maybe_unused]] CallError failure(std::string message) {
  return FfiError(FfiError::Case::Network, std::move(message));
}

[[maybe_unused]] ostravane_ffi::FfiNode file_node(std::string mime = "video/mp4") {
  ostravane_ffi::FfiNode n;
  n.id = "f1";
  n.space_id = "sp";
  n.name = "clip.mov";
  n.head_version_id = "v3";
  n.mime = std::move(mime);
  return n;
}

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    // The space's domain, so that its signals reach a manager.
    std::promise<void> added;
    ostravane_platform::ProviderManager::add(
        {ostravane_kit::DomainManager::domain_identifier("sp"), "Space"},
        [&](auto) { added.set_value(); });
    added.get_future().wait();
    host_->clear_record();
  }
  ~FilesTest() override {
    // Answers still queued on the host's pool find no handler reading this
    // fixture.
    core_->retire();
    pump_until([] { return true; });
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  FileTabServices services() { return {core_, scheduler_, pasteboard_}; }

  int signals_of(const std::string& space) const {
    const auto calls = host_->manager_calls();
    return static_cast<int>(std::ranges::count_if(calls, [&](const auto& c) {
      return c.kind == ostravane_platform::ManagerCallKind::signal_enumerator && c.domain == space;
    }));
  }

  // Moves the clock, then waits until the tasks that woke have gone back
  // to sleep (`timers` waits pending).
  void step(std::chrono::milliseconds by, std::size_t timers = 1) {
    scheduler_->advance(by);
    clock_ms_ = scheduler_->now().count();
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == timers; }));
  }

  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<ostravane_platform::ProviderHost> host_ =
      ostravane_platform::ProviderHost::start({xdg_.root() / "provider", nullptr});
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<ostravane_platform::MemoryPasteboard> pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  // The clock as the core's handlers (on the host's pool) read it.
  std::atomic<long long> clock_ms_{0};
};

}  // namespace
}  // namespace ostravane_app
