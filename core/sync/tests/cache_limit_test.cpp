// The chunk cache's limit: the stored setting and its default, usage after a
// rescan, and eviction runs that keep every chunk of a pinned file.

#include <fstream>
#include <map>
#include <set>

#include "engine_support.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync::testing {
namespace {

using model::NodeInfo;
using ostravane_localdb::SpaceRow;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;
namespace keys = ostravane_localdb::settings;

// Common stem of the ids below: 24 characters, which a two-character tail such as T1 or P1 brings
// to 26. It has to be defined before `kSpace` and `kRoot`, which are built from it during static
// initialisation.
const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0S";
const id::SpaceId kSpace = id::SpaceId::from_stored("spc_" + kU + "T1");
const id::NodeId kRoot = id::NodeId::from_stored("nod_" + kU + "N0");

// Differs from every limit the tests store, so a fallback to the default can't be mistaken for a
// stored value.
constexpr std::uint64_t kDefault = 1'000'000;

// Logging starts on the first call only, through the static locals; each call then rereads the
// whole file. The lines therefore add up across tests in the process, and callers have to compare
// counts instead of expecting an empty log.
std::vector<std::string> log_lines() {
  static TempDir logs{"ostravane-cache-limit-log"};
  static const std::string path =
      ostravane_log::start_logging(logs.path().string(), "cache-limit", "info");
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> eviction_lines() {
  std::vector<std::string> found;
  for (auto& line : log_lines()) {
    if (line.find("cache over its limit") != std::string::npos) found.push_back(line);
  }
  return found;
}

// The helpers all work on the `engine` member, so a test can point them at another engine by
// swapping that pointer.
class CacheLimitTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = ok(SyncEngine::make(
      EngineConfig{.data_dir = dir, .default_cache_limit = kDefault, .wall_ms = time.wall_clock()},
      api(), delegate));

  CacheLimitTest() {
    // Called for its side effect: logging is running before a test can trigger an eviction.
    log_lines();
    ok(engine->db().with([](LocalDb& db) {
      return db.spaces().upsert(
          SpaceRow{.id = kSpace, .name = "Film", .root_node_id = kRoot, .journal_seq = 0});
    }));
  }

  // A chunk of `len` bytes filled with `fill`, stored in the cache.
  ChunkRef chunk(char fill, std::uint32_t len, std::uint64_t offset = 0) {
    // The hash covers the letter and the length, so the same letter with another length is a
    // different chunk.
    std::string bytes(len, fill);
    auto hash = ChunkHash::of(bytes);
    ok(engine->cache()->put(
        hash, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    return ChunkRef{.hash = hash, .offset = offset, .len = len};
  }
  // A file node at `version`, its manifest recorded when given, pinned or not.
  void file(std::string_view tail, std::string_view version_tail,
            const std::optional<std::vector<ChunkRef>>& chunks, bool pinned) {
    // The node's head version is set even when `chunks` is nullopt, which gives a file whose
    // version is known but whose manifest was never stored.
    auto node = id::NodeId::from_stored("nod_" + kU + std::string(tail));
    auto version = id::VersionId::from_stored("ver_" + kU + std::string(version_tail));
    NodeInfo n{.id = node, .space_id = kSpace, .parent_id = kRoot, .name = std::string(tail)};
    n.head_version_id = version;
    ok(transactions::node_row(engine->db(), n, 1));
    if (chunks) {
      Manifest m = Manifest::empty();
      std::uint64_t at = 0;
      for (auto c : *chunks) {
        // Offsets are reassigned as a running sum, since the refs come from `chunk` with offset 0.
        // Chunks of 100 and 200 bytes get offsets 0 and 100, and the manifest size becomes 300.
        c.offset = at;
        at += c.len;
        m.chunks.push_back(c);
      }
      m.size = at;
      ok(transactions::store_manifest(engine->db(), version, m));
    }
    if (pinned) ok(transactions::pin(engine->db(), node, true));
  }
  // Writes the setting directly, past `set_cache_limit`: text that is no number can be stored, and
  // no eviction runs as a side effect. Nullopt stands for no stored value.
  void set_raw(std::optional<std::string> value) {
    ok(engine->db().with([&](LocalDb& db) {
      return db.settings().set(keys::kCacheLimit,
                               value ? std::optional<std::string_view>(*value) : std::nullopt);
    }));
  }
  // Reads the directory tree itself, so the result doesn't depend on the cache's own accounting.
  // Files whose names don't parse as a chunk hash are skipped.
  std::set<ChunkHash> on_disk() {
    std::set<ChunkHash> found;
    for (auto& e : fs::recursive_directory_iterator(engine->cache()->chunk_tree())) {
      if (!e.is_regular_file()) continue;
      if (auto h = ChunkHash::from_str(e.path().filename().string())) found.insert(*h);
    }
    return found;
  }
};

TEST_F(CacheLimitTest, TheLimitIsTheStoredNumberOrTheDefault) {
  struct Case {
    std::optional<std::string> stored;
    std::uint64_t limit;
  };
  // Text that isn't wholly a number in the 64-bit range falls back to the default, including a
  // trailing space or a minus sign. A leading plus and leading zeros are accepted, and "0" is a
  // real limit, not an unset one.
  const std::vector<Case> cases = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {"abc", kDefault},
      {"-5", kDefault},
      {"12 ", kDefault},
      {"18446744073709551616", kDefault},  // one past the largest
      {"18446744073709551615", 18446744073709551615ull},
      {"+42", 42},
      {"0", 0},
      {"007", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(no row)"));
    set_raw(c.stored);
    EXPECT_EQ(ok(engine->cache_limit()), c.limit);
  }
}

TEST_F(CacheLimitTest, SettingStoresPlainDigitsAndNoneClearsTheRow) {
  // The returned number is the bytes freed by the eviction that goes with the change; the cache is
  // empty here, so it is 0 throughout this test.
  EXPECT_EQ(ok(engine->set_cache_limit(5'000'000)), 0u);
  auto stored =
      ok(engine->db().with([](LocalDb& db) { return db.settings().get(keys::kCacheLimit); }));
  EXPECT_EQ(stored, "5000000");
  EXPECT_EQ(ok(engine->cache_limit()), 5'000'000u);
  // Another engine on the directory (another process) reads the same limit.
  auto other = engine_at(dir);
  EXPECT_EQ(ok(other->cache_limit()), 5'000'000u);

  // Zero is stored as "0" and stays distinct from nullopt, which removes the value and brings the
  // default back.
  EXPECT_EQ(ok(engine->set_cache_limit(0)), 0u);
  EXPECT_EQ(ok(engine->db().with([](LocalDb& db) { return db.settings().get(keys::kCacheLimit); })),
            "0");
  EXPECT_EQ(ok(engine->set_cache_limit(std::nullopt)), 0u);
  EXPECT_EQ(ok(engine->db().with([](LocalDb& db) { return db.settings().get(keys::kCacheLimit); })),
            std::nullopt);
  EXPECT_EQ(ok(engine->cache_limit()), kDefault);
}

TEST_F(CacheLimitTest, UsageCountsChunksWrittenByAnotherProcess) {
  chunk('a', 1000);
  // Asking once before the other engine writes makes sure the second answer can't rest on the
  // first total: 1000 + 500 = 1500.
  EXPECT_EQ(ok(engine->cache_usage()), 1000u);
  auto other = engine_at(dir);
  std::string bytes(500, 'b');
  ok(other->cache()->put(ChunkHash::of(bytes),
                         std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), 500)));
  EXPECT_EQ(ok(engine->cache_usage()), 1500u);
}

// Each case lays out chunks and files, sets the limit and runs one eviction.
TEST_F(CacheLimitTest, EvictionKeepsPinnedChunksAndFreesTheRest) {
  struct Case {
    std::string what;
    std::uint64_t limit;
    // Chunks by letter and length, written in this order (least recent first).
    std::vector<std::pair<char, std::uint32_t>> chunks;
    // Files: tail, version tail, letters of their chunks (none: no manifest), pinned.
    struct File {
      std::string node, version;
      // Nullopt stores no manifest at all.
      std::optional<std::string> letters;
      bool pinned;
    };
    std::vector<File> files;
    std::uint64_t freed;
    std::string kept;  // letters left on disk
  };
  // The 350 case shows where a run stops: usage is 600, dropping a leaves 500, dropping b leaves
  // 300, which fits, so 300 bytes are freed and c stays. In the shared case b is held by the
  // pinned P1 as well as the unpinned P2, so only c goes.
  const std::vector<Case> cases = {
      {"a limit of 0 evicts every unpinned chunk",
       0,
       {{'a', 100}, {'b', 200}, {'c', 300}},
       {{"P1", "V1", "b", true}},
       300 + 100,
       "b"},
      {"usage equal to the limit frees nothing",
       600,
       {{'a', 100}, {'b', 200}, {'c', 300}},
       {},
       0,
       "abc"},
      {"least recently used go first, only as far as needed",
       350,
       {{'a', 100}, {'b', 200}, {'c', 300}},
       {},
       300,
       "c"},
      {"every chunk pinned: nothing goes and the run succeeds",
       10,
       {{'a', 100}, {'b', 200}},
       {{"P1", "V1", "ab", true}},
       0,
       "ab"},
      {"a pinned version without a manifest protects nothing",
       0,
       {{'a', 100}, {'b', 200}},
       {{"P1", "V1", std::nullopt, true}},
       300,
       ""},
      {"a chunk shared by a pinned and an unpinned file stays",
       0,
       {{'a', 100}, {'b', 200}, {'c', 300}},
       {{"P1", "V1", "ab", true}, {"P2", "V2", "bc", false}},
       300,
       "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, as chunks left from an earlier case would count towards
    // usage.
    TempDir own{"ostravane-cache-limit-case"};
    auto case_engine = ok(SyncEngine::make(EngineConfig{.data_dir = own / "data",
                                                        .default_cache_limit = kDefault,
                                                        .wall_ms = time.wall_clock()},
                                           api(), delegate));
    // The helpers act on the `engine` member, so the case's engine takes its place until the swap
    // at the end of the loop.
    std::swap(engine, case_engine);
    // The constructor's row went into the fixture's database; this new one needs its own.
    ok(engine->db().with([](LocalDb& db) {
      return db.spaces().upsert(
          SpaceRow{.id = kSpace, .name = "Film", .root_node_id = kRoot, .journal_seq = 0});
    }));
    std::map<char, ChunkRef> refs;
    // Written in the order of the list, not of the map, because that order decides which chunk is
    // least recently used.
    for (auto [letter, len] : c.chunks) refs[letter] = chunk(letter, len);
    for (const auto& f : c.files) {
      std::optional<std::vector<ChunkRef>> chunks;
      if (f.letters) {
        chunks.emplace();
        for (char l : *f.letters) chunks->push_back(refs.at(l));
      }
      file(f.node, f.version, chunks, f.pinned);
    }
    // Counted before the run because the log keeps the lines of earlier cases.
    const std::size_t logged = eviction_lines().size();
    // Stored raw because `set_cache_limit` would evict by itself and leave nothing for the call
    // below to free.
    set_raw(std::to_string(c.limit));
    EXPECT_EQ(ok(engine->enforce_cache_limit()), c.freed);

    std::set<ChunkHash> expected;
    for (char l : c.kept) expected.insert(refs.at(l).hash);
    EXPECT_EQ(on_disk(), expected);
    auto lines = eviction_lines();
    // A run that frees nothing must not log; one that frees something logs exactly one line,
    // however many chunks went.
    if (c.freed == 0) {
      EXPECT_EQ(lines.size(), logged);
    } else {
      // Asserted, not expected, since `lines.back()` needs at least one line.
      ASSERT_EQ(lines.size(), logged + 1);
      const auto& line = lines.back();
      EXPECT_NE(line.find(" INFO ostravane_sync::engine: cache over its limit: evicted least "
                          "recently used chunks"),
                std::string::npos)
          << line;
      EXPECT_NE(line.find("freed=" + std::to_string(c.freed)), std::string::npos) << line;
      EXPECT_NE(line.find("limit=" + std::to_string(c.limit)), std::string::npos) << line;
    }
    // Puts the fixture's engine back. `case_engine` was declared after `own`, so its reference is
    // dropped before the directory goes.
    std::swap(engine, case_engine);
  }
}

TEST_F(CacheLimitTest, LoweringTheLimitEvictsAtOnce) {
  chunk('a', 100);
  chunk('b', 200);
  // Usage is 300; dropping a, the older chunk, leaves 200, which fits under 250, so b stays.
  EXPECT_EQ(ok(engine->set_cache_limit(250)), 100u);
  EXPECT_EQ(ok(engine->cache_usage()), 200u);
}

TEST_F(CacheLimitTest, APoisonedLockFailsAllButUsageAndRemovesNothing) {
  chunk('a', 100);
  // Has to come before the poisoning, as it needs the database. With a limit of 0 stored, a run
  // that went ahead would remove the chunk.
  set_raw("0");
  poison(engine->db());
  EXPECT_EQ(error_text(engine->cache_limit()), "local database: poisoned");
  EXPECT_EQ(error_text(engine->set_cache_limit(0)), "local database: poisoned");
  EXPECT_EQ(error_text(engine->enforce_cache_limit()), "local database: poisoned");
  // Usage still answers with the database poisoned, and the full 100 bytes show that nothing was
  // removed.
  EXPECT_EQ(ok(engine->cache_usage()), 100u);
}

TEST_F(CacheLimitTest, ADatabaseErrorWhileCollectingPinsRemovesNothing) {
  auto a = chunk('a', 100);
  file("P1", "V1", std::vector<ChunkRef>{a}, true);
  // The manifest exists but can't be parsed. Unlike a missing manifest, which protects nothing and
  // lets the run go on, this fails the run before eviction; otherwise the pinned chunk would be
  // lost under the limit of 0.
  exec(engine->db(), "UPDATE manifests SET body = 'not json'");
  set_raw("0");
  auto r = engine->enforce_cache_limit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::InvalidRequest);
  EXPECT_EQ(ok(engine->cache_usage()), 100u);
}

}  // namespace
}  // namespace ostravane_sync::testing
