/*
 * Maps a transfer to the values its row displays. The small functions each decide one aspect from
 * the state, direction, total or node id, and row() gathers their answers under the keys the view
 * reads. Nothing is kept between calls, so a changed transfer needs a new row.
 */
#include "ostravane_app_panel/transfer_row.hpp"

#include <QString>

#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::transfer_row {

using ostravane_ffi::FfiTransfer;

// State goes before direction. A retrying upload keeps its up arrow and shows the retry only by
// its orange tint.
std::string_view icon(const FfiTransfer& t) {
  if (t.state == "done") return "checkmark.circle.fill";
  if (t.state == "failed") return "exclamationmark.circle.fill";
  if (t.state == "paused") return "pause.circle";
  return t.direction == "up" ? "arrow.up.circle" : "arrow.down.circle";
}

std::string_view tint(const FfiTransfer& t) {
  if (t.state == "done") return "green";
  if (t.state == "failed") return "red";
  if (t.state == "paused" || t.state == "retrying") return "orange";
  return "accent";
}

// A total of 0 gives nothing to measure against, so even an active transfer then has no bar.
bool shows_progress(const FfiTransfer& t) {
  return (t.state == "active" || t.state == "paused" || t.state == "retrying") && t.total != 0;
}

bool can_reveal(const FfiTransfer& t) { return t.node_id.has_value(); }

// A missing node id becomes an empty string here, so canReveal is what tells whether there is one.
QVariantMap row(const FfiTransfer& t) {
  const auto text = [](std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  };
  return {
      {"id", QString::fromStdString(t.id)},
      {"spaceId", QString::fromStdString(t.space_id)},
      {"nodeId", QString::fromStdString(t.node_id.value_or(""))},
      {"name", QString::fromStdString(t.name)},
      {"icon", text(icon(t))},
      {"tint", text(tint(t))},
      {"done", t.state == "done"},
      {"showsProgress", shows_progress(t)},
      {"progressDone", static_cast<double>(t.done)},
      {"progressTotal", static_cast<double>(t.total)},
      {"detail", QString::fromStdString(ostravane_kit::TransferFormat::detail(t))},
      {"failed", t.state == "failed"},
      {"canReveal", can_reveal(t)},
      {"revealTooltip", QString::fromStdString(ostravane_platform::localized("Show in Finder"))},
  };
}

}  // namespace ostravane_app::transfer_row
