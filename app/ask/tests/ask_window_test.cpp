// The Ask window's models over the real chat model with scripted turns:
// the chat list (search, sections, marks, rename, delete, title), the time
// lines against a fixed clock, the chat column (welcome or messages,
// placeholder, send, attachment, stop, space names), the scroll rules on
// the manual scheduler, and what a streaming answer tells the views.

#include <QSignalSpy>

#include "chat_model_fixture.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app_ask/ask_chat_column.hpp"
#include "ostravane_app_ask/ask_chat_list.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::chat_test {
namespace {

class AskWindowTest : public AskChatModelTest {
 protected:
  AskWindowTest() { ostravane_platform::set_text_locale("en"); }
  ~AskWindowTest() override {
    column_.reset();
    list_.reset();
    app_.reset();
    for (int i = 0; i < 10; ++i) pump_until([] { return true; });
  }
  // The chat model over `chats`, and the window's models over it; with a
  // source that can answer unless `ready` is false.
  AskChatModel& open(const std::vector<AskConversation>& chats, bool ready = true) {
    store(chats);
    if (ready) keys_->keys = {Provider::openai};
    auto& chat = make();
    AppServices s;
    s.main = main_;
    s.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    s.core_maker = &maker_;
    s.token_store = [](const std::string&) {
      return std::make_shared<ostravane_kit::MemoryTokenStore>();
    };
    s.data_directory = root_ / "core";
    s.log_directory = root_ / "logs";
    app_ = std::make_unique<AppModel>(std::move(s));
    chat.attach(*app_);
    list_ = std::make_unique<ChatListModel>(
        chat, [this] { return at(clock_); }, events_);
    column_ = std::make_unique<ChatColumnModel>(chat, *app_, scheduler_);
    return chat;
  }
  void pump() {
    for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& r : list_->rows()) out.push_back(r.title);
    return out;
  }
  // Each row as "section: title".
  std::vector<std::string> sections() const {
    std::vector<std::string> out;
    for (const auto& r : list_->rows()) out.push_back(r.section + ": " + r.title);
    return out;
  }
  QString role(int row, ChatListModel::Role r) const {
    return list_->data(list_->index(row), r).toString();
  }
  static AskConversation titled(int n, const std::string& title, int updated,
                                std::vector<std::string> answers = {}) {
    AskConversation c = chat(n, updated);
    c.title = title;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      c.messages.push_back({.id = "a" + std::to_string(n) + "-" + std::to_string(i),
                            .role = "assistant",
                            .text = answers[i],
                            .date = at(0)});
    }
    return c;
  }
  // A held turn in the current chat, its index among the turns' calls.
  std::size_t ask(const std::string& question) {
    turns_->scripts.push_back({.events = {}, .result = std::optional<AskThread>{}, .hold = true});
    model_->send(question, std::nullopt);
    pump();
    return turns_->calls.size() - 1;
  }
  void release(std::size_t call) {
    turns_->calls[call].release();
    pump();
  }

  ostravane_bindings::FakeCoreMaker maker_;
  std::unique_ptr<AppModel> app_;
  std::unique_ptr<ChatListModel> list_;
  std::unique_ptr<ChatColumnModel> column_;
  int clock_ = 100'000;
};

// ---- the chat list ------------------------------------------------------------------

TEST_F(AskWindowTest, NoChatsShowTheEmptyStateAndTheWindowsOwnTitle) {
  open({});
  EXPECT_EQ(list_->rowCount(), 0);
  EXPECT_EQ(list_->emptyText(), "Your chats appear here.\nThey stay on this Mac.");
  EXPECT_EQ(list_->windowTitle(), "Ask Ostravane");
  // A chat of its own ends the empty state.
  QSignalSpy empty(list_.get(), &ChatListModel::emptyChanged);
  model_->new_chat();
  EXPECT_EQ(list_->emptyText(), "");
  EXPECT_EQ(empty.count(), 1);
  EXPECT_EQ(list_->windowTitle(), "New Chat");
}

