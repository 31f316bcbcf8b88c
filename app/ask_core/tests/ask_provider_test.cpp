// The provider roads' shared streaming exchange over loopback, its error
// texts, the remedy classifiers, and the delivery of events from a turn's
// worker to the main thread.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "provider_fixture.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;
using ostravane_testing::Reply;
using testing::error_of;
using testing::ProviderTest;
using testing::RecordingSink;
using Routes = ostravane_testing::ProviderRoutes;

// Runs the real streaming code against the scripted loopback provider. The parser turns each event
// into a plain text event, so a test can compare names and data as strings.
class AskStreamTest : public ProviderTest {
 protected:
  // Streams one request to the Messages route with a parser that gives
  // each event as "NAME DATA"; the events go to `sink`, as a road's do.
  AskResult<void> stream(const RecordingSink& sink, std::function<bool()> is_cancelled = {}) {
    // By default the stream and the sink share one cancel, as in a turn. A test can pass its own
    // check instead, to see what the sink does while the stream knows of no cancel.
    if (!is_cancelled) is_cancelled = [cancel = sink.cancel()] { return cancel->isCancelled(); };
    auto request = AskEngine::provider_request(base("/v1/messages"), {}, json{{"q", 1}});
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // result.
    EXPECT_TRUE(request.has_value());
    // The stream runs on a worker because deliver_on_main holds its caller until the main thread
    // has applied the event.
    return on_worker([this, request = *request, is_cancelled, sink = sink.sink()] {
      return AskEngine::stream_events(
          request, is_cancelled,
          [](const std::string& name, const json& event) {
            // dump() writes compact JSON, so the expected texts have no spaces inside their data,
            // whatever the stream had.
            return std::optional(AskEvent::text(name + " " + event.dump()));
          },
          [&sink](const AskEvent& event) { AskEngine::deliver_on_main(event, sink); }, &http);
    });
  }
};

TEST_F(AskStreamTest, RequestIsAPostOfTheBodyWithItsContentType) {
  provider.script(Routes::kMessages, {Routes::stream({})});
  RecordingSink sink;
  ASSERT_TRUE(stream(sink).has_value());
  const auto calls = provider.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.method, "POST");
  EXPECT_EQ(calls[0].request.header("content-type"), "application/json");
  EXPECT_EQ(calls[0].body, json({{"q", 1}}));
  // The idle limit is not visible in what the provider receives, so it is read from a request
  // built only for this.
  auto request = AskEngine::provider_request(base("/v1/messages"), {}, json::object());
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->idle_limit, std::chrono::seconds(60));
}

// A 401 gives the fixed text about the key, whatever its body says. Other failures show
// error.message if the body is JSON and holds a text there, and otherwise "HTTP" with the status.
// Success ends below 300.
TEST_F(AskStreamTest, FailedRequestsBecomeTheirErrorText) {
  const std::string refused = "The API key was refused. Check it in Settings › AI.";
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  // The wrapper {"error":{"message":""}} takes 24 characters, so a message of 4001 - 24 = 3977
  // makes a body of exactly 4001. One character more and the body is cut, no longer parses as
  // JSON, and the status is shown instead.
  const std::string e4001 = json({{"error", {{"message", std::string(4001 - 24, 'e')}}}}).dump();
  const Case cases[] = {
      {"401 over a JSON message", Routes::json_error(401, "invalid x-api-key"), refused},
      {"401 with HTML", Routes::html_error(401), refused},
      {"500 with a JSON message", Routes::json_error(500, "Overloaded"), "Overloaded"},
      {"500 with HTML", Routes::html_error(500), "HTTP 500"},
      {"500 with JSON over several lines", Routes::spread_json_error(500, "Try later"),
       "Try later"},
      {"an error of 4001 characters is read whole", Routes::long_error(500, 4001),
       std::string(4001 - 24, 'e')},
      {"an error past 4001 characters is cut", Routes::long_error(500, 4002), "HTTP 500"},
      {"a 6,000-character error", Routes::long_error(429, 6000), "HTTP 429"},
      {"300 fails", Routes::json_error(300, "Moved"), "Moved"},
      {"a message that is no text", Reply::json(503, {{"error", {{"message", 7}}}}), "HTTP 503"},
      {"an error that is no object", Reply::json(502, {{"error", "bad gateway"}}), "HTTP 502"},
  };
  // Checks the 24 used in the expected text above, so a miscount shows up here and not as a
  // puzzling mismatch in the table.
  ASSERT_EQ(e4001.size(), 4001u);
  for (const auto& c : cases) {
    provider.script(Routes::kMessages, {c.reply});
    RecordingSink sink;
    const auto result = stream(sink);
    EXPECT_EQ(error_of(result), c.expected) << c.name;
    // A failed reply must reach the caller as the result alone, without an event that would show
    // up in the answer.
    EXPECT_TRUE(sink.entries().empty()) << c.name;
  }
}

