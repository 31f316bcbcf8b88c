// The composer's menus over the real chat model and app model: what the
// source and scope menus list and say, what choosing does, the setup
// actions and the sign-in notice.

#include "ostravane_app_ask/ask_menus.hpp"

#include <QSignalSpy>

#include "chat_model_fixture.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app_ask/ask_rows.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::chat_test {
namespace {

// Runs the composer's two menus, the setup actions and the sign-in notice against a real chat
// model and app model, with fakes for keys, agents, turns and the workspace. A test sets the fakes
// first, then calls make() for the chat and menus() for the app model and the menus model over
// both, and reads the entries back as plain strings through lines(). Choices go in as action
// strings and are checked on the chat, on the app's settings pane or in what the fakes recorded.
// Loops that build several sets take the menus down first, then the app, then the chat.
class AskMenusTest : public AskChatModelTest {
 protected:
  // Replaces app_ and then menus_, in that order, so a test that calls this again resets menus_
  // beforehand, as the loops below do. The reference returned is good until menus_ is reset or
  // replaced.
  AskMenusModel& menus(AskChatModel& chat) {
    AppServices s;
    s.main = main_;
    s.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    s.core_maker = &maker_;
    s.token_store = [](const std::string&) {
      return std::make_shared<ostravane_kit::MemoryTokenStore>();
    };
    s.data_directory = root_ / "core";
    s.log_directory = root_ / "logs";
    s.workspace = workspace_;
    app_ = std::make_unique<AppModel>(std::move(s));
    menus_ = std::make_unique<AskMenusModel>(chat, *app_, *workspace_);
    return *menus_;
  }
  static ostravane_ffi::FfiSpace space(const std::string& id, const std::string& name) {
    ostravane_ffi::FfiSpace s;
    s.id = id;
    s.name = name;
    return s;
  }
  // Each entry as one text: "[Section]", "title / detail ✓", "—", "(note)".
  static std::vector<std::string> lines(const QVariantList& entries) {
    std::vector<std::string> out;
    for (const auto& v : entries) {
      const auto e = v.toMap();
      // Sections and notes are tested before the action, because an entry without an action reads
      // as a separator: a section that carries none would otherwise come out as a dash. A missing
      // key counts as empty too, since operator[] on a const map gives an invalid value.
      if (e.contains("section")) {
        out.push_back("[" + e["section"].toString().toStdString() + "]");
      } else if (e.contains("note")) {
        out.push_back("(note)");
      } else if (e["action"].toString().isEmpty()) {
        out.push_back("—");
      } else {
        std::string line = e["title"].toString().toStdString();
        if (!e["detail"].toString().isEmpty()) line += " / " + e["detail"].toString().toStdString();
        if (e["checked"].toBool()) line += " ✓";
        out.push_back(line);
      }
    }
    return out;
  }
  static std::vector<std::string> setup_ids(const AskMenusModel& m) {
    std::vector<std::string> out;
    for (const auto& a : m.setup_actions()) out.push_back(a.id);
    return out;
  }
  // The models go first and the event loop is pumped afterwards, while maker_, workspace_ and the
  // base fixture's fakes still stand. Work the two models had queued gets its turn before the
  // things it may reach are destroyed.
  ~AskMenusTest() override {
    menus_.reset();
    app_.reset();
    for (int i = 0; i < 10; ++i) pump_until([] { return true; });
  }