TEST_F(AskWindowTest, SectionsFollowThePins) {
  auto pinned = titled(3, "Pinned one", 10);
  pinned.pinned = true;
  open({titled(1, "Older", 10), titled(2, "Newer", 20)});
  // No pins: one section with an empty header, in model order.
  EXPECT_EQ(sections(), (std::vector<std::string>{": Newer", ": Older"}));
  model_->toggle_pin(uuid(1));
  EXPECT_EQ(sections(), (std::vector<std::string>{"Pinned: Older", "Recent: Newer"}));
  // A new chat goes to the front of the model; the list still shows the
  // pinned part first.
  model_->new_chat();
  EXPECT_EQ(sections(),
            (std::vector<std::string>{"Pinned: Older", "Recent: New Chat", "Recent: Newer"}));
  EXPECT_EQ(role(0, ChatListModel::SectionRole), "Pinned");
}

TEST_F(AskWindowTest, SearchTrimsAndFoldsCaseAndReadsTheMessages) {
  open({titled(1, "Budget", 40), titled(2, "Harbour", 30, {"The budget is in Q3.txt"}),
        titled(3, "Ferry", 20, {"Nothing here"}), titled(4, "Straße", 10)});
  model_->select(uuid(3));
  struct Case {
    const char* filter;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"budget", {"Budget", "Harbour"}},
      {"  budget\t", {"Budget", "Harbour"}},
      {"BUDGET", {"Budget", "Harbour"}},
      {"STRASSE", {}},  // simple folding: ß is not "ss"
      {"STRAẞE", {"Straße"}},
      {"  ", {"Budget", "Harbour", "Ferry", "Straße"}},
      {"budget\n", {}},  // a line break is not trimmed
      {"nowhere", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    list_->setFilter(QString::fromUtf8(c.filter));
    EXPECT_EQ(titles(), c.titles);
  }
  // Nothing found: no empty state, and the column keeps its chat.
  EXPECT_EQ(list_->emptyText(), "");
  EXPECT_EQ(model_->current_id(), uuid(3));
  EXPECT_EQ(column_->conversationId().toStdString(), uuid(3));
}

// The folding of texts of every length, past the eight-byte steps, at the
// letters' edges, beyond ASCII and over broken UTF-8.
TEST(ChatMatcherTest, FoldsCaseOverAnyText) {
  const struct {
    const char* query;
    std::string text;
    bool found;
  } cases[] = {
      {"budget", "The BUDGET", true},
      {"budget", "0123456BuDgEt", true},  // across the first eight bytes
      {"budget", std::string(64, 'x') + "Budget", true},
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // the bytes next to the letters stay
      {"[", "{", false},
      {"z", "Z", true},
      {"a", "A", true},
      {"ärger", "xxxxxxxxÄRGER", true},
      {"k", "\u212A", true},  // the Kelvin sign folds to k
      {"budget", "\xff\xfe Budget \xc3", true},
      {"\xc3", "\xc3", true},
      {"budget", "budge", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ChatMatcher(c.query).found_in(c.text), c.found);
  }
}

TEST_F(AskWindowTest, MarksAndTimeLines) {
  open({titled(1, "Idle", 10), titled(2, "Unread", 20), titled(3, "Running", 30)});
  // Chat 2's turn ends while chat 1 is current; chat 3's still runs.
  model_->select(uuid(2));
  const auto second = ask("Second?");
  model_->select(uuid(1));
  release(second);
  model_->select(uuid(3));
  const auto third = ask("Third?");
  model_->select(uuid(1));
  ASSERT_TRUE(model_->unread().contains(uuid(2)));
  ASSERT_TRUE(model_->running().contains(uuid(3)));

  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (int i = 0; i < list_->rowCount(); ++i) {
    seen[role(i, ChatListModel::TitleRole).toStdString()] = {
        role(i, ChatListModel::MarkRole).toStdString(),
        role(i, ChatListModel::TimeLineRole).toStdString()};
  }
  EXPECT_EQ(seen["Idle"].first, "");
  EXPECT_EQ(seen["Unread"].first, "dot");
  EXPECT_EQ(seen["Running"].first, "spinner");
  EXPECT_EQ(seen["Running"].second, "Answering\u2026");
  EXPECT_NE(seen["Unread"].second, "Answering\u2026");
  release(third);
  // Running wins over unread.
  const struct {
    bool running;
    bool unread;
    const char* mark;
  } cases[] = {
      {false, false, ""}, {false, true, "dot"}, {true, false, "spinner"}, {true, true, "spinner"}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::string_view(chat_mark(c.running, c.unread)), c.mark);
  }
}

