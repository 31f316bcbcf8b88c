// The command-line sign-in bridge end to end: a copy of ostravane-desktop in
// a temporary application folder beside a stand-in companion tool at
// helpers/ostravane, the service double on loopback, the session tokens on
// the file backend, and no display.

#include "ostravane_app/cli_bridge.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app_settings/permissions_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

extern char** environ;

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using ostravane_testing::ApiRoutes;

struct Ran {
  int status = -1;
  std::string out;
};

// Runs `args` with standard input and output on pipes; `before_input` runs
// once the program started, before anything is written to its input (a line
// feed, then the input closes). Standard error goes to `error_file` when
// one is given.
Ran run(const std::vector<std::string>& args, const std::function<void()>& before_input = {},
        const fs::path& error_file = {}) {
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (!error_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  Ran ran;
  if (spawned == 0) {
    if (before_input) before_input();
    (void)!::write(in[1], "\n", 1);
  }
  ::close(in[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ran.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return ran;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

std::string error_line(std::string_view text) {
  return "{\"error\":\"" + std::string(text) + "\"}\n";
}

class CliBridgeTest : public ::testing::Test {
 protected:
  CliBridgeTest() {
    xdg_.set("OSTRAVANE_SECRET_STORE", "file");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = std::getenv(name)) display_.emplace_back(name, value);
      ::unsetenv(name);
    }
    // The application folder: the executable and its companion tool.
    fs::create_directories(layout_.path() / "helpers");
    fs::copy_file(OSTRAVANE_DESKTOP, app());
    fs::copy_file(OSTRAVANE_COMPANION, companion());
    EXPECT_TRUE(group().set("serverURL", service_.base_url()).has_value());
  }
  ~CliBridgeTest() override {
    for (const auto& [name, value] : display_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path app() const { return layout_ / "ostravane-desktop"; }
  fs::path companion() const { return layout_ / "helpers" / "ostravane"; }
  static ostravane_platform::Defaults group() {
    return *ostravane_platform::Defaults::suite("group.ostravane");
  }

  std::shared_ptr<ostravane_kit::KeychainTokenStore> store() const {
    return std::make_shared<ostravane_kit::KeychainTokenStore>(
        std::string(ostravane_kit::kTokenService), std::nullopt, service_.base_url(),
        ostravane_platform::make_file_secret_store(ostravane_platform::default_secrets_folder()));
  }

  // Signs in as the application would, storing the session where the
  // application finds it; the user's e-mail address.
  std::string sign_in() {
    auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
    auto before = ostravane_platform::MainExecutor::install(main);
    ostravane_bindings::ScopedEntries entries(ostravane_bindings::library_entries());
    std::string email;
    {
      auto made = ostravane_kit::OstravaneSession::make(service_.base_url(), data_.path(), store());
      EXPECT_TRUE(made.has_value());
      if (made) {
        auto session = *made;
        boost::asio::thread_pool pool(1);
        auto sent = boost::asio::co_spawn(pool, session->send_code("ada@example.com"),
                                          boost::asio::use_future)
                        .get();
        EXPECT_TRUE(sent.has_value());
        auto user =
            boost::asio::co_spawn(
                pool,
                session->sign_in("ada@example.com", ostravane_testing::AuthRoutes::kCode, "Ada"),
                boost::asio::use_future)
                .get();
        EXPECT_TRUE(user.has_value());
        if (user) email = user->email;
        pool.join();
      }
    }
    main->stop();
    ostravane_platform::MainExecutor::install(before);
    return email;
  }

  // Requests the double received on the device sign-in's routes.
  std::vector<ostravane_testing::LoggedRequest> desktop_requests() const {
    std::vector<ostravane_testing::LoggedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.path.starts_with("/v1/auth/desktop/")) out.push_back(r);
    }
    return out;
  }
  // Whether the application started its core log in its data directory.
  static bool app_logged() {
    auto container = ostravane_platform::GroupContainer::url("group.ostravane");
    return container && fs::exists(*container / "core" / "Logs");
  }

  ostravane_testing::XdgHome xdg_;
  std::vector<std::pair<std::string, std::string>> display_;
  ostravane_testing::TempDir layout_{"ostravane-app-folder"};
  ostravane_testing::TempDir data_{"ostravane-bridge-data"};
  ostravane_testing::ServiceDouble service_;
  ApiRoutes routes_{service_};
  ostravane_testing::AuthRoutes auth_{service_, routes_};
};

TEST(CliBridgeArgumentsTest, TheSwitchCountsOnlyAsTheFirstArgument) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {{"app"}, std::nullopt},
      {{"app", "--ostravane-cli-sign-in"}, "ostravane on this Mac"},
      {{"app", "--ostravane-cli-sign-in", "build box"}, "build box"},
      {{"app", "--ostravane-cli-sign-in", "", "more"}, ""},
      {{"app", "-psn_0", "--ostravane-cli-sign-in"}, std::nullopt},
      {{"app", "--ostravane-cli-sign-in=x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli_bridge_label(static_cast<int>(c.argv.size()), c.argv.data()), c.label)
        << c.argv.size();
  }
  // A text that JSON cannot carry renders as nothing; the bridge writes an
  // error in its place, and fails.
  EXPECT_EQ(render({1, {{"error", "bad \xff byte"}}}), "");
  BridgeAnswer unwritable{0, {{"token", "bad \xff byte"}}};
  EXPECT_EQ(render_written(unwritable),
            R"({"error":"the app's answer could not be written as JSON"})"
            "\n");
  EXPECT_EQ(unwritable.status, 1);
}

TEST_F(CliBridgeTest, SignedInTheCompanionGetsItsOwnDeviceSignIn) {
  const std::string email = sign_in();
  ASSERT_FALSE(email.empty());
  const std::string expected = "{\"email\":\"" + email + "\",\"handle\":\"h-123\",\"server\":\"" +
                               service_.base_url() + "\"}\n";

  auto ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in", "build box"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, expected);
  // Without a label, and with the sharing switch holding no Boolean.
  ASSERT_TRUE(group().set("cliUsesAppAccount", "yes").has_value());
  ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, expected);

  EXPECT_EQ(auth_.approved(), (std::vector<std::string>{"h-123", "h-123"}));
  std::vector<std::string> labels;
  for (const auto& r : desktop_requests()) {
    if (r.path == "/v1/auth/desktop/start") {
      auto body = nlohmann::json::parse(r.body);
      labels.push_back(body["device_name"].get<std::string>());
      EXPECT_EQ(body["platform"], "cli-macos");
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"build box", "ostravane on this Mac"}));

  // Neither the bridge's standard error nor any log holds a token or the
  // code the double issued.
  const fs::path errors = data_.path() / "bridge.err";
  ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in"}, {}, errors);
  EXPECT_EQ(ran.status, 0);
  std::vector<std::string> secrets = auth_.issued();
  secrets.push_back(ostravane_testing::AuthRoutes::kCode);
  std::vector<fs::path> files = {errors};
  std::vector<fs::path> folders = {data_.path() / "Logs"};
  if (auto container = ostravane_platform::GroupContainer::url("group.ostravane")) {
    folders.push_back(*container / "core" / "Logs");
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
      files.push_back(it->path());
    }
  }
  ASSERT_GT(files.size(), 1u);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file;
    }
  }
}

