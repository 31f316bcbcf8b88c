// Typed reading of the replies that carry many nodes (a list of 1,000
// nodes, a snapshot page of 1,000 nodes, a journal page of 500 entries)
// against parsing the same bytes into a nlohmann::json tree.  The typed
// reader is meant to be at least as fast.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/journal.hpp"
#include "ostravane_types/model/node.hpp"

namespace {

// Builds three large JSON bodies and times reading each into typed structs against parsing it into
// a nlohmann tree, reported as bytes per second. `node_json` makes one node; `node_list` joins
// many for the node and snapshot pages, and `journal_page` puts one in each entry. `page`,
// `snapshot` and `journal` keep their body in a function-local static, so both sides of a pair
// read the same string.
std::string node_json(int i) {
  std::string body;
  char seq[8];
  // The modulo holds the number to six digits, which with the terminator fit the 8 bytes. For 42
  // the id ends in `000042` and is as long as the fixed ids.
  std::snprintf(seq, sizeof seq, "%06d", i % 1000000);
  const std::string id = std::string("nod_01HZY3J5W6KQ9X8M2N4P") + seq;
  body += R"({"id":")" + id + R"(","space_id":"spc_01HZY3J5W6KQ9X8M2N4P7R0STV",)";
  body += R"("parent_id":"nod_01HZY3J5W6KQ9X8M2N4P7R0STV","name":"Interview take )" +
          std::to_string(i) + R"(.mov","kind":"file",)";
  body += R"("head_version_id":"ver_01HZY3J5W6KQ9X8M2N4P7R0STV","size":)" +
          std::to_string(1000000 + i) + R"(,"mime":"video/quicktime","meta_rev":)" +
          std::to_string(i) + R"(,"deleted":false,"mtime":"2024-03-05T14:07:09.250Z")";
  // One node in ten carries the nested object, 100 in a page of 1,000, so the readers meet nodes
  // both with and without it.
  if (i % 10 == 0) {
    body +=
        R"(,"incoming":{"manifest_hash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
        R"("size":5000000,"mime":null,"by_id":"usr_01HZY3J5W6KQ9X8M2N4P7R0STV","by_name":"Ann",)"
        R"("done_bytes":1200000,"updated_at":"2024-03-05T14:07:09Z"})";
  }
  body += '}';
  return body;
}

// `count` nodes, comma-separated.
std::string node_list(int count) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    // The comma goes before each node but the first, so there is no trailing one, and a count of 0
    // still gives a valid empty array.
    if (i > 0) body += ',';
    body += node_json(i);
  }
  return body;
}

std::string node_page(int count) { return "{\"items\":[" + node_list(count) + "]}"; }

// A snapshot page as the service sends it: the nodes, then the position and
// the cursor of the next page.
std::string snapshot_page(int count) {
  std::string body = "{\"nodes\":[" + node_list(count);
  body +=
      R"(],"at_seq":1234567,"next_cursor":"eyJhZnRlciI6Im5vZF8wMUhaWTNKNVc2S1E5WDhNMk40UDAwMTAwMCJ9"})";
  return body;
}

// A journal page of `count` entries, each carrying its node; a mix of
// operations and actors, some with a version and a device.
std::string journal_page(int count) {
  static const char* const kOps[] = {"node.created", "node.renamed",    "version.created",
                                     "node.moved",   "version.labeled", "incoming.started"};
  static const char* const kActors[] = {"human", "agent", "plugin"};
  std::string body = "{\"entries\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    char seq[8];
    std::snprintf(seq, sizeof seq, "%06d", i % 1000000);
    // `seq` is formatted as in `node_json`, so the entry's `node_id` equals the id of the node
    // embedded in it.
    body += R"({"seq":)" + std::to_string(1000 + i) + R"(,"op":")" + kOps[i % 6] +
            R"(","node_id":"nod_01HZY3J5W6KQ9X8M2N4P)" + seq + '"';
    if (i % 3 == 0) body += R"(,"version_id":"ver_01HZY3J5W6KQ9X8M2N4P7R0STV")";
    body += R"(,"actor_id":"usr_01HZY3J5W6KQ9X8M2N4P7R0STV","actor_kind":")" +
            std::string(kActors[i % 3]) + '"';
    // With the version on every third entry and the device on every fourth, all mixes occur: entry
    // 0 has both, 1 neither, 3 only the version and 4 only the device.
    if (i % 4 == 0) body += R"(,"device_id":"dev_01HZY3J5W6KQ9X8M2N4P7R0STV")";
    body += R"(,"ts":"2024-03-05T14:07:09.123456Z","node":)" + node_json(i) + '}';
  }
  // Equals the `seq` of the last entry: 500 entries run from 1000 to 1499.
  body += "],\"last_seq\":" + std::to_string(1000 + count - 1) + ",\"has_more\":true}";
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
    // The result lives for one iteration, so the time includes destroying it, as it does for the
    // tree in the nlohmann benchmark.
    auto r = ostravane_types::json::read<Items<NodeInfo>>(page());
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_TypedNodePage);

void BM_NlohmannParseNodePage(benchmark::State& state) {
  for (auto _ : state) {
    // There is no error check as on the typed side, because `parse` throws on malformed input.
    auto v = nlohmann::json::parse(page());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_NlohmannParseNodePage);

const std::string& snapshot() {
  static const std::string body = snapshot_page(1000);
  return body;
}

const std::string& journal() {
  static const std::string body = journal_page(500);
  return body;
}

// Takes the body as an argument, so it is already built when the loop starts. A reply that does
// not fit `T` marks the run as failed, so a fast rejection does not pass for a fast read.
template <class T>
void typed(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto r = ostravane_types::json::read<T>(body);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void untyped(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_TypedSnapshotPage(benchmark::State& state) {
  // Must name the same body as the nlohmann benchmark below, or the two rates are not comparable.
  typed<ostravane_types::model::SnapshotPage>(state, snapshot());
}
BENCHMARK(BM_TypedSnapshotPage);

void BM_NlohmannParseSnapshotPage(benchmark::State& state) { untyped(state, snapshot()); }
BENCHMARK(BM_NlohmannParseSnapshotPage);

void BM_TypedJournalPage(benchmark::State& state) {
  typed<ostravane_types::model::JournalPage>(state, journal());
}
BENCHMARK(BM_TypedJournalPage);

void BM_NlohmannParseJournalPage(benchmark::State& state) { untyped(state, journal()); }
BENCHMARK(BM_NlohmannParseJournalPage);

}  // namespace
