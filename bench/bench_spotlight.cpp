// The desktop search index of the person's files, on a space of 100,000
// nodes (a folder per 100 files) in the local mirror of the library's core:
//   - the first pass: SpotlightIndex over FtsSearchIndex, the application's
//     model signed in, the core's own feed (200 batches of 500, on the
//     index's feed thread), every item written into a fresh index file.
//     Reference, in the same run: the sqlite3 tool loading the same rows
//     into an FTS5 table of the same columns (and tokenizer) in one
//     transaction. Goal: at most 4 times the tool. Beside it, the longest
//     the main thread was kept from other work during the pass (a probe
//     posted on the main executor again and again: the longest gap between
//     two of its turns; what the model's start posted runs before). Goal:
//     50 ms. The feed alone (its batches and their confirmations, no index) shows
//     how much of that is the core's.
//   - a search of two terms as the shell's provider asks it
//     (FtsSearchIndex::search, on the index's thread) against the same
//     MATCH through the sqlite3 C API with its statement prepared, on the
//     same file. Goal: at most 1.5 times.
//
//   ostravane_bench_spotlight [--rounds N] [--searches N] [--nodes N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_localdb/spaces.hpp"

// After the core's headers: Qt's "emit" keyword would rename Asio's.
#include <QCoreApplication>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app/spotlight_index.hpp"
#include "ostravane_platform/search_index.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
namespace model = ostravane_types::model;
using Clock = std::chrono::steady_clock;
using ostravane_bench::check;
using ostravane_bench::seconds_since;
using ostravane_localdb::LocalDb;

// The space's nodes, the root left out (--nodes, at least 10,000 so that a
// search finds its 50).
int kNodes = 100'000;
const std::string kSpace = "spc_" + ostravane_bench::ulid('S', 1);
const std::string kRoot = "nod_01HZY3J5W6BENCHROOT00000";
const std::string kSpaceName = "Archive";

