#include "ostravane_http/client.hpp"

#include "ostravane_runtime/detail/wait_queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace ostravane_http {

namespace asio = boost::asio;
using ostravane_runtime::Strand;
using ostravane_runtime::detail::async_wait_in;
using ostravane_runtime::detail::deliver_as_continuation;
using ostravane_runtime::detail::WaitQueue;

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  auto issp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && issp(s.front())) s.remove_prefix(1);
  while (!s.empty() && issp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Scheme, host and port of an absolute URL (ports defaulted), or nothing.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<Origin> o;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    auto scheme = url_part(u, CURLUPART_SCHEME);
    auto host = url_part(u, CURLUPART_HOST);
    auto port = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme && host && port) {
      std::transform(scheme->begin(), scheme->end(), scheme->begin(), ::tolower);
      std::transform(host->begin(), host->end(), host->begin(), ::tolower);
      o = Origin{*scheme, *host, *port};
    }
  }
  curl_url_cleanup(u);
  return o;
}

// `location` resolved against `base`, its path kept as given.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    out = url_part(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

std::string redact_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto scheme_end = text.find("://", i);
    if (scheme_end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // The URL runs to the next character that cannot be part of one.
    auto is_end = [](char c) {
      return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
             c == '>' || c == ')' || c == '(' || c == '`';
    };
    std::size_t url_end = scheme_end + 3;
    while (url_end < text.size() && !is_end(text[url_end])) ++url_end;
    // Punctuation that ends the URL belongs to the sentence around it
    // ("…/x?token=abc: refused").
    std::size_t punct = url_end;
    while (punct > scheme_end + 3 && std::string_view(".,:;").find(text[punct - 1]) !=
                                         std::string_view::npos) {
      --punct;
    }
    out.append(text.substr(i, scheme_end + 3 - i));
    auto rest = text.substr(scheme_end + 3, punct - scheme_end - 3);
    auto cut = rest.find_first_of("?#");
    out.append(rest.substr(0, cut));
    out.append(text.substr(punct, url_end - punct));
    i = url_end;
  }
  return out;
}

namespace detail {

// One request on the wire. Curl calls and the curl callbacks run under the
// multi's lock; the reader's side is guarded by `mutex`.
struct Transfer {
  Transfer(std::shared_ptr<Multi> m, const Request& req, const ClientOptions& o);
  ~Transfer();

  std::shared_ptr<Multi> multi;
  ClientOptions options;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string request_body;
  std::string url;           // as requested
  std::string display_url;   // for error texts: without query or fragment
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  // Shared with the deadline's task, whose cancellation state lives in the
  // signal's storage and must not go before the task does.
  std::shared_ptr<asio::cancellation_signal> deadline_signal =
      std::make_shared<asio::cancellation_signal>();
  bool in_multi = false;        // under the multi's lock
  bool deadline_armed = false;  // under the multi's lock
  // Under the multi's lock: the transfer's place among the multi's own
  // deadlines (when the runtime runs on the steady clock), and its limit.
  using Deadlines =
      std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Transfer>>;
  std::optional<Deadlines::iterator> deadline_entry;
  std::chrono::milliseconds timeout{};

  std::mutex mutex;
  bool head_ready = false;
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::deque<std::string> chunks;
  std::size_t buffered = 0;
  std::uint64_t received = 0;
  bool finished = false;
  std::optional<CoreError> error;
  bool user_paused = false;
  bool flow_paused = false;  // curl was told to pause by the write callback
  WaitQueue<std::monostate> waiters;

