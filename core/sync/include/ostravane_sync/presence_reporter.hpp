#pragma once
// This Mac's presence reporter: which files its user views or edits, told
// to the service so that teammates see "viewing" and "editing" badges.
//
// Per (space, file) it keeps when the file was last viewed and edited here
// and derives the state to show: editing while the last edit note is less
// than 600 s old, else viewing while the last view note is less than 120 s
// old, else none. A change is handed out for reporting at once (`note`);
// the ticker re-sends an unchanged state every 45 s or more, sends "none"
// once when the activity has faded and forgets the file (`due`).
//
//   auto reporter = std::make_shared<PresenceReporter>();
//   if (auto state = reporter->note(space, node, PresenceState::viewing, clock.now()))
//     rt.spawn(PresenceReporter::report_one(reporter, sink, generation, space, node, *state));
//   PresenceReporter::ensure_ticking(reporter, sink);
//
// Every reset (an account change, sign-out) starts a new generation: the
// entries go without reports, the ticker of the old generation ends at its
// next wake, and reports still waiting for the send lock are dropped. All
// requests of one reporter take its one-permit send lock, so at most one is
// in flight. Windows and ticks run on the runtime's clock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/sync.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/presence.hpp"

namespace ostravane_sync {

namespace id = ostravane_types::id;
using ostravane_types::Result;
using ostravane_types::model::PresenceState;

namespace presence {
// Editing is shown while the last edit note is younger than this.
inline constexpr std::chrono::seconds kEditWindow{600};
// Viewing is shown while the last view note is younger than this.
inline constexpr std::chrono::seconds kViewWindow{120};
// An unchanged viewing or editing state goes out again once this old.
inline constexpr std::chrono::seconds kResendInterval{45};
// The ticker sleeps this long before each pass.
inline constexpr std::chrono::seconds kTickPeriod{10};
// Each request is abandoned after this long.
inline constexpr std::chrono::seconds kReportTimeout{5};
// The network error of a request abandoned at that limit.
inline constexpr std::string_view kTimedOut = "presence report timed out";
// The target of the reporter's log lines.
inline constexpr std::string_view kLogTarget = "ostravane_sync::presence";
}  // namespace presence

// Where the reports go (the service, through ApiPresence) and whose they
// are.
class PresenceSink {
 public:
  virtual ~PresenceSink() = default;
  // One report. The sink must stay alive until the returned operation has
  // finished; callers hold it by a shared pointer.
  virtual boost::asio::awaitable<Result<void>> send(id::SpaceId space, id::NodeId node,
                                                    PresenceState state) = 0;
  // The signed-in user's id; none when nobody is signed in.
  virtual std::optional<std::string> account() = 0;
};

// A file this Mac reports on.
struct PresenceKey {
  id::SpaceId space;
  id::NodeId node;
  bool operator==(const PresenceKey&) const = default;
};

struct PresenceKeyHash {
  std::size_t operator()(const PresenceKey& key) const noexcept;
};

// One report: a file and the state it goes out with.
struct PresenceReport {
  id::SpaceId space;
  id::NodeId node;
  PresenceState state = PresenceState::none;
  bool operator==(const PresenceReport&) const = default;
};

class PresenceReporter {
 public:
  using Instant = ostravane_runtime::Clock::time_point;

  struct Entry {
    std::optional<Instant> viewed_at;  // the last viewing note
    std::optional<Instant> edited_at;  // the last editing note
    std::optional<Instant> sent_at;    // when sent_state was last handed out
    PresenceState sent_state = PresenceState::none;
  };

  // Generation 0, sharing on, nobody bound, no entries, no ticker.
  PresenceReporter() = default;
  PresenceReporter(const PresenceReporter&) = delete;
  PresenceReporter& operator=(const PresenceReporter&) = delete;

  std::uint64_t generation() const { return generation_.load(); }
  // Stores the switch; turning it off takes effect at the next tick.
  void set_enabled(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(); }
  // Whether a ticker runs for the current generation.
  bool test_ticking() const { return ticking_.load(); }
  // The account the entries belong to.
  std::optional<std::string> test_bound_account() const;

  // Binds the reporter to the signed-in account; true when one is bound
  // afterwards. Another account, or none, given while one is bound resets
  // the reporter first (the old account's files get no "none").
  bool bind_account(std::optional<std::string> account);