  ostravane_bindings::FakeCoreMaker maker_;
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace_ =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  std::unique_ptr<AppModel> app_;
  std::unique_ptr<AskMenusModel> menus_;
};

TEST_F(AskMenusTest, SourceMenuListsWhatCanAnswer) {
  ostravane_platform::set_text_locale("en");
  const std::vector<std::string> tail = {"—", "(note)", "AI Settings…"};
  auto with_tail = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    std::vector<ostravane_ffi::FfiAiModel> server;
    std::set<Provider> keys;
    bool codex;
    std::optional<AskSource> chosen;
    std::vector<std::string> lines;
    std::string label;
    std::string symbol;
  };
  // Server models are given in two cases and expected in neither list, though a chosen one still
  // gives the label its name. In the last case the chosen source has no key while another provider
  // has one: the label falls back to the general prompt and no entry is ticked, so nothing is
  // chosen in its place.
  const Case cases[] = {
      {"nothing available",
       {},
       {},
       false,
       AskSource::anthropic("claude-sonnet-4-5"),
       tail,
       "Choose a model",
       "sparkles"},
      {"only server sources",
       {{.id = "claude-haiku-4-5"}},
       {},
       false,
       AskSource::server("claude-haiku-4-5"),
       tail,
       "Claude Haiku 4.5",
       "sparkles"},
      {"mixed, in available order",
       {{.id = "srv-1"}},
       {Provider::openai},
       true,
       AskSource::codex(),
       with_tail({"[Your API Keys]", "gpt-5 / Your OpenAI key, billed by OpenAI", "[On This Mac]",
                  "Codex / Uses Codex's sign-in on this Mac ✓"}),
       "Codex",
       "terminal"},
      {"a chosen source no longer available",
       {},
       {Provider::openai},
       false,
       AskSource::openrouter("openrouter/auto"),
       with_tail({"[Your API Keys]", "gpt-5 / Your OpenAI key, billed by OpenAI"}),
       "Choose a model",
       "sparkles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys_->keys = c.keys;
    agents_->paths[Kind::codex] =
        c.codex ? std::optional<std::string>("/usr/bin/codex") : std::nullopt;
    agents_->paths[Kind::claude_code] = std::nullopt;
    auto& chat = make();
    chat.set_server_models(c.server);
    chat.refresh_available();
    if (c.chosen) chat.choose(*c.chosen);
    auto& m = menus(chat);
    EXPECT_EQ(lines(m.sourceEntries()), c.lines);
    EXPECT_EQ(m.sourceLabel().toStdString(), c.label);
    EXPECT_EQ(m.sourceSymbol().toStdString(), c.symbol);
    // The menus model was built from the app and the chat, so it goes first and the chat last,
    // before the next round's make() puts another chat in place.
    menus_.reset();
    app_.reset();
    model_.reset();
  }
}

TEST_F(AskMenusTest, ChoosingASourceEvenTheCheckedOne) {
  keys_->keys = {Provider::openai};
  auto& chat = make();
  auto& m = menus(chat);
  m.chooseSource("source:openai:gpt-5");
  ASSERT_EQ(chat.source(), AskSource::openai("gpt-5"));
  // The source itself can't show that an equal choice was acted on. Two side effects can: the
  // focus tick rises by one, and the stored key, removed just below, is written again.
  const auto tick = chat.focus_tick();
  (void)ostravane_kit::OstravaneConfig::defaults().remove(AskChatModel::kSourceKey);
  m.chooseSource("source:openai:gpt-5");
  EXPECT_EQ(chat.source(), AskSource::openai("gpt-5"));
  EXPECT_EQ(chat.focus_tick(), tick + 1);
  EXPECT_EQ(stored_source(), "openai:gpt-5");
  // A server source is never an entry; "settings" opens the AI pane.
  chat.set_server_models(std::vector<ostravane_ffi::FfiAiModel>{{.id = "srv"}});
  m.chooseSource("source:server:srv");
  EXPECT_EQ(chat.source(), AskSource::openai("gpt-5"));
  m.chooseSource("settings");
  EXPECT_EQ(app_->settings_pane(), SettingsPane::ai);
}

TEST_F(AskMenusTest, ScopeMenu) {
  ostravane_platform::set_text_locale("en");
  auto& chat = make();
  auto& m = menus(chat);
  EXPECT_EQ(lines(m.scopeEntries()), (std::vector<std::string>{"All Spaces ✓"}));
  EXPECT_EQ(m.scopeSymbol().toStdString(), "square.stack");

  app_->set_spaces({space("a", "Media"), space("b", "Docs")});
  m.chooseScope("space:b");
  EXPECT_EQ(chat.scope(), (AskScope{"b", "Docs"}));
  EXPECT_EQ(lines(m.scopeEntries()),
            (std::vector<std::string>{"All Spaces", "—", "Media", "Docs ✓"}));
  EXPECT_EQ(m.scopeSymbol().toStdString(), "folder");

  // The label is looked up by the scope's id among the current spaces: id "b", stored as "Docs",
  // reads "Documents" after a rename. If no space has the id, the stored name is used, and without
  // one the label is empty.
  const struct {
    const char* name;
    std::vector<ostravane_ffi::FfiSpace> spaces;
    AskScope scope;
    std::string label;
  } labels[] = {
      {"renamed", {space("b", "Documents")}, {"b", "Docs"}, "Documents"},
      {"gone: the stored name", {space("a", "Media")}, {"b", "Docs"}, "Docs"},
      {"gone, no name", {}, {"b", std::nullopt}, ""},
      {"all", {space("a", "Media")}, {}, "All Spaces"},
  };
  for (const auto& c : labels) {
    SCOPED_TRACE(c.name);
    app_->set_spaces(c.spaces);
    chat.set_scope(c.scope);
    EXPECT_EQ(m.scopeLabel().toStdString(), c.label);
  }
  m.chooseScope("all");
  EXPECT_EQ(chat.scope(), AskScope{});
}

TEST_F(AskMenusTest, BusyDisablesOnlyTheScopeMenu) {
  keys_->keys = {Provider::openai};
  // The held script keeps the turn from ending by itself, which gives a steady busy state to look
  // at. stop() has to free the scope menu at once, before release() lets the turn go; the last
  // pump lets it wind up while the chat still exists.
  turns_->scripts.push_back({.hold = true});
  auto& chat = make();
  auto& m = menus(chat);
  chat.choose(AskSource::openai("gpt-5"));
  EXPECT_TRUE(m.scopeEnabled());
  QSignalSpy changed(&m, &AskMenusModel::changed);
  chat.send(std::string("hello"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return chat.busy(); }));
  EXPECT_FALSE(m.scopeEnabled());
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(m.sourceLabel().toStdString(), "gpt-5");
  chat.stop();
  EXPECT_TRUE(m.scopeEnabled());
  turns_->calls.front().release();
  pump_until([] { return true; });
}

