// Offline folders and "Keep downloaded": what keeping a folder here would
// take, keeping its files (or only its videos' proxies) here, and the pin
// of one node.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ops.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// Whole seconds to move `bytes` at `rate` bytes a second, rounded up; a rate
// of 0 counts as 1.
std::uint64_t secs_for(std::uint64_t bytes, std::uint64_t rate) {
  // Without this, a planning speed of 0 would divide by zero on the next line.
  if (rate == 0) rate = 1;
  // The remainder does the rounding, since adding rate - 1 to bytes first could wrap for very
  // large totals. 10 bytes at 4 a second give 2 + 1 = 3, 8 bytes give 2, and 0 bytes give 0.
  return bytes / rate + (bytes % rate != 0 ? 1 : 0);
}

// A video for the proxies mode: a media type that begins with "video/",
// compared exactly.
bool is_video(const model::NodeInfo& file) {
  // A file with no media type is not a video, whatever its name says.
  return file.mime && std::string_view(*file.mime).starts_with("video/");
}

// The totals come from the service's folder_size answer, not from the mirror, so no pull is needed
// first. The space id is parsed before the node id: when both are bad, the error is about the
// space.
asio::awaitable<Outcome<FfiOfflineEstimate>> estimate_body(std::shared_ptr<SyncEngine> engine,
                                                           std::string space_text,
                                                           std::string node_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  auto ask = ostravane_apiclient::folder_size(engine->api(), *space, *node);
  auto size = co_await std::move(ask);
  if (!size) co_return failed(size.error());
  const auto [speed, measured] = engine->planning_speed();
  // Both durations use the same speed, so they can be compared: at 40 bytes a second, 1000 bytes
  // of originals take 25 s and 90 bytes of proxies 3 s.
  co_return FfiOfflineEstimate{.files = size->files,
                               .folders = size->folders,
                               .bytes = size->bytes,
                               .largest = size->largest,
                               .videos = size->videos,
                               .proxy_files = size->proxy_files,
                               .proxy_bytes = size->proxy_bytes,
                               .bytes_per_sec = speed,
                               .speed_measured = measured,
                               .originals_secs = secs_for(size->bytes, speed),
                               .proxies_secs = secs_for(size->proxy_bytes, speed)};
}

// The proxies of the videos under the node, one after another.
asio::awaitable<Outcome<FfiOfflineResult>> fetch_proxies(std::shared_ptr<SyncEngine> engine,
                                                         id::SpaceId space, id::NodeId node) {
  auto files = engine->files_under(node);
  if (!files) co_return failed(files.error());
  FfiOfflineResult result;
  for (const auto& file : *files) {
    // Skipped files enter neither count, so files + without_proxy is the number of videos with a
    // head version, not of files under the node.
    if (!is_video(file) || !file.head_version_id) continue;
    auto fetch = engine->rendition_file(space, *file.head_version_id, "proxy");
    auto proxy = co_await std::move(fetch);
    // The first failure ends the call and drops the counts so far; proxies fetched before it are
    // not removed here.
    if (!proxy) co_return failed(proxy.error());
    // A missing proxy is an empty value, not an error: three videos of which one has none give
    // files 2 and without_proxy 1.
    if (*proxy) {
      ++result.files;
    } else {
      ++result.without_proxy;
    }
  }
  co_return result;
}

asio::awaitable<Outcome<FfiOfflineResult>> make_offline_body(std::shared_ptr<SyncEngine> engine,
                                                             std::string space_text,
                                                             std::string node_text,
                                                             bool proxies_only, bool on) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  // Everything below reads the mirror only, so it is brought up to date
  // first whatever is asked.
  auto pulling = ostravane_sync::pull(engine, *space);
  // A failed pull ends the call before the walk, so nothing is kept or released on the strength of
  // an old listing.
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return failed(pulled.error());

  if (proxies_only) {
    // Turning the proxies mode off changes nothing beyond the pull; the counts are zero.
    if (!on) co_return FfiOfflineResult{};
    // Both ids can be moved because this branch always returns.
    auto fetching = fetch_proxies(engine, std::move(*space), std::move(*node));
    auto fetched = co_await std::move(fetching);
    co_return fetched;
  }

  // The node id is not moved here: files_under needs it after the walk.
  auto walking = engine->offline_walk(*node, on);
  auto walked = co_await std::move(walking);
  if (!walked) co_return failed(walked.error());
  if (!on) co_return FfiOfflineResult{};
  // Counted after the walk, and files of every media type count, unlike in the proxies mode.
  auto files = engine->files_under(*node);
  if (!files) co_return failed(files.error());
  co_return FfiOfflineResult{.files = files->size(), .without_proxy = 0};
}

// Unlike make_offline_body, this takes no space and does not pull first: the walk starts from what
// the engine already holds.
asio::awaitable<Outcome<void>> set_pinned_body(std::shared_ptr<SyncEngine> engine,
                                               std::string node_text, bool pinned) {
  OSTRAVANE_CO_TRY(node, nid(node_text));
  auto walking = engine->offline_walk(std::move(*node), pinned);
  auto walked = co_await std::move(walking);
  if (!walked) co_return failed(walked.error());
  co_return Outcome<void>{};
}

}  // namespace

Call<FfiOfflineEstimate> OstravaneCore::offline_estimate(std::string space_id,
                                                         std::string node_id) {
  return spawn_call<FfiOfflineEstimate>(
      *runtime_, estimate_body(engine_, std::move(space_id), std::move(node_id)));
}

// The body takes the engine pointer and the strings by value, so they live in the coroutine's
// frame after this function has returned.
Call<FfiOfflineResult> OstravaneCore::make_offline(std::string space_id, std::string node_id,
                                                   bool proxies_only, bool on) {
  return spawn_call<FfiOfflineResult>(
      *runtime_,
      make_offline_body(engine_, std::move(space_id), std::move(node_id), proxies_only, on));
}

Call<void> OstravaneCore::set_pinned(std::string node_id, bool pinned) {
  return spawn_call<void>(*runtime_, set_pinned_body(engine_, std::move(node_id), pinned));
}

}  // namespace ostravane_core
