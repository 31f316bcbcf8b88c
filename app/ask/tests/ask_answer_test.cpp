// The answer view's rules: which slots show, the folded steps' summary,
// what a step's row shows, the answer's model (the error detail shown once,
// the actions), and, with the manual scheduler, a running step's ticking
// time and the copy button's reset.

#include "ostravane_app_ask/ask_answer.hpp"

#include <QGuiApplication>
#include <QSignalSpy>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;

// Makes the Qt application once, before the tests run; the offscreen platform needs no display.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
// Registered while statics are initialised, ahead of the test run. GoogleTest takes ownership of
// the environment and deletes it.
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

const AskTime kDate{std::chrono::seconds(1'772'712'000)};

// An empty ok means the step is still running. A started step begins one second after kDate, so a
// total counted from the step would differ by a second from one counted from the message's date.
AskStep step(std::string id, std::optional<bool> ok, bool stopped = false, bool started = false) {
  AskStep s;
  s.id = std::move(id);
  s.name = "search_files";
  s.summary = R"({"query":"harbour"})";
  s.ok = ok;
  if (stopped) s.stopped = true;
  if (started) s.started = kDate + 1s;
  return s;
}

// Compares the whole set of slots, so a slot that shows unexpectedly fails a case just as a
// missing one does.
TEST(AskAnswer, Slots) {
  const auto message = [](std::string text, bool steps, bool error, bool stopped) {
    AskMessage m;
    m.id = "a1";
    m.role = "assistant";
    m.text = std::move(text);
    if (steps) m.steps = {step("s1", true)};
    if (error) m.error = "The model is busy.";
    if (stopped) m.stopped = true;
    return m;
  };
  using S = AskAnswerSlots;
  // The cases pin the precedence: an error panel hides the stopped line, busy holds back the
  // stopped line, cards and copy, and the dots appear when a busy answer has no text, steps or
  // error. Copy also needs text, so a finished answer with none has cards but no copy.
  const struct {
    const char* what;
    AskMessage message;
    bool busy;
    S shown;
  } cases[] = {
      {"busy with nothing: only the dots", message("", false, false, false), true, S{.dots = true}},
      {"busy with text and steps", message("Hi", true, false, false), true,
       S{.steps = true, .text = true}},
      {"busy with an error: the panel, no dots, cards or copy", message("", false, true, false),
       true, S{.error = true}},
      {"stopped with an error: the panel, not the stopped line", message("Hi", false, true, true),
       false, S{.text = true, .error = true, .cards = true, .copy = true}},
      {"stopped", message("Hi", false, false, true), false,
       S{.text = true, .stopped = true, .cards = true, .copy = true}},
      {"stopped but still busy: no stopped line yet", message("", false, false, true), true,
       S{.dots = true}},
      {"finished with empty text: cards, no copy", message("", true, false, false), false,
       S{.steps = true, .cards = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_slots(c.message, c.busy), c.shown);
  }
}

// The first case has two steps with ok false but expects "1 failed", because a stopped step
// doesn't count as a failure. Its total is 65 s from kDate, not 64 s from the step's start. The
// total needs both a finish time and at least one step with a start.
TEST(AskAnswer, StepsSummary) {
  ostravane_platform::set_text_locale("en");
  const struct {
    const char* what;
    std::vector<AskStep> steps;
    std::optional<AskTime> finished;
    std::string line;
  } cases[] = {
      {"ok, failed, failed and stopped, 65 s",
       {step("a", true, false, true), step("b", false), step("c", false, true)},
       kDate + 65s,
       "3 steps · 1 failed · 1 min 5 s"},
      {"one step, 4 s", {step("a", true, false, true)}, kDate + 4s, "1 step · 4 s"},
      {"no finished: no total", {step("a", true, false, true)}, std::nullopt, "1 step"},
      {"no step with started: no total", {step("a", true), step("b", true)}, kDate + 9s, "2 steps"},
      {"two failed", {step("a", false), step("b", false)}, std::nullopt, "2 steps · 2 failed"},
      {"none", {}, std::nullopt, "0 steps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = StepsSummary::of(c.steps, kDate, c.finished);
    EXPECT_EQ(s.line, c.line);
    EXPECT_EQ(s.accessibility, c.line);
  }
  EXPECT_EQ(StepsSummary::tooltip(true), "Hide steps");
  EXPECT_EQ(StepsSummary::hint(true), "Hides the steps");
  EXPECT_EQ(StepsSummary::tooltip(false), "Show steps");
  EXPECT_EQ(StepsSummary::hint(false), "Shows the steps");
  // The locale is shared by the whole process, so it is put back to English below for the tests
  // that follow.
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(StepsSummary::of({step("a", true), step("b", false)}, kDate, std::nullopt).line,
            "2 个步骤 · 1 个失败");
  ostravane_platform::set_text_locale("en");
}

TEST(AskAnswer, StepRows) {
  ostravane_platform::set_text_locale("en");
  using I = AskStepRow::Icon;
  using St = AskStepRow::Status;
  auto failed_empty = step("b", false);
  // An empty detail has to be treated like none and give the fallback sentence.
  failed_empty.detail = "";
  auto failed_said = step("c", false);
  failed_said.detail = "The folder is gone.";
  // A stopped step also has ok false and a detail; the row must say "Stopped" and not show
  // "cancelled".
  auto stopped = step("d", false, true);
  stopped.detail = "cancelled";
  auto bare = step("e", true);
  bare.summary = "{}";
  const struct {
    const char* what;
    AskStep step;
    // Whether the whole answer is still running, which is separate from the step's own state: the
    // last two cases share one finished step and differ in show_raw alone.
    bool answer_running;
    I icon;
    std::string symbol;
    St status;
    std::string status_text;
    std::string raw;
    bool show_raw;
  } cases[] = {
      {"running", step("a", std::nullopt), true, I::progress, "", St::none, "",
       R"(search_files {"query":"harbour"})", false},
      {"failed without a detail", failed_empty, false, I::failed, "xmark", St::failed,
       "It didn't work, and the tool didn't say why.", R"(search_files {"query":"harbour"})", true},
      {"failed with one", failed_said, false, I::failed, "xmark", St::failed, "The folder is gone.",
       R"(search_files {"query":"harbour"})", true},
      {"stopped: never its failure text", stopped, false, I::stopped, "stop.circle", St::stopped,
       "Stopped", R"(search_files {"query":"harbour"})", true},
      {"\"{}\" gives the name alone", bare, false, I::ok, "checkmark", St::none, "", "search_files",
       true},
      {"no raw line in the live list", bare, true, I::ok, "checkmark", St::none, "", "search_files",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = step_row(c.step, c.answer_running, {});
    EXPECT_EQ(row.icon, c.icon);
    EXPECT_EQ(row.symbol, c.symbol);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.status_text, c.status_text);
    EXPECT_EQ(row.raw, c.raw);
    EXPECT_EQ(row.show_raw, c.show_raw);
    // The expected title comes from AskStep::label itself, so this checks that the row passes the
    // right arguments and not the wording.
    EXPECT_EQ(row.title, AskStep::label(c.step.name, c.step.summary, c.step.running(), {}));
  }
}

TEST(AskAnswer, TheModelShowsADetailOnceAndCallsEachActionOnce) {
  AskAnswerModel model;
  AskMessage m;
  m.id = "a1";
  m.error = "Claude Code is not signed in.";
  // A detail equal to the error would print the same sentence twice, so the model has to give an
  // empty one.
  m.error_detail = m.error;
  model.set_message(m, false);
  EXPECT_TRUE(model.showError());
  EXPECT_EQ(model.errorDetail(), "");
  // The same message id with a different detail: the model must take the new text and not keep the
  // suppressed one.
  m.error_detail = "Run claude /login.";
  model.set_message(m, false);
  EXPECT_EQ(model.errorDetail(), "Run claude /login.");

  // Before the callbacks are set there is neither a remedy title nor a retry.
  EXPECT_EQ(model.remedyTitle(), "");
  EXPECT_FALSE(model.canRetry());
  int remedies = 0;
  int retries = 0;
  model.set_remedy("Sign In", [&] { ++remedies; });
  model.set_retry([&] { ++retries; });
  model.remedy();
  EXPECT_EQ(remedies, 1);
  // Checked between the two calls, so a remedy that also triggered a retry would show here.
  EXPECT_EQ(retries, 0);
  model.retry();
  EXPECT_EQ(retries, 1);
}

// Runs the models on a fake clock and pasteboard. The current time is origin_ plus the scheduler's
// time, so advance moves timers and clock together and no test really waits.
class AskAnswerTimeTest : public ::testing::Test {
 protected:
  AskAnswerTimeTest() {
    ostravane_platform::set_text_locale("en");
    // The members declared further down are already built here, as member initialisers run before
    // the constructor's body.
    AskViewServices::install({.pasteboard = pasteboard_, .scheduler = scheduler_, .now = [this] {
                                return origin_ + scheduler_->now();
                              }});
  }
  // The installed clock captures this fixture, so it is replaced before the fixture is destroyed.
  ~AskAnswerTimeTest() override { AskViewServices::install({}); }

  std::shared_ptr<ostravane_platform::MemoryPasteboard> pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::chrono::system_clock::time_point origin_{std::chrono::seconds(1'772'712'000)};
};

// The step began 2 s before the origin. That is below the 3 s threshold, so the text is empty
// although the model already ticks; after 1 s it reads 3 s, and after 62 more 65 s, shown as 1 min
// 5 s.
TEST_F(AskAnswerTimeTest, ARunningStepsTimeShowsFromThreeSecondsAndStopsWithTheStep) {
  AskElapsedModel elapsed;
  const auto since = origin_ - 2s;
  elapsed.setSince(
      std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count());
  EXPECT_EQ(elapsed.text(), "");
  EXPECT_TRUE(elapsed.ticking());
  scheduler_->advance(1s);
  EXPECT_EQ(elapsed.text(), "3 s");
  scheduler_->advance(62s);
  EXPECT_EQ(elapsed.text(), "1 min 5 s");
  elapsed.setRunning(false);
  EXPECT_FALSE(elapsed.ticking());
  EXPECT_EQ(elapsed.text(), "");
  // Time that passes after the stop must not bring the text back.
  scheduler_->advance(10s);
  EXPECT_EQ(elapsed.text(), "");
}

// Presses come at 0 s and 1 s. The button returns to normal at 1.5 s, counted from the first
// press, so the second press doesn't prolong the checkmark.
TEST_F(AskAnswerTimeTest, TwoCopiesASecondApartResetAfterTheFirst) {
  CopyButtonModel copy;
  copy.setText("The **answer**.");
  EXPECT_EQ(copy.symbol(), "doc.on.doc");
  EXPECT_EQ(copy.tooltip(), "Copy answer");
  // The test compares against a count taken beforehand, so it doesn't depend on where the
  // pasteboard starts.
  const long before = pasteboard_->change_count();
  copy.press();
  // A clear, then the text as plain text.
  EXPECT_EQ(pasteboard_->change_count(), before + 2);
  EXPECT_EQ(pasteboard_->text(), "The **answer**.");
  EXPECT_TRUE(copy.copied());
  EXPECT_EQ(copy.symbol(), "checkmark");
  EXPECT_EQ(copy.tooltip(), "Copied");
  // The accessible name stays the same while the tooltip changes to "Copied".
  EXPECT_EQ(copy.accessibleName(), "Copy answer");
  scheduler_->advance(1s);
  copy.press();
  EXPECT_TRUE(copy.copied());
  // Now at 1.499 s, one millisecond before the first reset is due.
  scheduler_->advance(499ms);
  EXPECT_TRUE(copy.copied());
  scheduler_->advance(1ms);  // 1.5 s after the first press
  EXPECT_FALSE(copy.copied());
  EXPECT_EQ(copy.symbol(), "doc.on.doc");
  // The second press's reset comes too, and finds it already reset.
  QSignalSpy changed(&copy, &CopyButtonModel::copiedChanged);
  // Moves to 2.5 s, exactly when the second press's reset is due at 1 s + 1.5 s.
  scheduler_->advance(1s);
  EXPECT_FALSE(copy.copied());
  // A reset that changes nothing must not emit the signal either.
  EXPECT_TRUE(changed.isEmpty());
}

}  // namespace
}  // namespace ostravane_app
