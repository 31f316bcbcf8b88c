// Offline folders and "Keep downloaded" against the double: the estimate's
// speed and times, both modes of make_offline with their counts, the pins
// in local_state, the downloads on the transfer list and in the cache.

#include <algorithm>
#include <string>
#include <vector>

#include "media_support.hpp"

namespace ostravane_core::testing {
namespace {

using ostravane_ffi::FfiOfflineEstimate;
using ostravane_ffi::FfiOfflineResult;

// Checks offline estimates, pinning and proxy downloads by comparing the core's answer with its
// traces: pins in the local database, chunks in the cache, and requests counted by the doubles.
// make_offline pulls the space itself, while set_pinned works on the mirror as it stands, so a
// test must have pulled before it pins a node that way. An estimate divides the service's byte
// totals by a rate and rounds up to whole seconds. The rate comes from the read pool, else from
// the download history, else from kAssumed.
constexpr std::size_t KiB = 1024;
// Bytes per second used when no measured rate is available. The expected seconds follow from it:
// 25,000,000 bytes take exactly 2 seconds, and one byte more takes 3.
constexpr std::uint64_t kAssumed = 12'500'000;

class OfflineOpsTest : public MediaOpsTest {
 protected:
  // Only the two totals that decide the seconds vary; the counts are fixed so that a test can
  // compare a whole estimate.
  nlohmann::json size_answer(std::uint64_t bytes, std::uint64_t proxy_bytes) {
    return {{"files", 7},  {"folders", 2},     {"bytes", bytes},
            {"videos", 3}, {"proxy_files", 2}, {"proxy_bytes", proxy_bytes},
            {"largest", 9}};
  }
  FfiOfflineEstimate estimate(const std::string& node) {
    auto got = core->offline_estimate(space, node).wait();
    EXPECT_TRUE(got) << got.error();
    // On an error the test is already marked failed; the blank estimate lets it go on without
    // reading a value that is not there.
    return got ? *got : FfiOfflineEstimate{};
  }
  // Hands back the outcome unchecked, so a test can look at refusals as well as results.
  Outcome<FfiOfflineResult> offline(const std::string& node, bool proxies_only, bool on) {
    return core->make_offline(space, node, proxies_only, on).wait();
  }
  // The listed transfers as "{id} {name} {state}", sorted.
  std::vector<std::string> transfer_lines() {
    std::vector<std::string> out;
    auto list = core->transfers();
    EXPECT_TRUE(list) << list.error();
    if (list) {
      for (const auto& t : *list) out.push_back(t.id + " " + t.name + " " + t.state);
    }
    // Version ids are made afresh in each run, so callers sort their expected lines in the same
    // way before comparing.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(OfflineOpsTest, EstimateAtTheAssumedSpeedRoundsUp) {
  const std::string dir = folder(root, "Dailies");
  // 25,000,001 / 12,500,000 is just over 2 and rounds up to 3 seconds; zero proxy bytes take 0.
  media.set_size(dir, Reply::json(200, size_answer(25'000'001, 0)));
  auto e = estimate(dir);
  EXPECT_EQ(e, (FfiOfflineEstimate{.files = 7,
                                   .folders = 2,
                                   .bytes = 25'000'001,
                                   .largest = 9,
                                   .videos = 3,
                                   .proxy_files = 2,
                                   .proxy_bytes = 0,
                                   .bytes_per_sec = kAssumed,
                                   .speed_measured = false,
                                   .originals_secs = 3,
                                   .proxies_secs = 0}));
  // An exact quotient gains nothing from rounding: 12,500,000 bytes take 1 second, not 2.
  media.set_size(dir, Reply::json(200, size_answer(0, kAssumed)));
  e = estimate(dir);
  EXPECT_EQ(e.originals_secs, 0u);
  EXPECT_EQ(e.proxies_secs, 1u);
  // Two estimates of the same folder make two size requests, so the first answer was not reused.
  EXPECT_EQ(media.size_calls(), 2u);
  EXPECT_EQ(requests("/size").size(), 2u);

  // A 200 reply that lacks fields is an error of the Network kind, not an estimate with gaps.
  media.set_size(dir, Reply::json(200, {{"files", 1}}));
  auto garbled = core->offline_estimate(space, dir).wait();
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind(), FfiError::Case::Network);
  auto unknown = core->offline_estimate(space, "nod_01HZY3J5W6KQ9X8M2N4P7R0S99").wait();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), FfiError::Case::NotFound);
  EXPECT_EQ(outcome(core->offline_estimate(space, "n").wait()), "bad node id \"n\"");
  // Both ids are bad here and the space is the one reported, so it is parsed first.
  EXPECT_EQ(outcome(core->offline_estimate("s", "n").wait()), "bad space id \"s\"");
}

