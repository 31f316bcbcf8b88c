#pragma once
// The launcher's suites: the application model's fixture (FakeCore, the
// manual scheduler, the recording seams), which also answers the transfer
// settings it is given, and a launcher model on it over the in-memory search
// model, clipboard history and window arranger. The test's thread is the
// main thread (the Qt event loop runs the model's tasks).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/launcher_model.hpp"

namespace ostravane_app::testing {

class LauncherTest : public AppModelTest {
 protected:
  LauncherTest() { ostravane_platform::set_text_locale("en"); }
  ~LauncherTest() override { launcher_.reset(); }

  // What a suite adds to the core calls this first.
  void script(ostravane_bindings::FakeCore& core) override {
    AppModelTest::script(core);
    core.ops.set_transfer_settings.handle(
        [this](const ostravane_ffi::FfiTransferSettings& s) -> CallResult<void> {
          settings_ = s;
          return {};
        });
  }

  AppModel& app() { return model(); }

  LauncherModel& launcher() {
    if (!launcher_) {
      launcher_ = std::make_unique<LauncherModel>(
          app(), LauncherServices{.search = search_,
                                  .clipboard = clipboard_,
                                  .arranger = arranger_,
                                  .alerts = alerts_,
                                  .file_panels = file_panels_,
                                  .pasteboard = pasteboard_,
                                  .workspace = workspace_,
                                  .prefs = prefs_,
                                  .scheduler = scheduler_,
                                  .space_root = space_root_,
                                  .now_ms = [this] { return now_ms_; }});
    }
    return *launcher_;
  }

  // A started, signed-in model whose panel exists and shows.
  void open_panel() {
    started(true);
    app().show_search_panel();
    ASSERT_NE(panel_, nullptr);
    journal_->clear();
  }
  // Lets queued main-thread tasks run.
  static void settle() {
    for (int i = 0; i < 3; ++i) ostravane_testing::pump_until([] { return true; });
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& section : launcher().sections()) out.push_back(section.title.value_or("-"));
    return out;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& item : launcher().items()) out.push_back(item.id);
    return out;
  }

  std::shared_ptr<MemorySearchModel> search_ = std::make_shared<MemorySearchModel>();
  std::shared_ptr<MemoryClipboardHistory> clipboard_ = std::make_shared<MemoryClipboardHistory>();
  std::shared_ptr<RecordingArranger> arranger_ = std::make_shared<RecordingArranger>();
  std::shared_ptr<ostravane_platform::ScriptedAlerts> alerts_ =
      std::make_shared<ostravane_platform::ScriptedAlerts>();
  std::shared_ptr<ostravane_platform::ScriptedFilePanels> file_panels_ =
      std::make_shared<ostravane_platform::ScriptedFilePanels>();
  // Where a space's folder shows (the domain manager's when unset).
  std::function<boost::asio::awaitable<std::optional<std::filesystem::path>>(std::string)>
      space_root_;
  std::unique_ptr<LauncherModel> launcher_;
};

inline ostravane_ffi::FfiSpace space(std::string id, std::string name,
                                     std::string role = "editor") {
  ostravane_ffi::FfiSpace s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.role = std::move(role);
  s.root_node_id = "root-" + s.id;
  return s;
}

inline ostravane_ffi::FfiSearchHit hit(std::string id, std::string name, bool dir = false,
                                       std::string folder = {}) {
  ostravane_ffi::FfiSearchHit h;
  h.node.id = std::move(id);
  h.node.space_id = "sp_1";
  h.node.name = std::move(name);
  h.node.is_dir = dir;
  h.space_name = "Studio";
  h.folder = std::move(folder);
  return h;
}

}  // namespace ostravane_app::testing
