#pragma once
// The settings window's catalogue: each pane's title, symbol, search
// keywords and sidebar group (the enum SettingsPane, its raw values and the
// link keywords' `route` are the app model's), the search filter's match,
// the sidebar a filter leaves, and the pane shown after the filter changes.
// Plain functions over the catalogue; main thread only only because the
// localised titles read the text locale.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app/app_model.hpp"

namespace ostravane_app {

// The sidebar's groups, in their order; the raw value is the heading's
// English.
enum class SettingsGroup { ostravane, workspace, system };
std::string_view raw_value(SettingsGroup group);
std::optional<SettingsGroup> settings_group(std::string_view raw);

// Every pane, in catalogue order (the sidebar's, and the filter's fallback).
inline constexpr std::array<SettingsPane, 14> kSettingsPanes = {
    SettingsPane::account,   SettingsPane::general,     SettingsPane::spaces,
    SettingsPane::search,    SettingsPane::ai,          SettingsPane::shortcuts,
    SettingsPane::workspace, SettingsPane::uploads,     SettingsPane::team,
    SettingsPane::plan,      SettingsPane::permissions, SettingsPane::cache,
    SettingsPane::advanced,  SettingsPane::about};

// The pane named exactly by `raw`; none otherwise.
std::optional<SettingsPane> settings_pane(std::string_view raw);

// The English title (the key of its localised text).
std::string_view title(SettingsPane pane);
std::string_view symbol(SettingsPane pane);
// Lower-case English words separated by single spaces; never localised.
std::string_view keywords(SettingsPane pane);
SettingsGroup group(SettingsPane pane);
std::string localized_title(SettingsPane pane);

// The filter's query: the text without white space at either end (every
// Unicode space separator and tabs; line breaks stay), lower-cased.
std::string filter_query(std::string_view filter);
// Whether `pane` passes the filter: an empty query passes every pane;
// otherwise the localised title lower-cased, else the whole keywords text,
// holds the query.
bool matches(SettingsPane pane, std::string_view filter);

// One group of the sidebar with the panes the filter leaves, in catalogue
// order, never `account`.
struct SidebarGroup {
  SettingsGroup group;
  std::vector<SettingsPane> panes;
  bool operator==(const SidebarGroup&) const = default;
};
// The groups in order; a group with no pane left is not there.
std::vector<SidebarGroup> sidebar(std::string_view filter);

// The pane to show once the filter reads `filter`: `shown` while it
// matches; otherwise the first matching pane other than `account`; with no
// match, `shown`.
SettingsPane pane_after_filter(SettingsPane shown, std::string_view filter);

// The detail column. A place is a pane, or one of its sub-tabs
// ("spaces/forks"); the panes with sub-tabs have two.
struct PaneLayout {
  std::vector<std::string> tabs;    // the sub-tabs' titles, shown verbatim; empty: none
  std::vector<std::string> places;  // one per tab (one when none)
};
PaneLayout layout(SettingsPane pane);
// The place shown on tab `tab`: index 1 is the second, any other the first.
std::string place(SettingsPane pane, int tab);

// The first user-perceived character of `name`, upper-cased; empty for an
// empty name.
std::string avatar_initial(std::string_view name);

}  // namespace ostravane_app
