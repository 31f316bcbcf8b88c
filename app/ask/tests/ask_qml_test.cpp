// The Ask views offscreen: every file loads without an error or a warning;
// the block views' sizes, markers, paddings and scrolling; a streaming
// answer keeps the items of the blocks above its last; the table's layout
// over cells of scripted sizes and the table view's lines and alignments;
// an answer's tags and pictures are shown as written and nothing is read;
// the answer view's slots, its steps' summary opening and closing the list,
// the failure panel's buttons; and the screenshots in both appearances (OSTRAVANE_ASK_SHOTS names
// their folder; scripts/screenshots.sh sets it to docs/screenshots).

#include "ostravane_app_ask/ask_qml.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
// Clicks go to a window of the GUI application, with no widgets about.
#undef QT_WIDGETS_LIB
#include <QTest>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_app_ask/ask_answer.hpp"
#include "ostravane_app_ask/ask_blocks_model.hpp"
#include "ostravane_app_ask/ask_composer.hpp"
#include "ostravane_app_ask/ask_file_cards.hpp"
#include "ostravane_app_ask/ask_table_layout.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"

// Builds the Ask views from small pieces of QML in an offscreen window and checks them through the
// items they make: sizes, positions, texts and the signals sent on clicks and keys. The base
// fixture installs a fake pasteboard, scheduler and clock, then makes the engine, whose warnings
// count as failures; show() puts a root item in a new window, and tests look items up by object
// name. After a change of a property or model a test settles or pumps before it looks again. The
// later fixtures add harnesses for the composer, the welcome view and the file cards, and the
// screenshot tests save images without comparing them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

using ostravane_testing::pump_until;

// Makes the application in SetUp(), which GoogleTest runs before the first test, so that no window
// or engine is made without one.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
// The variable exists to have the registration run during static initialization, ahead of
// RUN_ALL_TESTS(). GoogleTest takes ownership of the environment, so it is not deleted here.
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

// Every kind of block, with a table wider than the column.
const char* const kAnswer =
    "# Harbour footage\n"
    "\n"
    "The night takes are in **two folders**; the *ferry* shots were `re-exported` on\n"
    "Tuesday, see [lena.mov](ostravane://node/spc_7/nod_1) and ~~the old cut~~.\n"
    "\n"
    "## What is left\n"
    "\n"
    "- colour pass on take 14\n"
    "  - the ferry leaving\n"
    "    - with the lights on\n"
    "- [x] transcript checked\n"
    "- [ ] music cue sheet\n"
    "\n"
    "1. export the proxies\n"
    "2. send them to Bob\n"
    "\n"
    "> The night shift starts at ten.\n"
    "> - bring the long lens\n"
    "\n"
    "```bash\n"
    "ffmpeg -i lena.mov -vf scale=1280:-2 -c:v libx264 -crf 20 -preset slow lena-proxy.mp4\n"
    "```\n"
    "\n"
    "| File | Size | Where it was shot and what it shows |\n"
    "|:-----|-----:|:-----------------------------------:|\n"
    "| lena.mov | 1.2 GB | The harbour at night, the ferry leaving with its lights on |\n"
    "| ferry.mov | 800 MB | The pier |\n"
    "\n"
    "---\n"
    "\n"
    "That is all for today.\n";

// Holds what a view needs for one test. The order is fixed: services and types first, then the
// engine, then items, then their window, and the destructor goes the other way. A derived fixture
// whose root has no `cache` property clears with_cache_ in its constructor, which is early enough
// because nothing is shown before the test body.
class AskQmlTest : public ::testing::Test {
 protected:
  AskQmlTest() {
    ostravane_platform::set_text_locale("en");
    // The views' clock is origin_ plus the scheduler's own time, so advance() moves timers and the
    // time of day together. With a real clock the elapsed times checked below would depend on how
    // fast the test ran.
    AskViewServices::install({.pasteboard = pasteboard_, .scheduler = scheduler_, .now = [this] {
                                return origin_ + scheduler_->now();
                              }});
    register_ask_types();
    engine_ = std::make_unique<QQmlEngine>();
    ostravane_platform::SymbolCatalog::install(*engine_);
    // Each warning the engine reports, a failed binding for example, becomes a test failure, so a
    // test that only loads a view still checks something.
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
  }
  // The window goes before the items in it, and the items before the engine that runs their
  // bindings. The empty services come last: the installed clock captures `this` and must not stay
  // behind for the next test.
  ~AskQmlTest() override {
    window_.reset();
    objects_.clear();
    engine_.reset();
    AskViewServices::install({});
  }