TEST_F(CliBridgeTest, NoSessionAnswers2AndSharingOffAnswers3) {
  auto ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, error_line(bridge_text::kNotSignedIn));

  // Sharing off wins over everything after it, even for the companion of a
  // signed-in application.
  ASSERT_FALSE(sign_in().empty());
  ASSERT_TRUE(group().set("cliUsesAppAccount", "false").has_value());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {companion().string(), app().string(), "--ostravane-cli-sign-in"},
           {app().string(), "--ostravane-cli-sign-in", "label"}}) {
    ran = run(args);
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.out, error_line(bridge_text::kSharingOff));
  }
  EXPECT_TRUE(desktop_requests().empty());
}

// "Use This Mac's Account" switched off in the Permissions pane, over the
// shared defaults the application keeps its settings in: the bridge the
// companion starts refuses; switched on again, it answers.
TEST_F(CliBridgeTest, ThePanesSwitchIsWhatTheBridgeReads) {
  ASSERT_FALSE(sign_in().empty());
  ostravane_testing::qt_application();
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  {
    const Prefs shared(group());
    AppModel model(testing::library_services(
        main, std::make_shared<ostravane_kit::ManualScheduler>(),
        ostravane_platform::make_file_secret_store(data_.path() / "app-secrets"), shared,
        data_.path() / "app"));
    SettingsServices services;
    services.prefs = shared;
    SettingsWindowModel window(model, std::move(services));
    PermissionsPaneModel pane;
    pane.set_settings(&window);
    EXPECT_TRUE(pane.cli_uses_app_account());

    pane.set_cli_uses_app_account(false);
    EXPECT_FALSE(pane.cli_uses_app_account());
    auto ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in"});
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.out, error_line(bridge_text::kSharingOff));
    EXPECT_EQ(ran.out,
              "{\"error\":\"the Ostravane app is set not to share its account (Settings \u203a "
              "Permissions \u203a Command Line)\"}\n");
    EXPECT_TRUE(desktop_requests().empty());

    pane.set_cli_uses_app_account(true);
    ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in"});
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_FALSE(desktop_requests().empty());
  }
  ostravane_testing::pump_until([] { return true; });
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}

