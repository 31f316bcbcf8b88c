#pragma once
// What the extension's suites share: a process set up as the extension's
// (XDG folders in a temporary folder, file secrets, a thread main executor),
// FakeCore makers whose cores are signed in and list the test's spaces, a
// ProviderHost playing the system, and observers that record what an
// enumerator tells them and check its calling rules.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_fileprovider::testing {

namespace op = ostravane_platform;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_bindings::FakeCoreMaker;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiNode;
using ostravane_ffi::FfiSpace;

inline constexpr const char* kSpace = "spc_1";
inline constexpr const char* kRoot = "nod_root";

inline FfiNode file_node(std::string id, std::string name, std::string parent = kRoot) {
  FfiNode n;
  n.id = std::move(id);
  n.space_id = kSpace;
  n.parent_id = std::move(parent);
  n.name = std::move(name);
  n.head_version_id = "ver_" + n.id;
  n.size = 10;
  return n;
}

inline FfiError core_error(FfiError::Case c, std::string message = "it broke") {
  return FfiError(c, std::move(message));
}

inline op::ProviderError fp_error(int code) { return op::ProviderError::file_provider(code); }

// The process as the extension finds it, and the makers of its cores.
class ExtensionTest : public ::testing::Test {
 protected:
  ExtensionTest() {
    xdg_.set("OSTRAVANE_SECRET_STORE", "file");
    before_ = op::MainExecutor::install(main_);
    maker_.prepare([this](FakeCore& core) { script(core); });
  }
  ~ExtensionTest() override {
    host_.reset();
    ext_.reset();
    maker_.retire();
    main_->stop();
    op::MainExecutor::install(before_);
  }

  // Signed in; `spaces()` lists spaces_ (or fails with spaces_error_);
  // `pull` and `anchor` answer pull_anchor_, `presence_anchor` 0.
  void script(FakeCore& core) {
    core.ops.current_user.handle([this]() -> std::optional<ostravane_ffi::FfiUser> {
      if (!signed_in_) return std::nullopt;
      return ostravane_ffi::FfiUser{"usr_1", "ada@example.com", "Ada", false};
    });
    core.ops.spaces.handle([this]() -> CallResult<std::vector<FfiSpace>> {
      std::lock_guard lock(mu_);
      if (spaces_error_) return std::unexpected(*spaces_error_);
      return spaces_;
    });
    core.ops.pull.handle(
        [this](const std::string&) -> CallResult<std::uint64_t> { return pull_anchor_.load(); });
    core.ops.anchor.handle(
        [this](const std::string&) -> CallResult<std::uint64_t> { return pull_anchor_.load(); });
    core.ops.presence_anchor.handle([]() -> CallResult<std::uint64_t> { return 0; });
  }

  void set_spaces(std::vector<FfiSpace> spaces) {
    std::lock_guard lock(mu_);
    spaces_ = std::move(spaces);
  }
  void fail_spaces(std::optional<CallError> error) {
    std::lock_guard lock(mu_);
    spaces_error_ = std::move(error);
  }
  static FfiSpace space(std::string role = "editor") {
    return FfiSpace{kSpace, "Films", std::move(role), kRoot, 0};
  }

  std::shared_ptr<FileProviderExtension> make_extension(std::string space_id = kSpace) {
    ext_ =
        FileProviderExtension::make(op::Domain{op::DomainIdentifier(space_id), "Films"}, {&maker_});
    return ext_;
  }
  FakeCore& core() { return *maker_.core(); }

  // Starts the host, with the extension made by `core_maker_`, and adds
  // the space's domain (`space_id`).
  void start_host(const std::string& space_id = kSpace) {
    host_ = op::ProviderHost::start(
        {host_root_.path(),
         [this](const op::Domain& d) -> std::shared_ptr<op::ReplicatedExtension> {
           auto made = FileProviderExtension::make(d, {core_maker_});
           std::lock_guard lock(mu_);
           made_ = made;
           return made;
         },
         std::chrono::milliseconds(30000), nullptr, timer_});
    std::promise<std::expected<void, op::ProviderError>> added;
    host_->add(op::Domain{op::DomainIdentifier(space_id), "Films"},
               [&](std::expected<void, op::ProviderError> r) { added.set_value(r); });
    ASSERT_TRUE(added.get_future().get().has_value());
  }
  // The extension the host made (after its first request).
  std::shared_ptr<FileProviderExtension> hosted() {
    std::lock_guard lock(mu_);
    return made_.lock();
  }
  static op::DomainIdentifier domain() { return op::DomainIdentifier(kSpace); }

