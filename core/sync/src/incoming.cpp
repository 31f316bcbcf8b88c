// The reading side of uploads in flight: ServerWatch and WaitingFetcher.

#include "ostravane_sync/incoming.hpp"

#include <algorithm>
#include <utility>

#include "ostravane_apiclient/nodes.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
using ostravane_types::model::NodeInfo;

// Lets a reader wait for chunks of a file that is still being uploaded. `WaitingFetcher` repeats a
// request answered with not found, and from time to time asks its `UploadWatch` whether waiting
// still makes sense. `ServerWatch` answers by fetching the node and having `liveness_of` judge it
// against the manifest hash being read.
CoreError uploaded_again(const std::string& name) {
  return CoreError::conflict(name + " is being uploaded again; open it again");
}

// Judges a node in order: deleted, still uploading this manifest, uploading another one, without
// any version, landed. An error means that waiting is pointless.
Result<Liveness> liveness_of(const NodeInfo& node, const ostravane_types::hash::ChunkHash& hash,
                             std::int64_t now_ms) {
  if (node.deleted) return std::unexpected(CoreError::not_found(node.name + " was deleted"));
  if (node.incoming && node.incoming->manifest_hash == hash) {
    // An update stamped later than the local clock counts as age 0: with now at 1000 and the
    // update at 1500, the age is 0, not -500. An age equal to the limit is not yet stalled.
    const std::int64_t age_ms =
        std::max<std::int64_t>(0, now_ms - node.incoming->updated_at.unix_ms());
    const bool stalled = age_ms > std::chrono::milliseconds(kIncomingStallLimit).count();
    if (stalled) {
      return std::unexpected(CoreError::network(node.incoming->by_name + "'s upload of " +
                                                node.name + " has stalled"));
    }
    return Liveness{false, node.name};
  }
  if (node.incoming) return std::unexpected(uploaded_again(node.name));
  if (!node.head_version_id) {
    return std::unexpected(CoreError::not_found("the upload of " + node.name + " was cancelled"));
  }
  // Only the existence of a head version is known here, not that it has this manifest. That is why
  // `wait_for` gives a landed node just one more round.
  return Liveness{true, node.name};
}

ServerWatch::ServerWatch(ostravane_apiclient::ApiClient api, ostravane_types::id::SpaceId space,
                         ostravane_types::id::NodeId node, ostravane_types::hash::ChunkHash hash,
                         WallClock wall_ms)
    : api_(std::move(api)),
      space_(std::move(space)),
      node_(std::move(node)),
      manifest_hash_(hash),
      wall_ms_(wall_ms ? std::move(wall_ms) : WallClock(now_ms)) {}

asio::awaitable<Result<Liveness>> ServerWatch::alive() {
  // Copies what it needs into the frame, so no member is touched after the request has been
  // awaited.
  auto api = api_;
  auto space = space_;
  auto node = node_;
  const auto hash = manifest_hash_;
  auto wall = wall_ms_;
  auto asking = ostravane_apiclient::node(std::move(api), std::move(space), std::move(node));
  auto got = co_await std::move(asking);
  if (!got) co_return std::unexpected(got.error());
  co_return liveness_of(*got, hash, static_cast<std::int64_t>(wall()));
}

WaitingFetcher::WaitingFetcher(std::shared_ptr<ChunkFetcher> inner,
                               std::shared_ptr<UploadWatch> watch,
                               std::shared_ptr<ostravane_runtime::Clock> clock,
                               ostravane_runtime::Clock::duration retry_interval,
                               ostravane_runtime::Clock::duration alive_check_after)
    : inner_(std::move(inner)),
      watch_(std::move(watch)),
      clock_(std::move(clock)),
      retry_interval_(retry_interval),
      alive_check_after_(alive_check_after) {}

asio::awaitable<Result<ostravane_cache::Bytes>> WaitingFetcher::get(ChunkRef chunk) {
  // The two zeros are placeholders: a whole-chunk request ignores the range.
  return wait_for(chunk, false, 0, 0);
}

asio::awaitable<Result<ostravane_cache::Bytes>> WaitingFetcher::get_slice(ChunkRef chunk,
                                                                          std::uint32_t start,
                                                                          std::uint32_t end) {
  return wait_for(chunk, true, start, end);
}

// Reads members after every wait, so the fetcher must outlive the call.
asio::awaitable<Result<ostravane_cache::Bytes>> WaitingFetcher::wait_for(ChunkRef chunk, bool slice,
                                                                         std::uint32_t start,
                                                                         std::uint32_t end) {
  auto wait_start = clock_->now();
  // Set once a check found the node alive only through a head version: if
  // the chunk is still missing at the next check, it never comes.
  bool landed_before = false;
  for (;;) {
    auto asking = slice ? inner_->get_slice(chunk, start, end) : inner_->get(chunk);
    auto answer = co_await std::move(asking);
    // Only not found can mean that the chunk is yet to come; bytes and other errors go straight
    // back.
    if (answer || answer.error().kind() != CoreError::Kind::NotFound) co_return answer;
    // With instant answers, a pause of 2 s and a check after 10 s, the sixth attempt is the first
    // to check.
    if (clock_->now() - wait_start >= alive_check_after_) {
      auto checking = watch_->alive();
      auto alive = co_await std::move(checking);
      if (!alive) co_return std::unexpected(alive.error());
      if (alive->landed && landed_before) co_return std::unexpected(uploaded_again(alive->name));
      // Overwritten at each check, so only two landed answers in a row end the wait.
      landed_before = alive->landed;
      wait_start = clock_->now();
    }
    auto pause = clock_->sleep(retry_interval_);
    co_await std::move(pause);
  }
}

}  // namespace ostravane_sync
