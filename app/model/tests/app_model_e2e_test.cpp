// The application model end to end: OstravaneCore over the library, the
// service double on loopback, the file provider stand-in as the system and
// the session tokens in the file backend. The test's thread is the main
// thread (the Qt event loop).

#include <QSignalSpy>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "library_end_to_end.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app/spotlight_index.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/search_index.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/ai_routes.hpp"
#include "ostravane_testing/demo.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/secret_service.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/team_routes.hpp"
#include "ostravane_testing/work_routes.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;

// One service double with the routes the model uses.
struct Double : testing::SignInDouble {
  ostravane_testing::AccountRoutes account{service, routes, spaces};
  ostravane_testing::TeamRoutes team{service, routes};
  ostravane_testing::AiRoutes ai{service, routes};
  ostravane_testing::WorkRoutes work{service, routes, spaces};

  // Every bearer this double was sent.
  std::vector<std::string> bearers() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      if (auto h = r.header("Authorization")) out.push_back(*h);
    }
    return out;
  }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AppModelEndToEnd : public testing::LibraryEndToEnd {
 protected:
  AppModelEndToEnd() : LibraryEndToEnd("model-e2e") {}

  AppModel& model(const std::string& server) {
    AppServices s = services();
    if (search_index_) s.search_index = search_index_;
    if (!log_directory_.empty()) s.log_directory = log_directory_;
    if (updater_version_) {
      s.make_updater = [version = *updater_version_](std::function<std::string()>) {
        auto updater = std::make_unique<RecordingUpdateChecker>();
        updater->version = version;
        return updater;
      };
    }
    return start_model(server, std::move(s));
  }

  static std::vector<std::string> domains() { return testing::domains(true); }

  // The processes' log folder (the session's when empty).
  fs::path log_directory_;
  // The version the model's updater reports (the bundle's when none).
  std::optional<std::string> updater_version_;
  // The model's search index (a recording one when null).
  std::shared_ptr<SearchIndex> search_index_;
};

TEST_F(AppModelEndToEnd, AnEmailSignInMakesTheFirstSpaceAndSignOutClears) {
  Double one;
  one.team.add_notification(ostravane_testing::TeamRoutes::notification_record(
      "ntf_01HZY3J5W6KQ9X8M2N4P7R0N01", "space.invited", {{"space_name", "Film"}}));
  auto& m = model(one.service.base_url());
  EXPECT_FALSE(m.signed_in());

  ASSERT_TRUE(sign_in(m));
  EXPECT_TRUE(m.user());
  ASSERT_EQ(m.spaces().size(), 1u);
  EXPECT_EQ(m.spaces()[0].name, "My Space");
  EXPECT_EQ(domains(), std::vector<std::string>{"My Space"});
  EXPECT_TRUE(one.service.wait_for_ws_open(1));
  EXPECT_EQ(m.notifications().size(), 1u);

  m.session()->sign_out();
  m.signed_out();
  EXPECT_FALSE(m.signed_in());
  EXPECT_TRUE(m.spaces().empty());
  ASSERT_TRUE(pump_until([&] { return domains().empty(); }));
}

TEST_F(AppModelEndToEnd, AServerChangeNeverSendsTheOldTokensAndGoingBackRestores) {
  Double one, two;
  auto& m = model(one.service.base_url());
  ASSERT_TRUE(sign_in(m));
  const auto first_user = m.user();
  ASSERT_FALSE(one.auth.issued().empty());
  const std::string bearer = one.auth.issued().back();

  ASSERT_TRUE(m.set_server_url(two.service.base_url()));
  EXPECT_FALSE(m.signed_in());
  EXPECT_EQ(m.session()->server_url(), two.service.base_url());
  // The new address reads as signed out and is asked nothing with a bearer.
  (void)run(m.session()->core().refresh_spaces());
  for (const auto& b : two.bearers()) EXPECT_EQ(b.find(bearer), std::string::npos) << b;

  ASSERT_TRUE(m.set_server_url(one.service.base_url()));
  ASSERT_TRUE(pump_until([&] { return m.signed_in(); }));
  EXPECT_EQ(m.user(), first_user);
}

