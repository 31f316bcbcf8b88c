// A chat turn on a local agent: the process run, the finish rule, resuming
// and the fresh retry, Stop and the bounds. The agent is testing/fake_agent
// linked as "claude" and "codex"; the test's thread is the main thread, with
// a manual scheduler for the stop watcher.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/local_agent.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "recording_sink.hpp"

namespace ostravane_app {
namespace agent_run_test {

namespace fs = std::filesystem;
using LocalAgent::Kind;
using LocalAgent::Outcome;
using nlohmann::json;
using ostravane_testing::eventually;
using ostravane_testing::pump_until;
using ostravane_testing::read_file;
using ostravane_testing::TempDir;
using ostravane_testing::write_file;
using testing::RecordingSink;
using namespace std::chrono_literals;

std::string init_line(const std::string& session) {
  return json{{"type", "system"}, {"subtype", "init"}, {"session_id", session}}.dump();
}
// The shape of a streamed delta: the run shows `text` at once and later leaves out the text of the
// assistant line that repeats it.
std::string delta_line(const std::string& text) {
  return json{
      {"type", "stream_event"},
      {"event",
       {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
      .dump();
}
std::string assistant_line(const std::string& text) {
  return json{{"type", "assistant"},
              {"message", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}}
      .dump();
}
// A result line with is_error set. The run keeps its text as the outcome's `failure` and does not
// send it to the sink.
std::string failed_line(const std::string& text) {
  return json{{"type", "result"}, {"is_error", true}, {"result", text}}.dump();
}
std::string codex_thread(const std::string& id) {
  return json{{"type", "thread.started"}, {"thread_id", id}}.dump();
}
std::string codex_message(const std::string& text) {
  return json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}}
      .dump();
}
// Ends every line with a line feed, the last one too, so a reply built with it leaves no
// unfinished line.
std::string lines(std::initializer_list<std::string> each) {
  std::string out;
  for (const auto& l : each) out += l + "\n";
  return out;
}

// Reduces what the sink recorded to its text and failure events, in order; tool events are left
// out. An event holds one alternative, so at most one of the two tests below matches.
std::vector<std::string> texts_of(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.entries()) {
    if (const auto* t = std::get_if<AskEvent::Text>(&e.event.value))
      out.push_back("text:" + t->text);
    if (const auto* f = std::get_if<AskEvent::Failed>(&e.event.value))
      out.push_back("failed:" + f->text);
  }
  return out;
}

std::string message_of(const AskFailure& failure) { return shown_text(failure); }

// Whether the process `pid` is gone (or only a zombie nobody reaps).
bool gone(pid_t pid) {
  // On Linux this file disappears once the process has been reaped; opening it then fails, the
  // text stays empty and the process counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  // The command name stands in parentheses and may itself contain spaces or a ")", so the search
  // runs from the end. In "12 (a) b) Z 1" the last ")" is followed by a space and then the state
  // letter, hence the offset of two.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Work on a thread of its own standing for the turn's worker; the test's
// thread runs the main executor meanwhile.
template <class T>
class Worker {
 public:
  // Starts the thread at once. The lambda keeps `this`, so the object must stay where it was
  // built; code that hands a worker on holds it by unique_ptr.
  explicit Worker(std::function<T()> work)
      : thread_([this, work = std::move(work)] {
          // The result is stored before the flag is raised, so a caller that sees done() as true
          // can rely on the result being complete.
          result_.emplace(work());
          done_ = true;
        }) {}
  // Destroying a joinable std::thread ends the program, so a worker whose result nobody took, say
  // after a failed ASSERT, is waited for here.
  ~Worker() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  // Waits for the work to end and gives a reference into this object, valid as long as the worker
  // lives. Call it once: joining the thread a second time throws.
  T& result() {
    thread_.join();
    return *result_;
  }

 private:
  std::atomic<bool> done_ = false;
  std::optional<T> result_;
  // Must stay the last member: members are initialised in declaration order, and the thread writes
  // to the two above as soon as it runs.
  std::thread thread_;
};

class AgentRunTest : public testing::AskMainThread {
 protected:
  AgentRunTest() {
    fs::create_directories(bin);
    fs::create_directories(folder);
    // One program under two names, the same two under which reply() files its answers in the
    // scenario.
    fs::create_symlink(OSTRAVANE_FAKE_AGENT_PROGRAM, bin / "claude");
    fs::create_symlink(OSTRAVANE_FAKE_AGENT_PROGRAM, bin / "codex");
    AskServices services;
    // The environment is given in full instead of being taken from the test process, so a test can
    // compare the agent's entries one by one. The path of the scenario file travels in it.
    services.environment =
        std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "KEEP=as it is",
                                 "OSTRAVANE_FAKE_AGENT=" + scenario.string()};
    // Shared with the fixture, so that advancing the clock in a test moves the stop watcher.
    services.scheduler = scheduler;
    AskServices::install(std::move(services));
  }
  // Puts empty services back, so that a later test does not find this one's scheduler or paths.
  ~AgentRunTest() override { AskServices::install({}); }

  std::string program(Kind kind) const {
    return (bin / (kind == Kind::claude_code ? "claude" : "codex")).string();
  }
  // The reply of `kind`'s run `mode` ("--session-id", "--resume", "exec",
  // "exec resume").
  void reply(Kind kind, const std::string& mode, json answer) {
    // Reads the scenario back and adds to it, so replies for several modes can be set one after
    // the other; setting a mode again replaces its reply. Before a resume with a fresh retry,
    // "claude" thus holds both "--resume" and "--session-id".
    json s = fs::exists(scenario) ? json::parse(read_file(scenario)) : json::object();
    s["record"] = record.string();
    s[kind == Kind::claude_code ? "claude" : "codex"][mode] = std::move(answer);
    write_file(scenario, s.dump());
  }
  // One JSON value per line, in the order they were written. Before the file exists the stream
  // fails at once and the list is empty, so this can be polled while a process starts.
  std::vector<json> records() const {
    std::vector<json> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Keeps the records with a "pid", which an agent writes as it starts, so the size counts runs.
  // The tests use it to tell a retry from a single run.
  std::vector<json> starts() const {
    std::vector<json> out;
    for (auto& r : records())
      if (r.contains("pid")) out.push_back(r);
    return out;
  }

  // A process run of `kind` with `arguments`, its worker started.
  std::unique_ptr<Worker<AskResult<Outcome>>> start(Kind kind, std::vector<std::string> arguments,
                                                    const RecordingSink& sink,
                                                    std::string path = {}) {
    if (path.empty()) path = program(kind);
    // The closure owns copies of what it needs, the shared cancel among them, since this function
    // returns while the run goes on. The pointer is needed because a worker cannot be moved.
    return std::make_unique<Worker<AskResult<Outcome>>>(
        [kind, path, arguments, folder = folder, sink = sink.sink(), cancel = sink.cancel()] {
          return LocalAgent::run_process(kind, path, arguments, folder, "tok-secret", *cancel,
                                         sink);
        });
  }
  template <class T>
  T& finish(Worker<T>& worker) {
    // Keeps the main executor running until the work is done and joins after that. Joining first
    // would block this thread, and the events meant for it would not be applied. A timeout is
    // reported as a failure, and result() then still waits for the thread.
    EXPECT_TRUE(pump_until([&] { return worker.done(); })) << "the run did not end";
    return worker.result();
  }
  AskResult<Outcome> run(Kind kind, std::vector<std::string> arguments, const RecordingSink& sink,
                         std::string path = {}) {
    auto worker = start(kind, std::move(arguments), sink, std::move(path));
    // Moved out while `worker` is still alive; the reference from finish() would dangle once it is
    // destroyed.
    return std::move(finish(*worker));
  }

  AskAccess access() const { return {QUrl("http://127.0.0.1:9/mcp"), "tok-secret", {}}; }
  // A whole turn of `kind`.
  AskResult<AskThread> turn(Kind kind, bool resume, const std::string& session,
                            const RecordingSink& sink, std::string scope = "",
                            std::string path = {}) {
    if (path.empty()) path = program(kind);
    // The worker can live on the stack here, because finish() waits for it before this function
    // returns. The same wait keeps the members read through `this` valid for the thread.
    Worker<AskResult<AskThread>> worker([=, this, sink = sink.sink(), cancel = sink.cancel()] {
      const auto call =
          kind == Kind::claude_code ? AskEngine::run_claude_code : AskEngine::run_codex;
      // Hands over both the newest question and the full list of messages: a resumed session is
      // sent the question alone, a fresh run after a dropped resume gets a prompt made from the
      // list.
      return call(path, folder, resume, session, "Ask Ostravane: Where", "Where is it?",
                  "You help.", access(), messages, scope, *cancel, sink);
    });
    return std::move(finish(worker));
  }

  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler =
      std::make_shared<ostravane_kit::ManualScheduler>();
  // Comes before the paths built from it, as members are initialised in declaration order.
  TempDir root{"ostravane-agent-run"};
  fs::path bin = root / "home" / ".local" / "bin";
  fs::path folder = root / "work";
  fs::path scenario = root / "scenario.json";
  fs::path record = root / "record.jsonl";
  // Three messages ending with the question, so a finished turn reports 4: these and the answer.
  std::vector<AskTurnMessage> messages = {
      {"user", "Where is the logo?"}, {"assistant", "In assets."}, {"user", "Where is it?"}};
};

// Leads the fake agent to the reply set for "--session-id". The process tests pass arguments
// straight to run_process, without building a real command line.
const std::vector<std::string> kFresh = {"--session-id", "s"};

// ---- the finish rule --------------------------------------------------------

TEST_F(AgentRunTest, TheFinishRule) {
  // 1000 letters that run through the alphabet. A window taken from the start would begin with
  // "a", while the last 400 begin with "c", since 600 = 23 × 26 + 2.
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += static_cast<char>('a' + i % 26);
  // Each pair is three bytes and two code points but one perceived character, so the whole counts
  // as 400. With an "x" in front, just the "x" must go; counting code points would keep no more
  // than 200 of the letters.
  std::string combined;  // 400 times "e" with a combining acute accent
  for (int i = 0; i < 400; ++i) combined += "e\xCC\x81";
  struct Case {
    const char* name;
    Outcome outcome;
    std::string agent;
    std::optional<std::string> error;  // none: the turn succeeds
    std::vector<std::string> events;   // what reaches the answer
  };
  // Each outcome is written as status, shown, failure, session, standard error. A reported failure
  // decides first: after shown output it goes on the answer and the turn succeeds, otherwise it is
  // the turn's error and "noise" is ignored. Without one, status 0 or shown output means success.
  // What remains is a non-zero status with nothing shown: its error is the end of standard error
  // or, if that is empty, the status text.
  const std::vector<Case> cases = {
      {"a failure after something was shown goes on the answer",
       {1, true, "Out of credit", {}, "noise"},
       "Claude Code",
       std::nullopt,
       {"failed:Out of credit"}},
      {"a failure with nothing shown fails the turn",
       {0, false, "Out of credit", {}, "noise"},
       "Claude Code",
       "Out of credit",
       {}},
      {"status 0 with nothing shown succeeds",
       {0, false, {}, {}, "noise"},
       "Codex",
       std::nullopt,
       {}},
      {"a non-zero status after an answer succeeds",
       {1, true, {}, {}, "noise"},
       "Codex",
       std::nullopt,
       {}},
      {"a non-zero status with nothing shown gives standard error",
       {1, false, {}, {}, "it broke"},
       "Codex",
       "it broke",
       {}},
      {"only the last 400 characters of standard error",
       {1, false, {}, {}, thousand},
       "Claude Code",
       thousand.substr(600),
       {}},
      {"the last 400 user-perceived characters",
       {1, false, {}, {}, "x" + combined},
       "Claude Code",
       combined,
       {}},
      {"empty standard error gives the status text",
       {127, false, {}, {}, ""},
       "Claude Code",
       "Claude Code stopped (status 127).",
       {}},
      {"Codex's status text", {2, false, {}, {}, ""}, "Codex", "Codex stopped (status 2).", {}},
      {"a signal's number", {9, false, {}, {}, ""}, "Codex", "Codex stopped (status 9).", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    // The case may be captured by reference, since finish() below waits for the thread before the
    // iteration ends.
    Worker<AskResult<void>> worker([&, sink = sink.sink(), cancel = sink.cancel()] {
      return LocalAgent::finish(c.outcome, c.agent, *cancel, sink);
    });
    auto& result = finish(worker);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(message_of(result.error()), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(texts_of(sink), c.events);
  }
}

// What the run makes of what the agent printed: the finish rule's inputs.
TEST_F(AgentRunTest, TheOutcomeOfARun) {
  struct Case {
    const char* name;
    json reply;
    int status;
    bool shown;
    std::optional<std::string> failure;
    std::optional<std::string> session;
    std::string stderr_text;
    std::vector<std::string> events;
  };
  // Failed lines send nothing to the sink and leave `shown` false; the last one is kept in
  // `failure`. In the separator case U+2028 and U+2029 stay inside the text, while the carriage
  // return ends the line. The literals there are split because a hex escape would otherwise take
  // the following "b" or "c" as another digit.
  const std::vector<Case> cases = {
      {"text streamed, standard error trimmed",
       {{"stdout",
         lines({init_line("s-1"), delta_line("Hel"), delta_line("lo"), assistant_line("Hello")})},
        {"stderr", "  \n warn \n"},
        {"status", 3}},
       3,
       true,
       std::nullopt,
       "s-1",
       "warn",
       {"text:Hel", "text:lo"}},
      {"of two failed lines the second counts",
       {{"stdout", lines({failed_line("first"), failed_line("second")})}},
       0,
       false,
       "second",
       std::nullopt,
       "",
       {}},
      {"CR LF and CR end lines",
       {{"stdout", lines({assistant_line("One"), assistant_line("Two")})}, {"crlf", true}},
       0,
       true,
       std::nullopt,
       std::nullopt,
       "",
       {"text:One", "text:Two"}},
      {"a raw line separator inside a string stays in its line",
       {{"stdout",
         "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":"
         "\"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c\"}]}}\r" +
             assistant_line("d")}},
       0,
       true,
       std::nullopt,
       std::nullopt,
       "",
       {"text:a\xE2\x80\xA8"
        "b\xE2\x80\xA9"
        "c",
        "text:d"}},
      {"standard error that is not UTF-8 counts as empty",
       {{"stderr_hex", "66ff6f"}, {"status", 1}},
       1,
       false,
       std::nullopt,
       std::nullopt,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    reply(Kind::claude_code, "--session-id", c.reply);
    RecordingSink sink;
    auto outcome = run(Kind::claude_code, kFresh, sink);
    // A non-zero status is part of the outcome, not an error: the agent that exits with 3 still
    // gives a value here. Errors come from a start that failed or a run that was cancelled.
    ASSERT_TRUE(outcome.has_value()) << message_of(outcome.error());
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->shown, c.shown);
    EXPECT_EQ(outcome->failure, c.failure);
    EXPECT_EQ(outcome->session, c.session);
    EXPECT_EQ(outcome->stderr_text, c.stderr_text);
    EXPECT_EQ(texts_of(sink), c.events);
    // The run happens on the worker's thread, yet its events must have been applied on the main
    // one.
    EXPECT_TRUE(sink.all_on_main());
  }
}

// ---- the process ------------------------------------------------------------

TEST_F(AgentRunTest, TheAgentsEnvironmentStreamsAndFolder) {
  // report_stdin makes the agent write a second record after its start record, hence the two
  // records below.
  reply(Kind::codex, "exec", {{"stdout", lines({codex_message("hi")})}, {"report_stdin", true}});
  RecordingSink sink;
  const std::vector<std::string> arguments = {"exec", "--json", "--", "prompt"};
  ASSERT_TRUE(run(Kind::codex, arguments, sink).has_value());
  const auto all = records();
  ASSERT_EQ(all.size(), 2u);
  const json& started = all[0];
  std::vector<std::string> env = started["environment"];
  // The order of the entries does not matter, so they are compared sorted; `expected` is already
  // written in that order.
  std::sort(env.begin(), env.end());
  // The given entries pass through unchanged, the token is added as OSTRAVANE_ASK_TOKEN, and PATH
  // is extended at its end by two fixed folders and the folder of the program itself.
  const std::vector<std::string> expected = {
      "KEEP=as it is", "LANG=C.UTF-8", "OSTRAVANE_ASK_TOKEN=tok-secret",
      "OSTRAVANE_FAKE_AGENT=" + scenario.string(),
      "PATH=/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" + bin.string()};
  EXPECT_EQ(env, expected);
  EXPECT_EQ(started["arguments"], json(arguments));
  // The token travels in the environment and must stay out of the arguments, which show up in the
  // system's process list.
  EXPECT_EQ(started["arguments"].dump().find("tok-secret"), std::string::npos);
  // The folder a process reports has its symbolic links resolved, so the expected path is resolved
  // as well.
  EXPECT_EQ(started["cwd"], fs::canonical(folder).string());
  EXPECT_EQ(started["streams"][0], "/dev/null");
  // Linux names a pipe "pipe:[number]"; the number differs from run to run, so just the beginning
  // is compared.
  EXPECT_TRUE(std::string(started["streams"][1]).starts_with("pipe:"));
  EXPECT_TRUE(std::string(started["streams"][2]).starts_with("pipe:"));
  EXPECT_EQ(all[1]["stdin_at_end"], true);
}

TEST_F(AgentRunTest, WithoutAPathTheAgentsPathIsTheFixedFolders) {
  AskServices services;
  // An environment without PATH. This set replaces the one from the fixture's constructor, so the
  // scheduler has to be passed again.
  services.environment = std::vector<std::string>{"OSTRAVANE_FAKE_AGENT=" + scenario.string()};
  services.scheduler = scheduler;
  AskServices::install(std::move(services));
  reply(Kind::codex, "exec", {});
  RecordingSink sink;
  ASSERT_TRUE(run(Kind::codex, {"exec"}, sink).has_value());
  const std::vector<std::string> env = starts().at(0)["environment"];
  EXPECT_NE(
      std::find(env.begin(), env.end(), "PATH=:/opt/homebrew/bin:/usr/local/bin:" + bin.string()),
      env.end());
}

TEST_F(AgentRunTest, EventsAreAppliedWhileTheAgentRunsInOrder) {
  // wait_for_term holds the agent open after its output, so the three events can be seen to arrive
  // before it exits.
  reply(Kind::claude_code, "--session-id",
        {{"stdout", lines({delta_line("a"), delta_line("b"), delta_line("c")})},
         {"wait_for_term", true}});
  RecordingSink sink;
  auto worker = start(Kind::claude_code, kFresh, sink);
  ASSERT_TRUE(pump_until([&] { return sink.entries().size() == 3; }));
  EXPECT_FALSE(worker->done());
  EXPECT_EQ(texts_of(sink), (std::vector<std::string>{"text:a", "text:b", "text:c"}));
  const auto entries = sink.entries();
  EXPECT_TRUE(sink.all_on_main());
  // Without a stop the agent would wait on. The cancel is set first, then the clock moves to the
  // watcher's next tick, which ends the process so that the worker can be joined.
  sink.cancel()->cancel();
  scheduler->advance(200ms);
  EXPECT_FALSE(finish(*worker).has_value());
}

TEST_F(AgentRunTest, AProgramThatCannotStartGivesThePlatformsTextWithoutRetry) {
  // Exists but cannot be executed, so starting it fails with another system error than the missing
  // file does.
  write_file(root / "plain", "not a program");
  // A resume that cannot start gives the same system text as a fresh run, unlike one that ran and
  // failed with nothing shown, which is dropped for a fresh run.
  for (const bool resume : {false, true}) {
    for (const fs::path& path : {root / "missing", root / "plain"}) {
      SCOPED_TRACE(path.string() + (resume ? " resuming" : " fresh"));
      RecordingSink sink;
      auto result = turn(Kind::claude_code, resume, "0b9e3a52-8f43-4c48-9e83-3f31e5a1c2d7", sink,
                         "", path.string());
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(message_of(result.error()),
                path.filename() == "missing" ? "No such file or directory" : "Permission denied");
      EXPECT_TRUE(sink.entries().empty());
    }
  }
}

// ---- resuming -----------------------------------------------------------------

bool lower_uuid(const std::string& id) {
  // is_session_id accepts letters of either case, so lower case is checked on its own. Ids made
  // for runs are in lower case, while the fresh ids of tool events are in upper case.
  if (!LocalAgent::is_session_id(id)) return false;
  return std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

TEST_F(AgentRunTest, ResumingClaudeCode) {
  const std::string old_id = "0b9e3a52-8f43-4c48-9e83-3f31e5a1c2d7";
  struct Case {
    const char* name;
    json resumed;
    json fresh;
    bool retried;
    std::optional<std::string> error;
    std::vector<std::string> events;
    std::string id;  // "<new>": the fresh run's own lower-case id
  };
  // A resume is dropped when it failed, by status or by a failed line, with neither text shown nor
  // a session reported. The init line in the fourth case is enough to keep it, so "boom" becomes
  // the turn's error and no second process starts. A fresh reply left as {} belongs to a run that
  // must not happen.
  const std::vector<Case> cases = {
      {"a resume that failed with nothing shown is dropped for a fresh run",
       {{"stderr", "No conversation found"}, {"status", 1}},
       {{"stdout", lines({assistant_line("Fresh")})}},
       true,
       std::nullopt,
       {"text:Fresh"},
       "<new>"},
      {"the fresh run's reported session goes in the thread",
       {{"stdout", lines({failed_line("gone")})}},
       {{"stdout", lines({init_line("s-fresh"), assistant_line("Fresh")})}},
       true,
       std::nullopt,
       {"text:Fresh"},
       "s-fresh"},
      {"a resume that showed text, then exited 1, is kept",
       {{"stdout", lines({assistant_line("Part")})}, {"status", 1}},
       {},
       false,
       std::nullopt,
       {"text:Part"},
       old_id},
      {"a resume that printed only its init line, then failed, is kept",
       {{"stdout", lines({init_line("s-kept")})}, {"stderr", "boom"}, {"status", 1}},
       {},
       false,
       "boom",
       {},
       ""},
      {"a fresh run after a dropped resume is never retried",
       {{"status", 1}},
       {{"status", 7}},
       true,
       "Claude Code stopped (status 7).",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    // reply() adds to an existing scenario, so that file goes too; the record is removed so that
    // starts() counts this case's runs alone.
    std::filesystem::remove(scenario);
    reply(Kind::claude_code, "--resume", c.resumed);
    reply(Kind::claude_code, "--session-id", c.fresh);
    RecordingSink sink;
    auto thread = turn(Kind::claude_code, true, old_id, sink, "space-1");
    const auto runs = starts();
    // ASSERT, because runs.back() is read below.
    ASSERT_EQ(runs.size(), c.retried ? 2u : 1u);
    EXPECT_EQ(texts_of(sink), c.events);
    if (c.error) {
      ASSERT_FALSE(thread.has_value());
      EXPECT_EQ(message_of(thread.error()), *c.error);
      continue;
    }
    ASSERT_TRUE(thread.has_value()) << message_of(thread.error());
    std::vector<std::string> args = runs.back()["arguments"];
    if (c.retried) {
      // The value after the flag is the id made for the retry. It must be a new one, since the old
      // id belongs to the dropped session.
      const auto at = std::find(args.begin(), args.end(), "--session-id");
      ASSERT_NE(at, args.end());
      const std::string fresh_id = *(at + 1);
      EXPECT_TRUE(lower_uuid(fresh_id)) << fresh_id;
      EXPECT_NE(fresh_id, old_id);
      // The new session knows nothing of the conversation, so its prompt is built from the whole
      // list of messages; a kept resume gets the newest question alone.
      EXPECT_EQ(args.back(), AskEngine::agent_prompt(messages));
      // An id reported by the agent goes before the one it was started with: in the second case
      // "s-fresh" wins over the generated id.
      EXPECT_EQ(thread->id, c.id == "<new>" ? fresh_id : c.id);
    } else {
      EXPECT_EQ(args.back(), "Where is it?");
      EXPECT_EQ(thread->id, c.id);
    }
    EXPECT_EQ(thread->source, "claude-code");
    EXPECT_EQ(thread->folder, folder.string());
    EXPECT_EQ(thread->messages, 4);
    EXPECT_EQ(thread->scope, "space-1");
  }
}

TEST_F(AgentRunTest, AFreshClaudeCodeRunKeepsTheIdItWasStartedWithAndIsNeverRetried) {
  reply(Kind::claude_code, "--session-id", {{"stdout", lines({assistant_line("Hi")})}});
  RecordingSink sink;
  const std::string id = "5f0c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f";
  auto thread = turn(Kind::claude_code, false, id, sink);
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(*thread, (AskThread{"claude-code", id, folder.string(), 4, ""}));

  reply(Kind::claude_code, "--session-id", {{"status", 1}});
  // Clears the first turn's start, so the count of one below stands for the failed turn alone.
  std::filesystem::remove(record);
  auto failed = turn(Kind::claude_code, false, id, sink);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(message_of(failed.error()), "Claude Code stopped (status 1).");
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(AgentRunTest, ResumingCodex) {
  struct Case {
    const char* name;
    json resumed;
    json fresh;
    bool retried;
    std::string id;
  };
  // A fresh Codex run has no id until a thread.started line gives one; without that line the
  // thread's id is empty, not "th-old". A resume that was kept may leave the line out, as its id
  // is already known.
  const std::vector<Case> cases = {
      {"a dropped resume goes fresh without an id; its reported thread counts",
       {{"status", 1}},
       {{"stdout", lines({codex_thread("th-new"), codex_message("Hi")})}},
       true,
       "th-new"},
      {"a fresh run that reports no thread gives an empty id",
       {{"status", 1}},
       {{"stdout", lines({codex_message("Hi")})}},
       true,
       ""},
      {"an accepted resume without a thread id keeps the resumed id",
       {{"stdout", lines({codex_message("Again")})}},
       {},
       false,
       "th-old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    std::filesystem::remove(scenario);
    reply(Kind::codex, "exec resume", c.resumed);
    reply(Kind::codex, "exec", c.fresh);
    RecordingSink sink;
    auto thread = turn(Kind::codex, true, "th-old", sink);
    ASSERT_TRUE(thread.has_value()) << message_of(thread.error());
    const auto runs = starts();
    ASSERT_EQ(runs.size(), c.retried ? 2u : 1u);
    const std::vector<std::string> args = runs.back()["arguments"];
    if (c.retried) {
      // args[0] is "exec"; a resume would have "resume" right after it and the old thread's id
      // before the prompt.
      EXPECT_NE(args.at(1), "resume");
      EXPECT_EQ(std::find(args.begin(), args.end(), "th-old"), args.end());
      EXPECT_EQ(args.back(), AskEngine::agent_prompt(messages));
    }
    EXPECT_EQ(thread->id, c.id);
    EXPECT_EQ(thread->source, "codex");
    EXPECT_EQ(thread->scope, "");
  }
}

// ---- Stop -------------------------------------------------------------------

TEST_F(AgentRunTest, StopSendsSigtermAtTheNextTickAndDropsLaterLines) {
  // "after" is printed once SIGTERM has arrived, when the stop is already known, so it must not
  // reach the sink.
  reply(Kind::claude_code, "--session-id",
        {{"stdout", lines({delta_line("before")})},
         {"wait_for_term", true},
         {"after_term", lines({delta_line("after")})}});
  RecordingSink sink;
  auto worker = start(Kind::claude_code, kFresh, sink);
  // Waits for two things: the text has been applied and the watcher's tick is scheduled. If the
  // clock moved before that, the times counted below would be off.
  ASSERT_TRUE(pump_until([&] { return !sink.entries().empty() && scheduler->pending() == 1; }));
  sink.cancel()->cancel();
  // One millisecond short of the 200 ms tick: the cancel is set, yet no signal has been sent, so
  // the process must still be there.
  scheduler->advance(199ms);
  const pid_t pid = starts().at(0)["pid"];
  EXPECT_FALSE(gone(pid));
  EXPECT_FALSE(worker->done());
  scheduler->advance(1ms);
  auto& result = finish(*worker);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(message_of(result.error()), "cancelled");
  EXPECT_EQ(texts_of(sink), (std::vector<std::string>{"text:before"}));
  // The watcher ends itself at its next tick.
  scheduler->advance(200ms);
  EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(AgentRunTest, AStopBeforeTheStartEndsTheAgentAtTheFirstCheck) {
  reply(Kind::codex, "exec", {{"wait_for_term", true}});
  RecordingSink sink;
  // The agent is started all the same; the stop takes effect at the watcher's first tick, which
  // the wait below makes sure is scheduled.
  sink.cancel()->cancel();
  auto worker = start(Kind::codex, {"exec"}, sink);
  ASSERT_TRUE(pump_until([&] { return scheduler->pending() == 1 && !starts().empty(); }));
  scheduler->advance(200ms);
  auto& result = finish(*worker);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(message_of(result.error()), "cancelled");
}

TEST_F(AgentRunTest, AnAgentThatIgnoresSigtermIsKilledFiveSecondsLater) {
  reply(Kind::claude_code, "--session-id", {{"ignore_term", true}});
  RecordingSink sink;
  auto worker = start(Kind::claude_code, kFresh, sink);
  // The start record has to exist before the clock moves, since its pid is read below.
  ASSERT_TRUE(pump_until([&] { return scheduler->pending() == 1 && !starts().empty(); }));
  sink.cancel()->cancel();
  scheduler->advance(200ms);  // SIGTERM, ignored
  // The first tick 5 s after it kills the group.
  scheduler->advance(4999ms);
  // SIGTERM went out at 200 ms and the clock now stands at 5199 ms, so 4999 ms have passed and the
  // kill is not yet due. One millisecond more brings the tick at 5200 ms, exactly 5 s after the
  // signal.
  EXPECT_FALSE(worker->done());
  EXPECT_FALSE(gone(starts().at(0)["pid"]));
  scheduler->advance(1ms);
  auto& result = finish(*worker);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(message_of(result.error()), "cancelled");
}

TEST_F(AgentRunTest, AGrandchildHoldingTheOutputEndsWithTheGroup) {
  struct Case {
    const char* name;
    json reply;
  };
  // In both cases the grandchild keeps the output open, so the run does not end by itself, even
  // when the agent has already exited with status 0. The signal has to go to the whole process
  // group to reach the grandchild.
  for (const Case& c : std::vector<Case>{
           {"the agent waits for SIGTERM", {{"grandchild", true}, {"wait_for_term", true}}},
           {"the agent has already exited", {{"grandchild", true}, {"status", 0}}},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    reply(Kind::claude_code, "--session-id", c.reply);
    RecordingSink sink;
    auto worker = start(Kind::claude_code, kFresh, sink);
    // EXPECT, not ASSERT: the run must still be stopped below.
    EXPECT_TRUE(pump_until([&] { return records().size() == 2 && scheduler->pending() == 1; }));
    EXPECT_FALSE(worker->done());
    sink.cancel()->cancel();
    scheduler->advance(200ms);
    auto& result = finish(*worker);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(message_of(result.error()), "cancelled");
    ASSERT_EQ(records().size(), 2u);
    const pid_t grandchild = records()[1]["grandchild"];
    // The run can end before the system has finished with the grandchild, so its end is polled
    // for; a zombie counts as gone.
    EXPECT_TRUE(eventually([&] { return gone(grandchild); }));
    scheduler->advance(200ms);
    EXPECT_EQ(scheduler->pending(), 0u);
  }
}

TEST_F(AgentRunTest, ACancelAfterTheOutputEndedGivesCancelled) {
  reply(Kind::codex, "exec", {{"stdout", lines({codex_message("Done")})}});
  // Made here and shared with the sink, so that the event callback below can set it.
  auto cancel = std::make_shared<ostravane_bindings::fake::Cancel>();
  RecordingSink sink(cancel);
  // The sink sets the cancel as it applies the last event: the output
  // ends, the run then looks at it.
  Worker<AskResult<Outcome>> worker([&, inner = sink.sink()] {
    return LocalAgent::run_process(Kind::codex, program(Kind::codex), {"exec"}, folder, "tok",
                                   *cancel, [&](const AskEvent& e) {
                                     // Recorded first, cancelled after: the text must stay in the
                                     // sink although the run then reports "cancelled". The clock
                                     // is not moved, so the watcher's tick has no part in this.
                                     inner(e);
                                     cancel->cancel();
                                   });
  });
  auto& result = finish(worker);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(message_of(result.error()), "cancelled");
  EXPECT_EQ(texts_of(sink), (std::vector<std::string>{"text:Done"}));
}

// ---- bounds -------------------------------------------------------------------

TEST_F(AgentRunTest, HugeStandardErrorKeepsItsTail) {
  // 100 MB of standard error, then a tail that begins mid-character within
  // the kept 64 KiB.
  std::string tail;
  for (int i = 0; i < 500; ++i) tail += "\xC3\xA9";  // é
  // The tail is 1003 bytes, 500 letters of two bytes and "END", so it fits well within the limit
  // and must survive whole, whatever part of the fill is kept before it.
  reply(Kind::claude_code, "--session-id",
        {{"stderr_fill", 100'000'000}, {"stderr", tail + "END"}, {"status", 1}});
  RecordingSink sink;
  auto outcome = run(Kind::claude_code, kFresh, sink);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_LE(outcome->stderr_text.size(), LocalAgent::kErrorTailLimit);
  EXPECT_TRUE(outcome->stderr_text.ends_with(tail + "END"));
  Worker<AskResult<void>> worker([&, s = sink.sink(), c = sink.cancel()] {
    return LocalAgent::finish(*outcome, "Claude Code", *c, s);
  });
  auto& shown = finish(worker);
  ASSERT_FALSE(shown.has_value());
  std::string expected;
  // 397 letters and the three of "END" make the 400 characters that finish() shows, fewer than the
  // run kept.
  for (int i = 0; i < 397; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(message_of(shown.error()), expected + "END");
}

TEST_F(AgentRunTest, TheKeptTailOfStandardErrorBeginsAtAWholeCharacter) {
  // 90,000 bytes of three-byte characters: the last 64 KiB begin inside one.
  std::string euros;
  for (int i = 0; i < 30000; ++i) euros += "\xE2\x82\xAC";
  reply(Kind::codex, "exec", {{"stderr", euros}, {"status", 1}});
  RecordingSink sink;
  auto outcome = run(Kind::codex, {"exec"}, sink);
  ASSERT_TRUE(outcome.has_value());
  // 65,536 = 3 × 21,845 + 1, so the last 64 KiB begin with the final byte of a split character.
  // That byte is dropped, which leaves 65,535 bytes of whole characters.
  EXPECT_EQ(outcome->stderr_text.size(), LocalAgent::kErrorTailLimit - 1);
  EXPECT_TRUE(euros.ends_with(outcome->stderr_text));
}

TEST_F(AgentRunTest, ALineOfTwentyMebibytesIsSkippedAndTheNextOnesRead) {
  reply(Kind::claude_code, "--session-id",
        {{"big_line", 20 * 1024 * 1024},
         {"stdout", lines({init_line("s-9"), assistant_line("ok")})}});
  RecordingSink sink;
  auto outcome = run(Kind::claude_code, kFresh, sink);
  ASSERT_TRUE(outcome.has_value());
  // The session and the text come from the lines after the long one: reading goes on past the
  // skip, and the skipped line itself gives no event.
  EXPECT_EQ(outcome->session, "s-9");
  EXPECT_EQ(texts_of(sink), (std::vector<std::string>{"text:ok"}));
}

TEST(LineSplitter, LineEndsAndTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::size_t skipped;
  };
  // In the second case the CR ends "a" at once, and the LF that opens the next chunk belongs to
  // it. The CR that follows "b\r" is an end of its own and gives the empty line. In the limit case
  // 8 characters pass, while the 10 of "1234567890" count as one skipped line although they came
  // in two chunks.
  const std::vector<Case> cases = {
      {"LF, CR LF and CR", {"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}, 0},
      {"CR LF split across reads is one end", {"a\r", "\nb\r", "", "\r\n"}, {"a", "b", ""}, 0},
      {"an empty line between breaks", {"\n\n"}, {"", ""}, 0},
      {"a line of the limit stays, one past it is skipped to its end",
       {"12345678\n123456789", "0\nok\n"},
       {"12345678", "ok"},
       1},
      {"the separators do not end a line",
       {"a\xE2\x80\xA8\xE2\x80\xA9\n"},
       {"a\xE2\x80\xA8\xE2\x80\xA9"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalAgent::LineSplitter splitter(8);
    std::vector<std::string> got;
    // Copies each line into a string, so the results do not depend on the chunk or on the
    // splitter's own buffer.
    const auto take = [&](std::string_view l) { got.emplace_back(l); };
    for (const auto& chunk : c.chunks) splitter.feed(chunk, take);
    // Hands over a last line that has no line end, such as "d" in the first case. Input that ends
    // with a break gets no extra empty line from it.
    splitter.finish(take);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(splitter.skipped, c.skipped);
  }
}

}  // namespace agent_run_test
}  // namespace ostravane_app
