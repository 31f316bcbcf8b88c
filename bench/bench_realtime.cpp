// From a journal signal on the realtime socket to the host's space_changed,
// through the realtime loop, on loopback.
//
// The service double runs in a forked child (so that its threads do not
// share this process's allocator and scheduler with the core) and makes
// one new entry in the space's journal per round, then pushes the journal
// frame; the core's realtime loop reads it, pulls the one-entry page and
// tells the host. Each round is timed from the child's push to the
// host's call, and also from the moment the double writes the frame to the
// socket. While a round runs, no thread of the benchmark itself is woken
// (its stamps are fetched afterwards). The reference: one GET of the same
// one-entry journal page with a plain libcurl handle that keeps its
// connection alive. Every round runs the signal, the pull alone and the
// reference in turn, so that all three are taken under the same conditions.
//
// Goal: the signal's p50 within 3x the GET's p50.
//
//   ostravane_bench_realtime [rounds]   (default 300)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/realtime_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_types/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostravane_testing::ApiRoutes;
using ostravane_testing::RealtimeRoutes;
using ostravane_testing::ServiceDouble;
using ostravane_testing::SpaceModel;

using ostravane_bench::Store;

// Counts space_changed and wakes the waiter.
class Counting final : public ostravane_ffi::FfiDelegate {
 public:
  void space_changed(std::string_view) override {
    {
      std::lock_guard lock(mutex);
      ++changed;
      at = Clock::now();
    }
    cv.notify_all();
  }
  void content_superseded(const ostravane_ffi::FfiSupersede&) override {}
  void transfer_progress(std::string_view, std::uint64_t, std::uint64_t) override {}
  void signed_out() override {}
  void spaces_changed() override {}
  void presence_changed(std::string_view, std::string_view) override {}
  void shelf_changed(std::string_view) override {}

  // Waits for the n-th call; its time.
  std::optional<Clock::time_point> wait_for(std::uint64_t n) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return changed >= n; }))
      return std::nullopt;
    return at;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t changed = 0;
  Clock::time_point at;
};

std::string session() {
  auto user = ostravane_types::json::read_value<ostravane_types::model::User>(ApiRoutes::user());
  ostravane_apiclient::StoredTokens tokens{
      .access_token = ApiRoutes::kAccessToken,
      .refresh_token = ApiRoutes::kRefreshToken,
      .access_expires_at = 4'000'000'000,
      .user = *user,
      .device_id = *ostravane_types::id::DeviceId::from_str(ostravane_testing::sample::kDevice)};
  return ostravane_types::json::to_text(tokens);
}

