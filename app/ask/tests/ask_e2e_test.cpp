// The chat model end to end: OstravaneCore over the library, signed in to
// the service double on loopback; a question goes through the engine's
// server road to the double's chat route and back into the saved answer.
// The agents and keys are the scripted ones; the test's thread is the main
// thread.

#include <gtest/gtest.h>

#include "ask_e2e_support.hpp"
#include "chat_model_fixture.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_testing/ai_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_app::chat_test {
namespace {

using ostravane_testing::AiRoutes;
using testing::await_on_main;
using testing::signed_in_model;

std::string text_item(const std::string& text) {
  return "event: text\ndata: " + nlohmann::json{{"text", text}}.dump() + "\n\n";
}

TEST(AskChatEndToEnd, AServerAnswerIsSavedAndAStoppedOneKeepsItsText) {
  ostravane_testing::qt_application();
  ostravane_testing::XdgHome xdg;
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
  {
    ostravane_testing::ServiceDouble service;
    ostravane_testing::ApiRoutes routes{service};
    ostravane_testing::AuthRoutes auth{service, routes};
    AiRoutes ai{service, routes};
    auto app = signed_in_model(main, service.base_url(), xdg.root() / "core");
    ASSERT_TRUE(app);

    const auto folder = xdg.root() / "Conversations";
    AskChatServices s;
    s.agents = std::make_shared<ScriptedAgents>();
    s.keys = std::make_shared<ScriptedKeys>();
    s.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    s.main = main;
    s.folder = folder;
    AskChatModel chat(std::move(s));
    chat.attach(*app);
    ASSERT_TRUE(pump_until([&] { return chat.lookups_known(); }));

    auto models = await_on_main(*main, app->session()->core().ai_models());
    ASSERT_TRUE(models.has_value());
    ASSERT_FALSE(models->items.empty());
    chat.set_server_models(models->items);
    chat.refresh_available();
    const AskSource server = AskSource::server(models->items.front().id);
    ASSERT_TRUE(pump_until([&] { return chat.source() == server; }));

    // A streamed answer, a node link among it, ends and is on disk.
    const std::string link = "[mark.svg](ostravane://node/sp_design/n_mark)";
    ai.set_chat(AiRoutes::stream({text_item("The logo is "), text_item(link),
                                  "event: usage\ndata: {\"input_tokens\":3}\n\n",
                                  "event: done\ndata: {\"stop_reason\":\"end_turn\"}\n\n"}));
    chat.send(std::string("Where is the logo?"), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !chat.busy(); }));
    const AskMessage answer = chat.current()->messages.back();
    EXPECT_EQ(answer.text, "The logo is " + link);
    EXPECT_EQ(answer.error, std::nullopt);
    EXPECT_TRUE(answer.finished.has_value());
    ASSERT_TRUE(chat.store().finish(5s));
    auto saved = read_conversations(folder);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].messages.back().text, answer.text);
    const auto bodies = ai.chat_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].value("model", ""), server.model());
    EXPECT_FALSE(bodies[0].contains("system"));

    // A second answer waits at a gate and is stopped: no error, saved
    // stopped with the text it had.
    ostravane_testing::Reply held = AiRoutes::stream({text_item("Half an "), text_item("answer")});
    held.parts[1].gate = "chat";
    ai.set_chat(held);
    chat.send(std::string("And the font?"), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return chat.current()->messages.back().text == "Half an "; }));
    const std::string id = chat.current()->messages.back().id;
    chat.stop();
    service.open_gate("chat");
    for (int i = 0; i < 20; ++i) pump_until([] { return true; });
    ASSERT_TRUE(chat.store().finish(5s));
    saved = read_conversations(folder);
    ASSERT_EQ(saved.size(), 1u);
    const AskMessage& stopped = saved[0].messages.back();
    EXPECT_EQ(stopped.id, id);
    EXPECT_EQ(stopped.text, "Half an ");
    EXPECT_EQ(stopped.stopped, true);
    EXPECT_EQ(stopped.error, std::nullopt);
    EXPECT_EQ(chat.current()->messages.back().error, std::nullopt);
  }
  ostravane_platform::MainExecutor::install(before);
  main->stop();
}

}  // namespace
}  // namespace ostravane_app::chat_test