  // An item made from QML text, in a window of its own `width` wide.
  QQuickItem* show(const QByteArray& qml, const QVariantMap& properties = {}, int width = 520) {
    QQmlComponent component(engine_.get());
    component.setData("import QtQuick\nimport Ostravane.Ask\n" + qml, QUrl("file:///harness.qml"));
    QVariantMap all = properties;
    // The cache is an initial property, set while the root is being made, so the root has to
    // declare it. The scripted table layout declares one that it doesn't use for just this reason.
    if (with_cache_) all.insert("cache", QVariant::fromValue<QObject*>(&cache_));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(all));
    if (!object) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    auto* root = qobject_cast<QQuickItem*>(object.get());
    // objects_ owns the root; setting the window's content item as parent below gives it a place
    // to be drawn but no owner. Items of an earlier show() therefore stay alive until the test
    // ends, while their window is replaced, and clicks reach the latest root alone.
    objects_.push_back(std::move(object));
    window_ = std::make_unique<QQuickWindow>();
    window_->setColor(ov()->surface());
    root->setParentItem(window_->contentItem());
    root->setWidth(width);
    window_->resize(width, 900);
    window_->show();
    // An unexposed window need not draw or lay out its items, so sizes are read and images grabbed
    // only after this.
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    settle();
    return root;
  }
  // The message id is the same in each call, which lets a test ask cache_ for "m1" and get the
  // blocks the view was built from.
  QQuickItem* answer(const QString& text, int width = 520) {
    return show("AskMarkdownView {}", {{"messageId", "m1"}, {"text", text}}, width);
  }
  QQuickItem* block(const AskBlock& b, int width = 520) {
    return show("AskBlockView {}", {{"block", ask_block_view(b)}}, width);
  }
  // More than one round, because what one round handles can post work for the next, such as a
  // layout that follows a changed binding.
  static void settle() {
    for (int round = 0; round < 3; ++round) pump_until([] { return true; });
  }

  // The singleton that belongs to engine_, so colours compared with it, and setDark() on it,
  // concern the same palette the shown items read.
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  // Goes down the visual tree, parents before children, and leaves out an invisible item with
  // everything under it. A null from find() therefore means absent or hidden, and the two can't be
  // told apart. An item that is merely transparent is still found. Pop-ups are not visual children
  // of the item that opens them, so their content has to be searched from its own root.
  static void all(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
    if (root == nullptr || !root->isVisible()) return;
    if (root->objectName() == name) out.push_back(root);
    for (auto* child : root->childItems()) all(child, name, out);
  }
  static std::vector<QQuickItem*> all(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    all(root, name, out);
    return out;
  }
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    const auto found = all(root, name);
    return found.empty() ? nullptr : found.front();
  }
  // `item`'s top within `root`.
  static double top_in(QQuickItem* item, QQuickItem* root) {
    return item->mapToItem(root, QPointF(0, 0)).y();
  }

  // An answer's view over `answer_`, with an empty item for the cards.
  QQuickItem* answer_view(int width = 520) {
    // The view is bound to the fixture's one answer_, so a test changes what is shown through
    // set_message() and the other setters. What those set stays for later views in the same test.
    return show(
        "AskAnswerView { cards: Component { Item { objectName: 'cards'; width: 10; height: 10 } } "
        "}",
        {{"answer", QVariant::fromValue<QObject*>(&answer_)}}, width);
  }
  // Counted back from origin_, not from the scheduler's present time, so a value made after
  // advance() is older than its argument says.
  AskTime ago(std::chrono::seconds seconds) const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(origin_ - seconds);
  }
  // `arguments` ends up in the step's summary. An `ok` of nullopt means still running, true done
  // and false failed; `detail` is the text a failed step gives as its reason. The start is 40 s
  // back unless a test sets another.
  AskStep step(std::string id, std::string name, std::string arguments, std::optional<bool> ok,
               std::optional<std::string> detail = {}) const {
    AskStep s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.summary = std::move(arguments);
    s.ok = ok;
    s.detail = std::move(detail);
    s.started = ago(std::chrono::seconds(40));
    return s;
  }
  // Sends a real mouse click to the item's centre in the window, so whatever lies on top there
  // receives it. The assertion on null leaves this helper alone: the failure is recorded and the
  // test itself goes on.
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre.toPoint());
    settle();
  }

  std::shared_ptr<ostravane_platform::MemoryPasteboard> pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  // A fixed instant, so that dates and durations in the views and in the screenshots come out the
  // same on each run.
  std::chrono::system_clock::time_point origin_{std::chrono::seconds(1'772'712'000)};
  AskAnswerModel answer_;
  AskMarkdownCache cache_;
  bool with_cache_ = true;
  std::unique_ptr<QQmlEngine> engine_;
  std::vector<std::unique_ptr<QObject>> objects_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(AskQmlTest, AnAnswerOfEveryKindLoadsWithoutAWarning) {
  auto* root = answer(kAnswer);
  ASSERT_NE(root, nullptr);
  const auto blocks = all(root, "block");
  // The cache is asked with the same id and text as the view, which gives the expected count
  // without a number written here. The counts agree only while the blocks inside a quote don't
  // carry the name "block" themselves.
  EXPECT_EQ(blocks.size(), cache_.blocks("m1", kAnswer).size());
  for (const char* name :
       {"headingText", "paragraphText", "listRow", "quoteBar", "codeText", "tableCell", "rule"}) {
    EXPECT_FALSE(all(root, name).empty()) << name;
  }
  // The column stacks its blocks 10 apart.
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_DOUBLE_EQ(blocks[1]->y(), blocks[0]->y() + blocks[0]->height() + 10);
}

TEST_F(AskQmlTest, HeadingsAreSizedAndPaddedByLevel) {
  // `above` is the space over the text: a level 1 heading starts 6 down and is 6 plus its text
  // high, with nothing added below. Level 5 stands for the deeper levels, which look like level 3.
  const struct {
    int level;
    double size;
    double above;
  } cases[] = {{1, 19, 6}, {2, 16.5, 6}, {3, 14.5, 2}, {5, 14.5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    auto* root = block({AskBlock::Heading{c.level, "A *title*"}});
    ASSERT_NE(root, nullptr);
    auto* text = find(root, "headingText");
    ASSERT_NE(text, nullptr);
    EXPECT_DOUBLE_EQ(text->property("font").value<QFont>().pointSizeF(), c.size);
    EXPECT_DOUBLE_EQ(top_in(text, root), c.above);
    EXPECT_DOUBLE_EQ(root->height(), c.above + text->height());
    EXPECT_EQ(text->property("readOnly"), true);
    EXPECT_EQ(text->property("selectByMouse"), true);
  }
}

TEST_F(AskQmlTest, ListMarkersAndIndents) {
  // An item's fields are level, number, checked state and text. Levels 0 to 3 show that the three
  // bullets come round again, as level 3 has the bullet of level 0, and that a level indents by
  // 20. The fifth item has both a number and a checked state, and there the box wins.
  const std::vector<AskListItem> items = {
      {0, std::nullopt, std::nullopt, "zero"},  {1, std::nullopt, std::nullopt, "one"},
      {2, std::nullopt, std::nullopt, "two"},   {3, std::nullopt, std::nullopt, "three"},
      {0, "7.", true, "checked with a number"}, {0, "8.", std::nullopt, "numbered"}};
  auto* root = block({AskBlock::List{items}});
  ASSERT_NE(root, nullptr);
  const auto rows = all(root, "listRow");
  ASSERT_EQ(rows.size(), items.size());
  const struct {
    const char* text;  // the marker's text, or none for the box
    double indent;
  } want[] = {{"•", 0}, {"◦", 20}, {"▪", 40}, {"•", 60}, {nullptr, 0}, {"8.", 0}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    auto* marker = find(rows[i], "listMarker");
    ASSERT_NE(marker, nullptr);
    EXPECT_DOUBLE_EQ(marker->x(), want[i].indent);
    auto* text = find(rows[i], "markerText");
    auto* box = find(rows[i], "markerBox");
    if (want[i].text != nullptr) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->property("text").toString(), QString::fromUtf8(want[i].text));
      EXPECT_EQ(box, nullptr);
    } else {
      // Only the box, named for accessibility; the number is not shown.
      EXPECT_EQ(text, nullptr);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->property("name"), "checkmark.square.fill");
    }
    auto* item_text = find(rows[i], "itemText");
    ASSERT_NE(item_text, nullptr);
    // The text starts 7 after the marker's right edge, wherever the marker ends, so a wider number
    // pushes its text along and doesn't run into it.
    EXPECT_DOUBLE_EQ(item_text->x(), marker->x() + marker->width() + 7);
  }
  // Row 5 is the one numbered "8.": its marker keeps a width of at least 16 even though the number
  // is short.
  EXPECT_GE(find(rows[5], "listMarker")->width(), 16);
}

TEST_F(AskQmlTest, CodeBlocksPadByTheirLanguageLineAndScrollInsteadOfWrapping) {
  auto* with = block({AskBlock::Code{"swift", "let x = 1"}});
  ASSERT_NE(with, nullptr);
  auto* language = find(with, "codeLanguage");
  ASSERT_NE(language, nullptr);
  // With a language line the top of the block belongs to that line, and the code starts right at
  // its bottom edge. Both have 8 of padding, where code without a language has 12 above and below,
  // as the second half checks.
  EXPECT_DOUBLE_EQ(top_in(language, with), 0);
  EXPECT_DOUBLE_EQ(language->property("topPadding").toDouble(), 8);
  auto* code = find(with, "codeText");
  EXPECT_DOUBLE_EQ(code->property("topPadding").toDouble(), 8);
  EXPECT_DOUBLE_EQ(code->property("bottomPadding").toDouble(), 8);
  EXPECT_DOUBLE_EQ(top_in(code, with), language->height());

  const std::string line(400, 'x');
  // 400 characters can't fit into 300. If the code wrapped, lineCount would be more than the two
  // lines of the source; instead the content grows wider than the view, which stays at 300 and can
  // be dragged sideways.
  auto* without = block({AskBlock::Code{"", line + "\nshort"}}, 300);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(find(without, "codeLanguage"), nullptr);
  code = find(without, "codeText");
  EXPECT_DOUBLE_EQ(code->property("topPadding").toDouble(), 12);
  EXPECT_DOUBLE_EQ(code->property("bottomPadding").toDouble(), 12);
  EXPECT_EQ(code->property("lineCount").toInt(), 2);
  auto* scroll = find(without, "codeScroll");
  EXPECT_DOUBLE_EQ(scroll->width(), 300);
  EXPECT_GT(scroll->property("contentWidth").toDouble(), 300);
  EXPECT_EQ(scroll->property("interactive"), true);
  EXPECT_DOUBLE_EQ(without->width(), 300);
}

TEST_F(AskQmlTest, AQuoteDrawsItsBlocksBesideOneBar) {
  auto* root =
      block({AskBlock::Quote{{{AskBlock::List{{{0, std::nullopt, std::nullopt, "a point"}}}},
                              {AskBlock::Paragraph{"and a paragraph"}}}}});
  ASSERT_NE(root, nullptr);
  const auto bars = all(root, "quoteBar");
  ASSERT_EQ(bars.size(), 1u);
  auto* item = find(root, "itemText");
  auto* paragraph = find(root, "paragraphText");
  ASSERT_NE(item, nullptr);
  ASSERT_NE(paragraph, nullptr);
  // The bar reaches to the bottom of the last inner block, so one bar covers the list and the
  // paragraph. Both texts also take the quote's secondary colour, which shows that it is passed
  // down to nested blocks.
  EXPECT_DOUBLE_EQ(bars[0]->height(), top_in(paragraph, root) + paragraph->height());
  EXPECT_GT(top_in(paragraph, root), top_in(item, root));
  EXPECT_EQ(item->property("color").value<QColor>(), ov()->secondary());
  EXPECT_EQ(paragraph->property("color").value<QColor>(), ov()->secondary());
}

