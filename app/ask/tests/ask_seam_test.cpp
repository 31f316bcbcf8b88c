// AppModel::open_ask over the real chat model: what a link or a question
// from elsewhere in the application does to the chat.

#include "chat_model_fixture.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_kit/token_store.hpp"

namespace ostravane_app::chat_test {
namespace {

// The chat model and the app model are built separately and joined in app(), so chat() comes
// first. One test may build several pairs, one after the other.
class AskSeamTest : public AskChatModelTest {
 protected:
  AppModel& app(std::shared_ptr<AskChatModel> chat) {
    AppServices s;
    s.main = main_;
    s.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    s.core_maker = &maker_;
    s.token_store = [](const std::string&) {
      return std::make_shared<ostravane_kit::MemoryTokenStore>();
    };
    s.data_directory = root_ / "core";
    s.log_directory = root_ / "logs";
    s.ask = chat;
    app_ = std::make_unique<AppModel>(std::move(s));
    // The chat goes in as a service above, but it can be attached only now, because attach() needs
    // the finished AppModel.
    chat->attach(*app_);
    return *app_;
  }
  std::shared_ptr<AskChatModel> chat() {
    AskChatServices s;
    s.agents = agents_;
    s.keys = keys_;
    s.scheduler = scheduler_;
    s.main = main_;
    s.folder = folder_;
    s.turns = turns_;
    s.make_cancel = [] { return std::make_shared<ostravane_bindings::fake::Cancel>(); };
    auto m = std::make_shared<AskChatModel>(std::move(s));
    // Handed out only once its lookups are known, so no case opens the chat while they are still
    // pending.
    EXPECT_TRUE(pump_until([&] { return m->lookups_known(); }));
    return m;
  }
  void pump() {
    // The condition holds at once, so this waits for no particular result; the repeated rounds are
    // for work that queues further work.
    for (int i = 0; i < 10; ++i) pump_until([] { return true; });
  }
  ~AskSeamTest() override {
    app_.reset();
    pump();
  }

  // The app gets this maker's address. Declared before app_, it is destroyed after it.
  ostravane_bindings::FakeCoreMaker maker_;
  std::unique_ptr<AppModel> app_;
};

TEST_F(AskSeamTest, OpeningTheChat) {
  const AskAttachment file{.space_id = "sp", .node_id = "n1", .name = "logo.svg"};
  struct Case {
    const char* name;
    std::optional<std::string> question;
    std::optional<AskAttachment> attachment;
    LinkOrigin origin;
    bool key;  // something can answer
    // This and the next field are what is expected afterwards: the text left in the draft and the
    // number of turns started.
    std::string draft;
    std::size_t turns;
  };
  const Case cases[] = {
      {"an attachment alone", std::nullopt, file, LinkOrigin::outside, true, "", 0},
      {"a question from elsewhere waits in the draft", "Where is it?", file, LinkOrigin::outside,
       true, "Where is it?", 0},
      {"an app question with nothing to answer waits too", "Where is it?", std::nullopt,
       LinkOrigin::app, false, "Where is it?", 0},
      {"an app question is sent", "  Where is it?  ", std::nullopt, LinkOrigin::app, true, "", 1},
  };
  for (const auto& c : cases) {
    // Replaced before chat(), which copies the pointer into its services, so each case counts its
    // turns from zero.
    turns_ = std::make_shared<ScriptedTurns>();
    {
      // The block ends the lock before chat() starts its lookups.
      std::lock_guard lock(keys_->mu);
      keys_->keys.clear();
      if (c.key) keys_->keys = {Provider::openai};
    }
    auto m = chat();
    auto& a = app(m);
    a.open_ask(c.question, c.attachment, c.origin);
    // An app question first waits for the agents' refresh.
    pump_until([&] { return m->draft() == c.draft && turns_->calls.size() == c.turns; });
    pump();
    EXPECT_EQ(m->draft(), c.draft) << c.name;
    EXPECT_EQ(turns_->calls.size(), c.turns) << c.name;
    ASSERT_NE(m->current(), nullptr) << c.name;
    if (c.attachment && c.turns == 0) EXPECT_EQ(m->attachment(), c.attachment) << c.name;
    if (c.turns == 1) {
      ASSERT_FALSE(m->current()->messages.empty()) << c.name;
      EXPECT_EQ(m->current()->messages.front().text, "Where is it?") << c.name;
    }
    // Binding only for app questions, sent or not; for an outside origin either state passes.
    EXPECT_TRUE(m->models_loaded() || c.origin == LinkOrigin::outside) << c.name;
    app_.reset();
    pump();
  }
}

// A turn reads its space's name as the app's space list has it now.
TEST_F(AskSeamTest, TheScopesSpaceNameComesFromTheSpaceList) {
  auto m = chat();
  auto& a = app(m);
  // "sp_1" is named differently here than in the scope set below, so the turn's name shows which
  // of the two was used.
  a.set_spaces({{.id = "sp_1", .name = "Design (renamed)"}, {.id = "sp_2", .name = "Other"}});
  m->new_chat();
  m->set_scope({"sp_1", "Design"});
  m->send(std::string("Where?"), std::nullopt);
  m->new_chat();
  m->set_scope({"sp_9", "Gone"});
  m->send(std::string("Here?"), std::nullopt);
  pump();
  ASSERT_EQ(turns_->calls.size(), 2u);
  EXPECT_EQ(turns_->calls[0].scope, (AskScope{"sp_1", "Design (renamed)"}));
  EXPECT_EQ(turns_->calls[1].scope, (AskScope{"sp_9", "Gone"}));  // not in the list: kept
}

}  // namespace
}  // namespace ostravane_app::chat_test