TEST_F(AppModelEndToEnd, ARefusedServerAddressChangesNeitherTheAddressNorTheSession) {
  Double one;
  auto& m = model(one.service.base_url());
  ASSERT_TRUE(sign_in(m));
  const auto session = m.session();
  QSignalSpy changed(&m, &AppModel::serverURLChanged);
  for (const char* url : {"http://127.0.0.1.evil/", "http://files.example.com/", "not a url"}) {
    SCOPED_TRACE(url);
    ::testing::internal::CaptureStderr();
    auto refused = m.set_server_url(url);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("https"), std::string::npos)
        << refused.error().message();
    EXPECT_NE(log.find("the server address was not stored"), std::string::npos) << log;
    EXPECT_EQ(m.server_url(), one.service.base_url());
    EXPECT_EQ(ostravane_kit::OstravaneConfig::server_url(), one.service.base_url());
    EXPECT_EQ(m.session(), session);
    EXPECT_TRUE(m.signed_in());
    // The reason is the sign-in error the views show.
    EXPECT_EQ(m.sign_in_error(), refused.error().message());
  }
  EXPECT_EQ(changed.count(), 0);
  // The session goes on with its own server.
  const auto asked = one.bearers().size();
  EXPECT_TRUE(run(m.session()->core().refresh_spaces()));
  EXPECT_GT(one.bearers().size(), asked);
}

TEST_F(AppModelEndToEnd, NoLogHoldsATokenOrACode) {
  Double one;
  auto& m = model(one.service.base_url());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sign_in(m));
  ASSERT_TRUE(prefs_.set_bool("failureReports.enabled", true).has_value());
  m.report_failure("upload", "disk full", "0 of 10 bytes", m.session());
  ASSERT_TRUE(pump_until([&] {
    for (const auto& r : one.service.requests()) {
      if (r.path == "/v1/diagnostics/reports") return true;
    }
    return false;
  }));
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::vector<std::string> secrets = one.auth.issued();
  secrets.push_back(AuthRoutes::kCode);
  std::vector<std::pair<std::string, std::string>> texts = {{"standard error", err}};
  for (const auto& dir : {ostravane_kit::OstravaneSession::log_directory(), xdg_.root() / "core"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_regular_file() && it->path().string().find("Logs") != std::string::npos) {
        texts.emplace_back(it->path().string(), read_all(it->path()));
      }
    }
  }
  // The core's log starts once per process, in the first test's folders.
  if (texts.size() == 1) GTEST_SKIP() << "the core's log started in an earlier test";
  for (const auto& [where, text] : texts) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
    }
  }
}

TEST_F(AppModelEndToEnd, AFailureReportCarriesAScrubbedTailAndTheUpdatersVersion) {
  Double one;
  log_directory_ = xdg_.root() / "report-logs";
  fs::create_directories(log_directory_);
  std::ofstream(log_directory_ / "Ostravane.log")
      << "upload of \"/home/ada/Ostravane/Team/Q3 plan.pdf\" failed\n"
      << "shared with ada.lovelace@example.com\n"
      << "GET " << one.service.base_url() << "/v1/files/ver_1?t=abc123 -> 500\n"
      << "sync pass ended\n";
  updater_version_ = "9.8.7";
  auto& m = model(one.service.base_url());
  ASSERT_TRUE(sign_in(m));
  ASSERT_TRUE(prefs_.set_bool("failureReports.enabled", true).has_value());
  m.report_failure("upload", "disk full", "0 of 10 bytes", m.session());
  ASSERT_TRUE(pump_until([&] { return !one.ai.reports().empty(); }));
  const auto report = one.ai.reports().front();
  const std::string sent = report.dump();
  EXPECT_EQ(report.value("app_version", ""), "9.8.7") << sent;
  for (const char* kept : {"<path>", "<email>", "<ticket>", "sync pass ended"}) {
    EXPECT_NE(sent.find(kept), std::string::npos) << kept << " in " << sent;
  }
  for (const char* gone : {"/home/ada", "plan.pdf", "ada.lovelace", "abc123"}) {
    EXPECT_EQ(sent.find(gone), std::string::npos) << gone << " in " << sent;
  }
}

