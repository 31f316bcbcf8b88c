// The progress reporter of an announced upload: teammates who open the file
// while it arrives see how far it got, and the service sees it alive.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
using ostravane_apiclient::ApiClient;
using ostravane_types::hash::ChunkHash;

namespace {

asio::awaitable<void> report_incoming_loop(ApiClient api, id::SpaceId space, id::NodeId node,
                                           ChunkHash hash, std::uint64_t size,
                                           std::shared_ptr<Transfer> transfer,
                                           std::shared_ptr<ostravane_runtime::Clock> clock) {
  // The first tick always reports: no count equals the largest one.
  std::uint64_t last_done = std::numeric_limits<std::uint64_t>::max();
  auto last_at = clock->now();
  for (;;) {
    co_await clock->sleep(kIncomingReportPeriod);
    const std::uint64_t done = std::min(size, transfer ? transfer->counts().first : 0);
    if (done == last_done && clock->now() - last_at < kIncomingIdleReport) continue;
    auto reporting = ostravane_apiclient::report_incoming(api, space, node, hash, done);
    auto reported = co_await std::move(reporting);
    // A refused or lost report changes nothing: the next tick tries again.
    if (reported) {
      last_done = done;
      last_at = clock->now();
    }
  }
}

}  // namespace

ostravane_runtime::Task<void> SyncEngine::spawn_incoming_reporter(
    id::SpaceId space, id::NodeId node, ChunkHash hash, std::uint64_t size,
    std::shared_ptr<Transfer> transfer) {
  return api_.runtime().spawn(report_incoming_loop(api_, std::move(space), std::move(node), hash,
                                                   size, std::move(transfer), clocks_.monotonic));
}

}  // namespace ostravane_sync