TEST_F(OfflineOpsTest, EstimateTakesTheReadPoolThenTheDownloadHistory) {
  // A download of at least 1 MiB gives the history a rate.
  auto big = file(root, "big.mov", stored({700 * KiB, 400 * KiB}, 1));
  pull_mirror();
  // Pinning downloads the file, and the call ends after the download, so the history has its rate
  // by the next line.
  ASSERT_TRUE(core->set_pinned(big.node, true).wait());
  auto history = core->engine()->board()->recent_download_rate();
  ASSERT_TRUE(history && *history > 0);
  // The measured rate differs between runs. Twice the rate plus one byte rounds up to 3 seconds
  // whatever it is.
  media.set_size(big.node, Reply::json(200, size_answer(*history * 2 + 1, 0)));
  auto e = estimate(big.node);
  EXPECT_EQ(e.bytes_per_sec, *history);
  EXPECT_TRUE(e.speed_measured);
  EXPECT_EQ(e.originals_secs, 3u);

  // Fetches of the read pool in the last 3 s come first...
  auto pool = core->engine()->read_pool();
  // 9,000,000 bytes spread over the 3 second window give the 3,000,000 per second expected below.
  pool->fetched(3'000'000);
  pool->fetched(6'000'000);
  e = estimate(big.node);
  EXPECT_EQ(e.bytes_per_sec, 3'000'000u);
  EXPECT_TRUE(e.speed_measured);
  // ...and once they are older, the history again.
  clock->advance(std::chrono::seconds(4));
  EXPECT_EQ(estimate(big.node).bytes_per_sec, *history);
}

TEST_F(OfflineOpsTest, AMeasuredPoolRateOfZeroIsNotUsed) {
  // As large as the download in the test before, so the history has a rate that could be used by
  // mistake.
  auto big = file(root, "big.mov", stored({1100 * KiB}, 2));
  pull_mirror();
  ASSERT_TRUE(core->set_pinned(big.node, true).wait());
  media.set_size(big.node, Reply::json(200, size_answer(1, 0)));
  // Fetches of zero bytes still count as a measurement, one whose rate is 0 and cannot serve as a
  // divisor.
  core->engine()->read_pool()->fetched(0);
  core->engine()->read_pool()->fetched(0);
  auto e = estimate(big.node);
  // The history is not consulted then.
  EXPECT_EQ(e.bytes_per_sec, kAssumed);
  EXPECT_FALSE(e.speed_measured);
  EXPECT_EQ(e.originals_secs, 1u);
}