TEST_F(AskWindowTest, TimeLinesAgainstAFixedClock) {
  const AskTime now = at(1'000'000);
  constexpr int hour = 3600;
  const struct {
    bool running;
    int ago;
    const char* english;
    const char* chinese;
  } cases[] = {
      {true, 7 * 24 * hour, "Answering\u2026", "正在回答\u2026"},
      {false, 2 * hour, "2 hours ago", "2小时前"},
      {false, 24 * hour, "yesterday", "昨天"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    const AskTime updated = now - std::chrono::seconds(c.ago);
    ostravane_platform::set_text_locale("en");
    EXPECT_EQ(chat_time_line(c.running, updated, now), c.english);
    ostravane_platform::set_text_locale("zh-Hans");
    EXPECT_EQ(chat_time_line(c.running, updated, now), c.chinese);
  }
  ostravane_platform::set_text_locale("en");
}

TEST_F(AskWindowTest, TheRowsTimeLineIsWorkedOutAsItIsRead) {
  open({titled(1, "Chat", 100'000)});
  EXPECT_EQ(role(0, ChatListModel::TimeLineRole), "now");
  clock_ += 2 * 3600;
  EXPECT_EQ(role(0, ChatListModel::TimeLineRole), "2 hours ago");
}

TEST_F(AskWindowTest, RenameStartsMovesAndEndsOnlyWithReturn) {
  open({titled(1, "First", 20), titled(2, "Second", 10)});
  list_->startRename(QString::fromStdString(uuid(1)));
  EXPECT_EQ(list_->renaming().toStdString(), uuid(1));
  EXPECT_EQ(list_->renameText(), "First");
  list_->setRenameText("Dropped");
  // "Rename" on another row drops the first edit.
  list_->startRename(QString::fromStdString(uuid(2)));
  EXPECT_EQ(list_->renaming().toStdString(), uuid(2));
  EXPECT_EQ(list_->renameText(), "Second");
  list_->setRenameText("Harbour cuts");
  list_->commitRename();
  EXPECT_EQ(list_->renaming(), "");
  EXPECT_EQ(titles(), (std::vector<std::string>{"First", "Harbour cuts"}));
  // Only spaces: the title stays, and the row is back to normal.
  list_->startRename(QString::fromStdString(uuid(1)));
  list_->setRenameText("   ");
  list_->commitRename();
  EXPECT_EQ(list_->renaming(), "");
  EXPECT_EQ(titles(), (std::vector<std::string>{"First", "Harbour cuts"}));
  // A Return with no edit going renames nothing.
  list_->commitRename();
  EXPECT_EQ(titles(), (std::vector<std::string>{"First", "Harbour cuts"}));
}

TEST_F(AskWindowTest, DeleteSelectNewChatAndTheTitle) {
  open({titled(1, "New Chat", 30), titled(2, "Kept", 20), titled(3, "Other", 10)});
  list_->select(QString::fromStdString(uuid(1)));
  EXPECT_EQ(list_->windowTitle(), "New Chat");
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(list_->windowTitle(), "新聊天");
  ostravane_platform::set_text_locale("en");
  list_->select(QString::fromStdString(uuid(2)));
  EXPECT_EQ(list_->windowTitle(), "Kept");
  // Clearing the selection keeps the current chat.
  list_->select("");
  EXPECT_EQ(model_->current_id(), uuid(2));
  // Delete: a chat that is not current, then the current one, at once.
  list_->remove(QString::fromStdString(uuid(3)));
  EXPECT_EQ(titles(), (std::vector<std::string>{"New Chat", "Kept"}));
  list_->remove(QString::fromStdString(uuid(2)));
  EXPECT_EQ(titles(), (std::vector<std::string>{"New Chat"}));
  EXPECT_NE(model_->current_id(), uuid(2));
  // The button and Ctrl+N both call this.
  const auto before = model_->conversations().size();
  list_->select(QString::fromStdString(uuid(1)));
  model_->send(std::string("Hello?"), std::nullopt);
  pump();
  list_->newChat();
  EXPECT_EQ(model_->conversations().size(), before + 1);
  EXPECT_EQ(list_->windowTitle(), "New Chat");
}

TEST_F(AskWindowTest, ShowingTheWindowRefreshesWhatCanAnswerAndListensForKeyWindows) {
  agents_->paths[Kind::codex] = "/usr/bin/codex";
  agents_->signed_in[Kind::codex] = true;
  open({}, false);
  const auto has = [&](const std::string& id) {
    const auto ids = source_ids(model_->available());
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  const auto checks = [&] {
    std::lock_guard lock(agents_->mu);
    return agents_->checks[Kind::codex];
  };
  model_->set_server_models(std::vector<ostravane_ffi::FfiAiModel>{{.id = "srv"}});
  // Not shown yet: a key window changes nothing.
  events_->window_became_key();
  EXPECT_FALSE(has("server:srv"));

  const int before = checks();
  list_->windowShown();
  EXPECT_EQ(model_->server_models(), std::vector<ostravane_ffi::FfiAiModel>{});
  EXPECT_TRUE(pump_until([&] { return checks() > before; }));
  pump();
  EXPECT_TRUE(has("codex"));
  // While shown, any key window works out again what can answer.
  model_->set_server_models(std::vector<ostravane_ffi::FfiAiModel>{{.id = "srv"}});
  EXPECT_FALSE(has("server:srv"));
  events_->window_became_key();
  EXPECT_TRUE(has("server:srv"));
  // Shown again: one registration, the models empty again.
  list_->windowShown();
  EXPECT_FALSE(has("server:srv"));
  pump();
  list_->windowHidden();
  model_->set_server_models(std::vector<ostravane_ffi::FfiAiModel>{{.id = "later"}});
  events_->window_became_key();
  EXPECT_FALSE(has("server:later"));
}

// ---- the chat column --------------------------------------------------------------------

TEST_F(AskWindowTest, TheColumnsFaces) {
  open({});
  // No current chat: the welcome view.
  ASSERT_EQ(model_->current(), nullptr);
  EXPECT_FALSE(column_->showsMessages());
  // A chat without messages: the welcome view.
  model_->new_chat();
  EXPECT_FALSE(column_->showsMessages());
  EXPECT_EQ(column_->messages()->rowCount(), 0);
  // The first question stored switches to the messages.
  QSignalSpy changed(column_.get(), &ChatColumnModel::changed);
  const auto call = ask("Where?");
  EXPECT_TRUE(column_->showsMessages());
  EXPECT_GT(changed.count(), 0);
  EXPECT_EQ(column_->messages()->rowCount(), 2);
  release(call);
  EXPECT_EQ(column_->examples(),
            (QStringList{"What changed this week, and who changed it?",
                         "Find the interview clips where someone mentions the budget",
                         "Who added the newest files, and what are they?"}));
}

TEST_F(AskWindowTest, PlaceholderAndSend) {
  const AskAttachment folder{.space_id = "s", .node_id = "n", .name = "Cuts", .is_folder = true};
  const AskAttachment file{.space_id = "s", .node_id = "n", .name = "cut.mov"};
  struct Case {
    const char* name;
    bool ready;
    std::optional<AskAttachment> attachment;
    std::string draft;
    const char* placeholder;
    bool can_send;
  };
  const Case cases[] = {
      {"nothing available", false, std::nullopt, "A question?", "Set up a model to start", false},
      {"a folder", true, folder, "", "Ask about this folder\u2026", false},
      {"a file", true, file, "Which take?", "Ask about this file\u2026", true},
      {"spaces and line breaks", true, std::nullopt, " \n \n\t", "Ask anything\u2026", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    column_.reset();
    list_.reset();
    app_.reset();
    model_.reset();
    keys_->keys.clear();
    open({}, c.ready);
    model_->set_attachment(c.attachment);
    model_->set_draft(c.draft);
    EXPECT_EQ(column_->ready(), c.ready);
    EXPECT_EQ(column_->placeholder(), c.placeholder);
    EXPECT_EQ(column_->canSend(), c.can_send);
  }
  // Removing the attachment restores the placeholder and moves the focus.
  const auto tick = column_->focusTick();
  model_->set_attachment(file);
  column_->removeAttachment();
  EXPECT_FALSE(column_->hasAttachment());
  EXPECT_EQ(column_->placeholder(), "Ask anything\u2026");
  EXPECT_EQ(column_->focusTick(), tick + 1);

  // Send takes the draft; an example goes as it is, without the attachment.
  column_->setDraft("Where is the logo?");
  column_->send();
  pump();
  ASSERT_EQ(turns_->calls.size(), 1u);
  EXPECT_EQ(model_->draft(), "");
  model_->new_chat();
  model_->set_attachment(file);
  column_->sendExample(column_->examples()[1]);
  pump();
  ASSERT_EQ(turns_->calls.size(), 2u);
  ASSERT_GE(model_->current()->messages.size(), 1u);
  EXPECT_EQ(model_->current()->messages.front().text,
            "Find the interview clips where someone mentions the budget");
}

TEST_F(AskWindowTest, StopWithNothingRunningChangesNothing) {
  open({titled(1, "Asked", 10, {"Done."})});
  model_->select(uuid(1));
  const auto before = model_->conversations();
  QSignalSpy changed(model_.get(), &AskChatModel::messageChanged);
  column_->stop();
  EXPECT_EQ(model_->conversations(), before);
  EXPECT_EQ(changed.count(), 0);
  // With a turn: it ends, stopped.
  const auto call = ask("Again?");
  EXPECT_TRUE(column_->busy());
  column_->stop();
  EXPECT_FALSE(column_->busy());
  EXPECT_EQ(model_->current()->messages.back().stopped, true);
  release(call);
}

TEST_F(AskWindowTest, TwoSpacesWithOneIdGiveTheFirstName) {
  open({});
  ostravane_ffi::FfiSpace a;
  a.id = "spc";
  a.name = "Harbor Doc";
  ostravane_ffi::FfiSpace b = a;
  b.name = "Shadow";
  app_->set_spaces({a, b});
  EXPECT_EQ(column_->space_names(), (std::map<std::string, std::string>{{"spc", "Harbor Doc"}}));
}

// ---- scroll rules and redraws ------------------------------------------------------------------

TEST_F(AskWindowTest, ScrollRules) {
  open({titled(1, "Asked", 10, {"Done."})});
  model_->select(uuid(1));
  QSignalSpy scrolls(column_.get(), &ChatColumnModel::scrollToEnd);
  const auto taken = [&] {
    std::vector<bool> out;
    for (const auto& args : scrolls) out.push_back(args.at(0).toBool());
    scrolls.clear();
    return out;
  };
  column_->shown();
  EXPECT_EQ(taken(), std::vector<bool>{false});
  // A question: two more messages (animated); busy turning true adds none.
  const auto call = ask("Where?");
  EXPECT_EQ(taken(), std::vector<bool>{true});
  // The answer's text and its steps: at once.
  turns_->calls[call].sink(AskEvent::text("The "));
  EXPECT_EQ(taken(), std::vector<bool>{false});
  turns_->calls[call].sink(AskEvent::tool_started("s1", "search", "{}"));
  EXPECT_EQ(taken(), std::vector<bool>{false});
  // A step ending changes neither.
  turns_->calls[call].sink(AskEvent::tool_finished("s1", true, ""));
  EXPECT_EQ(taken(), std::vector<bool>{});
  // Busy to false: one animated scroll, 50 ms later.
  release(call);
  EXPECT_EQ(taken(), std::vector<bool>{});
  scheduler_->advance(std::chrono::milliseconds(49));
  EXPECT_EQ(taken(), std::vector<bool>{});
  scheduler_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(taken(), std::vector<bool>{true});
  scheduler_->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(taken(), std::vector<bool>{});
}

TEST_F(AskWindowTest, AStreamingAnswerTellsOnlyItsRowAndTestsOnlyItsChat) {
  std::vector<AskConversation> chats;
  for (int n = 1; n <= 20; ++n) chats.push_back(titled(n, "Chat " + std::to_string(n), n));
  AskConversation big = titled(99, "Long one", 1);
  for (int i = 1; i < 29; ++i) {
    big.messages.push_back({.id = "m" + std::to_string(i),
                            .role = i % 2 == 0 ? "user" : "assistant",
                            .text = "Message " + std::to_string(i),
                            .date = at(0)});
  }
  chats.push_back(big);
  open(chats);
  model_->select(uuid(99));
  list_->setFilter("budget");
  const auto call = ask("Where is the budget?");
  auto* messages = column_->messages();
  ASSERT_EQ(messages->rowCount(), 31);
  ASSERT_EQ(model_->current()->messages.size(), 31u);

  QSignalSpy data(messages, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(messages, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(messages, &QAbstractItemModel::modelReset);
  QSignalSpy list_reset(list_.get(), &QAbstractItemModel::modelReset);
  const auto tests_before = list_->tests();
  for (int i = 0; i < 2000; ++i) turns_->calls[call].sink(AskEvent::text("budget "));
  EXPECT_EQ(data.count(), 2000);
  for (const auto& args : data) {
    EXPECT_EQ(args.at(0).value<QModelIndex>().row(), 30);
    EXPECT_EQ(args.at(1).value<QModelIndex>().row(), 30);
  }
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(list_reset.count(), 0);
  // One test of its own chat per event, none of the others.
  EXPECT_EQ(list_->tests() - tests_before, 2000u);
  release(call);
}

TEST_F(AskWindowTest, AnotherChatReplacesTheRowsAndANewMessageInsertsOne) {
  open({titled(1, "One", 20, {"A"}), titled(2, "Two", 10, {"B", "C"})});
  model_->select(uuid(1));
  auto* messages = column_->messages();
  QSignalSpy reset(messages, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(messages, &QAbstractItemModel::rowsInserted);
  model_->select(uuid(2));
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(messages->rowCount(), 3);
  const auto call = ask("More?");
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  ASSERT_EQ(messages->rowCount(), 5);
  // The last answer is busy; the earlier ones cannot retry while it runs.
  const auto flag = [&](int row, MessageListModel::Role r) {
    return messages->data(messages->index(row), r).toBool();
  };
  EXPECT_TRUE(flag(4, MessageListModel::BusyRole));
  EXPECT_TRUE(flag(4, MessageListModel::LastRole));
  EXPECT_FALSE(flag(2, MessageListModel::CanRetryRole));
  EXPECT_TRUE(flag(3, MessageListModel::QuestionRole));
  turns_->calls[call].sink(AskEvent::text("Yes."));
  release(call);
  ASSERT_EQ(messages->rowCount(), 5);
  EXPECT_FALSE(flag(4, MessageListModel::BusyRole));
  EXPECT_TRUE(flag(4, MessageListModel::CanRetryRole));
  EXPECT_TRUE(flag(2, MessageListModel::CanRetryRole));
  EXPECT_FALSE(flag(2, MessageListModel::LastRole));
}

}  // namespace
}  // namespace ostravane_app::chat_test