std::string node_id(int i) { return "nod_01HZY3J5W6" + std::to_string(1'000'000'000'000'000 + i); }

struct Node {
  std::string id, parent, name;
  bool dir;
};

// A folder per 100 files, as a large archive looks.
std::vector<Node> nodes() {
  std::vector<Node> out;
  out.reserve(kNodes);
  std::string folder;
  for (int i = 0; i < kNodes; ++i) {
    if (i % 101 == 0) {
      out.push_back({node_id(i), kRoot, "Reel " + std::to_string(i / 101), true});
      folder = node_id(i);
    } else {
      out.push_back({node_id(i), folder, "Interview take " + std::to_string(i) + ".mov", false});
    }
  }
  return out;
}

void fill(ostravane_core::OstravaneCore& core, const std::vector<Node>& all) {
  auto written = core.engine()->db().transaction([&](LocalDb& db) -> ostravane_types::Result<void> {
    const auto space = id::SpaceId::from_stored(kSpace);
    if (auto r = db.spaces().upsert(ostravane_localdb::SpaceRow{
            space, kSpaceName, model::Role::editor, id::NodeId::from_stored(kRoot), 1});
        !r)
      return r;
    model::NodeInfo root;
    root.id = id::NodeId::from_stored(kRoot);
    root.space_id = space;
    root.kind = model::NodeKind::dir;
    if (auto r = db.nodes().upsert(root, 1); !r) return r;
    for (const auto& n : all) {
      model::NodeInfo info;
      info.id = id::NodeId::from_stored(n.id);
      info.space_id = space;
      info.parent_id = id::NodeId::from_stored(n.parent);
      info.name = n.name;
      info.kind = n.dir ? model::NodeKind::dir : model::NodeKind::file;
      if (!n.dir) {
        info.size = 1'000'000;
        info.mime = "video/quicktime";
      }
      if (auto r = db.nodes().upsert(info, 1); !r) return r;
    }
    return db.spaces().set_journal_seq(space, 1);
  });
  check(written.has_value(), "the mirror");
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The tool's script: the same rows (as the pass builds its items) into an
// FTS5 table of the index's columns and tokenizer, in one transaction.
void write_reference_script(const fs::path& path, const std::vector<Node>& all) {
  std::ofstream out(path);
  out << "BEGIN;\nCREATE VIRTUAL TABLE items_fts USING fts5(title, display_name, keywords, "
         "description, tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');\n";
  std::string folder;
  for (const auto& n : all) {
    ostravane_ffi::FfiIndexItem e;
    e.node.id = n.id;
    e.node.space_id = kSpace;
    e.node.name = n.name;
    e.node.is_dir = n.dir;
    e.space_name = kSpaceName;
    if (n.dir) folder = n.name;
    e.folder = n.dir ? "" : folder;
    const auto item = ostravane_app::SpotlightIndex::item(e);
    std::string keywords;
    for (const auto& k : item.keywords) keywords += (keywords.empty() ? "" : "\n") + k;
    out << "INSERT INTO items_fts VALUES(" << sql_text(item.title) << ","
        << sql_text(item.display_name) << "," << sql_text(keywords) << ","
        << sql_text(item.description) << ");\n";
  }
  out << "COMMIT;\n";
}

// Runs the main thread's event loop until `done`.
void pump(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int searches = 300;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--searches") searches = std::max(20, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--nodes") kNodes = std::max(10'000, std::atoi(argv[i + 1]));
  }
  ostravane_bench::keep_heap();
  const fs::path dir = ostravane_bench::bench_dir("spotlight");
  // The model reads its preferences; keep the person's own out of it.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  const fs::path data = dir / "data";
  const auto all = nodes();
  {
    auto writer = ostravane_core::OstravaneCore::make("http://127.0.0.1:9", data.string(),
                                                      std::make_shared<ostravane_bench::Store>(),
                                                      std::make_shared<ostravane_bench::Quiet>());
    check(writer.has_value(), "core");
    fill(**writer, all);
  }
  write_reference_script(dir / "load.sql", all);

  // This thread is the model's main thread, as in the application.
  QCoreApplication app(argc, argv);
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
  ostravane_app::AppServices services;
  services.main = main;
  services.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
  services.token_store = [](const std::string&) { return ostravane_bench::signed_in_store(); };
  services.data_directory = data;
  ostravane_app::AppModel model(std::move(services));
  model.make_session();
  check(model.signed_in(), "signed in");
  auto& core = model.session()->core();
  auto spaces = core.spaces();
  check(spaces && spaces->size() == 1, "the space");
  model.set_spaces(*spaces);
  const ostravane_app::Prefs prefs(*ostravane_platform::Defaults::suite("bench-spotlight"));
  // What the model's start posted runs before the first pass, not in it.
  {
    const auto settle = Clock::now();
    pump([&] { return seconds_since(settle) > 0.5; });
  }

  std::vector<double> pass_s, tool_s, stall_ms, feed_s, feed_batch_ms;
  const fs::path file = dir / "index" / "search-index.sqlite";
  std::shared_ptr<ostravane_platform::FtsSearchIndex> index;
  for (int round = 0; round < rounds; ++round) {
    // The feed alone: its batches and their confirmations.
    check(core.index_reset("spotlight").has_value(), "feed reset");
    {
      double longest = 0;
      const auto start = Clock::now();
      for (;;) {
        const auto batch_start = Clock::now();
        auto next = core.index_changes("spotlight", 500);
        check(next.has_value(), "feed");
        if (!*next) break;
        check(core.index_done("spotlight", (*next)->space_id, (*next)->cursor).has_value(), "done");
        longest = std::max(longest, seconds_since(batch_start) * 1000);
      }
      feed_s.push_back(seconds_since(start));
      feed_batch_ms.push_back(longest);
    }

    // The first pass into a fresh file.
    check(core.index_reset("spotlight").has_value(), "feed reset");
    index.reset();
    std::error_code ec;
    fs::remove_all(file.parent_path(), ec);
    index = std::make_shared<ostravane_platform::FtsSearchIndex>(
        ostravane_platform::FtsSearchIndex::Options{.file = file, .main = main});
    check(index->available(), "index file");
    (void)prefs.remove("spotlightSpaces");
    (void)prefs.remove("spotlightNeedsReset");
    ostravane_app::SpotlightIndex spotlight({.sink = index, .prefs = prefs, .main = main});
    spotlight.connect(&model);

    bool passing = true;
    double longest_gap = 0;
    auto last = Clock::now();
    std::function<void()> probe = [&] {
      const auto now = Clock::now();
      longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
      last = now;
      if (passing) main->post(probe);
    };
    bool done = false;
    const auto start = Clock::now();
    ostravane_app::spawn_main(
        *main, [](ostravane_app::SpotlightIndex& s, bool& done) -> boost::asio::awaitable<void> {
          co_await s.sync_and_wait();
          done = true;
        }(spotlight, done));
    last = Clock::now();
    main->post(probe);
    pump([&] { return done; });
    pass_s.push_back(seconds_since(start));
    passing = false;
    pump([] { return true; });
    stall_ms.push_back(longest_gap * 1000);

    // The tool, into a fresh file.
    const fs::path tool_db = dir / "tool.sqlite";
    fs::remove(tool_db, ec);
    const std::string command =
        "sqlite3 '" + tool_db.string() + "' < '" + (dir / "load.sql").string() + "'";
    const auto tool_start = Clock::now();
    check(std::system(command.c_str()) == 0, "sqlite3 tool");
    tool_s.push_back(seconds_since(tool_start));
  }

  // Where the pass's time goes: the items built alone, and written alone
  // (the same writes of 500 into a fresh file).
  std::vector<ostravane_platform::SearchIndexItem> items;
  double build_s = 0, write_s = 0;
  {
    std::vector<ostravane_ffi::FfiIndexItem> entries;
    std::string folder;
    for (const auto& n : all) {
      ostravane_ffi::FfiIndexItem e;
      e.node.id = n.id;
      e.node.space_id = kSpace;
      e.node.name = n.name;
      e.node.is_dir = n.dir;
      if (!n.dir) e.node.mime = "video/quicktime";
      e.space_name = kSpaceName;
      if (n.dir) folder = n.name;
      e.folder = n.dir ? "" : folder;
      entries.push_back(std::move(e));
    }
    const auto start = Clock::now();
    for (const auto& e : entries) items.push_back(ostravane_app::SpotlightIndex::item(e));
    build_s = seconds_since(start);
  }
  {
    std::error_code ec;
    const fs::path alone = dir / "alone" / "search-index.sqlite";
    auto writes = std::make_shared<ostravane_platform::FtsSearchIndex>(
        ostravane_platform::FtsSearchIndex::Options{.file = alone, .main = main});
    bool done = false;
    const auto start = Clock::now();
    ostravane_app::spawn_main(
        *main,
        [](std::shared_ptr<ostravane_platform::FtsSearchIndex> w,
           std::vector<ostravane_platform::SearchIndexItem> items,
           bool& done) -> boost::asio::awaitable<void> {
          for (std::size_t at = 0; at < items.size(); at += 500) {
            std::vector<ostravane_platform::SearchIndexItem> batch(
                items.begin() + static_cast<std::ptrdiff_t>(at),
                items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + 500)));
            check((co_await w->index(std::move(batch))).has_value(), "write");
          }
          done = true;
        }(writes, items, done));
    pump([&] { return done; });
    write_s = seconds_since(start);
  }

  // Every node was written once.
  {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &count, nullptr);
    check(sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == kNodes, "all items");
    sqlite3_finalize(count);
    sqlite3_close(db);
  }

  // Two terms, as the shell's provider asks them.
  const std::vector<std::string> terms = {"interview", "12"};
  const std::string match = "\"interview\"* \"12\"*";
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
  sqlite3_stmt* select = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT i.identifier FROM items_fts JOIN items i ON i.rowid = "
                           "items_fts.rowid WHERE items_fts MATCH ?1 ORDER BY items_fts.rank, "
                           "i.identifier LIMIT ?2",
                           -1, &select, nullptr) == SQLITE_OK,
        "prepare");
  std::vector<double> ours_ms, ref_ms;
  std::size_t ours_found = 0, ref_found = 0;
  for (int i = 0; i < searches + searches / 10; ++i) {
    const bool warm = i >= searches / 10;
    auto t0 = Clock::now();
    std::promise<std::size_t> found;
    index->search(terms, std::nullopt, [&](ostravane_platform::FtsSearchIndex::Ids ids) {
      found.set_value(ids.has_value() ? ids.value().size() : std::size_t{0});
    });
    ours_found = found.get_future().get();
    if (warm) ours_ms.push_back(seconds_since(t0) * 1000);

    t0 = Clock::now();
    sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(select, 2, 50);
    std::vector<std::string> ids;
    while (sqlite3_step(select) == SQLITE_ROW) {
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_reset(select);
    ref_found = ids.size();
    if (warm) ref_ms.push_back(seconds_since(t0) * 1000);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  check(ours_found == 50 && ref_found == 50, "the searches found 50");

  using ostravane_bench::median;
  const double pass = median(pass_s), tool = median(tool_s), stall = median(stall_ms);
  std::printf(
      "first pass of %d nodes: %.2f s; sqlite3 tool %.2f s; pass/tool %.2fx (goal <= 4x): %s\n",
      kNodes, pass, tool, pass / tool, pass / tool <= 4 ? "met" : "NOT met");
  std::string each;
  for (double ms : stall_ms) {
    char one[32];
    std::snprintf(one, sizeof one, "%s%.1f", each.empty() ? "" : ", ", ms);
    each += one;
  }
  std::printf(
      "longest main-thread stall %.1f ms (goal <= 50 ms): %s (rounds: %s ms); the feed "
      "alone %.2f s, its longest batch %.1f ms\n",
      stall, stall <= 50 ? "met" : "NOT met", each.c_str(), median(feed_s), median(feed_batch_ms));
  std::printf("of the pass: %d items built %.2f s, written alone (writes of 500) %.2f s\n", kNodes,
              build_s, write_s);
  const double ours = median(ours_ms), ref = median(ref_ms);
  std::printf(
      "search of two terms: %.3f ms p50 (p99 %.3f); C API %.3f ms p50 (p99 %.3f); "
      "%.2fx (goal <= 1.5x): %s\n",
      ours, ostravane_bench::percentile(ours_ms, 0.99), ref,
      ostravane_bench::percentile(ref_ms, 0.99), ours / ref, ours / ref <= 1.5 ? "met" : "NOT met");
  std::printf("rounds: %d, medians; load: %s", rounds,
              ostravane_bench::output_of("cat /proc/loadavg").c_str());

  index.reset();
  main->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
