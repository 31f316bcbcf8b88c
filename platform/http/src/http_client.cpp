/*
 * Sends HTTP requests through libcurl and blocks the calling thread until each one ends. The three
 * public calls share one path: each fills a Run with its callbacks, then Impl::run checks the URL
 * and headers, takes a Lane from the pool, drives the transfer and gives the Lane back. libcurl's
 * header, body and progress callbacks all work on that Run, which collects the head, notes the
 * time of the last activity and keeps the reason when a callback refuses. Lanes are the state
 * shared between threads; a Run belongs to one call.
 */
#include "ostravane_platform/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

namespace ostravane_platform {
namespace {

using Clock = std::chrono::steady_clock;

// The sizes are compared first, so std::equal never reads past the end of b.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 can be, hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives a copy of the first match. Where a name repeats, the later values can be reached only by
// walking the header list itself.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (same_letters(k, name)) return v;
  }
  return std::nullopt;
}

// Narrows the view without copying, so the result lives only as long as the text behind it. The
// line end is cut at the back only: " text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

HttpError error(HttpError::Kind kind, std::string message) {
  return HttpError{.kind = kind, .message = std::move(message)};
}

// A parsed URL, kept for the transfer: what was checked is what is used.
struct Url {
  CURLU* handle = curl_url();
  bool loopback = false;
  Url() = default;
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  ~Url() { curl_url_cleanup(handle); }
};

