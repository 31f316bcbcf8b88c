// Writing the two largest answers the user interface asks for often, a
// transfer list of 10,000 entries and a change batch of 1,000 nodes, in the
// interface's byte form, against nlohmann::json::dump of a JSON tree holding
// the same data (built beforehand, so only the dump is timed).  The byte
// form is meant to be at least as fast.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ffi_samples.hpp"
#include "ostravane_ffi/boundary.hpp"
#include "ostravane_ffi/records.hpp"

namespace {
using namespace ostravane_ffi;
using nlohmann::json;

using ostravane_bench::to_json;
std::string id(const char* prefix, int i) { return ostravane_bench::ffi_id(prefix, i); }
template <class T>
json opt(const std::optional<T>& v) {
  return ostravane_bench::ffi_opt(v);
}

// Each field is computed from the index alone, so every run gets the same list. The different
// moduli mix filled and empty optional fields, and all five states occur.
std::vector<FfiTransfer> transfers(int count) {
  static const char* const kStates[] = {"active", "paused", "retrying", "done", "failed"};
  std::vector<FfiTransfer> list;
  list.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    FfiTransfer t;
    // Indexes divisible by 3 are downloads, so 0, 3 and 6 go down while 1, 2, 4 and 5 go up.
    const bool up = i % 3 != 0;
    t.id = up ? "up-" + std::to_string(1000 + i) : "down-" + id("ver", i);
    t.space_id = id("spc", i % 7);
    if (i % 5 != 0) t.node_id = id("nod", i);
    t.name = "Interview take " + std::to_string(i) + ".mov";
    t.direction = up ? "up" : "down";
    t.total = 1'000'000'000ULL + static_cast<std::uint64_t>(i) * 4096;
    t.done = t.total / 3;
    t.bytes_per_sec = i % 4 == 0 ? 0 : 12'500'000;
    // The check avoids dividing by zero and leaves the estimate empty for a stalled transfer. For
    // i = 1 the total is 1,000,004,096 and a third is done, so the 666,669,398 bytes left take
    // about 53 seconds.
    if (t.bytes_per_sec != 0) t.eta_secs = (t.total - t.done) / t.bytes_per_sec;
    t.state = kStates[i % 5];
    // Remainder 4 is "failed" in kStates, so reordering that array means changing this test too.
    if (i % 5 == 4) t.error = "network: connection reset by peer";
    t.started_at_ms = 1'709'647'629'250 + i;
    // Downloads with an even index are the multiples of 6, so only those entries carry an app.
    if (!up && i % 2 == 0) t.app = "Final Cut Pro";
    t.cancellable = up && i % 2 == 1;
    list.push_back(std::move(t));
  }
  return list;
}

json to_json(const FfiTransfer& t) {
  // nlohmann::json turns a braced list into an object when every element is a pair starting with a
  // string; otherwise it becomes an array.
  return json{{"id", t.id},
              {"space_id", t.space_id},
              {"node_id", opt(t.node_id)},
              {"name", t.name},
              {"direction", t.direction},
              {"done", t.done},
              {"total", t.total},
              {"bytes_per_sec", t.bytes_per_sec},
              {"eta_secs", opt(t.eta_secs)},
              {"state", t.state},
              {"error", opt(t.error)},
              {"started_at_ms", t.started_at_ms},
              {"app", opt(t.app)},
              {"cancellable", t.cancellable}};
}

FfiChangeBatch change_batch(int count) {
  FfiChangeBatch batch;
  batch.updated.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) batch.updated.push_back(ostravane_bench::sample_node(i));
  // One deletion for every ten updates: a count of 1,000 gives 100 ids, numbered 5000 to 5099.
  for (int i = 0; i < count / 10; ++i) batch.deleted.push_back(id("nod", 5000 + i));
  batch.anchor = 123456;
  batch.presence_anchor = 789;
  return batch;
}

json to_json(const FfiChangeBatch& b) {
  // Starting from an explicit array makes an empty batch dump as [], where a default json value
  // would dump as null.
  json updated = json::array();
  for (const auto& n : b.updated) updated.push_back(to_json(n));
  return json{{"updated", updated},
              {"deleted", b.deleted},
              {"anchor", b.anchor},
              {"presence_anchor", b.presence_anchor}};
}

// Built on the first call and kept until exit, so both transfer benchmarks read the same entries.
const std::vector<FfiTransfer>& transfer_list() {
  static const auto list = transfers(10'000);
  return list;
}

const FfiChangeBatch& batch() {
  static const auto b = change_batch(1'000);
  return b;
}

// Times `make`, which returns the written output; the `bytes` counter is
// its size.
template <class Make>
void time_output(benchmark::State& state, Make make) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The output is created and destroyed inside the loop, so freeing it counts towards the
    // measured time.
    auto out = make();
    bytes = out.size();
    // Keeps the compiler from discarding a result that nothing else reads.
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_LowerTransferList(benchmark::State& state) {
  time_output(state, [] { return lower_transfer_list(transfer_list()).value(); });
}
BENCHMARK(BM_LowerTransferList);

void BM_JsonDumpTransferList(benchmark::State& state) {
  json tree = json::array();
  for (const auto& t : transfer_list()) tree.push_back(to_json(t));
  // Capturing by reference is enough, since time_output finishes with the lambda before the tree
  // goes out of scope.
  time_output(state, [&] { return tree.dump(); });
}
BENCHMARK(BM_JsonDumpTransferList);

void BM_LowerChangeBatch(benchmark::State& state) {
  time_output(state, [] { return wire::lower(batch()).value(); });
}
BENCHMARK(BM_LowerChangeBatch);

void BM_JsonDumpChangeBatch(benchmark::State& state) {
  const json tree = to_json(batch());
  time_output(state, [&] { return tree.dump(); });
}
BENCHMARK(BM_JsonDumpChangeBatch);

}  // namespace
