// Sending an upload's chunks against the service double's gateway: what the
// upload sessions ask, what is sent, in which order, and the progress.

#include <fstream>

#include "engine_support.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_sync/chunk_file.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/random_bytes.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::TransferDirection;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Gateway;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;

using ostravane_testing::random_bytes;

class SendChunksTest : public EngineTest {
 protected:
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  id::SpaceId space = id::SpaceId::from_str(sample::kSpace).value();
  id::NodeId node = id::NodeId::from_str(sample::kNode).value();

  SendChunksTest() { sign_in(*tokens); }

  fs::path staged(const std::string& bytes) {
    const fs::path p = tmp / "staged.bin";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  Manifest manifest_of(const fs::path& p) { return ok(rt.block_on(chunk_file(rt, p))); }
  Result<std::uint64_t> send(const Manifest& m, const fs::path& p,
                             std::shared_ptr<Transfer> transfer = nullptr) {
    return rt.block_on(engine->send_chunks(space, m, p, node, std::move(transfer)));
  }
  // The hash counts of the upload-session requests, in order.
  std::vector<std::size_t> session_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& r : service.requests()) {
      if (r.path.ends_with("/upload-sessions")) {
        sizes.push_back(nlohmann::json::parse(r.body)["hashes"].size());
      }
    }
    return sizes;
  }
};

TEST_F(SendChunksTest, AnEmptyFileAsksNothing) {
  const auto p = staged("");
  EXPECT_EQ(ok(send(manifest_of(p), p)), 0u);
  EXPECT_TRUE(session_sizes().empty());
  EXPECT_EQ(gateway.count("PUT"), 0u);
}

TEST_F(SendChunksTest, EachMissingChunkIsSentOnceAndHeldOnesNever) {
  // Four copies of one random block: the later copies repeat chunks.
  const std::string block = random_bytes(3 << 20, 7);
  const auto p = staged(block + block + block + block);
  const auto m = manifest_of(p);
  const auto unique = m.unique_hashes();
  ASSERT_LT(unique.size(), m.chunks.size()) << "the file should repeat a chunk";

  auto transfer =
      engine->board()->start("up-1", space, node, "f.bin", TransferDirection::up, m.size);
  const auto sent = ok(send(m, p, transfer));
  std::uint64_t expected = 0;
  for (const auto& h : unique) {
    EXPECT_EQ(gateway.count("PUT", h.to_hex()), 1u) << h.to_hex();
    for (const auto& c : m.chunks) {
      if (c.hash == h) {
        expected += c.len;
        break;
      }
    }
  }
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(gateway.count("PUT"), unique.size());
  EXPECT_EQ(session_sizes(), std::vector<std::size_t>{unique.size()});
  // The host heard the whole size at the end.
  bool whole = false;
  for (const auto& e : delegate->events()) {
    if (e.kind == RecordingDelegate::Event::Kind::transfer_progress && e.done == m.size &&
        e.total == m.size) {
      whole = true;
    }
  }
  EXPECT_TRUE(whole);

  // Sent again: the service holds everything, nothing moves.
  const auto puts = gateway.count("PUT");
  EXPECT_EQ(ok(send(m, p)), 0u);
  EXPECT_EQ(gateway.count("PUT"), puts);
}

TEST_F(SendChunksTest, ManyHashesGoInSessionsOfTenThousand) {
  // 25,000 distinct chunks the service holds: three sessions, nothing sent.
  Manifest m = Manifest::empty();
  for (int i = 0; i < 25'000; ++i) {
    const std::string bytes = "chunk " + std::to_string(i);
    const auto hex = gateway.store(bytes);
    m.chunks.push_back(ChunkRef{ChunkHash::from_str(hex).value(), m.size,
                                static_cast<std::uint32_t>(bytes.size())});
    m.size += bytes.size();
  }
  EXPECT_EQ(ok(send(m, tmp / "never-read")), 0u);
  EXPECT_EQ(session_sizes(), (std::vector<std::size_t>{10'000, 10'000, 5'000}));
  EXPECT_EQ(gateway.count("PUT"), 0u);
}

TEST_F(SendChunksTest, ASessionFailureEndsTheSend) {
  const auto p = staged(random_bytes(100'000, 3));
  gateway.fail_route(Gateway::Route::UploadSessions, 503, 1);
  auto r = send(manifest_of(p), p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Server);
  EXPECT_EQ(gateway.count("PUT"), 0u);
}

TEST(ReadableOrder, FirstChunkThenTheLastMiBThenTheRest) {
  auto ref = [](std::uint64_t offset, std::uint32_t len) {
    return ChunkRef{ChunkHash{}, offset, len};
  };
  constexpr std::uint32_t K = 512 * 1024;
  struct Case {
    std::vector<ChunkRef> in;
    std::vector<std::uint64_t> offsets;
  } cases[] = {
      // Two chunks stay as they come.
      {{ref(K, K), ref(0, K)}, {K, 0}},
      // Sorted; the chunks ending in the last MiB follow the first.
      {{ref(4 * K, K), ref(0, K), ref(K, K), ref(2 * K, K), ref(3 * K, K)},
       {0, 3 * K, 4 * K, K, 2 * K}},
      // A tail chunk that starts before the last MiB but ends in it moves too.
      {{ref(0, 4 * K), ref(4 * K, 3 * K), ref(7 * K, K)}, {0, 4 * K, 7 * K}},
      // Everything in the last MiB: the first chunk still leads.
      {{ref(0, 1000), ref(1000, 1000), ref(2000, 1000)}, {0, 1000, 2000}},
  };
  for (auto& c : cases) {
    readable_order(c.in);
    std::vector<std::uint64_t> got;
    for (const auto& r : c.in) got.push_back(r.offset);
    EXPECT_EQ(got, c.offsets);
  }
}

}  // namespace
}  // namespace ostravane_sync::testing
