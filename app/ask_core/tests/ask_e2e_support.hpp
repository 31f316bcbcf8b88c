#pragma once
// What the chat engine's end-to-end tests share: an awaitable run to its end
// on the main thread (the Qt event loop pumped meanwhile), and the app model
// over the library's core, signed in to the service double by e-mail code.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app::testing {

template <class T>
T await_on_main(ostravane_platform::MainExecutor& main, boost::asio::awaitable<T> operation) {
  std::optional<T> out;
  spawn_main(main, [](auto op, std::optional<T>& out) -> boost::asio::awaitable<void> {
    out.emplace(co_await std::move(op));
  }(std::move(operation), out));
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return out.has_value(); }));
  return std::move(*out);
}

// The model signed in as Ada at `server`, its core's data under `data`; none
// (with the failure recorded) when a step fails.
inline std::unique_ptr<AppModel> signed_in_model(
    const std::shared_ptr<ostravane_platform::MainExecutor>& main, const std::string& server,
    const std::filesystem::path& data) {
  EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(server).has_value());
  AppServices s;
  s.main = main;
  s.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
  auto store = std::make_shared<ostravane_kit::MemoryTokenStore>();
  s.token_store = [store](const std::string&) { return store; };
  s.data_directory = data;
  auto model = std::make_unique<AppModel>(std::move(s));
  model->make_session();
  if (!model->session()) {
    ADD_FAILURE() << "no session";
    return nullptr;
  }
  if (!await_on_main(*main, model->session()->send_code("ada@example.com"))) {
    ADD_FAILURE() << "the code was not sent";
    return nullptr;
  }
  if (!await_on_main(*main, model->session()->sign_in(
                                "ada@example.com", ostravane_testing::AuthRoutes::kCode, "Ada"))) {
    ADD_FAILURE() << "the sign-in failed";
    return nullptr;
  }
  return model;
}

}  // namespace ostravane_app::testing
