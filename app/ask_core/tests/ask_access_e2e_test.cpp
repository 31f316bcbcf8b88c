// A turn's read-only access end to end: OstravaneCore over the library,
// signed in to the service double on loopback, AskTokens deriving the token
// and AskMCP reading through the double's MCP endpoint with it. The test's
// thread is the main thread (the Qt event loop); the MCP client runs on a
// worker, as a turn's tool loop does.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "ask_e2e_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/ask_tokens.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/http_client.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/mcp_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using testing::await_on_main;
using testing::signed_in_model;

namespace fs = std::filesystem;
using json = nlohmann::json;
using ostravane_testing::AuthRoutes;
using ostravane_testing::McpRoutes;
using ostravane_testing::pump_until;
using ostravane_testing::sample::kSpace;

// Reads the bytes unchanged, since binary mode turns off newline translation. A file that cannot
// be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The order of the phases matters: the token is derived and reused, a worker reads with it, it is
// revoked and refused, and only after the model is gone are standard error and the log files
// searched for secrets.
TEST(AskAccessEndToEnd, DerivedTokenReadsThroughTheMcpEndpointUntilRevoked) {
  ostravane_testing::qt_application();
  ostravane_testing::XdgHome xdg;
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  // install hands back the executor that was there before, which the last line of the test puts
  // back.
  auto before = ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());

  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  McpRoutes mcp{service, auth};
  auth.real_expiry(true);

  ostravane_platform::HttpClient http;
  // The services keep the address of http, so the empty install at the end of the test has to run
  // before http goes out of scope.
  AskServices::install({.http = &http, .now = [auth] { return auth.now(); }});
  ::testing::internal::CaptureStderr();
  {
    auto model = signed_in_model(main, service.base_url(), xdg.root() / "core");
    ASSERT_TRUE(model);

    AskTokens tokens;  // on the installed wall clock: the double's
    const AskScope scope{.space_id = kSpace, .space_name = "Design"};
    auto first = await_on_main(*main, tokens.access(scope, *model));
    ASSERT_TRUE(first.has_value()) << shown_text(first.error());
    // The second request has the same scope and should get the token already held. The equal token
    // shows this here, and the single derive request counted below confirms it.
    auto again = await_on_main(*main, tokens.access(scope, *model));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->access.token, first->access.token);

    std::vector<json> derives;
    // The double records requests to other routes too, so only derive bodies are parsed and
    // counted.
    for (const auto& r : service.requests()) {
      if (r.path == "/v1/token/derive") derives.push_back(json::parse(r.body));
    }
    ASSERT_EQ(derives.size(), 1u);
    // The body must ask for no more than the chat needs: one read scope, one space and a lifetime
    // of 3600 seconds, which is one hour. The comparison ignores the order of the keys.
    EXPECT_EQ(derives[0], json({{"name", "Ask Ostravane (this Mac)"},
                                {"scopes", {"files:read"}},
                                {"space_ids", {kSpace}},
                                {"expires_in_seconds", 3600}}));
    const auto derived = auth.derived();
    ASSERT_EQ(derived.size(), 1u);
    EXPECT_EQ(first->access.token, derived[0].secret);
    EXPECT_EQ(first->access.mcp_url.toString().toStdString(), service.base_url() + "/mcp");

    // The turn's worker reads with it.
    std::optional<AskResult<std::vector<AskMCP::Tool>>> listed;
    AskMCP::ToolResult spaces, refused;
    AskMCP client(first->access);
    std::thread worker([&] {
      listed = client.tools();
      spaces = client.call("list_spaces", json::object());
    });
    // The main thread is blocked here and runs no events, so the client's calls have to finish
    // without the Qt event loop. The join also makes the worker's writes to listed and spaces
    // visible below.
    worker.join();
    ASSERT_TRUE(listed && listed->has_value());
    EXPECT_EQ((*listed)->size(), 12u);
    ASSERT_FALSE(spaces.is_error) << spaces.text;
    EXPECT_EQ(json::parse(spaces.text)["spaces"],
              json::array({{{"id", kSpace}, {"name", "Design"}}}));
    // The bearer must be the derived secret, not a token of the signed-in session.
    for (const auto& call : mcp.calls()) {
      EXPECT_EQ(call.request.header("authorization"), "Bearer " + derived[0].secret);
    }

    // Switched off, the next call is refused.
    ASSERT_TRUE(await_on_main(*main, model->session()->core().revoke_agent_token(derived[0].id)));
    EXPECT_TRUE(auth.derived()[0].revoked);
    // The same client still holds the revoked token, so the refusal has to come from the endpoint
    // and reach the user as a readable sentence.
    std::thread([&] { refused = client.call("list_spaces", json::object()); }).join();
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text,
              "Ostravane refused the chat's access. Sign in again, or try once more.");

    // The model is released while the executor, the double and the capture of standard error are
    // still in place, so anything its teardown prints is searched too.
    model.reset();
    pump_until([] { return true; });
  }
  const std::string err = ::testing::internal::GetCapturedStderr();

  // No token and no code in any log.
  std::vector<std::string> secrets = auth.issued();
  // Revoked tokens are included, as they must not appear in a log either.
  for (const auto& d : auth.derived()) secrets.push_back(d.secret);
  secrets.push_back(AuthRoutes::kCode);
  std::vector<std::pair<std::string, std::string>> texts = {{"standard error", err}};
  for (const auto& dir : {ostravane_kit::OstravaneSession::log_directory(), xdg.root() / "core"}) {
    std::error_code ec;
    // With an error code, a missing or unreadable directory ends the walk instead of throwing.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_regular_file() && it->path().string().find("Logs") != std::string::npos) {
        texts.emplace_back(it->path().string(), read_all(it->path()));
      }
    }
  }
  // The list starts with one entry, standard error, so a count above 1 proves that at least one
  // log file was read and the search below covers it.
  EXPECT_GT(texts.size(), 1u) << "the core's log was not found";
  for (const auto& [where, text] : texts) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
    }
  }

  AskServices::install({});
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}

}  // namespace
}  // namespace ostravane_app
