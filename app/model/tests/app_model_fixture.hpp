/*
 * Builds one AppModel per test out of fakes and recorders, and takes it apart again in an order
 * that lets queued work finish. A test sets fields such as make_hot_key_ or session_store_, then
 * calls model() or started(), which gathers the services and creates the model. FakeCore's
 * handlers read fields such as spaces_ and status_ when the core is asked, so a test can change an
 * answer midway. Noted core calls land in calls_ and seam calls in journal_, two logs with an
 * order of their own. Tasks run when a test pumps the Qt loop, timers when scheduler_ is advanced.
 */
#pragma once
// The application model's fixture: FakeCore, the manual scheduler, the
// recording seams and an XDG home of its own. The test's thread is the main
// thread: the model's tasks run on the Qt event loop (QtMainExecutor), and
// time moves only with the scheduler.

#include <QNetworkInformation>
#include <QSignalSpy>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app/copy_into.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/failure_report.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_bindings::FakeCoreMaker;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiNotification;
using ostravane_ffi::FfiShelfItem;
using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiSyncStatus;
using ostravane_ffi::FfiTransfer;
using ostravane_ffi::FfiTransferSettings;
using ostravane_platform::HotKeyChoice;
using ostravane_testing::pump_until;

// The Network case hands its message on unchanged, so a test can compare the shown error with the
// very string it passed in here.
CallError failure(std::string message) {
  return FfiError(FfiError::Case::Network, std::move(message));
}

// Ends as soon as it runs; started() puts it in place of the post-sign-in chain.
boost::asio::awaitable<void> noop() { co_return; }

// Sets realtime alone, so two statuses made from the same text compare equal, which the tick tests
// rely on.
FfiSyncStatus status(std::string realtime) {
  FfiSyncStatus s;
  s.realtime = std::move(realtime);
  return s;
}

// An upload at `done` of 100: transfer("t1", 10) and transfer("t1", 20) are one transfer at two
// moments. The unnamed namespace gives each including source its own copy, so one that doesn't
// call it would otherwise get a warning.
[[maybe_unused]] FfiTransfer transfer(std::string id, std::uint64_t done) {
  FfiTransfer t;
  t.id = std::move(id);
  t.space_id = "sp_1";
  t.name = "cut.mov";
  t.direction = "up";
  t.state = "active";
  t.done = done;
  t.total = 100;
  return t;
}

// Name and root node follow from the id: space("a") is called "Space a" and has the root node
// "root-a".
[[maybe_unused]] FfiSpace space(std::string id) {
  FfiSpace s;
  s.id = id;
  s.name = "Space " + id;
  s.role = "editor";
  s.root_node_id = "root-" + id;
  return s;
}

// What the core was asked, from whichever thread asked.
class CoreCalls {
 public:
  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Hands the list over and empties it under one lock, so a call noted meanwhile lands in this
  // result or the next and isn't lost between a read and a clear.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }
  // Leaves the list as it is, so a pump_until condition can poll it and the test can still take()
  // the calls afterwards.
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return calls_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Forwards to a recording stand-in and notes each call in the journal.
class JournalHotKey final : public ostravane_platform::HotKeyRegistrar {
 public:
  // The journal is shared with the other seams, so their entries stand in the order of the calls.
  // `inner` is held by reference and has to outlive this object.
  JournalHotKey(ostravane_platform::RecordingHotKey& inner, Journal journal)
      : inner_(inner), journal_(std::move(journal)) {}
  // The note comes before the inner answer, so a refused registration is in the journal too.
  bool register_key(HotKeyChoice choice) override {
    note(journal_, "hotkey " + std::string(ostravane_platform::raw_value(choice)));
    return inner_.register_key(choice);
  }
  void unregister() override { inner_.unregister(); }

 private:
  ostravane_platform::RecordingHotKey& inner_;
  Journal journal_;
};

// Keeps the registration as a flag. With refuse_unregister set, the attempt is still noted, but
// the answer is an error and the flag stays on.
class JournalLoginItem final : public ostravane_platform::LoginItem {
 public:
  explicit JournalLoginItem(Journal journal) : journal_(std::move(journal)) {}
  bool registered() const override { return on; }
  ostravane_types::Result<void> register_item() override {
    note(journal_, "login.register");
    on = true;
    return {};
  }
  ostravane_types::Result<void> unregister_item() override {
    note(journal_, "login.unregister");
    if (refuse_unregister) return std::unexpected(ostravane_types::CoreError::not_found("no item"));
    on = false;
    return {};
  }
  bool on = false;
  bool refuse_unregister = false;

