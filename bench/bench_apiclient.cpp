// Sequential authorised GETs of one node from the service double on
// loopback: through ApiClient (token store read, bearer check, the runtime's
// transport, status check, and for `node` the typed decoding) against a
// plain libcurl handle that keeps its connection alive and sends the same
// headers. Each iteration is a batch of 100 requests awaited one after the
// other by one task, as the core's operations do; the client's overhead is
// meant to stay under 10% of the plain transfer. BM_HttpClient is the
// runtime's transport alone, to tell the client's cost from the transport's;
// BM_RuntimeSocket and BM_OwnThreadSocket are bare sockets, the floor of
// anything that runs its requests on the runtime. Each runs on the core's
// four workers and on one.
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <curl/curl.h>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace {

namespace asio = boost::asio;
using namespace ostravane_apiclient;
using ostravane_testing::ApiRoutes;
using ostravane_testing::ServiceDouble;
namespace sample = ostravane_testing::sample;
namespace id = ostravane_types::id;

constexpr int kBatch = 100;

struct World {
  ServiceDouble service;
  ApiRoutes api{service};
  ostravane_runtime::Runtime rt;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  ApiClient client{rt, service.base_url(), store};

  // The core runs on four workers; one worker shows what the transport
  // costs without the hand-off between workers.
  explicit World(std::size_t workers)
      : rt(ostravane_runtime::RuntimeOptions{.worker_threads = workers}) {
    StoredTokens tokens;
    tokens.access_token = ApiRoutes::kAccessToken;
    tokens.refresh_token = ApiRoutes::kRefreshToken;
    tokens.access_expires_at = now() + 24 * 3600;
    tokens.user.id = id::UserId::from_str(sample::kUser).value();
    tokens.device_id = id::DeviceId::from_str(sample::kDevice).value();
    store->save(tokens);
  }

  std::string node_path() const {
    return "/v1/spaces/" + sample::kSpace + "/nodes/" + sample::kNode;
  }
  std::uint16_t port() const {
    auto base = service.base_url();
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  }
};

// Each iteration runs one batch of kBatch requests, `make_batch()`, to its
// end on the runtime; a batch that fails stops the benchmark with an error.
template <class MakeBatch>
void time_batches(benchmark::State& state, World& w, MakeBatch make_batch) {
  for (auto _ : state) {
    auto ok = w.rt.block_on(make_batch());
    if (!ok.value_or(false)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void on_four_workers_and_one(benchmark::internal::Benchmark* b) {
  b->Arg(4)->Arg(1)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();
}

asio::awaitable<bool> typed_batch(ApiClient client) {
  auto space = id::SpaceId::from_str(sample::kSpace).value();
  auto node = id::NodeId::from_str(sample::kNode).value();
  for (int i = 0; i < kBatch; ++i) {
    auto got = co_await ostravane_apiclient::node(client, space, node);
    if (!got) co_return false;
    benchmark::DoNotOptimize(got->meta_rev);
  }
  co_return true;
}

asio::awaitable<bool> raw_batch(ApiClient client, std::string path) {
  for (int i = 0; i < kBatch; ++i) {
    auto response = co_await client.send(Method::Get, path);
    if (!response) co_return false;
    auto body = co_await response->bytes();
    if (!body) co_return false;
    benchmark::DoNotOptimize(body->size());
  }
  co_return true;
}

void BM_ApiClientNode(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  time_batches(state, w, [&] { return typed_batch(w.client); });
}
BENCHMARK(BM_ApiClientNode)->Apply(on_four_workers_and_one);

void BM_ApiClientSend(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  time_batches(state, w, [&] { return raw_batch(w.client, w.node_path()); });
}
BENCHMARK(BM_ApiClientSend)->Apply(on_four_workers_and_one);

// The runtime's transport alone, as ApiClient drives it: splits the
// client's own cost from the transport's.
asio::awaitable<bool> http_batch(ostravane_http::Client& http, std::string url) {
  for (int i = 0; i < kBatch; ++i) {
    ostravane_http::Request req;
    req.url = url;
    req.headers.push_back({"Authorization", "Bearer access-0"});
    auto response = co_await http.send(std::move(req));
    if (!response) co_return false;
    auto body = co_await response->bytes();
    if (!body) co_return false;
    benchmark::DoNotOptimize(body->size());
  }
  co_return true;
}

void BM_HttpClient(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  ostravane_http::Client http(w.rt);
  time_batches(state, w, [&] { return http_batch(http, w.service.base_url() + w.node_path()); });
}
BENCHMARK(BM_HttpClient)->Apply(on_four_workers_and_one);

// The same requests written and read by hand over one asio socket, the
// task on the runtime: the least any transport driven by the runtime pays,
// whatever it does with the bytes. The socket is on the runtime's reactor,
// or with `io` on a reactor of its own thread (replies then reach the task
// through a post).
asio::awaitable<bool> socket_batch(std::uint16_t port, std::string path,
                                   asio::io_context* io = nullptr) {
  std::optional<asio::ip::tcp::socket> owned;
  if (io) {
    owned.emplace(*io);
  } else {
    owned.emplace(co_await asio::this_coro::executor);
  }
  auto& socket = *owned;
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string request = "GET " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
                        "Authorization: Bearer access-0\r\n\r\n";
  std::string buffer;
  for (int i = 0; i < kBatch; ++i) {
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    buffer.clear();
    std::size_t head_end = std::string::npos;
    std::size_t need = std::string::npos;
    char piece[16384];
    while (need == std::string::npos || buffer.size() < need) {
      auto n = co_await socket.async_read_some(asio::buffer(piece), asio::use_awaitable);
      buffer.append(piece, n);
      if (head_end == std::string::npos &&
          (head_end = buffer.find("\r\n\r\n")) != std::string::npos) {
        auto at = buffer.find("Content-Length: ");
        if (at == std::string::npos || at > head_end) co_return false;
        need = head_end + 4 + std::stoul(buffer.substr(at + 16));
      }
    }
    benchmark::DoNotOptimize(buffer.size());
  }
  co_return true;
}

void BM_RuntimeSocket(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  time_batches(state, w, [&] { return socket_batch(w.port(), w.node_path()); });
}
BENCHMARK(BM_RuntimeSocket)->Apply(on_four_workers_and_one);

void BM_OwnThreadSocket(benchmark::State& state) {
  World w(static_cast<std::size_t>(state.range(0)));
  asio::io_context io{1};
  auto guard = asio::make_work_guard(io);
  std::thread th([&] { io.run(); });
  time_batches(state, w, [&] { return socket_batch(w.port(), w.node_path(), &io); });
  guard.reset();
  io.stop();
  th.join();
}
BENCHMARK(BM_OwnThreadSocket)
    ->Arg(4)
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_PlainCurl(benchmark::State& state) {
  World w(1);  // only for the double
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  std::string url = w.service.base_url() + w.node_path();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer access-0");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      body.clear();
      long status = 0;
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) state.SkipWithError("unexpected status");
      benchmark::DoNotOptimize(body.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
