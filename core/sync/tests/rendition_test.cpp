// Renditions against the service double: kinds refused before any request,
// the stamp that keeps a current file, the file served while the service is
// out of reach, removal on not found, and rebuilds of a changed manifest.

#include <sys/stat.h>

#include "content_support.hpp"
#include "ostravane_sync/content_files.hpp"

namespace ostravane_sync::testing {
namespace {

constexpr std::size_t KiB = 1024;

class RenditionTest : public ContentTest {
 protected:
  id::VersionId version = version_id("V1");

  // A rendition of `version` on the gateway; its chunks' bytes.
  std::string publish(const std::string& kind, const std::vector<std::size_t>& lens,
                      unsigned seed) {
    std::vector<std::string> hexes;
    std::string all;
    for (std::size_t i = 0; i < lens.size(); ++i) {
      auto bytes = random_bytes(lens[i], seed * 100 + static_cast<unsigned>(i));
      hexes.push_back(gateway.store(bytes));
      all += bytes;
    }
    gateway.add_rendition(space.str(), version.str(), kind, gateway.manifest_of(hexes));
    return all;
  }
  Result<std::optional<fs::path>> rendition(const std::string& kind) {
    return rt.block_on(engine->rendition_file(space, version, kind));
  }
  fs::path expected_path(const std::string& kind) {
    return dir / "renditions" / (version.str() + "." + kind);
  }
};

TEST_F(RenditionTest, KindsBeyondLettersDigitsDashAndUnderscoreAreRefusedBeforeAnyRequest) {
  for (std::string kind : {"a b", "poster.jpg", "../x", "thumb\n", "t\"q", "é"}) {
    SCOPED_TRACE(kind);
    auto r = rendition(kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::InvalidRequest);
    EXPECT_EQ(r.error().to_string(),
              "invalid request: rendition kind " + ostravane_types::id::escape_debug(kind));
  }
  EXPECT_EQ(error_text(rendition("a b")), "invalid request: rendition kind \"a b\"");
  EXPECT_EQ(ticket_requests(), 0u);
  for (std::string kind : {"thumb", "proxy-720", "Poster_2", ""}) {
    EXPECT_EQ(ok(engine->rendition_path(version, kind)), expected_path(kind));
  }
}

TEST_F(RenditionTest, AFirstCallBuildsTheFileAndItsStampAndTheNextDownloadsNothing) {
  auto bytes = publish("thumb", {50 * KiB, 20 * KiB}, 1);
  auto path = ok(rendition("thumb"));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, expected_path("thumb"));
  EXPECT_EQ(read_file(*path), bytes);
  EXPECT_EQ(read_file(stamp_path(*path)).size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "renditions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(chunk_gets(), 2u);

  ok(rendition("thumb"));
  EXPECT_EQ(ticket_requests(), 2u);  // one per call
  EXPECT_EQ(chunk_gets(), 2u);
  EXPECT_TRUE(transfers().empty());  // renditions are not on the list
  // Nothing but the file and its stamp is left.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir / "renditions")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{version.str() + ".thumb",
                                             version.str() + ".thumb.manifest"}));
}

TEST_F(RenditionTest, AChangedManifestRebuildsInPlaceAndRewritesTheStamp) {
  publish("proxy", {40 * KiB}, 2);
  auto path = *ok(rendition("proxy"));
  const auto first_stamp = read_file(stamp_path(path));
  auto changed = publish("proxy", {30 * KiB, 30 * KiB}, 3);
  EXPECT_EQ(*ok(rendition("proxy")), path);
  EXPECT_EQ(read_file(path), changed);
  EXPECT_NE(read_file(stamp_path(path)), first_stamp);
  // A stamp that does not match (spoilt, say) rebuilds from the cache.
  std::ofstream(stamp_path(path)) << "spoilt";
  const auto gets = chunk_gets();
  EXPECT_EQ(read_file(*ok(rendition("proxy"))), changed);
  EXPECT_EQ(chunk_gets(), gets);
  EXPECT_EQ(read_file(stamp_path(path)).size(), 64u);
}

TEST_F(RenditionTest, NotFoundRemovesTheFileAndKeepsTheStamp) {
  publish("thumb", {10 * KiB}, 4);
  auto path = *ok(rendition("thumb"));
  gateway.fail_route(Gateway::Route::DownloadTickets, 404);
  EXPECT_EQ(ok(rendition("thumb")), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(stamp_path(path)));
  // No file at all: still none, no error.
  EXPECT_EQ(ok(rendition("thumb")), std::nullopt);
}

TEST_F(RenditionTest, AnUnreachableServiceServesTheExistingFileAndOtherErrorsDoNot) {
  auto bytes = publish("thumb", {10 * KiB}, 5);
  struct Case {
    unsigned status;  // 0: the connection dropped
    bool served;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {0, true, Kind::Network},
      {503, true, Kind::Server},
      {500, true, Kind::Server},
      {429, true, Kind::Server},
      {403, false, Kind::PermissionDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Without a file the error comes back.
    std::error_code ec;
    fs::remove(expected_path("thumb"), ec);
    gateway.fail_route(Gateway::Route::DownloadTickets, c.status);
    auto none = rendition("thumb");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), c.kind);
    gateway.clear_faults();
    ok(rendition("thumb"));
    // With one, only unreachability serves it.
    gateway.fail_route(Gateway::Route::DownloadTickets, c.status);
    auto r = rendition("thumb");
    gateway.clear_faults();
    if (c.served) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, expected_path("thumb"));
      EXPECT_EQ(read_file(**r), bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), c.kind);
    }
  }
}

TEST_F(RenditionTest, TheCacheLimitRunsOnlyAfterADownload) {
  auto bytes = publish("thumb", {10 * KiB}, 6);
  // All chunks cached and a limit of 0: no run, so they stay.
  put_in_cache(bytes);
  ok(engine->db().with([](LocalDb& db) {
    return db.settings().set(ostravane_localdb::settings::kCacheLimit, "0");
  }));
  EXPECT_EQ(read_file(*ok(rendition("thumb"))), bytes);
  EXPECT_EQ(ok(engine->cache_usage()), 10 * KiB);
  // A download: the run follows and empties the cache.
  publish("poster", {20 * KiB}, 7);
  ok(rendition("poster"));
  EXPECT_EQ(ok(engine->cache_usage()), 0u);
}

TEST_F(RenditionTest, CallsAtOnceBothGetTheCompleteFile) {
  auto bytes = publish("proxy", {200 * KiB, 100 * KiB, 300 * KiB}, 8);
  gateway.set_latency(10ms);
  auto one = rt.spawn(engine->rendition_file(space, version, "proxy"));
  auto two = rt.spawn(engine->rendition_file(space, version, "proxy"));
  auto a = one.wait();
  auto b = two.wait();
  ASSERT_TRUE(a && *a) << (a ? "none" : a.error().to_string());
  ASSERT_TRUE(b && *b) << (b ? "none" : b.error().to_string());
  EXPECT_EQ(read_file(**a), bytes);
  for (auto& e : fs::directory_iterator(dir / "renditions")) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name == version.str() + ".proxy" || name == version.str() + ".proxy.manifest")
        << name;
  }
}

}  // namespace
}  // namespace ostravane_sync::testing