// Copies one piece of the parsed URL and releases libcurl's own string with curl_free. A piece
// that is absent and one that can't be read both come back empty, so callers test for empty.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Fills the caller's Url as well as judging it, so run() hands libcurl the same parsed handle that
// passed the check instead of parsing the text a second time.
HttpResult<void> parse_url(std::string_view text, Url& url) {
  constexpr std::string_view kRule =
      "must be an https URL, or http to this machine (localhost, 127.0.0.0/8, ::1)";
  if (url.handle == nullptr) return std::unexpected(error(HttpError::Kind::Transport, "no memory"));
  // libcurl takes a C string and would stop at a NUL, so the text checked would be shorter than
  // the text given. Such a URL is refused before parsing.
  if (text.find('\0') != std::string_view::npos ||
      curl_url_set(url.handle, CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(
        error(HttpError::Kind::NotAllowed,
              "the address is not a URL with a host name; it " + std::string(kRule)));
  }
  const std::string scheme = part(url.handle, CURLUPART_SCHEME);
  std::string host = part(url.handle, CURLUPART_HOST);
  if (host.empty()) {
    return std::unexpected(error(HttpError::Kind::NotAllowed,
                                 "the address has no host name; it " + std::string(kRule)));
  }
  // libcurl gives an IPv6 host in brackets, while is_loopback_host wants the bare address: "[::1]"
  // becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // libcurl keeps the zone apart from the host, so the host alone would look like plain ::1. A
  // scoped address therefore doesn't count as loopback and can be reached over https only.
  const bool scoped = !part(url.handle, CURLUPART_ZONEID).empty();
  url.loopback = !scoped && is_loopback_host(host);
  if (scheme == "https" || (scheme == "http" && url.loopback)) return {};
  return std::unexpected(error(HttpError::Kind::NotAllowed, "the address " + std::string(kRule)));
}

// One multi handle with its one easy handle: the multi keeps the
// connections, so a lane taken again reuses them.
struct Lane {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  Lane() = default;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  // The easy handle must already be off the multi here; run() removes it before a lane goes back
  // to the pool.
  ~Lane() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

// Cuts a body into lines at LF, CR LF and CR, each at most `max` bytes.
class LineSplitter {
 public:
  // The bound counts the bytes of a line without its end, so a line of exactly `max` bytes passes.
  explicit LineSplitter(std::size_t max) : max_(max) {}

  // False when a line is over its bound or `emit` asked to stop; `over`
  // says which.
  template <class Emit>
  bool feed(std::string_view data, Emit&& emit) {
    while (!data.empty()) {
      // A CR ends its line at once, without waiting to see whether an LF follows. The flag
      // outlives the call, so an LF that opens the next piece is dropped: "a\r" then "\nb\n" gives
      // "a" and "b", with no empty line between.
      if (after_cr_) {
        after_cr_ = false;
        if (data.front() == '\n') {
          data.remove_prefix(1);
          continue;
        }
      }
      const auto end = data.find_first_of("\r\n");
      const auto piece = data.substr(0, end);
      // Checked before anything is stored, so pending_ never grows past the bound, even when a
      // line without an end arrives in many small pieces.
      if (pending_.size() + piece.size() > max_) {
        over = true;
        return false;
      }
      if (end == std::string_view::npos) {
        pending_.append(piece);
        return true;
      }
      after_cr_ = data[end] == '\r';
      data.remove_prefix(end + 1);
      bool go = true;
      // A line that lies whole in this piece is passed on without a copy. Either way the view is
      // good only during the call to `emit`, as the buffer behind it is cleared or reused
      // afterwards.
      if (pending_.empty()) {
        go = emit(piece);
      } else {
        pending_.append(piece);
        go = emit(std::string_view(pending_));
        pending_.clear();
      }
      if (!go) return false;
    }
    return true;
  }

  // Call once, after the body has ended well. A body that ended with a line end leaves nothing
  // pending, so no extra empty line is emitted.
  template <class Emit>
  bool finish(Emit&& emit) {
    if (pending_.empty()) return true;
    std::string last = std::move(pending_);
    pending_.clear();
    return emit(std::string_view(last));
  }

  bool over = false;

 private:
  std::size_t max_;
  std::string pending_;
  bool after_cr_ = false;
};

// What the callbacks of one transfer share.
struct Run {
  HttpHead head;
  bool head_done = false;
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  std::function<bool(std::string_view)> on_body;
  // Renewed by header lines, body bytes and changed byte counts; run() measures the idle limit
  // from here.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  // Set by a callback just before it refuses. libcurl itself reports only a write error then, so
  // run() looks here first for the real reason.
  std::optional<HttpError> failure;

  // The head is complete: hand it over once.
  bool finish_head() {
    if (head_done) return true;
    head_done = true;
    if (on_head != nullptr && *on_head && !(*on_head)(head)) {
      failure = error(HttpError::Kind::Stopped, "the request was stopped");
      return false;
    }
    return true;
  }
};

// libcurl calls this once for each header line. Returning anything other than the line's length
// aborts the transfer, which is how a refusal by on_head gets through.
std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* run = static_cast<Run*>(userp);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  run->last_activity = Clock::now();
  if (run->head_done) return len;  // trailers
  // A new status line starts a new head, so headers of an interim reply don't mix with the final
  // ones: after a 103 and then a 200, only those of the 200 remain. "HTTP/1.1 200 OK" is read
  // digit by digit after the first space, giving 2, 20, 200.
  if (line.starts_with("HTTP/")) {
    run->head.headers.clear();
    run->head.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        run->head.status = run->head.status * 10 + (line[i] - '0');
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    // An interim 1xx head is skipped.
    if (run->head.status >= 200 && !run->finish_head()) return 0;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    run->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  }
  return len;
}

// The head is finished first, which keeps the promise that on_head runs before any body byte.
// Returning 0 for a piece that has bytes aborts the transfer.
std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* run = static_cast<Run*>(userp);
  const std::size_t len = size * n;
  run->last_activity = Clock::now();
  if (!run->finish_head()) return 0;
  if (run->on_body && !run->on_body(std::string_view(data, len))) return 0;
  return len;
}

// libcurl also calls this while nothing moves, so only a changed count renews the idle clock. It
// is what notices upload progress, since the header and write callbacks see only the reply.
int progress_cb(void* userp, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* run = static_cast<Run*>(userp);
  if (down != run->last_down || up != run->last_up) {
    run->last_down = down;
    run->last_up = up;
    run->last_activity = Clock::now();
  }
  return 0;
}

// NUL counts as a break too: header lines reach libcurl as C strings and would be cut there.
bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos ||
         s.find('\0') != std::string_view::npos;
}

// At least 1, because libcurl reads a connect timeout of 0 as its own default, not as no time at
// all.
long millis(std::chrono::milliseconds d) {
  return static_cast<long>(std::max<long long>(d.count(), 1));
}

