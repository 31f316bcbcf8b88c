/*
 * Holds the fixed catalogue of settings panes and the pure functions that look things up in it. A
 * typed filter is normalised by lower_query and tested by matches, on which both the sidebar's
 * contents and the choice of the pane to show depend. A pane and a tab number become a place, the
 * string key by which a view is later found. Nothing here keeps state between calls.
 */
#include "ostravane_app_settings/settings_pane.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

struct PaneEntry {
  std::string_view title;
  std::string_view symbol;
  SettingsGroup group;
  std::string_view keywords;
};

// In the enum's order.
constexpr std::array<PaneEntry, 14> kCatalogue = {{
    {"Account", "person.crop.circle", SettingsGroup::ostravane,
     "profile email sign out subscription plan trial"},
    {"General", "gearshape", SettingsGroup::ostravane,
     "login startup hotkey appearance dark light theme logo motion clipboard history retention "
     "updates version diagnostics failure reports"},
    {"Spaces", "folder", SettingsGroup::ostravane,
     "folder create rename finder forks branch copy merge"},
    {"Search", "magnifyingglass", SettingsGroup::ostravane,
     "launcher spotlight index get started clipboard history paste copy retention password"},
    {"AI Apps", "sparkles", SettingsGroup::ostravane,
     "ai mcp claude code codex cursor connector connected apps oauth integrations"},
    {"Shortcuts", "command", SettingsGroup::ostravane, "keys keyboard hotkey launcher"},
    {"Workspace", "building.2", SettingsGroup::workspace,
     "organization org automations pipelines actions sso"},
    {"Uploads", "arrow.up.circle", SettingsGroup::workspace,
     "transfers speed bandwidth limit pause"},
    {"Team", "person.2", SettingsGroup::workspace,
     "members people invite roles share presence viewing editing"},
    {"Plan & Storage", "chart.bar", SettingsGroup::workspace,
     "storage usage billing trial quota limit upgrade"},
    {"Permissions", "hand.raised", SettingsGroup::system,
     "notifications accessibility finder extension login"},
    {"Cache", "internaldrive", SettingsGroup::system, "disk downloaded offline pinned clear"},
    {"Advanced", "slider.horizontal.3", SettingsGroup::system,
     "server logs troubleshooting devices computers uninstall"},
    {"About", "info.circle", SettingsGroup::system,
     "version update changelog web welcome tour onboarding"},
}};

// The enum's numeric value is the index, so a new pane must take the same position in the enum and
// in kCatalogue, or titles, symbols and groups shift to the wrong pane.
const PaneEntry& entry(SettingsPane pane) { return kCatalogue[static_cast<std::size_t>(pane)]; }

// Tabs and Unicode space separators count, such as the no-break space; line breaks do not and stay
// in the query.
bool trimmed_away(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Trims both ends but keeps inner blanks, so "  Sign Out " becomes "sign out". A filter of blanks
// alone becomes empty, which matches treats as no filter.
QString lower_query(std::string_view filter) {
  const QString text = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()));
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && trimmed_away(text[begin])) ++begin;
  while (end > begin && trimmed_away(text[end - 1])) --end;
  return text.mid(begin, end - begin).toLower();
}

}  // namespace

std::string_view raw_value(SettingsGroup group) {
  switch (group) {
    case SettingsGroup::ostravane:
      return "Ostravane";
    case SettingsGroup::workspace:
      return "Workspace";
    case SettingsGroup::system:
      return "System";
  }
  return "";
}

std::optional<SettingsGroup> settings_group(std::string_view raw) {
  for (const auto g : {SettingsGroup::ostravane, SettingsGroup::workspace, SettingsGroup::system}) {
    // The comparison is exact and case-sensitive: "Workspace" is found, "workspace" gives nullopt.
    if (raw_value(g) == raw) return g;
  }
  return std::nullopt;
}

std::optional<SettingsPane> settings_pane(std::string_view raw) {
  for (const auto pane : kSettingsPanes) {
    if (raw_value(pane) == raw) return pane;
  }
  return std::nullopt;
}

std::string_view title(SettingsPane pane) { return entry(pane).title; }
std::string_view symbol(SettingsPane pane) { return entry(pane).symbol; }
std::string_view keywords(SettingsPane pane) { return entry(pane).keywords; }
SettingsGroup group(SettingsPane pane) { return entry(pane).group; }

std::string localized_title(SettingsPane pane) {
  return ostravane_platform::localized(title(pane));
}

std::string filter_query(std::string_view filter) { return lower_query(filter).toStdString(); }

// The whole query must occur as one substring of the localized title or the keywords: "sign out"
// finds the account pane, "out sign" finds no keywords. Keywords are neither lowercased nor
// localized here, so catalogue entries must be written in lowercase to be found.
bool matches(SettingsPane pane, std::string_view filter) {
  const QString query = lower_query(filter);
  if (query.isEmpty()) return true;
  if (QString::fromStdString(localized_title(pane)).toLower().contains(query)) return true;
  const auto words = keywords(pane);
  return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size())).contains(query);
}

std::vector<SidebarGroup> sidebar(std::string_view filter) {
  std::vector<SidebarGroup> out;
  for (const auto g : {SettingsGroup::ostravane, SettingsGroup::workspace, SettingsGroup::system}) {
    SidebarGroup section{g, {}};
    for (const auto pane : kSettingsPanes) {
      // The account pane never gets a sidebar row, even when its keywords match.
      if (pane != SettingsPane::account && group(pane) == g && matches(pane, filter))
        section.panes.push_back(pane);
    }
    // A group without a matching pane is dropped, so no heading stands alone.
    if (!section.panes.empty()) out.push_back(std::move(section));
  }
  return out;
}

// Keeps the shown pane while it still matches, which includes the account pane. Otherwise the
// first match in kSettingsPanes order wins, and with no match at all the shown pane stays.
SettingsPane pane_after_filter(SettingsPane shown, std::string_view filter) {
  if (matches(shown, filter)) return shown;
  for (const auto pane : kSettingsPanes) {
    if (pane != SettingsPane::account && matches(pane, filter)) return pane;
  }
  return shown;
}

// Where there are tabs, tabs and places run in parallel: tab 1 of the spaces pane is "Forks" and
// its place ends in "/forks". Panes without tabs still have one place, which place() relies on
// when it takes the front.
PaneLayout layout(SettingsPane pane) {
  const std::string name(raw_value(pane));
  switch (pane) {
    case SettingsPane::spaces:
      return {{"Spaces", "Forks"}, {name, name + "/forks"}};
    case SettingsPane::search:
      return {{"Search", "Clipboard"}, {name, name + "/clipboard"}};
    case SettingsPane::workspace:
      return {{"Workspace", "Automations"}, {name, name + "/automations"}};
    case SettingsPane::advanced:
      return {{"General", "Devices"}, {name, name + "/devices"}};
    default:
      return {{}, {name}};
  }
}

std::string place(SettingsPane pane, int tab) {
  const auto l = layout(pane);
  // Any tab other than 1, or tab 1 on a pane without tabs, falls back to the first place.
  if (tab == 1 && l.places.size() > 1) return l.places[1];
  return l.places.front();
}

std::string avatar_initial(std::string_view name) {
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (text.isEmpty()) return {};
  // A grapheme may span several QChars: an "e" followed by a combining accent is kept whole, where
  // taking one QChar would lose the accent.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  const QString first = text.left(end > 0 ? end : text.size());
  return first.toUpper().toStdString();
}

}  // namespace ostravane_app
