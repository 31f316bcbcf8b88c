// Materialisation against the service double: the empty file, stored
// versions downloaded once and reused, the application name, the local
// state, abandoned and failing calls, and two materialisations of one
// version at once, in one process and in two.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "content_support.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::LocalState;
using ostravane_localdb::TransferState;
using ostravane_types::DateTime;

// Files are materialised by a real SyncEngine from a gateway double that can hold, slow or refuse
// what it serves, and the tests look at what is left in the staging directory, the database and
// the transfer list. The rule behind most of them is that a file gets its final name only when
// complete, because a later call returns a file of that name without asking the service. Tests of
// overlap hold a chunk at a named gate, wait until the wanted state is reached, then open the
// gate. Later parts repeat this with two processes sharing one data directory and with announced
// uploads that have no version yet.
constexpr std::size_t KiB = 1024;

// b3sum's digest of each file, in order.
std::vector<std::string> b3sum(const std::vector<fs::path>& files) {
  // The digest comes from the b3sum program, independent of the code under test. With --no-names
  // each file gives one line that starts with 64 hex digits, which is all that is kept. Paths go
  // between single quotes and so must not contain one. If the program cannot run, or cannot read a
  // file, the result is shorter than the input, so check its size before indexing.
  std::string cmd = "b3sum --no-names";
  for (const auto& f : files) cmd += " '" + f.string() + "'";
  std::vector<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[128];
  while (std::fgets(line, sizeof line, p)) out.emplace_back(line, 64);
  ::pclose(p);
  return out;
}

// Includes the setuid, setgid and sticky bits. A file that cannot be examined gives 0, so a
// missing file simply fails the comparison with 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class MaterializeTest : public ContentTest {
 protected:
  // Blocks the test thread until the call ends; tests that need calls to overlap spawn the
  // engine's coroutine themselves.
  Result<fs::path> materialize(const id::NodeId& n, std::optional<id::VersionId> v = std::nullopt,
                               std::optional<std::string> app = std::nullopt) {
    return rt.block_on(engine->materialize(n, std::move(v), std::move(app)));
  }
  LocalState state_of(const id::NodeId& n) {
    return ok(engine->db().with([&](LocalDb& db) { return db.local_state().get(n); }));
  }
  // Staging entries other than finished files: temporaries left behind.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(engine->staging_dir())) {
      auto name = e.path().filename().string();
      // Finished files are named by version id, by node id with "-empty", or by "incoming-" and a
      // hash, so neither pattern matches them.
      if (name.find(".partial") != std::string::npos || name.ends_with(".part")) {
        out.push_back(name);
      }
    }
    return out;
  }
};

TEST_F(MaterializeTest, ANodeWithoutContentGetsAnEmptyFileTruncatedOnTheNextCall) {
  auto f = file("F1", std::nullopt);
  auto path = ok(materialize(f.id));
  // With no version to name the file by, the node's id is used.
  EXPECT_EQ(path, engine->staging_dir() / (f.id.str() + "-empty"));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(mode_of(path), 0600u);
  // Bytes written into the staged file from outside must not survive: the second call returns the
  // same path, cut back to 0 bytes.
  std::ofstream(path, std::ios::binary) << "scribbled";
  EXPECT_EQ(ok(materialize(f.id)), path);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_TRUE(transfers().empty());
  EXPECT_EQ(state_of(f.id).materialized_version_id, std::nullopt);
}