TEST_F(AskQmlTest, AStreamingAnswerKeepsTheItemsAboveItsLastBlock) {
  auto* root = answer("");
  ASSERT_NE(root, nullptr);
  // Found by object name in the QObject tree. The Repeater gives access to both the model and,
  // through itemAt(), the delegate made for a row.
  auto* repeater = root->findChild<QObject*>("blocks");
  ASSERT_NE(repeater, nullptr);
  auto* model = qobject_cast<AskBlocksModel*>(repeater->property("model").value<QObject*>());
  ASSERT_NE(model, nullptr);
  const std::string text = kAnswer;
  std::vector<QQuickItem*> before;
  std::size_t shown = 0;
  // The text grows by 7 bytes a step, which cuts through markers, links and table rows. The last
  // step is clipped to the full length, and the loop ends once that has been shown. The answer is
  // plain ASCII, so no cut falls inside a character.
  for (std::size_t end = 7; shown < text.size(); end += 7) {
    shown = std::min(end, text.size());
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // Taken before the text is set. A block that changes has to be the last of the rows that were
    // there before the step; rows added by the step are reported as inserted, not as changed.
    const int rows = model->rowCount();
    root->setProperty("text", QString::fromStdString(text.substr(0, shown)));
    QCoreApplication::processEvents();
    for (const auto& signal : changed) {
      EXPECT_EQ(signal[0].value<QModelIndex>().row(), rows - 1) << shown;
    }
    const int count = repeater->property("count").toInt();
    std::vector<QQuickItem*> now;
    for (int i = 0; i < count; ++i) {
      QQuickItem* item = nullptr;
      QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
      now.push_back(item);
    }
    // The last row that both steps have is left out, since more text may turn it into another kind
    // of block. With 3 items before and 4 now, items 0 and 1 have to be the same objects. A model
    // that reset itself would make new delegates and fail here, and in the application would lose
    // selections and flicker.
    for (std::size_t i = 0; i + 1 < std::min(before.size(), now.size()); ++i) {
      EXPECT_EQ(now[i], before[i]) << "block " << i << " at " << shown;
    }
    before = now;
  }
  EXPECT_EQ(before.size(), cache_.blocks("m1", text).size());
}

// A layout over cells of scripted sizes: `w` wide on one line, `tall` high
// when given less than that, else 20.
constexpr const char* kScripted =
    "AskTableLayout {\n"
    "  property AskMarkdownCache cache\n"
    "  property var cells\n"
    "  columns: 2\n"
    "  offeredWidth: 200\n"
    "  Repeater {\n"
    "    model: parent.cells\n"
    "    delegate: Rectangle {\n"
    "      required property var modelData\n"
    "      objectName: 'cell'\n"
    "      implicitWidth: modelData.w\n"
    "      implicitHeight: width < modelData.w ? modelData.tall : 20\n"
    "    }\n"
    "  }\n"
    "}\n";

// Each pair is the cell's width on one line and its height when it gets less than that width. The
// delegate above reads them as `w` and `tall`.
QVariantList scripted(std::initializer_list<std::pair<int, int>> cells) {
  QVariantList out;
  for (const auto& [w, tall] : cells) out.push_back(QVariantMap{{"w", w}, {"tall", tall}});
  return out;
}

TEST_F(AskQmlTest, TheTableLayoutSharesTheWidthAndFillsEachRowsHeight) {
  auto* root = show(kScripted, {{"cells", scripted({{300, 70}, {40, 20}, {90, 20}, {40, 20}})}});
  ASSERT_NE(root, nullptr);
  auto* layout = qobject_cast<AskTableLayout*>(root);
  ASSERT_NE(layout, nullptr);
  // Four cells in two columns make two rows. The columns would like max(300, 90) = 300 and max(40,
  // 40) = 40, but 200 is offered: the narrow one keeps its 40 and the wide one gets the remaining
  // 160. In 160 the 300-wide cell wraps and is 70 high, while the 90-wide one fits and stays at
  // 20, hence rows of 70 and 20 and a height of 90.
  EXPECT_EQ(layout->widths(), (std::vector<double>{160, 40}));
  EXPECT_EQ(layout->row_heights(), (std::vector<double>{70, 20}));
  EXPECT_DOUBLE_EQ(root->implicitWidth(), 200);
  EXPECT_DOUBLE_EQ(root->implicitHeight(), 90);
  const auto cells = all(root, "cell");
  ASSERT_EQ(cells.size(), 4u);
  // The second cell would be 20 high by itself and gets the 70 of its row, so that backgrounds and
  // lines run through.
  const QRectF want[] = {{0, 0, 160, 70}, {160, 0, 40, 70}, {0, 70, 160, 20}, {160, 70, 40, 20}};
  for (std::size_t k = 0; k < cells.size(); ++k) {
    EXPECT_EQ(QRectF(cells[k]->position(), cells[k]->size()), want[k]) << k;
  }

  // A new width is shared out again without measuring the cells on one line.
  const int measures = layout->ideal_measures();
  // More than enough width: the columns go to the 300 and 40 they would like and no further, and
  // both rows drop to 20. ideal_measures() has to stand still, because the one-line widths don't
  // depend on the width offered.
  root->setProperty("offeredWidth", 1000);
  EXPECT_TRUE(pump_until([&] { return layout->widths() == std::vector<double>{300, 40}; }));
  EXPECT_EQ(layout->row_heights(), (std::vector<double>{20, 20}));
  EXPECT_EQ(layout->ideal_measures(), measures);
  // New cells are.
  root->setProperty("cells", scripted({{500, 20}, {50, 20}}));
  EXPECT_TRUE(pump_until([&] { return layout->ideal_measures() > measures; }));
  // Replacing the cells counts as one measurement, not one per cell, although the Repeater removes
  // and adds several items.
  EXPECT_EQ(layout->ideal_measures(), measures + 1);
  EXPECT_EQ(layout->ideal_widths(), (std::vector<double>{500, 50}));
}

TEST_F(AskQmlTest, TheTableViewsLinesAndAlignments) {
  // The line count is per cell: a header and two body rows of two columns have lines under the
  // header and under the first body row, 2 × 2 = 4. The last row has none, and neither has a
  // header with no rows after it.
  const struct {
    const char* what;
    AskTable table;
    int lines;  // cells with a line under them
  } cases[] = {
      {"a header alone has no line", {{"a", "b"}, {}, {}}, 0},
      {"lines under the header and between the body rows",
       {{"a", "b"}, {}, {{"1", "2"}, {"3", "4"}}},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* root = block({c.table});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(all(root, "cellLine").size(), static_cast<std::size_t>(c.lines));
  }

  using A = AskTable::Align;
  // A long cell in a narrow column makes its row taller than the others.
  auto* root = block({AskTable{{"Left", "Centre", "Right"},
                               {A::leading, A::center, A::trailing},
                               {{"a long text that wraps in a narrow column", "x", "y"}}}},
                     240);
  ASSERT_NE(root, nullptr);
  const auto texts = all(root, "cellText");
  ASSERT_EQ(texts.size(), 6u);
  // Indexed by k % 3, so the header cell and the body cell of a column are both held to the
  // column's alignment.
  const int want[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(texts[k]->property("horizontalAlignment").toInt(), want[k % 3]);
    EXPECT_DOUBLE_EQ(texts[k]->y(), 7);  // at the top, however tall the cell
  }
  // texts[3] is the first body cell, the long one, and texts[4] its neighbour. The parent of a
  // text is its cell, whose height includes the padding.
  auto* wrapped = texts[3]->parentItem();
  auto* short_cell = texts[4]->parentItem();
  EXPECT_DOUBLE_EQ(short_cell->height(), wrapped->height());
  // One line with 7 above and 7 below is the text's height plus 14. A taller cell shows that the
  // long text did wrap; without that, the equal heights above would prove nothing.
  EXPECT_GT(wrapped->height(), texts[4]->height() + 14);
  auto* layout = qobject_cast<AskTableLayout*>(find(root, "tableLayout"));
  ASSERT_NE(layout, nullptr);
  EXPECT_LE(root->width(), 240);
  // The first column got less than its text needs on one line, so the width limit was really at
  // work in this case.
  EXPECT_LT(layout->widths()[0], layout->ideal_widths()[0]);
}

TEST_F(AskQmlTest, AClickOnALinkHandsItsUrlOn) {
  auto* root = block({AskBlock::Paragraph{"see [the site](https://example.com/a?b=1) now"}});
  ASSERT_NE(root, nullptr);
  auto* text = find(root, "paragraphText");
  ASSERT_NE(text, nullptr);
  // The text item's type comes from QML, so the signal is named as a string.
  QSignalSpy activated(text, SIGNAL(linkActivated(QString)));
  QRectF at;
  // Positions count the characters shown, without the brackets and the URL: in "see the site now"
  // the link starts at 4, so 6 is between its second and third letter. The rectangle is the
  // caret's there, and its centre is a point well inside the link.
  QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, at), Q_ARG(int, 6));
  const QPointF point = text->mapToScene(at.center());
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, point.toPoint());
  settle();
  ASSERT_EQ(activated.size(), 1);
  EXPECT_EQ(activated[0][0].toString(), "https://example.com/a?b=1");
}

