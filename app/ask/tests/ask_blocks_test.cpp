// What a block's view shows (headings, list markers, code paddings, table
// cells), the table's column widths for an offered width, and the blocks
// model while an answer streams: only the blocks that changed are told, the
// tail is inserted or removed.

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_app_ask/ask_blocks_model.hpp"
#include "ostravane_app_ask/ask_table_layout.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app {
namespace {

// Qt's GUI classes need an application object, so this makes one before the first test runs. The
// "offscreen" platform plugin lets the tests run on a machine without a display.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
// Registered while statics are initialised, so it is in place before the tests start. GoogleTest
// takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

TEST(AskBlockView, HeadingSizesAndPaddings) {
  // Level 6 stands for the deep headings: it gets the size and padding of level 3. The sizes are
  // compared exactly, which works because 16.5 and 14.5 have exact double values.
  const struct {
    int level;
    double size;
    int above;
  } cases[] = {{1, 19, 6}, {2, 16.5, 6}, {3, 14.5, 2}, {6, 14.5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const auto view = ask_block_view({AskBlock::Heading{c.level, "Title"}});
    EXPECT_EQ(view["kind"], "heading");
    EXPECT_EQ(view["fontSize"].toDouble(), c.size);
    EXPECT_EQ(view["topPadding"].toInt(), c.above);
  }
}

TEST(AskBlockView, ListMarkers) {
  // The accessible names of check boxes are translated, so the locale is pinned before "Done" and
  // "Not done" are compared.
  ostravane_platform::set_text_locale("en");
  // An item is depth, number, checked state and text, in that order. The indent is 20 per depth,
  // so depth 3 gives 60. The bullet signs repeat after three depths, so depth 3 has the sign of
  // depth 0 again. An absent checked state means no box, while false means an empty box.
  const struct {
    AskListItem item;
    QString marker, text, symbol, name;
    int indent, width;
  } cases[] = {
      {{0, std::nullopt, std::nullopt, "a"}, "bullet", "•", "", "", 0, 14},
      {{1, std::nullopt, std::nullopt, "b"}, "bullet", "◦", "", "", 20, 14},
      {{2, std::nullopt, std::nullopt, "c"}, "bullet", "▪", "", "", 40, 14},
      {{3, std::nullopt, std::nullopt, "d"}, "bullet", "•", "", "", 60, 14},
      {{0, "12.", std::nullopt, "e"}, "number", "12.", "", "", 0, 16},
      // A box hides the number.
      {{1, "3.", true, "f"}, "check", "", "checkmark.square.fill", "Done", 20, 14},
      {{0, std::nullopt, false, "g"}, "check", "", "square", "Not done", 0, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.text);
    const auto row = ask_list_row(c.item);
    EXPECT_EQ(row["marker"], c.marker);
    EXPECT_EQ(row["markerText"], c.text);
    EXPECT_EQ(row["symbol"].toString(), c.symbol);
    EXPECT_EQ(row["accessibleName"].toString(), c.name);
    EXPECT_EQ(row["indent"].toInt(), c.indent);
    EXPECT_EQ(row["markerWidth"].toInt(), c.width);
    EXPECT_EQ(row["text"].toString().toStdString(), c.item.text);
  }
  // The same checked item under another locale shows that the name is looked up when the row is
  // made. English is put back afterwards so that later tests do not read Chinese text.
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(ask_list_row({0, std::nullopt, true, "x"})["accessibleName"], "已完成");
  ostravane_platform::set_text_locale("en");
}

TEST(AskBlockView, CodePaddingsFollowTheLanguageLine) {
  const auto with = ask_block_view({AskBlock::Code{"swift", "let x = 1"}});
  EXPECT_EQ(with["language"], "swift");
  EXPECT_EQ(with["codeTop"].toInt(), 8);
  EXPECT_EQ(with["codeBottom"].toInt(), 8);
  // An empty language means there is no language line, and the code then gets 12 above and below
  // instead of 8.
  const auto without = ask_block_view({AskBlock::Code{"", "x"}});
  EXPECT_EQ(without["codeTop"].toInt(), 12);
  EXPECT_EQ(without["codeBottom"].toInt(), 12);
}

TEST(AskBlockView, QuotesHoldTheirBlocks) {
  // The quote is given two blocks, a list of one item and a paragraph. They must come back in that
  // order, in the same map form as top-level blocks.
  const auto view = ask_block_view({AskBlock::Quote{
      {{AskBlock::List{{{0, std::nullopt, std::nullopt, "a"}}}}, {AskBlock::Paragraph{"p"}}}}});
  const auto blocks = view["blocks"].toList();
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(blocks[0].toMap()["kind"], "list");
  EXPECT_EQ(blocks[1].toMap()["text"], "p");
}

// A table's cells as "text/align/line" per cell, rows joined with " | ".
std::string cells(const AskTable& table) {
  std::string out;
  // The column count comes from the code under test and is the divisor below, so it must be at
  // least 1 even for a table without header cells.
  const int columns = ask_table_columns(table);
  const auto list = ask_table_cells(table);
  for (qsizetype k = 0; k < list.size(); ++k) {
    const auto cell = list[k].toMap();
    // The cell list is flat, row after row, so an index divisible by the column count starts a new
    // row. With 2 columns, k = 2 is the first cell of the second row and gets the bar.
    if (k > 0) out += k % columns == 0 ? " | " : " ";
    out += cell["text"].toString().toStdString() + "/" + cell["align"].toString().toStdString() +
           "/" + std::to_string(cell["line"].toInt()) + (cell["header"].toBool() ? "h" : "");
  }
  return out;
}

TEST(AskBlockView, TableCells) {
  using A = AskTable::Align;
  // In the expected text the number is the line under the cell: 1 below the header, 2 between body
  // rows, 0 for none. A trailing "h" marks a header cell. The header sets the column count, so a
  // third body cell under two header cells is dropped, and with no header only the first cell of a
  // row remains.
  const struct {
    const char* what;
    AskTable table;
    int columns;
    std::string cells;
  } cases[] = {
      {"lines under the header and between body rows, not under the last",
       {{"a", "b"}, {A::center, A::trailing}, {{"1", "2"}, {"3", "4"}}},
       2,
       "a/center/1h b/trailing/1h | 1/center/2 2/trailing/2 | 3/center/0 4/trailing/0"},
      {"a header alone has no line", {{"a"}, {A::leading}, {}}, 1, "a/leading/0h"},
      {"a column without an alignment is leading; extra cells are not shown",
       {{"a", "b"}, {A::trailing}, {{"1", "2", "3"}}},
       2,
       "a/trailing/1h b/leading/1h | 1/trailing/0 2/leading/0"},
      {"no header cell: one column", {{}, {}, {{"1", "2"}}}, 1, "1/leading/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ask_table_columns(c.table), c.columns);
    EXPECT_EQ(cells(c.table), c.cells);
  }
}

TEST(AskTableLayout, ColumnWidths) {
  // Columns narrower than an equal share keep their ideal width and the others split the rest. For
  // 500, 100, 20 in 300, the share is 100, so 20 stays; 280 / 2 = 140, so 100 stays; the first
  // gets 180. A squeezed column does not go below 64, even if the table then exceeds the offer:
  // three columns in 120 take 192. An absent, zero, negative, infinite or NaN offer leaves the
  // ideal widths.
  const struct {
    std::vector<double> ideal;
    std::optional<double> offered;
    std::vector<double> widths;
  } cases[] = {
      {{300, 40}, 200, {160, 40}},
      {{200, 200, 200}, 120, {64, 64, 64}},
      {{500, 100, 20}, 300, {180, 100, 20}},
      {{30, 400, 400}, 100, {30, 64, 64}},
      {{90, 300, 300, 10}, 250, {80, 80, 80, 10}},
      {{301, 299}, 401, {200, 200}},  // shares are rounded down
      {{300, 40}, std::nullopt, {300, 40}},
      {{300, 40}, 0, {300, 40}},
      {{300, 40}, -5, {300, 40}},
      {{300, 40}, 340, {300, 40}},
      {{300, 40}, 1000, {300, 40}},
      {{300, 40}, std::numeric_limits<double>::infinity(), {300, 40}},
      {{300, 40}, std::numeric_limits<double>::quiet_NaN(), {300, 40}},
      {{}, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered ? std::to_string(*c.offered) : "none");
    EXPECT_EQ(AskTableLayout::column_widths(c.ideal, c.offered), c.widths);
  }
}

class AskBlocksModelTest : public ::testing::Test {
 protected:
  // The tester is attached while the model is still empty, so it watches the model from its first
  // rows on. In Warning mode it logs a broken model contract instead of ending the run.
  AskBlocksModelTest() : tester_(&model_, QAbstractItemModelTester::FailureReportingMode::Warning) {
    model_.setCache(&cache_);
    model_.setMessageId("m1");
  }
  // The order of these members matters: they are destroyed in reverse, so the tester goes before
  // the model it watches, and the model before the cache it points to.
  AskMarkdownCache cache_;
  AskBlocksModel model_;
  QAbstractItemModelTester tester_;
};

TEST_F(AskBlocksModelTest, AGrowingAnswerTellsOnlyItsLastBlock) {
  // The head alone makes three blocks, a heading, a paragraph and a list, so the growing paragraph
  // is row 3.
  const QString head = "# Notes\n\nFirst paragraph.\n\n- one\n- two\n\n";
  model_.setText(head + "The last");
  ASSERT_EQ(model_.rowCount(), 4);
  EXPECT_EQ(model_.data(model_.index(3), AskBlocksModel::KindRole), "paragraph");

  // The spies are made after the first text, so the rows it inserted are not counted.
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
  model_.setText(head + "The last paragraph grows");
  ASSERT_EQ(changed.size(), 1);
  // The signal's first two arguments are the top left and bottom right index. Both are row 3, so
  // the range covers that block alone.
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 3);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 3);
  EXPECT_TRUE(inserted.isEmpty());
  EXPECT_EQ(model_.data(model_.index(3), AskBlocksModel::BlockRole).toMap()["text"],
            "The last paragraph grows");

  // A new block at the tail is inserted; the one before it changed only if
  // its text did.
  changed.clear();
  // The blank line before the dashes matters: directly under the paragraph they would turn it into
  // a heading instead of making a rule.
  model_.setText(head + "The last paragraph grows\n\n---\n");
  EXPECT_TRUE(changed.isEmpty());
  ASSERT_EQ(inserted.size(), 1);
  // Argument 0 is the parent index and argument 1 the first inserted row.
  EXPECT_EQ(inserted[0][1].toInt(), 4);
  EXPECT_EQ(model_.data(model_.index(4), AskBlocksModel::KindRole), "rule");
}

TEST_F(AskBlocksModelTest, ABlockBeforeTheLastThatChangesIsStillRedrawn) {
  // The settled blocks are not compared again while the stream keeps them;
  // any other change is still told, wherever it is.
  struct Case {
    const char* name;
    QString before;
    QString after;
    // How many leading blocks the cache counts as finished after `before`. Of the four paragraphs
    // it is 2, so the last two are still open to change.
    std::size_t settled;  // of `before`
    std::vector<int> changed;
  };
  const QString four = "Para one.\n\nPara two.\n\nPara three.\n\nPara four.";
  const Case cases[] = {
      // The first two blocks were settled: the new text drops them.
      {"a retried answer", four, QString(four).replace("one", "ONE"), 2, {0}},
      {"a retried answer that differs later", four, QString(four).replace("two", "2"), 2, {1}},
      // Nothing settled: a heading right under a paragraph joins the tail.
      {"two blocks of the tail", "Para one.\n# Title", "Para 1.\n# Title", 0, {0}},
      {"after the settled block",
       "Para one.\n\nPara two.\n# Title",
       "Para one.\n\nPara 2.\n# Title",
       1,
       {1}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case gives it a stream of its own, so nothing settled in one case carries
    // over to the next.
    model_.setMessageId(QString("case%1").arg(++n));
    model_.setText(c.before);
    // Checks the case's premise first: with another settled count the case would no longer test
    // the path it is named for.
    ASSERT_EQ(cache_.settled(model_.messageId().toStdString()).count, c.settled);
    QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
    model_.setText(c.after);
    std::vector<int> rows;
    for (const auto& signal : changed) rows.push_back(signal[0].value<QModelIndex>().row());
    EXPECT_EQ(rows, c.changed);
    // Telling the right rows is not enough, so the content is also compared with what the cache
    // gives for the same id and text.
    EXPECT_EQ(model_.blocks(),
              cache_.blocks(model_.messageId().toStdString(), c.after.toStdString()));
  }

  // A stream dropped and made again for the same message, from another
  // text: its blocks are new ones.
  model_.setMessageId("again");
  model_.setText("Para one.\n\nPara two.\n\nPara three.");
  // Enough other messages to push "again" out of the cache; the assertion below confirms that its
  // stream is gone.
  for (int i = 0; i < 300; ++i) cache_.blocks("other" + std::to_string(i), "x");
  ASSERT_EQ(cache_.stream("again"), nullptr);
  // The new stream is made behind the model's back, so the model still holds rows of the old text.
  // Its settled count says nothing about those rows, and the model has to compare from row 0: rows
  // 0 and 2 differ, row 1 does not.
  cache_.blocks("again", "Para ONE.\n\nPara two.\n\nPara three. and more");
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  model_.setText("Para ONE.\n\nPara two.\n\nPara three. and more");
  ASSERT_EQ(changed.size(), 2);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 2);
}

TEST_F(AskBlocksModelTest, AnAnswersTextFromItsSourceGrowsOrIsReadAfresh) {
  AskMessageText source;
  model_.setText("Set aside while there is a source.");
  model_.setSource(&source);
  // The source is still empty, and it takes precedence over the text property, so no rows are
  // left.
  EXPECT_EQ(model_.rowCount(), 0);
  // The reference result: a new stream parses the whole text in one go, with no state from earlier
  // pieces.
  const auto whole = [](std::string_view text) { return AskMarkdownStream().blocks(text); };

  // Streamed in pieces of 5 bytes, some ending inside a character: the
  // blocks are those of the bytes so far, and a row above the growing
  // block is never told it changed.
  const std::string answer =
      "# Caf\u00E9 \u6E2F\u53E3\n\nThe night shift, \u00E9t\u00E9.\n\n- one\n- two\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\nThe end \U0001F642.";
  // One lineage for the whole loop tells the source that each text continues the one before.
  const AskTextLineage lineage = next_text_lineage();
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  QSignalSpy told(&source, &AskMessageText::changed);
  // The end may run past the answer and is cut to its size below, so the last step shows the whole
  // text. The loop stops only after that step has been compared.
  for (std::size_t end = 5;; end += 5) {
    const std::string_view shown(answer.data(), std::min(end, answer.size()));
    const int rows = model_.rowCount();
    changed.clear();
    source.set(shown, lineage);
    ASSERT_EQ(model_.blocks(), whole(shown)) << shown;
    // The last row before the step is the block still growing, so changes may start there but not
    // above it. On the first step there are no rows and the bound is -1.
    for (const auto& signal : changed) EXPECT_GE(signal[0].value<QModelIndex>().row(), rows - 1);
    if (end >= answer.size()) break;
  }
  EXPECT_EQ(source.text(), answer);
  told.clear();
  source.set(answer, lineage);
  EXPECT_TRUE(told.isEmpty());  // the same text again
  // The property is stored but not shown while a source is set; it comes back when the source is
  // taken away below.
  model_.setText("Still set aside.");
  EXPECT_EQ(model_.blocks(), whole(answer));

  // Another text under the same id (a reloaded answer, an edited one),
  // with a new lineage or none, is read afresh, as long or not.
  std::string other = answer;
  // The replacement has the same length, so a length check alone could not notice the change.
  other.replace(other.find("night"), 5, "NIGHT");
  // Zero is the value for no lineage. Both values are tried in both directions, to the other text
  // and back to the answer.
  for (const AskTextLineage next : {next_text_lineage(), AskTextLineage{0}}) {
    SCOPED_TRACE(next);
    source.set(other, next);
    EXPECT_EQ(source.text(), other);
    EXPECT_EQ(model_.blocks(), whole(other));
    source.set(answer, next == 0 ? 0 : next_text_lineage());
    EXPECT_EQ(model_.blocks(), whole(answer));
  }
  // Without the source, the text property again.
  model_.setSource(nullptr);
  EXPECT_EQ(model_.blocks(), whole("Still set aside."));
}

TEST_F(AskBlocksModelTest, AShorterTextRemovesTheTailAndAnotherMessageStartsOver) {
  model_.setText("a\n\nb\n\nc");
  ASSERT_EQ(model_.rowCount(), 3);
  QSignalSpy removed(&model_, &QAbstractItemModel::rowsRemoved);
  model_.setText("a");
  EXPECT_EQ(model_.rowCount(), 1);
  ASSERT_EQ(removed.size(), 1);
  // Arguments 1 and 2 are the first and last removed row: b and c go in one signal, rows 1 to 2.
  EXPECT_EQ(removed[0][1].toInt(), 1);
  EXPECT_EQ(removed[0][2].toInt(), 2);

  // Changing the id is enough to make the new message's stream; no new text has to be set.
  model_.setMessageId("m2");
  EXPECT_NE(cache_.stream("m2"), nullptr);
  // Without an id (a view still being made) no stream is made.
  model_.setMessageId("");
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_EQ(cache_.stream(""), nullptr);
  model_.setCache(nullptr);
  EXPECT_EQ(model_.rowCount(), 0);
}

}  // namespace
}  // namespace ostravane_app
