// The core object's two hottest synchronous operations against the sqlite3
// tool running the statements the engine runs for them, on one state.db:
//   - search_local over 100,000 nodes in 100 spaces, teammates on files of
//     every space: the 95th percentile of single calls (the launcher runs it
//     on every keystroke) against the tool's time per call; goal: within
//     1.5 times;
//   - changes_since of one space whose 1,000 nodes all changed, with
//     presence: the mean call against the tool's; goal: within 1.5 times.
// The tool's time per call is a run of 20 calls less a run with the set-up
// alone, divided by 20 (the median of 5 such pairs). Its statements are those the engine runs for
// the same call (the space list, the search, the folder walks of the hits, one presence read per
// space for search_local; the two anchors, the changed rows, the presence changes and the space's
// presence for changes_since).
//
//   ostravane_bench_local_ops [--calls N]

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_testing/quiet_delegate.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
namespace model = ostravane_types::model;
using ostravane_localdb::LocalDb;
using Clock = std::chrono::steady_clock;
using ostravane_bench::check;
using ostravane_bench::percentile;
using ostravane_bench::ulid;

constexpr int kSpaces = 100;
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 99;  // with the folders: 1,000 nodes a space, root aside
constexpr int kToolCalls = 20;

class NoTokens final : public ostravane_ffi::FfiTokenStore {
 public:
  std::optional<std::string> load() override { return std::nullopt; }
  void save(std::optional<std::string_view>) override {}
};

using NoHost = ostravane_testing::QuietDelegate;

// Ids with a 26-character ULID made of a fixed stem and a number.
id::SpaceId space_id(int s) { return *id::SpaceId::from_str("spc_" + ulid('S', s)); }
id::NodeId node_id(int n) { return *id::NodeId::from_str("nod_" + ulid('N', n)); }

