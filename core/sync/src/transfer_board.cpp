// The transfer board: rows every process writes and every process lists.

#include "ostravane_sync/transfer_board.hpp"

#include <algorithm>
#include <limits>

#include "ostravane_log/log.hpp"

namespace ostravane_sync {

using ostravane_localdb::GuardedDb;
using ostravane_localdb::LocalDb;
using ostravane_types::CoreError;

namespace {

// Keeps file transfers as rows in a local database table and reads them back for listing. A
// Transfer from start holds its current row under its own lock; progress, set_state, heartbeat,
// finish and end change it and send it whole through write to the board's record. Once finish or
// end has run, the ended flag makes later changes no-ops. Wall time stamps the rows that processes
// compare, while monotonic time paces rate samples and writes. A failed row write does not reach
// the transfer's caller.
constexpr std::string_view kLogTarget = "ostravane_sync::transfers";
constexpr std::uint64_t kStoredMax = static_cast<std::uint64_t>(INT64_MAX);
__extension__ using Wide = unsigned __int128;
__extension__ using SignedWide = __int128;

// A rate sample as a whole number: truncated towards zero, 0 for negative
// values and NaN, the largest value for anything beyond it.
std::uint64_t saturate(double v) {
  // Negated because a comparison with NaN is false, so NaN lands here together with zero and
  // negative values.
  if (!(v > 0)) return 0;
  // 2^64 is exact as a double, and casting a value this large would be undefined, so it has to be
  // caught before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Paused is not final, although Transfer::end can close a Transfer with it: the queued upload may
// run again.
bool is_final(TransferState state) {
  return state == TransferState::done || state == TransferState::failed ||
         state == TransferState::cancelled;
}

Result<std::shared_ptr<TransferBoard>> TransferBoard::open(const std::filesystem::path& db_file,
                                                           Clocks clocks) {
  auto db = LocalDb::open(db_file.string());
  if (!db) return std::unexpected(db.error());
  // The board has to live in a shared_ptr, because start hands shared_from_this to each Transfer.
  return std::make_shared<TransferBoard>(std::move(*db), std::move(clocks));
}

TransferBoard::TransferBoard(LocalDb db, Clocks clocks)
    : clocks_(std::move(clocks)), db_(std::move(db)) {}

std::int64_t TransferBoard::wall_now() const {
  return static_cast<std::int64_t>(std::min(clocks_.wall_ms(), kStoredMax));
}

void TransferBoard::record(const TransferRow& row) {
  // The table holds signed values; an unsigned count or a saturated rate
  // beyond them would make the write fail.
  const TransferRow* out = &row;
  // Declared outside the branch so that out still points at a live row during the write below.
  std::optional<TransferRow> clamped;
  if (row.done > kStoredMax || row.total > kStoredMax || row.rate > kStoredMax) {
    clamped = row;
    clamped->done = std::min(row.done, kStoredMax);
    clamped->total = std::min(row.total, kStoredMax);
    clamped->rate = std::min(row.rate, kStoredMax);
    out = &*clamped;
  }
  (void)db_.with([out](LocalDb& db) -> Result<void> {
    // The failure ends here: the row stays stale until a later write stores it whole again.
    if (auto put = db.transfers().put(*out); !put) {
      ostravane_log::debug(kLogTarget, "recording transfer failed",
                           {{"error", put.error().to_string()}});
    }
    return {};
  });
}

std::shared_ptr<Transfer> TransferBoard::start(std::string id,
                                               const ostravane_types::id::SpaceId& space,
                                               std::optional<ostravane_types::id::NodeId> node,
                                               std::string name, TransferDirection direction,
                                               std::uint64_t total) {
  const std::int64_t now = wall_now();
  std::optional<std::string> app;
  requests_.with([&](std::unordered_map<std::string, std::string>& requests) {
    // Taken and erased together, so a second start with the same id finds no app. This has to
    // happen before id is moved into the row.
    if (auto it = requests.find(id); it != requests.end()) {
      app = std::move(it->second);
      requests.erase(it);
    }
  });
  TransferRow row{.id = std::move(id),
                  .space_id = space,
                  .node_id = std::move(node),
                  .name = std::move(name),
                  .direction = direction,
                  .done = 0,
                  .total = total,
                  .rate = 0,
                  .state = TransferState::preparing,
                  .error = std::nullopt,
                  .started_ms = now,
                  .updated_ms = now,
                  .app = std::move(app)};
  // Recorded before the next statement moves the row into the Transfer.
  record(row);
  return std::make_shared<Transfer>(Transfer::Key{}, shared_from_this(), std::move(row),
                                    clocks_.monotonic->now());
}

void TransferBoard::requested_by(std::string id, std::string app) {
  requests_.with([&](std::unordered_map<std::string, std::string>& requests) {
    // Bounds requests whose transfer never starts. Emptying the map also drops the entries of
    // transfers still to come, whose rows then carry no app.
    if (requests.size() > kMaxRequests) requests.clear();
    requests.insert_or_assign(std::move(id), std::move(app));
  });
}

// Works on the table by id and needs no Transfer: stage_upload uses it for queued uploads that a
// newer save displaced.
void TransferBoard::mark_cancelled(std::string_view id) {
  (void)db_.with([&](LocalDb& db) -> Result<void> {
    (void)db.transfers().cancel(id, wall_now());
    return {};
  });
}

Result<std::vector<TransferRow>> TransferBoard::list() {
  const std::int64_t now = wall_now();
  return db_.with([now](LocalDb& db) {
    (void)db.transfers().prune(now - kKeepMs);
    // Finished and unfinished rows have separate cutoffs. An unfinished row stays listed only
    // while something keeps updating it, which is what heartbeat is for.
    return db.transfers().list(now - kFinishedWindowMs, now - kRunningWindowMs);
  });
}

// Divides summed bytes by summed time, so large files weigh more. Qualifying downloads of
// 30,000,000 bytes in 1,000 ms and 10,000,000 in 4,000 ms give 40,000,000 * 1000 / 5,000 =
// 8,000,000 bytes per second. Overlapping downloads each add their full time.
std::optional<std::uint64_t> TransferBoard::recent_download_rate() {
  const std::int64_t now = wall_now();
  // Finished within the hour; of the unfinished rows only those written
  // from now on, which is to say none.
  auto rows = db_.with([now](LocalDb& db) { return db.transfers().list(now - kKeepMs, now); });
  if (!rows) return std::nullopt;
  Wide bytes = 0;
  Wide millis = 0;
  for (const auto& row : *rows) {
    if (row.direction != TransferDirection::down || row.state != TransferState::done ||
        row.total < kRateMinTotal) {
      continue;
    }
    bytes += row.total;
    // The wall clock may be set back between the two stamps; such a negative span counts as 1 ms.
    const SignedWide took = static_cast<SignedWide>(row.updated_ms) - row.started_ms;
    millis += static_cast<Wide>(std::max<SignedWide>(took, 1));
  }
  // Without a qualifying row millis is 0 too, so this return has to come before the division.
  if (bytes == 0) return std::nullopt;
  const Wide rate = bytes * 1000 / millis;
  return rate > std::numeric_limits<std::uint64_t>::max()
             ? std::numeric_limits<std::uint64_t>::max()
             : static_cast<std::uint64_t>(rate);
}

// ---- Transfer ---------------------------------------------------------------

Transfer::Transfer(Key, std::shared_ptr<TransferBoard> board, TransferRow row,
                   ostravane_runtime::Clock::time_point now)
    : board_(std::move(board)), state_(State{std::move(row), now, now, 0}) {}

// Runs with the state_ lock held by the caller, so one transfer's rows are stored in the order
// they changed.
void Transfer::write(State& s) {
  s.row.updated_ms = board_->wall_now();
  board_->record(s.row);
}

// Returns false once the transfer has ended; send_chunks_with then keeps the late report from its
// delegate as well.
bool Transfer::progress(std::uint64_t done, std::uint64_t total) {
  bool taken = false;
  state_.with([&](State& s) {
    if (s.ended) return;
    taken = true;
    const auto t = board_->clocks_.monotonic->now();
    const double elapsed =
        t > s.rate_mark ? std::chrono::duration<double>(t - s.rate_mark).count() : 0.0;
    if (elapsed >= kSampleSeconds) {
      // A retry can report a lower count than before; it counts as no progress instead of wrapping
      // the unsigned subtraction.
      const std::uint64_t delta = done >= s.rate_mark_done ? done - s.rate_mark_done : 0;
      double sample = static_cast<double>(delta) / elapsed;
      // Smooths the rate: a stored 1,000 and a sample of 2,000 give about 1,300. A stored 0 means
      // no rate yet, so the sample is taken whole.
      if (s.row.rate != 0) sample = 0.7 * static_cast<double>(s.row.rate) + 0.3 * sample;
      s.row.rate = saturate(sample);
      s.rate_mark_done = done;
      s.rate_mark = t;
    }
    s.row.done = done;
    s.row.total = total;
    s.row.state = TransferState::active;
    s.row.error.reset();
    // Writes are spaced by kWriteInterval, but a complete count goes out at once. In between, the
    // row in memory is ahead of the table.
    if (t - s.last_write >= kWriteInterval || done >= total) {
      s.last_write = t;
      write(s);
    }
  });
  return taken;
}

void Transfer::set_state(TransferState state, std::optional<std::string> error) {
  state_.with([&](State& s) {
    if (s.ended) return;
    s.row.state = state;
    s.row.error = std::move(error);
    // A rate of 0 also keeps the speed from before the break out of the next sample.
    if (state != TransferState::active) s.row.rate = 0;
    s.last_write = board_->clocks_.monotonic->now();
    write(s);
  });
}

// Stores the row again for its new updated_ms alone. last_write stays as it was, so a beat does
// not delay the next progress write.
void Transfer::heartbeat() {
  state_.with([&](State& s) {
    if (!s.ended) write(s);
  });
}

void Transfer::finish(std::optional<std::string> error) {
  state_.with([&](State& s) {
    if (s.ended) return;
    s.ended = true;
    if (error) {
      s.row.state = TransferState::failed;
      s.row.error = std::move(error);
    } else {
      s.row.state = TransferState::done;
      // The last reported count may fall short: send_chunks_with reports no progress at all when
      // the service already has every chunk.
      s.row.done = s.row.total;
      s.row.error.reset();
    }
    s.row.rate = 0;
    write(s);
  });
}

// Closes the transfer without an error text and, unlike finish, leaves done where it stood;
// run_job uses it for paused and cancelled uploads.
void Transfer::end(TransferState state) {
  state_.with([&](State& s) {
    if (s.ended) return;
    s.ended = true;
    s.row.state = state;
    s.row.error.reset();
    s.row.rate = 0;
    write(s);
  });
}

std::pair<std::uint64_t, std::uint64_t> Transfer::counts() const {
  return state_
      .with(
          [](State& s) { return std::pair<std::uint64_t, std::uint64_t>(s.row.done, s.row.total); })
      .value_or(std::pair<std::uint64_t, std::uint64_t>(0, 0));
}

std::optional<TransferRow> Transfer::row() const {
  return state_.with([](State& s) { return s.row; });
}

}  // namespace ostravane_sync