// Whether anything opened `path` since the watch began.
class OpenWatch {
 public:
  // Non-blocking, because opened() reads when there may be nothing to read; a blocking descriptor
  // would hang the test just when no one touched the file.
  explicit OpenWatch(const QString& path) : fd_(inotify_init1(IN_NONBLOCK)) {
    watch_ = inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { ::close(fd_); }
  bool valid() const { return fd_ >= 0 && watch_ >= 0; }
  // True if the queue holds at least one event; with none the read gives -1 at once. Reading
  // empties the queue, so a second call reports just what came after the first. The buffer is
  // aligned for the event structures the kernel writes into it.
  bool opened() const {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
  int watch_ = -1;
};

TEST_F(AskQmlTest, AnAnswersTagsAreShownAndItsPicturesNeverRead) {
  QTemporaryDir dir;
  const QString picture = dir.filePath("pic.png");
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(picture));
  const QString source = "<b>x</b> <img src=\"" + QUrl::fromLocalFile(picture).toString() + "\">";
  // Started after the picture has been saved, as that opens the file as well. The check of valid()
  // matters for the outcome: a watch that failed to start would report no opening and let the test
  // pass for nothing.
  OpenWatch watch(picture);
  ASSERT_TRUE(watch.valid());
  auto* root = block({AskBlock::Paragraph{source.toStdString()}});
  ASSERT_NE(root, nullptr);
  auto* text = find(root, "paragraphText");
  ASSERT_NE(text, nullptr);
  QString shown;
  // getText() gives the characters shown, without markup. They equal the source, so the tags were
  // escaped on the way and not taken as formatting.
  QMetaObject::invokeMethod(text, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                            Q_ARG(int, text->property("length").toInt()));
  EXPECT_EQ(shown, source);
  EXPECT_FALSE(watch.opened());
}

TEST_F(AskQmlTest, TheAnswerViewsSlots) {
  AskMessage m;
  m.id = "a1";
  m.role = "assistant";
  answer_.set_message(m, true);
  auto* root = answer_view();
  ASSERT_NE(root, nullptr);
  // Joins the names of the visible slots in the order of this list, so one string comparison
  // covers both the slots that have to be there and those that must not. The list's order says
  // nothing of their place on screen.
  const auto shown = [&] {
    std::string out;
    for (const char* name :
         {"stepsSlot", "textSlot", "dotsSlot", "errorSlot", "stoppedSlot", "cards", "copySlot"}) {
      if (find(root, name) != nullptr) out += std::string(out.empty() ? "" : " ") + name;
    }
    return out;
  };
  // Busy with no text and no steps leaves just the dots; the first words take their place. An
  // error is added under the text and keeps it.
  EXPECT_EQ(shown(), "dotsSlot");
  EXPECT_EQ(all(root, "typingDot").size(), 3u);

  m.text = "The first words";
  answer_.set_message(m, true);
  settle();
  EXPECT_EQ(shown(), "textSlot");

  m.error = "The model is busy.";
  answer_.set_message(m, true);
  settle();
  EXPECT_EQ(shown(), "textSlot errorSlot");

  m.error.reset();
  m.stopped = true;
  answer_.set_message(m, false);
  settle();
  // Cards and the copy button come with `busy` turning false, not with the text, which was there
  // two steps earlier without them.
  EXPECT_EQ(shown(), "textSlot stoppedSlot cards copySlot");
  EXPECT_EQ(find(root, "stoppedRetry"), nullptr);  // no retry action
  int retries = 0;
  // Set after the message and without setting it again: the view has to pick up the new action by
  // itself, and the button then has to call it.
  answer_.set_retry([&] { ++retries; });
  settle();
  click(find(root, "stoppedRetry"));
  EXPECT_EQ(retries, 1);
}

TEST_F(AskQmlTest, TheSummaryOpensAndClosesTheListWithItsRawLines) {
  AskMessage m;
  m.id = "a1";
  m.text = "Done.";
  // The total runs from the message's date to its end: 70 s ago to 5 s ago is 65 s, shown as "1
  // min 5 s". The steps' own start times play no part in it.
  m.date = ago(std::chrono::seconds(70));
  m.finished = ago(std::chrono::seconds(5));
  // The two steps differ on purpose: one succeeded and has arguments, the other failed with empty
  // arguments and an empty detail. The raw line of the second is then its bare name, without "{}",
  // and its status a general sentence in place of the missing reason.
  m.steps = {step("s1", "search_files", R"({"query":"harbour"})", true),
             step("s2", "list_spaces", "{}", false, "")};
  answer_.set_message(m, false);
  auto* root = answer_view();
  ASSERT_NE(root, nullptr);
  auto* summary = find(root, "stepsSummary");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(find(root, "summaryCount")->property("text"), "2 steps");
  EXPECT_EQ(find(root, "summaryFailed")->property("text"), " · 1 failed");
  EXPECT_EQ(find(root, "summaryTotal")->property("text"), " · 1 min 5 s");
  EXPECT_EQ(find(root, "openedSteps"), nullptr);
  EXPECT_TRUE(all(root, "stepRaw").empty());

  click(summary);
  // Waited for, since the list opens and closes with an animation. The chevron ends at a quarter
  // turn, and on closing the list is gone from the visible tree only when the animation is over.
  EXPECT_TRUE(pump_until([&] { return find(root, "openedSteps") != nullptr; }));
  const auto raws = all(root, "stepRaw");
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_EQ(raws[0]->property("text"), R"(search_files {"query":"harbour"})");
  EXPECT_EQ(raws[1]->property("text"), "list_spaces");
  const auto statuses = all(root, "stepStatus");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]->property("text"), "It didn't work, and the tool didn't say why.");
  EXPECT_TRUE(pump_until([&] { return find(root, "stepsChevron")->rotation() == 90; }));

  click(summary);
  EXPECT_TRUE(pump_until([&] { return find(root, "openedSteps") == nullptr; }));
}

TEST_F(AskQmlTest, ALiveListHasNoRawLinesAndTicksItsRunningStep) {
  AskMessage m;
  m.id = "a1";
  m.date = ago(std::chrono::seconds(20));
  auto running = step("s1", "search_files", R"({"query":"harbour"})", std::nullopt);
  // Two seconds before origin_, just short of where the elapsed time begins to show. advance() by
  // one second moves the clock to 3 s and lets the view's timer fire, so the text appears with no
  // new set_message().
  running.started = ago(std::chrono::seconds(2));
  m.steps = {running};
  answer_.set_message(m, true);
  auto* root = answer_view();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(find(root, "stepsSummary"), nullptr);
  EXPECT_NE(find(root, "stepProgress"), nullptr);
  EXPECT_TRUE(all(root, "stepRaw").empty());
  EXPECT_EQ(find(root, "stepElapsed"), nullptr);  // 2 s: no time yet
  scheduler_->advance(std::chrono::seconds(1));
  settle();
  auto* elapsed = find(root, "stepElapsed");
  ASSERT_NE(elapsed, nullptr);
  EXPECT_EQ(elapsed->property("text"), "3 s");
  // The step ends: its time goes with its progress.
  m.steps[0].ok = true;
  answer_.set_message(m, true);
  settle();
  EXPECT_EQ(find(root, "stepElapsed"), nullptr);
  EXPECT_EQ(find(root, "stepProgress"), nullptr);
  EXPECT_EQ(find(root, "stepIcon")->property("name"), "checkmark");
}

TEST_F(AskQmlTest, TheFailurePanelsButtons) {
  AskMessage m;
  m.id = "a1";
  m.error = "Claude Code is not signed in.";
  // Equal to the error on purpose: the detail then adds nothing and is left out. The second half
  // gives it a text of its own and it appears.
  m.error_detail = m.error;
  answer_.set_message(m, false);
  auto* root = answer_view();
  ASSERT_NE(root, nullptr);
  EXPECT_NE(find(root, "errorMessage"), nullptr);
  EXPECT_EQ(find(root, "errorDetail"), nullptr);   // the same text once
  EXPECT_EQ(find(root, "errorButtons"), nullptr);  // no remedy, no retry

  int remedies = 0;
  // A remedy alone is enough to show the row of buttons; the retry button stays away because
  // set_retry() was not called.
  answer_.set_remedy("Sign In", [&] { ++remedies; });
  m.error_detail = "Run claude /login in a terminal.";
  answer_.set_message(m, false);
  settle();
  EXPECT_NE(find(root, "errorDetail"), nullptr);
  EXPECT_NE(find(root, "errorButtons"), nullptr);
  EXPECT_EQ(find(root, "retryButton"), nullptr);
  auto* remedy = find(root, "remedyButton");
  ASSERT_NE(remedy, nullptr);
  EXPECT_DOUBLE_EQ(remedy->height(), 28);
  click(remedy);
  EXPECT_EQ(remedies, 1);
}

TEST_F(AskQmlTest, TheCopyButtonCopiesAndTurnsBack) {
  AskMessage m;
  m.id = "a1";
  m.text = "Copy me.";
  answer_.set_message(m, false);
  auto* root = answer_view();
  ASSERT_NE(root, nullptr);
  auto* button = find(root, "copyButton");
  ASSERT_NE(button, nullptr);
  click(button);
  EXPECT_EQ(pasteboard_->text(), "Copy me.");
  EXPECT_EQ(find(root, "copySymbol")->property("name"), "checkmark");
  // The checkmark goes back on the scheduler's timer, so 1.5 s pass here without waiting.
  scheduler_->advance(std::chrono::milliseconds(1500));
  settle();
  EXPECT_EQ(find(root, "copySymbol")->property("name"), "doc.on.doc");
}