TEST_F(MaterializeTest, AStoredVersionIsDownloadedAssembledAndRecorded) {
  // Uneven chunks with a last one of a single byte, so an assembly that assumed equal lengths or
  // lost a short tail would fail the comparison.
  auto c = content("V1", {200 * KiB, 100 * KiB, 1}, 1);
  auto f = file("F1", c.version);
  // Moves the clock off its start, so last_access below cannot match a time taken when the fixture
  // was built.
  time.advance(5s);
  auto path = ok(materialize(f.id));
  EXPECT_EQ(path, engine->staging_dir() / c.version.str());
  EXPECT_EQ(read_file(path), c.all);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(engine->staging_dir()), 0700u);
  auto state = state_of(f.id);
  EXPECT_EQ(state.materialized_version_id, c.version);
  // The access time is kept in whole seconds, the test clock reads milliseconds.
  EXPECT_EQ(state.last_access, static_cast<std::int64_t>(time.wall_ms() / 1000));
  ASSERT_EQ(transfers().size(), 1u);
  EXPECT_EQ(transfers()[0].state, TransferState::done);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MaterializeTest, AFinishedFileIsReturnedWithNoRequestRowNameOrStateChange) {
  auto c = content("V1", {100 * KiB}, 2);
  auto f = file("F1", c.version);
  // A finished file from an earlier call; the state and board are clean.
  std::ofstream(engine->staging_dir() / c.version.str(), std::ios::binary) << c.all;
  // (The presence note reports "viewing" in a task of its own.)
  auto path = ok(materialize(f.id, c.version, std::string("Preview")));
  EXPECT_EQ(read_file(path), c.all);
  EXPECT_EQ(ticket_requests(), 0u);
  EXPECT_EQ(chunk_gets(), 0u);
  EXPECT_TRUE(transfers().empty());
  // LocalState{} is the untouched default: this path records neither a materialised version nor an
  // access time.
  EXPECT_EQ(state_of(f.id), LocalState{});
  // No name waits on the board either: a later download shows none.
  ok(transactions::store_manifest(engine->db(), c.version, c.manifest));
  ok(rt.block_on(engine->fetch_version(space, f.id, c.version)));
  ASSERT_EQ(transfers().size(), 1u);
  EXPECT_EQ(transfers()[0].app, std::nullopt);
}

TEST_F(MaterializeTest, TheApplicationIsNamedBeforeTheDownloadAndAnEmptyNameIsNot) {
  struct Case {
    std::string what;
    std::optional<std::string> app;
    bool cached;
    std::optional<std::string> row_app;
  };
  const std::vector<Case> cases = {
      {"a name", "Preview", false, "Preview"},
      {"a name, all cached", "Keynote", true, "Keynote"},
      {"an empty name", "", false, std::nullopt},
      {"no name", std::nullopt, false, std::nullopt},
  };
  unsigned seed = 10;
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ++n;
    auto c = content("V" + std::to_string(n), {64 * KiB}, ++seed);
    auto f = file("F" + std::to_string(n), c.version);
    if (k.cached) put_in_cache(c.chunks[0]);
    ok(materialize(f.id, std::nullopt, k.app));
    std::optional<std::string> app;
    bool found = false;
    // The row is picked by its id, "down-" plus the version, and not by position, since rows of
    // earlier cases may be in the list.
    for (const auto& row : transfers()) {
      if (row.id == "down-" + c.version.str()) found = true, app = row.app;
    }
    if (!found) {
      // Nothing travelled: the name waits for the download's start.
      auto row = engine->board()->start("down-" + c.version.str(), space, f.id, f.name,
                                        ostravane_localdb::TransferDirection::down, 1);
      // The row started by hand takes up the name that materialize left waiting, "Keynote" in the
      // cached case. Finishing it closes the row before the next case begins.
      app = row->row()->app;
      row->finish(std::nullopt);
    }
    // A download row exists exactly when the chunk was not in the cache beforehand.
    EXPECT_EQ(found, !k.cached);
    EXPECT_EQ(app, k.row_app);
  }
}

TEST_F(MaterializeTest, MissingNodesAndVersionsFail) {
  EXPECT_EQ(error_text(materialize(node_id("NX"))), "not found: node " + node_id("NX").str());
  auto f = file("F1", version_id("V7"));  // unknown to the service
  auto r = materialize(f.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::NotFound);
  // A failed call must not leave even an empty file under the version's name, since the next call
  // would take it for a finished one.
  EXPECT_FALSE(fs::exists(engine->staging_dir() / version_id("V7").str()));
}

TEST_F(MaterializeTest, AnAbandonedCallLeavesNoFinalFile) {
  auto c = content("V1", {100 * KiB, 100 * KiB}, 3);
  auto f = file("F1", c.version);
  // With chunk 1 stuck at the gate the call cannot finish by itself, however fast the machine, so
  // the abort is certain to hit it half way.
  gateway.fault(c.chunk(1).hash.to_hex(), Gateway::Fault::delayed(0ms, "held", 1));
  auto task = rt.spawn(engine->materialize(f.id, std::nullopt, std::nullopt));
  ASSERT_TRUE(ostravane_testing::eventually([&] { return gateway.in_flight() > 0; }));
  task.abort();
  auto r = task.wait();
  EXPECT_FALSE(r);
  service.open_gate("held");
  // The assembly that followed the download stops on its own thread and
  // takes its temporary file with it.
  EXPECT_TRUE(ostravane_testing::eventually([&] { return leftovers().empty(); }));
  EXPECT_FALSE(fs::exists(engine->staging_dir() / c.version.str()));
  // The next call completes.
  EXPECT_EQ(read_file(ok(materialize(f.id))), c.all);
}

