// The conversation files in a temporary folder: their JSON both ways, what
// the load skips, the writer's order, modes and bounds.

#include "ostravane_app_ask/conversation_store.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using ostravane_testing::read_file;
using ostravane_testing::TempDir;
using ostravane_testing::write_file;

// The load and the writer skip ids that are no UUID, so both samples are well-formed ones. They
// also differ in letter case, and in byte order "0f8f…" sorts before "6F96…", which the round
// trip's indexes rely on.
constexpr const char* kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* kOtherId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The cast drops whatever lies below a microsecond: 1767225600123.456 becomes 1767225600123456 µs,
// so its three decimals survive.
AskTime at_ms(double ms) {
  return AskTime(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)));
}

// A conversation the store accepts as it stands: a UUID for id and two messages, since one without
// messages is not saved. Tests change one field of it to reach the case they want.
AskConversation sample(std::string id = kId) {
  AskConversation c;
  c.id = std::move(id);
  c.title = "Where is the logo?";
  c.created = at_ms(1767225600123.456);
  c.updated = at_ms(1767225700000.5);
  c.source = "server:";
  AskMessage q{.id = "Q1", .role = "user", .text = "Where is the logo?", .date = c.created};
  AskMessage a{.id = "A1", .role = "assistant", .text = "In **assets**.", .date = c.updated};
  a.steps.push_back({.id = "c1",
                     .name = "search",
                     .summary = "{}",
                     .ok = true,
                     .started = c.updated,
                     .ended = c.updated});
  a.finished = c.updated;
  c.messages = {q, a};
  return c;
}

// The mask drops the file type and keeps the permission and special bits. When stat fails, the
// test records a failure and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class ConversationFilesTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& id) const { return folder / (id + ".json"); }
  // Turns the store's callback into a blocking call. The optional tells an empty list, which is a
  // valid answer, from a callback that has not come within ten seconds; the latter fails the test.
  std::vector<AskConversation> load(ConversationStore& store) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::vector<AskConversation>> out;
    store.load([&](std::vector<AskConversation> loaded) {
      std::lock_guard lock(mu);
      out = std::move(loaded);
      // Notified with the mutex still held, so the waiter cannot return and destroy the condition
      // variable while this call is using it.
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return out.has_value(); }));
    return out.value_or(std::vector<AskConversation>{});
  }

  TempDir root{"ostravane-conversations"};
  // Three levels below the temporary folder and not created here, so a test that only saves also
  // shows that the store makes the missing folders.
  fs::path folder = root / "data" / "Ostravane" / "Conversations";
};

TEST_F(ConversationFilesTest, RoundTripAndStoredForm) {
  ConversationStore store(folder);
  AskConversation c = sample();
  c.thread = AskThread{"claude-code", kOtherId, "/work/Ask", 3, ""};
  c.scope = AskScope{"sp_1", "Design"};
  AskConversation bare = sample(kOtherId);     // no thread, no scope
  bare.scope = AskScope{std::nullopt, "All"};  // written only with a space id
  store.save(c);
  store.save(bare);
  // The saves are only queued until this returns true, so no file may be read before it.
  ASSERT_TRUE(store.finish(10s));
  EXPECT_EQ(mode_of(folder), 0700u);

  const json stored = json::parse(read_file(file(kId)));
  // Compared exactly: the whole microseconds divided by 1000 give back the same double.
  EXPECT_EQ(stored["created"].get<double>(), 1767225600123.456);
  EXPECT_EQ(stored["thread"], json({{"source", "claude-code"},
                                    {"id", kOtherId},
                                    {"folder", "/work/Ask"},
                                    {"messages", 3},
                                    {"scope", ""}}));
  const json bare_stored = json::parse(read_file(file(kOtherId)));
  EXPECT_FALSE(bare_stored.contains("thread"));
  EXPECT_FALSE(bare_stored.contains("scope"));

  auto loaded = load(store);
  ASSERT_EQ(loaded.size(), 2u);
  // The order of the load is not part of the check. After sorting by id, the bare conversation is
  // first and the full one second.
  std::sort(loaded.begin(), loaded.end(), [](auto& a, auto& b) { return a.id < b.id; });
  // A scope without a space id is not written, so it comes back as none, not as the one named
  // "All".
  bare.scope.reset();
  EXPECT_EQ(loaded[0], bare);
  EXPECT_EQ(loaded[1], c);  // fractional milliseconds kept
}