TEST_F(CliBridgeTest, AnyOtherParentAnswers4BeforeTheTokensAreRead) {
  ASSERT_FALSE(sign_in().empty());
  ostravane_testing::TempDir elsewhere("ostravane-elsewhere");
  const fs::path stray = elsewhere / "ostravane";
  fs::copy_file(OSTRAVANE_COMPANION, stray);
  const std::string script = "read line; exec \"$0\" --ostravane-cli-sign-in";

  const std::vector<std::vector<std::string>> callers = {
      {app().string(), "--ostravane-cli-sign-in"},  // the test itself
      {"/bin/sh", "-c", "\"$0\" --ostravane-cli-sign-in; exit $?", app().string()},
      {stray.string(), app().string(), "--ostravane-cli-sign-in"},
  };
  for (const auto& args : callers) {
    auto ran = run(args);
    EXPECT_EQ(ran.status, 4) << args[0];
    EXPECT_EQ(ran.out, error_line(bridge_text::kWrongParent)) << args[0];
  }
  // The companion's file replaced while it runs: its parent runs a deleted
  // file. (The shell reads a line, then becomes the application, whose
  // parent is the companion.)
  auto ran = run({companion().string(), "/bin/sh", "-c", script, app().string()}, [&] {
    fs::remove(companion());
    fs::copy_file(OSTRAVANE_COMPANION, companion());
  });
  EXPECT_EQ(ran.status, 4);
  EXPECT_EQ(ran.out, error_line(bridge_text::kWrongParent));
  EXPECT_TRUE(desktop_requests().empty());
  EXPECT_FALSE(app_logged());

  // The same way in, the file untouched, passes.
  ran = run({companion().string(), "/bin/sh", "-c", script, app().string()});
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(auth_.approved().size(), 1u);

  // A link in the tool's place, to a copy of the tool: not the shipped tool.
  fs::rename(companion(), elsewhere / "kept");
  fs::create_symlink(elsewhere / "kept", companion());
  ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in"});
  EXPECT_EQ(ran.status, 4);

  // An application folder without the tool answers 4 to every caller.
  fs::remove(companion());
  ran = run({(elsewhere / "kept").string(), app().string(), "--ostravane-cli-sign-in"});
  EXPECT_EQ(ran.status, 4);
  EXPECT_EQ(auth_.approved().size(), 1u);
}

TEST_F(CliBridgeTest, ARefusedRefreshKeepsTheApplicationsSession) {
  ASSERT_FALSE(sign_in().empty());
  const auto stored = store()->load();
  ASSERT_TRUE(stored.has_value());
  routes_.refuse(auth_.issued().back());
  routes_.script_refresh({ApiRoutes::RefreshAnswer::refused(401)});

  auto ran = run({companion().string(), app().string(), "--ostravane-cli-sign-in"});
  EXPECT_EQ(ran.status, 1);
  // The core signed itself out after the refusal; the approval says so.
  EXPECT_EQ(ran.out, "{\"error\":\"FfiError.NotSignedIn\"}\n");
  EXPECT_GE(routes_.refresh_calls(), 1u);
  EXPECT_EQ(store()->load(), stored);
  EXPECT_TRUE(auth_.approved().empty());
}

}  // namespace
}  // namespace ostravane_app