TEST_F(MaterializeTest, TheFileIsWrittenWhileItsLastChunkIsStillDownloading) {
  // Chunks of 600 KiB: the first is written out of the 1 MiB buffer when
  // the second arrives, while the third is held at the gateway.
  auto c = content("V1", {600 * KiB, 600 * KiB, 600 * KiB}, 6);
  auto f = file("F1", c.version);
  gateway.fault(c.chunk(2).hash.to_hex(), Gateway::Fault::delayed(0ms, "held", 1));
  auto task = rt.spawn(engine->materialize(f.id, std::nullopt, std::nullopt));
  ASSERT_TRUE(ostravane_testing::eventually([&] {
    auto partial = leftovers();
    std::error_code ec;
    // Chunks 0 and 1 make 1200 KiB, more than the buffer's 1024 KiB, so the second pushes the
    // first out to disk and stays buffered itself: exactly 600 KiB on disk. The error code
    // overload is used because the file may disappear between the listing and the size query.
    return partial.size() == 1 &&
           fs::file_size(engine->staging_dir() / partial[0], ec) == 600 * KiB;
  }));
  EXPECT_FALSE(fs::exists(engine->staging_dir() / c.version.str()));
  service.open_gate("held");
  auto r = task.wait();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), c.all);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MaterializeTest, ManyCallsAtOnceBehindAHeldDownloadAllComplete) {
  // Assemblies that wait for their chunks hold pool threads; with more
  // calls at once than the pool has threads, the chunk stores must still
  // find threads.
  auto held = content("H0", {100 * KiB}, 7);
  auto h = file("H1", held.version);
  gateway.fault(held.chunk(0).hash.to_hex(), Gateway::Fault::delayed(0ms, "held", 1));
  auto first = rt.spawn(engine->materialize(h.id, std::nullopt, std::nullopt));
  ASSERT_TRUE(ostravane_testing::eventually([&] { return gateway.in_flight() > 0; }));
  std::vector<std::string> bodies;
  std::vector<ostravane_runtime::Task<Result<fs::path>>> calls;
  // Two-letter id tails: versions from "M0", files from "Q0".
  const std::string_view letters = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // i / 32 moves the first letter and i % 32 picks the second. For i = 65, tail(20, i) is "P1" and
  // tail(23, i) is "S1". With 66 items versions use M, N and P and files use Q, R and S, so no two
  // ids collide, nor do they meet H0 and H1.
  auto tail = [&](std::size_t first, std::size_t i) {
    return std::string{letters[first + i / 32], letters[i % 32]};
  };
  for (std::size_t i = 0; i < 66; ++i) {
    // A seed of its own gives each version different bytes and so a different chunk hash; with
    // equal chunks one download could serve several calls and the crowd would shrink.
    auto c = content(tail(20, i), {4 * KiB}, 100 + static_cast<unsigned>(i));
    auto f = file(tail(23, i), c.version);
    gateway.fault(c.chunk(0).hash.to_hex(), Gateway::Fault::delayed(0ms, "many", 1));
    bodies.push_back(c.all);
    calls.push_back(rt.spawn(engine->materialize(f.id, std::nullopt, std::nullopt)));
  }
  // Every call has planned its download before any chunk of them comes.
  ASSERT_TRUE(ostravane_testing::eventually([&] { return gateway.in_flight() > 8; }));
  service.open_gate("many");
  // The 66 calls have to finish while "held" is still closed, that is, while the first call is
  // still waiting. The outcome is stored and asserted only after that gate opens, because an
  // ASSERT here would leave the test with the first call stuck.
  const bool all_done = ostravane_testing::eventually(
      [&] { return std::ranges::all_of(calls, [](const auto& t) { return t.is_finished(); }); });
  service.open_gate("held");
  ASSERT_TRUE(all_done);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto r = calls[i].wait();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(*r), bodies[i]);
  }
  auto r = first.wait();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), held.all);
}

