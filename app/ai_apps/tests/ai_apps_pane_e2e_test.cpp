// The AI apps pane's grants end to end: OstravaneCore over the library,
// signed in to the service double on loopback, listing and revoking the
// person's OAuth grants.

#include <gtest/gtest.h>

#include "ask_e2e_support.hpp"
#include "fake_tools.hpp"
#include "ostravane_app/ai_apps_pane_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_app {
namespace {

using AITool::Tool;

TEST(AIAppsPaneEndToEnd, GrantsAreListedOnTheirRowsRevokedAndAFailingListKeepsThem) {
  ostravane_testing::qt_application();
  testing::FakeTools tools;
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());

  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  ostravane_testing::AuthRoutes auth{service, routes};
  const std::string claude_code =
      auth.add_token({{"app_id", "app_1"}, {"name", "Claude Code"}, {"last_used_at", nullptr}});
  const std::string notes = auth.add_token({{"app_id", "app_2"}, {"name", "Notes"}});
  auth.add_token({{"name", "An agent's token"}});  // no app_id: not a grant
  auth.add_token({{"app_id", "app_3"}, {"name", "Cursor"}, {"revoked_at", "2024-01-02T00:00:00Z"}});
  {
    auto model = testing::signed_in_model(main, service.base_url(), tools.home() / "core");
    ASSERT_TRUE(model);
    AIAppsPaneServices s;
    s.main = main;
    s.server_url = [] { return std::string("https://ostravane.test"); };
    s.grants = session_grants(*model);
    s.apps = std::make_shared<ostravane_platform::RecordingDesktopApps>();
    s.home = tools.home();
    s.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    AIAppsPaneModel pane(std::move(s));

    pane.appeared();
    ASSERT_TRUE(ostravane_testing::pump_until([&] { return !pane.granted().empty(); }));
    ASSERT_EQ(pane.granted().size(), 2u);
    EXPECT_EQ(pane.tool_row(Tool::claude_code).app->token_id, claude_code);
    EXPECT_EQ(pane.tool_row(Tool::claude_code).control, AIAppsPane::ToolControl::disconnect);
    EXPECT_FALSE(pane.tool_row(Tool::cursor).app.has_value());
    ASSERT_EQ(pane.other_apps().size(), 1u);
    EXPECT_EQ(pane.other_apps()[0].name, "Notes");

    pane.disconnect(notes);
    ASSERT_TRUE(ostravane_testing::pump_until([&] { return pane.granted().size() == 1; }));
    bool deleted = false;
    for (const auto& r : service.requests())
      deleted = deleted || (r.method == "DELETE" && r.path == "/v1/tokens/" + notes);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(pane.other_apps().empty());

    service.on("GET", "/v1/tokens",
               ostravane_testing::Reply::error(500, "internal", "The server had a problem."));
    pane.appeared();
    ASSERT_TRUE(ostravane_testing::pump_until([&] { return pane.error().has_value(); }));
    // The core error's message.
    EXPECT_EQ(pane.error(), "server error 500: internal: The server had a problem.");
    EXPECT_EQ(pane.granted().size(), 1u);
  }
  ostravane_platform::MainExecutor::install(before);
}

}  // namespace
}  // namespace ostravane_app
