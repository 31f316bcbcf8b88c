// Runs the service double on its own:
//   ostravane_service_double [--port N] [--threads N] [--routes FILE] [--demo]
// FILE holds a JSON array of routes:
//   [{"method": "GET", "path": "/v1/spaces", "status": 200,
//     "json": {...} | "text": "...", "headers": {"Name": "value"}}]
// --demo serves the stateful routes with a sample account and content
// (demo.hpp). The double prints its base URL (and, in the demo, a second
// line with the account) and serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/demo.hpp"
#include "ostravane_testing/service_double.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::size_t threads = 1;
  std::string routes_file;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::stoul(argv[++i]));
    } else if (arg == "--routes" && i + 1 < argc) {
      routes_file = argv[++i];
    } else if (arg == "--demo") {
      demo = true;
    } else {
      std::cerr << "usage: ostravane_service_double [--port N] [--threads N] [--routes FILE] "
                   "[--demo]\n";
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  ostravane_testing::ServiceDouble service(port, threads);
  if (!routes_file.empty()) {
    std::ifstream in(routes_file);
    auto routes = nlohmann::json::parse(in, nullptr, false);
    if (!routes.is_array()) {
      std::cerr << "routes file is not a JSON array\n";
      return 2;
    }
    for (const auto& r : routes) {
      ostravane_testing::Reply reply;
      unsigned status = r.value("status", 200u);
      if (r.contains("json")) {
        reply = ostravane_testing::Reply::json(status, r["json"]);
      } else {
        reply = ostravane_testing::Reply::text(status, r.value("text", ""));
      }
      if (r.contains("headers")) {
        for (const auto& [k, v] : r["headers"].items()) reply.with_header(k, v.get<std::string>());
      }
      service.on(r.value("method", "GET"), r.value("path", "/"), reply);
    }
  }
  std::unique_ptr<ostravane_testing::Demo> content;
  if (demo) content = std::make_unique<ostravane_testing::Demo>(service);
  std::cout << service.base_url() << std::endl;
  if (demo) {
    std::cout << "demo account " << ostravane_testing::Demo::kEmail << ", e-mail code "
              << ostravane_testing::AuthRoutes::kCode << std::endl;
  }
  int sig = 0;
  sigwait(&signals, &sig);
  service.stop();
  return 0;
}
