// The transport and the runtime under load, each beside what plain libcurl
// does with the same requests, against the same service double:
//   - 64 concurrent typed GETs through ApiClient (64 tasks of 20 requests
//     each) against one thread driving a curl multi handle that keeps 64
//     transfers going (BM_CurlMulti64);
//   - sequential typed GETs (batches of 100) against a plain curl easy
//     handle that keeps its connection alive;
//   - 8 concurrent downloads of 64 MiB bodies read through
//     Response::next_chunk against `curl --parallel --parallel-max 8` of
//     the same URLs.
// The double runs in a child process, on four threads, started before any
// thread of this one; so `cpu_us_per_req` (user and system time of this
// process from getrusage, over the requests) counts the client alone, and
// for the curl command the child's own time (wait4).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

// Each benchmark talks to the same local service double and reports its throughput and the
// client's CPU time per request. `main` forks the double before anything else, and the port it
// sends back through a pipe goes into `g_base`, from which the URLs are built. The ApiClient
// benchmarks share `World` for the runtime and tokens and run `typed_gets` on it, while the curl
// ones use `Easy` handles or a spawned command. A `CpuPerRequest` is made after the setup and just
// before the loop, so its figure leaves the setup out.
extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace ostravane_apiclient;
using ostravane_testing::ApiRoutes;
namespace sample = ostravane_testing::sample;
namespace id = ostravane_types::id;

// With `kPerTask` this makes 64 * 20 = 1,280 requests an iteration, for the tasks and the multi
// handle alike.
constexpr int kConcurrent = 64;
constexpr int kPerTask = 20;
constexpr int kBatch = 100;
constexpr int kDownloads = 8;
constexpr std::size_t kBlobSize = std::size_t{64} << 20;

// Written once by `start_double`, before any benchmark runs, and only read after that, so tasks on
// several threads can use it without a lock.
std::string g_base;  // the double's base URL

std::string node_url() {
  return g_base + "/v1/spaces/" + sample::kSpace + "/nodes/" + sample::kNode;
}

// The double's process: serves until this process's end closes `stay`.
[[noreturn]] void serve_double(int port_out, int stay) {
  ostravane_testing::ServiceDouble service(0, 4);
  ApiRoutes api(service);
  // The body is allocated once and each reply points to it, so eight downloads at a time do not
  // cost the double eight buffers of 64 MiB.
  auto blob = std::make_shared<const std::string>(kBlobSize, 'b');
  service.on_pattern("GET", "/blob/{}", [blob](const ostravane_testing::LoggedRequest&) {
    ostravane_testing::Reply r;
    r.shared_body = blob;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    return r;
  });
  auto port = service.port();
  // Sent as raw bytes, since both ends are the same program. `_exit` leaves without running exit
  // handlers or flushing stdio buffers inherited from the parent.
  if (write(port_out, &port, sizeof port) != sizeof port) _exit(1);
  char c;
  // Nobody writes to this pipe, so the read blocks until the last write end is closed and then
  // returns 0. The kernel closes the parent's end however the parent dies, so the double does not
  // outlive it.
  while (read(stay, &c, 1) > 0) {
  }
  service.stop();
  _exit(0);
}

void start_double() {
  int port_pipe[2], stay_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(stay_pipe) != 0) std::abort();
  pid_t pid = fork();
  // A failed fork (-1) goes on as the parent. With no child to hold the write end, the read of the
  // port below returns 0 and the process aborts.
  if (pid == 0) {
    close(port_pipe[0]);
    // The child must drop its own copy of the write end, or its read in `serve_double` would never
    // see the end of the pipe.
    close(stay_pipe[1]);
    serve_double(port_pipe[1], stay_pipe[0]);
  }
  // Closed before the read, so that a child that dies early shows as end of file and not as an
  // endless wait.
  close(port_pipe[1]);
  close(stay_pipe[0]);
  // The write end stays open, unread by anyone, until this process ends.
  fcntl(stay_pipe[1], F_SETFD, FD_CLOEXEC);
  std::uint16_t port = 0;
  // This also waits for the double to be ready, because the child sends the port only after its
  // routes are registered.
  if (read(port_pipe[0], &port, sizeof port) != sizeof port) std::abort();
  close(port_pipe[0]);
  g_base = "http://127.0.0.1:" + std::to_string(port);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double cpu_seconds(const rusage& u) { return seconds(u.ru_utime) + seconds(u.ru_stime); }

// RUSAGE_SELF sums all threads of the process, so the runtime's workers are counted, and leaves
// child processes out.
double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

// CPU time of this process over a benchmark's loop, per request.
struct CpuPerRequest {
  double start = own_cpu_seconds();
  void report(benchmark::State& state, double requests) const {
    // For example, 0.064 s of CPU over 1,280 requests gives 50 microseconds each.
    state.counters["cpu_us_per_req"] = (own_cpu_seconds() - start) * 1e6 / requests;
  }
};