TEST_F(AppModelEndToEnd, ABrowserSignInPollsUntilApprovedAndRunsTheChain) {
  Double one;
  one.auth.script_poll({AuthRoutes::Poll::Pending, AuthRoutes::Poll::Pair});
  auto& m = model(one.service.base_url());
  const auto waits = scheduler_->pending();
  m.start_browser_sign_in();
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() > waits; }));  // polled once
  EXPECT_EQ(m.browser_sign_in(), (BrowserSignIn{BrowserSignIn::Phase::waiting,
                                                "https://app.example.test/desktop?handle=h-123"}));
  EXPECT_EQ(prefs_.string("webURL"), "https://app.example.test");
  EXPECT_EQ(workspace_->opened.size(), 1u);
  EXPECT_FALSE(m.signed_in());
  scheduler_->advance(std::chrono::seconds(2));
  ASSERT_TRUE(pump_until([&] { return m.signed_in() && !m.spaces().empty(); }));
  // The chain's last step asks for the notifications; a refresh of our own
  // after it lets that answer arrive before the model goes.
  ASSERT_TRUE(pump_until([&] {
    for (const auto& r : one.service.requests()) {
      if (r.path == "/v1/notifications") return true;
    }
    return false;
  }));
  run(m.refresh_notifications());
  EXPECT_EQ(m.browser_sign_in(), BrowserSignIn{});
  EXPECT_EQ(m.spaces()[0].name, "My Space");
  EXPECT_EQ(m.session()->current_user(), m.user());
  ASSERT_TRUE(pump_until([&] { return domains() == std::vector<std::string>{"My Space"}; }));
}

// The uninstall forgets the sessions of every server the keyring holds
// (signed in at two, the second the current one), and no other service's
// item. The keyring is a private one on a bus of this test's own.
TEST_F(AppModelEndToEnd, TheUninstallForgetsEveryServersSessionInTheKeyring) {
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) GTEST_SKIP() << "no Secret Service: " << bus.reason();
  secrets_ = ostravane_platform::make_secret_service_store();
  const ostravane_platform::SecretQuery foreign{"ostravane.test.Other", "session", std::nullopt,
                                                "https://example.com:443"};
  ASSERT_EQ(secrets_->add(foreign, "kept", false), ostravane_platform::secret_status::kSuccess);
  Double one, two;
  const auto stored = [&](const std::string& url) {
    return ostravane_kit::KeychainTokenStore(std::string(ostravane_kit::kTokenService),
                                             std::nullopt, url, secrets_)
        .load()
        .has_value();
  };
  auto& m = model(one.service.base_url());
  ASSERT_TRUE(sign_in(m));
  ASSERT_TRUE(m.set_server_url(two.service.base_url()));
  ASSERT_TRUE(sign_in(m));
  ASSERT_TRUE(stored(one.service.base_url()));
  ASSERT_TRUE(stored(two.service.base_url()));

  run(m.reset_and_quit());
  EXPECT_FALSE(stored(one.service.base_url()));
  EXPECT_FALSE(stored(two.service.base_url()));
  EXPECT_EQ(secrets_->copy(foreign), "kept");
  EXPECT_TRUE(pump_until([&] { return workspace_->terminations == 1; }));
  secrets_->remove(foreign);
}

