#include "multi.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ostravane_http::detail {

namespace asio = boost::asio;

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string timed_out(std::chrono::milliseconds timeout) {
  return "operation timed out after " + std::to_string(timeout.count()) + " ms";
}

}  // namespace

thread_local Multi* Multi::driving = nullptr;

Multi::Drive::Drive(Multi& m) : m(m), lock(m.mutex_), previous(driving) { driving = &m; }

Multi::Drive::~Drive() {
  driving = previous;
  std::vector<std::shared_ptr<Transfer>> dead;
  dead.swap(m.dead_);
  lock.unlock();
}

Multi::Multi(ostravane_runtime::Runtime& rt, asio::io_context& context,
             std::shared_ptr<IdleBudget> idle)
    : rt_(rt),
      context_(context),
      idle_(std::move(idle)),
      steady_deadlines_(rt.clock().reads_steady_clock()),
      deadline_strand_(asio::make_strand(context)),
      timer_(context),
      deadline_timer_(context) {
  global_init();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::socket_cb);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::timer_cb);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Multi::~Multi() {
  // The last owner is gone: nothing else touches the multi any more.
  closing_ = true;
  for (auto& [fd, e] : sockets_) {
    if (e.desc) e.desc->release();
  }
  sockets_.clear();
  curl_multi_cleanup(multi_);
  for (CURL* easy : idle_easies_) curl_easy_cleanup(easy);
}

Multi::Easy Multi::take_easy() {
  {
    std::lock_guard lock(easies_mutex_);
    if (!idle_easies_.empty()) {
      CURL* easy = idle_easies_.back();
      idle_easies_.pop_back();
      return {easy, false};
    }
  }
  return {curl_easy_init(), true};
}

void Multi::give_back(CURL* easy) {
  {
    std::lock_guard lock(easies_mutex_);
    if (idle_easies_.size() < kIdleEasies) {
      idle_easies_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void Multi::start(const std::shared_ptr<Transfer>& t, std::chrono::milliseconds timeout) {
  Drive d(*this);
  {
    std::lock_guard lock(t->mutex);
    if (t->finished) return;  // aborted before it started
  }
  keep_connections_for(static_cast<long>(transfers_.size()) + 1);
  // Keeping none, the connection closes when the transfer ends (curl would
  // read a limit of 0 as its own default). Set either way: the handle may
  // come from a transfer of another setting.
  curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, kept_connections_ == 0 ? 1L : 0L);
  if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
    std::lock_guard lock(t->mutex);
    t->fail_locked("cannot start the transfer");
    return;
  }
  t->in_multi = true;
  transfers_[t->easy] = t;
  // Armed before the request can leave, so the limit covers all of it.
  if (timeout.count() > 0) arm_deadline(t, timeout);
  // Curl asks for an immediate timeout to begin the transfer: the
  // request goes out now, from here.
  run_due_timeouts();
  check_done();
}

// Curl keeps at most `kept_connections_` connections, idle or in use, and
// closes the oldest idle one when a transfer ends above that. So with as
// many kept as transfers in flight, a burst that comes again finds its
// connections open.
void Multi::keep_connections_for(long in_flight) {
  if (in_flight <= kept_connections_) return;
  long left = idle_->left.load(std::memory_order_relaxed);
  long take = 0;
  do {
    take = std::min(left, in_flight - kept_connections_);
    if (take <= 0) return;
  } while (!idle_->left.compare_exchange_weak(left, left - take, std::memory_order_relaxed));
  kept_connections_ += take;
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kept_connections_);
}

void Multi::abort(const std::shared_ptr<Transfer>& t, std::optional<std::string> detail) {
  Drive d(*this);
  abort_locked(t, std::move(detail));
}

void Multi::unpause(const std::shared_ptr<Transfer>& t) {
  Drive d(*this);
  {
    std::lock_guard lock(t->mutex);
    if (!t->flow_paused || t->user_paused || t->finished) return;
    if (t->buffered >= t->options.buffer_limit) return;
    t->flow_paused = false;
  }
  if (!t->in_multi) return;
  // Curl hands over what it held back right here, through write_cb.
  curl_easy_pause(t->easy, CURLPAUSE_CONT);
  run_due_timeouts();
  check_done();
}

void Multi::abort_locked(const std::shared_ptr<Transfer>& t, std::optional<std::string> detail) {
  {
    std::lock_guard lock(t->mutex);
    if (!t->finished) {
      if (detail) {
        t->fail_locked(*detail);
      } else {
        t->finished = true;
        t->error = CoreError::cancelled();
        t->wake();
      }
    }
  }
  remove(t);
}

