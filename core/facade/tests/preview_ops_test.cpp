// Previews and renditions against the double's gateway and media routes:
// which tickets a stream asks for and in what order, the preview state as
// the host sees it, rendition uploads (what travels, what is left on disk)
// and the thumbnails fetched ahead.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "media_support.hpp"
#include "ostravane_sync/chunk_file.hpp"
#include "ostravane_sync/content_files.hpp"

namespace ostravane_core::testing {
namespace {

namespace fs = std::filesystem;
using ostravane_ffi::FfiPreview;
using ostravane_ffi::FfiPreviewStatus;

constexpr std::size_t KiB = 1024;

// A player's GET of the URL: its status and body.
struct Played {
  // Stays 0 when the transfer itself fails, so a refused connection or a timeout cannot be taken
  // for an HTTP answer.
  long status = 0;
  std::string body;
};
// The range is in curl's form, "first-last" with both ends included. An empty one sends no Range
// header and so asks for the whole body.
Played play(const std::string& url, const std::string& range = {}) {
  Played out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A gateway that stops answering ends the transfer after ten seconds with status 0, where the
  // test would otherwise hang.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10'000L);
  // curl_easy_setopt is variadic and cannot convert a lambda, so the unary plus makes it a plain
  // function pointer. The callback must return the number of bytes it was given, or curl aborts
  // the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t size, std::size_t n, void* into) {
        static_cast<std::string*>(into)->append(p, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  }
  curl_easy_cleanup(curl);
  return out;
}
// The ticket route's expiry, 2030-01-01T00:00:00Z.
constexpr std::int64_t kExpiresMs = 1'893'456'000'000;

class PreviewOpsTest : public MediaOpsTest {
 protected:
  // (rendition or "-" for none, stream) of each ticket request, in order.
  std::vector<std::string> asks() const {
    // A request without a stream field adds nothing after the name, so "thumb", "proxy stream" and
    // "- stream=false" stay distinct. The list covers the whole test so far; tests that want one
    // call's requests compare against an earlier size.
    std::vector<std::string> out;
    for (const auto& a : media.ticket_asks()) {
      std::string line = a.rendition.value_or("-");
      if (a.stream) line += *a.stream ? " stream" : " stream=false";
      out.push_back(line);
    }
    return out;
  }
  fs::path rendition(const std::string& version, const std::string& kind) const {
    return tmp / "data" / "renditions" / (version + "." + kind);
  }
  // The engine's own rendition fetch, as the host's next look would do it.
  std::optional<fs::path> fetch_rendition(const std::string& version, const std::string& kind) {
    // Two layers come back: an error, which fails the test here, and an empty optional for a
    // rendition that does not exist. EXPECT is used because gtest's ASSERT macros return without a
    // value and cannot stand in a function that returns one.
    auto got = runtime.block_on(core->engine()->rendition_file(
        id::SpaceId::from_stored(space), id::VersionId::from_stored(version), kind));
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::nullopt;
  }
  fs::path local_file(const std::string& name, const std::string& bytes) {
    auto p = tmp / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the path is handed out.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST_F(PreviewOpsTest, StreamsTheProxyThenItsStartThenTheWholeContent) {
  // The three contents differ in size, 100 KiB, 30 KiB and 5 KiB, so the size in the preview tells
  // which of them was chosen.
  auto content = stored({60 * KiB, 40 * KiB}, 1);
  auto video = file(root, "cut.mov", content, "video/quicktime");
  auto proxy = stored({30 * KiB}, 2);
  auto start = stored({5 * KiB}, 3);
  gateway.add_rendition(space, video.version, "proxy", proxy.manifest);
  gateway.add_rendition(space, video.version, "proxy_start", start.manifest);
  pull_mirror();

  struct Row {
    const char* what;
    bool proxy, partial;
    std::size_t size;
    std::vector<std::string> asks;
  };
  // The order of the rows matters, as the loop removes renditions and never puts them back: the
  // second row takes away the proxy, the third also its start. Each row's requests therefore grow
  // by one more fallback.
  const Row rows[] = {
      {"proxy made", true, false, proxy.bytes.size(), {"proxy stream"}},
      {"only its start", true, true, start.bytes.size(), {"proxy stream", "proxy_start stream"}},
      {"neither",
       false,
       false,
       content.bytes.size(),
       {"proxy stream", "proxy_start stream", "- stream"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.partial) gateway.remove_rendition(space, video.version, "proxy");
    if (!row.proxy) gateway.remove_rendition(space, video.version, "proxy_start");
    // Requests pile up over the rows, so each row compares just the tail after this mark: the
    // marks are 0, 1 and 3 for rows that ask one, two and three times.
    const auto before = asks().size();
    auto got = core->preview_stream(space, video.node, std::nullopt).wait();
    ASSERT_TRUE(got) << got.error();
    // Success with an empty optional means there is nothing to stream, so both layers are checked
    // before the value is used.
    ASSERT_TRUE(*got);
    const FfiPreview& p = **got;
    EXPECT_EQ(p.proxy, row.proxy);
    EXPECT_EQ(p.partial, row.partial);
    EXPECT_EQ(p.size, row.size);
    EXPECT_EQ(p.expires_at_ms, kExpiresMs);
    EXPECT_EQ(p.version_id, video.version);
    const std::string prefix = gateway.url() + "/files/" + video.version + "?t=";
    EXPECT_TRUE(p.url.starts_with(prefix)) << p.url;
    auto all = asks();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        row.asks);
  }

  // A gateway base written with trailing slashes: one "/" before "files".
  gateway.hand_out_url_suffix("//");
  auto slashed = core->preview_stream(space, video.node, std::nullopt).wait();
  ASSERT_TRUE(slashed && *slashed);
  EXPECT_TRUE((*slashed)->url.starts_with(gateway.url() + "/files/")) << (*slashed)->url;
}

TEST_F(PreviewOpsTest, APlayerReadsTheVersionFromTheURLWholeAndByRange) {
  // 80 KiB in all, or 81,920 bytes, with the first part ending at 51,200. The range read below
  // starts before that mark and ends after it.
  auto content = stored({50 * KiB, 30 * KiB}, 14);
  auto clip = file(root, "clip.mov", content, "video/mp4");
  pull_mirror();
  // The double's tickets hold "+", "/" and " ", which a URL must carry
  // encoded for the gateway to read them back.
  auto got = core->preview_stream(space, clip.node, std::nullopt).wait();
  ASSERT_TRUE(got && *got);
  const std::string url = (*got)->url;
  EXPECT_EQ(url.find(' '), std::string::npos) << url;
  auto whole = play(url);
  EXPECT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch prints the length received and not 80 KiB of
  // binary data.
  EXPECT_TRUE(whole.body == content.bytes) << whole.body.size();
  auto part = play(url, "1000-70999");
  EXPECT_EQ(part.status, 206);
  // Both ends of a range are included: 70,999 - 1,000 + 1 = 70,000 bytes from offset 1,000.
  EXPECT_TRUE(part.body == content.bytes.substr(1000, 70'000));
}

TEST_F(PreviewOpsTest, NothingIsAskedForWhatTheMirrorCannotStream) {
  auto content = stored({10 * KiB}, 4);
  auto dir = folder(root, "Takes");
  auto first_upload = file(root, "arriving.mov", std::nullopt, "video/mp4");
  auto elsewhere = file(root, "seen.mov", content);
  pull_mirror();
  const std::string stranger = "nod_01HZY3J5W6KQ9X8M2N4P7R0S99";
  // A folder, a file still without content and an id absent from the mirror are treated alike: the
  // call succeeds with an empty optional, and no ticket request goes out.
  for (const auto& node : {dir, first_upload.node, stranger}) {
    auto got = core->preview_stream(space, node, std::nullopt).wait();
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(*got) << node;
  }
  EXPECT_EQ(ticket_requests(), 0u);

  // A given version streams even for a node the mirror does not hold; its
  // node id is still parsed, after the version and the space.
  auto given = core->preview_stream(space, stranger, elsewhere.version).wait();
  ASSERT_TRUE(given && *given);
  EXPECT_EQ((*given)->version_id, elsewhere.version);
  // Each of the three calls mends one more id, which shows the order of the checks: with all of
  // them bad the version is reported, then the space, then the node.
  EXPECT_EQ(outcome(core->preview_stream("s", "n", std::string("v")).wait()),
            "bad version id \"v\"");
  EXPECT_EQ(outcome(core->preview_stream("s", "n", elsewhere.version).wait()),
            "bad space id \"s\"");
  EXPECT_EQ(outcome(core->preview_stream(space, "n", elsewhere.version).wait()),
            "bad node id \"n\"");
  EXPECT_EQ(ticket_requests(), 3u);  // the given version's three asks
}

TEST_F(PreviewOpsTest, OnlyNotFoundMovesOnToTheNextTicket) {
  auto content = stored({10 * KiB}, 5);
  auto clip = file(root, "clip.mov", content);
  pull_mirror();

  // The 403 is set for one request. Had the call moved on to the next ticket as it does after not
  // found, the later requests would show in the list and the refusal would be lost.
  gateway.fail_route(Gateway::Route::DownloadTickets, 403, 1);
  auto refused = core->preview_stream(space, clip.node, std::nullopt).wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FfiError::Case::Forbidden);
  EXPECT_EQ(asks(), std::vector<std::string>{"proxy stream"});

  // A version the service does not know: three asks, then not found.
  auto missing = core->preview_stream(space, clip.node, id::VersionId::make().str()).wait();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), FfiError::Case::NotFound);
  // One request from the refused call and three from this one: proxy, proxy start and whole
  // content were each tried before not found was returned.
  EXPECT_EQ(asks().size(), 4u);
}

TEST_F(PreviewOpsTest, PreviewStatusAsTheHostSeesIt) {
  const std::string version = id::VersionId::make().str();
  struct Row {
    nlohmann::json answer;
    bool working;
    std::optional<std::string> dynamic_range;
  };
  // Only the exact states "queued" and "running" count as working; "Running" and "paused" are
  // passed on as they stand, not refused. A dynamic range of the wrong type, or a media field that
  // is no object, gives no value and leaves the rest of the answer usable.
  const Row rows[] = {
      {{{"state", "queued"}, {"ahead", 3}}, true, std::nullopt},
      {{{"state", "running"}, {"media", {{"dynamic_range", "pq"}}}}, true, "pq"},
      {{{"state", "done"}, {"media", {{"dynamic_range", "hlg"}, {"width", 1920}}}}, false, "hlg"},
      {{{"state", "failed"}, {"media", {{"dynamic_range", 10}}}}, false, std::nullopt},
      {{{"state", "skipped"}, {"media", {{"dynamic_range", nullptr}}}}, false, std::nullopt},
      {{{"state", "none"}, {"media", "wide"}}, false, std::nullopt},
      {{{"state", "Running"}, {"media", {{"dynamic_range", {"pq"}}}}}, false, std::nullopt},
      {{{"state", "paused"}, {"media", nullptr}}, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer.dump());
    media.set_media(version, Reply::json(200, row.answer));
    auto got = core->preview_status(space, version).wait();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->state, row.answer["state"].get<std::string>());
    EXPECT_EQ(got->working, row.working);
    EXPECT_EQ(got->dynamic_range, row.dynamic_range);
  }

