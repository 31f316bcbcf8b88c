// Transfer and cache-size texts, search result lines and preview progress.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_kit/preview_progress.hpp"
#include "ostravane_kit/search_results.hpp"
#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/text.hpp"

namespace {

using ostravane_ffi::FfiMoment;
using ostravane_ffi::FfiPreviewStatus;
using ostravane_ffi::FfiSearchHit;
using ostravane_ffi::FfiTransfer;
using ostravane_platform::format_byte_count;
namespace TransferFormat = ostravane_kit::TransferFormat;
namespace CacheSizes = ostravane_kit::CacheSizes;
namespace SearchResults = ostravane_kit::SearchResults;
namespace PreviewProgress = ostravane_kit::PreviewProgress;

// The text locale is global state, so it is set to English before each test and put back
// afterwards. The plain TESTs below, which expect texts such as "1 MB/s", depend on the Chinese
// test not leaving its locale behind.
class Texts : public ::testing::Test {
 protected:
  void SetUp() override { ostravane_platform::set_text_locale("en"); }
  void TearDown() override { ostravane_platform::set_text_locale("en"); }
};

TEST_F(Texts, RemainingAtEachBoundary) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // Below 5 s the count is hidden, and below an hour minutes round up: 61 gives 2 min and 3599
  // gives 60 min. From an hour on, leftover seconds are dropped, so 3661 is 1 h 1 min, and zero
  // minutes are left out. Hours do not turn into days. The largest value is 5124095576030431 h and
  // 15 s, which leaves hours alone.
  const Case cases[] = {
      {0, "a few seconds left"},
      {4, "a few seconds left"},
      {5, "5 s left"},
      {59, "59 s left"},
      {60, "1 min left"},
      {61, "2 min left"},
      {3599, "60 min left"},
      {3600, "1 h left"},
      {3659, "1 h left"},
      {3660, "1 h 1 min left"},
      {3661, "1 h 1 min left"},
      {7199, "1 h 59 min left"},
      {7200, "2 h left"},
      {90061, "25 h 1 min left"},
      {std::numeric_limits<std::uint64_t>::max(), "5124095576030431 h left"},
  };
  for (const Case& c : cases) EXPECT_EQ(TransferFormat::remaining(c.seconds), c.text) << c.seconds;
}

FfiTransfer transfer(std::string direction, std::string state,
                     std::optional<std::string> error = {}, std::optional<std::string> app = {}) {
  FfiTransfer t;
  t.direction = std::move(direction);
  t.state = std::move(state);
  t.error = std::move(error);
  t.app = std::move(app);
  // Done is half of total, which reads "1.5 MB of 3 MB" in decimal units.
  t.done = 1'500'000;
  t.total = 3'000'000;
  return t;
}