// The member order matters: `client` is built from `rt` and `store`, so it comes after them and is
// destroyed before them. The store is handed over empty and filled in the constructor's body,
// before any request is made.
struct World {
  ostravane_runtime::Runtime rt;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  ApiClient client{rt, g_base, store};

  explicit World(std::size_t workers)
      : rt(ostravane_runtime::RuntimeOptions{.worker_threads = workers}) {
    StoredTokens tokens;
    tokens.access_token = ApiRoutes::kAccessToken;
    tokens.refresh_token = ApiRoutes::kRefreshToken;
    // A day ahead, far longer than a run, so the access token does not expire between
    // measurements.
    tokens.access_expires_at = now() + 24 * 3600;
    tokens.user.id = id::UserId::from_str(sample::kUser).value();
    tokens.device_id = id::DeviceId::from_str(sample::kDevice).value();
    store->save(tokens);
  }
};

// Each GET is awaited before the next starts, so one call has at most one request in flight and
// the concurrency comes from the number of tasks. The client is taken by value so that the
// coroutine's frame owns it. The first failure ends the batch with false.
asio::awaitable<bool> typed_gets(ApiClient client, int n) {
  auto space = id::SpaceId::from_str(sample::kSpace).value();
  auto node = id::NodeId::from_str(sample::kNode).value();
  for (int i = 0; i < n; ++i) {
    auto got = co_await ostravane_apiclient::node(client, space, node);
    if (!got) {
      std::fprintf(stderr, "%s\n", got.error().message().c_str());
      co_return false;
    }
    benchmark::DoNotOptimize(got->meta_rev);
  }
  co_return true;
}

void on_four_workers_and_one(benchmark::internal::Benchmark* b) {
  // Real time decides the number of iterations, because the work runs on the workers and the main
  // thread's CPU time would hardly show it.
  b->Arg(4)->Arg(1)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ConcurrentApiClientNode(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  CpuPerRequest cpu;
  for (auto _ : state) {
    std::vector<ostravane_runtime::Task<bool>> tasks;
    for (int i = 0; i < kConcurrent; ++i)
      tasks.push_back(w.rt.spawn(typed_gets(w.client, kPerTask)));
    // All tasks are already running, so waiting in spawn order costs nothing, and the iteration
    // ends with the slowest one. A task that ends without a value counts as failed.
    for (auto& t : tasks) {
      if (!t.wait().value_or(false)) state.SkipWithError("request failed");
    }
  }
  double requests = static_cast<double>(state.iterations()) * kConcurrent * kPerTask;
  cpu.report(state, requests);
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
}
BENCHMARK(BM_ConcurrentApiClientNode)->Apply(on_four_workers_and_one);

// libcurl delivers a body in pieces and aborts the transfer if the callback returns less than it
// was given. It only appends, so callers clear the body before they reuse a handle.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// An easy handle set up as the transport sets up a request: HTTP/1.1, the
// same headers, the body collected.
struct Easy {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string body;

  explicit Easy(const std::string& url) {
    headers = curl_slist_append(nullptr, "Authorization: Bearer access-0");
    // A header name with nothing after the colon tells libcurl not to send that header.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  }
  ~Easy() {
    // The handle goes first, since libcurl keeps a pointer to the header list and does not copy
    // it.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  // The handle holds the address of `body`, so a copy would write into the wrong object and free
  // the handle twice.
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  // Needed beside CURLE_OK, because libcurl reports a completed 404 or 500 as success unless told
  // otherwise.
  bool ok() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  }
};

// One thread, one multi handle, 64 transfers kept going: as each ends,
// its handle starts the next request.
void BM_CurlMulti64(benchmark::State& state) {
  CURLM* multi = curl_multi_init();
  // Lets all 64 connections stay in the cache, for later requests and iterations to reuse.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kConcurrent));
  std::vector<std::unique_ptr<Easy>> easies;
  for (int i = 0; i < kConcurrent; ++i) easies.push_back(std::make_unique<Easy>(node_url()));
  const int total = kConcurrent * kPerTask;
  CpuPerRequest cpu;
  for (auto _ : state) {
    // `started - done` transfers are in flight. The first 64 start here and completions start the
    // other 1,216; the last 64 completions start none.
    int started = 0, done = 0;
    for (auto& e : easies) {
      e->body.clear();
      curl_multi_add_handle(multi, e->easy);
      ++started;
    }
    while (done < total) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int pending = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
        if (msg->msg != CURLMSG_DONE) continue;
        ++done;
        Easy* e = nullptr;
        for (auto& candidate : easies) {
          if (candidate->easy == msg->easy_handle) e = candidate.get();
        }
        // The result is read before the handle is removed, since removal invalidates `msg`.
        if (msg->data.result != CURLE_OK || !e->ok()) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(e->body.size());
        // A finished handle must be removed before it can be added again for another transfer.
        curl_multi_remove_handle(multi, e->easy);
        if (started < total) {
          e->body.clear();
          curl_multi_add_handle(multi, e->easy);
          ++started;
        }
      }
      // Sleeps until a socket is ready, for a second at most. It is skipped after the last
      // completion, when there is nothing left to wake it.
      if (done < total) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  double requests = static_cast<double>(state.iterations()) * total;
  cpu.report(state, requests);
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
  // The easy handles are freed before the multi handle that ran them.
  easies.clear();
  curl_multi_cleanup(multi);
}
BENCHMARK(BM_CurlMulti64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SequentialApiClientNode(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  CpuPerRequest cpu;
  for (auto _ : state) {
    if (!w.rt.block_on(typed_gets(w.client, kBatch)).value_or(false)) {
      state.SkipWithError("request failed");
    }
  }
  double requests = static_cast<double>(state.iterations()) * kBatch;
  cpu.report(state, requests);
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
}
BENCHMARK(BM_SequentialApiClientNode)->Apply(on_four_workers_and_one);

void BM_SequentialCurlEasy(benchmark::State& state) {
  Easy e(node_url());
  CpuPerRequest cpu;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      e.body.clear();
      if (curl_easy_perform(e.easy) != CURLE_OK || !e.ok()) state.SkipWithError("request failed");
      benchmark::DoNotOptimize(e.body.size());
    }
  }
  double requests = static_cast<double>(state.iterations()) * kBatch;
  cpu.report(state, requests);
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
}
BENCHMARK(BM_SequentialCurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident size is reset to the current size first.
std::size_t resident_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of a line such as `VmRSS:   123456 kB`; `stoul` skips the blanks
    // and stops before the unit.
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  }
  return 0;
}

