// The AI chat turn, the model list and failure reports against the service
// double: the bodies sent, the events as the listener gets them, and how a
// turn ends (the reply's end, a break, a cancel, a failing listener, an
// event without end, silence).

#include <memory>
#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_testing/ai_routes.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_testing::AiRoutes;
using ostravane_testing::BodyPart;
using ostravane_testing::eventually;
using Case = FfiError::Case;
using namespace std::chrono_literals;

// Chat tests share one listener that keeps its events for the whole test, so a test with several
// turns sees them add up. The members initialised from service and routes rely on the OpsTest base
// being built first.
class ChatOpsTest : public OpsTest {
 protected:
  AiRoutes ai{service, routes};
  std::shared_ptr<RecordingChatListener> listener = std::make_shared<RecordingChatListener>();
  std::vector<ostravane_ffi::FfiChatMessage> history = {{"user", "What changed?"}};

  // Starts a turn with neither model nor system text. It returns before the reply has ended, which
  // lets a test cancel or open gates before calling wait.
  Call<void> chat(std::shared_ptr<FfiCancel> cancel = nullptr) {
    return core->ai_chat(std::nullopt, history, std::nullopt, listener, std::move(cancel));
  }
  // Used as the condition when polling, to learn how far a running turn has come.
  std::size_t events() const { return listener->events().size(); }
};

TEST_F(ChatOpsTest, EventsArriveInOrderAndTheTailIsDropped) {
  // Small pieces that cut through lines, separators and a CRLF.
  const std::string reply =
      ": hello\n\nevent: text\r\ndata: {\"t\":\"Hi\"}\r\n\nevent: usage\n\n"
      "data: a\ndata: b\n\nevent: done\ndata: {}\n\nevent: text\ndata: unfinished";
  // The ": hello" comment and the usage event without data deliver nothing. The unnamed event
  // becomes "message" with its two data lines joined by a line feed, and the last event is dropped
  // because no blank line ends it. As pieces need not match lines, partial text has to be carried
  // from one piece to the next.
  ai.set_chat(AiRoutes::stream_split(reply, 5));
  auto done = chat().wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(listener->events(),
            (std::vector<std::string>{"text {\"t\":\"Hi\"}", "message a\nb", "done {}"}));
}

TEST_F(ChatOpsTest, OnlyCrlfSeparatorsDeliverNothing) {
  // An event ends only at two adjacent line feeds, and "\r\n\r\n" has a carriage return between
  // them. The entire reply is therefore an unfinished tail, which is dropped while the turn still
  // succeeds.
  ai.set_chat(AiRoutes::stream({"event: text\r\ndata: 1\r\n\r\n", "data: 2\r\n\r\n"}));
  auto done = chat().wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(listener->events().empty());
}

TEST_F(ChatOpsTest, BodyKeysForModelAndSystem) {
  struct Row {
    std::optional<std::string> model, system;
    json extra;
  };
  // A model or system text that is missing, empty or only blanks leaves its key out of the body.
  // Other system text is sent untrimmed, as the third row shows with its leading spaces and line
  // feed.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, json::object()},
      {"", " \n\t ", json::object()},
      {"m-large", "  Be brief.\n", {{"model", "m-large"}, {"system", "  Be brief.\n"}}},
  };
  for (const Row& row : rows) {
    auto done = core->ai_chat(row.model, {{"user", "Hi"}, {"assistant", "Hello"}}, row.system,
                              listener, nullptr)
                    .wait();
    ASSERT_TRUE(done) << done.error();
    json want = {
        {"messages",
         {{{"role", "user"}, {"content", "Hi"}}, {{"role", "assistant"}, {"content", "Hello"}}}}};
    // The body is compared as a whole, so a key sent as null or as an empty string would fail the
    // first two rows.
    want.update(row.extra);
    EXPECT_EQ(ai.chat_bodies().back(), want);
  }
}

TEST_F(ChatOpsTest, ARefusedTurnDeliversNothing) {
  ai.set_chat(Reply::error(403, "ai_disabled", "AI is off for this space"));
  auto done = chat().wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), Case::Forbidden);
  EXPECT_TRUE(listener->events().empty());

  sign_out();
  auto signed_out = chat().wait();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().kind(), Case::NotSignedIn);
  // The count stays at one from the refused turn: when signed out, the call fails before any body
  // is sent.
  EXPECT_EQ(ai.chat_bodies().size(), 1u);
}