  // Under `mutex`.
  void wake() {
    for (auto& n : waiters.take_all()) deliver_as_continuation(std::move(n->handler), {});
  }
  void fail_locked(const std::string& detail) {
    if (finished) return;
    finished = true;
    std::string what = head_ready ? "error reading response body from " : "error sending request to ";
    error = CoreError::network(redact_urls(what + display_url + ": " + detail));
    wake();
  }
};

// The multi handle and its socket table are touched only under `mutex_`
// (see Drive): by the task that starts, reads or aborts a transfer, right
// where it runs, and by the reactor's readiness and timer handlers on
// whichever worker they complete. Nothing is handed to another thread on
// the way: a request goes out from the sending task's own thread, and the
// handler that reads the reply resumes the waiting task as its
// continuation.
class Multi : public std::enable_shared_from_this<Multi> {
 public:
  Multi(ostravane_runtime::Runtime& rt, const ClientOptions& options)
      : rt_(rt),
        steady_deadlines_(dynamic_cast<ostravane_runtime::SystemClock*>(&rt.clock()) != nullptr),
        deadline_strand_(rt.make_strand()),
        timer_(rt.context()),
        deadline_timer_(rt.context()) {
    global_init();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::socket_cb);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::timer_cb);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, options.max_idle_connections);
  }

  ~Multi() {
    // The last owner is gone: nothing else touches the multi any more.
    closing_ = true;
    for (auto& [fd, e] : sockets_) {
      if (e.desc) e.desc->release();
    }
    sockets_.clear();
    curl_multi_cleanup(multi_);
  }

  ostravane_runtime::Runtime& runtime() { return rt_; }

  void start(const std::shared_ptr<Transfer>& t, std::chrono::milliseconds timeout) {
    Drive d(*this);
    {
      std::lock_guard lock(t->mutex);
      if (t->finished) return;  // aborted before it started
    }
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

  // Ends the transfer (closing its connection when it was not finished).
  void abort(const std::shared_ptr<Transfer>& t, std::optional<std::string> detail) {
    Drive d(*this);
    abort_locked(t, std::move(detail));
  }

  void unpause(const std::shared_ptr<Transfer>& t) {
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

 private:
  friend struct Drive;

  void abort_locked(const std::shared_ptr<Transfer>& t, std::optional<std::string> detail) {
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

  // Holds the multi for the caller. Transfers let go of meanwhile are
  // released only after the lock, since the last of them may own the
  // multi itself.
  struct Drive {
    explicit Drive(Multi& m) : m(m), lock(m.mutex_), previous(driving) { driving = &m; }
    ~Drive() {
      driving = previous;
      std::vector<std::shared_ptr<Transfer>> dead;
      dead.swap(m.dead_);
      lock.unlock();
    }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;
    Multi& m;
    std::unique_lock<std::mutex> lock;
    Multi* previous;
  };

  struct SocketEntry {
    std::unique_ptr<asio::posix::stream_descriptor> desc;
    int want = 0;
    std::uint64_t gen = 0;
    std::array<bool, 2> waiting{};  // a readiness wait is queued
    bool connection = false;        // opened through open_cb, closed through close_cb
  };

  // The multi the calling thread is driving, if any.
  static thread_local Multi* driving;

  static std::string timed_out(std::chrono::milliseconds timeout) {
    return "operation timed out after " + std::to_string(timeout.count()) + " ms";
  }

  void arm_deadline(const std::shared_ptr<Transfer>& t, std::chrono::milliseconds timeout) {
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
    auto signal = t->deadline_signal;
    auto strand = deadline_strand_;
    t->deadline_armed = true;
    asio::co_spawn(
        strand,
        [](ostravane_runtime::Clock& clock, ostravane_runtime::Clock::time_point deadline,
           std::shared_ptr<asio::cancellation_signal>) -> asio::awaitable<void> {
          co_await clock.sleep_until(deadline);
        }(clock, deadline, signal),
        asio::bind_cancellation_slot(
            signal->slot(),
            [weak_multi, weak, timeout, signal, strand](std::exception_ptr e) {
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

  void arm_deadline_timer(std::chrono::steady_clock::time_point at) {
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

  void on_deadline_timer(std::uint64_t gen) {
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

  // Under the lock.
  void remove(const std::shared_ptr<Transfer>& t) {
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
    }
    if (t->deadline_armed) {
      t->deadline_armed = false;
      // The deadline's task lives on its own strand, where its signal is
      // emitted; after the waiting task has been resumed.
      asio::defer(deadline_strand_, [signal = t->deadline_signal] {
        signal->emit(asio::cancellation_type::terminal);
      });
    }
  }

  void check_done() {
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
          std::string detail = t->errbuf[0] ? std::string(t->errbuf.data())
                                            : std::string(curl_easy_strerror(code));
          t->fail_locked(detail);
        }
      }
      remove(t);
    }
  }

  // Runs curl's timeouts while it asks for them immediately. A few rounds
  // at most; beyond that the rest waits for the reactor's turn.
  void run_due_timeouts() {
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

  void act(curl_socket_t fd, int dir) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, dir == 0 ? CURL_CSELECT_IN : CURL_CSELECT_OUT, &running);
    run_due_timeouts();
    check_done();
  }

  // Waits for readiness. The reactor reports edges, but queueing a wait
  // re-arms the descriptor and so reports readiness that came before.
  void arm(curl_socket_t fd, int dir) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end()) return;
    auto& e = it->second;
    if (e.waiting[dir]) return;
    e.waiting[dir] = true;
    std::weak_ptr<Multi> weak = weak_from_this();
    auto gen = e.gen;
    e.desc->async_wait(dir == 0 ? asio::posix::descriptor_base::wait_read
                                : asio::posix::descriptor_base::wait_write,
                       [weak, fd, gen, dir](boost::system::error_code ec) {
                         if (auto self = weak.lock()) self->on_ready(fd, gen, dir, ec);
                       });
  }

  SocketEntry* entry(curl_socket_t fd, std::uint64_t gen) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end() || it->second.gen != gen) return nullptr;
    return &it->second;
  }

  void on_ready(curl_socket_t fd, std::uint64_t gen, int dir, boost::system::error_code ec) {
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

  void forget(curl_socket_t fd) {
    connections_.erase(fd);
    auto it = sockets_.find(fd);
    if (it == sockets_.end()) return;
    if (it->second.desc) it->second.desc->release();  // curl owns the socket
    sockets_.erase(it);
  }

  static int socket_cb(CURL*, curl_socket_t fd, int what, void* userp, void*) {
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
      e.desc = std::make_unique<asio::posix::stream_descriptor>(self->rt_.context(), fd);
      e.gen = ++self->generation_;
      e.connection = self->connections_.contains(fd);
    }
    e.want = what;
    if (what & CURL_POLL_IN) self->arm(fd, 0);
    if (what & CURL_POLL_OUT) self->arm(fd, 1);
    return 0;
  }

  // Curl's next timeout. Immediate ones run once the current curl call has
  // returned; a timer that would fire early is kept (a spurious timeout
  // costs curl nothing, and the timer handler asks curl again), so the
  // common case of a later or no timeout touches no timer at all.
  static int timer_cb(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Multi*>(userp);
    if (timeout_ms < 0) return 0;
    if (timeout_ms == 0) {
      self->timeout_due_ = true;
      return 0;
    }
    self->arm_timer(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
    return 0;
  }

  void arm_timer(std::chrono::steady_clock::time_point when) {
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

  void on_timer(std::uint64_t gen) {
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

 public:
  // Curl opens its connections' sockets through this (and closes them
  // through close_cb).
  static curl_socket_t open_cb(void* clientp, curlsocktype, curl_sockaddr* addr) {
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

  // Curl closes its connections through this, so the reactor lets go first.
  static int close_cb(void* clientp, curl_socket_t fd) {
    auto* self = static_cast<Multi*>(clientp);
    if (driving == self || self->closing_) {
      self->forget(fd);
    } else {
      std::lock_guard lock(self->mutex_);
      self->forget(fd);
    }
    return ::close(fd);
  }

  bool closing_ = false;

 private:
  ostravane_runtime::Runtime& rt_;
  // Deadlines are waited for by the multi's own timer when true, else each
  // by a task asleep on the runtime's clock.
  bool steady_deadlines_;
  Strand deadline_strand_;
  std::mutex mutex_;
  asio::steady_timer timer_;
  bool timer_armed_ = false;
  std::chrono::steady_clock::time_point timer_expiry_{};
  std::uint64_t timer_gen_ = 0;
  bool timeout_due_ = false;
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, SocketEntry> sockets_;
  std::unordered_set<curl_socket_t> connections_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
  std::vector<std::shared_ptr<Transfer>> dead_;
  asio::steady_timer deadline_timer_;
  bool deadline_timer_armed_ = false;
  std::chrono::steady_clock::time_point deadline_timer_at_{};
  std::uint64_t deadline_gen_ = 0;
  Transfer::Deadlines deadlines_;
  std::uint64_t generation_ = 0;
};

thread_local Multi* Multi::driving = nullptr;

namespace {

std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::string_view line(data, size * n);
  std::lock_guard lock(t->mutex);
  if (t->head_ready) return size * n;  // trailers
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    auto sp = line.find(' ');
    t->status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        t->status = static_cast<std::uint16_t>(t->status * 10 + (line[i] - '0'));
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) {  // an interim 1xx head is skipped
      t->head_ready = true;
      t->wake();
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  return size * n;
}

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::lock_guard lock(t->mutex);
  if (t->user_paused || t->buffered >= t->options.buffer_limit) {
    t->flow_paused = true;
    return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again
  }
  t->head_ready = true;
  t->chunks.emplace_back(data, size * n);
  t->buffered += size * n;
  t->received += size * n;
  t->wake();
  return size * n;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<Multi> m, const Request& req, const ClientOptions& o)
    : multi(std::move(m)), options(o), url(req.url), display_url(redact_urls(req.url)) {
  easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_cb);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_cb);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Multi::close_cb);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, multi.get());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Multi::open_cb);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, multi.get());
  if (!o.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, o.ca_file.c_str());

  bool has_content_type = false;
  for (const auto& h : req.headers) {
    if (iequals(h.name, "Content-Type")) has_content_type = true;
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // Curl would otherwise add a form content type to bodies, and ask large
  // uploads to wait for "100 Continue".
  if (req.body && !has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
  header_list = curl_slist_append(header_list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

  auto set_body = [&] {
    request_body = req.body.value_or(std::string());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_body.data());
  };
  switch (req.method) {
    case Method::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      set_body();
      break;
    case Method::Put:
    case Method::Patch:
      set_body();
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method_name(req.method)).c_str());
      break;
    case Method::Delete:
      if (req.body) set_body();
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
}

