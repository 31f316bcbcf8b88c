// A file's comments through the core object, on loopback.
//
// BM_CommentsOp calls `comments` on 2,000 comments in 200 threads (each a
// first comment with nine replies, three of them answered again) one call
// after the other: the frame, the API client, the read of the threads and
// their flattening into FfiComment records. BM_CurlComments GETs the same
// route with a plain libcurl handle that keeps its connection alive and
// parses the answer with nlohmann::json. Goal: under 1.5x. The double
// answers with a body written once (about 1 MB).

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench_host.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/work_routes.hpp"
#include "ostravane_types/json.hpp"

namespace {

using json = nlohmann::json;
using ostravane_testing::ApiRoutes;
using ostravane_testing::ServiceDouble;
using ostravane_testing::SpaceModel;
using ostravane_testing::WorkRoutes;

constexpr int kThreads = 200;
constexpr int kPerThread = 10;

using ostravane_bench::Quiet;
using ostravane_bench::Store;

struct Comments {
  ServiceDouble service;
  ApiRoutes routes{service};
  SpaceModel model{service, routes};
  WorkRoutes work{service, routes, model};
  std::string space = model.add_space("Film");
  std::string file = model.create(space, model.root(space), "cut.mov");
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ostravane-bench-teamwork-" + std::to_string(::getpid()));
  std::shared_ptr<ostravane_core::OstravaneCore> core;

  Comments() {
    int n = 0;
    auto make = [&](const std::string& parent) {
      const int k = n++;
      json c = WorkRoutes::comment("cmt-" + std::to_string(k), space, file,
                                   "Comment number " + std::to_string(k + 1) + ", about the cut");
      if (!parent.empty()) c["parent_id"] = parent;
      c["at_ms"] = 1000 * n;
      return c;
    };
    json threads = json::array();
    for (int t = 0; t < kThreads; ++t) {
      json first = make("");
      // Six replies, three of them answered once more: ten in the thread.
      for (int r = 0; r < 6; ++r) {
        json reply = make(first["id"]);
        if (r < 3) reply["replies"].push_back(make(reply["id"]));
        first["replies"].push_back(reply);
      }
      threads.push_back(first);
    }
    // The answer is written once, so that both clients measure themselves
    // rather than the double's serialisation.
    ostravane_testing::Reply answer;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.shared_body = std::make_shared<const std::string>(json{{"items", threads}}.dump());
    service.on("GET", "/v1/spaces/" + space + "/nodes/" + file + "/comments", answer);
    auto store = ostravane_bench::signed_in_store();
    core = ostravane_core::OstravaneCore::make(service.base_url(), dir.string(), store,
                                               std::make_shared<Quiet>())
               .value();
  }
  ~Comments() {
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

constexpr int kCalls = 10;
constexpr std::size_t kComments = kThreads * kPerThread;

void BM_CommentsOp(benchmark::State& state) {
  Comments w;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto list = w.core->comments(w.space, w.file, false).wait();
      if (!list || list->size() != kComments) state.SkipWithError("comments failed");
      benchmark::DoNotOptimize(list);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CommentsOp)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_CurlComments(benchmark::State& state) {
  Comments w;
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url =
      w.service.base_url() + "/v1/spaces/" + w.space + "/nodes/" + w.file + "/comments";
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
      if (parsed["items"].size() != kThreads) state.SkipWithError("short list");
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_CurlComments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
