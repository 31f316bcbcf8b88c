#pragma once
// The panel's suites: the app model's fixture (FakeCore, the manual
// scheduler, the recording seams) with the panel's two models on it and a
// launcher model for the recording launcher panel. The core answers the
// activity, the shelf and the transfers the test sets. Like the fixture,
// everything here is file-local to each suite's file.

#include <QAbstractItemModel>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app_panel/menu_panel_model.hpp"
#include "ostravane_app_panel/shelf_section_model.hpp"

namespace ostravane_app {
namespace {

// A list model's rows, each as {role name: value}.
inline QVariantList listed(const QAbstractItemModel& model) {
  QVariantList out;
  const auto roles = model.roleNames();
  for (int i = 0; i < model.rowCount(); ++i) {
    QVariantMap row;
    for (auto it = roles.begin(); it != roles.end(); ++it)
      row.insert(QString::fromUtf8(it.value()), model.data(model.index(i, 0), it.key()));
    out.push_back(row);
  }
  return out;
}

inline ostravane_ffi::FfiActivity change(std::string space, std::string name, std::int64_t at_ms,
                                         bool by_me = false, std::string op = "version.created") {
  ostravane_ffi::FfiActivity a;
  a.space_id = std::move(space);
  a.space_name = "Space " + a.space_id;
  a.node_id = "n-" + name;
  a.name = std::move(name);
  a.op = std::move(op);
  a.actor_name = by_me ? "Ada" : "Bob";
  a.actor_kind = "human";
  a.by_me = by_me;
  a.at_ms = at_ms;
  return a;
}

inline ostravane_ffi::FfiTransfer moving(std::string id, std::string direction, std::string state,
                                         std::uint64_t total = 100) {
  ostravane_ffi::FfiTransfer t;
  t.id = std::move(id);
  t.space_id = "sp_1";
  t.name = t.id + ".mov";
  t.direction = std::move(direction);
  t.state = std::move(state);
  t.done = total / 2;
  t.total = total;
  return t;
}

inline FfiShelfItem shelf_item(std::string id, std::string kind) {
  FfiShelfItem item;
  item.id = std::move(id);
  item.space_id = "sp_1";
  item.kind = std::move(kind);
  item.author_name = "Bob";
  return item;
}

class PanelTest : public AppModelTest {
 protected:
  PanelTest() { ostravane_platform::set_text_locale("en"); }
  ~PanelTest() override {
    // Before the app model they watch.
    shelf_model_.reset();
    panel_model_.reset();
    launcher_.reset();
    // The core's answers read this fixture's lists: none may still be
    // queued once they go (the app model's fixture retires it again).
    model_.reset();
    maker_.retire();
  }

  void script(ostravane_bindings::FakeCore& core) override {
    AppModelTest::script(core);
    core.ops.recent_activity.handle(
        [this](const std::uint32_t& limit) -> CallResult<std::vector<ostravane_ffi::FfiActivity>> {
          calls_.note("recent_activity " + std::to_string(limit));
          return activity_;
        });
    core.ops.shelf.handle(
        [this](const std::string& space) -> CallResult<std::vector<FfiShelfItem>> {
          calls_.note("shelf " + space);
          return shelf_;
        });
  }

  AppModel& app() { return model(); }

  LauncherModel& launcher() {
    if (!launcher_) {
      launcher_ = std::make_unique<LauncherModel>(
          app(), LauncherServices{.search = std::make_shared<MemorySearchModel>(),
                                  .clipboard = std::make_shared<MemoryClipboardHistory>(),
                                  .arranger = std::make_shared<RecordingArranger>(),
                                  .pasteboard = pasteboard_,
                                  .workspace = workspace_,
                                  .prefs = prefs_,
                                  .scheduler = scheduler_,
                                  .now_ms = [this] { return now_ms_; }});
    }
    return *launcher_;
  }

  MenuPanelModel& panel() {
    if (!panel_model_) {
      MenuPanelServices s;
      s.prefs = prefs_;
      s.standard_prefs = standard_prefs_;
      s.scheduler = scheduler_;
      s.now_ms = [this] { return now_ms_; };
      s.close_panel = [this] { note(journal_, "menu.close"); };
      s.quit = [this] { note(journal_, "menu.quit"); };
      s.version = [this] { return version_; };
      panel_model_ = std::make_unique<MenuPanelModel>(app(), std::move(s));
    }
    return *panel_model_;
  }

  ShelfSectionModel& shelf_section() {
    if (!shelf_model_) {
      shelf_model_ =
          std::make_unique<ShelfSectionModel>(app(), pasteboard_, [this] { return now_ms_; });
    }
    return *shelf_model_;
  }

  // A started, signed-in model with these spaces, transfers and activity
  // published.
  AppModel& showing(std::vector<FfiSpace> spaces, std::vector<FfiTransfer> transfers = {},
                    std::vector<ostravane_ffi::FfiActivity> activity = {}) {
    spaces_ = spaces;
    transfers_ = std::move(transfers);
    activity_ = std::move(activity);
    auto& m = started(true);
    m.set_spaces(std::move(spaces));
    m.refresh_status();
    run(m.refresh_activity());
    journal_->clear();
    calls_.take();
    return m;
  }

  std::vector<ostravane_ffi::FfiActivity> activity_;
  std::vector<FfiShelfItem> shelf_;
  std::optional<std::string> version_ = "1.4.0";
  std::unique_ptr<MenuPanelModel> panel_model_;
  std::unique_ptr<ShelfSectionModel> shelf_model_;
  std::unique_ptr<LauncherModel> launcher_;
};

}  // namespace
}  // namespace ostravane_app
