// Settings every process on the data directory obeys: stored in the shared
// settings table, copied into this engine's live objects at creation, after
// each change made here, and every second by the watch.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
namespace keys = ostravane_localdb::settings;

namespace {

constexpr auto kWatchPeriod = std::chrono::seconds(1);

// The watch: a tick at once, then one a second on the runtime's clock, late
// ticks fired back to back. Between ticks it holds the engine only weakly.
boost::asio::awaitable<void> watch_settings(std::weak_ptr<SyncEngine> weak,
                                            std::shared_ptr<ostravane_runtime::Clock> clock) {
  auto next = clock->now();
  for (;;) {
    co_await clock->sleep_until(next);
    {
      auto engine = weak.lock();
      if (!engine) co_return;
      engine->apply_transfer_settings();
    }
    next += kWatchPeriod;
  }
}

}  // namespace

std::optional<std::string> SyncEngine::read_setting(std::string_view key) {
  auto value = db_.with([key](LocalDb& db) { return db.settings().get(key); });
  if (!value) return std::nullopt;
  return std::move(*value);
}

void SyncEngine::apply_transfer_settings() {
  Limits& limits = *blocks_.limits();
  if (auto rate = keys::parse_u64(read_setting(keys::kUploadLimit))) {
    limits.upload.set_rate(*rate);
  }
  if (auto rate = keys::parse_u64(read_setting(keys::kDownloadLimit))) {
    limits.download.set_rate(*rate);
  }
  limits.set_uploads_paused(keys::uploads_paused(read_setting(keys::kUploadsPaused)));
  presence_->set_enabled(keys::presence_shared(read_setting(keys::kSharePresence)));
}

Result<void> SyncEngine::set_transfer_settings(std::uint64_t upload, std::uint64_t download,
                                               bool paused) {
  auto written = db_.with([&](LocalDb& db) -> Result<void> {
    if (auto w = db.settings().set(keys::kUploadLimit, std::to_string(upload)); !w) return w;
    if (auto w = db.settings().set(keys::kDownloadLimit, std::to_string(download)); !w) return w;
    return db.settings().set(keys::kUploadsPaused, paused ? "1" : "0");
  });
  if (!written) return written;
  apply_transfer_settings();
  return {};
}

Result<void> SyncEngine::set_share_presence(bool on) {
  auto written = db_.with(
      [on](LocalDb& db) { return db.settings().set(keys::kSharePresence, on ? "1" : "0"); });
  if (!written) return written;
  apply_transfer_settings();
  return {};
}

bool SyncEngine::share_presence() const { return presence_->enabled(); }

ostravane_runtime::Task<void> SyncEngine::spawn_settings_watch() {
  return api_.runtime().spawn(watch_settings(weak_from_this(), clocks_.monotonic));
}

}  // namespace ostravane_sync