  media.set_media(version, Reply::json(200, {{"state", "running"},
                                             {"stage", "proxy"},
                                             {"progress", 0.25},
                                             {"eta_s", 40},
                                             {"renditions", {"thumb", "proxy_start"}}}));
  auto full = core->preview_status(space, version).wait();
  ASSERT_TRUE(full) << full.error();
  // Fields missing from the answer take defaults: ahead becomes 0 and the dynamic range stays
  // empty.
  EXPECT_EQ(*full, (FfiPreviewStatus{.state = "running",
                                     .stage = "proxy",
                                     .progress = 0.25,
                                     .eta_s = 40,
                                     .ahead = 0,
                                     .renditions = {"thumb", "proxy_start"},
                                     .dynamic_range = std::nullopt,
                                     .working = true}));

  // Well-formed JSON without a state. Unlike a malformed dynamic range, this makes the whole
  // answer unusable and comes back as a network error.
  media.set_media(version, Reply::text(200, "{\"stage\":\"proxy\"}", "application/json"));
  auto garbled = core->preview_status(space, version).wait();
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind(), FfiError::Case::Network);
  EXPECT_EQ(outcome(core->preview_status(space, "v").wait()), "bad version id \"v\"");
  // Eight rows, the full answer and the garbled one make ten calls. The bad version id adds none,
  // since it is refused before sending.
  EXPECT_EQ(media.media_calls(), std::size(rows) + 2);
}

TEST_F(PreviewOpsTest, PutRenditionSendsOnlyMissingChunksAndDropsTheStaleCopy) {
  auto content = stored({10 * KiB}, 6);
  auto photo = file(root, "still.png", content);
  auto old_thumb = stored({8 * KiB}, 7);
  gateway.add_rendition(space, photo.version, "thumb", old_thumb.manifest);
  // Fetching the old thumbnail first puts a copy and its stamp on disk; without them the checks
  // after the upload that both are gone would prove nothing.
  auto before = fetch_rendition(photo.version, "thumb");
  ASSERT_TRUE(before);
  const fs::path copy = rendition(photo.version, "thumb");
  ASSERT_TRUE(fs::exists(copy));
  ASSERT_TRUE(fs::exists(ostravane_sync::stamp_path(copy)));

  // Big enough for several chunks; the service holds the first already.
  const std::string bytes = random_bytes(3 * 1024 * KiB, 8);
  const fs::path png = local_file("a.png", bytes);
  // Cuts the file here as well, to learn the chunk hashes the upload is expected to use. At least
  // two chunks are needed, so that one can be held by the service while another still has to
  // travel.
  auto cut = ostravane_sync::chunk_file_blocking(png);
  ASSERT_TRUE(cut);
  ASSERT_GE(cut->chunks.size(), 2u);
  const auto& held = cut->chunks.front();
  gateway.store(bytes.substr(held.offset, held.len));

  auto put_done =
      core->put_rendition(space, photo.version, "thumb", png.string(), "image/png").wait();
  ASSERT_TRUE(put_done) << put_done.error();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(ostravane_sync::stamp_path(copy)));
  // With four chunks, say, three would be sent. The next check makes sure that the one left out is
  // the chunk the service already held.
  EXPECT_EQ(gateway.count("PUT"), cut->chunks.size() - 1);
  EXPECT_EQ(gateway.count("PUT", held.hash.to_hex()), 0u);
  ASSERT_EQ(media.puts().size(), 1u);
  auto put = media.puts().back();
  EXPECT_EQ(put.segment, "thumb");
  EXPECT_EQ(put.mime, "image/png");
  EXPECT_EQ(put.manifest["size"], bytes.size());
  EXPECT_EQ(gateway.manifest(space, photo.version, "thumb"), put.manifest);

