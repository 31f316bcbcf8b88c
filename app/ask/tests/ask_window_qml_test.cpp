// The Ask window offscreen over the chat model with scripted turns, the
// app model's fixture (the fake core) and the file store: it loads without
// an error or a warning; a question typed and sent with Return streams the
// turn's answer into the list, and Stop ends it; the list's rows, menu,
// rename and search; and the window's screenshots in both appearances
// (OSTRAVANE_ASK_SHOTS names their folder).

#include <cstdlib>

#include "ask_files_fixture.hpp"
#include "chat_model_fixture.hpp"
#include "ostravane_app_ask/ask_answer.hpp"
#include "ostravane_app_ask/ask_chat_column.hpp"
#include "ostravane_app_ask/ask_chat_list.hpp"
#include "ostravane_app_ask/ask_links.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"
#include "ostravane_app_ask/ask_menus.hpp"
#include "ostravane_app_ask/ask_posters.hpp"
#include "ostravane_app_ask/ask_qml.hpp"
#include "ostravane_app_ask/ask_rows.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qml_harness.hpp"

namespace ostravane_app {
namespace {

using chat_test::ScriptedKeys;
using chat_test::ScriptedTurns;
using ostravane_testing::pump_until;

// Test times are seconds from one fixed base, so moment(300) is 100 seconds after moment(200)
// whenever the test runs.
AskTime moment(int seconds) { return AskTime(std::chrono::seconds(1767225600 + seconds)); }

// open() writes the given chats as files, builds the chat model over them, then the list, column
// and menu models, and loads the window on top. Tests act through clicks, keys and the scripted
// turns' sinks, then check both the QML items and the chat model. The objects hold plain
// references to one another, so the order of building and its reverse on the way out matter.
class WindowQmlTest : public AskFilesTest, protected ostravane_testing::QmlHarness {
 protected:
  WindowQmlTest() {
    // The tests compare English texts such as "Pinned" and "New Chat", so the language must not
    // come from the machine.
    ostravane_platform::set_text_locale("en");
    AskViewServices::install({.pasteboard = view_pasteboard_, .scheduler = scheduler_, .now = {}});
  }
  ~WindowQmlTest() override {
    // The window, its objects and the engine go first, because QML holds plain pointers to the
    // three models. The models go next, as they refer to the chat model. The row services are
    // emptied before the actions and links they point to, and the chat model outlasts all of
    // these.
    window_.reset();
    objects_.clear();
    engine_.reset();
    column_.reset();
    list_.reset();
    menus_.reset();
    AskRowServices::install({});
    AskViewServices::install({});
    actions_.reset();
    links_.reset();
    if (keys_) keys_.reset();
    chat_.reset();
    pump();
  }
  void pump() {
    for (int i = 0; i < 10; ++i) pump_until([] { return true; });
  }

  // The window over `stored` chats; with an OpenAI key unless not `ready`.
  QQuickItem* open(const std::vector<AskConversation>& stored, bool ready = true,
                   QSize size = {1000, 680}) {
    // The app model is made once and reused by later calls; the chat model and the window are
    // built anew each time.
    if (app_ == nullptr) {
      auto harbor = space("sp_1");
      harbor.name = "Harbor Doc";
      app_ = &app_with({harbor});
    }
    auto& m = *app_;
    const fs::path folder = dir_ / "Conversations";
    fs::create_directories(folder);
    // The chats go in through the files the store reads, so loading is part of what is tested.
    for (const auto& c : stored) {
      ostravane_testing::write_file(folder / (c.id + ".json"), ask_to_json(c).dump());
    }
    keys_ = std::make_shared<ScriptedKeys>();
    if (ready) keys_->keys = {AIKeys::Provider::openai};
    AskChatServices s;
    s.agents = std::make_shared<NoAgents>();
    s.keys = keys_;
    s.main = main_;
    s.scheduler = scheduler_;
    s.folder = folder;
    s.turns = turns_;
    // The clock reads now_ on each call instead of the system time, which keeps times shown in the
    // window the same from run to run.
    s.now = [this] { return moment(now_); };
    s.make_cancel = [] { return std::make_shared<ostravane_bindings::fake::Cancel>(); };
    chat_ = std::make_unique<AskChatModel>(std::move(s));
    // The files and the key lookup arrive later, through the event loop. Going on too early could
    // show the window without its chats or with the setup card.
    EXPECT_TRUE(pump_until(
        [&] { return chat_->lookups_known() && chat_->conversations().size() >= stored.size(); }));
    chat_->attach(m);
    actions_ = std::make_unique<AskFileActions>(*files_, m, *chat_, *workspace_, pasteboard_);
    links_ = std::make_unique<AskLinks>(*workspace_, m);
    // These are plain pointers that the answer rows use, so they are installed before the QML is
    // made and cleared in the destructor.
    AskRowServices::install({.app = &m,
                             .chat = chat_.get(),
                             .files = files_.get(),
                             .actions = actions_.get(),
                             .cache = &cache_,
                             .links = links_.get()});
    list_ = std::make_unique<ChatListModel>(*chat_, [this] { return moment(now_); });
    column_ = std::make_unique<ChatColumnModel>(*chat_, m, scheduler_);
    menus_ = std::make_unique<AskMenusModel>(*chat_, m, *workspace_);

    // The QML text below imports Ostravane.Ask, so the types have to be registered before it is
    // compiled.
    register_ask_types();
    // The engine has to be started first, as the posters on the next line are installed into it.
    ostravane_platform::SymbolCatalog::install(start_engine());
    install_ask_posters(*engine_, *files_);
    root_ = shown(qobject_cast<QQuickItem*>(
                      make_text("import QtQuick\nimport Ostravane.Ask\nAskWindow {}",
                                {{"list", QVariant::fromValue<QObject*>(list_.get())},
                                 {"column", QVariant::fromValue<QObject*>(column_.get())},
                                 {"menus", QVariant::fromValue<QObject*>(menus_.get())}})),
                  size);
    if (root_ == nullptr) return nullptr;
    pump();
    return root_;
  }

