// The answer row offscreen over the chat model, the file store and the
// cards' actions (the app model's fixture with the fake core): the answer
// with its cards, their posters through the "askposter" provider, a card
// dragged out as its file, the failed answer's remedy and "Try Again"; and
// the screenshots of answer rows in both appearances (OSTRAVANE_ASK_SHOTS
// names their folder).

#include <QLinearGradient>
#include <QPainter>
#include <cstdlib>

#include "ask_files_fixture.hpp"
#include "ostravane_app_ask/ask_answer.hpp"
#include "ostravane_app_ask/ask_links.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"
#include "ostravane_app_ask/ask_posters.hpp"
#include "ostravane_app_ask/ask_qml.hpp"
#include "ostravane_app_ask/ask_rows.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qml_harness.hpp"

namespace ostravane_app {
namespace {

constexpr const char* kChat = "2B7E6F1C-7A51-4E0B-9B8E-0D3A5C2E1A11";

class RowsQmlTest : public AskFileActionsTest, protected ostravane_testing::QmlHarness {
 protected:
  RowsQmlTest() {
    ostravane_platform::set_text_locale("en");
    AskViewServices::install({.pasteboard = view_pasteboard_, .scheduler = scheduler_, .now = {}});
  }
  ~RowsQmlTest() override {
    window_.reset();
    objects_.clear();
    engine_.reset();
    AskRowServices::install({});
    AskViewServices::install({});
  }

