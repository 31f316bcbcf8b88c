#include "ostravane_kit/preview_progress.hpp"

#include <cmath>
#include <cstdio>

namespace ostravane_kit {
namespace {

constexpr const char* kStarting = "Starting…";

// Rounded to the nearest whole number, halves away from zero, written in
// full (a printf conversion would round halves to even).
std::string whole(double value) {
  double r = std::round(value);
  // A value just below zero rounds to a negative zero: written as "0".
  if (r == 0.0) r = 0.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", r);
  return buffer;
}

}  // namespace

std::string PreviewProgress::text(const std::optional<ostravane_ffi::FfiPreviewStatus>& status) {
  if (!status) return kStarting;
  if (status->state == "queued") {
    if (status->ahead > 0) return std::to_string(status->ahead) + " ahead in the queue";
    return kStarting;
  }
  std::string out;
  if (status->progress) out = whole(*status->progress * 100.0) + "%";
  if (status->eta_s) {
    if (!out.empty()) out += " · ";
    out += "about " + eta(*status->eta_s) + " left";
  }
  return out.empty() ? kStarting : out;
}

std::string PreviewProgress::eta(std::uint64_t s) {
  if (s < 90) {
    auto n = static_cast<std::uint64_t>(std::round(static_cast<double>(s) / 5.0)) * 5;
    if (n < 6) n = 5;
    return std::to_string(n) + " s";
  }
  return std::to_string(static_cast<std::uint64_t>(std::round(static_cast<double>(s) / 60.0))) +
         " min";
}

std::optional<std::string> PreviewProgress::range_label(
    const std::optional<ostravane_ffi::FfiPreviewStatus>& status) {
  if (!status || !status->dynamic_range) return std::nullopt;
  const std::string& range = *status->dynamic_range;
  if (range == "pq" || range == "hlg") return "HDR → SDR preview";
  if (range == "log") return "Log → Rec.709 preview";
  if (range == "wide") return "BT.2020 → Rec.709 preview";
  return std::nullopt;
}

}  // namespace ostravane_kit