// A dropped file goes up into the space's "Shelf" folder and onto the
// shelf with the note; both are listed, newest first, and taken off.
TEST_F(AppModelEndToEnd, ANoteAndAFileGoOnTheShelfAndComeOff) {
  Double one;
  ostravane_testing::Gateway gateway{one.service, one.routes};
  const std::string film = one.spaces.add_space("Film");
  const fs::path clip = xdg_.root() / "Desktop" / "clip.mov";
  const std::string bytes(200'000, 'v');
  fs::create_directories(clip.parent_path());
  std::ofstream(clip, std::ios::binary) << bytes;
  auto& m = model(one.service.base_url());
  ASSERT_TRUE(sign_in(m));
  ASSERT_EQ(m.spaces().size(), 1u);

  m.add_to_shelf({clip}, "  see the brief  ");
  ASSERT_TRUE(pump_until([&] { return m.shelf().size() == 2 || m.last_error(); }));
  ASSERT_FALSE(m.last_error()) << *m.last_error();
  EXPECT_EQ(m.shelf()[0].kind, "text");
  EXPECT_EQ(m.shelf()[0].text, "see the brief");
  const auto file = m.shelf()[1];
  EXPECT_EQ(file.kind, "file");
  EXPECT_EQ(file.space_id, film);
  ASSERT_TRUE(file.node_id);
  // Committed whole, in a "Shelf" folder under the space's root; the
  // user's file stays where it was.
  const auto node = one.routes.node(*file.node_id);
  EXPECT_EQ(node["name"], "clip.mov");
  EXPECT_EQ(node["size"], bytes.size());
  const auto folder = one.routes.node(node["parent_id"].get<std::string>());
  EXPECT_EQ(folder["name"], "Shelf");
  EXPECT_EQ(folder["parent_id"], one.spaces.root(film));
  EXPECT_EQ(read_all(clip), bytes);

  m.remove_from_shelf(m.shelf()[0]);
  ASSERT_TRUE(pump_until([&] { return m.shelf().size() == 1 || m.last_error(); }));
  m.remove_from_shelf(m.shelf()[0]);
  ASSERT_TRUE(pump_until([&] { return m.shelf().empty() || m.last_error(); }));
  EXPECT_FALSE(m.last_error());
  EXPECT_EQ(one.work.shelf_size(film), 0u);
}

// The demo's sample account as the panel reads it: both notifications (one
// unread), the teammate's note on the shelf of the space it shows first, and
// the teammate's recent changes.
TEST_F(AppModelEndToEnd, TheDemosNotificationsAndShelfNoteReachTheModel) {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::Demo demo(service);
  auto& m = model(service.base_url());
  ASSERT_TRUE(run(m.send_code(ostravane_testing::Demo::kEmail)));
  ASSERT_TRUE(run(m.sign_in(ostravane_testing::Demo::kEmail, AuthRoutes::kCode, std::nullopt)));
  EXPECT_EQ(m.notifications().size(), 2u);
  EXPECT_EQ(m.unread_notification_count(), 1);
  EXPECT_EQ(m.current_shelf_space_id(), demo.team_space());
  // As the shelf section does when it appears.
  run(m.load_shelf());
  ASSERT_EQ(m.shelf().size(), 1u);
  EXPECT_EQ(m.shelf()[0].text, "Review the new home page before Friday");
  EXPECT_EQ(m.shelf()[0].author_name, "Mira Kovac");
  // The teammate's latest changes, which the panel's recent section lists.
  ASSERT_TRUE(pump_until([&] {
    return std::any_of(m.activity().begin(), m.activity().end(),
                       [](const auto& a) { return !a.by_me && a.name == "Design brief.md"; });
  }));
}

// The launcher's drive and team loaders over the same core: two spaces, one
// of them an organisation's.
TEST_F(AppModelEndToEnd, TheLaunchersLoadersReadDrivesAndTeams) {
  Double one;
  const auto studio = one.spaces.add_space("Studio", "manager");
  const auto films = one.spaces.add_space("Films", "editor");
  const std::string bo = "usr_01HZY3J5W6KQ9X8M2N4P7R0B01";
  const std::string cy = "usr_01HZY3J5W6KQ9X8M2N4P7R0C01";
  one.spaces.add_member(studio, bo, "Bo", "bo@example.com", "viewer");
  one.spaces.add_member(films, cy, "Cy", "cy@example.com", "manager");
  one.spaces.set_space_org(films, one.account.add_org("Acme"));
  auto& m = model(one.service.base_url());
  ASSERT_TRUE(sign_in(m));
  ASSERT_TRUE(pump_until([&] { return m.spaces().size() >= 2; }));

  LauncherServices ls;
  ls.search = std::make_shared<MemorySearchModel>();
  ls.clipboard = std::make_shared<MemoryClipboardHistory>();
  ls.arranger = std::make_shared<RecordingArranger>();
  ls.prefs = prefs_;
  LauncherModel launcher(m, std::move(ls));

  launcher.show(LauncherRoute::of(LauncherRoute::Kind::team));
  ASSERT_TRUE(pump_until([&] { return launcher.team_loaded(); }));
  // Each space's members, in the spaces' order.
  std::vector<std::string> expected;
  for (const auto& space : m.spaces()) {
    if (space.id == studio) expected.push_back(studio + "/" + bo);
    if (space.id == films) expected.push_back(films + "/" + cy);
  }
  std::vector<std::string> got;
  for (const auto& e : launcher.team()) {
    if (e.member.user.id == bo || e.member.user.id == cy) {
      got.push_back(e.space.id + "/" + e.member.user.id);
    }
  }
  EXPECT_EQ(got, expected);

  launcher.show(LauncherRoute::of(LauncherRoute::Kind::spaces));
  ASSERT_TRUE(pump_until([&] { return launcher.drive_info().contains(films); }));
  EXPECT_EQ(launcher.drive_info().at(films).shared_by, "Acme");
  const auto rows = launcher.items();
  const auto row =
      std::ranges::find_if(rows, [&](const auto& r) { return r.id == "space-" + films; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->subtitle, "Shared by Acme");
}

// The desktop's search index over the core's own feed, into a real index
// file: what the desktop shell would find, by identifier with its
// description.
class SpotlightEndToEnd : public AppModelEndToEnd {
 protected:
  SpotlightEndToEnd() { search_index_ = spotlight_; }
  ~SpotlightEndToEnd() override {
    model_.reset();
    search_index_.reset();
    spotlight_.reset();
  }

  std::map<std::string, std::string> indexed() {
    std::promise<std::vector<std::string>> found;
    fts_->search({"Ostravane"}, std::nullopt,
                 [&](auto ids) { found.set_value(ids.value_or(std::vector<std::string>{})); });
    std::promise<std::vector<ostravane_platform::SearchIndexMeta>> described;
    fts_->describe(found.get_future().get(), [&](auto metas) {
      described.set_value(metas.value_or(std::vector<ostravane_platform::SearchIndexMeta>{}));
    });
    std::map<std::string, std::string> out;
    for (const auto& meta : described.get_future().get()) {
      EXPECT_FALSE(out.contains(meta.identifier)) << meta.identifier;
      out[meta.identifier] = meta.display_name + " in " + meta.description;
    }
    return out;
  }
  // Pulls the space into the mirror, then runs passes until none runs (the
  // model starts its own as the session reports changes).
  void pull_and_index(AppModel& m, const std::string& space) {
    const auto pulled = run(m.session()->core().pull(space));
    ASSERT_TRUE(pulled) << ostravane_bindings::describe(pulled.error());
    run(spotlight_->sync_and_wait());
    ASSERT_TRUE(pump_until([&] { return !spotlight_->running(); }));
  }

  std::shared_ptr<ostravane_platform::FtsSearchIndex> fts_ =
      std::make_shared<ostravane_platform::FtsSearchIndex>(
          ostravane_platform::FtsSearchIndex::Options{
              .file = xdg_.root() / "index" / "search-index.sqlite", .main = main_});
  std::shared_ptr<SpotlightIndex> spotlight_ = std::make_shared<SpotlightIndex>(
      SpotlightIndex::Options{.sink = fts_, .prefs = prefs_, .main = main_});
};

TEST_F(SpotlightEndToEnd, TheIndexFollowsTheSpaceAndEmptiesAtSignOut) {
  Double one;
  const auto sp = one.spaces.add_space("Design");
  const auto root = one.spaces.root(sp);
  const auto clients = one.spaces.create(sp, root, "Clients", "dir");
  const auto acme = one.spaces.create(sp, clients, "Acme", "dir");
  const auto brief = one.spaces.create(sp, acme, "brief.pdf", "file", {}, "application/pdf");
  const auto notes = one.spaces.create(sp, root, "notes.txt");
  auto& m = model(one.service.base_url());
  ASSERT_TRUE(sign_in(m));
  ASSERT_TRUE(pump_until(
      [&] { return std::ranges::any_of(m.spaces(), [&](const auto& s) { return s.id == sp; }); }));

  // The first pass writes the nested folders whole.
  pull_and_index(m, sp);
  auto id = [&](const std::string& node) { return sp + "." + node; };
  EXPECT_EQ(indexed(), (std::map<std::string, std::string>{
                           {id(clients), "Clients in Ostravane · Design"},
                           {id(acme), "Acme in Ostravane · Design › Clients"},
                           {id(brief), "brief.pdf in Ostravane · Design › Clients › Acme"},
                           {id(notes), "notes.txt in Ostravane · Design"},
                       }));

  // A renamed folder rewrites what it holds, under the same identifiers;
  // a deleted file leaves.
  one.spaces.rename(sp, clients, "Customers");
  one.spaces.remove(sp, notes);
  pull_and_index(m, sp);
  EXPECT_EQ(indexed(), (std::map<std::string, std::string>{
                           {id(clients), "Customers in Ostravane · Design"},
                           {id(acme), "Acme in Ostravane · Design › Customers"},
                           {id(brief), "brief.pdf in Ostravane · Design › Customers › Acme"},
                       }));

  // After a sign-out nothing of the account can be found.
  m.session()->sign_out();
  m.signed_out();
  ASSERT_TRUE(pump_until([&] { return indexed().empty(); }));
  run(spotlight_->sync_and_wait());
  EXPECT_TRUE(indexed().empty());
}

}  // namespace
}  // namespace ostravane_app
