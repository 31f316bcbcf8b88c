#pragma once
// What the model's suites share: running a model operation to its end on
// the main thread (the Qt event loop), and the registered file-manager
// locations.

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app::testing {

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
