// The Ask chat engine's hot texts, each against a reference in the same
// run, timed apart in alternating order:
// - BM_ConversationJson: a conversation of 2,000 messages with 5 steps each,
//   as its file holds it, read into records and written back (parse,
//   decode, encode, dump), against nlohmann's parse and dump of the same
//   text alone. Goal: `ratio` (ours over the reference) at most 2.
// - BM_AgentPrompt: the local agent's prompt of 1,000 turn messages
//   totalling 5 MB, against QStringList::join of the same contents (already
//   QStrings). Goal: `ratio` at most 3.

#include <QString>
#include <QStringList>
#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_util.hpp"
#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app/ask_records.hpp"

namespace {

using ostravane_app::AskDates;
using ostravane_app::AskMessage;
using ostravane_app::AskStep;
using ostravane_app::AskTime;

AskTime at_ms(std::int64_t ms) { return AskTime(std::chrono::milliseconds(ms)); }

// Builds the text through ask_to_json, so both sides of BM_ConversationJson read exactly what the
// encoder writes. Even messages are the user's; odd ones are the assistant's and carry the steps,
// 5,000 in all.
std::string conversation_text() {
  const AskDates& dates = AskDates::milliseconds_since_1970();
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) {
    AskMessage m;
    // Starting from a twelve-digit number keeps the last group at twelve digits for each i, up to
    // 100000001999.
    m.id = "6F1C2A3B-0000-4000-8000-" + std::to_string(100000000000 + i);
    m.role = i % 2 == 0 ? "user" : "assistant";
    m.text = i % 2 == 0 ? "Which interviews mention the harbour at night?"
                        : "Three takes do: [Harbor Doc \u203A Interviews/lena.mov]"
                          "(ostravane://node/spc_7/nod_1), at 2:14, and two more in Day 2.";
    // One second apart, with a part below the second: message 1 is dated 1767614401123 and
    // finished 777 ms later.
    m.date = at_ms(1767614400000 + i * 1000 + 123);
    if (i % 2 == 1) {
      m.finished = at_ms(1767614400000 + i * 1000 + 900);
      for (int s = 0; s < 5; ++s) {
        AskStep step;
        // At most five steps per message keep these ids distinct: message 3 uses 30 to 34, message
        // 5 starts at 50.
        step.id = "toolu_" + std::to_string(i * 10 + s);
        step.name = s == 0 ? "search" : "describe_file";
        step.summary = R"({"query":"harbour night","space_id":"spc_7"})";
        // The last step of each five fails and is the one with a detail, so both outcomes pass
        // through the decoder and encoder.
        step.ok = s != 4;
        if (s == 4) step.detail = "Not found";
        step.started = at_ms(1767614400000 + i * 1000 + s * 10);
        step.ended = at_ms(1767614400000 + i * 1000 + s * 10 + 7);
        m.steps.push_back(std::move(step));
      }
    } else if (i % 4 == 0) {
      // Reached for even i alone, so messages 0, 4, 8 and so on get an attachment, 500 of the
      // 2,000; message 2 stays plain.
      m.attachment = ostravane_app::AskAttachment{
          "spc_7", "nod_1", "lena.mov", "Harbor Doc", "/Interviews/lena.mov", false};
    }
    messages.push_back(ostravane_app::ask_to_json(m, dates));
  }
  return nlohmann::json{{"id", "c1"}, {"messages", std::move(messages)}}.dump();
}

void BM_ConversationJson(benchmark::State& state) {
  const std::string text = conversation_text();
  // Must be the same date form that conversation_text wrote with, since it serves both decoding
  // and encoding here.
  const AskDates& dates = AskDates::milliseconds_since_1970();
  std::size_t bytes = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state,
      [&] {
        nlohmann::json read = nlohmann::json::parse(text);
        std::vector<AskMessage> messages;
        const auto& list = read.at("messages");
        messages.reserve(list.size());
        for (const auto& j : list) {
          auto m = ostravane_app::ask_message_from_json(j, dates);
          if (!m) state.SkipWithError("a message did not decode");
          messages.push_back(*std::move(m));
        }
        nlohmann::json out = nlohmann::json::array();
        for (const AskMessage& m : messages) out.push_back(ostravane_app::ask_to_json(m, dates));
        std::string written = nlohmann::json{{"id", "c1"}, {"messages", std::move(out)}}.dump();
        bytes += written.size();
        // Moving the parsed tree, the records and the text out leaves their destruction to the
        // caller instead of the end of this lambda; the reference returns its own results
        // likewise.
        return std::make_tuple(std::move(read), std::move(messages), std::move(written));
      },
      [&] {
        // No records are made here, so the ratio shows what decoding and encoding them adds to
        // plain parse and dump.
        nlohmann::json read = nlohmann::json::parse(text);
        std::string written = read.dump();
        bytes += written.size();
        return std::make_pair(std::move(read), std::move(written));
      });
  benchmark::DoNotOptimize(bytes);
  ostravane_bench::count_side_by_side(state, t, "ms", "ref_ms");
  state.counters["ratio"] = ostravane_bench::ratio(t.first, t.second);
  state.counters["kb"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_ConversationJson)->Unit(benchmark::kMillisecond);

void BM_AgentPrompt(benchmark::State& state) {
  // 1,000 messages of about 5 KB each, mostly ASCII with some accented and
  // CJK text.
  std::vector<ostravane_app::AskTurnMessage> turns;
  // Labelled and converted to UTF-16 before the timing, so the reference pays for joining alone.
  QStringList contents;
  const std::string piece =
      "The harbour scenes were shot on Day 2; \u017Dlu\u0165ou\u010Dk\u00FD k\u016F\u0148 "
      "\u6E2F\u53E3 at night, take 14 of the interview with Lena. ";
  for (int i = 0; i < 1000; ++i) {
    // Whole pieces are appended, so no UTF-8 sequence is cut. A piece is 112 bytes, so the loop
    // stops after 47 of them, at 5,264 bytes.
    std::string content;
    while (content.size() < 5200) content += piece;
    turns.push_back({i % 2 == 0 ? "user" : "assistant", content});
    contents.push_back((i % 2 == 0 ? QStringLiteral("User: ") : QStringLiteral("Assistant: ")) +
                       QString::fromStdString(content));
  }
  double total = 0;
  // Counts the contents' bytes without labels or separators, about 5.26 million for the `mb`
  // counter.
  for (const auto& t : turns) total += static_cast<double>(t.content.size());

  std::size_t size = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state,
      [&] {
        std::string prompt = ostravane_app::AskEngine::agent_prompt(turns);
        size += prompt.size();
        return prompt;
      },
      [&] {
        QString joined = contents.join(QStringLiteral("\n\n"));
        // This counts UTF-16 units while the other side adds bytes; the sum only keeps the results
        // in use and is not reported.
        size += static_cast<std::size_t>(joined.size());
        return joined;
      });
  benchmark::DoNotOptimize(size);
  ostravane_bench::count_side_by_side(state, t, "ms", "ref_ms");
  // Ours over the join, as `t` holds the two sides in the order they were passed.
  state.counters["ratio"] = ostravane_bench::ratio(t.first, t.second);
  state.counters["mb"] = total / 1e6;
}
BENCHMARK(BM_AgentPrompt)->Unit(benchmark::kMillisecond);

}  // namespace
