// An answer row's inputs: when "Try Again" shows, when cards show, and
// that equal inputs compare equal.

#include "ostravane_app_ask/ask_rows.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostravane_app
