// materialize, materialize_for_app, fetch_partial and rendition_file
// against the service double's space model and block gateway: the parse
// order, the version read, the read window as written to disk (holes
// included), the application name on the transfer, dropped and cancelled
// calls.

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_core/read_window.hpp"
#include "ostravane_sync/transactions.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/manifest.hpp"

namespace ostravane_core::testing {
namespace {

namespace fs = std::filesystem;
using ostravane_ffi::FfiRange;
using ostravane_testing::eventually;
using ostravane_testing::Gateway;
using ostravane_testing::read_file;
using ostravane_testing::write_file;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// `n` bytes of a stream of its own for each seed, appended to `out`.
void append_random(std::string& out, std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  const std::size_t at = out.size();
  out.resize(at + n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(out.data() + at + i, &v, 8);
  }
  for (; i < n; ++i) out[at + i] = static_cast<char>(gen());
}

// Bytes the file takes on disk: less than its length where it has holes.
std::uint64_t allocated(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return kMax;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

struct Version {
  std::string id;
  std::vector<std::uint64_t> offsets;  // where each chunk starts, and the end
  std::vector<std::string> hexes;
  std::string all;
  std::uint64_t size() const { return all.size(); }
  std::string_view chunk(std::size_t i) const {
    return std::string_view(all).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

class ContentOpsTest : public OpsTest {
 protected:
  Gateway gateway{service, routes};
  std::string space = model.add_space("Film");
  std::string root = model.root(space);
  fs::path out = tmp / "out";
  unsigned seed = 0;
  int versions = 0;

  ContentOpsTest() { fs::create_directories(out); }

  // A version of chunks of these lengths on the gateway, known to the
  // ticket route.
  Version version(const std::vector<std::uint64_t>& lens) {
    Version v;
    v.id = "ver_01HZY3J5W6KQ9X8M2N4P7R0S" + std::string(1, "ABCDEFGHJK"[versions / 10]) +
           std::string(1, "0123456789"[versions % 10]);
    ++versions;
    std::uint64_t total = 0;
    for (auto len : lens) total += len;
    v.all.reserve(total);
    v.offsets.push_back(0);
    for (auto len : lens) {
      append_random(v.all, len, ++seed);
      v.offsets.push_back(v.all.size());
      v.hexes.push_back(gateway.store(std::string(v.chunk(v.hexes.size()))));
    }
    gateway.add_version(space, v.id, gateway.manifest_of(v.hexes));
    return v;
  }
  static std::vector<std::uint64_t> even(std::uint64_t size, std::uint64_t chunk) {
    std::vector<std::uint64_t> lens;
    for (std::uint64_t at = 0; at < size; at += chunk) lens.push_back(std::min(chunk, size - at));
    return lens;
  }
  // A file in the space's root whose head is `v`, brought into the mirror.
  std::string file(const std::string& name, const std::optional<Version>& v) {
    const std::string node = model.create(space, root, name);
    if (v) model.set_head(space, node, v->id, v->size());
    sync();
    return node;
  }
  void sync() {
    auto pulled = core->pull(space).wait();
    ASSERT_TRUE(pulled) << pulled.error();
  }
  void put_in_cache(std::string_view bytes) {
    auto put = core->engine()->cache()->put(
        ostravane_types::hash::ChunkHash::of(bytes),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(put) << put.error();
  }
  fs::path staged(const std::string& name) const { return core->engine()->staging_dir() / name; }
  std::optional<ostravane_ffi::FfiTransfer> transfer(const std::string& id) {
    auto list = core->transfers();
    if (!list) return std::nullopt;
    for (auto& t : *list) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  }
  Outcome<FfiRange> partial(const std::string& node, std::uint64_t offset, std::uint64_t length,
                            std::uint64_t alignment, const fs::path& dest,
                            std::optional<std::string> version = std::nullopt) {
    return core->fetch_partial(node, std::move(version), offset, length, alignment, dest.string())
        .wait();
  }
};

// ---- Ids ----------------------------------------------------------------------

TEST_F(ContentOpsTest, TheVersionIdIsParsedBeforeTheNodeIdAndNothingIsSent) {
  const std::string good_version = "ver_01HZY3J5W6KQ9X8M2N4P7R0S00";
  const std::string good_node = "nod_01HZY3J5W6KQ9X8M2N4P7R0S00";
  struct Case {
    std::string node;
    std::optional<std::string> version;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"x", "y", "bad version id \"y\""},
      {"x", std::nullopt, "bad node id \"x\""},
      {"x", good_version, "bad node id \"x\""},
      {good_node, "", "bad version id \"\""},
      {good_node, "incoming:ab", "bad version id \"incoming:ab\""},
  };
  const fs::path dest = out / "never";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.node + " / " + k.version.value_or("none"));
    EXPECT_EQ(outcome(core->materialize(k.node, k.version).wait()), k.message);
    EXPECT_EQ(outcome(core->materialize_for_app(k.node, k.version, "Preview").wait()), k.message);
    EXPECT_EQ(outcome(core->fetch_partial(k.node, k.version, 0, 1, 0, dest.string()).wait()),
              k.message);
  }
  // rendition_file: the space first, then the version.
  EXPECT_EQ(outcome(core->rendition_file("x", "y", "thumb").wait()), "bad space id \"x\"");
  EXPECT_EQ(outcome(core->rendition_file(space, "y", "thumb").wait()), "bad version id \"y\"");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(ContentOpsTest, ANodeTheMirrorLacksIsNotFound) {
  const std::string stranger = "nod_01HZY3J5W6KQ9X8M2N4P7R0S99";
  const std::string text = "not found: node " + stranger;
  const fs::path dest = out / "never";
  for (auto got : {core->materialize(stranger, std::nullopt).wait(),
                   core->materialize_for_app(stranger, std::nullopt, "Preview").wait()}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), FfiError(FfiError::Case::NotFound, text));
  }
  auto partial_read = partial(stranger, 0, 1, 0, dest);
  ASSERT_FALSE(partial_read);
  EXPECT_EQ(partial_read.error(), FfiError(FfiError::Case::NotFound, text));
  EXPECT_FALSE(fs::exists(dest));
}

// ---- materialize ----------------------------------------------------------------

TEST_F(ContentOpsTest, MaterializeAssemblesTheHeadOrTheVersionAsked) {
  const Version old = version({200 * KiB, 100 * KiB});
  const Version head = version({64 * KiB, 64 * KiB, 1});
  const std::string node = model.create(space, root, "cut.mov");
  model.set_head(space, node, old.id, old.size());
  model.set_head(space, node, head.id, head.size());
  sync();

  auto path = core->materialize(node, std::nullopt).wait();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, staged(head.id).string());
  EXPECT_EQ(read_file(*path), head.all);
  auto older = core->materialize(node, old.id).wait();
  ASSERT_TRUE(older) << older.error();
  EXPECT_EQ(read_file(*older), old.all);
  EXPECT_EQ(transfer("down-" + head.id)->state, "done");