Transfer::~Transfer() {
  if (easy) curl_easy_cleanup(easy);
  if (header_list) curl_slist_free_all(header_list);
}

}  // namespace detail

namespace {

using detail::Transfer;

// Aborts its transfer when dropped unfinished.
struct TransferGuard {
  std::shared_ptr<Transfer> t;
  ~TransferGuard() {
    if (!t) return;
    bool done;
    {
      std::lock_guard lock(t->mutex);
      done = t->finished;
    }
    if (!done) t->multi->abort(t, std::nullopt);
  }
};

// Waits until `ready` holds for the transfer; false when the waiting task
// was cancelled.
template <typename Ready>
asio::awaitable<bool> wait_transfer(std::shared_ptr<Transfer> t, Ready ready) {
  bool now;
  {
    std::lock_guard lock(t->mutex);
    now = ready(*t);
  }
  if (now) co_return true;  // no suspension, no trip through the scheduler
  try {
    co_await async_wait_in(t, &Transfer::mutex, &Transfer::waiters,
                           [&](auto&) { return ready(*t); }, std::monostate{},
                           asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    co_return false;
  }
  co_return true;
}

bool is_followed_redirect(std::uint16_t s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

}  // namespace

Response::Response(std::shared_ptr<Transfer> t) : transfer_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    TransferGuard old{std::move(transfer_)};
    transfer_ = std::move(o.transfer_);
  }
  return *this;
}
Response::~Response() { TransferGuard g{std::move(transfer_)}; }

