// Sequential authorised GETs of one node from the service double on
// loopback: through ApiClient (token store read, bearer check, the runtime's
// transport, status check, and for `node` the typed decoding) against a
// plain libcurl handle that keeps its connection alive and sends the same
// headers. Each iteration is a batch of 100 requests awaited one after the
// other by one task, as the core's operations do; the client's overhead is
// meant to stay under 10% of the plain transfer. BM_HttpClient is the
// runtime's transport alone, to tell the client's cost from the transport's.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

#include <memory>
#include <string>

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
  ostravane_runtime::Runtime rt;  // the core's four workers
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  ApiClient client{rt, service.base_url(), store};

  World() {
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
};

asio::awaitable<bool> typed_batch(ApiClient client) {
  auto space = id::SpaceId::from_str(sample::kSpace).value();
  auto node = id::NodeId::from_str(sample::kNode).value();
  for (int i = 0; i < kBatch; ++i) {
    auto got = co_await client.node(space, node);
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
  World w;
  for (auto _ : state) {
    auto ok = w.rt.block_on(typed_batch(w.client));
    if (!ok.value_or(false)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ApiClientNode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApiClientSend(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    auto ok = w.rt.block_on(raw_batch(w.client, w.node_path()));
    if (!ok.value_or(false)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ApiClientSend)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  World w;
  ostravane_http::Client http(w.rt);
  for (auto _ : state) {
    auto ok = w.rt.block_on(http_batch(http, w.service.base_url() + w.node_path()));
    if (!ok.value_or(false)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HttpClient)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_PlainCurl(benchmark::State& state) {
  World w;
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

