// The core object's operation frame on loopback.
//
// BM_FrameNoop spawns a body that does nothing through the frame (task
// number, exception guard, the caller's handle) and joins it from another
// task; BM_BareSpawnJoin spawns and joins the same empty coroutine on the
// same runtime without the frame. Goal: the frame at most 2x the bare one.
//
// BM_VersionsOp calls `versions` on a 200-version list one call after the
// other, each through the frame, the API client and the conversion to
// FfiVersion; BM_CurlVersions GETs the same route with a plain libcurl
// handle that keeps its connection alive and parses the answer with
// nlohmann::json. Goal: under 1.25x.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench_host.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_core/frame.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_types/json.hpp"

namespace {

namespace asio = boost::asio;
using ostravane_core::Call;
using ostravane_core::Outcome;
using ostravane_testing::AccountRoutes;
using ostravane_testing::ApiRoutes;
using ostravane_testing::ServiceDouble;
using ostravane_testing::SpaceModel;

constexpr int kBatch = 1000;

asio::awaitable<Outcome<int>> noop_body() { co_return 1; }
asio::awaitable<int> bare_body() { co_return 1; }

asio::awaitable<int> frame_batch(ostravane_runtime::Runtime* rt) {
  int sum = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto call = ostravane_core::spawn_call<int>(*rt, noop_body());
    auto out = co_await call.join();
    sum += out ? *out : 0;
  }
  co_return sum;
}

asio::awaitable<int> bare_batch(ostravane_runtime::Runtime* rt) {
  int sum = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto task = rt->spawn(bare_body());
    auto out = co_await task.join();
    sum += out ? *out : 0;
  }
  co_return sum;
}

void BM_FrameNoop(benchmark::State& state) {
  ostravane_runtime::Runtime rt;
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(frame_batch(&rt)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_FrameNoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSpawnJoin(benchmark::State& state) {
  ostravane_runtime::Runtime rt;
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(bare_batch(&rt)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareSpawnJoin)->Unit(benchmark::kMillisecond)->UseRealTime();

using ostravane_bench::Quiet;
using ostravane_bench::Store;

struct Versions {
  ServiceDouble service;
  ApiRoutes routes{service};
  SpaceModel model{service, routes};
  AccountRoutes account{service, routes, model};
  std::string space = model.add_space("Film");
  std::string file = model.create(space, model.root(space), "cut.mov");
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ostravane-bench-ops-" + std::to_string(::getpid()));
  std::shared_ptr<ostravane_core::OstravaneCore> core;

  Versions() {
    for (int i = 0; i < 200; ++i)
      account.add_version(space, file, {{"label", "take " + std::to_string(i)}});
    auto store = ostravane_bench::signed_in_store();
    core = ostravane_core::OstravaneCore::make(service.base_url(), dir.string(), store,
                                               std::make_shared<Quiet>())
               .value();
  }
  ~Versions() {
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

constexpr int kCalls = 20;

void BM_VersionsOp(benchmark::State& state) {
  Versions w;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto list = w.core->versions(w.space, w.file).wait();
      if (!list || list->size() != 200) state.SkipWithError("versions failed");
      benchmark::DoNotOptimize(list);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_VersionsOp)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_CurlVersions(benchmark::State& state) {
  Versions w;
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url =
      w.service.base_url() + "/v1/spaces/" + w.space + "/nodes/" + w.file + "/versions";
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer access-0");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      body.clear();
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
      auto parsed = nlohmann::json::parse(body);
      if (parsed["items"].size() != 200) state.SkipWithError("short list");
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_CurlVersions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