std::uint16_t Response::status() const { return transfer_->status; }
const std::vector<Header>& Response::headers() const { return transfer_->headers; }
const std::string& Response::url() const { return transfer_->url; }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : transfer_->headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

asio::awaitable<Result<std::optional<std::string>>> Response::next_chunk() {
  auto t = transfer_;
  if (!co_await wait_transfer(t, [](Transfer& t) { return !t.chunks.empty() || t.finished; })) {
    co_return std::unexpected(CoreError::cancelled());
  }
  bool unpause = false;
  std::optional<std::string> piece;
  {
    std::lock_guard lock(t->mutex);
    if (!t->chunks.empty()) {
      piece = std::move(t->chunks.front());
      t->chunks.pop_front();
      t->buffered -= piece->size();
      unpause = t->flow_paused && !t->user_paused;
    } else if (t->error) {
      co_return std::unexpected(*t->error);
    }
  }
  if (unpause) t->multi->unpause(t);
  co_return piece;
}

asio::awaitable<Result<std::string>> Response::bytes() {
  std::string body;
  for (;;) {
    auto piece = co_await next_chunk();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return body;
    body += **piece;
  }
}

asio::awaitable<Result<std::string>> Response::bytes_capped(std::size_t limit) {
  std::string body;
  while (body.size() < limit) {
    auto piece = co_await next_chunk();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return body;
    body += **piece;
  }
  body.resize(limit);
  // The rest is not wanted: end the transfer, keep the head readable.
  bool done;
  {
    std::lock_guard lock(transfer_->mutex);
    done = transfer_->finished;
  }
  if (!done) transfer_->multi->abort(transfer_, std::nullopt);
  co_return body;
}