  // The next look fetches the new rendition.
  auto after = fetch_rendition(photo.version, "thumb");
  ASSERT_TRUE(after);
  // A leftover copy would have given the old 8 KiB thumbnail, so equal bytes show that the fetch
  // went back to the service.
  EXPECT_EQ(read_file(*after), bytes);
}

TEST_F(PreviewOpsTest, PutRenditionRefusesBeforeSending) {
  const std::string version = id::VersionId::make().str();
  auto png = local_file("t.png", random_bytes(4 * KiB, 10));
  const auto requests = service.requests().size();
  // The kind becomes part of a local file name, as in rendition() above, so blanks, path
  // separators and dots are refused.
  for (const std::string kind : {"a b", "../thumb", "thumb.png"}) {
    auto got = core->put_rendition(space, version, kind, png.string(), "image/png").wait();
    ASSERT_FALSE(got) << kind;
    EXPECT_EQ(got.error(), FfiError::from(ostravane_types::CoreError::invalid_request(
                               "rendition kind " + id::escape_debug(kind))));
  }
  // Reading the file comes before any traffic, so a missing one is an Io error and the request
  // count at the end stays as it was.
  auto unreadable =
      core->put_rendition(space, version, "thumb", (tmp / "gone.png").string(), "image/png").wait();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), FfiError::Case::Io);
  // Space and version are both bad here and the space is reported, the reverse of preview_stream,
  // which names the version first.
  EXPECT_EQ(outcome(core->put_rendition("s", "v", "thumb", png.string(), "").wait()),
            "bad space id \"s\"");
  EXPECT_EQ(service.requests().size(), requests);
}

