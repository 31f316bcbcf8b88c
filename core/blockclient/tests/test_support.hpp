#pragma once
// A block client against the service double's gateway, on a runtime whose
// clock moves by hand, with a ticket provider the test can watch.

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_blockclient/chunk_source.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_blockclient::testing {

using namespace std::chrono_literals;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Gateway;
using ostravane_testing::ServiceDouble;

// Issues the gateway's tickets directly; counts its calls and can be told
// to fail.
class GatewayTickets final : public TicketProvider {
 public:
  explicit GatewayTickets(Gateway& gateway) : gateway_(gateway) {}

  boost::asio::awaitable<Result<BlockTicket>> renew() override {
    ++calls;
    if (failure) co_return std::unexpected(*failure);
    co_return BlockTicket{gateway_.url(), gateway_.issue_ticket()};
  }

  std::atomic<int> calls{0};
  std::optional<CoreError> failure;

 private:
  Gateway& gateway_;
};

// The process's log, at level debug, in a folder that lasts as long as the
// process; its lines so far.
inline std::vector<std::string> debug_log_lines() {
  static ostravane_testing::TempDir logs{"ostravane-blockclient-log"};
  static const std::string path =
      ostravane_log::start_logging(logs.path().string(), "blockclient", "debug");
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline ChunkRef ref_of(const std::string& bytes, std::uint64_t offset = 0) {
  return ChunkRef{ChunkHash::of(bytes), offset, static_cast<std::uint32_t>(bytes.size())};
}

inline std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class GatewayTest : public ::testing::Test {
 protected:
  ServiceDouble service;
  ApiRoutes api{service};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Gateway gateway{service, api, [c = clock] { return c->now(); }};
  Runtime rt{RuntimeOptions{.worker_threads = 4, .clock = clock}};
  BlockClient client = make_client();
  std::shared_ptr<GatewayTickets> tickets = std::make_shared<GatewayTickets>(gateway);
  ostravane_testing::TempDir dir{"ostravane-blockclient"};

  BlockClient make_client() {
    BlockClient c(rt);
    // The driver below moves time to every deadline; an attempt limit
    // asleep beside a request in flight would fire at once.
    c.attempt_limit = Clock::duration::zero();
    c.limits()->upload.set_rate(0);
    c.limits()->download.set_rate(0);
    return c;
  }

  BlockTicket first_ticket() { return BlockTicket{gateway.url(), gateway.issue_ticket()}; }

  std::shared_ptr<ChunkSource> source() { return client.chunk_source(first_ticket(), tickets); }

  // Runs `work` while moving the clock to each next deadline (and `late`
  // beyond it, as a loaded machine wakes its sleepers) as soon as a task
  // sleeps; gives the result and the clock time that passed.
  template <class T>
  auto drive(boost::asio::awaitable<T> work, Clock::duration late = {}) {
    auto start = clock->now();
    auto task = rt.spawn(std::move(work));
    while (!task.is_finished()) {
      if (!clock->wait_for_sleepers(1, 2ms)) continue;
      if (auto next = clock->next_deadline(); next && *next > clock->now()) {
        clock->advance(*next - clock->now() + late);
      }
    }
    auto result = task.wait();
    return std::pair{std::move(result), clock->now() - start};
  }
};

}  // namespace ostravane_blockclient::testing