asio::awaitable<Result<std::string>> Response::error_body() {
  return bytes_capped(transfer_->options.max_error_body);
}

void Response::pause() {
  std::lock_guard lock(transfer_->mutex);
  transfer_->user_paused = true;
}

void Response::resume() {
  {
    std::lock_guard lock(transfer_->mutex);
    transfer_->user_paused = false;
  }
  transfer_->multi->unpause(transfer_);
}

std::uint64_t Response::received_bytes() const {
  std::lock_guard lock(transfer_->mutex);
  return transfer_->received;
}

Client::Client(ostravane_runtime::Runtime& rt, ClientOptions options)
    : options_(std::move(options)), multi_(std::make_shared<detail::Multi>(rt, options_)) {}

Client::~Client() = default;

asio::awaitable<Result<Response>> Client::send(Request request) {
  auto& clock = multi_->runtime().clock();
  auto started = clock.now();
  for (long hops = 0;; ++hops) {
    // The time limit covers every hop: each starts with what is left.
    auto timeout = options_.request_timeout;
    if (timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          started + timeout - clock.now());
      timeout = std::max(left, std::chrono::milliseconds(1));
    }
    auto t = std::make_shared<Transfer>(multi_, request, options_);
    TransferGuard guard{t};
    multi_->start(t, timeout);
    if (!co_await wait_transfer(t, [](Transfer& t) { return t.head_ready || t.finished; })) {
      co_return std::unexpected(CoreError::cancelled());
    }
    std::optional<std::string> location;
    {
      std::lock_guard lock(t->mutex);
      if (!t->head_ready && t->error) co_return std::unexpected(*t->error);
      if (is_followed_redirect(t->status)) {
        for (const auto& h : t->headers) {
          if (iequals(h.name, "Location")) location = h.value;
        }
      }
    }
    if (!location || options_.max_redirects <= 0) {
      guard.t.reset();
      co_return Response(std::move(t));
    }
    if (hops + 1 > options_.max_redirects) {
      co_return std::unexpected(CoreError::network(
          "error following redirect for " + t->display_url + ": too many redirects"));
    }
    auto next = follow_redirect(request, t->status, *location);
    if (!next) co_return std::unexpected(next.error());
    request = std::move(*next);
  }
}

Result<Request> follow_redirect(const Request& current, std::uint16_t status,
                                const std::string& location) {
  Request request = current;
  auto fail = [&](const std::string& why) {
    return std::unexpected(
        CoreError::network(redact_urls("error following redirect from " + current.url + ": " + why)));
  };
  auto next = resolve(current.url, location);
  auto from = origin_of(current.url);
  auto to = next ? origin_of(*next) : std::nullopt;
  if (!next || !from || !to) return fail("bad location");
  if (to->scheme != "http" && to->scheme != "https") return fail("unsupported scheme " + to->scheme);
  if (from->scheme == "https" && to->scheme != "https") {
    return fail("redirect from https to " + to->scheme + " refused");
  }
  if (!(*from == *to)) {
    // Credentials stay with the origin they were meant for.
    std::erase_if(request.headers, [](const Header& h) {
      return iequals(h.name, "Authorization") || iequals(h.name, "Cookie") ||
             iequals(h.name, "Proxy-Authorization") || iequals(h.name, "WWW-Authenticate");
    });
  }
  if ((status == 303 && request.method != Method::Head) ||
      ((status == 301 || status == 302) && request.method == Method::Post)) {
    request.method = Method::Get;
    request.body.reset();
    std::erase_if(request.headers, [](const Header& h) {
      return iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length");
    });
  }
  request.url = *next;
  return request;
}

}  // namespace ostravane_http