  // Again: the file on disk, nothing fetched.
  const std::size_t gets = gateway.count("GET");
  EXPECT_EQ(core->materialize(node, std::nullopt).wait(), path);
  EXPECT_EQ(gateway.count("GET"), gets);
}

TEST_F(ContentOpsTest, MaterializeGivesAnEmptyFileForAFolderOrAFileWithoutContent) {
  for (const std::string kind : {"file", "dir"}) {
    SCOPED_TRACE(kind);
    const std::string node = model.create(space, root, "new-" + kind, kind);
    sync();
    const fs::path expected = staged(node + "-empty");
    write_file(expected, "left over");
    auto path = core->materialize(node, std::nullopt).wait();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, expected.string());
    EXPECT_EQ(fs::file_size(expected), 0u);
  }
  EXPECT_TRUE(requests("/download-tickets").empty());
}

TEST_F(ContentOpsTest, TheApplicationShowsOnlyOnADownload) {
  struct Case {
    std::string what;
    std::optional<std::string> app;
    bool on_disk;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"downloaded for an application", "Preview", false, "Preview"},
      {"an empty name", "", false, std::nullopt},
      {"no name", std::nullopt, false, std::nullopt},
      {"already on disk", "Keynote", true, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Version v = version({96 * KiB, 3});
    const std::string node = file(k.what, v);
    if (k.on_disk) {
      ASSERT_TRUE(core->materialize(node, std::nullopt).wait());
    }
    auto path = core->materialize_for_app(node, std::nullopt, k.app).wait();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(*path), v.all);
    auto row = transfer("down-" + v.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "done");
    EXPECT_EQ(row->app, k.shown);
  }

  // A file without content: no transfer at all.
  const std::string empty = file("empty", std::nullopt);
  const std::size_t rows = core->transfers()->size();
  auto path = core->materialize_for_app(empty, std::nullopt, "Preview").wait();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, staged(empty + "-empty").string());
  EXPECT_EQ(core->transfers()->size(), rows);
}