TEST_F(ChatOpsTest, ABreakMidStreamIsNetworkAndKeepsWhatCame) {
  auto reply = AiRoutes::stream({"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"});
  reply.drop = Reply::Drop::AfterParts;
  // The connection breaks after the first part, so events 2 and 3 never arrive while event 1 stays
  // delivered.
  reply.drop_after = 1;
  ai.set_chat(reply);
  auto done = chat().wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), Case::Network);
  EXPECT_EQ(listener->events(), std::vector<std::string>{"message 1"});
}

TEST_F(ChatOpsTest, CancelDuringAHeldStreamEndsTheTurn) {
  auto reply = AiRoutes::stream({"data: 1\n\n", "data: 2\n\n"});
  // The second part is held back until its gate opens, which keeps the turn running while the test
  // cancels it.
  reply.parts[1].gate = "second";
  ai.set_chat(reply);
  auto cancel = FfiCancel::make();
  auto call = chat(cancel);
  // Waiting for the first event makes sure the cancel hits a stream in progress and not a request
  // still being sent.
  ASSERT_TRUE(eventually([&] { return events() == 1; }));
  cancel->cancel();
  auto done = call.wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), FfiError(Case::Other, "cancelled"));
  // The reply's connection was let go; what comes after reaches nobody.
  const auto id = requests("/v1/ai/chat").back().id;
  // This must come before the gate opens. Otherwise the second part could be sent over a live
  // connection and the last check would prove nothing.
  EXPECT_TRUE(service.wait_for_client_close(id));
  service.open_gate("second");
  EXPECT_EQ(listener->events(), std::vector<std::string>{"message 1"});
}

TEST_F(ChatOpsTest, AFailingListenerEndsTheTurn) {
  listener->fail_on = "text";
  listener->failure = [] { throw std::runtime_error("chat view gone"); };
  // Both events come in one piece, so "done" is already at hand when the listener throws and must
  // still not be delivered.
  ai.set_chat(AiRoutes::stream({"event: text\ndata: 1\n\nevent: done\ndata: {}\n\n"}));
  auto done = chat().wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), Case::Other);
  EXPECT_NE(done.error().message().find("chat view gone"), std::string::npos) << done.error();
  // The failing event is listed because the fake records it before it throws.
  EXPECT_EQ(listener->events(), std::vector<std::string>{"text 1"});
}

// A hostile or broken reply whose event never ends must not grow memory
// without bound.
TEST_F(ChatOpsTest, AnEventWithoutEndFailsAtTheCap) {
  // The CRLF pair at the end does not end an event, so the text keeps piling up. 16 MiB is 64
  // times 256 KiB, hence the reply has to go on far beyond this one part to reach the cap.
  auto reply = AiRoutes::stream({"data: " + std::string(256 * 1024, 'x') + "\r\n\r\n"});
  reply.endless = true;
  ai.set_chat(reply);
  auto done = chat().wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            FfiError(Case::Network, "network: chat event longer than 16 MiB without an end"));
  EXPECT_TRUE(listener->events().empty());
}

// The request limit bounds silence, not the whole turn: a reply that keeps
// coming runs past it, one that stalls fails.
class ChatLimitTest : public ChatOpsTest {
 protected:
  // A second core with a limit of 1000 ms and its own directory, built from base class members
  // that already exist at this point. It throws on failure because gtest's ASSERT macros cannot be
  // used in a lambda that returns a value.
  std::shared_ptr<OstravaneCore> limited = [this] {
    CoreOptions options{.runtime = &runtime};
    options.http.request_timeout = 1000ms;
    auto made = OstravaneCore::make(service.base_url(), (tmp / "limited").string(), store, delegate,
                                    std::move(options));
    if (!made) throw std::runtime_error(made.error().to_string());
    return *made;
  }();
};

TEST_F(ChatLimitTest, AReplyThatKeepsComingOutlastsTheLimit) {
  std::vector<std::string> chunks;
  for (int i = 1; i <= 4; ++i) chunks.push_back("data: " + std::to_string(i) + "\n\n");
  auto reply = AiRoutes::stream(chunks);
  for (int i = 0; i < 4; ++i) reply.parts[i].gate = "g" + std::to_string(i);
  ai.set_chat(reply);
  // Called on the limited core directly, since the chat helper goes through the fixture's ordinary
  // one.
  auto call = limited->ai_chat(std::nullopt, history, std::nullopt, listener, nullptr);
  for (std::size_t i = 0; i < 4; ++i) {
    service.open_gate("g" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return events() == i + 1; }));
    // The clock may move only after the event has arrived. Two steps with no event between them
    // would make 1.2 s of silence, more than the 1 s allowed, and the turn would fail.
    clock->advance(600ms);  // 2.4 s in all, 0.6 s at a time
  }
  auto done = call.wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(events(), 4u);
}

