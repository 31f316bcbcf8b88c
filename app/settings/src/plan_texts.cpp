/*
 * Turns a space's plan into the localized texts that settings views show: sizes, dates, status,
 * notices and usage. The functions keep no state and build on each other: plan_status_text falls
 * back to plan_badge, plan_line adds the status to the name, and space_plan_row gathers the
 * results for one list row. Where time matters the caller passes the current time in milliseconds,
 * so one plan and one time give one day count. An absent storage limit means unlimited throughout.
 */
#include "ostravane_app_settings/plan_texts.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiPlan;
using ostravane_platform::localized;

// The date of `ms` by an ICU skeleton, in the text locale and the local
// time zone; empty when ICU has no pattern for it.
std::string skeleton_date(std::int64_t ms, const char* skeleton) {
  // Every text locale other than "zh-Hans" gets US English dates.
  const icu::Locale locale = ostravane_platform::text_locale() == "zh-Hans"
                                 ? icu::Locale("zh", "CN", "", "")
                                 : icu::Locale("en", "US");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !generator) return {};
  // A skeleton names only the fields wanted; the generator puts them in the locale's order with
  // its punctuation. "yMMMd" gives a date like "Mar 5, 2025" in US English.
  const icu::UnicodeString pattern =
      generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  // The format takes ownership of the zone that createDefault allocates, so it must not be deleted
  // here.
  format.adoptTimeZone(icu::TimeZone::createDefault());
  icu::UnicodeString text;
  format.format(static_cast<UDate>(ms), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string plan_size_text(std::int64_t bytes) {
  // Zero and negative counts become 0 before the cast, as a negative number would wrap to a huge
  // unsigned one.
  return ostravane_kit::CacheSizes::format(bytes >= 1 ? static_cast<std::uint64_t>(bytes) : 0);
}

std::string plan_date(std::int64_t ms) { return skeleton_date(ms, "yMMMd"); }
std::string plan_day(std::int64_t ms) { return skeleton_date(ms, "MMMd"); }

std::optional<std::string> plan_badge(const FfiPlan& plan) {
  if (plan.status == "trialing") {
    if (plan.ends_at_ms) return localized("Trial ends %@", {plan_date(*plan.ends_at_ms)});
    return localized("Trial");
  }
  if (plan.status == "past_due") return localized("Payment overdue");
  if (plan.status == "canceled") {
    if (plan.ends_at_ms) return localized("Ends %@", {plan_date(*plan.ends_at_ms)});
    return localized("Cancelled");
  }
  // Any other status has no badge, and plan_line then shows the name alone.
  return std::nullopt;
}

std::optional<std::string> plan_status_text(const FfiPlan& plan, std::int64_t now_ms) {
  // Only a trial with a known end can be counted down; everything else takes the badge text.
  if (plan.status != "trialing" || !plan.ends_at_ms) return plan_badge(plan);
  const double seconds_left =
      static_cast<double>(*plan.ends_at_ms) / 1000.0 - static_cast<double>(now_ms) / 1000.0;
  // A started day counts as a whole one: 90,000 seconds left is about 1.04 days and reads as 2,
  // while 3,600 seconds reads as 1. At or past the end the result is 0 or less, which means the
  // trial has ended.
  const auto days = static_cast<std::int64_t>(std::ceil(seconds_left / 86400.0));
  if (days < 1) return localized("Trial ended");
  if (days == 1) return localized("Trial — 1 day left");
  return localized("Trial — %lld days left", {days});
}

std::string plan_limit_name(const std::string& key) {
  if (key == "storage") return localized("storage");
  if (key == "ai_runs") return localized("AI runs");
  if (key == "ai_media_minutes") return localized("AI media minutes");
  // An unknown key is still made readable, though not translated: "team_seats" becomes "team
  // seats".
  std::string name = key;
  for (auto& c : name) {
    if (c == '_') c = ' ';
  }
  return name;
}

std::optional<PlanNotice> plan_notice(const FfiPlan& plan, std::int64_t now_ms) {
  // Used-up limits come before any status, so a trial that is over its storage gets this notice
  // and not the one about its end.
  if (!plan.over.empty()) {
    std::string limits = plan_limit_name(plan.over.front());
    for (std::size_t i = 1; i < plan.over.size(); ++i) {
      // Each name is joined to the text so far: "storage" and "ai_runs" give "storage and AI
      // runs", and a third adds another "and".
      limits = localized("%@ and %@", {limits, plan_limit_name(plan.over[i])});
    }
    return PlanNotice{
        localized("%@ has used up its %@", {plan.space_name, limits}),
        localized("Uploads may stop until you choose a bigger plan or free up space.")};
  }
  if (plan.status == "trialing") {
    PlanNotice notice;
    notice.title = plan_status_text(plan, now_ms).value_or(localized("Trial"));
    notice.detail =
        plan.ends_at_ms
            ? localized("Your trial ends on %@. Choose a plan anytime to keep its storage.",
                        {plan_day(*plan.ends_at_ms)})
            : localized("Choose a plan anytime to keep its storage.");
    return notice;
  }
  if (plan.status == "past_due") {
    return PlanNotice{localized("Payment overdue"),
                      localized("Update your payment on the web to keep your plan.")};
  }
  if (plan.status == "canceled") {
    return PlanNotice{
        localized("Plan cancelled"),
        plan.ends_at_ms
            ? localized("Your plan ends on %@. Choose a plan anytime to pick it up again.",
                        {plan_day(*plan.ends_at_ms)})
            : localized("Your plan has ended. Choose a plan anytime to pick it up again.")};
  }
  return std::nullopt;
}

std::string plan_line(const FfiPlan& plan, std::int64_t now_ms) {
  std::string line = "Ostravane " + plan.name;
  // The status follows a middle dot, as in "Ostravane Team · Payment overdue".
  if (auto status = plan_status_text(plan, now_ms)) line += " \u00b7 " + *status;
  return line;
}

std::string plan_storage_text(const FfiPlan& plan) {
  if (!plan.storage_limit) return plan_size_text(plan.storage_used);
  return plan_size_text(plan.storage_used) + " of " + plan_size_text(*plan.storage_limit);
}

std::string plan_usage_text(const FfiPlan& plan) {
  if (!plan.storage_limit) return localized("%@ used", {plan_size_text(plan.storage_used)});
  return plan_size_text(plan.storage_used) + " of " + plan_size_text(*plan.storage_limit) + " used";
}

std::optional<std::int64_t> plan_available(const FfiPlan& plan) {
  if (!plan.storage_limit) return std::nullopt;
  // Use beyond the limit leaves 0 and not a negative rest: 120 used of 100 gives 0, 30 of 100
  // gives 70. No value means there is no limit, which differs from nothing left.
  return plan.storage_used >= *plan.storage_limit ? 0 : *plan.storage_limit - plan.storage_used;
}

SpacePlanRow space_plan_row(const FfiPlan& plan, std::int64_t now_ms) {
  // The values are matched by position, and all four are strings, so a swapped pair would still
  // compile.
  return {plan.space_id, plan.space_name, plan_line(plan, now_ms), plan_storage_text(plan)};
}

}  // namespace ostravane_app
