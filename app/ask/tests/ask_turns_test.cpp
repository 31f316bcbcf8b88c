// Answer turns on the chat model: sending, the engine's events on the
// answer, the turn's end, Stop, retry, the remedies and quitting, over
// scripted turns (no network, program or core).

#include <QCoreApplication>
#include <QMetaObject>

#include "chat_model_fixture.hpp"
#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app_ask/ask_remedy.hpp"

namespace ostravane_app::chat_test {
namespace {

using ostravane_bindings::CallError;
using ostravane_ffi::FfiError;

// Each test queues scripts, builds a model with make(), sends, and then reads back two things: the
// turns recorded in turns_->calls and the state of model_. A script marked hold keeps its turn
// open until release(), so a test can feed events through the call's sink, or stop, delete and
// switch chats while the turn runs. Sending is not finished when send() returns, so pump() comes
// before any look at the calls it made.
class AskTurnsTest : public AskChatModelTest {
 protected:
  // Runs what the main thread has queued.
  void pump() {
    // The condition is true at once, so no pass waits for anything in particular. Repeating it
    // gives work that was queued by an earlier pass its turn too.
    for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  }
  const AskConversation& conversation(const std::string& id) {
    return model_->conversations()[*model_->index_of(id)];
  }
  // Needs a current chat with at least one message, since neither the pointer nor back() is
  // checked. It returns the last message whatever its role, as a reference into the model, so a
  // test that goes on changing the chat has to copy it.
  const AskMessage& last_answer() { return model_->current()->messages.back(); }
  // Every call appends another script. Settings meant for the same turn therefore go through one
  // returned reference or one whole assignment.
  ScriptedTurns::Script& script() { return turns_->scripts.emplace_back(); }
};

// Flattens a history so that roles, texts and order are compared in one string: a single question
// "Hi" gives "user:Hi|".
std::string text_of(const std::vector<AskTurnMessage>& history) {
  std::string out;
  for (const auto& m : history) out += m.role + ":" + m.content + "|";
  return out;
}

// ---- sending -------------------------------------------------------------------

TEST_F(AskTurnsTest, WhatASendTakes) {
  auto& m = make();
  m.set_scope({"sp_1", "Old name"});  // picked before any chat exists
  m.set_draft("  Where is the logo?\n");
  // No text means the draft is the question, and the second empty argument means no attachment.
  // The draft's leading spaces and its newline are gone from both the title and the message
  // checked below.
  m.send(std::nullopt, std::nullopt);
  pump();
  ASSERT_EQ(turns_->calls.size(), 1u);
  EXPECT_EQ(m.draft(), "");  // sent from the draft
  ASSERT_NE(m.current(), nullptr);
  EXPECT_EQ(m.current()->scope, (AskScope{"sp_1", "Old name"}));
  EXPECT_EQ(m.current()->title, "Where is the logo?");
  EXPECT_EQ(turns_->calls[0].scope.space_id, "sp_1");
  EXPECT_EQ(text_of(turns_->calls[0].messages), "user:Where is the logo?|");

  // Blanks send nothing; a given text leaves the draft.
  m.set_draft("kept");
  m.send(std::string(" \n\t"), std::nullopt);
  m.send(std::string("Second?"), std::nullopt);
  pump();
  // One call from the first send and one from "Second?", so the blank text started no turn.
  EXPECT_EQ(turns_->calls.size(), 2u);
  EXPECT_EQ(m.draft(), "kept");
  EXPECT_EQ(m.current()->title, "Where is the logo?");  // a second question keeps it
}

TEST_F(AskTurnsTest, ABusyChatSendsNothing) {
  auto& m = make();
  script().hold = true;
  m.send(std::string("First"), std::nullopt);
  pump();
  ASSERT_TRUE(m.busy());
  m.set_draft("Another");
  // The refused send must leave the draft alone, or the user would lose a question typed while the
  // answer was still running.
  m.send(std::nullopt, std::nullopt);
  pump();
  EXPECT_EQ(turns_->calls.size(), 1u);
  EXPECT_EQ(m.draft(), "Another");
  turns_->calls[0].release();
  pump();
  EXPECT_FALSE(m.busy());
}

TEST_F(AskTurnsTest, TitleHistoryAndOrder) {
  // 59 letters, then a thumbs-up with a skin tone (one character), then more.
  const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  // The title is cut after 60 characters as a reader counts them: 59 letters and the thumb, 67
  // bytes in all. Counting 60 bytes would break the thumb's encoding, and counting 60 code points
  // would drop its skin tone.
  const std::string question = std::string(59, 'a') + thumb + std::string(40, 'b');
  AskConversation older = chat(1, 10);
  older.messages.push_back(
      {.id = "a1", .role = "assistant", .text = "failed", .error = "Boom", .date = at(1)});
  older.messages.push_back({.id = "q2", .role = "user", .text = "  ", .date = at(2)});
  older.messages.push_back(
      {.id = "a2", .role = "assistant", .text = "half", .date = at(3), .stopped = true});
  store({older, chat(2, 50)});
  auto& m = make();
  // Chat 2 has the higher time, 50 against 10, so chat 1 starts below it. That makes its place at
  // the front after the send a real move.
  ASSERT_EQ(ids(m).front(), uuid(2));
  m.select(uuid(1));
  const AskAttachment file{.space_id = "sp",
                           .node_id = "n1",
                           .name = "logo.svg",
                           .space_name = "Design",
                           .path = "/logo.svg"};
  m.send(std::string("About this?"), file);
  pump();
  // The history leaves out the failed answer and the blank question, keeps
  // the stopped one with text, and carries the attachment.
  ASSERT_EQ(turns_->calls.size(), 1u);
  const auto& history = turns_->calls[0].messages;
  // history[0] is the message the fixture's chat came with. The failed "a1" and the blank "q2"
  // drop out, "a2" stays because it has text, and the new question is third.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[1].content, "half");
  // The attachment reaches the engine inside the question's text, while the chat keeps the bare
  // question and the attachment as separate fields.
  EXPECT_EQ(history[2].content, AskEngine::question_text("About this?", file));
  // The older chat moved to the top, and the answer is its own.
  EXPECT_EQ(ids(m).front(), uuid(1));
  // The turn brought no text and no step, so its empty answer was removed and the question is the
  // last message again.
  EXPECT_EQ(m.current()->messages.back().text, "About this?");
  EXPECT_EQ(m.current()->messages.back().attachment, file);

  m.new_chat();
  m.send(question, std::nullopt);
  pump();
  EXPECT_EQ(m.current()->title, std::string(59, 'a') + thumb);
}

// ---- events ---------------------------------------------------------------------

TEST_F(AskTurnsTest, EventsOnTheAnswer) {
  struct Case {
    const char* name;
    AskSource source;
    std::vector<AskEvent> events;
    // Runs after the turn has ended, so it sees steps already closed by the end. The model is
    // passed along for the state kept outside the answer, such as the sign-in notices.
    std::function<void(const AskMessage&, const AskChatModel&)> check;
  };
  const Case cases[] = {
      {"an empty id closes the newest running step, then the one before",
       AskSource::server(""),
       {AskEvent::tool_started("s1", "search", "{}"), AskEvent::tool_started("s2", "read", "{}"),
        AskEvent::tool_finished("", true, ""), AskEvent::text("x")},
       [](const AskMessage& a, const AskChatModel&) {
         ASSERT_EQ(a.steps.size(), 2u);
         // The finish without an id went to "s2", the later of the two running steps, which leaves
         // "s1" open.
         EXPECT_EQ(a.steps[1].ok, true);
         EXPECT_EQ(a.steps[0].ok, false);  // still running until the end closed it
       }},
      {"two empty ids close both; a third is dropped",
       AskSource::server(""),
       {AskEvent::tool_started("s1", "search", "{}"), AskEvent::tool_started("s2", "read", "{}"),
        AskEvent::tool_finished("", true, ""), AskEvent::tool_finished("", false, "gone"),
        AskEvent::tool_finished("", false, "late")},
       [](const AskMessage& a, const AskChatModel&) {
         // The first finish closes "s2" as a success and the second closes "s1" with "gone". No
         // step is running when "late" arrives, so it must not overwrite either result.
         EXPECT_EQ(a.steps[0].ok, false);
         EXPECT_EQ(a.steps[0].detail, "gone");
         EXPECT_EQ(a.steps[1].ok, true);
       }},
      {"no detail from an empty failure or a success",
       AskSource::server(""),
       {AskEvent::tool_started("s1", "a", "{}"), AskEvent::tool_started("s2", "b", "{}"),
        AskEvent::tool_finished("s1", false, ""), AskEvent::tool_finished("s2", true, "fine")},
       [](const AskMessage& a, const AskChatModel&) {
         EXPECT_EQ(a.steps[0].detail, std::nullopt);
         EXPECT_EQ(a.steps[1].detail, std::nullopt);
         // A failure without a reason still ends the step; only the detail stays unset.
         EXPECT_TRUE(a.steps[0].ended.has_value());
       }},
      {"a failure shown as it came has no detail",
       AskSource::server(""),
       {AskEvent::failed("The service is down.")},
       [](const AskMessage& a, const AskChatModel&) {
         EXPECT_EQ(a.error, "The service is down.");
         // The detail holds the engine's own words only when the shown error replaces them. Here
         // both would be the same sentence.
         EXPECT_EQ(a.error_detail, std::nullopt);
         EXPECT_EQ(a.remedy, std::nullopt);
       }},
      {"a refused OpenAI key",
       AskSource::openai("gpt-5"),
       {AskEvent::failed("The API key was refused. Check it in Settings › AI.")},
       [](const AskMessage& a, const AskChatModel& m) {
         EXPECT_EQ(a.error, "Your API key was refused. Check it in Settings › AI Apps.");
         // The shown sentence is the app's, so the engine's original wording is kept beside it.
         EXPECT_EQ(a.error_detail, "The API key was refused. Check it in Settings › AI.");
         EXPECT_EQ(a.remedy, "keys");
         // A refused key is mended in the settings, so it must not raise a sign-in notice for a
         // program.
         EXPECT_TRUE(m.needs_sign_in().empty());
       }},
      {"a Claude Code sign-in failure",
       AskSource::claude_code(),
       {AskEvent::failed("Please run /login")},
       [](const AskMessage& a, const AskChatModel& m) {
         // The remedy is stored as a string with the source's id after the colon; the notice set
         // holds that id alone.
         EXPECT_EQ(a.remedy, "signin:claude-code");
         EXPECT_EQ(m.needs_sign_in(), (std::set<std::string>{"claude-code"}));
       }},
  };
  for (const auto& c : cases) {
    // The store reads this folder, so chats saved by the case before would otherwise load into the
    // new model. Fresh turns likewise make the calls and scripts start from nothing.
    fs::remove_all(folder_);
    turns_ = std::make_shared<ScriptedTurns>();
    auto& m = make();
    // The source has to be chosen before the send, because the same failure text leads to
    // different remedies for different sources.
    m.choose(c.source);
    script().events = c.events;
    m.send(std::string("Q"), std::nullopt);
    pump();
    ASSERT_FALSE(m.busy()) << c.name;
    c.check(last_answer(), m);
    // The model goes before the next round deletes the folder it stores to.
    model_.reset();
  }
}

TEST_F(AskTurnsTest, AClaudeCodeAnswerWithTextClearsItsSignInNotice) {
  auto& m = make();
  m.choose(AskSource::claude_code());
  script().events = {AskEvent::failed("not logged in")};
  m.send(std::string("Q"), std::nullopt);
  pump();
  // Makes sure the notice is there first; without this the empty set at the end would prove
  // nothing.
  ASSERT_EQ(m.needs_sign_in(), (std::set<std::string>{"claude-code"}));
  script().events = {AskEvent::text("Here.")};
  m.send(std::string("Again"), std::nullopt);
  pump();
  EXPECT_TRUE(m.needs_sign_in().empty());
}

// ---- the turn's end -----------------------------------------------------------------

TEST_F(AskTurnsTest, TurnEnds) {
  struct Case {
    const char* name;
    AskEngine::RunResult result;
    std::vector<AskEvent> events;
    std::optional<std::string> error;  // none: no error shown
    bool answer_kept;
  };
  const Case cases[] = {
      {"an empty answer is removed", std::optional<AskThread>{}, {}, std::nullopt, false},
      {"\"cancelled\" without Stop shows nothing",
       std::unexpected(AskFailure{AskError{"cancelled"}}),
       {},
       std::nullopt,
       false},
      {"an AskError shows its message",
       std::unexpected(AskFailure{AskError{"Codex isn't installed on this Mac."}}),
       {},
       "Codex isn't installed on this Mac.",
       true},
      {"a core error shows its message",
       std::unexpected(AskFailure{CallError(FfiError(FfiError::Case::NotSignedIn, ""))}),
       {},
       "You're signed out.",
       true},
      {"steps alone keep the answer",
       std::optional<AskThread>{},
       {AskEvent::tool_started("s", "search", "{}")},
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    turns_ = std::make_shared<ScriptedTurns>();
    auto& m = make();
    auto& s = script();
    s.result = c.result;
    s.events = c.events;
    m.send(std::string("Q"), std::nullopt);
    pump();
    const auto& messages = m.current()->messages;
    // Two messages are the question and its answer; one means that the answer was taken out and
    // the question stayed.
    EXPECT_EQ(messages.size(), c.answer_kept ? 2u : 1u) << c.name;
    // The failed count is already recorded, and going on would read messages[1] where there may be
    // none.
    if (messages.size() != (c.answer_kept ? 2u : 1u)) continue;
    if (c.answer_kept) {
      EXPECT_EQ(messages[1].error, c.error) << c.name;
      EXPECT_TRUE(messages[1].finished.has_value()) << c.name;
      // A step still running when the turn ends is closed as not ok, even if the turn itself ended
      // without an error. Otherwise it would look as if it were running for good.
      for (const auto& step : messages[1].steps) EXPECT_EQ(step.ok, false) << c.name;
    }
    // Saved at the end, without a sort.
    ASSERT_TRUE(m.store().finish(5s));
    EXPECT_TRUE(fs::exists(folder_ / (m.current()->id + ".json"))) << c.name;
    model_.reset();
  }
}

// All three turns belong to the same chat and are held, so calls[0], calls[1] and calls[2] can end
// in a chosen order. The second is released only after the third has started, which is the overlap
// the last part is about.
TEST_F(AskTurnsTest, UnreadAndStop) {
  auto& m = make();
  // Ends while another chat is current: unread.
  script().hold = true;
  m.send(std::string("First"), std::nullopt);
  pump();
  // Copied, because new_chat() changes which chat is current.
  const std::string first = *m.current_id();
  m.new_chat();
  turns_->calls[0].sink(AskEvent::text("partial"));
  turns_->calls[0].release();
  pump();
  EXPECT_EQ(m.unread(), (std::set<std::string>{first}));
  m.select(first);
  EXPECT_TRUE(m.unread().empty());

  // Stopped: marked stopped with its text; later events are dropped; its
  // late end changes neither running nor unread.
  script().hold = true;
  m.send(std::string("Second"), std::nullopt);
  pump();
  turns_->calls[1].sink(AskEvent::tool_started("s", "search", "{}"));
  turns_->calls[1].sink(AskEvent::text("so far"));
  m.stop();
  EXPECT_FALSE(m.busy());
  // Stop asks the engine to cancel but does not wait for it. The call is still held here, so late
  // events and a late end remain possible and have to be ignored.
  EXPECT_TRUE(turns_->calls[1].cancel->isCancelled());
  turns_->calls[1].sink(AskEvent::text(" more"));
  const AskMessage stopped = last_answer();
  EXPECT_EQ(stopped.text, "so far");
  EXPECT_EQ(stopped.stopped, true);
  EXPECT_TRUE(stopped.finished.has_value());
  // Stop marks the cut-off step as stopped besides closing it as not ok, so the two ways of ending
  // unfinished can be told apart.
  EXPECT_EQ(stopped.steps[0].stopped, true);
  EXPECT_EQ(stopped.steps[0].ok, false);

  // A new question, then the stopped turn ends: the new turn's entry stays.
  script().hold = true;
  m.send(std::string("Third"), std::nullopt);
  pump();
  ASSERT_TRUE(m.busy());
  // With another chat current, a late end taken for a real one would show twice: the chat would
  // become unread and its entry in running() would vanish.
  m.new_chat();
  turns_->calls[1].release();
  pump();
  EXPECT_EQ(m.running(), (std::set<std::string>{first}));
  EXPECT_TRUE(m.unread().empty());
  ASSERT_TRUE(m.store().finish(5s));
  const auto saved = read_conversations(folder_);
  // The chat begun by new_chat() has no question yet, and so no file.
  ASSERT_EQ(saved.size(), 1u);
  bool found = false;
  for (const auto& msg : saved[0].messages) {
    // The saved chat also holds the other questions and answers, so the stopped one is found by
    // its text. An unset mark compares unequal to true and counts as not stopped.
    if (msg.text == "so far") found = msg.stopped == true;
  }
  EXPECT_TRUE(found) << "the stopped answer was saved as stopped";
  turns_->calls[2].release();
  pump();
}

TEST_F(AskTurnsTest, ADeletedChatStaysDeleted) {
  auto& m = make();
  script().hold = true;
  m.send(std::string("Q"), std::nullopt);
  pump();
  const std::string id = *m.current_id();
  // Gives the answer some text, so that there is something the late end could save again.
  turns_->calls[0].sink(AskEvent::text("partial"));
  m.delete_conversation(id);
  EXPECT_TRUE(turns_->calls[0].cancel->isCancelled());
  turns_->calls[0].release();
  pump();
  ASSERT_TRUE(m.store().finish(5s));
  // The release came after the deletion. If the turn's end saved its chat without checking that it
  // still exists, the file would be back.
  EXPECT_FALSE(fs::exists(folder_ / (id + ".json")));
}

TEST_F(AskTurnsTest, AReturnedThreadIsKept) {
  auto& m = make();
  m.choose(AskSource::claude_code());
  const AskThread thread{"claude-code", uuid(5), "/work", 2, ""};
  script().result = std::optional<AskThread>(thread);
  script().events = {};
  m.send(std::string("Q"), std::nullopt);
  pump();
  EXPECT_EQ(m.current()->thread, thread);
  // A failure keeps it, and hands it to the next turn.
  script().result = std::unexpected(AskFailure{AskError{"broke"}});
  script().result = std::unexpected(AskFailure{AskError{"broke"}});
  m.send(std::string("Again"), std::nullopt);
  pump();
  EXPECT_EQ(turns_->calls[1].thread, thread);
  EXPECT_EQ(m.current()->thread, thread);
}

// ---- retry ---------------------------------------------------------------------------

TEST_F(AskTurnsTest, Retry) {
  auto& m = make();
  const AskAttachment file{.space_id = "sp", .node_id = "n1", .name = "a.txt"};
  script().events = {AskEvent::failed("broke")};
  m.send(std::string("First question"), file);
  pump();
  const std::string question = m.current()->messages[0].id;
  const std::string answer = m.current()->messages[1].id;
  // A title other than the question's, so that the retry's new title can be seen.
  m.rename(*m.current_id(), "Renamed");

  // On the first message, or one after an answer: nothing.
  m.retry(question);
  EXPECT_EQ(turns_->calls.size(), 1u);

  // Retrying the first answer asks again with the attachment, the chat
  // titled again, with the current source.
  m.choose(AskSource::codex());
  m.retry(answer);
  pump();
  ASSERT_EQ(turns_->calls.size(), 2u);
  EXPECT_EQ(m.current()->title, "First question");
  // The chat takes the source of the retry, not the one that gave the failed answer.
  EXPECT_EQ(m.current()->source, "codex");
  EXPECT_EQ(m.current()->messages[0].attachment, file);
  // An event for the removed answer is dropped.
  turns_->calls[0].sink(AskEvent::text("stale"));
  for (const auto& msg : m.current()->messages) EXPECT_NE(msg.text, "stale");
  // While busy: nothing.
  script().hold = true;
  m.send(std::string("More"), std::nullopt);
  pump();
  m.retry(m.current()->messages[1].id);
  EXPECT_EQ(turns_->calls.size(), 3u);
  turns_->calls[2].release();
  pump();
}

// What the views are told of an answer's text: one lineage while the
// engine's pieces are appended, and none for a text that did not grow so.
TEST_F(AskTurnsTest, AnAnswersTextKeepsItsLineageOnlyWhileItGrows) {
  store({chat(1, 10)});
  auto& m = make();
  const std::string loaded = uuid(1);
  // Zero stands for no lineage, so a view can't take such a text for the continuation of one it
  // has seen.
  EXPECT_EQ(m.text_lineage(loaded, "q1"), 0u);  // loaded, not streamed

  m.new_chat();
  // Assigned as a whole, so that the events and the hold belong to the same script.
  script() = {.events = {AskEvent::text("Hello")}, .hold = true};
  m.send(std::string("Q"), std::nullopt);
  pump();
  const std::string chat_id = *m.current_id();
  const std::string answer = last_answer().id;
  const AskTextLineage lineage = m.text_lineage(chat_id, answer);
  EXPECT_NE(lineage, 0u);
  EXPECT_EQ(m.text_lineage(chat_id, m.current()->messages[0].id), 0u);  // the question
  // The chat and the message have to match; an answer's id under another chat finds nothing.
  EXPECT_EQ(m.text_lineage(loaded, answer), 0u);                        // another chat's
  turns_->calls[0].sink(AskEvent::text(", world"));
  turns_->calls[0].sink(AskEvent::tool_started("t1", "search_files", "{}"));
  turns_->calls[0].sink(AskEvent::text("!"));
  EXPECT_EQ(last_answer().text, "Hello, world!");
  // The step between the two pieces does not break the lineage, because the text itself was only
  // appended to.
  EXPECT_EQ(m.text_lineage(chat_id, answer), lineage);
  turns_->calls[0].sink(AskEvent::failed("broke"));
  turns_->calls[0].release();
  pump();
  EXPECT_EQ(m.text_lineage(chat_id, answer), lineage);  // ended, the same text

  // Retried: the answer goes, and its new one grows under a lineage of
  // its own.
  script() = {.events = {AskEvent::text("Hello again")}, .hold = true};
  m.retry(answer);
  pump();
  ASSERT_EQ(turns_->calls.size(), 2u);
  const std::string retried = last_answer().id;
  EXPECT_NE(retried, answer);
  EXPECT_EQ(m.text_lineage(chat_id, answer), 0u);
  const AskTextLineage again = m.text_lineage(chat_id, retried);
  EXPECT_NE(again, 0u);
  // Both texts begin with "Hello", so comparing their starts could take the new answer for the old
  // one grown longer. The different lineage rules that out.
  EXPECT_NE(again, lineage);
  turns_->calls[1].release();
  pump();

  // A deleted chat's answers have none.
  m.delete_conversation(chat_id);
  EXPECT_EQ(m.text_lineage(chat_id, retried), 0u);
}

// ---- quitting ----------------------------------------------------------------------------

TEST_F(AskTurnsTest, QuittingSavesRunningTurnsStopped) {
  auto& m = make();
  script().hold = true;
  m.send(std::string("One"), std::nullopt);
  pump();
  m.new_chat();
  script().hold = true;
  m.send(std::string("Two"), std::nullopt);
  pump();
  turns_->calls[0].sink(AskEvent::text("first part"));
  turns_->calls[1].sink(AskEvent::text("second part"));
  // The signal is invoked by name and directly, so its receivers have run when the call returns
  // and the test's own event loop goes on.
  QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
  ASSERT_TRUE(m.store().finish(5s));
  const auto saved = read_conversations(folder_);
  ASSERT_EQ(saved.size(), 2u);
  for (const auto& c : saved) {
    ASSERT_EQ(c.messages.size(), 2u);
    EXPECT_EQ(c.messages[1].stopped, true);
    EXPECT_TRUE(c.messages[1].finished.has_value());
    // The order in which the saved chats are read is not assumed, so each may hold either text.
    EXPECT_TRUE(c.messages[1].text == "first part" || c.messages[1].text == "second part");
  }
  // Lets the held turns end after the quit handling, so none is left open when the fixture goes.
  for (auto& call : turns_->calls) call.release();
  pump();
}

// ---- remedies ------------------------------------------------------------------------------

TEST(AskRemedyTest, Classify) {
  const std::string runs =
      "You've used this month's AI runs on your plan. Use your own key or a tool on this Mac, or "
      "upgrade on the web.";
  struct Case {
    AskSource source;
    const char* text;
    std::string message;  // "" for the text unchanged
    std::optional<std::string> code;
  };
  // The wording is matched without regard to case, and the source decides what it means. "Invalid
  // api key" asks for a new key on Anthropic but for a sign-in on Claude Code, and a refused key
  // on the server source is left as it came. The text about runs applies to the server and to
  // Claude Code alike, without a remedy code. "Ostravane says: not logged in" holds a sign-in
  // phrase and still stays unchanged.
  const Case cases[] = {
      {AskSource::openai("gpt-5"), "Incorrect API key provided",
       "Your API key was refused. Check it in Settings › AI Apps.", "keys"},
      {AskSource::anthropic("m"), "INVALID API KEY",
       "Your API key was refused. Check it in Settings › AI Apps.", "keys"},
      {AskSource::claude_code(), "Ostravane says: not logged in", "", std::nullopt},
      {AskSource::codex(), "please run /login",
       "Codex's sign-in on this Mac has expired or was revoked. Sign in again, then try once "
       "more.",
       "signin:codex"},
      {AskSource::claude_code(), "invalid api key",
       "Claude Code isn't signed in on this Mac, or its sign-in has expired. Sign in again, then "
       "try once more.",
       "signin:claude-code"},
      {AskSource::server(""), "Monthly QUOTA exceeded", runs, std::nullopt},
      {AskSource::claude_code(), "ai runs left: 0", runs, std::nullopt},
      {AskSource::server(""), "Incorrect API key provided", "", std::nullopt},
      {AskSource::openrouter("x"), "Something else", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = AskRemedy::classify(c.text, c.source);
    EXPECT_EQ(got.message, c.message.empty() ? std::string(c.text) : c.message)
        << c.source.id() << " " << c.text;
    EXPECT_EQ(AskRemedy::code(got.kind), c.code) << c.source.id() << " " << c.text;
  }
}

TEST(AskRemedyTest, Buttons) {
  // Only the remedy is set, so the button is shown to depend on that string alone.
  const auto with = [](std::optional<std::string> remedy) {
    AskMessage m;
    m.remedy = std::move(remedy);
    return AskRemedy::button(m);
  };
  EXPECT_EQ(with("signin:codex"), (AskRemedy::Button{"Sign In to Codex…", AskSource::codex()}));
  EXPECT_EQ(with("signin:claude-code"),
            (AskRemedy::Button{"Sign In to Claude Code…", AskSource::claude_code()}));
  // The settings button carries no source, since there is no program to sign in to.
  EXPECT_EQ(with("keys"), (AskRemedy::Button{"Open AI Settings…", std::nullopt}));
  // The stored codes are matched exactly: another case, an empty string or a part of a code gives
  // no button.
  for (const char* other : {"SIGNIN:codex", "", "key"}) EXPECT_EQ(with(other), std::nullopt);
  EXPECT_EQ(with(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ostravane_app::chat_test

namespace ostravane_app::chat_test {
namespace {

// The fallback to the first source that can answer waits while the current
// chat's answer runs.
TEST_F(AskTurnsTest, ABusyChatKeepsItsSource) {
  // Stored before make(), so that the model starts on a source that is not among the available
  // ones.
  ASSERT_TRUE(ostravane_kit::OstravaneConfig::defaults().set("ask.source", "codex"));
  auto& m = make();
  ASSERT_TRUE(m.available().empty());
  script().hold = true;
  m.send(std::string("Q"), std::nullopt);
  pump();
  ASSERT_TRUE(m.busy());
  {
    // The lookup reads the keys off the main thread, so they change only under the lock.
    std::lock_guard lock(keys_->mu);
    keys_->keys = {Provider::openai};
  }
  m.refresh_available();  // the key is found off the main thread
  ASSERT_TRUE(pump_until([&] { return !m.available().empty(); }));
  EXPECT_EQ(source_ids(m.available()), (std::vector<std::string>{"openai:gpt-5"}));
  // The available list now has only the OpenAI source, yet neither the choice nor its stored value
  // may change under a running answer.
  EXPECT_EQ(m.source().id(), "codex");
  EXPECT_EQ(stored_source(), "codex");
  turns_->calls[0].release();
  pump();
  m.refresh_available();
  // With the answer ended, the refresh may replace the missing source by the first available one,
  // and the new choice is stored as well.
  EXPECT_EQ(m.source().id(), "openai:gpt-5");
  EXPECT_EQ(stored_source(), "openai:gpt-5");
}

}  // namespace
}  // namespace ostravane_app::chat_test