  // The palette is a singleton of the current engine. It needs an open window, and a dark setting
  // is lost with the engine, so it is set again after each open().
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }
  // Hides the harness's click to pump after it, so a test can check the effect on its next line.
  void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
    QmlHarness::click(item, button);
    pump();
  }
  void save(const QString& state, bool dark) {
    const QDir out =
        shots_folder("OSTRAVANE_ASK_SHOTS", QDir::temp().filePath("ostravane-ask-shots"));
    // More passes than usual, so that work still queued is done before the picture is taken. The
    // state "chat" in dark gives "ask-window-chat-dark.png".
    for (int i = 0; i < 20; ++i) pump_until([] { return true; });
    save_shot(out, QStringLiteral("ask-window-%1-%2.png").arg(state, dark ? "dark" : "light"));
  }
  // The visible chat rows' titles, top to bottom.
  std::vector<std::string> row_titles() {
    std::vector<std::string> out;
    auto rows = all(root_, "chatRow");
    // Sorted by position in the scene, since the titles are compared with the order seen on
    // screen.
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) {
      return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    for (auto* r : rows) {
      auto* t = find(r, "chatTitle");
      // A row without a title item is left out, so the list can be shorter than the number of
      // rows.
      if (t != nullptr) out.push_back(t->property("text").toString().toStdString());
    }
    return out;
  }
  // The visible row menu's entries.
  QQuickItem* menu_content() {
    // The rows are the list's items, not the window's children.
    for (auto* row : all(root_, "chatRow")) {
      // The popup is an object child of its row, not a visual one, so it is searched for with
      // findChildren. Rows can each have a menu, and only the visible one is wanted.
      for (auto* popup : row->findChildren<QObject*>("rowMenu")) {
        if (popup->property("visible").toBool()) {
          return qvariant_cast<QQuickItem*>(popup->property("contentItem"));
        }
      }
    }
    return nullptr;
  }

