#pragma once
// What the model's suites share: running a model operation to its end on
// the main thread (the Qt event loop), the registered file-manager
// locations, and the services of a model over the library's core.

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app::testing {

// A model's services for a run over the library's core against the service
// double: its session's tokens in `secrets`, its settings in `prefs`, its
// core's data under `data`, every desktop seam a recording stand-in (a test
// replaces the ones it looks at), and a clock before the double's sign-in
// page expires.
inline AppServices library_services(std::shared_ptr<ostravane_platform::MainExecutor> main,
                                    std::shared_ptr<ostravane_kit::ManualScheduler> scheduler,
                                    std::shared_ptr<ostravane_platform::SecretStore> secrets,
                                    const Prefs& prefs, const std::filesystem::path& data) {
  AppServices s;
  s.main = std::move(main);
  s.scheduler = std::move(scheduler);
  s.token_store = [secrets](const std::string& url) {
    return std::make_shared<ostravane_kit::KeychainTokenStore>(
        std::string(ostravane_kit::kTokenService), std::nullopt, url, secrets);
  };
  s.secrets = std::move(secrets);
  s.prefs = prefs;
  s.data_directory = data;
  s.notifier = std::make_shared<ostravane_platform::RecordingNotifier>();
  s.workspace = std::make_shared<ostravane_platform::RecordingWorkspace>();
  s.network = std::make_shared<ManualNetworkWatch>();
  s.search_index = std::make_shared<RecordingSearchIndex>();
  s.windows = std::make_shared<RecordingAppWindows>();
  s.contents = std::make_shared<FixedWindowContents>();
  s.make_updater = [](std::function<std::string()>) {
    return std::make_unique<RecordingUpdateChecker>();
  };
  s.command_line = std::make_shared<RecordingCommandLineLink>();
  s.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
  return s;
}

template <class T>
T run_on_main(ostravane_platform::MainExecutor& main, boost::asio::awaitable<T> operation) {
  std::optional<T> out;
  spawn_main(main, [](auto op, std::optional<T>& out) -> boost::asio::awaitable<void> {
    out.emplace(co_await std::move(op));
  }(std::move(operation), out));
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return out.has_value(); }));
  return out.value_or(T{});
}

inline void run_on_main(ostravane_platform::MainExecutor& main,
                        boost::asio::awaitable<void> operation) {
  bool done = false;
  spawn_main(main, [](auto op, bool& done) -> boost::asio::awaitable<void> {
    co_await std::move(op);
    done = true;
  }(std::move(operation), done));
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return done; }));
}

// The registered domains, as "identifier name" or, with `names_only`, as
// their names.
inline std::vector<std::string> domains(bool names_only = false) {
  std::promise<std::vector<std::string>> listed;
  ostravane_platform::ProviderManager::get_domains([&](auto r) {
    std::vector<std::string> out;
    for (const auto& d : r.value_or(std::vector<ostravane_platform::Domain>{})) {
      out.push_back(names_only ? d.display_name : d.identifier.text() + " " + d.display_name);
    }
    listed.set_value(out);
  });
  return listed.get_future().get();
}

}  // namespace ostravane_app::testing