TEST_F(MaterializeTest, AFailedCacheLimitRunFailsTheCallAndTheNextReturnsTheFile) {
  auto c = content("V1", {100 * KiB}, 4);
  auto f = file("F1", c.version);
  // A pinned file whose stored manifest no longer reads: the eviction run
  // after the download fails while collecting the pinned chunks.
  auto other = content("V2", {10 * KiB}, 40);
  auto pinned = file("P1", other.version);
  ok(transactions::store_manifest(engine->db(), other.version, other.manifest));
  ok(transactions::pin(engine->db(), pinned.id, true));
  // The chunk hash inside the body picks out the row to spoil. V1 is made of other bytes, so the
  // manifest of the version being materialised stays readable.
  exec(engine->db(), "UPDATE manifests SET body = 'spoilt' WHERE body LIKE '%" +
                         other.chunk(0).hash.to_hex() + "%'");
  // With a limit of "0" the 100 KiB just downloaded are already over it, so the run has to find
  // out which chunks are pinned and meets the spoilt manifest.
  ok(engine->db().with([](LocalDb& db) {
    return db.settings().set(ostravane_localdb::settings::kCacheLimit, "0");
  }));
  auto failed = materialize(f.id);
  ASSERT_FALSE(failed);
  const auto path = engine->staging_dir() / c.version.str();
  EXPECT_TRUE(fs::exists(path));
  // The call failed after its file was already in place. The counters are read here to show that
  // the second call finds that file and returns it without another ticket or chunk request.
  const auto tickets = ticket_requests();
  const auto gets = chunk_gets();
  EXPECT_EQ(ok(materialize(f.id)), path);
  EXPECT_EQ(read_file(path), c.all);
  EXPECT_EQ(ticket_requests(), tickets);
  EXPECT_EQ(chunk_gets(), gets);
}

