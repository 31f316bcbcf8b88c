#pragma once
// The wording of a space's plan, shared by the Plan & Storage, Account and
// Workspace panes: its badge, its status on a plan line, its notice (trial,
// overdue payment, end, used-up limits), its days, its sizes and the plan
// row's data. Pure functions of the plan, the time passed in (milliseconds
// since 1970) and the text locale (platform/text); dates in the local time
// zone.

#include <cstdint>
#include <optional>
#include <string>

#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

// The notice of a plan: a title and a detail, localised.
struct PlanNotice {
  std::string title;
  std::string detail;
  bool operator==(const PlanNotice&) const = default;
};

// A byte count as the panes show it: the file-style text of the count, of 0
// below 1 ("Zero KB").
std::string plan_size_text(std::int64_t bytes);
// The abbreviated date without time ("Mar 5, 2026"; "2026年3月5日").
std::string plan_date(std::int64_t ms);
// The month and day ("Mar 5"; "3月5日").
std::string plan_day(std::int64_t ms);

// "Trial ends Mar 5, 2026", "Trial", "Payment overdue", "Ends Mar 5, 2026",
// "Cancelled", or none for any other status.
std::optional<std::string> plan_badge(const ostravane_ffi::FfiPlan& plan);
// The badge, except for a trial with an end: the days left, counted up
// ("Trial — 2 days left", "Trial — 1 day left", "Trial ended").
std::optional<std::string> plan_status_text(const ostravane_ffi::FfiPlan& plan,
                                            std::int64_t now_ms);
// Used-up limits first, then trial, overdue payment and end; none else.
std::optional<PlanNotice> plan_notice(const ostravane_ffi::FfiPlan& plan, std::int64_t now_ms);
// A used-up limit's name: "storage", "AI runs", "AI media minutes", or the
// key with "_" as spaces.
std::string plan_limit_name(const std::string& key);

// "Ostravane " and the plan's name, then " · " and the status text when
// there is one.
std::string plan_line(const ostravane_ffi::FfiPlan& plan, std::int64_t now_ms);
// The row's storage: the size used, with " of " and the limit when there is
// one.
std::string plan_storage_text(const ostravane_ffi::FfiPlan& plan);
// The meter's usage: "1.2 GB used" without a limit, "1.2 GB of 5 GB used"
// with one.
std::string plan_usage_text(const ostravane_ffi::FfiPlan& plan);
// What is left of the limit, 0 once reached or passed; none without a
// limit.
std::optional<std::int64_t> plan_available(const ostravane_ffi::FfiPlan& plan);

// One space's plan in a row: the space's name, the plan line and the
// storage text.
struct SpacePlanRow {
  std::string space_id;
  std::string title;
  std::string line;
  std::string storage;
  bool operator==(const SpacePlanRow&) const = default;
};
SpacePlanRow space_plan_row(const ostravane_ffi::FfiPlan& plan, std::int64_t now_ms);

}  // namespace ostravane_app