TEST_F(AskQmlTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_ASK_SHOTS");
  // Without the variable the images go to a folder under the system's temporary one, so the test
  // runs and draws everything either way, and an ordinary run leaves the documentation's pictures
  // alone.
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::temp().filePath("ostravane-ask-shots"));
  ASSERT_TRUE(out.mkpath("."));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ov()->setDark(dark);
    auto* root = answer(kAnswer, 560);
    ASSERT_NE(root, nullptr);
    // The window follows the height the answer really has, plus 20 on each side; the same 40 makes
    // 600 out of its width of 560.
    window_->resize(600, static_cast<int>(root->height()) + 40);
    root->setPosition({20, 20});
    settle();
    const QImage image = window_->grabWindow();
    ASSERT_FALSE(image.isNull());
    const QString path =
        out.filePath(QStringLiteral("ask-markdown-answer-%1.png").arg(dark ? "dark" : "light"));
    EXPECT_TRUE(image.save(path, "png")) << path.toStdString();
  }
  // The answer's states.
  const auto shoot = [&](const QString& state, const AskMessage& message, bool busy,
                         bool open = false) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(state.toStdString() + (dark ? " dark" : " light"));
      ov()->setDark(dark);
      answer_.set_message(message, busy, {{"spc_7", "Harbor Doc"}});
      auto* root = answer_view(480);
      ASSERT_NE(root, nullptr);
      // Opened by a click and waited for until fully opaque; an image taken earlier would catch
      // the list half faded in.
      if (open) {
        click(find(root, "stepsSummary"));
        EXPECT_TRUE(pump_until([&] {
          auto* list = find(root, "openedSteps");
          return list != nullptr && list->opacity() == 1;
        }));
      }
      for (int round = 0; round < 20; ++round) pump_until([] { return true; });
      window_->resize(520, static_cast<int>(root->height()) + 40);
      root->setPosition({20, 20});
      settle();
      const QImage image = window_->grabWindow();
      ASSERT_FALSE(image.isNull());
      const QString path =
          out.filePath(QStringLiteral("ask-answer-%1-%2.png").arg(state, dark ? "dark" : "light"));
      EXPECT_TRUE(image.save(path, "png")) << path.toStdString();
    }
  };
  AskMessage m;
  m.id = "shot";
  m.role = "assistant";
  m.date = ago(std::chrono::seconds(80));
  // Kept in `m` as the last step: the "running" image needs it unfinished, and marking it done
  // afterwards turns the same message into the finished one.
  auto running =
      step("s3", "read_file", R"({"space":"spc_7","path":"/Interviews/lena.txt"})", std::nullopt);
  running.started = ago(std::chrono::seconds(12));
  m.steps = {step("s1", "search_files", R"({"query":"harbour night"})", true),
             step("s2", "list_folder", R"({"space":"spc_7","path":"/Cuts"})", false,
                  "The folder \u201cCuts\u201d is gone."),
             running};
  shoot("running", m, true);

  m.steps.back().ok = true;
  m.text =
      "The night takes are in **Interviews**: see "
      "[Harbor Doc \u203a Interviews/lena.mov](ostravane://node/spc_7/nod_1).";
  m.finished = ago(std::chrono::seconds(15));
  shoot("finished", m, false);
  shoot("opened", m, false, true);

  AskMessage failed;
  failed.id = "failed";
  failed.role = "assistant";
  failed.date = m.date;
  failed.error = "Claude Code is not signed in.";
  failed.error_detail = "Run “claude /login” in a terminal, then try again.";
  // The actions are part of answer_, not of the message, and stay until replaced. The "stopped"
  // image below therefore clears the remedy but still has the retry.
  answer_.set_remedy("Sign In", [] {});
  answer_.set_retry([] {});
  shoot("failed", failed, false);

  AskMessage stopped;
  stopped.id = "stopped";
  stopped.role = "assistant";
  stopped.date = m.date;
  stopped.text = "The harbour appears in three takes, mostly at";
  stopped.stopped = true;
  answer_.set_remedy(std::nullopt, {});
  shoot("stopped", stopped, false);
  // Takes back the appearance forced in the loops, so that it doesn't outlast this test.
  ov()->resetDark();
}

// The composer in a harness that plays its owner: `edited` writes the
// draft, and the sends and stops are counted.
class ComposerQmlTest : public AskQmlTest {
 protected:
  ComposerQmlTest() { with_cache_ = false; }
  // Each call makes a new composer and moves root_ and edit_ to it, so counts start from zero and
  // pointers taken earlier belong to the previous one. The arrow handlers do the owner's part:
  // without `draft = t` a typed character would not reach the draft.
  QQuickItem* composer(const QVariantMap& properties = {}) {
    root_ = show(
        "AskComposer { property int sends: 0; property int stops: 0; "
        "placeholder: 'Ask anything\u2026'; onEdited: t => draft = t; onSend: sends++; "
        "onStop: stops++ }",
        properties);
    if (root_ != nullptr) edit_ = find(root_, "composerEdit");
    return root_;
  }
  QString text() const { return edit_->property("text").toString(); }
  int sends() const { return root_->property("sends").toInt(); }
  int stops() const { return root_->property("stops").toInt(); }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window_.get(), key, modifiers);
    settle();
  }

  QQuickItem* root_ = nullptr;
  QQuickItem* edit_ = nullptr;
};

TEST_F(ComposerQmlTest, TheFieldsKeys) {
  struct Case {
    const char* name;
    QString draft;
    bool busy;
    bool preedit;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int sends;
    int stops;
    QString after;
  };
  // The numbers are the sends and stops expected. Return sends even with an empty draft, while
  // busy and with canSend false: the field passes the request on, and whether it is carried out is
  // left to the owner. Shift or Alt with Return makes a line break instead, also together with
  // Ctrl.
  const Case cases[] = {
      {"Return, empty", "", false, false, Qt::Key_Return, {}, 1, 0, ""},
      {"Shift-Return", "a", false, false, Qt::Key_Return, Qt::ShiftModifier, 0, 0, "a\n"},
      {"Alt-Return", "a", false, false, Qt::Key_Return, Qt::AltModifier, 0, 0, "a\n"},
      {"Ctrl-Shift-Return", "a", false, false, Qt::Key_Return,
       Qt::ControlModifier | Qt::ShiftModifier, 0, 0, "a\n"},
      {"Shift-Enter", "a", false, false, Qt::Key_Enter, Qt::ShiftModifier, 0, 0, "a\n"},
      {"Return during a preedit", "a", false, true, Qt::Key_Return, {}, 0, 0, "a"},
      {"Escape, busy", "a", true, false, Qt::Key_Escape, {}, 0, 1, "a"},
      {"Escape, idle", "a", false, false, Qt::Key_Escape, {}, 0, 0, "a"},
      {"Ctrl+., busy", "a", true, false, Qt::Key_Period, Qt::ControlModifier, 0, 1, "a"},
      {"Return, busy", "a", true, false, Qt::Key_Return, {}, 1, 0, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(composer({{"draft", c.draft}, {"busy", c.busy}, {"canSend", false}}), nullptr);
    ASSERT_TRUE(pump_until([&] { return edit_->hasActiveFocus(); }));
    // Puts the caret behind the "a", so that a line break comes out as "a\n" and not in front of
    // it.
    QTest::keyClick(window_.get(), Qt::Key_End);
    if (c.preedit) {
      // Plays an input method in the middle of a composition: "b" is shown but not yet part of the
      // text, which is why the text is expected to end as "ab" after the commit. Return at this
      // point belongs to the input method and must neither send nor break the line.
      QInputMethodEvent compose("b", {});
      QCoreApplication::sendEvent(edit_, &compose);
      ASSERT_TRUE(edit_->property("inputMethodComposing").toBool());
    }
    key(c.key, c.modifiers);
    EXPECT_EQ(sends(), c.sends);
    EXPECT_EQ(stops(), c.stops);
    if (c.preedit) {
      // The input method commits what it composed, and nothing was sent.
      QInputMethodEvent commit;
      commit.setCommitString("b");
      QCoreApplication::sendEvent(edit_, &commit);
      settle();
      EXPECT_EQ(text(), "ab");
      EXPECT_EQ(root_->property("draft").toString(), "ab");
      EXPECT_EQ(sends(), 0);
    } else {
      EXPECT_EQ(text(), c.after);
      EXPECT_EQ(root_->property("draft").toString(), c.after);
    }
  }
}

TEST_F(ComposerQmlTest, FocusFollowsEveryChangeOfTheTick) {
  ASSERT_NE(composer({{"focusTick", 5}}), nullptr);
  // Once when made.
  ASSERT_TRUE(pump_until([&] { return edit_->hasActiveFocus(); }));
  // A tick equal to the present one is no change and leaves the focus where it is, while 2 after 6
  // counts although it is lower. The steps build on each other, so their order matters.
  const struct {
    int tick;
    bool focused;
  } steps[] = {{5, false}, {6, true}, {6, false}, {2, true}};
  settle();
  // Something else of the window that takes the focus in between.
  auto* other = new QQuickItem(window_->contentItem());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tick);
    // Takes the focus away before each step; otherwise a field still focused from the step before
    // would pass for one that had asked again.
    other->forceActiveFocus();
    ASSERT_FALSE(edit_->hasActiveFocus());
    root_->setProperty("focusTick", step.tick);
    settle();
    EXPECT_EQ(edit_->hasActiveFocus(), step.focused);
  }
}