// Whole seconds are shown as such: 60000 ms gives "60 s", 1500 ms gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

bool is_loopback_host(std::string_view host) {
  if (same_letters(host, "localhost")) return true;
  // The address parsers want a terminated text; one with a NUL inside is
  // no address.
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

HttpResult<void> check_url(std::string_view text) {
  Url url;
  return parse_url(text, url);
}

struct HttpClient::Impl {
  static constexpr std::size_t kIdleLanes = 8;

  // Guards `idle` only. Transfers run outside the lock, each on a lane that it alone holds, so
  // requests on several threads don't wait for each other.
  std::mutex mutex;
  std::vector<std::unique_ptr<Lane>> idle;

  std::unique_ptr<Lane> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // The lane given back last is taken first, as its connections are the likeliest to be
        // still open.
        auto lane = std::move(idle.back());
        idle.pop_back();
        return lane;
      }
    }
    auto lane = std::make_unique<Lane>();
    if (lane->multi == nullptr || lane->easy == nullptr) return nullptr;
    return lane;
  }

  void give(std::unique_ptr<Lane> lane) {
    std::lock_guard lock(mutex);
    // Limits the lanes kept, not the requests under way. With eight already idle, this lane is
    // destroyed on return and its connections close.
    if (idle.size() < kIdleLanes) idle.push_back(std::move(lane));
  }

  // One transfer on a lane of this client, blocking until it ends.
  HttpResult<HttpHead> run(const HttpRequest& request, Run& state);
};

HttpResult<HttpHead> HttpClient::Impl::run(const HttpRequest& request, Run& state) {
  Url url;
  if (auto checked = parse_url(request.url, url); !checked) return std::unexpected(checked.error());
  // A line break in a name or value would let it add header lines of its own, and a colon in a
  // name would move the split. This runs before a lane is taken, so the early return has nothing
  // to release.
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || name.find(':') != std::string::npos ||
        has_line_break(value)) {
      return std::unexpected(error(HttpError::Kind::NotAllowed,
                                   "a header name or value holds a line break or a colon"));
    }
  }
  auto lane = take();
  if (!lane) return std::unexpected(error(HttpError::Kind::Transport, "no memory for a request"));
  CURL* easy = lane->easy;
  curl_easy_reset(easy);  // keeps the connections, the names and the TLS sessions

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // libcurl takes "Name:" as an order to leave the header out; "Name;" is its form for sending
    // one with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip

  char errbuf[CURL_ERROR_SIZE] = {};
  // libcurl uses this handle without copying it, so `url` has to live until the transfer is over.
  curl_easy_setopt(easy, CURLOPT_CURLU, url.handle);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the reply's head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millis(request.idle_limit));
  // A request to this machine never goes through a proxy: it would carry
  // the plain-http bearer over the network.
  if (url.loopback) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // The explicit size lets a body hold NUL bytes. The body isn't copied: libcurl reads it from
    // `request` while this call blocks. For GET and HEAD, `request.body` is ignored.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") {
      // Changes only the method word; the request is otherwise sent as a POST with its body.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);

  // The idle time starts here, not when the caller built the Run.
  state.last_activity = Clock::now();
  curl_multi_add_handle(lane->multi, easy);
  std::optional<HttpError> failure;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(lane->multi, &running) != CURLM_OK) {
      failure = error(HttpError::Kind::Transport, "the request could not be run");
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(lane->multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        // Copied at once, because the message is no longer valid after the handle is removed from
        // the multi.
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state.last_activity);
    if (quiet >= request.idle_limit) {
      failure =
          error(HttpError::Kind::Timeout, "no answer for " + seconds_text(request.idle_limit));
      break;
    }
    // Sleeps until a socket is ready, but no longer than the idle time left or one second: with a
    // limit of 60000 ms and 59700 ms quiet, it waits at most 300 ms.
    const auto wait = std::clamp<long long>((request.idle_limit - quiet).count(), 1, 1000);
    curl_multi_poll(lane->multi, nullptr, 0, static_cast<int>(wait), nullptr);
  }
  // A transfer taken off before its end closes its connection.
  curl_multi_remove_handle(lane->multi, easy);
  // The easy handle lives on in the pool, while the header list, the URL and the error buffer end
  // with this call. The list is detached before it is freed.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  give(std::move(lane));

  if (!failure && done && result != CURLE_OK) {
    // A callback's own reason goes before libcurl's result, or Stopped and TooLarge would both
    // show up as a Transport failure.
    if (state.failure) {
      failure = state.failure;
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      failure =
          error(HttpError::Kind::Timeout, "no answer for " + seconds_text(request.idle_limit));
    } else {
      std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
      failure = error(HttpError::Kind::Transport, "the request failed: " + why);
    }
  }
  if (failure) return std::unexpected(*failure);
  // The transfer went well but no blank line completed a final head. Only a status of 200 or more
  // can still be handed over here.
  if (!state.head_done) {
    if (state.head.status < 200) {
      return std::unexpected(error(HttpError::Kind::Transport, "the reply had no status"));
    }
    if (!state.finish_head()) return std::unexpected(*state.failure);
  }
  return state.head;
}

