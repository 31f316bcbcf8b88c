// The Ask chat's conversation files: loading 500 conversations of 200
// messages each (read_conversations over the folder) against reading the
// same files the same way and only parsing them with nlohmann::json, and
// saving one 5 MB conversation (ConversationStore: encode, write, sync,
// rename, sync the folder) against dumping the same conversation and
// writing and syncing the bytes. Goals: the load at most 2x the parse and
// under 1 s; the save at most 1.5x the reference.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ostravane_app_ask/conversation_store.hpp"

namespace {

namespace fs = std::filesystem;
using ostravane_app::AskConversation;
using ostravane_app::AskMessage;
using ostravane_app::AskStep;
using ostravane_app::AskTime;

AskTime at(std::int64_t ms) { return AskTime(std::chrono::milliseconds(ms)); }

// The fixed part is 24 characters and the number is padded to 12, so 36 characters and the closing
// null fill the 37 bytes exactly. uuid(7) ends in 000000000007.
std::string uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The result depends only on the arguments, so each run works on the same content. 200 messages of
// 120 bytes carry 24,000 bytes of text, 500 messages of 10,000 bytes carry 5,000,000, before the
// JSON around them.
AskConversation conversation(int n, int messages, std::size_t text_bytes) {
  AskConversation c;
  c.id = uuid(n);
  c.title = "Where is the logo of the spring campaign?";
  c.created = at(1767225600000 + n);
  c.updated = at(1767225700000 + n);
  c.source = "server:";
  const std::string text(text_bytes, 'a');
  for (int i = 0; i < messages; ++i) {
    AskMessage m;
    // Message ids start at 100000, above the conversation numbers used here (0 to 499), so no
    // message shares an id with a conversation.
    m.id = uuid(100000 + i);
    m.role = i % 2 == 0 ? "user" : "assistant";
    m.text = text;
    m.date = at(1767225600000 + i);
    // Odd messages are the assistant's: of 200 messages, 100 carry a tool step and a finished
    // time, so the files hold nested values as well as plain text.
    if (i % 2 == 1) {
      m.steps.push_back({.id = "call_" + std::to_string(i),
                         .name = "search",
                         .summary = R"({"query":"logo"})",
                         .ok = true,
                         .started = m.date,
                         .ended = m.date});
      m.finished = m.date;
    }
    c.messages.push_back(std::move(m));
  }
  return c;
}

struct Folder {
  Folder() {
    path =
        fs::temp_directory_path() / ("ostravane-bench-conversations-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an earlier run is cleared first; extra files in
    // it would upset the count of 500 that both loops check.
    fs::remove_all(path);
    fs::create_directories(path);
    for (int i = 0; i < 500; ++i) {
      // The temporary stream closes at the end of this statement, so each file is flushed before
      // anything reads the folder.
      std::ofstream(path / (uuid(i) + ".json"), std::ios::binary)
          << ostravane_app::conversation_bytes(conversation(i, 200, 120));
    }
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

Folder& folder() {
  // Built at the first call and deleted at program exit: both load benchmarks share the files, and
  // a run that filters out both writes none.
  static Folder f;
  return f;
}

// The same reads as the load: each regular *.json file, whole.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void BM_LoadConversations(benchmark::State& state) {
  // Taken before the loop, so that writing the 500 files stays outside the measured time.
  const fs::path& path = folder().path;
  for (auto _ : state) {
    auto loaded = ostravane_app::read_conversations(path);
    if (loaded.size() != 500) state.SkipWithError("not every conversation loaded");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadConversations)->Unit(benchmark::kMillisecond);

void BM_ParseReference(benchmark::State& state) {
  const fs::path& path = folder().path;
  for (auto _ : state) {
    // Starts again at zero in each iteration, since every pass reads the whole folder.
    std::size_t parsed = 0;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
      auto value = nlohmann::json::parse(read_whole(entry.path()));
      benchmark::DoNotOptimize(value);
      ++parsed;
    }
    if (parsed != 500) state.SkipWithError("not every file parsed");
  }
}
BENCHMARK(BM_ParseReference)->Unit(benchmark::kMillisecond);

// One conversation of about 5 MB.
const AskConversation& big() {
  static const AskConversation c = conversation(7, 500, 10000);
  return c;
}

void BM_SaveConversation(benchmark::State& state) {
  const fs::path path = fs::temp_directory_path() / "ostravane-bench-save";
  ostravane_app::ConversationStore store(path);
  for (auto _ : state) {
    store.save(big());
    // Waiting inside the loop makes the measured time run to the end of the save, not just to the
    // return of save().
    if (!store.finish(std::chrono::seconds(30))) state.SkipWithError("the save did not end");
  }
  // The conversation is encoded once more here, after the loop, so finding its size costs no
  // measured time.
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(ostravane_app::conversation_bytes(big()).size()));
  fs::remove_all(path);
}
BENCHMARK(BM_SaveConversation)->Unit(benchmark::kMillisecond);

void BM_SaveReference(benchmark::State& state) {
  const fs::path path = fs::temp_directory_path() / "ostravane-bench-save-reference";
  fs::create_directories(path);
  const fs::path file = path / "reference.json";
  for (auto _ : state) {
    // The dump belongs inside the loop because the store's save encodes each time too.
    const std::string bytes = ostravane_app::ask_to_json(big()).dump();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    // One write may take only part of the bytes, so the next one goes on from the count already
    // written.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
  }
  fs::remove_all(path);
}
BENCHMARK(BM_SaveReference)->Unit(benchmark::kMillisecond);

}  // namespace
