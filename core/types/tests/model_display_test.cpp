// The texts made from the model's records: byte counts, JSON values and the
// account's lines.
#include <gtest/gtest.h>

#include "ostravane_types/json.hpp"
#include "ostravane_types/model/account.hpp"
#include "ostravane_types/model/display.hpp"

namespace {
using namespace ostravane_types;
using model::human_bytes;

TEST(DisplayText, HumanBytes) {
  struct Case {
    std::uint64_t n;
    std::string text;
  };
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

model::Account account(std::string status, std::vector<std::string> over = {}) {
  model::Account a;
  a.space_id = id::SpaceId::from_str("spc_01HZY3J5W6KQ9X8M2N4P7R0STV").value();
  a.plan.name = "Team";
  a.status = std::move(status);
  a.usage.stored_bytes = 1610612736;
  a.usage.ai_runs = 3;
  a.usage.ai_media_minutes = 12.25;
  a.usage.period_end = DateTime::parse_rfc3339("2024-04-01T00:30:00+02:00").value();  // 31 Mar in UTC
  a.over = std::move(over);
  return a;
}

TEST(DisplayText, AccountSummary) {
  using Lines = std::vector<std::string>;
  const Lines base = {"Storage: 1.5 GB (unlimited)", "AI runs this month: 3 (unlimited), renews 31 Mar",
                      "AI on audio and video: 12.2 min (unlimited)"};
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
  const Case cases[] = {
      {account("active"), plus("Team plan")},
      {account("default"), plus("Team plan")},
      {account("Active"), plus("Team plan (Active)")},
      {account("past_due"), plus("Team plan (past due)")},
      {trial, plus("Team plan (trialing), until 6 Mar 2026")},
      {early, plus("Team plan (canceled), until 9 Jan 0999")},
      {account("active", {"ai_runs", "ai_media_minutes"}), plus("Team plan", {allowance})},
      {account("active", {"ai_runs", "storage", "ai_media_minutes"}), plus("Team plan", {allowance, full, allowance})},
      {account("active", {"storage", "storage", "seats", "seats", "members"}),
       plus("Team plan", {full, "Over limit: seats", "Over limit: members"})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.summary_lines(), c.lines) << c.a.status;

  // Every limit set; negative counts show as 0 B.
  auto limited = account("active");
  limited.usage.stored_bytes = -5;
  limited.usage.ai_media_minutes = 0.25;
  limited.limits = model::PlanLimits{107374182400, 50, 600, 10, -1};
  EXPECT_EQ(limited.summary_lines(), (Lines{"Team plan", "Storage: 0 B of 100.0 GB",
                                            "AI runs this month: 3 of 50, renews 31 Mar",
                                            "AI on audio and video: 0.2 min of 600 min", "Members per space: up to 10",
                                            "Largest file: 0 B"}));
}

}  // namespace