HttpClient& HttpClient::shared() {
  // Left allocated on purpose of lifetime: static destructors at exit can't take it from a thread
  // that is still in a call.
  static HttpClient* client = new HttpClient();
  return *client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  // Global setup has to come before the first lane, and lanes are made only through a constructed
  // client. The flag is shared by all clients, so a second one doesn't repeat it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
HttpClient::~HttpClient() = default;

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request, std::size_t max_body) {
  HttpResponse out;
  Run state;
  state.on_body = [&](std::string_view data) {
    // Tested before appending, so `out.body` never exceeds the bound: with a bound of 10 and 6
    // bytes held, 5 more fail and 4 more fit. On failure the part already received is discarded.
    if (out.body.size() + data.size() > max_body) {
      state.failure = error(HttpError::Kind::TooLarge,
                            "the answer is longer than " + std::to_string(max_body) + " bytes");
      return false;
    }
    out.body.append(data);
    return true;
  };
  auto head = impl_->run(request, state);
  if (!head) return std::unexpected(head.error());
  out.status = head->status;
  out.headers = std::move(head->headers);
  return out;
}

HttpResult<HttpHead> HttpClient::stream(const HttpRequest& request,
                                        const std::function<bool(const HttpHead&)>& on_head,
                                        const std::function<bool(std::string_view)>& on_line,
                                        std::size_t max_line) {
  LineSplitter lines(max_line);
  Run state;
  state.on_head = &on_head;
  // Without an on_line the lines are dropped, yet they are still cut and held to max_line.
  auto emit = [&](std::string_view line) { return !on_line || on_line(line); };
  auto stop_failure = [&]() {
    if (lines.over) {
      return error(HttpError::Kind::TooLarge,
                   "a line of the answer is longer than " + std::to_string(max_line) + " bytes");
    }
    return error(HttpError::Kind::Stopped, "the request was stopped");
  };
  state.on_body = [&](std::string_view data) {
    if (lines.feed(data, emit)) return true;
    state.failure = stop_failure();
    return false;
  };
  auto head = impl_->run(request, state);
  if (!head) return std::unexpected(head.error());
  // Only a transfer that ended well gets here, so an unfinished line of a broken reply isn't
  // handed over. If on_line refuses this last line, the call still fails with Stopped.
  if (!lines.finish(emit)) return std::unexpected(stop_failure());
  return head;
}

// Pieces go straight from libcurl's buffer to on_data, with no bound on their total. Each view is
// good only during the callback, so a reader that needs the bytes later must copy them.
HttpResult<HttpHead> HttpClient::stream_bytes(
    const HttpRequest& request, const std::function<bool(const HttpHead&)>& on_head,
    const std::function<bool(std::string_view)>& on_data) {
  Run state;
  state.on_head = &on_head;
  state.on_body = [&](std::string_view data) {
    if (!on_data || on_data(data)) return true;
    state.failure = error(HttpError::Kind::Stopped, "the request was stopped");
    return false;
  };
  return impl_->run(request, state);
}

}  // namespace ostravane_platform
