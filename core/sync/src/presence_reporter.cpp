// This Mac's presence reporter: the entry table and its shown-state rule,
// the account it belongs to, the ticker, and the requests under the send
// lock.

#include "ostravane_sync/presence_reporter.hpp"

#include <functional>

#include <boost/system/system_error.hpp>

#include "ostravane_log/log.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_runtime/select.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
using ostravane_types::CoreError;

namespace {

// Whole seconds from `then` to `now`; an instant in the future is 0 s old.
std::chrono::seconds age(PresenceReporter::Instant then, PresenceReporter::Instant now) {
  // Without this a future instant would give a negative age. Otherwise the age is rounded down:
  // 9.7 s counts as 9, so a test for less than 10 s holds until ten full seconds have passed.
  if (then >= now) return std::chrono::seconds(0);
  return std::chrono::floor<std::chrono::seconds>(now - then);
}

// The runtime clock of the calling task; the real clock off the runtime.
ostravane_runtime::Clock& current_clock() {
  if (auto* rt = ostravane_runtime::Runtime::current()) return rt->clock();
  static ostravane_runtime::SystemClock real;
  return real;
}

// `state` for (space, node), waited for at most the report time limit.
asio::awaitable<Result<void>> send_limited(std::shared_ptr<PresenceSink> sink, id::SpaceId space,
                                           id::NodeId node, PresenceState state) {
  // Each awaitable is named before it is awaited (house rule 2).
  auto sending = sink->send(std::move(space), std::move(node), state);
  // The limit covers the request alone; waiting for the send lock happens before this is called.
  auto limited =
      ostravane_runtime::timeout(current_clock(), presence::kReportTimeout, std::move(sending));
  auto sent = co_await std::move(limited);
  // Two layers of result: an empty outer one means the time ran out, the inner one is the sink's
  // own answer.
  if (!sent) co_return std::unexpected(CoreError::network(std::string(presence::kTimedOut)));
  Result<void> result = std::move(*sent);
  co_return result;
}

}  // namespace

