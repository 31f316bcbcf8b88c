// Chunking files: the manifest's shape for contents of every size, hashes
// checked against b3sum, stability under copies and local edits, errors, and
// the ring and the parallel search and hashing against the plain cut of each
// window.

#include "ostravane_sync/chunk_file.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/fastcdc.hpp"
#include "ostravane_testing/random_bytes.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_sync {
namespace {

using ostravane_types::CoreError;
using ostravane_types::manifest::ChunkRef;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;

Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  return ostravane_testing::random_bytes<Bytes>(n, seed);
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// b3sum's digests of the given files, in order.
std::vector<std::string> b3sum(const std::vector<fs::path>& files) {
  if (files.empty()) return {};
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

class ChunkFileTest : public ::testing::Test {
 protected:
  Result<Manifest> chunk(const fs::path& path) { return rt.block_on(chunk_file(rt, path)); }
  fs::path make(const std::string& name, const Bytes& bytes) {
    auto path = dir / name;
    write_file(path, bytes);
    return path;
  }

  ostravane_runtime::Runtime rt;
  ostravane_testing::TempDir dir{"ostravane-chunk"};
};

// The shape every manifest has, checked against the bytes it describes.
void expect_describes(const Manifest& m, const Bytes& content) {
  EXPECT_EQ(m.algo, "fastcdc-v1");
  EXPECT_EQ(m.size, content.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < m.chunks.size(); ++i) {
    const auto& c = m.chunks[i];
    EXPECT_EQ(c.offset, offset) << "chunk " << i;
    EXPECT_GT(c.len, 0u) << "chunk " << i;
    EXPECT_LE(c.len, fastcdc::kMaxSize) << "chunk " << i;
    if (i + 1 < m.chunks.size()) {
      EXPECT_GE(c.len, fastcdc::kMinSize) << "chunk " << i;
    }
    offset += c.len;
  }
  EXPECT_EQ(offset, m.size);
}

TEST_F(ChunkFileTest, ManifestsOfEverySizeHaveTheRightShapeAndB3sumAgreesOnEachChunk) {
  const struct {
    const char* name;
    Bytes content;
    std::vector<std::uint32_t> lens;  // expected chunk lengths; empty: not fixed
  } cases[] = {
      {"empty", {}, {}},
      {"one byte", {0x5a}, {1}},
      {"at the minimum", random_bytes(fastcdc::kMinSize, 1), {fastcdc::kMinSize}},
      {"just above the minimum", random_bytes(fastcdc::kMinSize + 1, 2), {fastcdc::kMinSize + 1}},
      // A run of one value has no cut point: each chunk ends at the maximum.
      {"no cut point", Bytes(20 * kMiB, 0), {8 * kMiB, 8 * kMiB, 4 * kMiB}},
      {"random 24 MiB", random_bytes(24 * kMiB, 3), {}},
      {"random 40 MiB and a bit", random_bytes(40 * kMiB + 12345, 4), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = make("input", c.content);
    auto m = chunk(path);
    ASSERT_TRUE(m) << m.error();
    expect_describes(*m, c.content);
    EXPECT_EQ(m->size, fs::file_size(path));
    if (!c.lens.empty() || c.content.empty()) {
      std::vector<std::uint32_t> lens;
      for (const auto& ref : m->chunks) lens.push_back(ref.len);
      EXPECT_EQ(lens, c.lens);
    }
    if (c.content.size() > 20 * kMiB) {
      EXPECT_GT(m->chunks.size(), 3u);  // content-defined cuts
    }

    // Each chunk cut out into a file of its own, hashed by the reference tool.
    std::vector<fs::path> pieces;
    for (std::size_t i = 0; i < m->chunks.size(); ++i) {
      const auto& ref = m->chunks[i];
      auto first = c.content.begin() + static_cast<std::ptrdiff_t>(ref.offset);
      pieces.push_back(make("piece" + std::to_string(i), Bytes(first, first + ref.len)));
    }
    auto digests = b3sum(pieces);
    ASSERT_EQ(digests.size(), m->chunks.size());
    for (std::size_t i = 0; i < digests.size(); ++i)
      EXPECT_EQ(m->chunks[i].hash.to_hex(), digests[i]);
    for (const auto& p : pieces) fs::remove(p);
  }
}

TEST_F(ChunkFileTest, TheSameBytesGiveTheSameManifestWhereverTheyAre) {
  auto content = random_bytes(30 * kMiB, 5);
  auto first = chunk(make("a.bin", content));
  auto again = chunk(dir / "a.bin");
  auto elsewhere = chunk(make("copy of a.dat", content));
  ASSERT_TRUE(first && again && elsewhere);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(elsewhere->hash(), first->hash());
}

TEST_F(ChunkFileTest, AnEditInTheMiddleChangesOnlyTheChunksAroundIt) {
  const auto original = random_bytes(64 * kMiB, 6);
  auto before = chunk(make("before", original));
  ASSERT_TRUE(before);
  ASSERT_GT(before->chunks.size(), 10u);
  const std::size_t at = 32 * kMiB + 777;
  const struct {
    const char* name;
    std::int64_t shift;  // how far the bytes after the edit move
  } edits[] = {{"one byte changed", 0}, {"one byte inserted", 1}};
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    auto content = original;
    if (edit.shift == 0) {
      content[at] ^= 0xff;
    } else {
      content.insert(content.begin() + at, 0x42);
    }
    auto after = chunk(make("after", content));
    ASSERT_TRUE(after);

    // The chunks both manifests share at the start, and at the end (there
    // at offsets moved by the edit).
    const auto& a = before->chunks;
    const auto& b = after->chunks;
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    auto same_tail = [&](std::size_t k) {
      const auto& x = a[a.size() - 1 - k];
      const auto& y = b[b.size() - 1 - k];
      return x.hash == y.hash && x.len == y.len &&
             static_cast<std::int64_t>(y.offset) ==
                 static_cast<std::int64_t>(x.offset) + edit.shift;
    };
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && same_tail(tail)) ++tail;

    // What differs covers the edit and is short: the cuts fall back into
    // step within a chunk or two.
    ASSERT_LT(head, a.size());
    const auto& last_changed = a[a.size() - 1 - tail];
    EXPECT_LE(a[head].offset, at);
    EXPECT_GT(last_changed.offset + last_changed.len, at);
    EXPECT_LE(a.size() - head - tail, 3u);
    EXPECT_LE(b.size() - head - tail, 3u);
    EXPECT_GT(tail, 3u);
  }
}

// The search one stretch at a time against single-byte steps over the whole
// run, from several starts: masks that cut every few bytes or rarely (a cut
// in either half of a long stretch, in both, in its odd last byte, across
// stretch ends) and one that tests the hash's highest bit the masks reach.
TEST(FastcdcScan, StretchesFindTheFirstCutOfSingleByteSteps) {
  const Bytes data = random_bytes(kMiB, 21);
  auto first_cut = [&](std::size_t from, std::uint64_t mask) {
    std::uint64_t h = 0;
    for (std::size_t p = from; p < data.size(); ++p) {
      h = (h << 1) + fastcdc::kGear[data[p]];
      if ((h & mask) == 0) return p;
    }
    return data.size();
  };
  const struct {
    const char* name;
    std::uint64_t mask;
  } masks[] = {
      {"4 bits", 0x0000'0000'0000'f000},    {"4 bits up to bit 47", 0x0000'8000'0000'0007},
      {"10 bits", 0x0000'0000'03ff'0000},   {"16 bits", 0x0000'0000'ffff'0000},
      {"the strict mask", fastcdc::kMaskS}, {"the loose mask", fastcdc::kMaskL},
  };
  const std::size_t froms[] = {0, 1, 777, 300'001};
  for (const auto& m : masks) {
    // The single-byte answer of each start, found once for every stretch.
    std::vector<std::size_t> expected;
    for (std::size_t from : froms) expected.push_back(first_cut(from, m.mask));
    for (std::size_t stretch :
         {std::size_t{1}, std::size_t{3}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
          std::size_t{4097}, std::size_t{65539}, kMiB}) {
      for (std::size_t f = 0; f < std::size(froms); ++f) {
        const std::size_t from = froms[f];
        std::uint64_t hash = 0;
        std::size_t pos = from;
        std::size_t found = data.size();
        while (pos < data.size()) {
          const std::size_t len = std::min(stretch, data.size() - pos);
          const std::size_t hit = fastcdc::scan({data.data() + pos, len}, hash, m.mask);
          if (hit < len) {
            found = pos + hit;
            break;
          }
          pos += len;
        }
        EXPECT_EQ(found, expected[f])
            << m.name << ", stretches of " << stretch << ", from " << from;
      }
    }
  }
}

// The chunks as the plain algorithm makes them: the whole content in memory,
// each cut taken from a window of the next kMaxSize bytes.
std::vector<ChunkRef> reference_chunks(const Bytes& content) {
  std::vector<ChunkRef> out;
  std::span<const std::uint8_t> rest(content);
  std::uint64_t offset = 0;
  while (!rest.empty()) {
    auto window = rest.first(std::min(rest.size(), fastcdc::kMaxSize));
    const std::size_t len = fastcdc::cut(window);
    out.push_back({ostravane_types::hash::ChunkHash::of(window.first(len)), offset,
                   static_cast<std::uint32_t>(len)});
    offset += len;
    rest = rest.subspan(len);
  }
  return out;
}

// The tested bits of the hash at position p: those of single-byte steps over
// the 48 bytes that end at p.
std::uint64_t window_hash(const Bytes& bytes, std::size_t p) {
  std::uint64_t h = 0;
  for (std::size_t q = p - 47; q <= p; ++q) h = (h << 1) + fastcdc::kGear[bytes[q]];
  return h & ((std::uint64_t{1} << 48) - 1);
}

// Rewrites the 48 bytes that end at p so that the hash there clears `zero`
// and has every bit of `one`: byte p - i enters the hash shifted by i, so it
// sets bit i without touching the bits below. With `odd_first`, the first
// of them has an odd table entry, so a search that starts one byte later
// has bit 47 set where the window's hash has it clear.
void plant(Bytes& bytes, std::size_t p, std::uint64_t zero, std::uint64_t one = 0,
           bool odd_first = false) {
  std::mt19937_64 rng(p);
  for (;;) {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < 48; ++i) {
      std::uint8_t& b = bytes[p - i];
      b = static_cast<std::uint8_t>(rng());
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (zero & bit || one & bit) {
        const bool want = (one & bit) != 0;
        while ((((h + (fastcdc::kGear[b] << i)) & bit) != 0) != want) ++b;
      }
      h += fastcdc::kGear[b] << i;
    }
    if (!odd_first || fastcdc::kGear[bytes[p - 47]] % 2 == 1) break;
  }
  ASSERT_EQ(window_hash(bytes, p) & (zero | one), one) << "at " << p;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeated(const Bytes& block, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

// The ring wraps at odd offsets, reads end inside the search, the last
// chunk ends on the ring's edge (the rings are 9 MiB alone and 14 MiB
// overlapped), cut points lie on the edges of the parallel search's blocks
// and where its positions start to count, and the overlapped path runs with
// threads to spare, with a pool of two threads and with a pool of one
// thread, which the calling thread holds (its helpers never start).
TEST_F(ChunkFileTest, RingAndOverlappedHashingCutAndHashAsThePlainAlgorithm) {
  using fastcdc::kAvgSize;
  using fastcdc::kMaxSize;
  using fastcdc::kMinSize;
  struct Case {
    std::string name;
    Bytes content;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"random 50 MiB and a byte", random_bytes(50 * kMiB + 1, 11)},
      {"all zero, 40 MiB and 5 bytes", Bytes(40 * kMiB + 5, 0)},
      {"all zero, 9 MiB", Bytes(9 * kMiB, 0)},
      {"all zero, 14 MiB", Bytes(14 * kMiB, 0)},
      {"a 3 MiB block 12 times", repeated(random_bytes(3 * kMiB + 7, 12), 12)},
      {"zero, then random", concat({Bytes(kMaxSize + 3, 0), random_bytes(30 * kMiB, 13)})},
  };
  for (std::size_t size : {std::size_t{1}, kMinSize - 1, kMinSize, kMinSize + 1, kMinSize + 2,
                           kMinSize + 3, kAvgSize - 1, kAvgSize, kAvgSize + 1, kMaxSize - 1,
                           kMaxSize, kMaxSize + 1, 2 * kMaxSize + 3}) {
    cases.push_back({"random of " + std::to_string(size) + " bytes", random_bytes(size, size)});
  }
  // Cut points planted into zeros (which hold none), for the parallel search
  // in blocks of 1 MiB: a block's search starts from the 48 bytes before
  // it, and a chunk's search takes the blocks' positions only from 47 bytes
  // after its minimum size, stepping through those 47 itself.
  using fastcdc::kMaskL;
  using fastcdc::kMaskS;
  const std::uint64_t loose_only = kMaskS & ~kMaskL;
  Bytes planted(24 * kMiB, 0);
  std::vector<std::uint64_t> planted_cuts;
  std::vector<std::uint64_t> not_cuts;
  auto cut_at = [&](std::uint64_t p, std::uint64_t zero = kMaskS, std::uint64_t one = 0) {
    plant(planted, p, zero, one);
    planted_cuts.push_back(p);
  };
  for (std::uint64_t p : {kMiB, 2 * kMiB + 47, 3 * kMiB + 46, 4 * kMiB + 1, 5 * kMiB - 1}) {
    cut_at(p);  // on and near block edges
  }
  std::uint64_t s = planted_cuts.back();
  cut_at(s + kMinSize + 47);  // the first position taken from the blocks
  s = planted_cuts.back();
  // A window that clears the mask inside the stepped stretch, where the
  // chunk's own hash has fewer bytes; the loose mask before the average
  // size, then after it.
  plant(planted, s + kMinSize + 20, kMaskS);
  plant(planted, s + kMinSize + 1000, kMaskL, loose_only);
  not_cuts.insert(not_cuts.end(), {s + kMinSize + 20, s + kMinSize + 1000});
  cut_at(s + kAvgSize + 5, kMaskL, loose_only);
  s = planted_cuts.back();
  // The stepped stretch's last position, whose hash lacks bit 47 of the
  // window's.
  plant(planted, s + kMinSize + 46, kMaskS, 0, true);
  not_cuts.push_back(s + kMinSize + 46);
  cut_at(s + kMinSize + 200);
  cases.push_back({"cut points planted in zeros", planted});

  // Far more positions than a block keeps: every 64 bytes one clears the
  // strict mask.
  Bytes period = random_bytes(64, 14);
  plant(period, 63, kMaskS);
  cases.push_back({"a cut point every 64 bytes", repeated(period, 12 * kMiB / 64)});

  // The last byte of a window of odd length is never tested.
  Bytes odd_end = random_bytes(kMinSize + 1001, 15);
  plant(odd_end, odd_end.size() - 1, kMaskS);
  cases.push_back({"a cut point on the last of an odd number of bytes", odd_end});

  {
    std::vector<std::uint64_t> offsets;
    for (const auto& ref : reference_chunks(planted)) offsets.push_back(ref.offset);
    for (auto p : planted_cuts) {
      EXPECT_NE(std::find(offsets.begin(), offsets.end(), p), offsets.end()) << "cut at " << p;
    }
    for (auto p : not_cuts) {
      EXPECT_EQ(std::find(offsets.begin(), offsets.end(), p), offsets.end()) << "no cut at " << p;
    }
    EXPECT_EQ(reference_chunks(odd_end).size(), 1u);
  }

  ostravane_runtime::Runtime one_thread_pool({.worker_threads = 1, .max_blocking_threads = 1});
  ostravane_runtime::Runtime two_thread_pool({.worker_threads = 1, .max_blocking_threads = 2});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = make("input", c.content);
    const auto expected = reference_chunks(c.content);
    if (c.content.size() > 2 * kMaxSize) {
      ASSERT_GT(expected.size(), 2u);
    }

    auto alone = chunk_file_blocking(path);
    ASSERT_TRUE(alone) << alone.error().to_string();
    EXPECT_EQ(alone->chunks, expected);
    EXPECT_EQ(alone->size, c.content.size());

    for (auto* runtime : {&rt, &two_thread_pool, &one_thread_pool}) {
      SCOPED_TRACE(runtime == &rt                ? "pool to spare"
                   : runtime == &two_thread_pool ? "pool of two threads"
                                                 : "pool of one thread");
      auto overlapped = runtime->block_on(chunk_file(*runtime, path));
      ASSERT_TRUE(overlapped) << overlapped.error();
      EXPECT_EQ(overlapped->chunks, expected);
      EXPECT_EQ(*overlapped, *alone);
    }
  }
}

// A pipe cannot be read at several places at once: it is read one read
// after the other, each filled from the pipe's smaller pieces.
TEST_F(ChunkFileTest, APipeIsCutAsTheSameBytesInAFile) {
  const Bytes content = random_bytes(20 * kMiB + 3, 16);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_file(fifo, content); });
  auto m = chunk(fifo);
  writer.join();
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->chunks, reference_chunks(content));
  EXPECT_EQ(m->size, content.size());
}

