// The texts made from the model's records: byte counts, JSON values, the
// account's lines, version names and comparisons, media status and pipeline
// filters.
#include <gtest/gtest.h>

#include "ostravane_types/json.hpp"
#include "ostravane_types/model/account.hpp"
#include "ostravane_types/model/automation.hpp"
#include "ostravane_types/model/display.hpp"
#include "ostravane_types/model/media.hpp"
#include "ostravane_types/model/version.hpp"

namespace {
using namespace ostravane_types;
using model::human_bytes;

// Checks, character for character, the display texts that model records produce. The tests fill
// records in memory, mostly through small helpers that fix shared defaults so a case states just
// what differs, then call the text method and compare the whole string or the whole list of lines,
// order included. The same conventions recur across the tables: sizes step by 1024 and show one
// decimal, rounding ties go to the even digit, dates are shown in UTC, and a JSON null appears as
// an en dash.
TEST(DisplayText, HumanBytes) {
  struct Case {
    std::uint64_t n;
    std::string text;
  };
  // The unit is picked before rounding, so 1048575, one byte short of a megabyte, stays in KB:
  // 1023.999 rounds to "1024.0 KB". TB is the largest unit, so 2^50 bytes read as 1024.0 TB and
  // the largest 64-bit count as 16777216.0 TB.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
      {1331, "1.3 KB"},  // 1.2998...
      {1792, "1.8 KB"},  // 1.75: tie, to the even digit
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1610612736, "1.5 GB"},
      {1099511627776, "1.0 TB"},
      {1ull << 50, "1024.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_bytes(c.n), c.text) << c.n;
}

TEST(DisplayText, ValueAndLimitTexts) {
  struct Case {
    nlohmann::json v;
    std::string text;
  };
  // Null gives an en dash (the three UTF-8 bytes), and a top-level string comes out without quotes
  // or escapes. A whole float keeps its ".0", which tells 5.0 from the integer 5. Objects become
  // compact JSON with sorted keys, so "a" precedes "b" although the input has them the other way
  // round.
  const Case cases[] = {
      {nullptr, "\xE2\x80\x93"},
      {"h264", "h264"},
      {"say \"hi\"", "say \"hi\""},
      {1920, "1920"},
      {-3, "-3"},
      {29.97, "29.97"},
      {5.0, "5.0"},
      {true, "true"},
      {nlohmann::json::parse(R"({"b":[1,"x"],"a":null})"), R"({"a":null,"b":[1,"x"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::value_text(c.v), c.text) << c.v;
  EXPECT_EQ(model::used_of_limit("3", std::string("10")), "3 of 10");
  EXPECT_EQ(model::used_of_limit("3", std::nullopt), "3 (unlimited)");
}

// No limits are set here, which is why the usage lines built from this record end in
// "(unlimited)". The media minutes are a rounding tie: 12.25 shows as 12.2.
model::Account account(std::string status, std::vector<std::string> over = {}) {
  model::Account a;
  a.space_id = id::SpaceId::from_str("spc_01HZY3J5W6KQ9X8M2N4P7R0STV").value();
  a.plan.name = "Team";
  a.status = std::move(status);
  a.usage.stored_bytes = 1610612736;
  a.usage.ai_runs = 3;
  a.usage.ai_media_minutes = 12.25;
  a.usage.period_end =
      DateTime::parse_rfc3339("2024-04-01T00:30:00+02:00").value();  // 31 Mar in UTC
  a.over = std::move(over);
  return a;
}

TEST(DisplayText, AccountSummary) {
  using Lines = std::vector<std::string>;
  const Lines base = {"Storage: 1.5 GB (unlimited)",
                      "AI runs this month: 3 (unlimited), renews 31 Mar",
                      "AI on audio and video: 12.2 min (unlimited)"};
  // Puts the plan line before the shared usage lines and the over-limit lines after them, the
  // order the summary must keep.
  auto plus = [&](std::string first, Lines tail = {}) {
    Lines l{std::move(first)};
    l.insert(l.end(), base.begin(), base.end());
    l.insert(l.end(), tail.begin(), tail.end());
    return l;
  };
  const std::string allowance = "AI allowance used up until 31 Mar";
  const std::string full = "Storage is full: saves are refused until space is freed";
  struct Case {
    model::Account a;
    Lines lines;
  };
  auto trial = account("trialing");
  trial.ends_at = DateTime::parse_rfc3339("2026-03-05T23:30:00-01:00").value();  // 6 Mar in UTC
  auto early = account("canceled");
  early.ends_at = DateTime::parse_rfc3339("0999-01-09T00:00:00Z").value();
  // "active" and "default" add nothing to the plan line; other statuses follow in brackets with
  // underscores as spaces, and the match is case-sensitive, so "Active" is shown. Both AI limits
  // give the same sentence, and a line equal to the one just before it is dropped. With storage
  // between them the sentence therefore appears twice. A name without its own sentence falls back
  // to "Over limit: ".
  const Case cases[] = {
      {account("active"), plus("Team plan")},
      {account("default"), plus("Team plan")},
      {account("Active"), plus("Team plan (Active)")},
      {account("past_due"), plus("Team plan (past due)")},
      {trial, plus("Team plan (trialing), until 6 Mar 2026")},
      {early, plus("Team plan (canceled), until 9 Jan 0999")},
      {account("active", {"ai_runs", "ai_media_minutes"}), plus("Team plan", {allowance})},
      {account("active", {"ai_runs", "storage", "ai_media_minutes"}),
       plus("Team plan", {allowance, full, allowance})},
      {account("active", {"storage", "storage", "seats", "seats", "members"}),
       plus("Team plan", {full, "Over limit: seats", "Over limit: members"})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.summary_lines(), c.lines) << c.a.status;

  // Every limit set; negative counts show as 0 B.
  auto limited = account("active");
  limited.usage.stored_bytes = -5;
  limited.usage.ai_media_minutes = 0.25;
  // The values go by position: storage, AI runs, media minutes, members, largest file.
  // 107374182400 is 100 * 2^30, hence "100.0 GB". The last two have lines just when their limit is
  // set, so the table above never shows them.
  limited.limits = model::PlanLimits{107374182400, 50, 600, 10, -1};
  EXPECT_EQ(limited.summary_lines(), (Lines{"Team plan", "Storage: 0 B of 100.0 GB",
                                            "AI runs this month: 3 of 50, renews 31 Mar",
                                            "AI on audio and video: 0.2 min of 600 min",
                                            "Members per space: up to 10", "Largest file: 0 B"}));
}

model::VersionInfo version(std::uint32_t seq, std::uint64_t size,
                           std::optional<std::string> label = std::nullopt) {
  model::VersionInfo v;
  v.seq = seq;
  v.size = size;
  v.label = std::move(label);
  return v;
}

TEST(DisplayText, VersionNames) {
  EXPECT_EQ(version(3, 0).display_name(), "v3");
  EXPECT_EQ(version(4294967295u, 0, "Final \"cut\"").display_name(),
            "v4294967295 \u201CFinal \"cut\"\u201D");
  EXPECT_EQ(version(1, 0, "").display_name(), "v1 \u201C\u201D");  // a present, empty label
}

TEST(DisplayText, VersionComparison) {
  using Lines = std::vector<std::string>;
  const std::string head = "v1 (1.0 MB) \u2192 v2 \u201CFinal\u201D (1.2 MB)";
  // The byte counts stay fixed while the ratio varies, so the percentage in the text must come
  // from the ratio and not from the counts. 204800 is 200 * 1024, shown as "200.0 KB new".
  auto compare = [](bool same, double ratio) {
    model::VersionCompare c;
    c.a = version(1, 1048576);
    c.b = version(2, 1258291, "Final");
    c.same_content = same;
    c.bytes = model::CompareBytes{0, -7, 204800, ratio};
    return c;
  };
  struct Case {
    model::VersionCompare c;
    Lines lines;
  };
  auto media = compare(false, 0.835);
  media.media = {{"width", 1280, 1920}, {"codec", "h264", "hevc"}, {"hdr", nullptr, true}};
  auto sidecars = compare(true, 1);
  sidecars.sidecars = {{"transcript", "changed", {"text", "words"}}, {"faces", "added", {}}};
  auto both = media;
  both.sidecars = {{"tags", "removed", {"all"}}};
  const std::string shared = "% of v2 \u201CFinal\u201D is shared with v1: 200.0 KB new, 0 B gone";
  // Equal content replaces the percentage line with "Same bytes", whatever the counts say. The
  // ratio is rounded to a whole percent: 0.12506 is 12.506, past the tie, so it gives 13. Media
  // differences come before sidecar ones, and either kind removes the "No metadata differs" line.
  const Case cases[] = {
      {compare(true, 1), {head, "Same bytes", "No metadata differs"}},
      {compare(false, 0.625),
       {head, "62" + shared, "No metadata differs"}},  // 62.5: a tie, to the even number
      {compare(false, 0.875),
       {head, "88" + shared, "No metadata differs"}},  // 87.5: a tie, to the even number
      {compare(false, 0.12506), {head, "13" + shared, "No metadata differs"}},
      {compare(false, 0), {head, "0" + shared, "No metadata differs"}},
      {media,
       {head, "84" + shared, "width: 1280 \u2192 1920", "codec: h264 \u2192 hevc",
        "hdr: \u2013 \u2192 true"}},
      {sidecars,
       {head, "Same bytes", "Metadata transcript changed (text, words)", "Metadata faces added"}},
      {both,
       {head, "84" + shared, "width: 1280 \u2192 1920", "codec: h264 \u2192 hevc",
        "hdr: \u2013 \u2192 true", "Metadata tags removed (all)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.summary_lines(), c.lines);
}

TEST(DisplayText, MediaStatus) {
  struct Case {
    std::optional<nlohmann::json> media;
    std::optional<std::string> range;
  };
  // A range is given just when the media value is an object whose "dynamic_range" is a string. An
  // empty string still counts as present, and an array holding the same words is not searched.
  const Case cases[] = {
      {nlohmann::json{{"dynamic_range", "HDR10"}, {"width", 3840}}, "HDR10"},
      {nlohmann::json{{"dynamic_range", ""}}, ""},
      {nlohmann::json{{"dynamic_range", 10}}, std::nullopt},
      {nlohmann::json{{"dynamic_range", nullptr}}, std::nullopt},
      {nlohmann::json{{"width", 3840}}, std::nullopt},
      {nlohmann::json::array({"dynamic_range", "HDR10"}), std::nullopt},
      {nlohmann::json("HDR10"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    model::MediaStatus m;
    m.media = c.media;
    EXPECT_EQ(m.dynamic_range(), c.range) << (c.media ? c.media->dump() : "none");
  }
  model::MediaStatus m;
  m.renditions = {"thumb", "proxy"};
  EXPECT_TRUE(m.has("proxy"));
  // Rendition names match whole and case-sensitively, so neither a different case nor a prefix is
  // found.
  EXPECT_FALSE(m.has("Proxy"));
  EXPECT_FALSE(m.has("prox"));
  EXPECT_FALSE(model::MediaStatus{}.has(""));
}

TEST(DisplayText, PipelineFilter) {
  auto pipeline = [](std::string glob, std::string prefix, nlohmann::json conditions,
                     std::optional<std::string> after) {
    model::Pipeline p;
    p.path_glob = std::move(glob);
    p.mime_prefix = std::move(prefix);
    p.conditions = std::move(conditions);
    p.after = std::move(after);
    return p;
  };
  struct Case {
    model::Pipeline p;
    std::string text;
  };
  // Empty glob and prefix are left out, and conditions that are null, empty or not an object add
  // nothing; with no parts left the text is "every file". Condition keys sort by byte, so "B"
  // precedes "a", and strings keep their JSON quotes here. An empty but present `after` still
  // prints its word, with a trailing space.
  const Case cases[] = {
      {pipeline("", "", nullptr, std::nullopt), "every file"},
      {pipeline("", "", nlohmann::json::object(), std::nullopt), "every file"},
      {pipeline("", "", nlohmann::json::array({1, 2}), std::nullopt), "every file"},
      {pipeline("/Ep01/**", "video/", {{"width", 1920}, {"codec", "h264"}}, "x"),
       "/Ep01/** video/ codec=\"h264\" width=1920 after x"},
      {pipeline("", "audio/", {{"b", {{"y", 1}, {"x", nullptr}}}, {"B", 2.5}, {"a", true}},
                std::nullopt),
       "audio/ B=2.5 a=true b={\"x\":null,\"y\":1}"},
      {pipeline("*.mov", "", nullptr, ""), "*.mov after "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.p.filter_summary(), c.text);
}

}  // namespace
