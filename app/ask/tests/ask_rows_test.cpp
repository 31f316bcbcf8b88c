// An answer row's inputs: when "Try Again" shows, when cards show, and
// that equal inputs compare equal; and the row's model over the chat model
// and the file store: unchanged inputs leave the answer alone, a poster
// arriving redraws only the cards, and the cards' actions reach their node.

#include "ostravane_app_ask/ask_rows.hpp"

#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ask_files_fixture.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"

namespace ostravane_app {
namespace {

AskMessage answer(std::string id, std::string text = "") {
  AskMessage m;
  m.id = std::move(id);
  m.role = "assistant";
  m.text = std::move(text);
  return m;
}

TEST(AnswerRowInputsTest, TryAgainOnlyUnderTheLastFailedOrStoppedAnswer) {
  AskMessage failed = answer("a1");
  failed.error = "The service is down.";
  AskMessage stopped = answer("a2", "Half an");
  stopped.stopped = true;
  AskMessage fine = answer("a3", "Done.");
  fine.stopped = false;
  const struct {
    const char* name;
    AskMessage message;
    bool last;
    bool can_retry;
    bool retry;
  } cases[] = {
      {"the last failed, nothing runs", failed, true, true, true},
      {"an earlier failed answer", failed, false, true, false},
      {"while the chat runs", failed, true, false, false},
      {"the last stopped, no error", stopped, true, true, true},
      {"the last answered", fine, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AnswerRowInputs row{
        .message = c.message, .busy = false, .last = c.last, .can_retry = c.can_retry};
    EXPECT_EQ(row.shows_retry(), c.retry);
  }
}

TEST(AnswerRowInputsTest, CardsShowOnlyForAFinishedAnswerThatNamesFiles) {
  AskMarkdownCache cache;
  const AskMessage names = answer("a1", "See [cut.mov](ostravane://node/spc/nod_1).");
  EXPECT_TRUE((AnswerRowInputs{.message = names}).shows_cards(cache));
  EXPECT_FALSE((AnswerRowInputs{.message = names, .busy = true}).shows_cards(cache));
  EXPECT_FALSE((AnswerRowInputs{.message = answer("a2", "No files.")}).shows_cards(cache));
}

TEST(AnswerRowInputsTest, EqualInputsCompareEqual) {
  const AnswerRowInputs row{.message = answer("a1", "Text"),
                            .last = true,
                            .can_retry = true,
                            .space_names = {{"spc", "Media"}}};
  AnswerRowInputs same = row;
  EXPECT_EQ(row, same);
  same.space_names["spc"] = "Footage";
  EXPECT_NE(row, same);
  AnswerRowInputs grown = row;
  grown.message.text += " more";
  EXPECT_NE(row, grown);
}

class AnswerRowModelTest : public AskFileActionsTest {
 protected:
  // A chat of a question, an answer naming cut.mov and a folder, and a
  // failed last answer whose remedy opens the AI settings.
  static AskConversation chat() {
    AskConversation c;
    c.id = "6F1C2E1A-7A51-4E0B-9B8E-0D3A5C2B7E11";
    c.title = "Harbour";
    c.source = "server";
    AskMessage question;
    question.id = "q1";
    question.role = "user";
    question.text = "Where is the cut?";
    AskMessage named = answer("a1",
                              "Here: [cut.mov](ostravane://node/sp_1/n1) and "
                              "[Cuts](ostravane://node/sp_1/folder).");
    AskMessage failed = answer("a2");
    failed.error = "Your key was refused.";
    failed.remedy = "keys";
    c.messages = {question, named, failed};
    return c;
  }
  AskAnswerRowModel& row(const std::string& message, bool last, bool can_retry = true) {
    if (!actions_) {
      auto& m = app_with({space("sp_1")});
      actions(m, {chat()});
      AskRowServices::install({.app = &m,
                               .chat = chat_.get(),
                               .files = files_.get(),
                               .actions = actions_.get(),
                               .cache = &cache_,
                               .links = nullptr});
    }
    rows_.push_back(std::make_unique<AskAnswerRowModel>());
    auto& r = *rows_.back();
    r.setConversationId(QString::fromStdString(chat().id));
    r.setMessageId(QString::fromStdString(message));
    r.setLast(last);
    r.setCanRetry(can_retry);
    return r;
  }
  ~AnswerRowModelTest() override {
    rows_.clear();
    AskRowServices::install({});
  }

  AskMarkdownCache cache_;
  std::vector<std::unique_ptr<AskAnswerRowModel>> rows_;
};

TEST_F(AnswerRowModelTest, CardsLoadOnceAndAPosterRedrawsOnlyTheCards) {
  records_["n1"] = node("n1", "cut.mov");
  records_["folder"] = node("folder", "Cuts", true);
  renditions_["v1"] = picture("thumb.png", 320, 180);
  places_["n1"] = "/home/p/Ostravane/Space sp_1/cut.mov";
  auto& r = row("a1", false);
  ASSERT_TRUE(r.showCards());
  ASSERT_EQ(r.cards().size(), 2);
  // Before its record: a file named by the link, without a poster.
  EXPECT_EQ(r.cards()[1].toMap()["kind"].toString(), "File");
  EXPECT_EQ(r.posters(), (QStringList{"", ""}));
  const int drawn = r.answer_updates();
  QSignalSpy redrawn(&r, &AskAnswerRowModel::cardsChanged);
  const auto renditions = core().ops.rendition_file.count();
  r.load(0);
  r.load(1);
  r.load(0);  // shown again while it loads
  ASSERT_TRUE(ostravane_testing::pump_until([&] {
    const auto* a = files_->entry("n1");
    const auto* b = files_->entry("folder");
    return a != nullptr && a->done && b != nullptr && b->done;
  }));
  pump();
  EXPECT_EQ(core().ops.rendition_file.count() - renditions, 1u);
  EXPECT_EQ(r.posters(), (QStringList{"image://askposter/n1", ""}));
  EXPECT_EQ(r.cards()[1].toMap()["kind"].toString(), "Folder");
  EXPECT_EQ(r.fileUrls()[0], "file:///home/p/Ostravane/Space sp_1/cut.mov");
  EXPECT_TRUE(r.cards()[0].toMap()["drags"].toBool());
  EXPECT_GE(redrawn.count(), 1);
  // The answer itself was not given its message again.
  EXPECT_EQ(r.answer_updates(), drawn);
  // The same inputs once more: nothing; busy: the answer again, no cards.
  r.setLast(false);
  r.setCanRetry(true);
  EXPECT_EQ(r.answer_updates(), drawn);
  r.setBusy(true);
  EXPECT_EQ(r.answer_updates(), drawn + 1);
  EXPECT_FALSE(r.showCards());
  // A second row of the same answer loads nothing more.
  auto& again = row("a1", false);
  again.load(0);
  pump();
  EXPECT_EQ(core().ops.rendition_file.count() - renditions, 1u);
  EXPECT_EQ(again.posters()[0], "image://askposter/n1");
}

TEST_F(AnswerRowModelTest, ALoadRunsToItsEndWhenItsCardGoesWhileItWaits) {
  records_["n1"] = node("n1", "cut.mov");
  renditions_["v1"] = picture("thumb.png", 320, 180);
  auto& r = row("a1", false);
  core().ops.rendition_file.gate().close();
  r.load(0);
  ASSERT_TRUE(ostravane_testing::pump_until(
      [&] { return core().ops.rendition_file.gate().waiting() == 1; }));
  // The card (and its row) scrolled away.
  rows_.clear();
  core().ops.rendition_file.gate().open();
  ASSERT_TRUE(ostravane_testing::pump_until([&] {
    const auto* e = files_->entry("n1");
    return e != nullptr && e->done;
  }));
  EXPECT_FALSE(files_->entry("n1")->poster.isNull());
  // Shown again: the poster, and nothing loads again.
  const auto asked = core().ops.rendition_file.count();
  auto& again = row("a1", false);
  again.load(0);
  pump();
  EXPECT_EQ(again.posters()[0], "image://askposter/n1");
  EXPECT_EQ(core().ops.rendition_file.count(), asked);
}

TEST_F(AnswerRowModelTest, TheRemedyAndTryAgainOfTheLastFailedAnswer) {
  auto& last = row("a2", true);
  EXPECT_EQ(last.answer()->remedyTitle().isEmpty(), false);
  EXPECT_TRUE(last.answer()->canRetry());
  EXPECT_FALSE(last.showCards());
  // Running: no Try Again; an earlier answer: none either.
  last.setCanRetry(false);
  EXPECT_FALSE(last.answer()->canRetry());
  EXPECT_FALSE(row("a2", false).answer()->canRetry());
  // "keys": the settings on the AI pane.
  last.answer()->remedy();
  pump();
  EXPECT_EQ(model().settings_pane(), SettingsPane::ai);
}

TEST_F(AnswerRowModelTest, ACardsActionsReachItsNode) {
  records_["n1"] = node("n1", "cut.mov");
  auto& r = row("a1", false);
  r.act(0, "copy-link");
  EXPECT_EQ(pasteboard_.text(), "ostravane://node/sp_1/n1?action=info");
  windows_->open_keys.clear();
  r.act(1, "preview");  // a folder not loaded yet counts as a file
  pump();
  EXPECT_EQ(windows_->open_keys, (std::vector<std::string>{"preview-folder"}));
  r.load(0);
  ASSERT_TRUE(ostravane_testing::pump_until([&] {
    const auto* e = files_->entry("n1");
    return e != nullptr && e->done;
  }));
  r.act(0, "ask-about");
  ASSERT_TRUE(chat_->attachment().has_value());
  EXPECT_EQ(chat_->attachment()->name, "cut.mov");
  EXPECT_EQ(chat_->attachment()->space_name, "Space sp_1");
  EXPECT_EQ(chat_->attachment()->path, "/cut.mov");
  // Out of range, or an unknown action: nothing.
  r.act(7, "preview");
  r.act(0, "delete");
}

}  // namespace
}  // namespace ostravane_app
