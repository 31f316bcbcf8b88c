// The engine's assembly over the data directory, its realtime link record
// and the installation's device.

#include "ostravane_sync/engine.hpp"

#include "ostravane_platform/fs.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
namespace platform = ostravane_platform::fs;

// Assembles a sync engine from its data directory and keeps the record of its realtime link.
// `make` prepares the directories, database, cache and transfer board in turn, returns the first
// error it meets, and otherwise hands everything to the constructor. The link record starts as
// connecting; `set_link` changes it and `link` copies it out, both through `link_.with`.
std::string_view link_state_text(LinkState state) {
  switch (state) {
    case LinkState::connecting:
      return "connecting";
    case LinkState::connected:
      return "connected";
    case LinkState::disconnected:
      return "disconnected";
  }
  // Reached only by a value that none of the cases names.
  return "disconnected";
}

Result<std::shared_ptr<SyncEngine>> SyncEngine::make(EngineConfig config,
                                                     ostravane_apiclient::ApiClient api,
                                                     std::shared_ptr<HostDelegate> delegate) {
  // Refers into `config`, so `data_dir` must stay in place until the engine is built. Moving
  // `wall_ms` out of `config` does not disturb it.
  const std::filesystem::path& dir = config.data_dir;
  auto clocks = Clocks::of(api.runtime().clock_ptr(), std::move(config.wall_ms));

  // Every step runs only when the ones before it succeeded; what they built
  // goes when a later one fails.
  if (auto made = platform::create_private_dirs(dir); !made) return std::unexpected(made.error());
  auto db = LocalDb::open((dir / "state.db").string());
  if (!db) return std::unexpected(db.error());
  auto cache = ostravane_cache::Cache::open(dir / "cache");
  if (!cache) return std::unexpected(cache.error());
  if (auto made = platform::create_private_dirs(dir / "staging"); !made) {
    return std::unexpected(made.error());
  }
  // Runs before the engine exists, so it can't meet staging work of this engine.
  remove_dead_temporaries(dir / "staging");
  // The board opens the same `state.db` file as the database above. The clocks are not moved here
  // because the read pool and the engine still need them.
  auto board = TransferBoard::open(dir / "state.db", clocks);
  if (!board) return std::unexpected(board.error());
  // Its caps start from the environment (OSTRAVANE_UPLOAD_LIMIT,
  // OSTRAVANE_DOWNLOAD_LIMIT) until the settings hold a valid number.
  BlockClient blocks(api.runtime());
  auto read_pool = ReadPool::make(12, 4, clocks.monotonic);
  auto presence = std::make_shared<PresenceReporter>();

  return std::make_shared<SyncEngine>(Key{}, std::move(api), dir, config.default_cache_limit,
                                      std::move(clocks), std::move(*db), std::move(*cache),
                                      std::move(*board), std::move(blocks), std::move(read_pool),
                                      std::move(presence), std::move(delegate));
}

// Members are initialized in the order the class declares them, not the order listed here.
// `staging_dir_` reads `data_dir_` and `link_` reads `clocks_`, so those two must be declared
// before their readers.
SyncEngine::SyncEngine(Key, ostravane_apiclient::ApiClient api, std::filesystem::path data_dir,
                       std::uint64_t default_cache_limit, Clocks clocks, LocalDb db,
                       std::shared_ptr<ostravane_cache::Cache> cache,
                       std::shared_ptr<TransferBoard> board, BlockClient blocks,
                       std::shared_ptr<ReadPool> read_pool,
                       std::shared_ptr<PresenceReporter> presence,
                       std::shared_ptr<HostDelegate> delegate)
    : api_(std::move(api)),
      data_dir_(std::move(data_dir)),
      staging_dir_(data_dir_ / "staging"),
      default_cache_limit_(default_cache_limit),
      clocks_(std::move(clocks)),
      db_(std::move(db)),
      cache_(std::move(cache)),
      board_(std::move(board)),
      blocks_(std::move(blocks)),
      read_pool_(std::move(read_pool)),
      presence_(std::move(presence)),
      delegate_(std::move(delegate)),
      link_(RealtimeLink{LinkState::connecting, {}, clocks_.wall_ms()}) {}

SyncEngine::~SyncEngine() = default;

// Returns a copy, so the caller holds no part of the shared record. When `with` yields no value,
// the link is reported as disconnected since 0.
RealtimeLink SyncEngine::link() const {
  return link_.with([](RealtimeLink& link) { return link; })
      .value_or(RealtimeLink{LinkState::disconnected, {}, 0});
}

void SyncEngine::set_link(LinkState state, std::string detail) {
  link_.with([&](RealtimeLink& link) {
    // The time moves only when the state changes, so it must be compared before the state is
    // overwritten. Going from connected to connected with a new detail keeps the old `since_ms`.
    if (link.state != state) link.since_ms = clocks_.wall_ms();
    link.state = state;
    link.detail = std::move(detail);
  });
}

std::optional<id::DeviceId> SyncEngine::test_own_device() const { return api_.device_id(); }

}  // namespace ostravane_sync