// The temporary stream is flushed and closed at the end of the statement, so the reset has taken
// place before the caller reads the sizes.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Returns the bytes received, or 0 when the request fails or the status is not 200. `http` is held
// by reference and must outlive the task; `url` is a copy owned by the coroutine.
asio::awaitable<std::uint64_t> download(ostravane_http::Client& http, std::string url) {
  ostravane_http::Request req{.url = url};
  auto response = co_await http.send(std::move(req));
  if (!response || response->status() != 200) co_return 0;
  std::uint64_t got = 0;
  for (;;) {
    auto piece = co_await response->next_chunk();
    // An error and the end of the body both stop the loop. The caller tells them apart by
    // comparing the count with `kBlobSize`.
    if (!piece || !*piece) break;
    got += (*piece)->size();
  }
  co_return got;
}

std::vector<std::string> blob_urls() {
  std::vector<std::string> urls;
  for (int i = 0; i < kDownloads; ++i) urls.push_back(g_base + "/blob/" + std::to_string(i));
  return urls;
}

void BM_Download8x64MiB(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  ostravane_http::Client http(w.rt);
  auto urls = blob_urls();
  double peak_growth = 0;
  CpuPerRequest cpu;
  for (auto _ : state) {
    reset_peak_resident();
    auto before = resident_kib("VmRSS:");
    std::vector<ostravane_runtime::Task<std::uint64_t>> tasks;
    for (const auto& url : urls) tasks.push_back(w.rt.spawn(download(http, url)));
    for (auto& t : tasks) {
      if (t.wait().value_or(0) != kBlobSize) state.SkipWithError("download failed");
    }
    auto peak = resident_kib("VmHWM:");
    // The sizes are in KiB: 102,400 before and a peak of 112,640 give 10 MiB. The largest growth
    // of any iteration is kept.
    peak_growth = std::max(peak_growth, (static_cast<double>(peak) - before) / 1024.0);
  }
  cpu.report(state, static_cast<double>(state.iterations()) * kDownloads);
  state.counters["peak_growth_MiB"] = peak_growth;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloads * kBlobSize));
}
BENCHMARK(BM_Download8x64MiB)->Apply(on_four_workers_and_one);

// The curl command, timed from its start to its end; its CPU time is its
// own (wait4).
void BM_CurlParallel8x64MiB(benchmark::State& state) {
  std::vector<std::string> args{"curl",           "-sS", "--no-progress-meter", "--parallel",
                                "--parallel-max", "8"};
  for (const auto& url : blob_urls()) {
    // curl pairs each `-o` with one URL, so it is repeated for each download.
    args.push_back("-o");
    args.push_back("/dev/null");
    args.push_back(url);
  }
  // These pointers lead into the strings of `args`, which must stay unchanged from here on. The
  // spawn call needs the null at the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double cpu = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start curl");
      break;
    }
    int status = 0;
    rusage usage{};
    // Gives the usage of this one child, so the sum over iterations holds nothing of the double's
    // process.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    cpu += cpu_seconds(usage);
  }
  state.counters["cpu_us_per_req"] =
      cpu * 1e6 / (static_cast<double>(state.iterations()) * kDownloads);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloads * kBlobSize));
}
BENCHMARK(BM_CurlParallel8x64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // fork copies only the calling thread, so a lock held by another thread would stay locked in the
  // child for good.
  start_double();  // before any thread of this process starts
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  // `Initialize` has taken its own flags out of `argv`, so whatever is left is a mistake on the
  // command line.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