TEST_F(PreviewOpsTest, AFailedPutLeavesTheLocalCopy) {
  auto content = stored({10 * KiB}, 11);
  auto photo = file(root, "still.png", content);
  gateway.add_rendition(space, photo.version, "thumb", stored({4 * KiB}, 12).manifest);
  ASSERT_TRUE(fetch_rendition(photo.version, "thumb"));
  auto png = local_file("t.png", random_bytes(6 * KiB, 13));

  // Two kinds of failure in turn, a 500 and then an answer that cannot be read. The copy on disk
  // must outlast both, as it is dropped only once an upload is known to have succeeded.
  media.fail_puts(500, 1);
  auto refused =
      core->put_rendition(space, photo.version, "thumb", png.string(), "image/png").wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FfiError::Case::Server);
  media.garble_next_put_answer();
  auto garbled =
      core->put_rendition(space, photo.version, "thumb", png.string(), "image/png").wait();
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind(), FfiError::Case::Network);
  EXPECT_TRUE(fs::exists(rendition(photo.version, "thumb")));
}

TEST_F(PreviewOpsTest, PrefetchTakesTheFirstFourNodesOneAfterAnother) {
  std::vector<File> files;
  std::vector<Stored> thumbs;
  for (int i = 0; i < 6; ++i) {
    files.push_back(file(root, "f" + std::to_string(i), stored({4 * KiB}, 20 + i)));
    thumbs.push_back(stored({2 * KiB}, 40 + i));
    // The file at index 3 gets no thumbnail, so one of the nodes prefetched below ends in not
    // found.
    if (i != 3) gateway.add_rendition(space, files[i].version, "thumb", thumbs[i].manifest);
  }
  pull_mirror();
  // The second node is not in the mirror: the service tells its head.
  auto unseen = routes.node(ostravane_testing::sample::kNode);
  const std::string unseen_version = id::VersionId::make().str();
  unseen["space_id"] = space;
  unseen["head_version_id"] = unseen_version;
  routes.put_node(unseen);
  // Reuses the bytes at index 1, whose own file is left out of the list below; the unseen node
  // takes its place as second.
  gateway.add_rendition(space, unseen_version, "thumb", thumbs[1].manifest);
  const std::string dir = folder(root, "Dir");
  pull_mirror();

  // Six ids, of which the first four are looked at: a file, the unseen node, the folder and the
  // file without a thumbnail. The last two both have thumbnails but lie past the limit.
  const std::vector<std::string> ids = {files[0].node, unseen["id"].get<std::string>(),
                                        dir,           files[3].node,
                                        files[4].node, files[5].node};
  auto got = core->prefetch_previews(space, ids).wait();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 2u);  // the folder has no version, the fourth no thumb
  std::vector<std::string> versions;
  for (const auto& a : media.ticket_asks()) versions.push_back(a.version);
  // The folder causes no request, having no version to ask for, while the fourth node does ask and
  // is told not found. That neither stops the call nor makes it an error.
  EXPECT_EQ(versions,
            (std::vector<std::string>{files[0].version, unseen_version, files[3].version}));
  EXPECT_EQ(read_file(rendition(files[0].version, "thumb")), thumbs[0].bytes);
  // This thumbnail exists on the service, so its absence on disk comes from the limit of four and
  // not from a failed fetch.
  EXPECT_FALSE(fs::exists(rendition(files[4].version, "thumb")));

  // A stamped thumbnail costs one ticket request and no gateway bytes.
  const auto bytes = gateway.bytes_served();
  const auto tickets = ticket_requests();
  // The count is of thumbnails at hand, not of downloads: one already on disk still counts as 1.
  EXPECT_EQ(core->prefetch_previews(space, {files[0].node}).wait(), 1u);
  EXPECT_EQ(ticket_requests(), tickets + 1);
  EXPECT_EQ(gateway.bytes_served(), bytes);
}

TEST_F(PreviewOpsTest, PrefetchParsesEveryIdBeforeTheSpaceAndFetchesNothingOnABadOne) {
  auto f = file(root, "f", stored({4 * KiB}, 50));
  pull_mirror();
  const auto requests = service.requests().size();
  auto bad = core->prefetch_previews("not a space", {f.node, f.node, "nod_??", "x"}).wait();
  ASSERT_FALSE(bad);
  // The id as the host gave it, not quoted.
  EXPECT_EQ(bad.error(), FfiError(FfiError::Case::Invalid, "bad node id nod_??"));
  EXPECT_EQ(outcome(core->prefetch_previews("not a space", {f.node}).wait()),
            "bad space id \"not a space\"");
  EXPECT_EQ(service.requests().size(), requests);
  // An empty list is a success with a count of 0.
  EXPECT_EQ(core->prefetch_previews(space, {}).wait(), 0u);
}

}  // namespace
}  // namespace ostravane_core::testing