  static AskMessage message(std::string id, std::string role, std::string text) {
    AskMessage m;
    m.id = std::move(id);
    m.role = std::move(role);
    m.text = std::move(text);
    m.date = moment(0);
    return m;
  }
  // The number gives both the chat's id and its question's, so 2 makes uuid(2) and "q2". The
  // updated time is in seconds on the scale of moment() and places the chat in the list.
  static AskConversation conversation(int n, std::string title, int updated, bool pinned = false) {
    AskConversation c;
    c.id = chat_test::uuid(n);
    c.title = std::move(title);
    c.created = moment(0);
    c.updated = moment(updated);
    c.pinned = pinned;
    c.source = "openai:gpt-5";
    c.messages = {message("q" + std::to_string(n), "user", "Hi")};
    return c;
  }
  // The answered chat of the screenshots: its steps, markdown and cards.
  static AskConversation answered() {
    AskConversation c = conversation(1, "Night takes of the ferry", 90'000);
    c.messages.clear();
    c.messages.push_back(message("q1", "user",
                                 "Which takes of the ferry leaving were shot "
                                 "after dark?"));
    // The links name the nodes n1 and n2, the same ids the screenshot test puts into records_, so
    // the answer's files can be looked up.
    AskMessage a = message("a1", "assistant",
                           "Two takes, both in the **night** folder:\n\n"
                           "- [Harbor Doc \u203A Footage/Night/ferry-night-take-14.mov]"
                           "(ostravane://node/sp_1/n1), shot at 21:40\n"
                           "- [Harbor Doc \u203A Footage/Night/ferry-night-take-15.mov]"
                           "(ostravane://node/sp_1/n2), the wider one\n\n"
                           "Both were re-exported on Tuesday.");
    // Step 1 is the search and runs from 100 to 105; steps 2 and 3 are reads that start with it
    // and end at 106 and 107. All are done before the answer finishes at 110.
    for (int i = 1; i <= 3; ++i) {
      AskStep step;
      step.id = "s" + std::to_string(i);
      step.name = i == 1 ? "search_files" : "read_file";
      step.summary = R"({"query":"ferry night"})";
      step.ok = true;
      step.started = moment(100);
      step.ended = moment(104 + i);
      a.steps.push_back(step);
    }
    a.finished = moment(110);
    c.messages.push_back(a);
    return c;
  }

  std::shared_ptr<ostravane_platform::MemoryPasteboard> view_pasteboard_ =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  ostravane_platform::MemoryPasteboard pasteboard_;
  std::shared_ptr<ScriptedKeys> keys_;
  // Kept across several open() calls in one test, so the recorded calls add up and an index has to
  // be taken relative to the calls already there.
  std::shared_ptr<ScriptedTurns> turns_ = std::make_shared<ScriptedTurns>();
  std::unique_ptr<AskChatModel> chat_;
  std::unique_ptr<AskFileActions> actions_;
  AskMarkdownCache cache_;
  std::unique_ptr<AskLinks> links_;
  std::unique_ptr<ChatListModel> list_;
  std::unique_ptr<ChatColumnModel> column_;
  std::unique_ptr<AskMenusModel> menus_;
  QQuickItem* root_ = nullptr;
  AppModel* app_ = nullptr;
  // Later than the newest stored chat, which is at 99'000, so no chat lies in the future.
  int now_ = 100'000;
};

TEST_F(WindowQmlTest, AQuestionSentWithReturnStreamsItsAnswerAndStopEndsIt) {
  // Queued before the question is sent and held, so the pieces can be fed in one by one while the
  // window shows a running answer.
  turns_->scripts.push_back({.events = {}, .result = std::optional<AskThread>{}, .hold = true});
  auto* root = open({});
  ASSERT_NE(root, nullptr);
  EXPECT_NE(find(root, "welcome"), nullptr);
  EXPECT_NE(find(root, "emptyState"), nullptr);
  auto* edit = find(root, "composerEdit");
  ASSERT_NE(edit, nullptr);
  // The typed keys go to the item with the focus, so the editor has to have it first.
  edit->forceActiveFocus();
  type("Where is the budget?");
  pump();
  // The editor writes into the model's draft, which is where Return takes the question from.
  EXPECT_EQ(chat_->draft(), "Where is the budget?");
  QTest::keyClick(window_.get(), Qt::Key_Return);
  pump();
  ASSERT_EQ(turns_->calls.size(), 1u);
  EXPECT_EQ(find(root, "welcome"), nullptr);
  EXPECT_EQ(find(root, "emptyState"), nullptr);
  ASSERT_NE(find(root, "questionRow"), nullptr);
  ASSERT_NE(find(root, "answerRow"), nullptr);
  // The list shows the chat, running.
  EXPECT_NE(find(root, "chatSpinner"), nullptr);

  // The rows' items stay while the answer grows.
  auto* question = find(root, "questionRow");
  // The pointers are kept to compare the items themselves. A list that rebuilt its rows for each
  // piece would show the same text and still fail the checks below.
  auto* answer = find(root, "answerRow");
  for (const char* piece : {"The budget ", "is in ", "**Q3.xlsx**."}) {
    turns_->calls[0].sink(AskEvent::text(piece));
    pump();
  }
  EXPECT_EQ(find(root, "questionRow"), question);
  EXPECT_EQ(find(root, "answerRow"), answer);
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(pump_until([&] {
    auto* text = find(answer, "textSlot");
    return text != nullptr;
  }));
  EXPECT_EQ(chat_->current()->messages.back().text, "The budget is in **Q3.xlsx**.");
  // Its view takes the answer's own text, with the lineage it grew under.
  {
    auto* slot = find(answer, "textSlot");
    ASSERT_NE(slot, nullptr);
    auto* repeater = find(slot, "blocks");
    ASSERT_NE(repeater, nullptr);
    auto* blocks = qobject_cast<AskBlocksModel*>(repeater->property("model").value<QObject*>());
    ASSERT_NE(blocks, nullptr);
    ASSERT_NE(blocks->source(), nullptr);
    const AskMessage& last = chat_->current()->messages.back();
    EXPECT_EQ(blocks->source()->text(), last.text);
    EXPECT_NE(blocks->source()->lineage(), 0u);
    // The view needs the model's current lineage for this answer to know that a longer text
    // continues the one it has already laid out.
    EXPECT_EQ(blocks->source()->lineage(), chat_->text_lineage(*chat_->current_id(), last.id));
    // The blocks built up over three pieces must equal those of a new stream that reads the whole
    // text at once.
    EXPECT_EQ(blocks->blocks(), AskMarkdownStream().blocks(last.text));
  }

  auto* stop = find(root, "stopButton");
  ASSERT_NE(stop, nullptr);
  click(stop);
  EXPECT_FALSE(chat_->busy());
  EXPECT_EQ(chat_->current()->messages.back().stopped, true);
  EXPECT_NE(find(root, "sendButton"), nullptr);
  // The spinner goes with Stop itself; the held turn is released only afterwards.
  EXPECT_EQ(find(root, "chatSpinner"), nullptr);
  turns_->calls[0].release();
  pump();
}

TEST_F(WindowQmlTest, TheListsRowsMenuRenameAndSearch) {
  auto* root = open({conversation(1, "Budget", 300, true), conversation(2, "Harbour", 200),
                     conversation(3, "Ferry", 100)});
  ASSERT_NE(root, nullptr);
  // The chats were updated at 300, 200 and 100, and the pinned one has a section of its own above
  // the others.
  EXPECT_EQ(row_titles(), (std::vector<std::string>{"Budget", "Harbour", "Ferry"}));
  QStringList headers;
  for (auto* h : all(root, "sectionHeader")) headers << h->property("text").toString();
  EXPECT_EQ(headers, (QStringList{"Pinned", "Recent"}));
  // A click selects; the window's own title follows.
  click(all(root, "chatRow")[1]);
  EXPECT_EQ(chat_->current_id(), chat_test::uuid(2));

  // The secondary click's menu: "Rename" turns the row into its field.
  click(all(root, "chatRow")[2], Qt::RightButton);
  auto* content = menu_content();
  ASSERT_NE(content, nullptr);
  auto entries = all(content, "menuEntry");
  ASSERT_EQ(entries.size(), 4u);  // Pin, Rename, the divider, Delete
  EXPECT_EQ(entries[0]->property("text").toString(), "Pin");
  click(entries[1]);
  auto* field = find(root, "titleField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), "Ferry");
  field->forceActiveFocus();
  // Puts the caret after "Ferry" and drops any selection, so the typed text is added and does not
  // replace the title.
  QTest::keyClick(window_.get(), Qt::Key_End);
  type(" cuts");
  QTest::keyClick(window_.get(), Qt::Key_Return);
  pump();
  EXPECT_EQ(find(root, "titleField"), nullptr);
  EXPECT_EQ(row_titles(), (std::vector<std::string>{"Budget", "Harbour", "Ferry cuts"}));

  // "Delete", at once.
  click(all(root, "chatRow")[2], Qt::RightButton);
  // Fetched again, because the earlier content belonged to the menu of the previous click.
  content = menu_content();
  ASSERT_NE(content, nullptr);
  // The divider counts as an entry, at index 2, which puts Delete at 3.
  click(all(content, "menuEntry")[3]);
  EXPECT_EQ(row_titles(), (std::vector<std::string>{"Budget", "Harbour"}));

  // The search field filters the list; nothing found shows no empty state.
  auto* search = find(root, "searchField");
  ASSERT_NE(search, nullptr);
  search->forceActiveFocus();
  type("harb");
  pump();
  EXPECT_EQ(row_titles(), (std::vector<std::string>{"Harbour"}));
  // Adds to what is already in the field, so the filter is now "harbxyz" and no title matches.
  type("xyz");
  pump();
  EXPECT_TRUE(row_titles().empty());
  EXPECT_EQ(find(root, "emptyState"), nullptr);
  // Filtering hides the selected chat's row but leaves the chat selected and its messages on show.
  EXPECT_EQ(chat_->current_id(), chat_test::uuid(2));
  EXPECT_NE(find(root, "messageList"), nullptr);

  // The button and Ctrl+N start a chat each.
  const auto before = chat_->conversations().size();
  click(find(root, "newChatButton"));
  EXPECT_EQ(chat_->conversations().size(), before + 1);
  EXPECT_EQ(root->property("hostWindow").value<QObject*>()->property("title").toString(),
            "New Chat");
}

TEST_F(WindowQmlTest, Screenshots) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Chats with a pinned one, a running one and an unread one, beside an
    // answered chat.
    {
      // The same ids as in the answered chat's links; with a video type they give the answer's
      // cards something to show.
      records_["n1"] = node("n1", "ferry-night-take-14.mov");
      records_["n1"].mime = "video/quicktime";
      records_["n2"] = node("n2", "ferry-night-take-15.mov");
      records_["n2"].mime = "video/quicktime";
      // Scripts are used in the order the turns start, so this held one is for chat 3 and the one
      // queued next, which ends by itself, is for chat 4.
      turns_->scripts.push_back({.events = {AskEvent::tool_started("s1", "search_files", "{}")},
                                 .result = std::optional<AskThread>{},
                                 .hold = true});
      auto* root = open({answered(), conversation(2, "Budget for the harbour shoot", 99'000, true),
                         conversation(3, "Interview transcripts", 60'000),
                         conversation(4, "Who changed the grade?", 20'000)});
      ASSERT_NE(root, nullptr);
      ov()->setDark(dark);
      // Chat 3 runs; chat 4's answer came while another chat was current.
      chat_->select(chat_test::uuid(4));
      turns_->scripts.push_back({.events = {AskEvent::text("Mara did, on Monday.")},
                                 .result = std::optional<AskThread>{},
                                 .hold = false});
      chat_->select(chat_test::uuid(3));
      // The index of the call about to be made. It is 0 in the light pass and 2 in the dark one,
      // because turns_ still holds the two calls of the first pass.
      const std::size_t held = turns_->calls.size();
      chat_->send(std::string("Sum up the interview transcripts."), std::nullopt);
      // Lets chat 3's turn start and take the held script before chat 4 sends its question.
      pump();
      chat_->select(chat_test::uuid(4));
      chat_->send(std::string("Who changed the grade?"), std::nullopt);
      // Selected before the pump, so chat 4's answer arrives while chat 1 is current and is marked
      // unread.
      chat_->select(chat_test::uuid(1));
      pump();
      ASSERT_TRUE(chat_->unread().contains(chat_test::uuid(4)));
      // The file lookup ends on its own time; without the wait the picture could show a card that
      // is not filled in yet.
      EXPECT_TRUE(pump_until([&] {
        const auto* e = files_->entry("n2");
        return e != nullptr && e->done;
      }));
      save("chat", dark);
      turns_->calls[held].release();
      pump();
    }
    // Taken down as in the destructor, with the QML side before the models it points to, so that
    // open() can build everything again.
    window_.reset();
    objects_.clear();
    engine_.reset();
    column_.reset();
    list_.reset();
    menus_.reset();
    chat_.reset();
    pump();
    // No chats and nothing set up: the setup card.
    {
      // The files of the chats before are still there, and open() would load them beside the ones
      // it is given.
      fs::remove_all(dir_ / "Conversations");
      // Without a key, and with a service that finds no agents, no source can answer.
      auto* root = open({}, false);
      ASSERT_NE(root, nullptr);
      ov()->setDark(dark);
      EXPECT_NE(find(root, "setupCard"), nullptr);
      save("setup", dark);
    }
    window_.reset();
    objects_.clear();
    engine_.reset();
    column_.reset();
    list_.reset();
    menus_.reset();
    chat_.reset();
    pump();
    // A rename in progress, then a search with no result.
    {
      fs::remove_all(dir_ / "Conversations");
      auto* root = open({answered(), conversation(2, "Budget for the harbour shoot", 99'000),
                         conversation(3, "Interview transcripts", 60'000)});
      ASSERT_NE(root, nullptr);
      ov()->setDark(dark);
      chat_->select(chat_test::uuid(1));
      // Started through the list model and left uncommitted, so the picture shows the row while
      // its field is open.
      list_->startRename(QString::fromStdString(chat_test::uuid(2)));
      list_->setRenameText("Budget for the harbour");
      save("rename", dark);
      // Ends the rename first, so the search picture has no open field. The filter then matches
      // none of the titles.
      list_->commitRename();
      list_->setFilter("drone footage");
      save("search", dark);
    }
    window_.reset();
    objects_.clear();
    engine_.reset();
    column_.reset();
    list_.reset();
    menus_.reset();
    chat_.reset();
    // Empties the folder, so the dark pass starts with only its own chats.
    fs::remove_all(dir_ / "Conversations");
    pump();
  }
}

}  // namespace
}  // namespace ostravane_app