// What a file holds decides whether it loads; every skipped file stays.
TEST_F(ConversationFilesTest, TheLoadSkipsWhatDoesNotRead) {
  const json good = ask_to_json(sample());
  struct Case {
    const char* name;
    std::string file_name;
    std::function<void(json&)> change;
    bool loads;
  };
  const Case cases[] = {
      {"a good file", std::string(kId) + ".json", [](json&) {}, true},
      {"a null thread is none", std::string(kId) + ".json", [](json& j) { j["thread"] = nullptr; },
       true},
      {"unknown keys", std::string(kId) + ".json", [](json& j) { j["colour"] = "red"; }, true},
      {"a missing pinned", std::string(kId) + ".json", [](json& j) { j.erase("pinned"); }, false},
      {"a null title", std::string(kId) + ".json", [](json& j) { j["title"] = nullptr; }, false},
      {"a date as text", std::string(kId) + ".json", [](json& j) { j["updated"] = "2026-01-01"; },
       false},
      {"a date out of range", std::string(kId) + ".json", [](json& j) { j["created"] = 1e300; },
       false},
      {"a bad message date", std::string(kId) + ".json",
       [](json& j) { j["messages"][0]["date"] = 1e300; }, false},
      {"a thread count that is no integer", std::string(kId) + ".json",
       [](json& j) {
         j["thread"] = {{"source", "codex"}, {"id", ""}, {"folder", "/"}, {"messages", 1.5}};
       },
       false},
      {"another id than the name", "other-name.json", [](json& j) { j["id"] = kOtherId; }, true},
      {"an id that is no UUID", std::string(kId) + ".json", [](json& j) { j["id"] = "../x"; },
       false},
      {"an empty id", std::string(kId) + ".json", [](json& j) { j["id"] = ""; }, false},
      {"upper-case extension", std::string(kId) + ".JSON", [](json&) {}, false},
      {"a backup", std::string(kId) + ".json.bak", [](json&) {}, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so the file count at the end covers this case alone.
    fs::remove_all(folder);
    fs::create_directories(folder);
    json j = good;
    c.change(j);
    write_file(folder / c.file_name, j.dump());
    ConversationStore store(folder);
    const auto loaded = load(store);
    EXPECT_EQ(loaded.size(), c.loads ? 1u : 0u) << c.name;
    EXPECT_TRUE(fs::exists(folder / c.file_name)) << c.name;
    if (!c.loads) continue;
    // Loaded under its content's id; its next save writes that id's file,
    // a second one when the name was another, and the first stays.
    EXPECT_EQ(loaded[0].id, j["id"].get<std::string>()) << c.name;
    store.save(loaded[0]);
    ASSERT_TRUE(store.finish(10s));
    EXPECT_TRUE(fs::exists(file(loaded[0].id))) << c.name;
    EXPECT_TRUE(fs::exists(folder / c.file_name)) << c.name;
    // Counts every entry, so a leftover temporary would fail too. "other-name.json" holding
    // kOtherId gives 2, itself and the newly saved file; a file already named after its id is
    // replaced and gives 1.
    const auto files = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(files, c.file_name == loaded[0].id + ".json" ? 1 : 2) << c.name;
  }
}

TEST_F(ConversationFilesTest, TheLoadIsBounded) {
  fs::create_directories(folder);
  // Opening a FIFO to read normally blocks until something opens it to write, which nothing here
  // does.
  ASSERT_EQ(::mkfifo((folder / "a.json").c_str(), 0600), 0);
  write_file(file(kId), ask_to_json(sample()).dump());
  {
    std::ofstream big(file(kOtherId), std::ios::binary);
    json j = ask_to_json(sample(kOtherId));
    // 65 MiB of plain letters in otherwise valid JSON, so size is the only reason for it to be
    // skipped.
    j["title"] = std::string(65u << 20, 'x');
    big << j.dump();
  }
  // The target is the good file, so a load that followed the link would read the same conversation
  // a second time.
  fs::create_symlink(file(kId), folder / "link.json");
  ConversationStore store(folder);
  const auto loaded = load(store);  // the FIFO does not hang it
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, kId);
  EXPECT_TRUE(fs::exists(file(kOtherId)));
}

TEST_F(ConversationFilesTest, SavingRulesAndModes) {
  ConversationStore store(folder);
  // Nothing without messages, nothing for an id that is no UUID.
  AskConversation empty = sample();
  empty.messages.clear();
  store.save(empty);
  // With ".json" added, this id would resolve to a file one level above the conversations folder,
  // the path checked below.
  AskConversation escaping = sample("../escape");
  store.save(escaping);
  store.remove("../escape");
  store.remove("");
  ASSERT_TRUE(store.finish(10s));
  EXPECT_FALSE(fs::exists(file(kId)));
  EXPECT_FALSE(fs::exists(root / "data" / "Ostravane" / "escape.json"));

  // A file that was 0644 is 0600 after a save; the temporary is 0600 before
  // the rename.
  write_file(file(kId), "{}");
  ASSERT_EQ(::chmod(file(kId).c_str(), 0644), 0);
  // Starts at -1, which no mode equals, so the check also fails if the hook never runs. Atomic, as
  // the hook may run on another thread than the test's.
  std::atomic<int> temporary_mode = -1;
  store.set_before_rename([&](const fs::path& p) { temporary_mode = int(mode_of(p)); });
  // With an empty mask the process removes no permission bits, so 0600 has to come from the store
  // itself. The mask is process-wide, hence it is restored only once the write has finished.
  const mode_t before = ::umask(0);
  store.save(sample());
  ASSERT_TRUE(store.finish(10s));
  ::umask(before);
  EXPECT_EQ(temporary_mode.load(), 0600);
  EXPECT_EQ(mode_of(file(kId)), 0600u);

  // Text that is not UTF-8 still saves, as U+FFFD.
  AskConversation broken = sample();
  // 0xC3 opens a two-byte sequence, but 0x28 is "(" and cannot continue it. Only the first byte is
  // replaced, and the "(" stays.
  broken.messages[1].text = "bad \xC3\x28 byte";
  store.save(broken);
  ASSERT_TRUE(store.finish(10s));
  const json stored = json::parse(read_file(file(kId)));
  EXPECT_EQ(stored["messages"][1]["text"], "bad \xEF\xBF\xBD( byte");

  // A save asked before a deletion does not bring the file back.
  store.save(sample());
  // Queued straight after the save with no wait between them, so the outcome depends on the store
  // keeping the order of the requests.
  store.remove(kId);
  ASSERT_TRUE(store.finish(10s));
  EXPECT_FALSE(fs::exists(file(kId)));
  // Any entry still here is a failure, a temporary of the dropped or deleted save included.
  for (const auto& e : fs::directory_iterator(folder)) ADD_FAILURE() << "left: " << e.path();
}

}  // namespace
}  // namespace ostravane_app
