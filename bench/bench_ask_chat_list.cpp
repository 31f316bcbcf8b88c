// The Ask window's chat list search.
// - BM_ChatSearch: the list's test of every chat against the query
//   "budget" (title, then each message's text, without regard to case)
//   over 200 chats of 50 messages of 500 characters, the word in a few
//   chats only; against `grep -F -i -c budget` over a file holding each
//   chat's title and texts on one line (the process included), in the same
//   run. The two must agree on how many chats match. Goal: `ratio` (ours
//   over grep's) at most 3, and `ms` under 16.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.hpp"
#include "ostravane_app_ask/ask_chat_list.hpp"
#include "ostravane_app_ask/conversation_store.hpp"

namespace {

constexpr int kChats = 200;
constexpr int kMessages = 50;
constexpr std::size_t kLength = 500;
// The chats whose one message names the budget.
constexpr int kMatching[] = {17, 64, 120, 171, 199};

std::vector<ostravane_app::AskConversation> chats() {
  static const char* const words[] = {
      "harbour", "ferry",  "night",  "take",   "footage", "interview", "grade",  "cut",
      "proxy",   "export", "colour", "sound",  "Straße",  "café",      "review", "folder",
      "lens",    "pier",   "shot",   "Monday", "Tuesday", "budgeted?", "the",    "and",
      "of",      "a",      "Résumé", "draft",  "clip",    "timeline",  "music",  "cue"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  // "budgeted?" holds "budget": it stays out of the chats that should not
  // match.
  const auto word = [&] {
    std::string w = words[pick(random)];
    return w == "budgeted?" ? std::string("budgie") : w;
  };
  std::vector<ostravane_app::AskConversation> out;
  for (int c = 0; c < kChats; ++c) {
    ostravane_app::AskConversation chat;
    chat.id = "chat-" + std::to_string(c);
    chat.title = "Chat about the " + word();
    for (int m = 0; m < kMessages; ++m) {
      std::string text;
      while (text.size() < kLength) {
        text += word();
        text += ' ';
      }
      text.resize(kLength);
      const bool matching =
          std::find(std::begin(kMatching), std::end(kMatching), c) != std::end(kMatching);
      if (matching && m == kMessages - 3) text.replace(100, 6, "BUDGET");
      chat.messages.push_back({.id = chat.id + "-" + std::to_string(m),
                               .role = m % 2 == 0 ? "user" : "assistant",
                               .text = text,
                               .date = {}});
    }
    out.push_back(std::move(chat));
  }
  return out;
}

void BM_ChatSearch(benchmark::State& state) {
  const auto list = chats();
  const auto file = std::filesystem::temp_directory_path() / "ostravane-bench-chat-search.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& c : list) {
      out << c.title;
      for (const auto& m : c.messages) out << ' ' << m.text;
      out << '\n';
    }
  }
  const std::string command = "LC_ALL=C.UTF-8 grep -F -i -c budget '" + file.string() + "'";
  long found = 0;
  long grep_found = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state,
      [&] {
        const ostravane_app::ChatMatcher matcher(ostravane_app::chat_query("budget"));
        long n = 0;
        for (const auto& c : list) n += matcher.matches(c) ? 1 : 0;
        found = n;
      },
      [&] {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
          state.SkipWithError("grep did not start");
          return;
        }
        long n = -1;
        if (std::fscanf(pipe, "%ld", &n) != 1) n = -1;
        pclose(pipe);
        grep_found = n;
      });
  std::filesystem::remove(file);
  if (found != grep_found || found != static_cast<long>(std::size(kMatching))) {
    state.SkipWithError(("the two disagree on how many chats match: " + std::to_string(found) +
                         " and " + std::to_string(grep_found))
                            .c_str());
  }
  ostravane_bench::count_side_by_side(state, t, "ms", "grep_ms");
  state.counters["ratio"] = ostravane_bench::ratio(t.first, t.second);
  state.counters["chats"] = static_cast<double>(found);
  state.counters["grep_chats"] = static_cast<double>(grep_found);
}
BENCHMARK(BM_ChatSearch)->Unit(benchmark::kMillisecond);

}  // namespace