// Under the lock.
void Multi::remove(const std::shared_ptr<Transfer>& t) {
  if (t->deadline_entry) {
    deadlines_.erase(*t->deadline_entry);
    t->deadline_entry.reset();
  }
  if (t->in_multi) {
    curl_multi_remove_handle(multi_, t->easy);
    t->in_multi = false;
    auto it = transfers_.find(t->easy);
    if (it != transfers_.end()) {
      dead_.push_back(std::move(it->second));
      transfers_.erase(it);
    }
    // Nothing of the transfer is read from its handle any more.
    give_back(std::exchange(t->easy, nullptr));
  }
  if (t->deadline_armed) {
    t->deadline_armed = false;
    // The deadline's task lives on its own strand, where its signal is
    // emitted; after the waiting task has been resumed.
    asio::defer(deadline_strand_,
                [signal = t->deadline_signal] { signal->emit(asio::cancellation_type::terminal); });
  }
}

void Multi::check_done() {
  int pending = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &pending)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = transfers_.find(msg->easy_handle);
    if (it == transfers_.end()) continue;
    auto t = it->second;
    CURLcode code = msg->data.result;
    {
      std::lock_guard lock(t->mutex);
      if (code == CURLE_OK) {
        if (!t->finished) {
          t->finished = true;
          t->head_ready = true;
          t->wake();
        }
      } else {
        std::string detail = t->resend_refused ? "the connection closed before any answer, and a " +
                                                     std::string(method_name(t->method)) +
                                                     " is not sent a second time"
                             : t->errbuf[0] ? std::string(t->errbuf.data())
                                            : std::string(curl_easy_strerror(code));
        t->fail_locked(detail);
      }
    }
    remove(t);
  }
}

void Multi::arm_deadline(const std::shared_ptr<Transfer>& t, std::chrono::milliseconds timeout) {
  if (steady_deadlines_) {
    // The runtime's clock is the steady clock: one timer of the multi
    // serves every deadline. It is set only when a deadline comes before
    // the one it waits for, and never cancelled; so a request that ends
    // in time costs no timer work at all.
    auto at = std::chrono::steady_clock::now() + timeout;
    t->timeout = timeout;
    t->deadline_entry = deadlines_.emplace(at, t);
    if (!deadline_timer_armed_ || at < deadline_timer_at_) arm_deadline_timer(at);
    return;
  }
  auto& clock = rt_.clock();
  auto deadline = clock.now() + timeout;
  std::weak_ptr<Transfer> weak = t;
  std::weak_ptr<Multi> weak_multi = weak_from_this();
  t->deadline_signal = std::make_shared<asio::cancellation_signal>();
  auto signal = t->deadline_signal;
  auto strand = deadline_strand_;
  t->deadline_armed = true;
  // A coroutine lambda takes what it needs as arguments (house rule 1,
  // core/runtime/README.md).
  asio::co_spawn(
      strand,
      [](ostravane_runtime::Clock& clock, ostravane_runtime::Clock::time_point deadline,
         std::shared_ptr<asio::cancellation_signal>) -> asio::awaitable<void> {
        co_await clock.sleep_until(deadline);
      }(clock, deadline, signal),
      asio::bind_cancellation_slot(
          signal->slot(), [weak_multi, weak, timeout, signal, strand](std::exception_ptr e) {
            // The signal holds the deadline task's cancellation state:
            // released only after that task has unwound.
            asio::post(strand, [keep = signal] {});
            if (e) return;  // the transfer ended first
            auto self = weak_multi.lock();
            auto t = weak.lock();
            if (!self || !t) return;
            self->abort(t, timed_out(timeout));
          }));
}

void Multi::arm_deadline_timer(std::chrono::steady_clock::time_point at) {
  deadline_timer_armed_ = true;
  deadline_timer_at_ = at;
  auto gen = ++deadline_gen_;
  deadline_timer_.expires_at(at);
  std::weak_ptr<Multi> weak = weak_from_this();
  deadline_timer_.async_wait([weak, gen](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_deadline_timer(gen);
  });
}

void Multi::on_deadline_timer(std::uint64_t gen) {
  Drive d(*this);
  if (gen != deadline_gen_) return;  // replaced by an earlier one
  deadline_timer_armed_ = false;
  auto now = std::chrono::steady_clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    auto t = deadlines_.begin()->second.lock();
    deadlines_.erase(deadlines_.begin());
    if (!t) continue;
    t->deadline_entry.reset();
    abort_locked(t, timed_out(t->timeout));
  }
  if (!deadlines_.empty()) arm_deadline_timer(deadlines_.begin()->first);
}

