/*
 * Joins the app model to the settings window: the shown pane lives in AppModel, while the filter
 * lives here. Choosing a pane or typing a filter writes to the app, whose settingsPaneChanged
 * signal comes back as paneChanged and sidebarChanged. SidebarListModel listens to sidebarChanged
 * and flattens the filtered groups into heading and pane rows. Views are found by place, first
 * among the component's own QML files and then in the process-wide HostedPanes table.
 */
#include "ostravane_app_settings/settings_window_model.hpp"

#include <map>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
QString localized_q(std::string_view key) { return q(ostravane_platform::localized(key)); }

// One table for the whole process, built on first use, so a view can be added before any window
// model exists.
std::map<std::string, QUrl>& hosted() {
  static std::map<std::string, QUrl> views;
  return views;
}

constexpr const char* kModule = "qrc:/qt-project.org/imports/Ostravane/Settings/";

}  // namespace

// Adding a second view for the same place replaces the first.
void HostedPanes::add(const std::string& place, QUrl view) { hosted()[place] = std::move(view); }

std::optional<QUrl> HostedPanes::view(const std::string& place) {
  const auto it = hosted().find(place);
  if (it == hosted().end()) return std::nullopt;
  return it->second;
}

void HostedPanes::clear() { hosted().clear(); }

SettingsWindowModel::SettingsWindowModel(AppModel& app, SettingsServices services, QObject* parent)
    : QObject(parent), app_(app), services_(std::move(services)) {
  // A new pane leaves the filter alone, but the sidebar signal is still needed: SidebarListModel
  // answers it by refreshing the selected row.
  connect(&app_, &AppModel::settingsPaneChanged, this, [this] {
    Q_EMIT paneChanged();
    Q_EMIT sidebarChanged();
  });
  connect(&app_, &AppModel::userChanged, this, &SettingsWindowModel::cardChanged);
  connect(&app_, &AppModel::spacesChanged, this, &SettingsWindowModel::cardChanged);
}

Prefs SettingsWindowModel::prefs() const {
  return services_.prefs ? *services_.prefs : Prefs::shared();
}

void SettingsWindowModel::set_filter(const QString& filter) {
  if (filter == filter_) return;
  // The filter is stored before the signals go out because SidebarListModel::rebuild reads it back
  // through filter(). The pane moves last, and only if the shown one no longer matches.
  filter_ = filter;
  Q_EMIT filterChanged();
  Q_EMIT sidebarChanged();
  const auto text = filter_.toStdString();
  app_.set_settings_pane(pane_after_filter(app_.settings_pane(), text));
}

QString SettingsWindowModel::pane_text() const { return q(raw_value(shown())); }

QString SettingsWindowModel::pane_title() const { return q(localized_title(shown())); }

QStringList SettingsWindowModel::tabs() const {
  QStringList out;
  for (const auto& t : layout(shown()).tabs) out.push_back(q(t));
  return out;
}

QString SettingsWindowModel::card_name() const {
  return app_.user() ? q(app_.user()->email) : QStringLiteral("?");
}

QString SettingsWindowModel::card_title() const {
  return app_.user() ? q(app_.user()->email) : localized_q("Not signed in");
}

QString SettingsWindowModel::card_subtitle() const {
  if (!app_.user()) return localized_q("Sign in to sync your spaces");
  if (app_.spaces().empty()) return localized_q("No spaces yet");
  // Shows just the first space in the app's list, however many there are.
  return q(app_.spaces().front().name);
}

QString SettingsWindowModel::search_placeholder() const { return localized_q("Search settings…"); }

