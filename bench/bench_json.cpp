// Typed reading of a list reply of 1,000 nodes against parsing the same
// bytes into a nlohmann::json tree.  The typed reader is meant to be at
// least as fast.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/node.hpp"

namespace {

std::string node_page(int count) {
  std::string body = "{\"items\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    char seq[8];
    std::snprintf(seq, sizeof seq, "%06d", i);
    const std::string id = std::string("nod_01HZY3J5W6KQ9X8M2N4P") + seq;
    body += R"({"id":")" + id + R"(","space_id":"spc_01HZY3J5W6KQ9X8M2N4P7R0STV",)";
    body += R"("parent_id":"nod_01HZY3J5W6KQ9X8M2N4P7R0STV","name":"Interview take )" +
            std::to_string(i) + R"(.mov","kind":"file",)";
    body += R"("head_version_id":"ver_01HZY3J5W6KQ9X8M2N4P7R0STV","size":)" +
            std::to_string(1000000 + i) + R"(,"mime":"video/quicktime","meta_rev":)" +
            std::to_string(i) + R"(,"deleted":false,"mtime":"2024-03-05T14:07:09.250Z")";
    if (i % 10 == 0) {
      body += R"(,"incoming":{"manifest_hash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
              R"("size":5000000,"mime":null,"by_id":"usr_01HZY3J5W6KQ9X8M2N4P7R0STV","by_name":"Ann",)"
              R"("done_bytes":1200000,"updated_at":"2024-03-05T14:07:09Z"})";
    }
    body += '}';
  }
  body += "]}";
  return body;
}

const std::string& page() {
  static const std::string body = node_page(1000);
  return body;
}

void BM_TypedNodePage(benchmark::State& state) {
  using ostravane_types::model::Items;
  using ostravane_types::model::NodeInfo;
  for (auto _ : state) {
    auto r = ostravane_types::json::read<Items<NodeInfo>>(page());
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_TypedNodePage);

void BM_NlohmannParseNodePage(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(page());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_NlohmannParseNodePage);

}  // namespace