  static AskMessage message(std::string id, std::string role, std::string text) {
    AskMessage m;
    m.id = std::move(id);
    m.role = std::move(role);
    m.text = std::move(text);
    return m;
  }
  // The chat: a question, an answer naming a video, a folder and a PDF, an
  // answer naming a file of a space taken out of the file manager, seven
  // references, and a failed last answer.
  static AskConversation chat() {
    AskConversation c;
    c.id = kChat;
    c.title = "Harbour";
    c.source = "server";
    std::string seven = "The takes:";
    for (int i = 1; i <= 7; ++i) {
      seven += " [Harbor Doc \u203A Footage/take-" + std::to_string(i) +
               ".mov](ostravane://node/sp_1/t" + std::to_string(i) + ")";
    }
    AskMessage failed = message("a4", "assistant", "");
    failed.error = "Codex isn't signed in on this Mac.";
    failed.remedy = "signin:codex";
    c.messages = {
        message("q1", "user", "Which takes of the ferry leaving were shot after dark?"),
        message("a1", "assistant",
                "Two takes, both in the night folder: "
                "[Harbor Doc \u203A Footage/Night/ferry-night-take-14.mov]"
                "(ostravane://node/sp_1/n1), the folder "
                "[Harbor Doc \u203A Footage/Night](ostravane://node/sp_1/night) and the "
                "[Harbor Doc \u203A Paperwork/call-sheet.pdf](ostravane://node/sp_1/n3)."),
        message("a2", "assistant",
                "It is on the archive drive: "
                "[Archive \u203A 2023/interview-raw.wav](ostravane://node/sp_9/n9)."),
        message("a3", "assistant", seven),
        failed,
    };
    return c;
  }
  // The app model, the chat, the store and an engine with the posters.
  void start() {
    records_["n1"] = node("n1", "ferry-night-take-14.mov");
    records_["n1"].mime = "video/quicktime";
    records_["night"] = node("night", "Night", true);
    records_["n3"] = node("n3", "call-sheet.pdf", false, std::nullopt);
    renditions_["v1"] = poster_file();
    // A real file: a drag carries only what is there.
    dragged_ = dir_ / "ferry-night-take-14.mov";
    ostravane_testing::write_file(dragged_, "take 14");
    places_["n1"] = dragged_;
    places_["night"] = dir_.path();
    auto harbor = space("sp_1");
    harbor.name = "Harbor Doc";
    // The archive's space was taken out of the file manager.
    auto archive = space("sp_9");
    archive.name = "Archive";
    EXPECT_TRUE(
        prefs_.set_strings("unmountedSpaces", std::vector<std::string>{"sp_9"}).has_value());
    auto& m = app_with({harbor, archive});
    EXPECT_TRUE(m.unmounted_space_ids().contains("sp_9"));
    actions(m, {chat()});
    links_ = std::make_unique<AskLinks>(*workspace_, m);
    AskRowServices::install({.app = &m,
                             .chat = chat_.get(),
                             .files = files_.get(),
                             .actions = actions_.get(),
                             .cache = &cache_,
                             .links = links_.get()});
    register_ask_types();
    ostravane_platform::SymbolCatalog::install(start_engine());
    install_ask_posters(*engine_, *files_);
  }
  fs::path poster_file() {
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 180);
    sky.setColorAt(0, QColor(0x0b, 0x1d, 0x3a));
    sky.setColorAt(1, QColor(0x2c, 0x5e, 0x8a));
    painter.fillRect(image.rect(), sky);
    painter.fillRect(QRect(60, 110, 200, 30), QColor(0xf2, 0xc1, 0x4e));
    painter.end();
    const fs::path path = dir_ / "thumb.png";
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "png"));
    return path;
  }
  QQuickItem* row(const std::string& id, bool last, int width = 560) {
    auto* root =
        qobject_cast<QQuickItem*>(make_text("import QtQuick\nimport Ostravane.Ask\nAnswerRow {}",
                                            {{"conversationId", kChat},
                                             {"messageId", QString::fromStdString(id)},
                                             {"busy", false},
                                             {"last", last},
                                             {"canRetry", true}}));
    if (root == nullptr) return nullptr;
    window_ = std::make_unique<QQuickWindow>();
    window_->setColor(ov()->surface());
    root->setParentItem(window_->contentItem());
    root->setPosition({20, 20});
    root->setWidth(width - 40);
    window_->resize(width, 700);
    window_->show();
    EXPECT_TRUE(ostravane_testing::pump_until([&] { return window_->isExposed(); }));
    pump();
    return root;
  }
  // Until every card's node of `root` is done and drawn.
  void loaded(QQuickItem* root, const std::vector<std::string>& nodes) {
    EXPECT_TRUE(ostravane_testing::pump_until([&] {
      for (const auto& n : nodes) {
        const auto* e = files_->entry(n);
        if (e == nullptr || !e->done) return false;
      }
      return true;
    }));
    pump();
    (void)root;
  }
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }
  void click(QQuickItem* item) {
    QmlHarness::click(item);
    pump();
  }
  void save(const QString& name, bool dark) {
    save_shot(shots_folder("OSTRAVANE_ASK_SHOTS", QDir::temp().filePath("ostravane-ask-shots")),
              QStringLiteral("%1-%2.png").arg(name, dark ? "dark" : "light"));
  }
  // The window as tall as the row.
  void fit(QQuickItem* root, int extra = 0) {
    pump();
    window_->resize(window_->width(), static_cast<int>(root->implicitHeight()) + 40 + extra);
    pump();
  }

  std::shared_ptr<ostravane_platform::MemoryPasteboard> view_pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  AskMarkdownCache cache_;
  std::unique_ptr<AskLinks> links_;
  fs::path dragged_;
};

TEST_F(RowsQmlTest, AnAnswerShowsItsCardsWithTheirPostersAndLoadsEachNodeOnce) {
  start();
  auto* root = row("a1", false);
  ASSERT_NE(root, nullptr);
  loaded(root, {"n1", "night", "n3"});
  const auto cards = all(root, "fileCard");
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(find(root, "cardsHeader")->property("text").toString(), "3 files in this answer");
  EXPECT_EQ(find(cards[0], "cardName")->property("text").toString(), "ferry-night-take-14.mov");
  EXPECT_EQ(find(cards[0], "cardKind")->property("text").toString(), "Video");
  EXPECT_EQ(find(cards[1], "cardKind")->property("text").toString(), "Folder");
  EXPECT_EQ(find(cards[2], "cardKind")->property("text").toString(), "PDF");
  // The video's poster came through the provider at the card's size; the
  // PDF, without a head version, shows its icon.
  auto* poster = find(cards[0], "cardPosterImage");
  ASSERT_NE(poster, nullptr);
  EXPECT_TRUE(ostravane_testing::pump_until(
      [&] { return poster->property("status").toInt() == 1; }));  // Image.Ready
  const QSize drawn = poster->property("sourceSize").toSize();
  EXPECT_EQ(drawn.height(), AskFiles::kPosterHeight);
  EXPECT_GE(drawn.width(), AskFiles::kPosterWidth);
  EXPECT_EQ(find(cards[2], "cardPoster"), nullptr);
  EXPECT_NE(find(cards[2], "cardIcon"), nullptr);
  // No "Try Again" under an answer that did not fail, nor under an earlier one.
  EXPECT_EQ(find(root, "errorSlot"), nullptr);
  // A second row of the same answer asks the core nothing more.
  const auto renditions = core().ops.rendition_file.count();
  const int lookups = url_lookups_;
  auto* again = row("a1", false);
  loaded(again, {"n1"});
  EXPECT_EQ(core().ops.rendition_file.count(), renditions);
  EXPECT_EQ(url_lookups_, lookups);
  EXPECT_EQ(all(again, "cardPoster").size(), 1u);
}