TEST_F(ChunkFileTest, UnreadablePathsGiveTheIoErrorOfTheSystem) {
  fs::create_directory(dir / "a folder");
  const struct {
    fs::path path;
    int os_code;
  } cases[] = {
      {dir / "no such file", ENOENT},
      {dir / "a folder", EISDIR},
  };
  for (const auto& c : cases) {
    auto m = chunk(c.path);
    ASSERT_FALSE(m) << c.path;
    EXPECT_EQ(m.error().kind(), CoreError::Kind::Io);
    ASSERT_NE(m.error().io_error(), nullptr);
    EXPECT_EQ(m.error().io_error()->os_code, c.os_code) << m.error();
    auto alone = chunk_file_blocking(c.path);
    ASSERT_FALSE(alone) << c.path;
    EXPECT_EQ(alone.error().os_code, c.os_code);
  }
}

// The helpers follow the CPUs the process was given, not the machine's: two
// CPUs under taskset on a machine of 15 take one helper beside the caller.
TEST(ChunkHelpers, FollowTheCpusGivenAndTheIdleOnes) {
  const struct {
    unsigned allowed, online;
    double load;
    unsigned helpers;
  } cases[] = {
      {2, 15, 0, 1},      // taskset -c 0,1 on an idle machine
      {1, 15, 0, 1},      // one CPU: still one, so that the work overlaps
      {4, 15, 0, 3},      // the caller and three helpers
      {15, 15, 0, 3},     // never more than three
      {15, 15, 13.2, 2},  // two CPUs idle
      {15, 15, 30, 1},    // overloaded
      {4, 15, 13.6, 1},   // given four, but the machine has one idle
      {8, 8, -1, 3},      // no load read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_helper_count(c.allowed, c.online, c.load), c.helpers)
        << c.allowed << " CPUs given, " << c.online << " online, load " << c.load;
  }
}

TEST(ChunkHelpers, TheAllowedCpusAreTheThreadsAffinity) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(allowed_cpu_count(), static_cast<unsigned>(CPU_COUNT(&mine)));
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  unsigned narrowed = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) narrowed = allowed_cpu_count();
  });
  pinned.join();
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace ostravane_sync