// The bound must hold in the middle of a line. A reader that looked at the length only after a
// whole line would wait here for a line feed that never comes.
TEST_F(AskStreamTest, AnErrorBodyIsReadOnlyToItsBoundEvenInOneLine) {
  // A failed reply whose body does not end: one line, never closed.
  Reply endless = Reply::text(500, std::string(64 * 1024, 'x'), "text/plain");
  endless.endless = true;
  provider.script(Routes::kMessages, {endless});
  RecordingSink sink;
  EXPECT_EQ(error_of(stream(sink)), "HTTP 500");
  // The body has no end of its own, so the connection closes only when the client gives up
  // reading.
  ASSERT_TRUE(service.wait_for_client_close(1));
}

// An event is given for each data line, without waiting for a blank line, and the last line counts
// even without a line feed. A name holds until the next event line: "ping" serves both {"b":2} and
// {"c":3} in the first case. Data that is not a JSON object is passed over and does not fail the
// stream.
TEST_F(AskStreamTest, LinesOfAStreamByTheirKind) {
  // 9 MiB is 9,437,184 bytes, past the line bound of 8 MiB or 8,388,608. The lines before and
  // after it must still come through, so the reader has to find the end of the long line again.
  const std::string big(9u << 20, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::vector<std::string> expected;  // "text NAME DATA"
  };
  const Case cases[] = {
      {"\"message\" before any event line, then names trimmed and kept over blank lines",
       {"data: {\"a\":1}\n\n", "event: \t ping \t\ndata:{\"b\":2}\n\n\ndata:  {\"c\":3}  \n",
        "event:pong\r\ndata: {\"d\":4}\r\n"},
       {"text message {\"a\":1}", "text ping {\"b\":2}", "text ping {\"c\":3}",
        "text pong {\"d\":4}"}},
      {"[DONE] ends the stream",
       {"data: {\"a\":1}\n", "data: [DONE]\n", "data: {\"b\":2}\n"},
       {"text message {\"a\":1}"}},
      {"arrays, strings, broken JSON and other lines skipped",
       {"data: [1,2]\n", "data: \"text\"\n", "data: {broken\n", ": comment\nid: 7\nretry: 10\n",
        "data: {\"ok\":true}"},
       {"text message {\"ok\":true}"}},
      {"a line past 8 MiB skipped to its end",
       {"data: {\"a\":1}\n", "data: {\"x\":\"" + big + "\"}\n", "data: {\"b\":2}\n"},
       {"text message {\"a\":1}", "text message {\"b\":2}"}},
      {"an empty stream", {}, {}},
  };
  for (const auto& c : cases) {
    provider.script(Routes::kMessages, {Routes::stream(c.parts)});
    RecordingSink sink;
    const auto result = stream(sink);
    EXPECT_TRUE(result.has_value()) << c.name << ": " << error_of(result);
    EXPECT_EQ(testing::described(sink), c.expected) << c.name;
    // The stream runs on a worker, so this shows that each event was handed over and not applied
    // where it was read.
    EXPECT_TRUE(sink.all_on_main()) << c.name;
  }
}