TEST_F(OfflineOpsTest, KeepingAFolderPinsEverythingDownloadsAndCounts) {
  const std::string top = folder(root, "Top");
  const std::string sub = folder(top, "Sub");
  auto a = stored({40 * KiB, 20 * KiB}, 3);
  auto b = stored({30 * KiB}, 4);
  auto fa = file(top, "a.mov", a);
  auto fb = file(sub, "b.wav", b);
  // Has no version, so it is pinned and counted but adds no transfer and no ticket request.
  auto empty = file(sub, "empty.txt");
  // Lies beside the folder, not in it, to show that the walk stays below the node it was given.
  auto outside_content = stored({10 * KiB}, 5);
  auto outside = file(root, "outside.txt", outside_content);

  auto on = offline(top, false, true);
  ASSERT_TRUE(on) << on.error();
  // The count covers a.mov, b.wav and empty.txt; the two folders are pinned but not counted.
  EXPECT_EQ(*on, (FfiOfflineResult{.files = 3, .without_proxy = 0}));
  for (const auto& n : {top, sub, fa.node, fb.node, empty.node}) EXPECT_TRUE(pinned(n)) << n;
  EXPECT_FALSE(pinned(outside.node));
  EXPECT_TRUE(cached(a));
  EXPECT_TRUE(cached(b));
  EXPECT_FALSE(cached(outside_content));
  std::vector<std::string> downs = {"down-" + fa.version + " a.mov done",
                                    "down-" + fb.version + " b.wav done"};
  std::sort(downs.begin(), downs.end());
  EXPECT_EQ(transfer_lines(), downs);

  // Off: every pin cleared, nothing fetched (a pull only).
  const auto tickets = ticket_requests();
  const auto gets = gateway.count("GET");
  auto off = offline(top, false, false);
  ASSERT_TRUE(off) << off.error();
  // Switching off reports zero files, although five nodes lose their pins.
  EXPECT_EQ(*off, FfiOfflineResult{});
  for (const auto& n : {top, sub, fa.node, fb.node, empty.node}) EXPECT_FALSE(pinned(n)) << n;
  EXPECT_EQ(ticket_requests(), tickets);
  EXPECT_EQ(gateway.count("GET"), gets);
  // Clearing a pin leaves the chunks in the cache.
  EXPECT_TRUE(cached(a));

  // A single file.
  auto single = offline(outside.node, false, true);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->files, 1u);
  EXPECT_TRUE(pinned(outside.node));
  EXPECT_TRUE(cached(outside_content));
}

TEST_F(OfflineOpsTest, ProxiesModeFetchesTheProxiesOfVideosOnly) {
  const std::string dir = folder(root, "Cuts");
  std::vector<Stored> proxies;
  std::vector<File> videos;
  for (int i = 0; i < 3; ++i) {
    videos.push_back(file(dir, "v" + std::to_string(i), stored({8 * KiB}, 10 + i), "video/mp4"));
    proxies.push_back(stored({3 * KiB}, 20 + i));
  }
  gateway.add_rendition(space, videos[0].version, "proxy", proxies[0].manifest);
  gateway.add_rendition(space, videos[1].version, "proxy", proxies[1].manifest);
  // videos[2] has no proxy yet.
  auto capital = file(dir, "upper.mov", stored({8 * KiB}, 30), "Video/quicktime");
  gateway.add_rendition(space, capital.version, "proxy", proxies[0].manifest);
  auto text = file(dir, "notes.txt", stored({1 * KiB}, 31), "text/plain");
  // A video by type but without a version, so there is nothing to ask a ticket for, and
  // without_proxy does not count it.
  auto arriving = file(dir, "arriving.mp4", std::nullopt, "video/mp4");

  auto got = offline(dir, true, true);
  ASSERT_TRUE(got) << got.error();
  // The proxies of videos 0 and 1 arrive; video 2 is the one without.
  EXPECT_EQ(*got, (FfiOfflineResult{.files = 2, .without_proxy = 1}));
  std::vector<std::string> asked;
  for (const auto& a : media.ticket_asks()) {
    EXPECT_EQ(a.rendition, "proxy");
    asked.push_back(a.version);
  }
  std::sort(asked.begin(), asked.end());
  // Video 2 is asked for as well, so a missing proxy does not keep the request from being sent.
  std::vector<std::string> expected = {videos[0].version, videos[1].version, videos[2].version};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(asked, expected);
  // A proxy is kept as one whole file named after its version, not only as chunks.
  EXPECT_EQ(read_file(tmp / "data" / "renditions" / (videos[1].version + ".proxy")),
            proxies[1].bytes);
  // This mode fetches but leaves the folder unpinned.
  EXPECT_FALSE(pinned(dir));

  // Off does nothing after its pull, even for a node nobody knows.
  const auto before = service.requests().size();
  auto off = offline("nod_01HZY3J5W6KQ9X8M2N4P7R0S99", true, false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, FfiOfflineResult{});
  // The only request is the pull, which reads the journal because the snapshot was loaded by the
  // call before.
  EXPECT_EQ(service.requests().size(), before + 1);
  EXPECT_EQ(service.requests().back().path, "/v1/spaces/" + space + "/journal");
}