TEST_F(MaterializeTest, TwoCallsAtOnceBothReturnTheCompleteFile) {
  auto c = content("V1", {300 * KiB, 200 * KiB, 300 * KiB, 100 * KiB}, 5);
  auto f = file("F1", c.version);
  // Slows the gateway so that the two calls overlap and do not simply run one after the other.
  gateway.set_latency(20ms);
  auto one = rt.spawn(engine->materialize(f.id, std::nullopt, std::nullopt));
  auto two = rt.spawn(engine->materialize(f.id, std::nullopt, std::nullopt));
  auto a = one.wait();
  auto b = two.wait();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  const auto reference = tmp / "reference";
  std::ofstream(reference, std::ios::binary) << c.all;
  auto sums = b3sum({*a, reference});
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0], sums[1]);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MaterializeTest, ReadersAreKeptFor120SecondsAfterTheirLastUse) {
  auto c = content("V1", {100 * KiB, 30 * KiB}, 6);
  auto f = file("F1", c.version);
  auto reader = [&] {
    return ok(rt.block_on(engine->content_reader(space, f.id, c.version.str())));
  };
  auto first = reader();
  auto bytes = ok(rt.block_on(SyncEngine::read_range(first, 0, c.all.size())));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), c.all);
  // Each use starts the 120 s again. The second lookup comes 238 s after the first reader was made
  // but only 119 s after its last use, so it still gets the same one. An idle time of exactly 120
  // s is already too long.
  time.advance(119s);
  EXPECT_EQ(reader(), first);
  time.advance(119s);  // the last use moved on
  EXPECT_EQ(reader(), first);
  time.advance(120s);
  auto second = reader();
  // `first` is still held by the test, so a new reader cannot be placed at the same address and
  // the comparison of pointers means what it says.
  EXPECT_NE(second, first);
  EXPECT_EQ(ticket_requests(), 1u);  // later readers use the stored manifest

  // "v1" is neither a well-formed version id nor the name of an incoming upload, and is refused as
  // an invalid request.
  auto bad = rt.block_on(engine->content_reader(space, f.id, "v1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::InvalidRequest);
}

// Two processes materialise one version into one data directory at once.
TEST(MaterializeProcesses, TwoProcessesBothGetTheCompleteFile) {
  TempDir tmp{"ostravane-materialize-procs"};
  const fs::path shared = tmp / "shared";
  const auto space = id::SpaceId::from_stored("spc_" + kU + "T1");
  const auto root = node_id("N0");
  const auto node = node_id("F1");
  const auto version = version_id("V1");
  int pipes[2][2];
  ASSERT_EQ(::pipe(pipes[0]), 0);
  ASSERT_EQ(::pipe(pipes[1]), 0);
  // Runs entirely in a child process. The read blocks until the parent sends the port, because the
  // service does not exist yet when the child is forked. Every failure comes back as text in place
  // of the path, so the parent's comparison shows it.
  auto work = [&](int k) -> std::string {
    std::uint16_t port = 0;
    if (::read(pipes[k][0], &port, sizeof port) != sizeof port) return "no port";
    ostravane_runtime::Runtime rt;
    auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
    sign_in(*tokens);
    auto engine = SyncEngine::make(
        EngineConfig{.data_dir = shared},
        ostravane_apiclient::ApiClient(rt, "http://127.0.0.1:" + std::to_string(port), tokens),
        std::make_shared<RecordingDelegate>());
    if (!engine) return "no engine: " + engine.error().to_string();
    model::NodeInfo n{.id = node, .space_id = space, .parent_id = root, .name = "cut.mov"};
    n.head_version_id = version;
    // Both children record the same node in the shared database, since neither can count on the
    // other having done it first.
    if (!transactions::node_row((*engine)->db(), n, 1)) return "no row";
    auto path = rt.block_on((*engine)->materialize(node, std::nullopt, std::nullopt));
    if (!path) return path.error().to_string();
    return path->string();
  };
  // Forked before this test starts any thread; each child writes the path
  // it got, or its failure, into a pipe of its own.
  int out_pipes[2][2];
  ASSERT_EQ(::pipe(out_pipes[0]), 0);
  ASSERT_EQ(::pipe(out_pipes[1]), 0);
  auto child = [&](int k) {
    return std::make_unique<ostravane_testing::Child>([&, k] {
      ::close(out_pipes[k][0]);
      std::string out = work(k);
      (void)!::write(out_pipes[k][1], out.data(), out.size());
      // Exit code 0 even when the work failed: the failure travels through the pipe as text, and a
      // nonzero code is left for a child that died.
      return 0;
    });
  };
  auto one = child(0);
  auto two = child(1);
  ASSERT_TRUE(one->started() && two->started());

  // The service is made only after both forks. A fork copies just the calling thread, so a child
  // made later could inherit a lock whose holder does not exist in it.
  ostravane_testing::ServiceDouble service;
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  gateway.set_latency(10ms);
  std::string all;
  std::vector<std::string> hexes;
  for (unsigned i = 0; i < 6; ++i) {
    // Each chunk has its own seed and a length one byte longer than the last, so chunks written in
    // the wrong order or at a wrong offset change the digest.
    auto bytes = random_bytes(150 * KiB + i, 40 + i);
    all += bytes;
    hexes.push_back(gateway.store(bytes));
  }
  gateway.add_version(space.str(), version.str(), gateway.manifest_of(hexes));
  const std::uint16_t port = service.port();
  // Releases the children. The version and its chunks are already registered, so the first request
  // of either child finds them.
  for (auto& p : pipes) ASSERT_EQ(::write(p[1], &port, sizeof port), (ssize_t)sizeof port);
  // Waiting before reading works because a path or an error text is far smaller than a pipe can
  // hold. A child with more to say would block in write, and this wait with it.
  EXPECT_EQ(one->wait(), 0);
  EXPECT_EQ(two->wait(), 0);
  std::string paths[2];
  // The parent closes its own write end before reading: read returns 0, which ends the loop, only
  // when no write end is open any more. Both children have exited by then, so the parent's was the
  // last.
  for (int k = 0; k < 2; ++k) {
    ::close(out_pipes[k][1]);
    char buf[512];
    for (ssize_t n; (n = ::read(out_pipes[k][0], buf, sizeof buf)) > 0;) {
      paths[k].append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipes[k][0]);
  }
  for (auto& p : pipes) ::close(p[0]), ::close(p[1]);
  const fs::path expected = shared / "staging" / version.str();
  EXPECT_EQ(paths[0], expected.string());
  EXPECT_EQ(paths[1], expected.string());
  const auto reference = tmp / "reference";
  std::ofstream(reference, std::ios::binary) << all;
  auto sums = b3sum({expected, reference});
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0], sums[1]);
  // Checks each name in the directory and not a pattern, so a temporary file of whatever name is
  // noticed.
  for (auto& e : fs::directory_iterator(shared / "staging")) {
    EXPECT_EQ(e.path().filename(), version.str()) << "left behind: " << e.path();
  }
}

