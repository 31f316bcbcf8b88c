#pragma once
// The settings suites: the app model's fixture (FakeCore, the manual
// scheduler, the recording seams) with the settings window's model on it,
// its services the fixture's fakes. File-local to each suite's file, like
// the fixture.

#include <QVariantList>
#include <string>
#include <vector>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {
namespace {

class SettingsTest : public AppModelTest {
 protected:
  SettingsTest() { ostravane_platform::set_text_locale("en"); }
  ~SettingsTest() override {
    // Before the app model it watches.
    window_.reset();
    HostedPanes::clear();
    ostravane_platform::set_text_locale("en");
  }

  SettingsServices services() {
    SettingsServices s;
    s.pasteboard = pasteboard_;
    s.workspace = workspace_;
    s.scheduler = scheduler_;
    s.now_ms = [this] { return now_ms_; };
    s.prefs = prefs_;
    s.standard_prefs = standard_prefs_;
    s.permission_checks = permission_checks_;
    s.notifier = notifier_;
    return s;
  }
  SettingsWindowModel& window() {
    if (!window_) window_ = std::make_unique<SettingsWindowModel>(model(), services());
    return *window_;
  }

  std::unique_ptr<SettingsWindowModel> window_;
  // The Permissions pane's checks, when a test gives them.
  std::shared_ptr<PermissionChecks> permission_checks_;
};

// The sidebar as it reads: "# Group" for a heading, the raw value of a
// pane with "*" after the selected one.
inline std::vector<std::string> sidebar_rows(const SidebarListModel& rows) {
  std::vector<std::string> out;
  for (int i = 0; i < rows.rowCount(); ++i) {
    const auto index = rows.index(i);
    if (rows.data(index, SidebarListModel::KindRole).toString() == "heading") {
      out.push_back("# " + rows.data(index, SidebarListModel::TitleRole).toString().toStdString());
    } else {
      out.push_back(rows.data(index, SidebarListModel::PaneRole).toString().toStdString() +
                    (rows.data(index, SidebarListModel::SelectedRole).toBool() ? "*" : ""));
    }
  }
  return out;
}

}  // namespace
}  // namespace ostravane_app