TEST_F(ChatLimitTest, SilencePastTheLimitFails) {
  auto reply = AiRoutes::stream({"data: 1\n\n", "data: 2\n\n"});
  reply.parts[1].gate = "never";
  ai.set_chat(reply);
  auto call = limited->ai_chat(std::nullopt, history, std::nullopt, listener, nullptr);
  ASSERT_TRUE(eventually([&] { return events() == 1; }));
  // Time moves in small steps inside the poll because the test cannot tell when the wait for the
  // second part begins. A single jump made too early would not count towards it, while repeated
  // steps get past the limit in any case.
  ASSERT_TRUE(eventually([&] {
    clock->advance(100ms);
    return call.is_finished();
  }));
  auto done = call.wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), Case::Network);
  EXPECT_NE(done.error().message().find("timed out after 1000 ms"), std::string::npos);
  // Opened only after the outcome is known, so the held part cannot affect it.
  service.open_gate("never");
}

// Time the host's listener takes is the host's, not silence of the service.
TEST_F(ChatLimitTest, TimeSpentInTheListenerIsNotSilence) {
  // The failure hook is used here just to run code during delivery. It does not throw, so both
  // events count as delivered, though each moves the clock by three times the limit.
  listener->fail_on = "text";
  listener->failure = [this] { clock->advance(3000ms); };
  ai.set_chat(AiRoutes::stream({"event: text\ndata: 1\n\n", "event: text\ndata: 2\n\n"}));
  auto done = limited->ai_chat(std::nullopt, history, std::nullopt, listener, nullptr).wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(listener->events(), (std::vector<std::string>{"text 1", "text 2"}));
}

// ---- Models and failure reports -------------------------------------------------

TEST_F(ChatOpsTest, ModelsAreReadLoosely) {
  using M = ostravane_ffi::FfiAiModel;
  struct Row {
    std::string answer;
    ostravane_ffi::FfiAiModels want;
  };
  // A field of the wrong type reads as its empty value: the text "true" is not true, a name of 5
  // becomes "", a default of 1 becomes false. An item that is no object, like 7, still takes its
  // place in the list as an empty model, unknown keys are ignored, and an answer that is an array
  // reads as disabled with no models.
  const std::vector<Row> rows = {
      {R"({"enabled":true})", {true, {}}},
      {R"({"enabled":"true","items":{}})", {false, {}}},
      {R"({"enabled":true,"items":[{"id":"a","name":5,"default":1},7,)"
       R"({"provider":"p","default":true,"extra":[1]}]})",
       {true, {M{"a", "", "", false}, M{"", "", "", false}, M{"", "", "p", true}}}},
      {R"([1,2])", {false, {}}},
  };
  for (const Row& row : rows) {
    ai.set_models(Reply::text(200, row.answer, "application/json"));
    auto models = core->ai_models().wait();
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, row.want) << row.answer;
  }
  // Loose reading stops at text that is not JSON at all: that is a Network error even with status
  // 200.
  ai.set_models(Reply::text(200, "enabled", "application/json"));
  auto broken = core->ai_models().wait();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Case::Network);
}

TEST_F(ChatOpsTest, AFailureReportGoesOutAsGivenEmptyTextsToo) {
  auto sent = core->send_failure_report({}).wait();
  ASSERT_TRUE(sent) << sent.error();
  ostravane_ffi::FfiFailureReport full{.kind = "upload",
                                       .message = "disk full",
                                       .detail = "  ENOSPC\n",
                                       .app_version = "1.4.0",
                                       .os = "macOS 15.1",
                                       .device = "MacBookPro18,3",
                                       .log_tail = "line 1\nline 2"};
  sent = core->send_failure_report(full).wait();
  ASSERT_TRUE(sent) << sent.error();
  // Unset texts are sent as keys holding "", not left out, unlike the model and system of a chat
  // turn.
  const json empty = {{"kind", ""}, {"message", ""}, {"detail", ""},  {"app_version", ""},
                      {"os", ""},   {"device", ""},  {"log_tail", ""}};
  const json given = {{"kind", "upload"},
                      {"message", "disk full"},
                      {"detail", "  ENOSPC\n"},
                      {"app_version", "1.4.0"},
                      {"os", "macOS 15.1"},
                      {"device", "MacBookPro18,3"},
                      {"log_tail", "line 1\nline 2"}};
  // Reports are compared in the order they were sent, and the spaces and line feed around ENOSPC
  // must survive.
  EXPECT_EQ(ai.reports(), (std::vector<json>{empty, given}));
}

}  // namespace
}  // namespace ostravane_core::testing