TEST_F(Texts, DetailOfEachState) {
  const std::string amounts = "1.5 MB of 3 MB";
  FfiTransfer moving_down = transfer("down", "active", std::nullopt, "Preview");
  moving_down.bytes_per_sec = 250'000;
  moving_down.eta_secs = 6;
  FfiTransfer moving_up = transfer("up", "active", std::nullopt, "Preview");
  moving_up.bytes_per_sec = 250'000;
  // Shows that a time left is appended even without a speed and outside the active state; 3 is
  // below 5, hence no number.
  FfiTransfer eta_only = transfer("down", "cancelled");
  eta_only.eta_secs = 3;
  struct Case {
    FfiTransfer t;
    std::string text;
  };
  // The state picks the text. An error is shown for failed and retrying but not for paused, and an
  // empty one still counts as present, hence "Failed: " with nothing behind it. An unknown state
  // falls back to the amounts, and an empty direction reads as a download while preparing.
  const Case cases[] = {
      {transfer("up", "preparing"), "Preparing…"},
      {transfer("down", "preparing"), "Starting…"},
      {transfer("", "preparing"), "Starting…"},
      {transfer("up", "paused", "ignored"), "Paused"},
      {transfer("down", "retrying"), "Retrying…"},
      {transfer("down", "retrying", "timed out"), "Retrying: timed out"},
      {transfer("up", "failed"), "Failed"},
      {transfer("up", "failed", "quota exceeded"), "Failed: quota exceeded"},
      {transfer("up", "failed", ""), "Failed: "},
      {transfer("up", "done"), "Uploaded · 3 MB"},
      {transfer("down", "done", std::nullopt, "Preview"), "Downloaded · 3 MB"},
      {transfer("down", "active"), amounts},
      {transfer("down", "cancelled"), amounts},
      {transfer("up", "whatever"), amounts},
      {moving_down, "In full for Preview · " + amounts + " · 250 KB/s · 6 s left"},
      {moving_up, amounts + " · 250 KB/s"},  // the asking application only for downloads
      {eta_only, amounts + " · a few seconds left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferFormat::detail(c.t), c.text) << c.t.direction << " " << c.t.state;
  }
}

TEST_F(Texts, ChineseTransferTexts) {
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(TransferFormat::remaining(3660), "还剩 1 小时 1 分钟");
  EXPECT_EQ(TransferFormat::remaining(61), "还剩 2 分钟");
  EXPECT_EQ(TransferFormat::detail(transfer("up", "failed", "磁盘已满")), "失败：磁盘已满");
  EXPECT_EQ(TransferFormat::detail(transfer("down", "done")), "已下载 · 3 MB");
  // Not localised.
  EXPECT_EQ(TransferFormat::limit(0), "No limit");
}

TEST(TransferFormatTest, AppName) {
  struct Case {
    std::optional<std::filesystem::path> executable;
    std::optional<std::string> name;
  };
  // The innermost bundle wins, so the helper inside Final Cut.app gives Helper. Only the last .app
  // is cut off, which keeps My.Tool whole. Without a bundle the file name serves, and a path with
  // no name gives nothing.
  const Case cases[] = {
      {"/Applications/Preview.app/Contents/MacOS/Preview", "Preview"},
      {"/Applications/Final Cut.app/Contents/PlugIns/Helper.app/Contents/MacOS/helper", "Helper"},
      {"/Applications/My.Tool.app/Contents/MacOS/x", "My.Tool"},
      {"/Applications/Editor.app", "Editor"},
      {"/Applications/Editor.app/", "Editor"},
      {"/usr/bin/ffmpeg", "ffmpeg"},
      {"ffmpeg", "ffmpeg"},
      {"/usr/lib/app/tool", "tool"},  // "app" without the dot is no bundle
      {"/", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferFormat::app_name(c.executable), c.name)
        << (c.executable ? c.executable->string() : "(none)");
  }
}

TEST(TransferFormatTest, LimitsAndCacheSizes) {
  EXPECT_EQ(TransferFormat::kLimitChoices.front(), 0u);
  EXPECT_EQ(TransferFormat::limit(0), "No limit");
  EXPECT_EQ(TransferFormat::limit(1'000'000), format_byte_count(1'000'000) + "/s");
  EXPECT_EQ(TransferFormat::limit(1'000'000), "1 MB/s");
  // Zero is a real speed here, while a limit of zero means none is set.
  EXPECT_EQ(TransferFormat::speed(0), "Zero KB/s");
  // Sizes are built from binary units but shown in decimal ones: 5 × 2^30 is 5,368,709,120 bytes,
  // shown as 5.37 GB.
  EXPECT_EQ(CacheSizes::gb(5), 5'368'709'120u);
  EXPECT_EQ(CacheSizes::gb(200), 200ull << 30);
  // A size beyond the signed 64-bit range must read the same as the largest signed value.
  EXPECT_EQ(CacheSizes::format(std::numeric_limits<std::uint64_t>::max()),
            format_byte_count(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(CacheSizes::format(CacheSizes::gb(5)), "5.37 GB");
}

FfiSearchHit hit(std::string id, std::string space = "Studio", std::string folder = "") {
  FfiSearchHit h;
  h.node.id = std::move(id);
  h.space_name = std::move(space);
  h.folder = std::move(folder);
  return h;
}

std::vector<std::string> ids(const std::vector<FfiSearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.node.id + "@" + h.space_name);
  return out;
}

TEST(SearchResultsTest, Merge) {
  // Server hits come first and are all kept, even a twice. A local hit is added only if its id is
  // new: a@L loses to the server's a, and c@L2 to the earlier c@L.
  const std::vector<FfiSearchHit> server{hit("a", "S"), hit("b", "S"), hit("a", "S2")};
  const std::vector<FfiSearchHit> local{hit("c", "L"), hit("a", "L"), hit("c", "L2"),
                                        hit("d", "L")};
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(SearchResults::merge(server, local)), (V{"a@S", "b@S", "a@S2", "c@L", "d@L"}));
  EXPECT_EQ(ids(SearchResults::merge({}, local)), (V{"c@L", "a@L", "d@L"}));
  EXPECT_EQ(ids(SearchResults::merge(server, {})), (V{"a@S", "b@S", "a@S2"}));
  EXPECT_TRUE(SearchResults::merge({}, {}).empty());
}

TEST(SearchResultsTest, LocationReasonAndTimecode) {
  EXPECT_EQ(SearchResults::location(hit("a", "Studio")), "Studio");
  EXPECT_EQ(SearchResults::location(hit("a", "Studio", "Shoots/Day 2")), "Studio › Shoots › Day 2");

  struct Case {
    std::vector<std::string> matched;
    std::optional<std::string> snippet;
    std::vector<FfiMoment> moments;
    std::optional<std::string> reason;
  };
  // A name match needs no explanation, so it adds no label and gives nothing when alone, even with
  // a moment. The first moment takes the place of the snippet, its 65,000 ms shown as 1:05. An
  // empty snippet counts as absent. Keys without a label, such as custom.ns and User, pass through
  // as they are, and a repeated key repeats its label.
  const Case cases[] = {
      {{}, "x", {}, std::nullopt},
      {{"name"}, "x", {{65'000, {}, "hello", "comments"}}, std::nullopt},
      {{"name", "comments"},
       "ignored",
       {{65'000, {}, "nice cut", "comments"}, {90'000, {}, "later", "comments"}},
       "Comments at 1:05: nice cut"},
      {{"user", "transcript.en"}, "holiday", {}, "Tags & notes, Transcript: holiday"},
      {{"user", "transcript.en"}, "", {}, "Tags & notes, Transcript"},
      {{"user", "transcript.en"}, std::nullopt, {}, "Tags & notes, Transcript"},
      {{"ai.generation", "media", "meaning", "transcripts", "custom.ns", "User", "media"},
       std::nullopt,
       {},
       "AI prompt, Media info, Similar meaning, Transcript, custom.ns, User, Media info"},
  };
  for (const Case& c : cases) {
    FfiSearchHit h = hit("a");
    h.matched = c.matched;
    h.snippet = c.snippet;
    h.moments = c.moments;
    EXPECT_EQ(SearchResults::reason(h), c.reason) << c.reason.value_or("(none)");
  }

  struct Time {
    std::uint64_t ms;
    const char* text;
  };
  // Parts of a second are cut off, not rounded, and hours show only from 3,600,000 ms. 7,384,000
  // ms is 7,384 s: 2 h, then 184 s, which are 3 min 4 s. Minutes take a leading zero only behind
  // hours.
  const Time times[] = {
      {0, "0:00"},
      {999, "0:00"},
      {59'999, "0:59"},
      {60'000, "1:00"},
      {3'599'999, "59:59"},
      {3'600'000, "1:00:00"},
      {7'384'000, "2:03:04"},
      {360'000'000, "100:00:00"},
  };
  for (const Time& t : times) EXPECT_EQ(SearchResults::timecode(t.ms), t.text) << t.ms;
}

TEST(SearchResultsTest, Kinds) {
  using SearchResults::Kind;
  // The rows follow the order of kAllKinds. The kind any has an empty id, which must parse back to
  // it, and no server type.
  const std::vector<std::tuple<Kind, std::string, std::string, std::optional<std::string>>> rows{
      {Kind::any, "", "All", std::nullopt},          {Kind::video, "video", "Videos", "video"},
      {Kind::image, "image", "Images", "image"},     {Kind::audio, "audio", "Audio", "audio"},
      {Kind::folder, "folder", "Folders", "folder"},
  };
  ASSERT_EQ(SearchResults::kAllKinds.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [kind, id, title, server] = rows[i];
    EXPECT_EQ(SearchResults::kAllKinds[i], kind);
    EXPECT_EQ(SearchResults::id(kind), id);
    EXPECT_EQ(SearchResults::title(kind), title);
    EXPECT_EQ(SearchResults::server_type(kind), server);
    EXPECT_EQ(SearchResults::kind_from_text(id), kind);
  }
  for (const char* text : {"Video", "IMAGE", "videos", " ", "all"}) {
    EXPECT_FALSE(SearchResults::kind_from_text(text)) << text;
  }
}

FfiPreviewStatus preview(std::string state, std::optional<double> progress = {},
                         std::optional<std::uint64_t> eta = {}, std::uint64_t ahead = 0) {
  FfiPreviewStatus s;
  s.state = std::move(state);
  s.progress = progress;
  s.eta_s = eta;
  s.ahead = ahead;
  return s;
}

TEST(PreviewProgressTest, Text) {
  struct Case {
    std::optional<FfiPreviewStatus> status;
    const char* text;
  };
  // Only the exact state queued shows the queue count, and there progress and time left are
  // ignored. Otherwise the percentage and the time left are joined when present, with "Starting…"
  // if both are missing: 0.424 and 120 s give 42% and about 2 min. Percentages are rounded but not
  // clamped, so -0.006 becomes -1%.
  const Case cases[] = {
      {std::nullopt, "Starting…"},
      {preview("queued"), "Starting…"},
      {preview("queued", 0.5, 120, 0), "Starting…"},
      {preview("queued", 0.5, 120, 3), "3 ahead in the queue"},
      {preview("running"), "Starting…"},
      {preview("running", std::nullopt, std::nullopt, 4), "Starting…"},
      {preview("running", std::nullopt, 30), "about 30 s left"},
      {preview("running", 1.0), "100%"},
      {preview("running", 0.424, 120), "42% · about 2 min left"},
      {preview("running", 0.995), "100%"},
      {preview("running", 0.125), "13%"},  // a half rounds up, not to even
      {preview("running", 0.005), "1%"},
      {preview("done", 1.5), "150%"},      // taken as the core gives it
      {preview("running", -0.004), "0%"},  // never "-0%"
      {preview("running", -0.0), "0%"},
      {preview("running", 0.0), "0%"},
      {preview("running", -0.006), "-1%"},
      {preview("Queued", std::nullopt, std::nullopt, 2), "Starting…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewProgress::text(c.status), c.text) << c.text;
  }
}

TEST(PreviewProgressTest, EtaAndRangeLabels) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // Seconds round to the nearest 5 with 5 as the least: 7 gives 5 and 8 gives 10. The switch to
  // minutes looks at the unrounded value, so 89 is still "90 s" while 90 is "2 min". Minutes round
  // to the nearest with halves going up: 149 gives 2, 150 gives 3.
  const Case cases[] = {
      {0, "5 s"},     {2, "5 s"},     {7, "5 s"},       {8, "10 s"},  {12, "10 s"},
      {13, "15 s"},   {87, "85 s"},   {88, "90 s"},     {89, "90 s"}, {90, "2 min"},
      {149, "2 min"}, {150, "3 min"}, {3600, "60 min"},
  };
  for (const Case& c : cases) EXPECT_EQ(PreviewProgress::eta(c.seconds), c.text) << c.seconds;

  struct Range {
    std::optional<std::string> range;
    std::optional<std::string> label;
  };
  // pq and hlg share one label; names are matched in exact case, and an unknown, empty or absent
  // range gives no label.
  const Range ranges[] = {
      {"pq", "HDR → SDR preview"},
      {"hlg", "HDR → SDR preview"},
      {"log", "Log → Rec.709 preview"},
      {"wide", "BT.2020 → Rec.709 preview"},
      {"PQ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Range& r : ranges) {
    FfiPreviewStatus s = preview("done");
    s.dynamic_range = r.range;
    EXPECT_EQ(PreviewProgress::range_label(s), r.label) << r.range.value_or("(none)");
  }
  EXPECT_EQ(PreviewProgress::range_label(std::nullopt), std::nullopt);
}

}  // namespace