// 100 spaces of 1,000 nodes; in each, teammates on five files.
void fill(ostravane_core::OstravaneCore& core) {
  auto filled = core.engine()->db().with([](LocalDb& db) -> ostravane_types::Result<void> {
    auto exec = [&](const char* sql) { return db.connection().execute(sql).has_value(); };
    check(exec("BEGIN IMMEDIATE"), "begin");
    int n = 0;
    for (int s = 0; s < kSpaces; ++s) {
      const auto space = space_id(s);
      const auto root = node_id(n++);
      check(db.spaces()
                .upsert({.id = space,
                         .name = "Space " + std::to_string(s),
                         .role = model::Role::editor,
                         .root_node_id = root,
                         .journal_seq = 2000})
                .has_value(),
            "space");
      check(db.nodes()
                .upsert({.id = root, .space_id = space, .kind = model::NodeKind::dir}, 0)
                .has_value(),
            "root");
      std::uint64_t seq = 1;
      for (int f = 0; f < kFolders; ++f) {
        const auto folder = node_id(n++);
        check(db.nodes()
                  .upsert({.id = folder,
                           .space_id = space,
                           .parent_id = root,
                           .name = "Reel " + std::to_string(f),
                           .kind = model::NodeKind::dir},
                          seq++)
                  .has_value(),
              "folder");
        for (int i = 0; i < kFilesPerFolder; ++i) {
          const auto file = node_id(n++);
          model::NodeInfo node{.id = file,
                               .space_id = space,
                               .parent_id = folder,
                               .name = "Interview take " + std::to_string(n) + ".mov",
                               .kind = model::NodeKind::file,
                               .head_version_id = *id::VersionId::from_str("ver_" + ulid('V', n)),
                               .size = 1'000'000,
                               .mime = "video/quicktime",
                               .mtime = ostravane_types::DateTime::from_unix(1'700'000'000 + n)};
          check(db.nodes().upsert(node, seq++).has_value(), "file");
          if (i % 20 == 7) {
            check(db.presence()
                      .set({.space_id = space,
                            .node_id = file,
                            .user_id = *id::UserId::from_str("usr_" + ulid('T', i)),
                            .user_name = "Teammate " + std::to_string(i),
                            .device_id = "mac",
                            .state = model::PresenceState::editing,
                            .expires_at = ostravane_types::DateTime::from_unix(4'000'000'000)})
                      .has_value(),
                  "presence");
          }
        }
      }
    }
    check(exec("COMMIT"), "commit");
    return {};
  });
  check(filled.has_value(), "fill");
}

double run_tool(const fs::path& db, const fs::path& script) {
  const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "'";
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr const char* kToolSetup =
    ".output /dev/null\nPRAGMA busy_timeout = 10000;\nPRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n";
constexpr const char* kNodeColumns =
    "node_id, space_id, parent_id, name, kind, head_version_id, size, mime, meta_rev, deleted, "
    "mtime, incoming";

std::string presence_sql(const std::string& space) {
  return "SELECT space_id, node_id, user_id, max(user_name), min(state), max(expires_at) FROM "
         "presence WHERE space_id = '" +
         space +
         "' AND expires_at > 1700000000 GROUP BY space_id, node_id, user_id ORDER BY "
         "min(state), max(user_name);\n";
}

// The tool's seconds per call: `body` run kToolCalls times, less the set-up.
double tool_per_call(const fs::path& dir, const fs::path& db, const std::string& name,
                     const std::string& body, int rounds) {
  const fs::path script = dir / (name + ".sql");
  const fs::path bare = dir / (name + "-bare.sql");
  {
    std::ofstream out(script);
    out << kToolSetup;
    for (int i = 0; i < kToolCalls; ++i) out << body;
    std::ofstream(bare) << kToolSetup;
  }
  std::vector<double> per_call;
  for (int r = 0; r < rounds; ++r) {
    const double with = run_tool(db, script);
    const double without = run_tool(db, bare);
    check(with >= 0 && without >= 0, "sqlite3");
    per_call.push_back((with - without) / kToolCalls);
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = ostravane_bench::calls_arg(argc, argv, 400);
  // As in bench_localdb and bench_engine.
  ostravane_bench::keep_heap();
  const fs::path dir = ostravane_bench::bench_dir("local-ops");
  {
    auto core = ostravane_core::OstravaneCore::make("http://127.0.0.1:9", (dir / "data").string(),
                                                    std::make_shared<NoTokens>(),
                                                    std::make_shared<NoHost>());
    check(core.has_value(), "core");
    fill(**core);
    const fs::path db = dir / "data" / "state.db";

    // ---- search_local ----
    const std::string query = "take 7";
    auto first = (*core)->search_local(query, std::nullopt, std::nullopt, 50);
    check(first && first->size() == 50, "search hits");
    std::vector<double> search_ms;
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      auto hits = (*core)->search_local(query, std::nullopt, std::nullopt, 50);
      search_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      check(hits && hits->size() == 50, "search");
    }
    std::string search_body =
        "SELECT space_id, name, role, root_node_id, journal_seq FROM spaces ORDER BY name;\n";
    search_body += std::string("SELECT ") + kNodeColumns +
                   " FROM nodes WHERE deleted = 0 AND parent_id IS NOT NULL AND name LIKE "
                   "'%take%' ESCAPE '\\' AND name LIKE '%7%' ESCAPE '\\' ORDER BY (name LIKE "
                   "'take%' ESCAPE '\\') DESC, mtime DESC LIMIT 50;\n";
    std::set<std::string> spaces;
    for (const auto& hit : *first) {
      // The folder walk: the hit's folder, then the root where it stops.
      auto node = (*core)->engine()->node(*id::NodeId::from_str(hit.node.id));
      check(node && *node && (*node)->parent_id, "hit node");
      auto folder = (*core)->engine()->node(*(*node)->parent_id);
      check(folder && *folder && (*folder)->parent_id, "hit folder");
      search_body += std::string("SELECT ") + kNodeColumns + " FROM nodes WHERE node_id = '" +
                     (*node)->parent_id->str() + "';\n";
      search_body += std::string("SELECT ") + kNodeColumns + " FROM nodes WHERE node_id = '" +
                     (*folder)->parent_id->str() + "';\n";
      spaces.insert(hit.node.space_id);
    }
    for (const auto& space : spaces) search_body += presence_sql(space);
    const double tool_search_ms = 1000 * tool_per_call(dir, db, "search", search_body, 5);

    // ---- changes_since ----
    const std::string space = space_id(0).str();
    auto batch = (*core)->changes_since(space, 0, 0);
    check(batch && batch->updated.size() == 1000, "changes");
    std::vector<double> changes_ms;
    for (int i = 0; i < calls / 4; ++i) {
      const auto start = Clock::now();
      auto again = (*core)->changes_since(space, 0, 0);
      changes_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      check(again && again->updated.size() == 1000, "changes again");
    }
    // The engine's share alone: its one lock hold with the reads.
    std::vector<double> engine_ms;
    for (int i = 0; i < calls / 4; ++i) {
      const auto start = Clock::now();
      auto changes = (*core)->engine()->local_changes_with_presence(space_id(0), 0, 0);
      engine_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      check(changes && changes->updated.size() == 1000, "engine changes");
    }
    std::string changes_body = "SELECT journal_seq FROM spaces WHERE space_id = '" + space + "';\n";
    changes_body += "SELECT coalesce(max(rev), 0) FROM presence_changes;\n";
    changes_body += std::string("SELECT ") + kNodeColumns + " FROM nodes WHERE space_id = '" +
                    space + "' AND seq > 0 ORDER BY seq;\n";
    changes_body += "SELECT node_id FROM presence_changes WHERE space_id = '" + space +
                    "' AND rev > 0 ORDER BY rev;\n";
    changes_body += presence_sql(space);
    const double tool_changes_ms = 1000 * tool_per_call(dir, db, "changes", changes_body, 5);

    double mean = 0;
    for (double v : changes_ms) mean += v;
    mean /= static_cast<double>(changes_ms.size());
    const double p95 = percentile(search_ms, 0.95);
    std::printf(
        "search_local 100,000 nodes / 100 spaces: p50 %.3f ms, p95 %.3f ms; sqlite3 %.3f ms"
        " per call; p95/tool %.2f (goal <= 1.5)\n",
        percentile(search_ms, 0.5), p95, tool_search_ms, p95 / tool_search_ms);
    std::printf(
        "changes_since 1,000 nodes with presence: mean %.3f ms, p95 %.3f ms; sqlite3 %.3f ms"
        " per call; mean/tool %.2f (goal <= 1.5)\n",
        mean, percentile(changes_ms, 0.95), tool_changes_ms, mean / tool_changes_ms);
    std::printf("  of which the engine's reads: p50 %.3f ms\n", percentile(engine_ms, 0.5));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
