/*
 * Works out what a launcher row, the empty list and the Get started bar show, from the values
 * passed in; nothing is kept between calls. An item's transfer steers several answers at once: its
 * icon, a taller row and the loss of the Return badge, so these change together. Transfer states
 * and directions are plain strings compared exactly, and an unknown one falls through to a default
 * instead of failing.
 */
#include "ostravane_app_launcher_view/launcher_rows.hpp"

#include <algorithm>

#include "ostravane_app/search_model.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::launcher_rows {

using Kind = LauncherRoute::Kind;
using ostravane_ffi::FfiTransfer;
using ostravane_platform::localized;

std::string placeholder(Kind route) {
  switch (route) {
    case Kind::root:
      return localized("Search or ask Ostravane");
    case Kind::uploads:
      return localized("Search uploads");
    case Kind::spaces:
      return localized("Search drives");
    case Kind::team:
      return localized("Search people");
    case Kind::activity:
      return localized("Search activity");
    case Kind::clipboard:
      return localized("Search clipboard");
    case Kind::windows:
      return localized("Search layouts");
    case Kind::chooseSpace:
      return localized("Search spaces");
  }
  return {};
}

// The state is tested before the direction, so a failed upload shows the triangle and not the up
// arrow. Any state not named here counts as moving, and any direction other than "up" draws the
// down arrow.
IconSpec transfer_icon(const FfiTransfer& transfer) {
  const auto box = [](std::string symbol, std::string colour) {
    return IconSpec{std::move(symbol), 18, "regular", std::move(colour), "box"};
  };
  if (transfer.state == "failed") return box("exclamationmark.triangle.fill", "danger");
  if (transfer.state == "paused") return box("pause.circle.fill", "secondary");
  if (transfer.state == "done") return box("checkmark.circle.fill", "success");
  if (transfer.state == "cancelled") return box("xmark.circle", "secondary");
  if (transfer.direction == "up") return box("arrow.up.circle.fill", "accent");
  return box("arrow.down.circle.fill", "accent");
}

IconSpec icon(const LauncherItem& item) {
  using IconKind = LauncherItem::Icon::Kind;
  switch (item.icon.kind) {
    case IconKind::symbol:
      return {item.icon.symbol, 14, "medium", "secondary", "tile"};
    case IconKind::check:
      return item.icon.done ? IconSpec{"checkmark.circle.fill", 18, "regular", "accent", "column"}
                            : IconSpec{"circle", 18, "regular", "secondary", "column"};
    case IconKind::transfer:
      // The icon's transfer is the item's.
      if (item.transfer) return transfer_icon(*item.transfer);
      // An icon marked as a transfer on an item that has none is drawn from a default record, so
      // nothing empty is dereferenced.
      return transfer_icon(FfiTransfer{});
    case IconKind::clip:
      return {{}, 0, {}, {}, "clip"};
    case IconKind::hit:
      return {{}, 0, {}, {}, "none"};
  }
  return {};
}

bool shows_bar(const FfiTransfer& transfer) {
  static constexpr std::string_view kMoving[] = {"active", "preparing", "paused", "retrying"};
  // The bar's value is done over total, so a total of 0 must show no bar. Finished, failed and
  // cancelled transfers have none either, whatever their total.
  return transfer.total != 0 && std::ranges::find(kMoving, transfer.state) != std::end(kMoving);
}

int min_height(const LauncherItem& item) { return item.transfer ? 58 : 46; }

bool return_badge(const LauncherItem& item, bool selected) { return selected && !item.transfer; }

int row_index(const std::vector<LauncherItem>& items, std::string_view id) {
  const auto found = std::ranges::find_if(items, [&](const auto& i) { return i.id == id; });
  return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

EmptyState empty_state(const EmptyInputs& in) {
  // A query of spaces alone counts as empty, and the messages quote the text without its outer
  // spaces.
  const std::string trimmed(trim_spaces(in.query));
  // The routes with a case return here, so `searching` and `server_down` have no effect on them.
  switch (in.route) {
    case Kind::clipboard:
      return {"doc.on.clipboard",
              trimmed.empty() ? localized("Nothing copied yet")
                              : localized("Nothing copied matches “%@”", {trimmed}),
              in.clipboard_enabled
                  ? localized("Text, links, images and files you copy show up here. They stay "
                              "on this Mac.")
                  : localized("Clipboard history is off. Turn it on in Settings › Clipboard."),
              {},
              false};
    case Kind::activity:
      return {{}, localized("Nothing has changed yet"), {}, {}, false};
    case Kind::uploads:
      return {"arrow.up.circle",
              localized("No upload activity"),
              localized("Files you bring into a space show their progress here."),
              {},
              false};
    default:
      break;
  }
  // Must come before the messages below, or the list would say that nothing matches while answers
  // are still due.
  if (in.searching) return {{}, {}, {}, localized("Searching…"), false};
  EmptyState out;
  out.text = in.server_down
                 ? localized("Nothing on this Mac matches, and the server can't be reached.")
                 : localized("Nothing matches “%@”.", {trimmed});
  // Offered on the root route even when the server is down, but not during a search, which has
  // returned above.
  out.spotlight = in.route == Kind::root && in.can_show_search;
  return out;
}

std::string progress_text(int done) {
  // Both numbers are made 64-bit to fit the %lld in the text.
  return localized("Completed %lld/%lld", {static_cast<std::int64_t>(done), std::int64_t{5}});
}

// The floor keeps a sliver visible at 0, where the product is 0; 1 gives 18 and 5 gives the full
// 90. There is no upper limit: 6 would give 108, so `done` has to stay within 5.
double progress_fill(int done) { return std::max(8.0, done * 90.0 / 5.0); }

}  // namespace ostravane_app::launcher_rows
