#pragma once
// The transfer board: every upload and download of every process on this
// machine, as rows of the shared `transfers` table, so the application's
// panel lists what an extension moves and the reverse.
//
// Whoever moves bytes starts a Transfer and reports through it:
//
//   auto t = board->start("down-" + version, space, node, name, TransferDirection::down, total);
//   t->progress(done, total);          // as often as it likes
//   t->finish(std::nullopt);           // or finish(error text), or end(state)
//
// A handle keeps its own copy of the row and writes the whole row when the
// rules say so: at start, at most every 250 ms from progress (and for the
// report that reaches the total), and at every other call. The rate is
// sampled at most every 0.2 s and smoothed (0.7 old, 0.3 new); it is 0 in
// every state but active. Writes are never reported to the caller: a failed
// one is logged at debug level and the next write carries the values.
//
// Listing is what keeps the board shared and small: any process's `list`
// deletes rows not written for an hour, and shows finished rows ("done",
// "failed", "cancelled") for 60 s after their last write and every other row
// for 30 s, so a row whose writer stopped drops out by itself.
//
// Locks: the board's connection and its request map each have their own,
// and every handle one. A handle's lock is taken before the board's
// connection lock, never the other way round; nothing else nests.
// Rates, throttles and the sampling gate run on the monotonic clock of
// `Clocks`, row times on its wall clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostravane_localdb/guarded_db.hpp"
#include "ostravane_localdb/transfers.hpp"
#include "ostravane_sync/clocks.hpp"
#include "ostravane_sync/guarded.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_sync {

using ostravane_localdb::TransferDirection;
using ostravane_localdb::TransferRow;
using ostravane_localdb::TransferState;
using ostravane_types::Result;

// Only done, failed and cancelled end a transfer; a paused row is still
// listed as running while its writer updates it.
bool is_final(TransferState state);

class Transfer;

class TransferBoard : public std::enable_shared_from_this<TransferBoard> {
 public:
  static constexpr std::int64_t kRunningWindowMs = 30'000;
  static constexpr std::int64_t kFinishedWindowMs = 60'000;
  static constexpr std::int64_t kKeepMs = 3'600'000;
  // More than this many application names waiting empties the map.
  static constexpr std::size_t kMaxRequests = 256;
  // Downloads smaller than this say little about the speed.
  static constexpr std::uint64_t kRateMinTotal = 1'048'576;

  // The board on its own connection to the database file `db_file`
  // (created and migrated when needed); the error of opening it otherwise.
  static Result<std::shared_ptr<TransferBoard>> open(const std::filesystem::path& db_file,
                                                     Clocks clocks);

  // Use through a shared_ptr only (open() makes one): handles keep the
  // board alive.
  TransferBoard(ostravane_localdb::LocalDb db, Clocks clocks);
  TransferBoard(const TransferBoard&) = delete;
  TransferBoard& operator=(const TransferBoard&) = delete;

  // A new transfer in state preparing, its row written at once. An id the
  // table still holds is reused: its space, node, direction and first start
  // time stay, the rest is replaced (the application only when this start
  // has one). The application that asked for `id`, if any, is taken from
  // the request map.
  std::shared_ptr<Transfer> start(std::string id, const ostravane_types::id::SpaceId& space,
                                  std::optional<ostravane_types::id::NodeId> node, std::string name,
                                  TransferDirection direction, std::uint64_t total);

  // Remembers, in this process only, that application `app` asked for the
  // download that will start as `id`.
  void requested_by(std::string id, std::string app);

  // Marks the row of `id` cancelled (rate 0) unless it is final already. A
  // handle still running under that id keeps its own copy and writes it
  // again at its next report.
  void mark_cancelled(std::string_view id);

  // The recent rows of every process, newest start first, after deleting
  // those not written for an hour. A poisoned connection lock fails with
  // the local-database error "poisoned".
  Result<std::vector<TransferRow>> list();

  // The download speed of the last hour, in bytes per second: the sizes of
  // downloads of at least 1 MiB that ended done within the hour, over the
  // time they took (at least 1 ms each). Nothing without such a download
  // or when the rows cannot be read.
  std::optional<std::uint64_t> recent_download_rate();

  // The board's connection, for the owner's tests and benchmarks.
  ostravane_localdb::GuardedDb& db() { return db_; }
  const Clocks& clocks() const { return clocks_; }

 private:
  friend class Transfer;

  // Writes the whole row; a failure is logged at debug level, a poisoned
  // lock writes nothing. Counts and the rate above the signed 64-bit
  // maximum are stored as that maximum.
  void record(const TransferRow& row);
  std::int64_t wall_now() const;

  Clocks clocks_;
  Guarded<std::unordered_map<std::string, std::string>> requests_;
  ostravane_localdb::GuardedDb db_;
};

// The handle of one running transfer, shared by every task that moves its
// bytes. Dropping the last reference writes nothing: the row stays as last
// written and ages out of the list. A poisoned handle lock makes every call
// do nothing (counts give (0, 0)).
class Transfer {
  struct Key {};

 public:
  static constexpr std::chrono::milliseconds kWriteInterval{250};
  static constexpr double kSampleSeconds = 0.2;

  Transfer(Key, std::shared_ptr<TransferBoard> board, TransferRow row,
           ostravane_runtime::Clock::time_point now);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // New byte counts: the state becomes active (error cleared), the rate is
  // resampled when 0.2 s passed since the last sample, and the row is
  // written when 250 ms passed since the last write or `done` reached
  // `total`. False, and nothing changes, once the transfer has ended.
  bool progress(std::uint64_t done, std::uint64_t total);
  // A new state and error text (retrying with the failure, say); the rate
  // drops to 0 unless the state is active. Writes the row.
  void set_state(TransferState state, std::optional<std::string> error);
  // Marks the row alive without other change. Writes the row.
  void heartbeat();
  // Done (the count set to the total) without an error, failed with one.
  void finish(std::optional<std::string> error);
  // Ends in `state` (paused or cancelled), without an error.
  //
  // The first finish or end is the handle's last word: every later call
  // (progress, state, heartbeat, another ending) does nothing. Work the
  // owner gave up on may still be unwinding on other threads when it ends
  // the transfer (a chunk upload whose answer came as its attempt was
  // dropped); its late reports must not turn a paused or finished row back
  // into a running one.
  void end(TransferState state);
  // (done, total).
  std::pair<std::uint64_t, std::uint64_t> counts() const;
  // The handle's copy of the row; none when its lock is poisoned.
  std::optional<TransferRow> row() const;

 private:
  friend class TransferBoard;

  struct State {
    TransferRow row;
    ostravane_runtime::Clock::time_point last_write;
    ostravane_runtime::Clock::time_point rate_mark;
    std::uint64_t rate_mark_done = 0;
    bool ended = false;  // finished or ended: nothing more is written
  };

  // Stamps the row with the wall clock and writes it.
  void write(State& s);

  std::shared_ptr<TransferBoard> board_;
  mutable Guarded<State> state_;
};

}  // namespace ostravane_sync