// Curl's next timeout. Immediate ones run once the current curl call has
// returned; a timer that would fire early is kept (a spurious timeout
// costs curl nothing, and the timer handler asks curl again), so the
// common case of a later or no timeout touches no timer at all.
int Multi::timer_cb(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<Multi*>(userp);
  if (timeout_ms < 0) return 0;
  if (timeout_ms == 0) {
    self->timeout_due_ = true;
    return 0;
  }
  self->arm_timer(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
  return 0;
}

// Runs curl's timeouts while it asks for them immediately. A few rounds
// at most; beyond that the rest waits for the reactor's turn.
void Multi::run_due_timeouts() {
  for (int round = 0; timeout_due_ && round < 8; ++round) {
    timeout_due_ = false;
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  }
  if (timeout_due_) {
    timeout_due_ = false;
    arm_timer(std::chrono::steady_clock::now());
  }
}

void Multi::arm_timer(std::chrono::steady_clock::time_point when) {
  if (timer_armed_ && timer_expiry_ <= when) return;
  timer_armed_ = true;
  timer_expiry_ = when;
  auto gen = ++timer_gen_;
  timer_.expires_at(when);
  std::weak_ptr<Multi> weak = weak_from_this();
  timer_.async_wait([weak, gen](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer(gen);
  });
}

void Multi::on_timer(std::uint64_t gen) {
  Drive d(*this);
  if (gen != timer_gen_) return;  // replaced by an earlier one meanwhile
  timer_armed_ = false;
  int running = 0;
  curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  // Curl reports only changes of its next timeout: ask it, since this
  // timer may have fired before the one curl asked for.
  long next = -1;
  curl_multi_timeout(multi_, &next);
  if (next == 0) {
    timeout_due_ = true;
  } else if (next > 0) {
    arm_timer(std::chrono::steady_clock::now() + std::chrono::milliseconds(next));
  }
  run_due_timeouts();
  check_done();
}

int Multi::socket_cb(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* self = static_cast<Multi*>(userp);
  if (what == CURL_POLL_REMOVE) {
    auto it = self->sockets_.find(fd);
    if (it == self->sockets_.end()) return 0;
    if (it->second.connection) {
      // Kept registered with the reactor while the connection stays
      // open: curl keeps it for reuse, and the next request on it is
      // watched without registering it again. Let go of in close_cb.
      it->second.want = 0;
    } else {
      // Other sockets (the resolver's) curl closes by itself.
      self->forget(fd);
    }
    return 0;
  }
  auto& e = self->sockets_[fd];
  if (!e.desc) {
    e.desc = std::make_unique<asio::posix::stream_descriptor>(self->context_, fd);
    e.gen = ++self->generation_;
    e.connection = self->connections_.contains(fd);
  }
  e.want = what;
  if (what & CURL_POLL_IN) self->arm(fd, 0);
  if (what & CURL_POLL_OUT) self->arm(fd, 1);
  return 0;
}

void Multi::act(curl_socket_t fd, int dir) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, dir == 0 ? CURL_CSELECT_IN : CURL_CSELECT_OUT, &running);
  run_due_timeouts();
  check_done();
}

// Waits for readiness. The reactor reports edges, but queueing a wait
// re-arms the descriptor and so reports readiness that came before.
void Multi::arm(curl_socket_t fd, int dir) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  auto& e = it->second;
  if (e.waiting[dir]) return;
  e.waiting[dir] = true;
  std::weak_ptr<Multi> weak = weak_from_this();
  auto gen = e.gen;
  e.desc->async_wait(
      dir == 0 ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
      [weak, fd, gen, dir](boost::system::error_code ec) {
        if (auto self = weak.lock()) self->on_ready(fd, gen, dir, ec);
      });
}

Multi::SocketEntry* Multi::entry(curl_socket_t fd, std::uint64_t gen) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end() || it->second.gen != gen) return nullptr;
  return &it->second;
}

void Multi::on_ready(curl_socket_t fd, std::uint64_t gen, int dir, boost::system::error_code ec) {
  Drive d(*this);
  auto* e = entry(fd, gen);
  if (!e) return;
  e->waiting[dir] = false;
  // A wait left over from before curl stopped watching the socket (an
  // idle connection) ends here; the next one re-arms it.
  if (ec || !(e->want & (dir == 0 ? CURL_POLL_IN : CURL_POLL_OUT))) return;
  act(fd, dir);
  e = entry(fd, gen);
  if (e && (e->want & (dir == 0 ? CURL_POLL_IN : CURL_POLL_OUT))) arm(fd, dir);
}

void Multi::forget(curl_socket_t fd) {
  connections_.erase(fd);
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  if (it->second.desc) it->second.desc->release();  // curl owns the socket
  sockets_.erase(it);
}

curl_socket_t Multi::open_cb(void* clientp, curlsocktype, curl_sockaddr* addr) {
  auto* self = static_cast<Multi*>(clientp);
  curl_socket_t fd = ::socket(addr->family, addr->socktype, addr->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  if (driving == self) {
    self->connections_.insert(fd);
  } else {
    std::lock_guard lock(self->mutex_);
    self->connections_.insert(fd);
  }
  return fd;
}

int Multi::close_cb(void* clientp, curl_socket_t fd) {
  auto* self = static_cast<Multi*>(clientp);
  if (driving == self || self->closing_) {
    self->forget(fd);
  } else {
    std::lock_guard lock(self->mutex_);
    self->forget(fd);
  }
  return ::close(fd);
}

}  // namespace ostravane_http::detail
