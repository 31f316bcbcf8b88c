/*
 * Swaps the chat model's agents, keys and turns for doubles whose answers and timing a test
 * controls. A test fills the doubles' fields and writes its chats with store(), then make() builds
 * the model over them and settle() waits until the first lookups and the files are in. The fixture
 * and the model share the doubles, so a test can go on changing answers, reading counts and
 * letting held work go while the model runs. Sign-in checks block their thread on a condition
 * variable, while turns suspend a coroutine.
 */
#pragma once
// The chat model's test fixture: scripted agents, keys and turns,
// recording app events and beep, a temporary defaults suite, the manual
// scheduler and a temporary folder, with the test's thread as the main
// thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app::chat_test {

namespace fs = std::filesystem;
using LocalAgent::Kind;
using ostravane_testing::pump_until;
using Provider = AIKeys::Provider;
using namespace std::chrono_literals;

// Agents as a test scripts them; every call is counted with the thread it
// came on.
class ScriptedAgents final : public AskAgents {
 public:
  // A kind with no scripted path gives nullopt, since paths[kind] adds an empty entry.
  std::optional<std::string> locate(Kind kind) override {
    std::unique_lock lock(mu);
    ++locates[kind];
    if (std::this_thread::get_id() == main_thread) located_on_main = true;
    return paths[kind];
  }
  std::optional<bool> is_signed_in(Kind kind, const std::string&) override {
    std::unique_lock lock(mu);
    // Counted before the wait, so a test can see that a check has arrived while it is still held.
    const int call = ++checks[kind];
    // The wait gives up the mutex, so release() and let_go() can take it. With {kind, 2} in
    // held_calls, the first check passes and the second blocks.
    wake.wait(lock, [&] { return !hold_checks && !held_calls.contains({kind, call}); });
    // Looked up after the wait, so a test may script the answer while the call is held. An entry
    // holding nullopt is an answer too and still wins over signed_in.
    if (const auto it = answer_of_call.find({kind, call}); it != answer_of_call.end()) {
      return it->second;
    }
    return signed_in[kind];
  }
  AskResult<void> open_sign_in(Kind kind, const std::string& path) override {
    std::lock_guard lock(mu);
    // Recorded before the failure is decided, so failed attempts are listed too.
    sign_ins.push_back({kind, path});
    if (!sign_in_works) return std::unexpected(AskFailure{AskPlatformError{"no script"}});
    return {};
  }
  void forget_session(const AskThread& thread) override {
    std::lock_guard lock(mu);
    forgotten.push_back(thread);
  }
  void release() {
    {
      std::lock_guard lock(mu);
      hold_checks = false;
      held_calls.clear();
    }
    wake.notify_all();
  }
  // Lets the `call`th sign-in check of `kind` (from 1) answer.
  void let_go(Kind kind, int call) {
    {
      std::lock_guard lock(mu);
      // Removes only this call's hold; while hold_checks is set the check still waits.
      held_calls.erase({kind, call});
    }
    // Waiting checks share one condition variable but wait for different calls, so waking just one
    // could wake the wrong one.
    wake.notify_all();
  }

  // Guards the fields below; a test reading them while a check may be running must hold it.
  std::mutex mu;
  std::condition_variable wake;
  std::thread::id main_thread = std::this_thread::get_id();
  std::map<Kind, std::optional<std::string>> paths;
  std::map<Kind, std::optional<bool>> signed_in;
  std::map<Kind, int> locates;
  std::map<Kind, int> checks;
  bool located_on_main = false;
  bool hold_checks = false;
  // Sign-in checks, by kind and call number (from 1), that wait until let
  // go, and the answers of single calls.
  std::set<std::pair<Kind, int>> held_calls;
  std::map<std::pair<Kind, int>, std::optional<bool>> answer_of_call;
  bool sign_in_works = true;
  std::vector<std::pair<Kind, std::string>> sign_ins;
  std::vector<AskThread> forgotten;
};

class ScriptedKeys final : public AskKeys {
 public:
  bool has_key(Provider p) override {
    std::lock_guard lock(mu);
    return keys.contains(p);
  }
  std::string model(Provider p) override {
    std::lock_guard lock(mu);
    // The name depends only on the provider, whether or not its key is set.
    return p == Provider::openai ? "gpt-5" : "openrouter/auto";
  }
  std::mutex mu;
  std::set<Provider> keys;
};

// Counts from a fixed base, so at(20) is ten seconds after at(10) whatever the real clock says.
inline AskTime at(int seconds) { return AskTime(std::chrono::seconds(1767225600 + seconds)); }

inline std::string uuid(int n) {
  // 36 characters and the terminating null; uuid(7) ends in 000000000007.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}

// The chat starts with one question and no answer, so a test that adds two answers gets three
// messages.
inline AskConversation chat(int n, int updated, bool pinned = false) {
  AskConversation c;
  c.id = uuid(n);
  c.title = "Chat " + std::to_string(n);
  c.created = at(0);
  c.updated = at(updated);
  c.pinned = pinned;
  c.source = "server:";
  c.messages.push_back(
      {.id = "q" + std::to_string(n), .role = "user", .text = "Hi", .date = at(0)});
  return c;
}

inline std::vector<std::string> ids(const AskChatModel& m) {
  std::vector<std::string> out;
  for (const auto& c : m.conversations()) out.push_back(c.id);
  return out;
}
inline std::vector<std::string> source_ids(const std::vector<AskSource>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id());
  return out;
}