  // Records a viewing or editing note at `now`; the new state to report
  // when the shown state changed. A note of none, or any note while
  // sharing is off, records nothing. The state counts as handed out at
  // once: a request that fails later is not rolled back.
  std::optional<PresenceState> note(const id::SpaceId& space, const id::NodeId& node,
                                    PresenceState kind, Instant now);

  // The reports a tick at `now` sends, in table order: changed states, the
  // re-sends that are due, one "none" per faded file (which is forgotten).
  // While sharing is off: "none" for every file last reported otherwise,
  // and the table empties.
  std::vector<PresenceReport> due(Instant now);

  // Empties the table; the files whose last state handed out was not none.
  std::vector<PresenceKey> end_all();
  // A new generation: no ticker, nobody bound, no entries (the same list
  // as end_all).
  std::vector<PresenceKey> reset();

  // Starts the ticker of the current generation on the runtime current on
  // this thread, unless one is running. Without a current runtime nothing
  // starts, and a later call made on a runtime thread will. The reporter
  // keeps `sink` for the ticker it starts until the next reset: the ticker
  // itself does not, so the sink goes with the reporter.
  static void ensure_ticking(const std::shared_ptr<PresenceReporter>& reporter,
                             std::shared_ptr<PresenceSink> sink);

  // One report under the send lock, for `generation` only: a report whose
  // generation has passed by the time it holds the lock succeeds without
  // sending. A request without an answer after 5 s fails with the network
  // error "presence report timed out", and so does a wait for the lock
  // longer than `lock_wait` when one is given.
  static boost::asio::awaitable<Result<void>> report_one(
      std::shared_ptr<PresenceReporter> reporter, std::shared_ptr<PresenceSink> sink,
      std::uint64_t generation, id::SpaceId space, id::NodeId node, PresenceState state,
      std::optional<ostravane_runtime::Clock::duration> lock_wait = std::nullopt);

  // "none" for each file in turn, the send lock held for the whole run and
  // no generation test (sign-out's endings). Each request has 5 s; a
  // failure is logged and the next file follows.
  static boost::asio::awaitable<void> send_endings(std::shared_ptr<PresenceReporter> reporter,
                                                   std::shared_ptr<PresenceSink> sink,
                                                   std::vector<PresenceKey> endings);

 private:
  // The state shown for `entry` at `now`.
  static PresenceState shown(const Entry& entry, Instant now);
  // The ticker: holds the reporter weakly and, while it sleeps, nothing
  // else of it, so that whoever owns the reporter takes the sink with it.
  static boost::asio::awaitable<void> tick(std::weak_ptr<PresenceReporter> weak,
                                           std::uint64_t generation,
                                           std::shared_ptr<ostravane_runtime::Clock> clock);
  // The sink of the current generation's ticker; none after a reset.
  std::shared_ptr<PresenceSink> ticker_sink() const;

  mutable std::mutex entries_mutex_;
  std::unordered_map<PresenceKey, Entry, PresenceKeyHash> entries_;
  mutable std::mutex account_mutex_;
  std::optional<std::string> bound_account_;
  // Under account_mutex_: the sink ensure_ticking was given with the ticker
  // it started.
  std::shared_ptr<PresenceSink> ticker_sink_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> enabled_{true};
  std::atomic<bool> ticking_{false};
  // Shared so that a request in flight keeps it when the reporter goes.
  std::shared_ptr<ostravane_runtime::Semaphore> send_lock_ =
      std::make_shared<ostravane_runtime::Semaphore>(1);
};

// The sink that talks to the service: POST /v1/spaces/{space}/presence with
// {"node_id": …, "state": …} through its own copy of the API client (so the
// stored tokens, their refresh and the refresh lock are the client's).
class ApiPresence final : public PresenceSink {
 public:
  explicit ApiPresence(ostravane_apiclient::ApiClient api) : api_(std::move(api)) {}

  // The reply must read as a Presence record (then dropped); otherwise the
  // request path's error (not signed in, the status's kind, a network
  // error for a reply that is no such record).
  boost::asio::awaitable<Result<void>> send(id::SpaceId space, id::NodeId node,
                                            PresenceState state) override;
  // The signed-in user's id from the client's stored tokens.
  std::optional<std::string> account() override;

  const ostravane_apiclient::ApiClient& api() const { return api_; }

 private:
  ostravane_apiclient::ApiClient api_;
};

}  // namespace ostravane_sync