TEST_F(ComposerQmlTest, TheTextFollowsTheDraftWithoutMovingTheCaret) {
  ASSERT_NE(composer({{"draft", "abcd"}}), nullptr);
  ASSERT_TRUE(pump_until([&] { return edit_->hasActiveFocus(); }));
  edit_->setProperty("cursorPosition", 2);
  // Two keys and not one: each goes out as an edit, into the draft and back into the text. From
  // "ab|cd" they have to give "abxycd" with the caret at 4. If writing the text back moved the
  // caret to the end, the second would land there: "abxcdy".
  QTest::keyClick(window_.get(), Qt::Key_X);
  QTest::keyClick(window_.get(), Qt::Key_Y);
  settle();
  EXPECT_EQ(root_->property("draft").toString(), "abxycd");
  EXPECT_EQ(edit_->property("cursorPosition").toInt(), 4);
  // The owner clears it after sending.
  root_->setProperty("draft", "");
  settle();
  EXPECT_EQ(text(), "");

  auto* placeholder = find(root_, "composerPlaceholder");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->property("text").toString(), "Ask anything\u2026");
  // A single space is a draft like another: the placeholder goes by the text being empty, not by
  // its being blank.
  root_->setProperty("draft", " ");
  settle();
  EXPECT_EQ(find(root_, "composerPlaceholder"), nullptr);
}

TEST_F(ComposerQmlTest, TheFieldGrowsFrom22To140AndScrolls) {
  ASSERT_NE(composer({{"draft", "one line"}}), nullptr);
  auto* field = find(root_, "composerField");
  ASSERT_NE(field, nullptr);
  // 22 points, or one line where the font's line is taller.
  EXPECT_DOUBLE_EQ(field->height(), std::max(22.0, edit_->implicitHeight()));
  EXPECT_LT(field->height(), 26);
  QStringList lines;
  for (int i = 0; i < 30; ++i) lines << QStringLiteral("line %1").arg(i);
  root_->setProperty("draft", lines.join('\n'));
  settle();
  // Thirty lines need more than the 140 allowed, so the field stops growing there and the rest is
  // reached by scrolling, as the content's larger height shows.
  EXPECT_DOUBLE_EQ(field->height(), 140);
  EXPECT_GT(field->property("contentHeight").toDouble(), 140);
  // The caret at the end keeps the last line in view.
  ASSERT_TRUE(pump_until([&] { return edit_->hasActiveFocus(); }));
  QTest::keyClick(window_.get(), Qt::Key_End, Qt::ControlModifier);
  settle();
  EXPECT_GT(field->property("contentY").toDouble(), 0);
  // No scroll indicator or bar anywhere in it.
  for (auto* child : field->findChildren<QQuickItem*>()) {
    const QString type = child->metaObject()->className();
    EXPECT_FALSE(type.contains("Scroll")) << type.toStdString();
  }
}

TEST_F(ComposerQmlTest, SendAndStopButtons) {
  ASSERT_NE(composer({{"draft", "a"}, {"canSend", false}}), nullptr);
  auto* send = find(root_, "sendButton");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(find(root_, "stopButton"), nullptr);
  root_->setProperty("canSend", true);
  settle();
  // The same button that was disabled a moment ago, now enabled through canSend alone. While busy
  // the stop button stands in its place, so the two are not visible together.
  click(send);
  EXPECT_EQ(sends(), 1);
  root_->setProperty("busy", true);
  settle();
  EXPECT_EQ(find(root_, "sendButton"), nullptr);
  click(find(root_, "stopButton"));
  EXPECT_EQ(stops(), 1);
}