// Order matters in these lists: sign-in for the agents found, then "keys", which is there in every
// case, then an install action for the agents not found.
TEST_F(AskMenusTest, SetupActions) {
  const struct {
    const char* name;
    bool claude;
    bool codex;
    std::vector<std::string> ids;
  } cases[] = {
      {"both", true, true, {"signin-claude", "signin-codex", "keys"}},
      {"neither", false, false, {"keys", "get-claude", "get-codex"}},
      {"only codex", false, true, {"signin-codex", "keys", "get-claude"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agents_->paths[Kind::claude_code] =
        c.claude ? std::optional<std::string>("/opt/claude") : std::nullopt;
    agents_->paths[Kind::codex] = c.codex ? std::optional<std::string>("/opt/codex") : std::nullopt;
    auto& chat = make();
    refresh_agents();
    auto& m = menus(chat);
    EXPECT_EQ(setup_ids(m), c.ids);
    menus_.reset();
    app_.reset();
    model_.reset();
  }
}

TEST_F(AskMenusTest, SetupActionsRun) {
  agents_->paths[Kind::codex] = "/opt/codex";
  auto& chat = make();
  refresh_agents();
  auto& m = menus(chat);
  m.run("signin-codex");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(agents_->mu);
    return !agents_->sign_ins.empty();
  }));
  EXPECT_EQ(agents_->sign_ins.front(), std::make_pair(Kind::codex, std::string("/opt/codex")));
  m.run("get-claude");
  m.run("get-codex");
  ASSERT_EQ(workspace_->opened.size(), 2u);
  for (const auto& url : workspace_->opened) EXPECT_EQ(url.scheme().toStdString(), "https");
  m.run("keys");
  EXPECT_EQ(app_->settings_pane(), SettingsPane::ai);
}

TEST_F(AskMenusTest, NoticeSignsInTheSourceChosenWhenItRuns) {
  ostravane_platform::set_text_locale("en");
  agents_->paths[Kind::codex] = "/opt/codex";
  agents_->paths[Kind::claude_code] = "/opt/claude";
  auto& chat = make();
  refresh_agents();
  auto& m = menus(chat);
  // Both agents' answers ask to sign in.
  for (const auto& source : {AskSource::claude_code(), AskSource::codex()}) {
    chat.choose(source);
    // Pushed before send(), whose turn plays it. One such failure per agent puts both ids in
    // needs_sign_in(), so from then on the notice depends on the choice alone.
    turns_->scripts.push_back({.events = {AskEvent::failed("not logged in")}});
    chat.send(std::string("Q"), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !chat.busy(); }));
  }
  ASSERT_EQ(chat.needs_sign_in(), (std::set<std::string>{"claude-code", "codex"}));
  chat.choose(AskSource::codex());
  ASSERT_TRUE(m.notice());
  EXPECT_EQ(m.notice()->text, "Codex's sign-in on this Mac has expired. Sign in again to use it.");
  EXPECT_EQ(m.notice()->action, (AskSetupAction{"notice", "Sign In…", "terminal", std::nullopt}));
  chat.choose(AskSource::claude_code());
  EXPECT_EQ(m.noticeText().toStdString(),
            "Claude Code isn't signed in on this Mac. Sign in to use it.");
  // The action's id is "notice" whichever source it speaks of, so run() has to look up the source
  // chosen now. The other agent's notice was read earlier: a sign-in for that one here would mean
  // the action had been bound when it was read.
  m.run("notice");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(agents_->mu);
    return !agents_->sign_ins.empty();
  }));
  EXPECT_EQ(agents_->sign_ins.front().first, Kind::claude_code);
  // A source that needs no sign-in has no notice.
  keys_->keys = {Provider::openai};
  chat.refresh_available();
  chat.choose(AskSource::openai("gpt-5"));
  EXPECT_FALSE(m.notice());
}

TEST_F(AskMenusTest, AnAnswersRemedyButton) {
  agents_->paths[Kind::codex] = "/opt/codex";
  auto& chat = make();
  refresh_agents();
  // Called for app_, which it makes and run_remedy() needs; the menus are not used.
  menus(chat);
  // A remedy is text on the message: "signin:" and an agent's id starts that sign-in, with a colon
  // where the menu's action ids have a hyphen, and "keys" opens the settings.
  AskMessage failed{.id = "a1", .role = "assistant", .remedy = "signin:codex"};
  run_remedy(failed, chat, *app_);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(agents_->mu);
    return !agents_->sign_ins.empty();
  }));
  EXPECT_EQ(agents_->sign_ins.front().first, Kind::codex);
  failed.remedy = "keys";
  run_remedy(failed, chat, *app_);
  EXPECT_EQ(app_->settings_pane(), SettingsPane::ai);
}

}  // namespace
}  // namespace ostravane_app::chat_test
