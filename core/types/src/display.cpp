/*
 * Turns model values into the short English lines and labels a user reads: sizes, plan and usage,
 * version comparisons, and the filter of a pipeline. The small formatters near the top do the
 * number and date work, and the summary methods join their results with fixed wording. A value
 * that is absent is given a wording of its own or its line is left out, depending on the field.
 * Nothing here changes the objects it reads.
 */
#include "ostravane_types/model/display.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "ostravane_types/json.hpp"
#include "ostravane_types/model/account.hpp"
#include "ostravane_types/model/automation.hpp"
#include "ostravane_types/model/media.hpp"
#include "ostravane_types/model/version.hpp"

namespace ostravane_types::model {
namespace {

// `v` with exactly `decimals` decimals from its exact binary value, an
// exact tie going to the even digit: "1.2" for 1.25.
std::string fixed(double v, int decimals) {
  // Handled by hand because to_chars spells this in lower case and may add a sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point, so the buffer holds it along with the few
  // decimals asked for here.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// For counts stored as signed numbers: a negative one is shown as "0 B", since converting it
// directly would give an enormous size.
std::string human_bytes_signed(std::int64_t n) {
  return human_bytes(n < 0 ? 0 : static_cast<std::uint64_t>(n));
}

// The UTC date of `t`, day without a leading zero and the English month
// abbreviation, with the year ("5 Mar 2026") or without it ("5 Mar").
std::string date_text(const DateTime& t, bool with_year) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "[sign]YYYY-MM-DDThh:mm:ss...Z": the year as the date-time is written.
  const std::string text = t.to_rfc3339_z();
  // The date ends at the 'T'. `date` and `year` are views into `text`, so `text` has to outlive
  // them.
  const std::size_t tee = text.find('T');
  const std::string_view date = std::string_view(text).substr(0, tee);
  // Positions are counted from the end because the year may have a sign or more than four digits.
  // In "2026-03-05", ten characters long, the year is the first 4, the month starts at 5 and the
  // day at 8.
  const std::string_view year = date.substr(0, date.size() - 6);
  const int month = (date[date.size() - 5] - '0') * 10 + (date[date.size() - 4] - '0');
  const int day = (date[date.size() - 2] - '0') * 10 + (date[date.size() - 1] - '0');
  std::string out = std::to_string(day) + " " + kMonths[month - 1];
  if (with_year) {
    out += ' ';
    out += year;
  }
  return out;
}

}  // namespace

// Units are steps of 1024, and below 1024 the exact count is shown: 1023 is "1023 B" and 1536 is
// "1.5 KB".
std::string human_bytes(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  // Division stops at the last unit, so larger values keep growing in terabytes: 2^50 bytes is
  // "1024.0 TB".
  while (x >= 1024.0 && unit + 1 < std::size(kUnits)) {
    x /= 1024.0;
    ++unit;
  }
  return fixed(x, 1) + " " + kUnits[unit];
}

std::string used_of_limit(std::string_view used, const std::optional<std::string>& limit) {
  std::string out(used);
  if (limit)
    out += " of " + *limit;
  else
    out += " (unlimited)";
  return out;
}

// A string is shown without its JSON quotes and null as an en dash; other values appear as their
// JSON text.
std::string value_text(const nlohmann::json& v) {
  if (v.is_null()) return "\u2013";
  if (v.is_string()) return v.get<std::string>();
  return json::dump(v);
}

// Builds the lines in a fixed order: plan, usage, optional limits, then the limits exceeded.
// Repeated neighbours are removed at the end.
std::vector<std::string> Account::summary_lines() const {
  std::vector<std::string> lines;

  std::string plan_line = plan.name + " plan";
  // The two ordinary states are not mentioned. Another status is appended with underscores as
  // spaces, so "past_due" reads "(past due)".
  if (status != "active" && status != "default") {
    std::string shown = status;
    for (char& c : shown) {
      if (c == '_') c = ' ';
    }
    plan_line += " (" + shown + ")";
  }
  if (ends_at) plan_line += ", until " + date_text(*ends_at, true);
  lines.push_back(std::move(plan_line));

  std::optional<std::string> storage_limit;
  // A limit that is absent stays empty here and used_of_limit then writes "(unlimited)".
  if (limits.storage_bytes) storage_limit = human_bytes_signed(*limits.storage_bytes);
  lines.push_back("Storage: " +
                  used_of_limit(human_bytes_signed(usage.stored_bytes), storage_limit));

  // The end of the usage period serves both the "renews" text and the allowance warnings below, so
  // the two dates agree.
  const std::string renews = date_text(usage.period_end, false);
  std::optional<std::string> runs_limit;
  if (limits.ai_runs_month) runs_limit = std::to_string(*limits.ai_runs_month);
  lines.push_back("AI runs this month: " +
                  used_of_limit(std::to_string(usage.ai_runs), runs_limit) + ", renews " + renews);

  std::optional<std::string> minutes_limit;
  if (limits.ai_media_minutes_month) {
    minutes_limit = std::to_string(*limits.ai_media_minutes_month) + " min";
  }
  lines.push_back("AI on audio and video: " +
                  used_of_limit(fixed(usage.ai_media_minutes, 1) + " min", minutes_limit));

  // Unlike the usage lines, these two have no "unlimited" form: without a limit the line is not
  // shown.
  if (limits.members_per_space) {
    lines.push_back("Members per space: up to " + std::to_string(*limits.members_per_space));
  }
  if (limits.max_file_bytes)
    lines.push_back("Largest file: " + human_bytes_signed(*limits.max_file_bytes));

  for (const std::string& entry : over) {
    if (entry == "storage") {
      lines.push_back("Storage is full: saves are refused until space is freed");
    } else if (entry == "ai_runs" || entry == "ai_media_minutes") {
      // Two different entries give this same text, which is why neighbouring duplicates are
      // dropped further down.
      lines.push_back("AI allowance used up until " + renews);
    } else {
      // An entry this code has no wording for is still shown, under its raw name.
      lines.push_back("Over limit: " + entry);
    }
  }

  // A line equal to the one just before it shows once.
  std::vector<std::string> shown;
  shown.reserve(lines.size());
  for (std::string& line : lines) {
    // The comparison must come before the move, which takes the line's text. Equal lines with
    // another line between them both stay.
    if (shown.empty() || shown.back() != line) shown.push_back(std::move(line));
  }
  return shown;
}

// Gives "v3", or "v3 “draft”" when the version has a label.
std::string VersionInfo::display_name() const {
  std::string out = "v";
  out += std::to_string(seq);
  if (label) out += " \u201C" + *label + "\u201D";
  return out;
}

std::vector<std::string> VersionCompare::summary_lines() const {
  std::vector<std::string> lines;
  const std::string name_a = a.display_name();
  const std::string name_b = b.display_name();
  lines.push_back(name_a + " (" + human_bytes(a.size) + ") \u2192 " + name_b + " (" +
                  human_bytes(b.size) + ")");
  if (same_content) {
    lines.push_back("Same bytes");
  } else {
    // The share is rounded to a whole percent with ties going to the even digit: a ratio of 0.125
    // is 12.5 and prints "12%".
    lines.push_back(fixed(bytes.shared_ratio * 100.0, 0) + "% of " + name_b + " is shared with " +
                    name_a + ": " + human_bytes_signed(bytes.only_b) + " new, " +
                    human_bytes_signed(bytes.only_a) + " gone");
  }
  for (const FieldChange& m : media) {
    lines.push_back(m.field + ": " + value_text(m.a) + " \u2192 " + value_text(m.b));
  }
  for (const SidecarChange& s : sidecars) {
    std::string line = "Metadata " + s.namespace_ + " " + s.change;
    if (!s.fields.empty()) {
      line += " (";
      for (std::size_t i = 0; i < s.fields.size(); ++i) {
        if (i > 0) line += ", ";
        line += s.fields[i];
      }
      line += ")";
    }
    lines.push_back(std::move(line));
  }
  // This refers to metadata only, so it can follow "Same bytes" as well as a byte comparison.
  if (media.empty() && sidecars.empty()) lines.push_back("No metadata differs");
  return lines;
}

// Empty when there is no media data, when it is not an object, or when the key is missing or not a
// string, so callers need not check the shape.
std::optional<std::string> MediaStatus::dynamic_range() const {
  if (!media || !media->is_object()) return std::nullopt;
  const auto it = media->find("dynamic_range");
  if (it == media->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool MediaStatus::has(std::string_view kind) const {
  for (const std::string& r : renditions) {
    if (r == kind) return true;
  }
  return false;
}

// Joins the filters that are set with spaces, in a fixed order. Condition values are dumped as
// JSON, so a string keeps its quotes: key="value".
std::string Pipeline::filter_summary() const {
  std::vector<std::string> parts;
  if (!path_glob.empty()) parts.push_back(path_glob);
  if (!mime_prefix.empty()) parts.push_back(mime_prefix);
  if (conditions.is_object()) {
    // The object's keys are held in ascending byte order.
    for (const auto& [key, value] : conditions.items())
      parts.push_back(key + "=" + json::dump(value));
  }
  if (after) parts.push_back("after " + *after);
  // No filter at all means that nothing is excluded.
  if (parts.empty()) return "every file";
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace ostravane_types::model