TEST_F(AskStreamTest, StatusesAtTheEdgesOfSuccessStream) {
  for (unsigned status : {299u, 200u, 204u}) {
    // A 204 carries no body.
    Reply r = Routes::stream(status == 204 ? std::vector<std::string>{}
                                           : std::vector<std::string>{"data: {\"a\":1}\n"});
    r.status = status;
    // HTTP allows no Transfer-Encoding header on a 204, so chunking is switched off together with
    // the body.
    r.chunked = status != 204;
    provider.script(Routes::kMessages, {r});
    RecordingSink sink;
    const auto result = stream(sink);
    EXPECT_TRUE(result.has_value()) << status << ": " << error_of(result);
    EXPECT_EQ(sink.entries().size(), status == 204 ? 0u : 1u) << status;
  }
  Reply before = Routes::stream({"data: {\"a\":1}\n"});
  // 300 is the first status past success. The body is a stream line and not a JSON error, which
  // leaves just the status for the text.
  before.status = 300;
  provider.script(Routes::kMessages, {before});
  RecordingSink sink;
  EXPECT_EQ(error_of(stream(sink)), "HTTP 300");
  EXPECT_TRUE(sink.entries().empty());

  // A 199 is never read as a stream either: the HTTP client takes it for
  // an interim reply and fails on what follows.
  Reply early = Routes::stream({"data: {\"a\":1}\n"});
  early.status = 199;
  provider.script(Routes::kMessages, {early});
  RecordingSink after;
  // Checks only that it fails, since the wording depends on the HTTP client.
  EXPECT_FALSE(stream(after).has_value());
  EXPECT_TRUE(after.entries().empty());
}

TEST_F(AskStreamTest, ACancelBetweenTwoLinesEndsTheStreamAndKeepsTheEventsBefore) {
  provider.script(Routes::kMessages,
                  {Routes::stream({"data: {\"a\":1}\n", "data: {\"b\":2}\n"}, {{1, "second"}})});
  RecordingSink sink;
  // stream() does not return before the stream ends, so the cancel and the opening of the gate
  // have to come from another thread. The gate makes the order certain: first event applied,
  // cancel set, second line sent.
  std::thread opener([&] {
    // The first event is applied before the cancel, the second line is
    // let through after it.
    EXPECT_TRUE(ostravane_testing::eventually([&] { return sink.entries().size() == 1; }));
    sink.cancel()->cancel();
    service.open_gate("second");
  });
  const auto result = stream(sink);
  opener.join();
  // A cancel is reported as an error of its own, so a caller can tell it from a stream that ran to
  // its end.
  EXPECT_EQ(error_of(result), "cancelled");
  EXPECT_EQ(testing::described(sink), (std::vector<std::string>{"text message {\"a\":1}"}));
}

// The counterpart of the test before: here just the sink is cancelled. The stream reads to its end
// and succeeds, but the second and third events are not applied.
TEST_F(AskStreamTest, AfterTheSinksCancelEventsAreNoLongerApplied) {
  provider.script(Routes::kMessages,
                  {Routes::stream({"data: {\"a\":1}\n", "data: {\"b\":2}\n", "data: {\"c\":3}\n"},
                                  {{1, "second"}})});
  RecordingSink sink;
  // Counted on the stream's worker and read on the test thread.
  std::atomic<int> lines_seen{0};
  std::thread opener([&] {
    EXPECT_TRUE(ostravane_testing::eventually([&] { return sink.entries().size() == 1; }));
    sink.cancel()->cancel();
    service.open_gate("second");
  });
  // The stream's own check is another, never set: the stream reads on.
  const auto result = stream(sink, [&] {
    ++lines_seen;
    return false;
  });
  opener.join();
  EXPECT_TRUE(result.has_value()) << error_of(result);
  // One check for each of the three lines proves that the stream went on reading, so the missing
  // events were held back at the sink.
  EXPECT_EQ(lines_seen.load(), 3);
  EXPECT_EQ(testing::described(sink), (std::vector<std::string>{"text message {\"a\":1}"}));
}

// A request with a key for another machine over plain http is refused while it is being built, so
// nothing is sent. The error may be shown to the person, so it must not repeat the key.
TEST_F(AskStreamTest, AKeyGoesOnlyOverHttpsOrToThisMachine) {
  auto request = AskEngine::provider_request(QUrl("http://10.1.2.3/v1/messages"),
                                             {{"x-api-key", "sk-secret"}}, json::object());
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(shown_text(request.error()).find("sk-secret"), std::string::npos);
  EXPECT_TRUE(AskEngine::provider_request(QUrl("https://api.example.test/v1"), {}, json::object())
                  .has_value());
}