// Turns as a test scripts them: each call is kept with its sink and
// cancel; it hands its scripted events to the sink, waits while held, and
// returns its scripted result.
class ScriptedTurns final : public AskTurns {
 public:
  struct Script {
    std::vector<AskEvent> events;
    AskEngine::RunResult result = std::optional<AskThread>{};
    bool hold = false;  // waits until released
  };
  struct Call {
    AskSource source = AskSource::server("");
    std::vector<AskTurnMessage> messages;
    std::optional<AskThread> thread;
    AskScope scope;
    std::shared_ptr<ostravane_bindings::FfiCancel> cancel;
    AskSink sink;
    // Empty until the turn reaches its hold, and calling it then throws; pump first.
    std::function<void()> release;
    bool ended = false;
  };

  boost::asio::awaitable<AskEngine::RunResult> run(
      AskSource source, std::vector<AskTurnMessage> messages, std::optional<AskThread> thread,
      AskScope scope, AppModel*, std::shared_ptr<ostravane_bindings::FfiCancel> cancel,
      AskSink sink) override {
    // With no script left, the turn sends no events and ends at once without a thread.
    Script script;
    if (!scripts.empty()) {
      script = std::move(scripts.front());
      scripts.pop_front();
    }
    const std::size_t n = calls.size();
    // The sink is copied, not moved, because the loop below still uses it; the kept copy lets a
    // test send more events during a hold.
    calls.push_back({std::move(source),
                     std::move(messages),
                     std::move(thread),
                     std::move(scope),
                     std::move(cancel),
                     sink,
                     {},
                     false});
    for (const auto& e : script.events) sink(e);
    if (script.hold) {
      std::function<void(std::function<void()>)> start = [this, n](std::function<void()> done) {
        // Calling the stored function resumes the turn. Nothing here reads cancel, so a held turn
        // that was stopped still needs its release.
        calls[n].release = std::move(done);
      };
      auto held = until_called(std::move(start));
      co_await std::move(held);
    }
    calls[n].ended = true;
    AskEngine::RunResult out = std::move(script.result);
    co_return out;
  }

  std::deque<Script> scripts;
  std::deque<Call> calls;
};

class AskChatModelTest : public ::testing::Test {
 protected:
  AskChatModelTest() {
    ostravane_testing::qt_application();
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    // Keeps the executor that was installed before, for the destructor to put back.
    before_ = ostravane_platform::MainExecutor::install(main_);
  }
  ~AskChatModelTest() override {
    // Must come first, so that no check stays blocked. The model then goes while its executor is
    // still installed, and what it queued is pumped before the old executor returns.
    agents_->release();
    model_.reset();
    pump_until([] { return true; });
    ostravane_platform::MainExecutor::install(before_);
    main_->stop();
  }

  // Call before make(), which loads these files. Chats with the same id share one file name.
  void store(const std::vector<AskConversation>& chats) {
    fs::create_directories(folder_);
    for (const auto& c : chats) {
      ostravane_testing::write_file(folder_ / (c.id + ".json"), conversation_bytes(c));
    }
  }
  // A model, with its files loaded and its first lookups back.
  AskChatModel& make(bool settle = true) {
    AskChatServices s;
    s.agents = agents_;
    s.keys = keys_;
    s.events = events_;
    s.beep = beep_;
    s.scheduler = scheduler_;
    s.main = main_;
    // Reads now_ at each call, so changing it moves the model's clock.
    s.now = [this] { return at(now_); };
    // The first id made is uuid(9001), clear of the small numbers tests give their own chats.
    s.make_id = [this] { return uuid(9000 + ++made_); };
    s.folder = folder_;
    s.turns = turns_;
    s.make_cancel = [] { return std::make_shared<ostravane_bindings::fake::Cancel>(); };
    model_ = std::make_unique<AskChatModel>(std::move(s));
    // Pass false when checks are held, or settle() would wait for lookups that cannot finish.
    if (settle) this->settle();
    return *model_;
  }
  void settle() {
    EXPECT_TRUE(pump_until([&] { return model_->lookups_known(); }));
    EXPECT_TRUE(model_->store().finish(5s));
    // Repeated because a task run in one round may queue another.
    for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  }
  void refresh_agents() {
    bool done = false;
    // The lambda captures nothing: its temporary is gone before the coroutine resumes, while
    // parameters live on in the coroutine's frame.
    spawn_main(*main_, [](AskChatModel& m, bool& done) -> boost::asio::awaitable<void> {
      auto refresh = m.refresh_agents();
      co_await std::move(refresh);
      done = true;
    }(*model_, done));
    EXPECT_TRUE(pump_until([&] { return done; }));
  }
  std::optional<std::string> stored_source() const {
    return ostravane_kit::OstravaneConfig::defaults().string(AskChatModel::kSourceKey);
  }

  ostravane_testing::XdgHome xdg_;
  ostravane_testing::TempDir root_{"ostravane-ask-model"};
  // Built from root_, so it must stay declared after it.
  fs::path folder_ = root_ / "Conversations";
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ScriptedAgents> agents_ = std::make_shared<ScriptedAgents>();
  std::shared_ptr<ScriptedKeys> keys_ = std::make_shared<ScriptedKeys>();
  std::shared_ptr<ScriptedTurns> turns_ = std::make_shared<ScriptedTurns>();
  std::shared_ptr<ostravane_platform::RecordingAppEvents> events_ =
      std::make_shared<ostravane_platform::RecordingAppEvents>();
  std::shared_ptr<ostravane_platform::RecordingBeep> beep_ =
      std::make_shared<ostravane_platform::RecordingBeep>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  int now_ = 100;
  int made_ = 0;
  std::unique_ptr<AskChatModel> model_;
};

}  // namespace ostravane_app::chat_test
