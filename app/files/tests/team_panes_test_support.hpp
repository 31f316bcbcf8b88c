#pragma once
// The team tabs' suites: the app model's fixture (FakeCore, the manual
// scheduler, the recording seams) with the core's forks and pipelines
// scripted from the test's fields, each call noted. File-local to each
// suite's file, like the fixture.

#include <map>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app_files/automations_pane_model.hpp"
#include "ostravane_app_files/forks_pane_model.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiFork;
using ostravane_ffi::FfiForkChange;
using ostravane_ffi::FfiPipeline;

[[maybe_unused]] FfiFork fork(std::string id, std::string name, std::string path) {
  FfiFork f;
  f.space_id = std::move(id);
  f.name = std::move(name);
  f.path = std::move(path);
  return f;
}

[[maybe_unused]] FfiForkChange change(std::string path, std::string summary,
                                      bool conflict = false) {
  FfiForkChange c;
  c.kind = "modified";
  c.path = std::move(path);
  c.summary = std::move(summary);
  c.conflict = conflict;
  return c;
}

[[maybe_unused]] FfiPipeline pipeline(std::string id, bool active,
                                      std::optional<std::string> reason = {}) {
  FfiPipeline p;
  p.id = id;
  p.name = "Pipeline " + id;
  p.action = "transcribe";
  p.applies_to = "Videos matching /Ep01/**";
  p.active = active;
  p.disabled_reason = std::move(reason);
  return p;
}

[[maybe_unused]] FfiSpace space_as(std::string id, std::string role) {
  FfiSpace s = space(std::move(id));
  s.role = std::move(role);
  return s;
}

[[maybe_unused]] std::vector<std::string> column(const QAbstractListModel& rows, int role) {
  std::vector<std::string> out;
  for (int i = 0; i < rows.rowCount(); ++i) {
    out.push_back(rows.data(rows.index(i), role).toString().toStdString());
  }
  return out;
}

class TeamPanesTest : public AppModelTest {
 protected:
  TeamPanesTest() { ostravane_platform::set_text_locale("en"); }
  ~TeamPanesTest() override { ostravane_platform::set_text_locale("en"); }

  void script(FakeCore& core) override {
    AppModelTest::script(core);
    core.ops.forks.handle([this](const std::string& space) -> CallResult<std::vector<FfiFork>> {
      // Read before the note: once a test sees the note, the list was read,
      // and a fork made after that is not in this answer.
      CallResult<std::vector<FfiFork>> answer = std::unexpected(failure("forks are down"));
      if (!forks_fail_) {
        const auto found = forks_.find(space);
        answer = found == forks_.end() ? std::vector<FfiFork>{} : found->second;
      }
      calls_.note("forks " + space);
      return answer;
    });
    core.ops.create_fork.handle(
        [this](const std::string& space, const std::string& name,
               const std::optional<std::string>& path) -> CallResult<FfiFork> {
          calls_.note("create_fork " + space + " [" + name + "] " +
                      (path ? "[" + *path + "]" : "none"));
          if (create_fail_) return std::unexpected(failure("no room for a fork"));
          FfiFork made = fork("sp_f" + std::to_string(++made_), name, path.value_or("/"));
          forks_[space].push_back(made);
          spaces_.push_back(space_as(made.space_id, "manager"));
          return made;
        });
    core.ops.fork_changes.handle(
        [this](const std::string& fork) -> CallResult<std::vector<FfiForkChange>> {
          calls_.note("fork_changes " + fork);
          return changes_;
        });
    core.ops.apply_fork.handle(
        [this](const std::string& fork, const std::vector<std::string>& paths, const bool& force,
               const bool& dry_run) -> CallResult<std::vector<FfiForkChange>> {
          calls_.note("apply_fork " + fork + " paths " + std::to_string(paths.size()) +
                      (force ? " force" : "") + (dry_run ? " dry" : ""));
          return applied_;
        });
    core.ops.pipelines.handle(
        [this](const std::string& space) -> CallResult<std::vector<FfiPipeline>> {
          calls_.note("pipelines " + space);
          return pipelines_;
        });
    core.ops.set_pipeline_active.handle([this](const std::string& space, const std::string& id,
                                               const bool& active) -> CallResult<void> {
      calls_.note("set_pipeline_active " + space + " " + id + (active ? " on" : " off"));
      if (switch_refused_) {
        return std::unexpected(
            CallError(FfiError(FfiError::Case::Forbidden, "only managers can change pipelines")));
      }
      for (auto& p : pipelines_) {
        if (p.id == id) p.active = active;
      }
      return {};
    });
  }

  // Signed in with these spaces, the start's calls forgotten.
  void signed_in(std::vector<FfiSpace> spaces) {
    started(true);
    spaces_ = spaces;
    model().set_spaces(std::move(spaces));
  }
  // Opens the forks pane and runs the main thread until its first load
  // landed (an empty list too, which looks as before): a load still on its
  // way would land amid what the test does next, and its success clears the
  // error line. The load's call is forgotten.
  void opened(ForksPaneModel& pane) {
    QSignalSpy loaded(&pane, &ForksPaneModel::forksChanged);
    pane.set_app(&model());
    EXPECT_TRUE(pump_until([&] { return !loaded.isEmpty(); }));
    EXPECT_EQ(calls_.take(), std::vector<std::string>{"forks " + pane.space_id()});
  }
  // Runs the main thread until `landed` holds, then what the core was
  // asked since the last look.
  std::vector<std::string> calls_when(const std::function<bool()>& landed) {
    EXPECT_TRUE(pump_until(landed));
    return calls_.take();
  }
  // A few turns of the main thread, for what must not happen.
  void idle() {
    for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  }

  std::map<std::string, std::vector<FfiFork>> forks_;
  bool forks_fail_ = false;
  bool create_fail_ = false;
  int made_ = 0;
  CallResult<std::vector<FfiForkChange>> changes_ = std::vector<FfiForkChange>{};
  CallResult<std::vector<FfiForkChange>> applied_ = std::vector<FfiForkChange>{};
  std::vector<FfiPipeline> pipelines_;
  bool switch_refused_ = false;
};

}  // namespace
}  // namespace ostravane_app