  // Runs `fn` on the main executor and waits for it.
  void on_main(std::function<void()> fn) {
    std::promise<void> done;
    main_->post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(pool(), std::move(op), boost::asio::use_future).get();
  }
  // One for the whole program: a call's last completion can still be let go
  // of on the core's own threads just after the wait above has returned, and
  // then releases its hold on this pool; a pool of the test's own would be
  // gone by then, once the test is quick to end.
  static boost::asio::thread_pool& pool() {
    static auto* const pool = new boost::asio::thread_pool(1);
    return *pool;
  }

  // The cancel tokens of downloads and ranges are the core library's; the
  // fake core's call logs keep them until the very end.
  ostravane_bindings::ScopedEntries entries_{ostravane_bindings::library_entries()};
  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<op::ThreadMainExecutor> main_ = std::make_shared<op::ThreadMainExecutor>();
  std::shared_ptr<op::MainExecutor> before_;
  FakeCoreMaker maker_;
  // What makes the extensions' cores: null for the core library's.
  ostravane_bindings::CoreMaker* core_maker_ = &maker_;
  std::atomic<bool> signed_in_ = true;
  std::atomic<std::uint64_t> pull_anchor_ = 7;
  std::mutex mu_;
  std::vector<FfiSpace> spaces_{space()};
  std::optional<CallError> spaces_error_;
  std::shared_ptr<FileProviderExtension> ext_;
  std::weak_ptr<FileProviderExtension> made_;
  ostravane_testing::TempDir host_root_{"ostravane-fp-host"};
  // The host's timer: time moves when a test says so.
  std::shared_ptr<op::ManualTimer> timer_ = std::make_shared<op::ManualTimer>();
  std::shared_ptr<op::ProviderHost> host_;
};

// What both recorders share: one finish, counted breaches, a wait for it.
class Recorder {
 public:
  // Waits for the finish.
  void wait() { done_.get_future().wait(); }
  int breaches_ = 0;

 protected:
  // Runs `set` under the lock at the first finish; a later one is a breach.
  template <class F>
  void finish(F set) {
    {
      std::lock_guard lock(mu_);
      if (finished_) {
        ++breaches_;
        return;
      }
      finished_ = true;
      set();
    }
    done_.set_value();
  }
  std::mutex mu_;
  bool finished_ = false;

 private:
  std::promise<void> done_;
};

// Records one listing page and the breaches of the observer rules.
class PageRecorder final : public op::EnumerationObserver, public Recorder {
 public:
  void did_enumerate(std::vector<op::ItemPtr> items) override {
    std::lock_guard lock(mu_);
    if (finished_ || enumerated_) ++breaches_;
    enumerated_ = true;
    items_ = std::move(items);
  }
  void finish_enumerating(std::optional<op::Page> next) override {
    finish([&] { next_ = std::move(next); });
  }
  void finish_enumerating_with_error(op::ProviderError error) override {
    finish([&] { error_ = error; });
  }

  std::vector<op::ItemPtr> items_;
  bool enumerated_ = false;
  std::optional<op::Page> next_;
  std::optional<op::ProviderError> error_;
};

// Records one change enumeration and the breaches of the observer rules.
class ChangeRecorder final : public op::ChangeObserver, public Recorder {
 public:
  void did_update(std::vector<op::ItemPtr> items) override {
    std::lock_guard lock(mu_);
    if (finished_ || updated_calls_ > 0 || deleted_calls_ > 0) ++breaches_;
    ++updated_calls_;
    updated_ = std::move(items);
  }
  void did_delete_items(std::vector<op::ItemIdentifier> ids) override {
    std::lock_guard lock(mu_);
    if (finished_ || deleted_calls_ > 0) ++breaches_;
    ++deleted_calls_;
    deleted_ = std::move(ids);
  }
  void finish_enumerating_changes(op::SyncAnchor anchor, bool more) override {
    finish([&] {
      anchor_ = std::move(anchor);
      more_ = more;
    });
  }
  void finish_enumerating_with_error(op::ProviderError error) override {
    finish([&] { error_ = error; });
  }

  std::vector<op::ItemPtr> updated_;
  std::vector<op::ItemIdentifier> deleted_;
  int updated_calls_ = 0;
  int deleted_calls_ = 0;
  std::optional<op::SyncAnchor> anchor_;
  bool more_ = false;
  std::optional<op::ProviderError> error_;
};

}  // namespace ostravane_fileprovider::testing