std::size_t PresenceKeyHash::operator()(const PresenceKey& key) const noexcept {
  // The first hash also goes in shifted, so the order of the two ids counts and equal ids do not
  // cancel to 0 as in a plain XOR.
  const std::size_t a = std::hash<std::string>()(key.space.str());
  const std::size_t b = std::hash<std::string>()(key.node.str());
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

// A recent edit wins over a recent view. An age equal to the window is already outside it.
PresenceState PresenceReporter::shown(const Entry& entry, Instant now) {
  if (entry.edited_at && age(*entry.edited_at, now) < presence::kEditWindow) {
    return PresenceState::editing;
  }
  if (entry.viewed_at && age(*entry.viewed_at, now) < presence::kViewWindow) {
    return PresenceState::viewing;
  }
  return PresenceState::none;
}

std::optional<std::string> PresenceReporter::test_bound_account() const {
  std::lock_guard lock(account_mutex_);
  return bound_account_;
}

// Says whether an account is bound afterwards, which callers need before they note or report. The
// same account again changes nothing; a different one, or none, resets the table, the generation
// and the ticker first.
bool PresenceReporter::bind_account(std::optional<std::string> account) {
  {
    std::lock_guard lock(account_mutex_);
    if (!bound_account_) {
      // Nobody was bound and nobody is signed in, so there is nothing to reset.
      if (!account) return false;
      bound_account_ = std::move(account);
      return true;
    }
    if (account && *account == *bound_account_) return true;
  }
  // Another account, or nobody: the old account's entries go unreported.
  // The account lock is not held while reset takes it and the entries'.
  (void)reset();
  std::lock_guard lock(account_mutex_);
  bound_account_ = std::move(account);
  return bound_account_.has_value();
}

// Returns the state to send now, or nothing when it equals the one last handed out. The caller
// does the sending.
std::optional<PresenceState> PresenceReporter::note(const id::SpaceId& space,
                                                    const id::NodeId& node, PresenceState kind,
                                                    Instant now) {
  if (kind == PresenceState::none || !enabled()) return std::nullopt;
  std::lock_guard lock(entries_mutex_);
  Entry& entry = entries_[PresenceKey{space, node}];
  if (kind == PresenceState::editing) {
    entry.edited_at = now;
  } else {
    // During an edit window a view changes nothing shown, but its time is kept: once the edit
    // lapses, the entry falls back to viewing if the view is recent enough.
    entry.viewed_at = now;
  }
  const PresenceState state = shown(entry, now);
  if (state == entry.sent_state) return std::nullopt;
  // Recorded before the request is made, so repeated notes in the meantime do not each send one.
  // Renewal is left to due().
  entry.sent_state = state;
  entry.sent_at = now;
  return state;
}

// Goes over the table once and returns what must be sent at this moment: changed states, states
// due for renewal, and endings. Returned reports already count as sent.
std::vector<PresenceReport> PresenceReporter::due(Instant now) {
  std::vector<PresenceReport> out;
  if (!enabled()) {
    // Switched off, the table is emptied into endings, so the next call finds nothing more to end.
    for (PresenceKey& key : end_all()) {
      out.push_back(PresenceReport{std::move(key.space), std::move(key.node), PresenceState::none});
    }
    return out;
  }
  std::lock_guard lock(entries_mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    // What goes out for this entry now, if anything.
    std::optional<PresenceState> emit;
    bool forget = false;
    auto resend_test = [&](PresenceState state) {
      // An unchanged state is repeated once the resend interval has passed, or if no send time is
      // recorded.
      if (!entry.sent_at || age(*entry.sent_at, now) >= presence::kResendInterval) emit = state;
    };
    if (entry.edited_at && age(*entry.edited_at, now) < presence::kEditWindow) {
      if (entry.sent_state != PresenceState::editing) {
        emit = PresenceState::editing;
      } else {
        resend_test(PresenceState::editing);
      }
    } else if (!entry.viewed_at) {
      // Edited but not viewed, and the edit has lapsed: an ending goes out if something was shown,
      // otherwise the entry is just dropped.
      if (entry.sent_state == PresenceState::none) {
        forget = true;
      } else {
        emit = PresenceState::none;
      }
    } else {
      const PresenceState state = age(*entry.viewed_at, now) < presence::kViewWindow
                                      ? PresenceState::viewing
                                      : PresenceState::none;
      if (state != entry.sent_state) {
        emit = state;
      } else if (state == PresenceState::none) {
        forget = true;
      } else {
        resend_test(state);
      }
    }
    if (emit) {
      entry.sent_state = *emit;
      entry.sent_at = now;
      out.push_back(PresenceReport{it->first.space, it->first.node, *emit});
      // An ending goes out once, because its entry leaves the table with it; a later note starts a
      // new entry.
      if (*emit == PresenceState::none) forget = true;
    }
    // Erasing gives the next iterator, which is why the loop header does not advance.
    it = forget ? entries_.erase(it) : std::next(it);
  }
  return out;
}

std::vector<PresenceKey> PresenceReporter::end_all() {
  std::unordered_map<PresenceKey, Entry, PresenceKeyHash> taken;
  {
    std::lock_guard lock(entries_mutex_);
    // The swap keeps the lock short; the keys are picked out after it is released.
    taken.swap(entries_);
  }
  std::vector<PresenceKey> out;
  for (auto& [key, entry] : taken) {
    // Entries last reported as none need no ending.
    if (entry.sent_state != PresenceState::none) out.push_back(key);
  }
  return out;
}

// The generation goes up first, so reports still waiting for the send lock and the running ticker
// find theirs outdated and stop. Clearing the ticking flag lets a new ticker start without waiting
// for the old one to wake. The caller decides whether the returned keys are reported as ended or
// dropped.
std::vector<PresenceKey> PresenceReporter::reset() {
  generation_.fetch_add(1);
  ticking_.store(false);
  std::shared_ptr<PresenceSink> sink;
  {
    std::lock_guard lock(account_mutex_);
    bound_account_.reset();
    // Moved out, so that this reference is released after the account lock.
    sink = std::move(ticker_sink_);
  }
  return end_all();
}

std::shared_ptr<PresenceSink> PresenceReporter::ticker_sink() const {
  std::lock_guard lock(account_mutex_);
  return ticker_sink_;
}

void PresenceReporter::ensure_ticking(const std::shared_ptr<PresenceReporter>& reporter,
                                      std::shared_ptr<PresenceSink> sink) {
  // The exchange lets one caller through; while a ticker is marked as running, the sink passed in
  // is not used.
  if (reporter->ticking_.exchange(true)) return;
  const std::uint64_t generation = reporter->generation();
  auto* rt = ostravane_runtime::Runtime::current();
  if (!rt) {
    // Off the runtime nothing can be spawned; the flag goes back so a later call can try again.
    reporter->ticking_.store(false);
    return;
  }
  {
    std::lock_guard lock(reporter->account_mutex_);
    // Set before the spawn, since a tick that finds no sink ends.
    reporter->ticker_sink_ = std::move(sink);
  }
  // Detached: the handle goes, the task stays.
  (void)rt->spawn(tick(reporter, generation, rt->clock_ptr()));
}

asio::awaitable<void> PresenceReporter::tick(std::weak_ptr<PresenceReporter> weak,
                                             std::uint64_t generation,
                                             std::shared_ptr<ostravane_runtime::Clock> clock) {
  for (;;) {
    // Asleep it holds nothing of its owner: the reporter and the sink (and
    // with it the API client and its token store) are taken afresh at each
    // wake and let go of before the next sleep.
    co_await clock->sleep(presence::kTickPeriod);
    auto reporter = weak.lock();
    // The owner is gone, or a reset has made this ticker outdated.
    if (!reporter || reporter->generation() != generation) co_return;
    auto sink = reporter->ticker_sink();
    if (!sink) co_return;
    // Nobody signed in any more, or somebody else: the entries go unreported.
    if (!reporter->bind_account(sink->account()) || reporter->generation() != generation) {
      (void)reporter->reset();
      co_return;
    }
    // The reports go out one after another, though due() has marked them all as sent.
    for (PresenceReport& report : reporter->due(clock->now())) {
      auto reporting = report_one(reporter, sink, generation, std::move(report.space),
                                  std::move(report.node), report.state);
      auto sent = co_await std::move(reporting);
      if (!sent) {
        // A failure is not retried at once: a shown state goes out again after the resend
        // interval, but a failed ending is not repeated, its entry being gone.
        const std::string error = sent.error().to_string();
        ostravane_log::debug(presence::kLogTarget, "presence report failed", {{"error", error}});
      }
    }
  }
}

// Sends one state under the send lock. The optional wait bounds the time spent on the lock alone;
// the request then has its own limit on top. Without it, the wait for the lock has no time limit.
asio::awaitable<Result<void>> PresenceReporter::report_one(
    std::shared_ptr<PresenceReporter> reporter, std::shared_ptr<PresenceSink> sink,
    std::uint64_t generation, id::SpaceId space, id::NodeId node, PresenceState state,
    std::optional<ostravane_runtime::Clock::duration> lock_wait) {
  auto lock = reporter->send_lock_;
  try {
    std::optional<ostravane_runtime::Semaphore::Permit> permit;
    if (lock_wait) {
      auto acquiring = lock->acquire();
      auto limited = ostravane_runtime::timeout(current_clock(), *lock_wait, std::move(acquiring));
      permit = co_await std::move(limited);
      if (!permit) co_return std::unexpected(CoreError::network(std::string(presence::kTimedOut)));
    } else {
      permit = co_await lock->acquire();
    }
    // A reset while this report waited for the lock drops it.
    if (reporter->generation() != generation) co_return Result<void>{};
    // The permit lives until the end of the try block, so the lock is held while the request runs.
    auto sending = send_limited(std::move(sink), std::move(space), std::move(node), state);
    auto sent = co_await std::move(sending);
    co_return sent;
  } catch (const boost::system::system_error& e) {
    // Cancellation becomes a plain error result below; other system errors go on up to the caller.
    if (e.code() != asio::error::operation_aborted) throw;
  }
  co_return std::unexpected(CoreError::cancelled());
}

// Unlike report_one it checks no generation: the reset that produced these endings has already
// raised it, and they would be dropped. One permit covers the whole batch.
asio::awaitable<void> PresenceReporter::send_endings(std::shared_ptr<PresenceReporter> reporter,
                                                     std::shared_ptr<PresenceSink> sink,
                                                     std::vector<PresenceKey> endings) {
  auto lock = reporter->send_lock_;
  reporter.reset();  // the endings need only the lock
  auto permit = co_await lock->acquire();
  for (PresenceKey& key : endings) {
    auto sending =
        send_limited(sink, std::move(key.space), std::move(key.node), PresenceState::none);
    auto sent = co_await std::move(sending);
    // A failed ending does not stop the rest, which each get their own time limit.
    if (!sent) ostravane_log::debug(presence::kLogTarget, "ending presence at sign-out failed");
  }
}

}  // namespace ostravane_sync