// The child: serves the double and reads commands from `in` until it ends:
// 'p' adds one journal entry and pushes its signal; 's' then writes the
// push's time and the time its frame went to the socket (steady clock,
// nanoseconds, 8 bytes each) to `out`; 'e' adds an entry alone and writes
// one 8-byte zero. Nothing is written during a push, so that no thread of
// the benchmark wakes while the core works.
[[noreturn]] void serve(int out, int in) {
  ServiceDouble service(0, 2);
  ApiRoutes routes(service);
  SpaceModel model(service, routes);
  RealtimeRoutes realtime(service, routes);
  const std::string space = model.add_space("Film");
  const std::string root = model.root(space);
  // The moment the pushed frame goes to the socket, on the double's thread.
  // Nothing is woken there: the stamp is handed over when asked for.
  std::atomic<std::int64_t> written_at{0};
  service.ws_on_write([&](std::string_view frame) {
    const auto now = Clock::now().time_since_epoch().count();
    if (frame.find("\"journal\"") != std::string_view::npos)
      written_at.store(now, std::memory_order_release);
  });
  const std::string hello = service.base_url() + " " + space + "\n";
  if (::write(out, hello.data(), hello.size()) < 0) std::_Exit(1);
  char c;
  std::uint64_t n = 0;
  std::int64_t pushed_at = 0;
  bool subscribed = false;
  while (::read(in, &c, 1) == 1) {
    // The double lists a socket only once its upgrade has completed on this
    // side, which the core may see as connected before: a push before then
    // would reach nobody. The socket's subscription comes after it.
    if (!subscribed) subscribed = realtime.wait_for_subscriptions(1);
    if (c == 'e') {  // a new entry only (the curl reference reads it)
      model.create(space, root, "f" + std::to_string(++n));
      const std::int64_t none = 0;
      if (::write(out, &none, sizeof none) < 0) std::_Exit(1);
      continue;
    }
    if (c == 's') {  // the last push's stamps, once the host has seen it
      std::int64_t sent = 0;
      while ((sent = written_at.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
      const std::int64_t at[2] = {pushed_at, sent};
      if (::write(out, at, sizeof at) < 0) std::_Exit(1);
      continue;
    }
    model.create(space, root, "f" + std::to_string(++n));
    written_at.store(0, std::memory_order_relaxed);
    pushed_at = Clock::now().time_since_epoch().count();
    realtime.push_journal(space, model.journal_seq(space));
  }
  std::_Exit(0);
}

std::int64_t read_stamp(int fd) {
  std::int64_t at = 0;
  if (::read(fd, &at, sizeof at) != sizeof at) std::_Exit(3);
  return at;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 2;
  const int cmd = served->to;
  const int in = served->from;

  std::string hello;
  for (char c; hello.empty() || hello.back() != '\n';) {
    if (::read(in, &c, 1) != 1) return 2;
    hello.push_back(c);
  }
  const std::string base_url = hello.substr(0, hello.find(' '));
  const std::string space = hello.substr(hello.find(' ') + 1, hello.size() - hello.find(' ') - 2);

  const auto dir = std::filesystem::temp_directory_path() /
                   ("ostravane-bench-realtime-" + std::to_string(::getpid()));
  auto store = std::make_shared<Store>();
  store->value = session();
  auto host = std::make_shared<Counting>();
  auto core = ostravane_core::OstravaneCore::make(base_url, dir.string(), store, host).value();
  core->start_realtime();
  // The start-up pull reports the space once it is loaded.
  if (!host->wait_for(1)) return 4;
  // The socket is up and its first Connected handled before the rounds.
  for (int i = 0;; ++i) {
    auto status = core->sync_status();
    if (status && status->realtime == "connected") break;
    if (i > 10'000) return 4;
    ::usleep(1000);
  }
  std::uint64_t seen = 1;

  CURL* curl = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer access-0");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

  // Each round measures the three in turn, so that the ratio compares them
  // under the same conditions even when the machine's state drifts during
  // a run. Each round makes three journal entries: the signal's, the pull's
  // and the GET's.
  std::vector<double> signal_ms, sent_ms, pull_ms, get_ms;
  std::uint64_t seq = 0;
  for (int i = 0; i < rounds + 20; ++i) {
    const bool kept = i >= 20;  // the first rounds warm up

    // The signal.
    if (::write(cmd, "p", 1) != 1) return 2;
    // The stamps are asked for only after the host's call, so that this
    // thread sleeps on the host's signal alone while the core works.
    auto got = host->wait_for(++seen);
    if (!got) {
      std::fprintf(stderr, "no space_changed for round %d\n", i);
      return 5;
    }
    if (::write(cmd, "s", 1) != 1) return 2;
    const std::int64_t pushed = read_stamp(in);
    const std::int64_t sent = read_stamp(in);
    const auto to = got->time_since_epoch().count();
    if (kept) {
      signal_ms.push_back(static_cast<double>(to - pushed) / 1e6);
      sent_ms.push_back(static_cast<double>(to - sent) / 1e6);
    }
    ++seq;

    // The pull alone, as the loop runs it for a signal: one new entry, then
    // the core's pull of the space (no socket, no loop).
    if (::write(cmd, "e", 1) != 1) return 2;
    (void)read_stamp(in);
    const auto p0 = Clock::now();
    auto pulled = core->pull(space).wait();
    const auto p1 = Clock::now();
    if (!pulled) return 8;
    ++seen;
    ++seq;
    if (kept) pull_ms.push_back(std::chrono::duration<double, std::milli>(p1 - p0).count());

    // The reference: one new entry, then a plain GET of its one-entry page.
    if (::write(cmd, "e", 1) != 1) return 2;
    (void)read_stamp(in);
    const std::string url =
        base_url + "/v1/spaces/" + space + "/journal?after=" + std::to_string(seq) + "&limit=500";
    ++seq;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    body.clear();
    const auto t0 = Clock::now();
    if (curl_easy_perform(curl) != CURLE_OK) return 6;
    auto page = nlohmann::json::parse(body, nullptr, false);
    const auto t1 = Clock::now();
    if (!page.is_object() || page["entries"].size() != 1) {
      std::fprintf(stderr, "unexpected page: %s\n", body.c_str());
      return 7;
    }
    if (kept) get_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  core->stop_realtime();
  core.reset();
  ::close(cmd);
  int status = 0;
  ::waitpid(served->pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  const double sig50 = percentile(signal_ms, 0.5), sig99 = percentile(signal_ms, 0.99);
  const double get50 = percentile(get_ms, 0.5), get99 = percentile(get_ms, 0.99);
  std::printf("journal signal -> space_changed: p50 %.3f ms, p99 %.3f ms (%d rounds)\n", sig50,
              sig99, rounds);
  std::printf("  from the frame's write:        p50 %.3f ms, p99 %.3f ms\n",
              percentile(sent_ms, 0.5), percentile(sent_ms, 0.99));
  std::printf("the core's pull of that page:    p50 %.3f ms, p99 %.3f ms\n",
              percentile(pull_ms, 0.5), percentile(pull_ms, 0.99));
  std::printf("curl GET of the one-entry page:  p50 %.3f ms, p99 %.3f ms\n", get50, get99);
  std::printf("p50 ratio %.2fx (goal: at most 3x)\n", sig50 / get50);
  return 0;
}