TEST_F(OfflineOpsTest, FailuresAndUnknownNodes) {
  auto content = stored({10 * KiB}, 40);
  auto f = file(root, "f.mov", content, "video/mp4");
  // The first pull needs the snapshot, so this one failure ends the call before any pin or
  // download. Later calls pull normally, which the set_pinned on f.node below depends on.
  model.fail(SpaceModel::Route::Snapshot, 500, 1);
  auto failed_pull = offline(f.node, false, true);
  ASSERT_FALSE(failed_pull);
  EXPECT_EQ(failed_pull.error().kind(), FfiError::Case::Server);
  EXPECT_FALSE(pinned(f.node));
  EXPECT_EQ(ticket_requests(), 0u);

  const std::string stranger = "nod_01HZY3J5W6KQ9X8M2N4P7R0S99";
  // The node is looked up after the pull, and both modes refuse an unknown one with the same
  // error.
  for (bool proxies : {false, true}) {
    auto unknown = offline(stranger, proxies, true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), FfiError(FfiError::Case::NotFound, "not found: node " + stranger));
  }
  auto unpinned = core->set_pinned(stranger, true).wait();
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().kind(), FfiError::Case::NotFound);
  EXPECT_EQ(outcome(core->set_pinned("x", true).wait()), "bad node id \"x\"");
  EXPECT_EQ(outcome(core->make_offline(space, "x", false, true).wait()), "bad node id \"x\"");

  // A failed download ends the call; the pin before it stays.
  gateway.fault("", Gateway::Fault::with_status(403));
  auto refused = core->set_pinned(f.node, true).wait();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(pinned(f.node));
  gateway.clear_faults();
}

TEST_F(OfflineOpsTest, SetPinnedKeepsChunksThroughASmallCacheLimit) {
  const std::string dir = folder(root, "Keep");
  auto kept = stored({20 * KiB, 20 * KiB}, 50);
  auto loose = stored({20 * KiB}, 51);
  auto fk = file(dir, "kept.mov", kept);
  auto fl = file(root, "loose.mov", loose);
  pull_mirror();
  const auto tickets = ticket_requests();
  const auto journal_reads = requests("/journal").size();
  ASSERT_TRUE(core->set_pinned(dir, true).wait());
  EXPECT_TRUE(pinned(dir) && pinned(fk.node));
  EXPECT_EQ(ticket_requests(), tickets + 1);  // no pull: the download's ticket only
  EXPECT_EQ(requests("/journal").size(), journal_reads);
  // Pinned and unpinned again only to bring its chunks into the cache without a pin to hold them.
  ASSERT_TRUE(core->set_pinned(fl.node, true).wait());
  ASSERT_TRUE(core->set_pinned(fl.node, false).wait());
  EXPECT_FALSE(pinned(fl.node));
  EXPECT_TRUE(cached(loose));  // unpinning deletes nothing by itself

  // Far below what is cached, so everything that may go has to go. The 40 KiB of the pinned file
  // stay although they exceed the limit.
  auto freed = core->set_cache_limit(1);
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_TRUE(cached(kept));
  EXPECT_FALSE(cached(loose));
}

TEST_F(OfflineOpsTest, AParentCycleEndsBothWalks) {
  const std::string d1 = folder(root, "D1");
  const std::string d2 = folder(d1, "D2");
  auto content = stored({10 * KiB}, 60);
  auto f = file(d2, "f.mov", content);
  // Each the other's parent, as a confused journal could leave them.
  model.move(space, d1, d2);
  auto on = offline(d1, false, true);
  ASSERT_TRUE(on) << on.error();
  // A walk that did not remember visited nodes would never end here; the file is counted once.
  EXPECT_EQ(on->files, 1u);
  for (const auto& n : {d1, d2, f.node}) EXPECT_TRUE(pinned(n)) << n;
  // Starting from the other folder still reaches D1, as it is now a child of D2.
  ASSERT_TRUE(core->set_pinned(d2, false).wait());
  for (const auto& n : {d1, d2, f.node}) EXPECT_FALSE(pinned(n)) << n;
}

}  // namespace
}  // namespace ostravane_core::testing
