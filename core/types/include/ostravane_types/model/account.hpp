#pragma once
// Plans, limits and use of a space, and organisations.  Each space has its
// own plan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// The limits of a plan; an absent limit is unlimited.  Every field may be
// left off the end of the array form ("[]" is five absent limits).
struct PlanLimits {
  std::optional<std::int64_t> storage_bytes;
  std::optional<std::int64_t> ai_runs_month;
  std::optional<std::int64_t> ai_media_minutes_month;  // minutes of media the AI may process
  std::optional<std::int64_t> members_per_space;
  std::optional<std::int64_t> max_file_bytes;  // the largest file allowed
  bool operator==(const PlanLimits&) const = default;
};

constexpr auto json_record(const PlanLimits*) {
  using namespace json;
  return record<PlanLimits>(
      "PlanLimits", field<&PlanLimits::storage_bytes>("storage_bytes", optional_tail),
      field<&PlanLimits::ai_runs_month>("ai_runs_month", optional_tail),
      field<&PlanLimits::ai_media_minutes_month>("ai_media_minutes_month", optional_tail),
      field<&PlanLimits::members_per_space>("members_per_space", optional_tail),
      field<&PlanLimits::max_file_bytes>("max_file_bytes", optional_tail));
}

// A plan as offered; its limits stand as keys of the same object, after its
// own fields.  Read from the object form only: the own fields are settled
// ("id", then "name") before any limit is looked at.
struct Plan {
  std::string id;  // plain text
  std::string name;
  std::string description;
  std::int64_t price_cents = 0;
  std::int64_t price_yearly_cents = 0;
  std::string currency;
  bool per_member = false;  // the price is per member
  bool public_ = false;     // "public"
  PlanLimits limits;
  bool operator==(const Plan&) const = default;
};

constexpr auto json_record(const Plan*) {
  using namespace json;
  return record<Plan>("Plan", field<&Plan::id>("id"), field<&Plan::name>("name"),
                      field<&Plan::description>("description", defaulted),
                      field<&Plan::price_cents>("price_cents", defaulted),
                      field<&Plan::price_yearly_cents>("price_yearly_cents", defaulted),
                      field<&Plan::currency>("currency", defaulted),
                      field<&Plan::per_member>("per_member", defaulted),
                      field<&Plan::public_>("public", defaulted),
                      field<&Plan::limits>("", flattened));
}

// What a space used in the current period.
struct PlanUsage {
  std::int64_t stored_bytes = 0;
  std::int64_t ai_runs = 0;
  double ai_media_minutes = 0;
  DateTime period_start;
  DateTime period_end;
  bool operator==(const PlanUsage&) const = default;
};

constexpr auto json_record(const PlanUsage*) {
  using namespace json;
  return record<PlanUsage>("PlanUsage", field<&PlanUsage::stored_bytes>("stored_bytes"),
                           field<&PlanUsage::ai_runs>("ai_runs"),
                           field<&PlanUsage::ai_media_minutes>("ai_media_minutes"),
                           field<&PlanUsage::period_start>("period_start"),
                           field<&PlanUsage::period_end>("period_end"));
}

// The plan, limits and use of one space.
struct Account {
  id::SpaceId space_id;
  std::string space_name;
  std::optional<id::UserId> owner_id;
  Plan plan;
  std::string status;  // "active", "trialing", "past_due", "canceled", "default"; not checked
  std::optional<DateTime> ends_at;  // when a trial or a cancelled plan ends
  PlanLimits limits;                // the limits in force
  PlanUsage usage;
  std::vector<std::string> over;  // limits used up: "storage", "ai_runs", "ai_media_minutes"

  // The lines that describe the account to a person, in English:
  //   "Team plan (past due), until 5 Mar 2026"
  //   "Storage: 1.5 GB of 100.0 GB"
  //   "AI runs this month: 3 (unlimited), renews 1 Apr"
  //   "AI on audio and video: 12.5 min of 600 min"
  //   "Members per space: up to 10"            (when limited)
  //   "Largest file: 5.0 GB"                   (when limited)
  // then one line per entry of `over`, a line equal to the one before it
  // dropped.
  std::vector<std::string> summary_lines() const;

  bool operator==(const Account&) const = default;
};

// The array form has 8 or 9 elements (`over` may be left off).
constexpr auto json_record(const Account*) {
  using namespace json;
  return record<Account>("Account", field<&Account::space_id>("space_id"),
                         field<&Account::space_name>("space_name", defaulted),
                         field<&Account::owner_id>("owner_id", optional_tail),
                         field<&Account::plan>("plan"), field<&Account::status>("status"),
                         field<&Account::ends_at>("ends_at", optional_tail),
                         field<&Account::limits>("limits"), field<&Account::usage>("usage"),
                         field<&Account::over>("over", defaulted));
}

// An organisation as its members see it.
struct Org {
  std::string id;  // plain text
  std::string name;
  std::string role;  // the caller's role as the service words it: owner, admin, member
  std::uint32_t members = 0;
  std::uint32_t teams = 0;
  std::uint32_t spaces = 0;
  DateTime created_at;
  bool operator==(const Org&) const = default;
};

constexpr auto json_record(const Org*) {
  using namespace json;
  return record<Org>("Org", field<&Org::id>("id"), field<&Org::name>("name"),
                     field<&Org::role>("role"), field<&Org::members>("members"),
                     field<&Org::teams>("teams"), field<&Org::spaces>("spaces"),
                     field<&Org::created_at>("created_at"));
}

}  // namespace ostravane_types::model