TEST_F(RowsQmlTest, ACardDragsOutAsItsFile) {
  start();
  auto* root = row("a1", false);
  ASSERT_NE(root, nullptr);
  loaded(root, {"n1", "night", "n3"});
  const auto cards = all(root, "fileCard");
  ASSERT_EQ(cards.size(), 3u);
  const QUrl file = QUrl::fromLocalFile(QString::fromStdString(dragged_.string()));
  auto* drag = cards[0]->findChild<QQuickItem*>("cardDrag");
  ASSERT_NE(drag, nullptr);
  EXPECT_TRUE(drag->property("draggable").toBool());
  QVariant data;
  QMetaObject::invokeMethod(drag, "dragData", Q_RETURN_ARG(QVariant, data));
  EXPECT_EQ(data.toMap().value("text/uri-list").toString(),
            file.toString(QUrl::FullyEncoded) + "\r\n");
  // A node without a place in the file manager does not drag.
  EXPECT_FALSE(cards[2]->findChild<QQuickItem*>("cardDrag")->property("draggable").toBool());
  // A card of a space taken out of the file manager: no drag.
  auto* other = row("a2", false);
  loaded(other, {"n9"});
  auto* card = find(other, "fileCard");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->findChild<QQuickItem*>("cardDrag")->property("draggable").toBool());
}

TEST_F(RowsQmlTest, TheFailedLastAnswersRemedyAndTryAgain) {
  start();
  auto* root = row("a4", true);
  ASSERT_NE(root, nullptr);
  auto* retry = find(root, "retryButton");
  auto* remedy = find(root, "remedyButton");
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(remedy, nullptr);
  EXPECT_EQ(remedy->property("text").toString(), "Sign In to Codex\u2026");
  EXPECT_EQ(find(root, "cardsSlot"), nullptr);
  // Not the last: no "Try Again".
  auto* earlier = row("a4", false);
  EXPECT_EQ(find(earlier, "retryButton"), nullptr);
}

TEST_F(RowsQmlTest, Screenshots) {
  start();
  for (const bool dark : {false, true}) {
    ov()->setDark(dark);
    SCOPED_TRACE(dark ? "dark" : "light");
    // An answer with a video's poster, a folder and a PDF, the first hovered.
    auto* answer = row("a1", false);
    ASSERT_NE(answer, nullptr);
    loaded(answer, {"n1", "night", "n3"});
    fit(answer);
    auto* first = find(answer, "fileCard");
    ASSERT_NE(first, nullptr);
    QTest::mouseMove(window_.get(),
                     first->mapToScene(QPointF(first->width() / 3, first->height() / 2)).toPoint());
    for (int i = 0; i < 10; ++i) pump();
    save("ask-cards-answer", dark);

    // Seven references under an answer row: five and "Show All 7 Files".
    auto* seven = row("a3", false);
    ASSERT_NE(seven, nullptr);
    fit(seven);
    save("ask-cards-answer-seven", dark);

    // A card of a space taken out of the file manager, its menu open.
    auto* other = row("a2", false);
    ASSERT_NE(other, nullptr);
    loaded(other, {"n9"});
    fit(other, 230);
    click(find(other, "cardMore"));
    for (int i = 0; i < 10; ++i) pump();
    save("ask-cards-unmounted-menu", dark);

    // The failed last answer: its remedy and "Try Again".
    auto* failed = row("a4", true);
    ASSERT_NE(failed, nullptr);
    fit(failed);
    save("ask-cards-failed", dark);
  }
  ov()->resetDark();
}

}  // namespace
}  // namespace ostravane_app