// ---- A teammate's upload in flight --------------------------------------------

class IncomingTest : public MaterializeTest {
 protected:
  // The service's record of `n`: the head as given, and an announcement
  // of `announced` when given.
  void on_service(const model::NodeInfo& n, std::optional<id::VersionId> head,
                  std::optional<ChunkHash> announced) {
    nlohmann::json r = {{"id", n.id.str()},
                        {"space_id", space.str()},
                        {"parent_id", root.str()},
                        {"name", n.name},
                        {"kind", "file"},
                        {"size", 0},
                        {"mime", nullptr},
                        {"meta_rev", 1},
                        {"deleted", false},
                        {"mtime", "2026-01-01T00:00:00Z"},
                        {"head_version_id", head ? nlohmann::json(head->str()) : nullptr}};
    // Without an announcement the key is absent, not null. updated_at is the test clock's present,
    // so a new announcement has age zero and cannot count as stalled.
    if (announced) {
      r["incoming"] = {{"manifest_hash", announced->to_hex()},
                       {"size", 0},
                       {"mime", nullptr},
                       {"by_id", sample::kUser},
                       {"by_name", "Ana Novak"},
                       {"done_bytes", 0},
                       {"updated_at", DateTime::from_unix_ms(time.wall_ms()).to_rfc3339_z()}};
    }
    routes.put_node(r);
  }
  // A file whose first upload of `c` is announced, locally and on the
  // service, with the gateway's incoming ticket answering its manifest.
  model::NodeInfo incoming_file(std::string_view tail, const Content& c) {
    model::NodeInfo n{.id = node_id(tail),
                      .space_id = space,
                      .parent_id = root,
                      .name = "file-" + std::string(tail)};
    // The local row carries an announcement and no head version, which leaves the upload in flight
    // as the only content there is to read. The hash here, the one in the service's record and the
    // gateway's manifest all have to belong to the same content.
    n.incoming = model::Incoming{.manifest_hash = c.manifest.hash(), .size = c.manifest.size};
    ok(transactions::node_row(engine->db(), n, 1));
    on_service(n, std::nullopt, c.manifest.hash());
    gateway.set_incoming(space.str(), n.id.str(), gateway.manifest_of(hexes(c)));
    return n;
  }
  static std::vector<std::string> hexes(const Content& c) {
    std::vector<std::string> out;
    for (const auto& ch : c.manifest.chunks) out.push_back(ch.hash.to_hex());
    return out;
  }
  // `version` is text because it can be either a real version id or the pseudo version that
  // incoming_version makes from a manifest hash.
  Result<std::shared_ptr<ContentReader>> reader(const model::NodeInfo& n, std::string version) {
    return rt.block_on(engine->content_reader(space, n.id, std::move(version)));
  }
  std::size_t incoming_tickets() const {
    return gateway.route_calls(Gateway::Route::IncomingTicket);
  }
};

TEST_F(IncomingTest, AnUploadInFlightIsCopiedThroughTheRename) {
  struct Case {
    const char* what;
    std::vector<std::size_t> lens;
  };
  // Lengths chosen around slices of 8 MiB. The first adds up to 12 MiB and one byte, so the last
  // slice is only partly filled. The second ends exactly on a slice boundary, where one slice too
  // many would show. The third has no chunk at all and must still give a finished, empty file.
  const Case cases[] = {
      {"several slices", {3 << 20, 5 << 20, 4 << 20, 1}},
      {"an exact multiple of 8 MiB", {8 << 20, 8 << 20}},
      {"size zero", {}},
  };
  unsigned seed = 50;
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ++n;
    auto c = content("W" + std::to_string(n), k.lens, ++seed);
    auto f = incoming_file("I" + std::to_string(n), c);
    auto path = ok(materialize(f.id));
    // No version id exists yet, so the file is named by the hash of its manifest.
    EXPECT_EQ(path, engine->staging_dir() / ("incoming-" + c.manifest.hash().to_hex()));
    EXPECT_EQ(b3sum({path}), std::vector<std::string>{Gateway::hash_hex(c.all)});
    EXPECT_EQ(fs::file_size(path), c.all.size());
    EXPECT_TRUE(leftovers().empty());
    // An upload in flight is not a version, so none is recorded as materialised.
    EXPECT_EQ(state_of(f.id).materialized_version_id, std::nullopt);
    // Complete by construction: the next call asks nothing.
    const auto tickets = incoming_tickets();
    EXPECT_EQ(ok(materialize(f.id)), path);
    EXPECT_EQ(incoming_tickets(), tickets);
  }
}