// A slash at the end of the base does not double, and a path in the base is kept. Equal parts are
// not merged: a base that ends in v1 gets v1 a second time.
TEST(AskAppendPath, AddsOnePathComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.test", "https://api.example.test/v1/messages"},
      {"https://api.example.test/", "https://api.example.test/v1/messages"},
      {"https://openrouter.example.test/api/v1",
       "https://openrouter.example.test/api/v1/v1/messages"},
  };
  for (const auto& [base, expected] : cases) {
    EXPECT_EQ(AskEngine::append_path(QUrl(base), "v1/messages").toString().toStdString(), expected)
        << base;
  }
}

// ---- Classifiers -------------------------------------------------------------

TEST(AskRemedyClassifiers, PhrasesInAnyCase) {
  // The two answers are independent: "Invalid API Key" sets both, "rate limited" neither.
  struct Case {
    const char* text;
    bool refused_key;
    bool sign_in;
  };
  // The first text is the one a 401 is turned into, so the classifier has to know the chat's own
  // wording as well as the providers'. A missing key is not a refused one. "Not logged in" does
  // not count when the text names Ostravane, in any case.
  const Case cases[] = {
      {"The API key was refused. Check it in Settings › AI.", true, false},
      {"INVALID X-API-KEY", true, false},
      {"invalid x-api-key header", true, false},
      {"Missing x-api-key header", false, false},
      {"Incorrect API key provided: sk-…", true, false},
      {"Invalid API Key", true, true},
      {"Error: Not Logged In · Please run /login", false, true},
      {"OAuth token has expired", false, true},
      {"authentication_error: bad token", false, true},
      {"Token expired; Sign In Again", false, true},
      {"Not logged in to Ostravane", false, false},
      {"not logged in (OSTRAVANE)", false, false},
      {"Please log in", false, true},
      {"rate limited", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AskEngine::looks_like_refused_key(c.text), c.refused_key) << c.text;
    EXPECT_EQ(AskEngine::looks_like_sign_in_problem(c.text), c.sign_in) << c.text;
  }
}

// ---- Delivery ----------------------------------------------------------------

TEST(AskDelivery, EventsAreAppliedInOrderOneAtATime) {
  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  // install returns the executor that was there before. It is put back at the end, so later tests
  // do not post to a stopped one.
  auto before = ostravane_platform::MainExecutor::install(main);
  std::atomic<int> produced{0};
  std::vector<std::pair<int, int>> seen;  // (event, produced when applied), on the main thread
  bool all_on_main = true;
  AskSink sink = [&](const AskEvent& event) {
    all_on_main = all_on_main && main->is_current();
    seen.emplace_back(std::stoi(std::get<AskEvent::Text>(event.value).text), produced.load());
  };
  bool all_ran = true;
  std::thread worker([&] {
    for (int i = 1; i <= 50; ++i) {
      // Set before the event is delivered. If delivery did not wait, the worker would run ahead
      // and an event could be seen with a later number, such as (1, 3) instead of (1, 1).
      produced = i;
      // The call stands left of && so that it still runs after an earlier delivery has failed.
      all_ran = AskEngine::deliver_on_main(AskEvent::text(std::to_string(i)), sink) && all_ran;
    }
  });
  worker.join();
  // Stopped before the checks, so the main thread no longer touches seen and all_on_main while
  // they are read.
  main->stop();
  ostravane_platform::MainExecutor::install(before);
  EXPECT_TRUE(all_ran);
  EXPECT_TRUE(all_on_main);
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    // Applied in order, and while the worker still waited for it.
    EXPECT_EQ(seen[i], std::make_pair(i + 1, i + 1));
  }
}

// An executor that has stopped drops what is posted to it. The worker must then get false back; if
// it kept waiting for the event to be applied, the join below would never return.
TEST(AskDelivery, ADroppedPostReleasesTheWorker) {
  auto stopped = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  stopped->stop();
  auto before = ostravane_platform::MainExecutor::install(stopped);
  bool called = false;
  // Starts empty, so a delivery that returned false differs from one that never returned a value.
  std::optional<bool> delivered;
  std::thread worker([&] {
    delivered =
        AskEngine::deliver_on_main(AskEvent::text("late"), [&](const AskEvent&) { called = true; });
  });
  worker.join();
  ostravane_platform::MainExecutor::install(before);
  EXPECT_EQ(delivered, false);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ostravane_app