TEST_F(ContentOpsTest, ATeammatesUploadInFlightIsCopiedWithoutTheApplication) {
  const Version v = version({128 * KiB, 5});
  // The first upload's manifest, announced on the node and served by the
  // gateway's in-flight ticket; the node has no head yet.
  const std::string node = model.create(space, root, "arriving.mov");
  sync();
  auto info = core->engine()->node(*nid(node));
  ASSERT_TRUE(info && *info);
  auto row = **info;
  const auto manifest = ostravane_types::json::read<ostravane_types::manifest::Manifest>(
      gateway.manifest_of(v.hexes).dump());
  ASSERT_TRUE(manifest);
  row.incoming =
      ostravane_types::model::Incoming{.manifest_hash = manifest->hash(), .size = v.size()};
  ASSERT_TRUE(
      ostravane_sync::transactions::node_row(core->engine()->db(), row, model.journal_seq(space)));
  gateway.set_incoming(space, node, gateway.manifest_of(v.hexes));

  auto path = core->materialize_for_app(node, std::nullopt, "Preview").wait();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, staged("incoming-" + manifest->hash().to_hex()).string());
  EXPECT_EQ(read_file(*path), v.all);
  auto listed = core->transfers();
  ASSERT_TRUE(listed);
  for (const auto& t : *listed) {
    EXPECT_EQ(t.app, std::nullopt) << t.id;
  }

  // fetch_partial reads the same upload.
  auto got = partial(node, 0, 1, 0, out / "arriving");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (FfiRange{0, v.size(), v.size()}));
  EXPECT_EQ(read_file(out / "arriving"), v.all);
}

TEST_F(ContentOpsTest, ADroppedMaterializeStillAssemblesItsFile) {
  const Version v = version({64 * KiB, 64 * KiB});
  const std::string node = file("dropped.mov", v);
  gateway.hold_gets();
  { auto dropped = core->materialize(node, std::nullopt); }
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() > 0; }));
  gateway.release_gets();
  ASSERT_TRUE(eventually([&] {
    auto row = transfer("down-" + v.id);
    return row && row->state == "done" && fs::exists(staged(v.id));
  }));
  EXPECT_EQ(read_file(staged(v.id)), v.all);
}

TEST_F(ContentOpsTest, TheLastHandleFreedAfterADownloadLetsGoOfTheHostsObjects) {
  // A download notes the file as viewed, which starts the presence ticker;
  // asleep on the clock (never moved here) it must not keep the API client,
  // and so the host's token store, past the core object.
  const Version v = version({64 * KiB});
  const std::string node = file("seen.mov", v);
  auto path = core->materialize(node, std::nullopt).wait();
  ASSERT_TRUE(path) << path.error();
  std::weak_ptr<RecordingTokenStore> tokens = store;
  std::weak_ptr<RecordingHostDelegate> events = delegate;
  store.reset();
  delegate.reset();
  core.reset();
  EXPECT_TRUE(eventually([&] { return tokens.expired() && events.expired(); }))
      << "token store held: " << !tokens.expired() << ", delegate held: " << !events.expired();
}

TEST_F(ContentOpsTest, OneHandleCancelsAMaterializeAndAPartialRead) {
  const Version a = version({64 * KiB});
  const Version b = version({64 * KiB});
  const std::string one = file("one.mov", a);
  const std::string two = file("two.mov", b);
  gateway.hold_gets();
  auto cancel = FfiCancel::make();
  auto whole = core->materialize(one, std::nullopt, cancel);
  auto part = core->fetch_partial(two, std::nullopt, 0, 1, 0, (out / "two").string(), cancel);
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() >= 2; }));
  cancel->cancel();
  EXPECT_EQ(outcome(whole.wait()), "cancelled");
  EXPECT_EQ(outcome(part.wait()), "cancelled");
  gateway.release_gets();
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() == 0; }));

  // A handle cancelled before the start sends nothing; without a handle
  // the same reads run to their end.
  const std::size_t sent = service.requests().size();
  EXPECT_EQ(outcome(core->materialize_for_app(one, std::nullopt, "Preview", cancel).wait()),
            "cancelled");
  EXPECT_EQ(service.requests().size(), sent);
  auto done = core->fetch_partial(two, std::nullopt, 0, 1, 0, (out / "two").string()).wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(out / "two"), b.all);
  auto path = core->materialize(one, std::nullopt).wait();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_file(*path), a.all);
}

