#pragma once
// The launcher view's suites: the launcher's fixture (the app model over
// FakeCore, the manual scheduler, the in-memory search model, clipboard
// history and window arranger) with a view model over its launcher.

#include <memory>
#include <string>
#include <vector>

#include "../../launcher/tests/launcher_test_support.hpp"
#include "ostravane_app_launcher_view/launcher_view_model.hpp"

namespace ostravane_app::testing {

class LauncherViewTest : public LauncherTest {
 protected:
  ~LauncherViewTest() override { view_.reset(); }

  LauncherViewModel& view() {
    if (!view_) {
      view_ = std::make_unique<LauncherViewModel>(
          launcher(), LauncherViewServices{.workspace = workspace_, .clip_images = {}});
    }
    return *view_;
  }
  // The view model as it stands once the queued notices have run.
  LauncherViewModel& settled_view() {
    settle();
    return view();
  }

  // The lines that are items, in order.
  std::vector<const LauncherViewRow*> item_rows() {
    std::vector<const LauncherViewRow*> out;
    for (const auto& row : view().rows()) {
      if (row.kind != LauncherViewRow::Kind::header) out.push_back(&row);
    }
    return out;
  }
  const LauncherViewRow* row_of(const std::string& id) {
    for (const auto& row : view().rows()) {
      if (row.id == id) return &row;
    }
    return nullptr;
  }

  std::unique_ptr<LauncherViewModel> view_;
};

inline ostravane_ffi::FfiTransfer transfer(std::string id, std::string state, std::string direction,
                                           std::uint64_t total = 100) {
  ostravane_ffi::FfiTransfer t;
  t.id = std::move(id);
  t.space_id = "sp_1";
  t.name = t.id + ".mov";
  t.state = std::move(state);
  t.direction = std::move(direction);
  t.total = total;
  t.done = total / 4;
  return t;
}

}  // namespace ostravane_app::testing