// Own panes win over hosted ones, so a view hosted under "search" is never reached. "spaces/forks"
// is not in kOwn: it shows a hosted view if one was added, and EmptyPane.qml otherwise.
QUrl SettingsWindowModel::view_of(const std::string& place) {
  // The panes this component draws itself; each later pane joins here.
  static const std::map<std::string, QString> kOwn = {{"about", "AboutPane.qml"},
                                                      {"plan", "PlanPane.qml"},
                                                      {"account", "AccountPane.qml"},
                                                      {"workspace", "WorkspacePane.qml"},
                                                      {"spaces", "SpacesPane.qml"},
                                                      {"team", "MembersPane.qml"},
                                                      {"general", "GeneralPane.qml"},
                                                      {"shortcuts", "ShortcutsPane.qml"},
                                                      {"uploads", "UploadsPane.qml"},
                                                      {"cache", "CachePane.qml"},
                                                      {"advanced/devices", "DevicesPane.qml"},
                                                      {"permissions", "PermissionsPane.qml"},
                                                      {"advanced", "AdvancedPane.qml"},
                                                      {"search", "SearchPane.qml"},
                                                      {"search/clipboard", "ClipboardPane.qml"}};
  if (const auto it = kOwn.find(place); it != kOwn.end()) return QUrl(kModule + it->second);
  if (auto hosted_view = HostedPanes::view(place)) return *hosted_view;
  // The QString conversion is needed here, since two C string pointers cannot be added; above,
  // it->second is already a QString.
  return QUrl(QString(kModule) + "EmptyPane.qml");
}

QUrl SettingsWindowModel::view(int tab) const { return view_of(place(shown(), tab)); }

void SettingsWindowModel::choose(const QString& pane) { app_.setSettingsPane(pane); }

void SettingsWindowModel::chooseAccount() { app_.set_settings_pane(SettingsPane::account); }

QString AvatarInitial::text() const { return q(avatar_initial(name_.toStdString())); }

// ---- The sidebar --------------------------------------------------------------

void SidebarListModel::set_window(SettingsWindowModel* window) {
  if (window == window_) return;
  // Drops the link to the previous window first; otherwise its filter changes would go on
  // triggering rebuilds here.
  disconnect(sidebar_changed_);
  window_ = window;
  if (window_) {
    sidebar_changed_ =
        connect(window_, &SettingsWindowModel::sidebarChanged, this, &SidebarListModel::rebuild);
  }
  // The rows are in place before windowChanged goes out, and a null window leaves the list empty.
  rebuild();
  Q_EMIT windowChanged();
}

// Builds the full row list anew and compares it with the current one. Each group gives a heading
// row followed by its panes, so a filter that leaves two panes in one group yields three rows.
void SidebarListModel::rebuild() {
  std::vector<Row> rows;
  if (window_) {
    for (const auto& section : sidebar(window_->filter().toStdString())) {
      rows.push_back({true, section.group, {}});
      for (const auto pane : section.panes) rows.push_back({false, section.group, pane});
    }
  }
  const bool same = rows.size() == rows_.size() &&
                    std::ranges::equal(rows, rows_, [](const Row& a, const Row& b) {
                      return a.heading == b.heading && a.group == b.group && a.pane == b.pane;
                    });
  // With equal rows a model reset is avoided, as it would make views rebuild their items. The
  // empty check matters because the last index would be row -1.
  if (same) {
    // Only the selection may have moved.
    if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
    return;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int SidebarListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent reports none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KindRole:
      return row.heading ? QStringLiteral("heading") : QStringLiteral("pane");
    case TitleRole:
      return row.heading ? localized_q(raw_value(row.group)) : q(localized_title(row.pane));
    case SymbolRole:
      return row.heading ? QString() : q(symbol(row.pane));
    case PaneRole:
      return row.heading ? QString() : q(raw_value(row.pane));
    case SelectedRole:
      // Heading rows carry a default pane value, so the heading test must come first or a heading
      // could appear selected.
      return !row.heading && window_ && window_->shown() == row.pane;
    default:
      return {};
  }
}

QHash<int, QByteArray> SidebarListModel::roleNames() const {
  return {{KindRole, "kind"},
          {TitleRole, "title"},
          {SymbolRole, "symbol"},
          {PaneRole, "pane"},
          {SelectedRole, "selected"}};
}

void SidebarListModel::activate(int row) {
  if (!window_ || row < 0 || row >= rowCount()) return;
  const auto& r = rows_[static_cast<std::size_t>(row)];
  // Headings ignore activation. For a pane the app is changed, not this model; the selection
  // follows through the window's sidebarChanged.
  if (!r.heading) window_->app().set_settings_pane(r.pane);
}

}  // namespace ostravane_app