// ---- fetch_partial ----------------------------------------------------------------

TEST_F(ContentOpsTest, ASmallVersionIsReadWhole) {
  const Version v = version({200 * KiB, 100 * KiB});
  const std::string node = file("small.mov", v);
  auto got = partial(node, 0, 1, 4096, out / "small");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (FfiRange{0, 300 * KiB, 300 * KiB}));
  EXPECT_EQ(read_file(out / "small"), v.all);
}

TEST_F(ContentOpsTest, AColdReadFetchesOnlyTheFirstWindowsChunksAndLeavesAHoleBefore) {
  const Version v = version(even(8 * MiB, 256 * KiB));
  const std::string node = file("cold.mov", v);
  auto got = partial(node, 0, 1, 4096, out / "cold");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (FfiRange{0, MiB, 8 * MiB}));
  EXPECT_EQ(read_file(out / "cold"), v.all.substr(0, MiB));
  for (std::size_t i = 0; i < v.hexes.size(); ++i) {
    EXPECT_EQ(gateway.count("GET", v.hexes[i]), i < 4 ? 1u : 0u) << "chunk " << i;
  }

  // Alignment 0 is 1: the window starts at the offset itself, and the
  // file has nothing before it.
  const std::uint64_t offset = 5 * MiB + 12'345;
  auto later = partial(node, offset, 10, 0, out / "later");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, (FfiRange{offset, MiB, 8 * MiB}));
  const std::string bytes = read_file(out / "later");
  ASSERT_EQ(bytes.size(), offset + MiB);
  EXPECT_EQ(bytes.substr(offset), v.all.substr(offset, MiB));
  EXPECT_EQ(bytes.substr(0, offset), std::string(offset, '\0'));
  EXPECT_LT(allocated(out / "later"), MiB + 64 * KiB);
}

TEST_F(ContentOpsTest, InPlaceTheWindowGoesIntoTheCallersCopyAndNothingElseOfItChanges) {
  const Version v = version(even(4 * MiB, 256 * KiB));
  const std::string node = file("copy.mov", v);
  // The caller's sparse copy: as long as the file, another window already in it.
  const fs::path copy = out / "copy";
  std::string before(4 * MiB, '\0');
  before.replace(3 * MiB, 5, "other");
  write_file(copy, before);
  auto got =
      core->fetch_partial_in_place(node, std::nullopt, MiB + 7, 1, MiB, copy.string()).wait();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (FfiRange{MiB, MiB, 4 * MiB}));
  const std::string after = read_file(copy);
  ASSERT_EQ(after.size(), 4 * MiB);
  EXPECT_EQ(after.substr(MiB, MiB), v.all.substr(MiB, MiB));
  EXPECT_EQ(after.substr(0, MiB), before.substr(0, MiB));
  EXPECT_EQ(after.substr(2 * MiB), before.substr(2 * MiB));

  // A missing copy is not made: the call fails and nothing appears.
  auto missing =
      core->fetch_partial_in_place(node, std::nullopt, 0, 1, MiB, (out / "gone").string()).wait();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), FfiError::Case::Io);
  EXPECT_FALSE(fs::exists(out / "gone"));
}

TEST_F(ContentOpsTest, AWarmReadGrowsOverCachedChunksUpToItsCap) {
  constexpr std::uint64_t kChunk = 300'001;  // no multiple of the alignment
  struct Case {
    std::string what;
    std::uint64_t size;
    std::size_t cached;  // leading chunks in the cache
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      // Ends with the last cached chunk, rounded up to 4096.
      {"a gap after 10 chunks", 4 * MiB, 10, (10 * kChunk + 4095) / 4096 * 4096},
      // Stops at 16 MiB from the start.
      {"everything cached", 17 * MiB, 59, kWindowGrowth},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Version v = version(even(k.size, kChunk));
    for (std::size_t i = 0; i < k.cached && i < v.hexes.size(); ++i) put_in_cache(v.chunk(i));
    const std::string node = file(k.what, v);
    const fs::path dest = out / ("warm-" + std::to_string(k.size));
    auto got = partial(node, 0, 1, 4096, dest);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (FfiRange{0, k.length, k.size}));
    EXPECT_EQ(read_file(dest), v.all.substr(0, k.length));
    // The cached chunks came from the cache; the one the rounding reaches
    // into travelled.
    for (std::size_t i = 0; i < k.cached; ++i) {
      EXPECT_EQ(gateway.count("GET", v.hexes[i]), 0u) << i;
    }
  }
}

