#pragma once
// What the end-to-end suites over the library's core share: the Qt main
// executor installed as the process's, the library's entries in use, the
// provider stand-in as the system, a session's secrets and settings in a
// home of their own, the app model over them signed in against the service
// double on loopback, and the order in which all of it goes. A suite's
// fixture derives from LibraryEndToEnd and keeps only what is its own; its
// double derives from SignInDouble and adds its routes. The test's thread
// is the main thread (the Qt event loop).

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app::testing {

// The service double with the routes a sign-in needs; a suite's double
// adds its own after these.
struct SignInDouble {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  ostravane_testing::AuthRoutes auth{service, routes};
  ostravane_testing::SpaceModel spaces{service, routes};
};

class LibraryEndToEnd : public ::testing::Test {
 protected:
  // `prefs_suite` names the settings' file; `extension`, when given, is
  // what the provider stand-in hosts for each domain.
  explicit LibraryEndToEnd(const std::string& prefs_suite,
                           ostravane_platform::ProviderHost::ExtensionFactory extension = nullptr)
      : host_(ostravane_platform::ProviderHost::start(
            {xdg_.root() / "provider", std::move(extension)})),
        prefs_(*ostravane_platform::Defaults::suite(prefs_suite)) {
    ostravane_testing::qt_application();
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    before_ = ostravane_platform::MainExecutor::install(main_);
    // Installed for the rest of the process: a task still holding a core
    // when the main executor goes releases it through the entries.
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    EXPECT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  }
  // After the test, with the whole fixture still there: the suite's own
  // models on the app model, then the model, then the provider stand-in
  // once the system's calls still open have completed (their answers reach
  // the main thread), and the main executor last. The suite's other members
  // (its double among them) go after, with the fixture.
  void TearDown() override {
    drop_own_models();
    model_.reset();
    ostravane_testing::pump_until([] { return true; });
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    ostravane_testing::pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }
  // What a suite made over the app model (views, panes, windows), released
  // before it in the order they must go.
  virtual void drop_own_models() {}

  // A model's services over the library's core in this fixture's data
  // folder, with its secrets, settings, workspace and windows.
  AppServices services() {
    AppServices s = library_services(main_, scheduler_, secrets_, prefs_, data_);
    s.workspace = workspace_;
    s.windows = windows_;
    return s;
  }
  // The model over `s`, started, `server` stored as the configured address
  // before it is made.
  AppModel& start_model(const std::string& server, AppServices s) {
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(server).has_value());
    model_ = std::make_unique<AppModel>(std::move(s));
    model_->start();
    return *model_;
  }
  AppModel& start_model(const std::string& server) { return start_model(server, services()); }
  // Signed in as Ada with the double's code.
  bool sign_in(AppModel& m) {
    if (!run(m.send_code("ada@example.com"))) return false;
    return run(
        m.sign_in("ada@example.com", ostravane_testing::AuthRoutes::kCode, std::string("Ada")));
  }
  // Until the model lists the space `id` (any space when empty).
  bool until_listed(const std::string& id = {}) {
    return ostravane_testing::pump_until([&] {
      return std::ranges::any_of(model_->spaces(),
                                 [&](const auto& s) { return id.empty() || s.id == id; });
    });
  }

  // Until the session's realtime loop has caught up the spaces it listed
  // at sign-in. The loop asks for its socket only once each of those pulls
  // has ended, so the socket's upgrade in `service`'s log marks the end of
  // them; with the upgrade refused, nothing in the loop pulls again. From
  // here on the mirror changes only when the test or the model pulls.
  bool until_caught_up(const ostravane_testing::ServiceDouble& service) {
    return ostravane_testing::pump_until([&] {
      return std::ranges::any_of(service.requests(),
                                 [](const auto& r) { return r.path == "/v1/ws"; });
    });
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return run_on_main(*main_, std::move(operation));
  }
  void run(boost::asio::awaitable<void> operation) { run_on_main(*main_, std::move(operation)); }

  ostravane_testing::XdgHome xdg_;
  std::filesystem::path data_ = xdg_.root() / "core";
  std::shared_ptr<ostravane_platform::ProviderHost> host_;
  std::shared_ptr<ostravane_platform::SecretStore> secrets_ =
      ostravane_platform::make_file_secret_store(xdg_.root() / "secrets");
  Prefs prefs_;
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace_ =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  std::shared_ptr<RecordingAppWindows> windows_ = std::make_shared<RecordingAppWindows>();
  std::unique_ptr<AppModel> model_;
};

}  // namespace ostravane_app::testing
