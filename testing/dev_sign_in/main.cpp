// ostravane_dev_sign_in: signs the sample account of the service double's
// demo in, through OstravaneSession, in the profile the environment names
// (scripts/run.sh points the XDG folders at build/dev-profile and keeps the
// secrets in files there), so that the application starts signed in. A
// development tool only.
//
//   ostravane_dev_sign_in [--email ADDRESS] [--code CODE]
//
// The server is the profile's configured one (OstravaneConfig). Prints
// "signed in as <e-mail> on <server>" and exits 0; a failure says why and
// exits 1.

#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/demo.hpp"

int main(int argc, char** argv) {
  std::string email = ostravane_testing::Demo::kEmail;
  std::string code = ostravane_testing::AuthRoutes::kCode;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--email" && i + 1 < argc) {
      email = argv[++i];
    } else if (arg == "--code" && i + 1 < argc) {
      code = argv[++i];
    } else {
      std::fprintf(stderr, "usage: ostravane_dev_sign_in [--email ADDRESS] [--code CODE]\n");
      return 2;
    }
  }

  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());

  const std::string server = ostravane_kit::OstravaneConfig::server_url();
  auto tokens = std::make_shared<ostravane_kit::KeychainTokenStore>(
      std::string(ostravane_kit::kTokenService), ostravane_kit::OstravaneConfig::keychain_group(),
      server);
  auto made = ostravane_kit::OstravaneSession::make(
      server, ostravane_kit::OstravaneConfig::data_directory(), tokens);
  int status = 1;
  if (!made) {
    std::fprintf(stderr, "sign-in: no session: %s\n",
                 ostravane_bindings::describe(made.error()).c_str());
  } else {
    auto session = *made;
    boost::asio::thread_pool pool(1);
    auto sent =
        boost::asio::co_spawn(pool, session->send_code(email), boost::asio::use_future).get();
    if (!sent) {
      std::fprintf(stderr, "sign-in: the code could not be sent: %s\n",
                   ostravane_bindings::describe(sent.error()).c_str());
    } else {
      auto user = boost::asio::co_spawn(pool, session->sign_in(email, code, std::nullopt),
                                        boost::asio::use_future)
                      .get();
      if (!user) {
        std::fprintf(stderr, "sign-in: %s\n", ostravane_bindings::describe(user.error()).c_str());
      } else {
        std::printf("signed in as %s on %s\n", user->email.c_str(), server.c_str());
        status = 0;
      }
    }
    pool.join();
    session.reset();
  }
  main->stop();
  ostravane_platform::MainExecutor::install(nullptr);
  return status;
}