TEST_F(ContentOpsTest, OffsetsAtTheEndAndNearTwoToTheSixtyFour) {
  const Version even_size = version(even(256 * KiB, 64 * KiB));
  const Version odd_size = version({200'000, 100'000});
  const std::string e = file("even.mov", even_size);
  const std::string o = file("odd.mov", odd_size);
  const std::uint64_t S = 256 * KiB;
  struct Case {
    std::string what;
    const std::string* node;
    const Version* v;
    std::uint64_t offset, length, alignment;
    FfiRange range;
  };
  const std::vector<Case> cases = {
      {"at the end", &e, &even_size, S, 1, 4096, {S, 0, S}},
      {"past the end", &e, &even_size, S + 99, 5, 4096, {S, 0, S}},
      {"past an odd end", &o, &odd_size, 400'000, 1, 4096, {299'008, 992, 300'000}},
      {"offset and length at the top", &e, &even_size, kMax, kMax, 4096, {S, 0, S}},
      {"a length that would wrap", &e, &even_size, S - 1, kMax, 4096, {S - 4096, 4096, S}},
      {"an alignment that would wrap", &e, &even_size, 0, kMax, kMax, {0, S, S}},
      {"an offset that would wrap the window",
       &o,
       &odd_size,
       kMax - 1,
       10,
       1,
       {300'000, 0, 300'000}},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path dest = out / ("edge-" + std::to_string(++n));
    write_file(dest, "old bytes");
    auto got = partial(*k.node, k.offset, k.length, k.alignment, dest);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, k.range);
    const std::string bytes = read_file(dest);
    ASSERT_EQ(bytes.size(), k.range.location + k.range.length);
    EXPECT_EQ(bytes.substr(k.range.location), k.v->all.substr(k.range.location, k.range.length));
    // Nothing written before the window: a hole, not data.
    if (k.range.length == 0) {
      EXPECT_EQ(allocated(dest), 0u);
    }
  }
}

TEST_F(ContentOpsTest, AFolderOrAFileWithoutContentGivesAnEmptyFile) {
  for (const std::string kind : {"dir", "file"}) {
    SCOPED_TRACE(kind);
    const std::string node = model.create(space, root, "none-" + kind, kind);
    sync();
    const fs::path dest = out / ("none-" + kind);
    write_file(dest, "old bytes");
    auto got = partial(node, 10, 100, 4096, dest);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, FfiRange{});
    EXPECT_EQ(fs::file_size(dest), 0u);
  }
  EXPECT_TRUE(requests("/download-tickets").empty());
}

TEST_F(ContentOpsTest, TheVersionAskedIsReadNotTheHead) {
  const Version old = version({70'000});
  const Version head = version({90'000});
  const std::string node = model.create(space, root, "two.mov");
  model.set_head(space, node, old.id, old.size());
  model.set_head(space, node, head.id, head.size());
  sync();
  auto got = partial(node, 0, 1, 0, out / "old", old.id);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (FfiRange{0, 70'000, 70'000}));
  EXPECT_EQ(read_file(out / "old"), old.all);

  // A destination that cannot be written: Io.
  auto refused = partial(node, 0, 1, 0, out / "missing-folder" / "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FfiError::Case::Io);
}

// ---- rendition_file -------------------------------------------------------------

TEST_F(ContentOpsTest, RenditionFileGivesTheEnginesFileOrNone) {
  const Version v = version({10});
  const Version thumb = version({2'000});
  gateway.add_rendition(space, v.id, "thumb", gateway.manifest_of(thumb.hexes));
  auto path = core->rendition_file(space, v.id, "thumb").wait();
  ASSERT_TRUE(path) << path.error();
  ASSERT_TRUE(*path);
  EXPECT_EQ(read_file(**path), thumb.all);
  auto none = core->rendition_file(space, v.id, "proxy").wait();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  auto bad = core->rendition_file(space, v.id, "../x").wait();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            FfiError(FfiError::Case::Invalid, "invalid request: rendition kind \"../x\""));
}

}  // namespace
}  // namespace ostravane_core::testing