TEST_F(ComposerQmlTest, TheChipsEdgesAndWidth) {
  const QString long_name = QString("a-very-long-name-of-a-cut-").repeated(6) + "final.mov";
  const struct {
    // The chip ends 5 after its remove button or 10 after its name, so the space depends on which
    // part comes last. The long name is 6 × 26 + 9 = 165 characters, which fills the chip to its
    // limit of 340 and has to be elided.
    const char* name;
    QString file;
    bool removable;
    double trailing;  // from the last part to the chip's edge
    bool elided;
  } cases[] = {
      {"with its remove button", "cut.mov", true, 5, false},
      {"without", "cut.mov", false, 10, false},
      {"a long name", long_name, false, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In a row, which leaves it its own width.
    auto* row = show(QString("Row { AskAttachmentChip { name: '%1'; location: 'Media \u203a "
                             "Projects'; removable: %2 } }")
                         .arg(c.file, c.removable ? "true" : "false")
                         .toUtf8());
    ASSERT_NE(row, nullptr);
    auto* chip = find(row, "attachmentChip");
    ASSERT_NE(chip, nullptr);
    auto* name = find(chip, "chipName");
    auto* remove = find(chip, "chipRemove");
    EXPECT_EQ(remove != nullptr, c.removable);
    // The right edge of the last part, in the chip's own coordinates: the remove button if there
    // is one, else the name.
    const double end = remove != nullptr ? remove->mapToItem(chip, QPointF(remove->width(), 0)).x()
                                         : name->mapToItem(chip, QPointF(name->width(), 0)).x();
    EXPECT_NEAR(chip->width() - end, c.trailing, 0.5);
    EXPECT_LE(chip->width(), 340);
    EXPECT_EQ(name->property("truncated").toBool(), c.elided);
    if (c.elided) EXPECT_DOUBLE_EQ(chip->width(), 340);
  }
}

TEST_F(ComposerQmlTest, FileIcons) {
  // A folder is a folder whatever its name ends in, as "Footage.mov" shows. A name without an
  // ending and one with an unknown ending both get the generic icon.
  const struct {
    const char* name;
    bool folder;
    std::string icon;
  } cases[] = {
      {"README", false, "application-x-generic"},
      {"notes.zzqx", false, "application-x-generic"},
      {"Footage.mov", true, "folder"},
      {"cut.mov", false, "video-x-generic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachment_icon({.name = c.name, .is_folder = c.folder}), c.icon);
  }
}

class WelcomeQmlTest : public AskQmlTest {
 protected:
  WelcomeQmlTest() { with_cache_ = false; }
  // The notice is switched by its text, as an empty one means none, while its action is passed in
  // either case. "keys" gets an empty note, so the setup card also has a row without one. Examples
  // chosen and actions run are collected in `picked` and `ran`.
  QQuickItem* welcome(bool ready, bool notice, QVariantList examples) {
    QVariantList setup;
    for (const char* id : {"signin-claude", "keys", "get-codex"}) {
      setup.push_back(QVariantMap{{"id", id},
                                  {"title", QString("Title of ") + id},
                                  {"icon", "terminal"},
                                  {"note", QString(id) == "keys" ? "" : "A note"}});
    }
    return show(
        "AskWelcomeView { property var picked: []; property var ran: []; "
        "onExample: t => picked = picked.concat([t]); onRun: id => ran = ran.concat([id]) }",
        {{"ready", ready},
         {"examples", examples},
         {"setup", setup},
         {"noticeText", notice ? "Codex's sign-in on this Mac has expired." : ""},
         {"noticeAction", QVariantMap{{"id", "notice"}, {"title", "Sign In\u2026"}}}},
        620);
  }
  static double bottom_in(QQuickItem* item, QQuickItem* root) {
    return top_in(item, root) + item->height();
  }
};

TEST_F(WelcomeQmlTest, TheFaces) {
  const QVariantList examples = {"What changed this week?", "Find the harbour footage"};
  // The three last columns say which parts are visible. The banner needs both ready and a notice:
  // a view that isn't ready shows the setup card instead, even with a notice given. With no
  // examples there is no list, and nothing takes its place.
  const struct {
    const char* name;
    bool ready;
    bool notice;
    QVariantList examples;
    bool banner;
    bool list;
    bool card;
  } cases[] = {
      {"ready with a notice", true, true, examples, true, true, false},
      {"ready without", true, false, examples, false, true, false},
      {"not ready with a notice", false, true, examples, false, false, true},
      {"no examples", true, false, {}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* root = welcome(c.ready, c.notice, c.examples);
    ASSERT_NE(root, nullptr);
    auto* subtitle = find(root, "welcomeSubtitle");
    auto* banner = find(root, "welcomeBanner");
    auto* list = find(root, "welcomeExamples");
    auto* card = find(root, "setupCard");
    EXPECT_EQ(banner != nullptr, c.banner);
    EXPECT_EQ(list != nullptr, c.list);
    EXPECT_EQ(card != nullptr, c.card);
    // The parts follow one another with 18 between them, and the list moves up to the subtitle
    // when there is no banner. A case with a banner here also has a list, which is why that one
    // isn't checked for null.
    if (banner != nullptr) {
      EXPECT_DOUBLE_EQ(top_in(banner, root), bottom_in(subtitle, root) + 18);
      EXPECT_DOUBLE_EQ(top_in(list, root), bottom_in(banner, root) + 18);
    } else if (list != nullptr) {
      EXPECT_DOUBLE_EQ(top_in(list, root), bottom_in(subtitle, root) + 18);
    }
    if (card != nullptr) {
      const auto dividers = all(root, "setupDivider");
      // Three setup rows have two dividers between them, starting 54 from the card's edge.
      EXPECT_EQ(dividers.size(), 2u);  // none above the first row
      for (auto* d : dividers) EXPECT_DOUBLE_EQ(d->mapToItem(card, QPointF(0, 0)).x(), 54);
      click(all(root, "setupRow")[2]);
      EXPECT_EQ(root->property("ran").toStringList(), QStringList{"get-codex"});
    }
  }
}

TEST_F(WelcomeQmlTest, AClickAnywhereInAnExampleRowSendsItsText) {
  auto* root = welcome(true, false, {"What changed this week?", "Find the harbour footage"});
  ASSERT_NE(root, nullptr);
  // The second row, so that a view that handed on the first example whatever was clicked would be
  // noticed.
  auto* row = all(root, "exampleRow")[1];
  // Its margin, outside the text.
  const QPointF corner = row->mapToScene(QPointF(3, 3));
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, corner.toPoint());
  settle();
  EXPECT_EQ(root->property("picked").toStringList(), QStringList{"Find the harbour footage"});
}

TEST_F(WelcomeQmlTest, TheMenusPopUp) {
  const QVariantList entries = {
      QVariantMap{{"section", "Your API Keys"}},
      QVariantMap{{"title", "gpt-5"},
                  {"detail", "Your OpenAI key, billed by OpenAI"},
                  {"action", "source:openai:gpt-5"},
                  {"checkable", true},
                  {"checked", true}},
      QVariantMap{{"action", ""}},
      QVariantMap{{"note", "Each of them reads your files with Ostravane's read-only tools."}},
      QVariantMap{{"title", "AI Settings\u2026"}, {"action", "settings"}},
  };
  auto* menu =
      show("AskSourceMenu { property var picked: []; onChosen: a => picked = picked.concat([a]) }",
           {{"text", "gpt-5"}, {"symbol", "sparkles"}, {"entries", entries}});
  ASSERT_NE(menu, nullptr);
  click(menu);
  // The pop-up is drawn in the window's overlay and not under the menu item, so it is reached
  // through the `menu` property and searched from its content item.
  auto* popup = qvariant_cast<QObject*>(menu->property("menu"));
  ASSERT_TRUE(popup != nullptr && popup->property("visible").toBool());
  auto* content = qvariant_cast<QQuickItem*>(popup->property("contentItem"));
  EXPECT_EQ(all(content, "menuSection").size(), 1u);
  EXPECT_EQ(all(content, "menuNote").size(), 1u);
  EXPECT_EQ(all(content, "menuCheck").size(), 1u);
  // A section and a note are never chosen.
  click(all(content, "menuSection")[0]);
  // The first entry that can be chosen, after a click on the section. That `picked` then holds
  // this one action shows two things: the section added nothing, and the menu was still open for
  // this click.
  click(all(content, "menuEntry")[0]);
  EXPECT_EQ(menu->property("picked").toStringList(), QStringList{"source:openai:gpt-5"});
}

TEST_F(ComposerQmlTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_ASK_SHOTS");
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::temp().filePath("ostravane-ask-shots"));
  ASSERT_TRUE(out.mkpath("."));
  const QVariantList sources = {
      QVariantMap{{"section", "Your API Keys"}},
      QVariantMap{{"title", "Claude Sonnet 4.5"},
                  {"detail", "Your Anthropic key, billed by Anthropic"},
                  {"action", "source:anthropic:claude-sonnet-4-5"},
                  {"checkable", true},
                  {"checked", true}},
      QVariantMap{{"title", "gpt-5"},
                  {"detail", "Your OpenAI key, billed by OpenAI"},
                  {"action", "source:openai:gpt-5"},
                  {"checkable", true}},
      QVariantMap{{"section", "On This Mac"}},
      QVariantMap{{"title", "Claude Code"},
                  {"detail", "Uses Claude Code's sign-in on this Mac"},
                  {"action", "source:claude-code"},
                  {"checkable", true}},
      QVariantMap{{"action", ""}},
      QVariantMap{{"note", "Each of them reads your files with Ostravane's read-only tools."}},
      QVariantMap{{"title", "AI Settings\u2026"}, {"action", "settings"}},
  };
  const QVariantList scopes = {
      QVariantMap{{"title", "All Spaces"}, {"action", "all"}, {"checkable", true}},
      QVariantMap{{"action", ""}},
      QVariantMap{
          {"title", "Harbor Doc"}, {"action", "space:a"}, {"checkable", true}, {"checked", true}},
      QVariantMap{{"title", "Personal"}, {"action", "space:b"}, {"checkable", true}},
  };
  // An outer item with 20 of margin around the composer, since the window is grabbed whole. The
  // alias hands the composer out, so that a shot can set its properties, while the menus take
  // their entries from the outer item.
  const QByteArray harness =
      "Item { id: h; property alias composer: c; property var sources; property var scopes; "
      "implicitHeight: c.implicitHeight + 40; "
      "AskComposer { id: c; x: 20; y: 20; width: h.width - 40; "
      "placeholder: 'Ask anything\u2026'; onEdited: t => draft = t; "
      "menus: Component { Row { spacing: 14; "
      "AskSourceMenu { text: 'Claude Sonnet 4.5'; symbol: 'sparkles'; entries: h.sources } "
      "AskScopeMenu { text: 'Harbor Doc'; symbol: 'folder'; entries: h.scopes } } } } }";
  const auto save = [&](const QString& name, bool dark) {
    const QImage image = window_->grabWindow();
    ASSERT_FALSE(image.isNull());
    const QString path =
        out.filePath(QStringLiteral("%1-%2.png").arg(name, dark ? "dark" : "light"));
    EXPECT_TRUE(image.save(path, "png")) << path.toStdString();
  };
  // `composer` holds properties set on the composer once it is shown, `open` is the menu to open,
  // with "Menu" added to make the object name, and `height` is the extra room under the composer
  // for that menu.
  struct Shot {
    QString name;
    QVariantMap composer;
    QString open;
    int height;
  };
  const Shot shots[] = {
      {"ask-composer-empty", {}, "", 0},
      {"ask-composer-draft",
       {{"draft", "Which takes of the ferry leaving were shot after dark?"},
        {"canSend", true},
        {"hasAttachment", true},
        {"attachmentName", "ferry-night-take-14.mov"},
        {"attachmentLocation", "Harbor Doc \u203a Footage \u203a Night"},
        {"attachmentIcon", QString::fromStdString(attachment_icon({.name = "ferry.mov"}))}},
       "",
       0},
      {"ask-composer-busy", {{"busy", true}}, "", 0},
      {"ask-menu-source", {}, "source", 420},
      {"ask-menu-scope", {}, "scope", 300},
  };
  for (const bool dark : {false, true}) {
    ov()->setDark(dark);
    for (const auto& shot : shots) {
      SCOPED_TRACE(shot.name.toStdString());
      auto* root = show(harness, {{"sources", sources}, {"scopes", scopes}}, 620);
      ASSERT_NE(root, nullptr);
      auto* c = qvariant_cast<QQuickItem*>(root->property("composer"));
      for (auto it = shot.composer.begin(); it != shot.composer.end(); ++it) {
        c->setProperty(it.key().toUtf8(), it.value());
      }
      settle();
      // The menus open above nothing: the pop-up needs room under them.
      root->setHeight(root->implicitHeight());
      window_->resize(620, static_cast<int>(root->implicitHeight()) + shot.height);
      settle();
      if (!shot.open.isEmpty()) click(find(root, shot.open + "Menu"));
      // Gives the opening pop-up more rounds than settle() does before the image is taken.
      for (int round = 0; round < 10; ++round) pump_until([] { return true; });
      save(shot.name, dark);
    }
    // The welcome view's two faces.
    QVariantList setup;
    for (const auto& a : std::vector<std::array<QString, 4>>{
             {"signin-codex", "Sign In to Codex\u2026", "terminal",
              "Installed on this Mac. Opens Terminal to sign in with your ChatGPT account."},
             {"keys", "Add API Key\u2026", "key",
              "Anthropic, OpenAI or OpenRouter, billed by your provider. Opens Settings \u203a AI "
              "Apps."},
             {"get-claude", "Get Claude Code", "arrow.down.circle",
              "Not on this Mac yet. Install it, then sign in."}}) {
      setup.push_back(QVariantMap{{"id", a[0]}, {"title", a[1]}, {"icon", a[2]}, {"note", a[3]}});
    }
    for (const bool ready : {true, false}) {
      auto* root =
          show("AskWelcomeView {}",
               {{"ready", ready},
                {"examples", QVariantList{"Which clips of the harbour were shot at night?",
                                          "What changed in Harbor Doc this week?",
                                          "Sum up the interview transcripts."}},
                {"setup", setup},
                {"noticeText", "Codex's sign-in on this Mac has expired. Sign in again to use it."},
                {"noticeAction", QVariantMap{{"id", "notice"}, {"title", "Sign In\u2026"}}}},
               620);
      ASSERT_NE(root, nullptr);
      // Set after show(), which makes a new window and gives it the palette's surface colour each
      // time.
      window_->setColor(dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xf5, 0xf5, 0xf7));
      settle();
      root->setHeight(root->implicitHeight());
      window_->resize(620, static_cast<int>(root->implicitHeight()));
      settle();
      save(ready ? "ask-welcome-ready" : "ask-welcome-setup", dark);
    }
  }
  ov()->resetDark();
}