 private:
  Journal journal_;
};

class AppModelTest : public ::testing::Test {
 protected:
  // The Qt application has to exist before an executor that runs on its event loop. script() is
  // wrapped in a lambda that waits for a core: called straight from this constructor, the virtual
  // call would stop at this class's own version and miss a derived fixture's.
  AppModelTest() {
    ostravane_testing::qt_application();
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    maker_.prepare([this](FakeCore& core) { script(core); });
    user_.id = "u_1";
    user_.email = "ada@example.com";
    user_.display_name = "Ada";
  }
  ~AppModelTest() override {
    // The model goes first, while the fakes it points to are still there.
    model_.reset();
    // Answers still queued on the host's pool find no handler reading this
    // fixture.
    maker_.retire();
    // Waits still pending on the manual clock end (and free their tasks).
    scheduler_->advance(std::chrono::hours(1));
    pump_until([] { return true; });
    // The system's calls still open complete (their answers reach the main
    // thread) before the main executor goes.
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    // Stopped after the last pump, so tasks posted before it have had their turn. The executor
    // found at construction is then put back for the next test.
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // The core as each test changes it; a fixture built on this one adds to it.
  virtual void script(FakeCore& core) {
    // Reads signed_in_ at the time of the call, so a test can sign the person in by setting the
    // flag while the model runs.
    core.ops.current_user.handle(
        [this] { return signed_in_ ? std::optional(user_) : std::nullopt; });
    core.ops.enforce_cache_limit.handle([this]() -> CallResult<std::uint64_t> {
      calls_.note("enforce_cache_limit");
      return 0;
    });
    core.ops.cache_usage_bytes.handle([]() -> CallResult<std::uint64_t> { return 5u; });
    // Fails so that a start has one unreadable value to get past; the cache limit then stays 0.
    core.ops.cache_limit_bytes.handle(
        []() -> CallResult<std::uint64_t> { return std::unexpected(failure("x")); });
    core.ops.sync_status.handle([this] { return status_; });
    core.ops.transfers.handle([this] { return transfers_; });
    core.ops.transfer_settings.handle([this] { return settings_; });
    core.ops.refresh_spaces.handle([this]() -> CallResult<std::vector<FfiSpace>> {
      // Read before the note: once a test sees the note, the list was read.
      auto spaces = spaces_;
      calls_.note("refresh_spaces");
      return spaces;
    });
    core.ops.notifications.handle(
        [this](const bool& unread) -> CallResult<std::vector<FfiNotification>> {
          calls_.note(unread ? "notifications unread" : "notifications");
          return notifications_;
        });
    core.ops.recent_activity.handle(
        [this](const std::uint32_t& limit) -> CallResult<std::vector<ostravane_ffi::FfiActivity>> {
          calls_.note("recent_activity " + std::to_string(limit));
          return std::vector<ostravane_ffi::FfiActivity>{};
        });
    core.ops.shelf.handle(
        [this](const std::string& space) -> CallResult<std::vector<FfiShelfItem>> {
          calls_.note("shelf " + space);
          // The item carries the space that was asked for, so shelf() shows which one was loaded:
          // "sp_2" gives "item-sp_2".
          FfiShelfItem item;
          item.id = "item-" + space;
          item.space_id = space;
          item.kind = "text";
          return std::vector<FfiShelfItem>{item};
        });
  }

  // Runs a model operation to its end on the main thread.
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return testing::run_on_main(*main_, std::move(operation));
  }
  // The registered file-manager locations, as "id name".
  static std::vector<std::string> domains() { return testing::domains(); }

  // Creates the model at the first call and returns the same one afterwards, so seams have to be
  // replaced before that call. now_ms_ is read through a lambda and can be moved at a later time
  // too.
  AppModel& model() {
    if (!model_) {
      AppServices s;
      s.main = main_;
      s.scheduler = scheduler_;
      s.core_maker = &maker_;
      s.token_store = [](const std::string&) {
        return std::make_shared<ostravane_kit::MemoryTokenStore>();
      };
      s.secrets = session_store_;
      s.prefs = prefs_;
      s.data_directory = data_directory_;
      s.log_directory = xdg_.root() / "logs";
      s.now_ms = [this] { return now_ms_; };
      s.notifier = notifier_;
      s.workspace = workspace_;
      s.login_item = login_item_;
      s.make_hot_key = make_hot_key_;
      // A test's own maker wins. Otherwise the action is kept in hot_key_action_, and calling that
      // stands for pressing the shortcut.
      if (!s.make_hot_key) {
        s.make_hot_key = [this](std::function<void()> action) {
          hot_key_action_ = std::move(action);
          return std::make_unique<JournalHotKey>(hot_key_, journal_);
        };
      }
      s.network = network_;
      s.make_search_panel = [this](AppModel&) {
        auto panel = std::make_unique<RecordingLauncherPanel>(journal_);
        // The model owns the panel; panel_ merely points at it, is null until the model asks for
        // one, and must not be used once the model is gone.
        panel_ = panel.get();
        return panel;
      };
      s.search_index = index_;
      s.make_updater = [this](std::function<std::string()>) {
        auto updater = std::make_unique<RecordingUpdateChecker>(journal_);
        updater_ = updater.get();
        return updater;
      };
      s.command_line = cli_;
      s.permissions = permissions_;
      s.windows = windows_;
      s.contents = contents_;
      s.ask = ask_;
      s.pasteboard = pasteboard_;
      s.screens = screens_;
      s.standard_prefs = standard_prefs_;
      s.home = xdg_.root() / "home";
      s.install_directory = install_directory_;
      model_ = std::make_unique<AppModel>(std::move(s));
    }
    return *model_;
  }
  // Needs a core that has been made, so call it after a start that succeeded.
  FakeCore& core() { return *maker_.core(); }

