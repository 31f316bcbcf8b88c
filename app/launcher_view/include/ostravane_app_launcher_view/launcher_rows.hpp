#pragma once
// The launcher view's rules that are not the view model's state: the
// header's placeholder, a row's icon and text block, the empty state, the
// Get started progress and a row's position. Pure functions; texts come
// localised.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app/launcher_model.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app::launcher_rows {

// The search field's placeholder on a route ("Search or ask Ostravane").
std::string placeholder(LauncherRoute::Kind route);

// How a row draws its icon. `frame`: "tile" (30 × 30 on a faint rounded
// square), "column" (26 wide), "box" (30 × 30), "clip" (the clip's own
// tile) or "none" (a file result draws its own picture).
struct IconSpec {
  std::string symbol;
  int size = 14;
  std::string weight;  // "medium" or "regular"
  std::string colour;  // "secondary", "accent", "danger", "success"
  std::string frame;
  bool operator==(const IconSpec&) const = default;
};
IconSpec icon(const LauncherItem& item);
// By state first (failed, paused, done, cancelled), then by direction.
IconSpec transfer_icon(const ostravane_ffi::FfiTransfer& transfer);

// The transfer's bar: while active, preparing, paused or retrying with a
// total that is not 0.
bool shows_bar(const ostravane_ffi::FfiTransfer& transfer);
// The row's smallest height: 58 with a transfer, else 46.
int min_height(const LauncherItem& item);
// The Return badge: on the selected row when it has no transfer.
bool return_badge(const LauncherItem& item, bool selected);
// The position of the first item with `id`; -1 when none has it.
int row_index(const std::vector<LauncherItem>& items, std::string_view id);

// What the list shows when no section holds an item.
struct EmptyState {
  std::string symbol;      // empty: none
  std::string title;       // 14 pt medium; empty: none
  std::string note;        // 12 pt secondary; empty: none
  std::string text;        // 13 pt secondary (the search routes); empty: none
  bool spotlight = false;  // "Search the rest of this Mac in Spotlight"
  bool operator==(const EmptyState&) const = default;
};
struct EmptyInputs {
  LauncherRoute::Kind route = LauncherRoute::Kind::root;
  std::string query;  // as typed
  bool searching = false;
  bool server_down = false;
  bool clipboard_enabled = true;
  // The desktop has a search of its own to hand the query to.
  bool can_show_search = false;
};
EmptyState empty_state(const EmptyInputs& in);

// The Get started progress: "Completed d/5" and the fill, max(8, d × 90 ÷ 5).
std::string progress_text(int done);
double progress_fill(int done);

}  // namespace ostravane_app::launcher_rows