class CardsQmlTest : public AskQmlTest {
 protected:
  CardsQmlTest() { with_cache_ = false; }
  // Makes n cards for files named take-0, take-1 and so on. The third, index 2, is the one not in
  // the file manager; the menu test relies on it for its disabled entry.
  static QVariantList cards(int n) {
    QVariantList out;
    for (int i = 0; i < n; ++i) {
      const AskFileRef ref{.space_id = "spc",
                           .node_id = "n" + std::to_string(i),
                           .label = "Harbor Doc \u203A Footage/take-" + std::to_string(i) + ".mov",
                           .url = ""};
      out.push_back(card_view(file_card(ref, {.in_file_manager = i != 2}, true)));
    }
    return out;
  }
  // Each act is noted as the card's index and the action, "1:preview" for instance, so a test sees
  // which card sent what and in which order.
  QQuickItem* list(int n) {
    return show(
        "AskFileCards { property var acts: []; "
        "onAct: (i, a) => acts = acts.concat([i + ':' + a]) }",
        {{"cards", cards(n)}}, 520);
  }
};

TEST_F(CardsQmlTest, SevenFoldToFiveUntilShowAll) {
  ostravane_platform::set_text_locale("en");
  // Six are shown in full though five is the folded number: folding starts at seven, so the button
  // stands for at least two hidden files. Once clicked, it goes and the rest appear.
  const struct {
    int count;
    std::size_t shown;
    bool button;
  } cases[] = {{1, 1, false}, {6, 6, false}, {7, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    auto* root = list(c.count);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(all(root, "fileCard").size(), c.shown);
    EXPECT_EQ(find(root, "showAllButton") != nullptr, c.button);
    if (c.button) {
      EXPECT_EQ(find(root, "showAllButton")->property("text").toString(), "Show All 7 Files");
      click(find(root, "showAllButton"));
      EXPECT_EQ(all(root, "fileCard").size(), 7u);
      EXPECT_EQ(find(root, "showAllButton"), nullptr);
    }
  }
  EXPECT_EQ(find(list(1), "cardsHeader")->property("text").toString(), "1 file in this answer");
}

TEST_F(CardsQmlTest, AClickPreviewsAndTheMenuActs) {
  auto* root = list(3);
  ASSERT_NE(root, nullptr);
  auto cards = all(root, "fileCard");
  // Anywhere but the button: the kind's word, say.
  click(find(cards[1], "cardKind"));
  click(find(cards[2], "cardMore"));
  auto* more = find(cards[2], "cardMore");
  ASSERT_NE(more, nullptr);
  // The unmounted card's menu: "Show in Finder" is disabled.
  QQuickItem* content = nullptr;
  // The pop-up hangs in the card's QObject tree but not among its visual children, so all() can't
  // reach it from the card. It is told apart by having `entries` and being visible, as the card's
  // other objects are looked through too.
  for (auto* popup : cards[2]->findChildren<QObject*>()) {
    if (popup->property("entries").isValid() && popup->property("visible").toBool()) {
      content = qvariant_cast<QQuickItem*>(popup->property("contentItem"));
    }
  }
  ASSERT_NE(content, nullptr);
  const auto entries = all(content, "menuEntry");
  ASSERT_GE(entries.size(), 4u);
  EXPECT_FALSE(entries[1]->isEnabled());  // Show in Finder
  click(entries[3]);                      // Copy Link
  // Two acts and no more: opening the menu of the third card was not taken for a click on the card
  // itself, which would have added a preview.
  EXPECT_EQ(root->property("acts").toStringList(), (QStringList{"1:preview", "2:copy-link"}));
}

TEST_F(CardsQmlTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_ASK_SHOTS");
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::temp().filePath("ostravane-ask-shots"));
  ASSERT_TRUE(out.mkpath("."));
  for (const bool dark : {false, true}) {
    ov()->setDark(dark);
    auto* root = list(7);
    ASSERT_NE(root, nullptr);
    root->setPosition({20, 20});
    window_->resize(560, static_cast<int>(root->height()) + 40);
    settle();
    const QImage image = window_->grabWindow();
    ASSERT_FALSE(image.isNull());
    const QString path =
        out.filePath(QStringLiteral("ask-cards-seven-%1.png").arg(dark ? "dark" : "light"));
    EXPECT_TRUE(image.save(path, "png")) << path.toStdString();

    auto* question =
        show("QuestionRow {}",
             {{"text", "Which takes of the ferry leaving were shot after dark?"},
              {"hasAttachment", true},
              {"attachmentName", "ferry-night-take-14.mov"},
              {"attachmentLocation", "Harbor Doc \u203a Footage \u203a Night"},
              {"attachmentIcon", QString::fromStdString(attachment_icon({.name = "ferry.mov"}))}},
             520);
    ASSERT_NE(question, nullptr);
    question->setPosition({20, 20});
    window_->resize(560, static_cast<int>(question->implicitHeight()) + 40);
    settle();
    const QString question_path =
        out.filePath(QStringLiteral("ask-cards-question-%1.png").arg(dark ? "dark" : "light"));
    EXPECT_TRUE(window_->grabWindow().save(question_path, "png")) << question_path.toStdString();
  }
  ov()->resetDark();
}

TEST_F(CardsQmlTest, AQuestionSitsAtTheTrailingEdgeUnderItsChip) {
  // About 290 characters, too long for one line, against a short text that isn't. Both bubbles
  // have to end at 520, and the long one must leave 80 free on the left, so it can be at most 440
  // wide before it wraps.
  const QString long_text = QString("Which takes of the ferry were shot after dark? ").repeated(6);
  for (const QString& text : {QString("Short?"), long_text}) {
    auto* root = show("QuestionRow {}",
                      {{"text", text},
                       {"hasAttachment", true},
                       {"attachmentName", "ferry.mov"},
                       {"attachmentLocation", "Harbor Doc"}},
                      520);
    ASSERT_NE(root, nullptr);
    auto* bubble = find(root, "questionBubble");
    auto* chip = find(root, "attachmentChip");
    ASSERT_TRUE(bubble != nullptr && chip != nullptr);
    const double left = bubble->mapToItem(root, QPointF(0, 0)).x();
    EXPECT_NEAR(left + bubble->width(), 520, 0.5);
    EXPECT_GE(left, 80 - 0.5);
    // The chip comes above the bubble and ends at the same right edge, however wide the bubble is.
    EXPECT_LT(top_in(chip, root), top_in(bubble, root));
    EXPECT_NEAR(chip->mapToItem(root, QPointF(chip->width(), 0)).x(), 520, 0.5);
  }
}
}  // namespace
}  // namespace ostravane_app