  // A started model, signed in or not, with the start's calls forgotten.
  // Unless `own_chain`, the post-sign-in chain is left out (a test of the
  // chain runs it itself).
  AppModel& started(bool signed_in, bool own_chain = false) {
    signed_in_ = signed_in;
    // Set before start(), which would otherwise launch the real chain for a signed-in user.
    if (!own_chain) model().hooks.post_sign_in = [] { return noop(); };
    model().start();
    journal_->clear();
    calls_.take();
    return *model_;
  }

  // Declared first, so it is built before the members that take paths from it and destroyed after
  // them.
  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<ostravane_platform::ProviderHost> host_ =
      ostravane_platform::ProviderHost::start({xdg_.root() / "provider", nullptr});
  std::int64_t now_ms_ = 1'700'000'000'000;
  Prefs prefs_{*ostravane_platform::Defaults::suite("model-test")};
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  FakeCoreMaker maker_;
  CoreCalls calls_;
  Journal journal_ = std::make_shared<std::vector<std::string>>();

  bool signed_in_ = true;
  ostravane_ffi::FfiUser user_;
  // Holds a result and not a bare value, so a test can assign an error to make the following reads
  // fail.
  CallResult<FfiSyncStatus> status_ = status("connecting");
  CallResult<std::vector<FfiTransfer>> transfers_ = std::vector<FfiTransfer>{};
  FfiTransferSettings settings_{};
  std::vector<FfiSpace> spaces_;
  std::vector<FfiNotification> notifications_;

  std::shared_ptr<ostravane_platform::RecordingNotifier> notifier_ =
      std::make_shared<ostravane_platform::RecordingNotifier>();
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace_ =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  std::shared_ptr<JournalLoginItem> login_item_ = std::make_shared<JournalLoginItem>(journal_);
  ostravane_platform::RecordingHotKey hot_key_;
  std::function<void()> hot_key_action_;
  // The shortcut's maker, when a test gives its own (else JournalHotKey).
  std::function<std::unique_ptr<ostravane_platform::HotKeyRegistrar>(std::function<void()>)>
      make_hot_key_;
  std::shared_ptr<ManualNetworkWatch> network_ = std::make_shared<ManualNetworkWatch>(journal_);
  RecordingLauncherPanel* panel_ = nullptr;
  std::shared_ptr<RecordingSearchIndex> index_ = std::make_shared<RecordingSearchIndex>(journal_);
  RecordingUpdateChecker* updater_ = nullptr;
  std::shared_ptr<RecordingCommandLineLink> cli_ =
      std::make_shared<RecordingCommandLineLink>(journal_);
  std::shared_ptr<RecordingPermissionActions> permissions_ =
      std::make_shared<RecordingPermissionActions>(journal_);
  std::shared_ptr<RecordingAppWindows> windows_ = std::make_shared<RecordingAppWindows>(journal_);
  std::shared_ptr<FixedWindowContents> contents_ = std::make_shared<FixedWindowContents>();
  std::shared_ptr<RecordingAskModel> ask_ = std::make_shared<RecordingAskModel>(journal_);
  std::shared_ptr<ostravane_platform::MemoryPasteboard> pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  std::shared_ptr<ostravane_platform::FixedScreens> screens_ =
      std::make_shared<ostravane_platform::FixedScreens>();
  // Never the keyring of the user running the tests.
  std::shared_ptr<ostravane_platform::MemorySecretStore> secrets_ =
      std::make_shared<ostravane_platform::MemorySecretStore>();
  // What the model is given: the same object as secrets_ unless a test swaps in another store
  // before model().
  std::shared_ptr<ostravane_platform::SecretStore> session_store_ = secrets_;
  std::filesystem::path install_directory_;
  std::filesystem::path data_directory_ = xdg_.root() / "core";
  Prefs standard_prefs_{*ostravane_platform::Defaults::suite("model-test-standard")};
  // Tests may reset it early to see what queued tasks do once the model is gone.
  std::unique_ptr<AppModel> model_;
};

}  // namespace
}  // namespace ostravane_app