TEST_F(IncomingTest, ConcurrentCopiesWriteTheirOwnTemporaryFiles) {
  auto c = content("W1", {2 << 20, 2 << 20, 2 << 20}, 60);
  auto f = incoming_file("I1", c);
  // Hold the last chunk so that both calls are mid-copy at once.
  gateway.fault(c.chunk(2).hash.to_hex(), Gateway::Fault::delayed(0ms, "held", 2));
  auto a = rt.spawn(engine->materialize(f.id, std::nullopt, std::nullopt));
  auto b = rt.spawn(engine->materialize(f.id, std::nullopt, std::nullopt));
  // Two temporary files at one moment show that the calls do not share a name; with a shared one
  // the count would stay at 1 and both would write into the same file.
  ASSERT_TRUE(ostravane_testing::eventually([&] { return leftovers().size() == 2; }));
  service.open_gate("held");
  auto pa = ok(a.wait());
  auto pb = ok(b.wait());
  // Both calls end at one path, named by the manifest they have in common.
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(read_file(pa), c.all);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IncomingTest, AnUploadThatIsOverReadsTheHeadOrFailsAsCancelled) {
  auto head = content("H1", {64 * KiB}, 70);
  auto pending = content("W1", {32 * KiB}, 71);
  auto other = content("W2", {16 * KiB}, 72);
  // Every case asks for `pending`, which is never announced here, so the ticket is either missing
  // or for other content.
  const std::string pseudo = incoming_version(pending.manifest.hash());
  struct Case {
    const char* what;
    bool ticket_for_other;  // else the ticket route answers 404
    bool has_head;
  };
  const Case cases[] = {
      {"no ticket, a head", false, true},
      {"another manifest, a head", true, true},
      {"no ticket, no head", false, false},
      {"another manifest, no head", true, false},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A new node for each case, so a reader kept from an earlier one cannot answer.
    auto f = file("J" + std::to_string(++n), std::nullopt);
    on_service(f, k.has_head ? std::optional(head.version) : std::nullopt,
               k.ticket_for_other ? std::optional(other.manifest.hash()) : std::nullopt);
    if (k.ticket_for_other) {
      gateway.set_incoming(space.str(), f.id.str(), gateway.manifest_of(hexes(other)));
    }
    auto got = reader(f, pseudo);
    if (k.has_head) {
      auto r = ok(std::move(got));
      // The caller asked for the pending upload but gets the head's manifest: once the upload is
      // over, the head is the content to read.
      EXPECT_EQ(r->manifest(), head.manifest);
      // Kept under the head's id, not under the pseudo version.
      EXPECT_EQ(ok(reader(f, head.version.str())), r);
      auto bytes = ok(rt.block_on(SyncEngine::read_range(r, 0, head.all.size())));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), head.all);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), Kind::NotFound);
      // The message is the same whether nothing is announced or another upload has taken the place
      // of this one.
      EXPECT_EQ(got.error().message(), "the upload of " + f.name + " was cancelled");
    }
  }
}

TEST_F(IncomingTest, OtherTicketErrorsAreReturned) {
  auto c = content("W1", {16 * KiB}, 80);
  auto f = incoming_file("I1", c);
  // A 503 says nothing about whether the upload is over, so it has to reach the caller as a Server
  // error and must not turn into reading the head or into "cancelled".
  gateway.fail_route(Gateway::Route::IncomingTicket, 503, 1);
  auto got = reader(f, incoming_version(c.manifest.hash()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Kind::Server);
}

}  // namespace
}  // namespace ostravane_sync::testing
