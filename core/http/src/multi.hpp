#pragma once
// The multi driver: libcurl's multi interface run on the runtime's reactor.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "ostravane_runtime/runtime.hpp"
#include "transfer.hpp"

namespace ostravane_http::detail {

// The idle connections a client may still keep, shared by its drivers: a
// driver takes one from here each time its transfers in flight outgrow
// what it keeps, and never gives it back while the client lives.
struct IdleBudget {
  explicit IdleBudget(long n) : left(n) {}
  std::atomic<long> left;
};

// One driver of a client, on one worker: a client has one per worker of
// its runtime, and a request goes to the driver of the worker its task
// runs on. So every curl call, the reactor's readiness and timer handlers
// and the task that waits for them all run on that worker's one thread: a
// request goes out from the sending task's own thread, and the handler
// that reads the reply resumes the waiting task as its continuation,
// without waking another thread, and the drivers of different workers
// share no lock.
//
// The multi handle and its socket table are touched only under `mutex_`
// (see Drive), which a task on another thread takes too when it reads,
// pauses or drops a response it was handed.
class Multi : public std::enable_shared_from_this<Multi> {
 public:
  Multi(ostravane_runtime::Runtime& rt, boost::asio::io_context& context,
        std::shared_ptr<IdleBudget> idle);
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  ostravane_runtime::Runtime& runtime() { return rt_; }

  // An easy handle for a new transfer: one an earlier transfer of this
  // driver left behind, or a new one (`fresh`). A handle keeps the options
  // its transfers last set: those the same for every transfer of the
  // client are set once, on a fresh handle, and every transfer sets all the
  // others (see Transfer). Any thread.
  struct Easy {
    CURL* handle = nullptr;
    bool fresh = false;
  };
  Easy take_easy();

  // Starts the transfer; `timeout` (0 for none) limits all of it.
  void start(const std::shared_ptr<Transfer>& t, std::chrono::milliseconds timeout);
  // Ends the transfer (closing its connection when it was not finished):
  // with the network error for `detail`, or as cancelled without one.
  void abort(const std::shared_ptr<Transfer>& t, std::optional<std::string> detail);
  // Lets a transfer paused for want of room go on, when it may.
  void unpause(const std::shared_ptr<Transfer>& t);

  // Curl opens its connections' sockets through this, and closes them
  // through close_cb, so the reactor lets go of a socket first.
  static curl_socket_t open_cb(void* clientp, curlsocktype, curl_sockaddr* addr);
  static int close_cb(void* clientp, curl_socket_t fd);

 private:
  // Holds the multi for the caller. Transfers let go of meanwhile are
  // released only after the lock, since the last of them may own the
  // multi itself.
  struct Drive {
    explicit Drive(Multi& m);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;
    Multi& m;
    std::unique_lock<std::mutex> lock;
    Multi* previous;
  };

  struct SocketEntry {
    std::unique_ptr<boost::asio::posix::stream_descriptor> desc;
    int want = 0;
    std::uint64_t gen = 0;
    std::array<bool, 2> waiting{};  // a readiness wait is queued
    bool connection = false;        // opened through open_cb, closed through close_cb
  };

  // The multi the calling thread is driving, if any.
  static thread_local Multi* driving;

  // Transfers.
  void keep_connections_for(long in_flight);
  void abort_locked(const std::shared_ptr<Transfer>& t, std::optional<std::string> detail);
  void remove(const std::shared_ptr<Transfer>& t);
  void check_done();
  // Keeps the handle of a transfer that has left the multi for the next
  // one, as many as the pool holds.
  void give_back(CURL* easy);

  // Deadlines.
  void arm_deadline(const std::shared_ptr<Transfer>& t, std::chrono::milliseconds timeout);
  void arm_deadline_timer(std::chrono::steady_clock::time_point at);
  void on_deadline_timer(std::uint64_t gen);

  // Curl's timer.
  static int timer_cb(CURLM*, long timeout_ms, void* userp);
  void run_due_timeouts();
  void arm_timer(std::chrono::steady_clock::time_point when);
  void on_timer(std::uint64_t gen);

  // Sockets.
  static int socket_cb(CURL*, curl_socket_t fd, int what, void* userp, void*);
  void act(curl_socket_t fd, int dir);
  void arm(curl_socket_t fd, int dir);
  SocketEntry* entry(curl_socket_t fd, std::uint64_t gen);
  void on_ready(curl_socket_t fd, std::uint64_t gen, int dir, boost::system::error_code ec);
  void forget(curl_socket_t fd);

  // Set when made.
  ostravane_runtime::Runtime& rt_;
  boost::asio::io_context& context_;
  const std::shared_ptr<IdleBudget> idle_;
  // Deadlines are waited for by the multi's own timer when the runtime's
  // clock is the steady clock, else each by a task asleep on that clock.
  const bool steady_deadlines_;
  ostravane_runtime::Strand deadline_strand_;

  // Easy handles that transfers left, under their own lock: a handle keeps
  // what curl allocated for it and the client's fixed options, so a request
  // that finds one neither allocates nor frees curl's per-transfer state,
  // nor sets those options again.
  static constexpr std::size_t kIdleEasies = 16;
  std::mutex easies_mutex_;
  std::vector<CURL*> idle_easies_;

  // Everything below is under `mutex_` (but for the destructor's
  // `closing_`, when no one else is left).
  std::mutex mutex_;
  bool closing_ = false;
  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
  // Connections the multi keeps: the most transfers it had in flight, as
  // far as the client's budget allowed.
  long kept_connections_ = 0;
  std::vector<std::shared_ptr<Transfer>> dead_;  // released by Drive
  // Curl's timer.
  boost::asio::steady_timer timer_;
  bool timer_armed_ = false;
  std::chrono::steady_clock::time_point timer_expiry_{};
  std::uint64_t timer_gen_ = 0;
  bool timeout_due_ = false;
  // Sockets: those curl watches, and the connections it opened.
  std::unordered_map<curl_socket_t, SocketEntry> sockets_;
  std::unordered_set<curl_socket_t> connections_;
  std::uint64_t generation_ = 0;
  // The deadlines of the steady clock, and the one timer that serves them.
  Transfer::Deadlines deadlines_;
  boost::asio::steady_timer deadline_timer_;
  bool deadline_timer_armed_ = false;
  std::chrono::steady_clock::time_point deadline_timer_at_{};
  std::uint64_t deadline_gen_ = 0;
};

}  // namespace ostravane_http::detail
