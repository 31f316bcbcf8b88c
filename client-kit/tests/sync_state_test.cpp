/*
 * Checks how sign-in, network, sync status and the transfer list are reduced to one SyncState, and
 * which words and tone that state then shows. The first test feeds hand-built statuses and
 * transfers to SyncState::of with a fixed clock, in rows that set one rule against another. The
 * other two skip that step and build states directly, to compare their titles, subtitles and tones
 * in English and a few titles in Chinese. The text locale outlasts a call, so each test that
 * compares texts sets it first.
 */
#include "ostravane_kit/sync_state.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_platform/text.hpp"

namespace {

using ostravane_ffi::FfiSyncStatus;
using ostravane_ffi::FfiTransfer;
using ostravane_kit::SyncState;
using Tone = SyncState::Tone;

// A fixed present, handed to SyncState::of as its clock, so that the rows at the edge of the grace
// period do not depend on how fast the test runs.
constexpr std::int64_t kNow = 1'700'000'000'000;

// By default the realtime state has lasted 60,000 ms, well past the 5,000 ms grace, so a plain
// "disconnected" already counts as unreachable. Rows about the grace period pass their own
// `since`.
FfiSyncStatus status(std::string realtime, std::uint64_t pending = 0, std::uint64_t failed = 0,
                     bool paused = false, std::int64_t since = kNow - 60'000) {
  FfiSyncStatus s;
  s.realtime = std::move(realtime);
  // The same detail is set for each state, but only the server_unreachable rows expect to find it
  // in the result.
  s.realtime_detail = "socket closed: 1006";
  s.realtime_since_ms = since;
  s.pending_uploads = pending;
  s.failed_uploads = failed;
  s.uploads_paused = paused;
  return s;
}

FfiTransfer transfer(std::string direction, std::string state) {
  FfiTransfer t;
  t.direction = std::move(direction);
  t.state = std::move(state);
  return t;
}

// Each row makes at least one rule apply and often a lower one too, so a swapped order of checks
// in SyncState::of shows up as a wrong state.
TEST(SyncStateTest, EachRuleAgainstTheNext) {
  struct Case {
    const char* name;
    bool signed_in;
    bool network_up;
    std::optional<FfiSyncStatus> status;
    std::vector<FfiTransfer> transfers;
    SyncState expected;
  };
  // Two uploads count as moving here, since "retrying" counts like "active".
  const std::vector<FfiTransfer> two_up{transfer("up", "active"), transfer("up", "retrying")};
  // One upload among two downloads: the expected uploading(1) shows that "preparing" counts as
  // moving and that downloads are not added to the number.
  const std::vector<FfiTransfer> mixed{transfer("down", "active"), transfer("up", "preparing"),
                                       transfer("down", "preparing")};
  // Only the first two entries count, giving downloading(2). Paused and done downloads, ended
  // uploads and an unknown direction add nothing, even when that last one is "active".
  const std::vector<FfiTransfer> downs{transfer("down", "active"),    transfer("down", "retrying"),
                                       transfer("down", "paused"),    transfer("down", "done"),
                                       transfer("up", "failed"),      transfer("up", "cancelled"),
                                       transfer("sideways", "active")};
  // Nothing here moves, so the connection decides: up to date when connected, connecting
  // otherwise. The failed download does not surface as a failure.
  const std::vector<FfiTransfer> still{transfer("up", "paused"), transfer("down", "done"),
                                       transfer("down", "failed")};
  // The upload number is the larger of pending and moving: 3 pending with 1 moving gives 3, and 1
  // pending with 2 moving gives 2. The grace ends at exactly 5,000 ms, so 4,999 is still
  // connecting. The paused flag matters only while something is pending.
  const Case cases[] = {
      {"signed out beats offline", false, false, status("disconnected", 3, 2), two_up,
       SyncState::signed_out()},
      {"offline beats the status", true, false, status("disconnected", 3, 2), two_up,
       SyncState::offline()},
      {"no status", true, true, std::nullopt, two_up, SyncState::connecting()},
      {"unreachable beats failures", true, true, status("disconnected", 3, 2, true), two_up,
       SyncState::server_unreachable("socket closed: 1006")},
      {"grace: 4999 ms",
       true,
       true,
       status("disconnected", 0, 0, false, kNow - 4999),
       {},
       SyncState::connecting()},
      {"grace: 5000 ms",
       true,
       true,
       status("disconnected", 0, 0, false, kNow - 5000),
       {},
       SyncState::server_unreachable("socket closed: 1006")},
      {"within grace the transfers show", true, true,
       status("disconnected", 0, 0, false, kNow - 4999), two_up, SyncState::uploading(2)},
      {"failed beats paused", true, true, status("connected", 4, 1, true), two_up,
       SyncState::failed(1)},
      {"paused with pending", true, true, status("connected", 3, 0, true), two_up,
       SyncState::paused(3)},
      {"paused with nothing pending follows the transfers", true, true,
       status("connected", 0, 0, true), mixed, SyncState::uploading(1)},
      {"pending beats fewer moving",
       true,
       true,
       status("connected", 3),
       {transfer("up", "active")},
       SyncState::uploading(3)},
      {"moving beats fewer pending", true, true, status("connected", 1), two_up,
       SyncState::uploading(2)},
      {"pending alone", true, true, status("connecting", 1), {}, SyncState::uploading(1)},
      {"uploads hide downloads", true, true, status("connected"), mixed, SyncState::uploading(1)},
      {"only moving downloads count", true, true, status("connected"), downs,
       SyncState::downloading(2)},
      {"still transfers", true, true, status("connected"), still, SyncState::up_to_date()},
      {"connecting", true, true, status("connecting"), still, SyncState::connecting()},
      {"unknown realtime", true, true, status("weird"), {}, SyncState::connecting()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncState::of(c.signed_in, c.network_up, c.status, c.transfers, kNow), c.expected)
        << c.name;
  }
}

TEST(SyncStateTest, TextsAndTones) {
  // The expected texts are English, so the locale is set here and not left to the environment or
  // an earlier test.
  ostravane_platform::set_text_locale("en");
  struct Case {
    SyncState state;
    const char* title;
    std::optional<std::string> subtitle;
    Tone tone;
  };
  // The counts 1 and 12 or 3 cover singular and plural, and 0 takes the plural. The detail "x"
  // appears in neither title nor subtitle.
  const Case cases[] = {
      {SyncState::server_unreachable("x"), "Can't reach the server",
       "Your network is fine; the Ostravane server isn't answering. Changes upload when it's back.",
       Tone::warning},
      {SyncState::failed(1), "1 file couldn't upload", "Your other files are syncing normally.",
       Tone::error},
      {SyncState::failed(12), "12 files couldn't upload", "Your other files are syncing normally.",
       Tone::error},
      {SyncState::paused(1), "Uploads paused (1 waiting)", "Nothing uploads until you resume.",
       Tone::warning},
      {SyncState::paused(7), "Uploads paused (7 waiting)", "Nothing uploads until you resume.",
       Tone::warning},
      {SyncState::uploading(1), "Uploading 1 file…", std::nullopt, Tone::busy},
      {SyncState::uploading(3), "Uploading 3 files…", std::nullopt, Tone::busy},
      {SyncState::downloading(1), "Downloading 1 file…", std::nullopt, Tone::busy},
      {SyncState::downloading(0), "Downloading 0 files…", std::nullopt, Tone::busy},
      {SyncState::signed_out(), "Signed out", std::nullopt, Tone::idle},
      {SyncState::offline(), "Offline",
       "Changes are kept on this Mac and upload when you're back online.", Tone::warning},
      {SyncState::connecting(), "Connecting…", std::nullopt, Tone::busy},
      {SyncState::up_to_date(), "Up to date", std::nullopt, Tone::ok},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state.title(), c.title);
    EXPECT_EQ(c.state.subtitle(), c.subtitle) << c.title;
    EXPECT_EQ(c.state.tone(), c.tone) << c.title;
    // The expected value comes from the kind, so each row checks it, whatever its tone: connecting
    // is busy too, yet is not a transfer.
    EXPECT_EQ(c.state.is_transferring(), c.state.kind() == SyncState::Kind::uploading ||
                                             c.state.kind() == SyncState::Kind::downloading)
        << c.title;
  }
  EXPECT_TRUE(SyncState::uploading(2).is_transferring());
  EXPECT_FALSE(SyncState::up_to_date().is_transferring());
  // The payload is part of the value.
  EXPECT_NE(SyncState::uploading(2), SyncState::downloading(2));
  // The detail takes part in equality although the subtitle does not show it. The rows above that
  // expect "socket closed: 1006" rely on this.
  EXPECT_NE(SyncState::server_unreachable("a"), SyncState::server_unreachable("b"));
}

// Chinese has no plural form to choose, so what can go wrong is losing the number; a count of 1 is
// included for that reason.
TEST(SyncStateTest, ChineseTextsKeepTheNumber) {
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(SyncState::uploading(3).title(), "正在上传 3 个文件…");
  EXPECT_EQ(SyncState::paused(5).title(), "上传已暂停（5 个等待中）");
  EXPECT_EQ(SyncState::failed(1).title(), "1 个文件无法上传");
  EXPECT_EQ(SyncState::up_to_date().title(), "已是最新");
  // Puts English back for whatever runs next in this process. The EXPECT checks above do not end
  // the test, so this line is reached even when one fails.
  ostravane_platform::set_text_locale("en");
}

}  // namespace
