// The team tabs end to end: OstravaneCore over the library, signed in
// against the service double on loopback. The test's thread is the main
// thread (the Qt event loop).

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../model/tests/library_end_to_end.hpp"
#include "ostravane_app_files/automations_pane_model.hpp"
#include "ostravane_app_files/forks_pane_model.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/work_routes.hpp"

namespace ostravane_app {
namespace {

using nlohmann::json;
using ostravane_testing::pump_until;
using ostravane_testing::WorkRoutes;

// Runs the Forks and Automations panes through the real core against a local service double, then
// checks both what the panes show and what the service received. This struct adds the work routes
// to the sign-in double; they are built from its service, routes and spaces, which exist first
// because they belong to the base. A test adds its spaces and pipelines, signs in, attaches a pane
// to the app model and a space, and pumps the event loop until the answer shows. last_body() then
// gives the request that was sent.
struct Double : testing::SignInDouble {
  WorkRoutes work{service, routes, spaces};

  // The body of the last request to a path that ends with `suffix`.
  json last_body(const std::string& method, const std::string& suffix) const {
    auto requests = service.requests();
    // The search runs from the newest request back, so an earlier one to the same path doesn't
    // hide the latest.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->method == method && it->path.ends_with(suffix)) return json::parse(it->body);
    }
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded and a null body goes back to the caller.
    ADD_FAILURE() << "no " << method << " …" << suffix;
    return {};
  }
};

class TeamPanesEndToEnd : public testing::LibraryEndToEnd {
 protected:
  TeamPanesEndToEnd() : LibraryEndToEnd("files-e2e") { ostravane_platform::set_text_locale("en"); }

  AppModel& signed_in(Double& one) {
    auto& m = start_model(one.service.base_url());
    EXPECT_TRUE(sign_in(m));
    // Waits for the space list too, since the panes take the user's role and the fork's space from
    // it.
    EXPECT_TRUE(until_listed());
    return m;
  }
};

TEST_F(TeamPanesEndToEnd, AForkOfAFolderIsListedAndItsChangesApplyBack) {
  Double one;
  const std::string film = one.spaces.add_space("Film", "manager");
  auto& m = signed_in(one);
  ForksPaneModel pane;
  pane.set_app(&m);
  pane.set_space_id(film);
  ASSERT_TRUE(pump_until([&] { return pane.show_no_forks() && !pane.error(); }));

  pane.set_new_name("Ep01 only");
  pane.set_folder("/Ep01");
  pane.create();
  // Listed once the space list took it (the first load, when it answers
  // late, may list it before).
  const auto joined = [&] {
    // Two conditions, because the fork list and the app's space list are loaded by separate
    // requests.
    return pane.forks().size() == 1 && std::ranges::any_of(m.spaces(), [&](const auto& s) {
             return s.id == pane.forks()[0].space_id;
           });
  };
  ASSERT_TRUE(pump_until(joined)) << pane.error_text().toStdString();
  EXPECT_EQ(one.last_body("POST", "/forks"), (json{{"name", "Ep01 only"}, {"path", "/Ep01"}}));
  // A copy, so that it stays valid if the pane reloads its forks later.
  const auto made = pane.forks()[0];
  EXPECT_EQ(made.path, "/Ep01");
  EXPECT_EQ(pane.fork_rows()->data(pane.fork_rows()->index(0), ForkListModel::PlaceRole), "/Ep01");
  // The name field is emptied once the fork has been made.
  EXPECT_EQ(pane.new_name(), "");

  const auto change = [](const std::string& kind, const std::string& path, bool conflict) {
    return json{{"kind", kind},
                {"node_kind", "file"},
                {"path", path},
                {"node_id", ostravane_testing::sample::kNode},
                {"conflict", conflict}};
  };
  // The three changes are set up to end in three ways: a.mov applies, c.mov is in conflict and is
  // skipped without force, and b.mov is made to fail.
  one.work.add_fork_change(made.space_id, change("added", "/Ep01/a.mov", false));
  json both = change("modified", "/Ep01/c.mov", true);
  both["why"] = "edited in both";
  one.work.add_fork_change(made.space_id, both);
  one.work.add_fork_change(made.space_id, change("added", "/Ep01/b.mov", false));
  one.work.fail_apply("/Ep01/b.mov", "target folder gone");

  pane.showChanges(0);
  ASSERT_TRUE(pump_until([&] { return pane.sheet_shown(); })) << pane.error_text().toStdString();
  ASSERT_EQ(pane.changes().size(), 3u);
  EXPECT_TRUE(pane.show_conflict_note());
  // Row 1 is c.mov, the one in conflict; the rows keep the order in which the changes were added.
  EXPECT_EQ(
      pane.change_rows()->data(pane.change_rows()->index(1), ForkChangeListModel::ConflictRole),
      true);

  pane.apply();
  ASSERT_TRUE(pump_until([&] { return pane.applied().has_value(); }))
      << pane.error_text().toStdString();
  // Every change, without force, for real: the core leaves an empty list
  // of paths out of the body.
  EXPECT_EQ(one.last_body("POST", "/fork/apply"), (json{{"force", false}, {"dry_run", false}}));
  std::vector<std::string> lines;
  for (int i = 0; i < pane.change_rows()->rowCount(); ++i) {
    lines.push_back(pane.change_rows()
                        ->data(pane.change_rows()->index(i), ForkChangeListModel::LineRole)
                        .toString()
                        .toStdString());
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(": applied")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(": skipped")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(": failed (target folder gone)")) << lines[2];
  // Once there is a result, the same changes can't be applied again.
  EXPECT_FALSE(pane.can_apply());
}

TEST_F(TeamPanesEndToEnd, AManagersSwitchTurnsAPipelineOffAndARefusalShowsItsText) {
  Double one;
  const std::string film = one.spaces.add_space("Film", "manager");
  // The first pipeline has a path pattern and a media type prefix, which together make the detail
  // text checked below; the second has neither.
  one.work.add_pipeline(WorkRoutes::pipeline("p1", film, "/Ep01/**", "video/"));
  one.work.add_pipeline(WorkRoutes::pipeline("p2", film, "", ""));
  auto& m = signed_in(one);
  AutomationsPaneModel pane;
  pane.set_app(&m);
  pane.set_space_id(film);
  ASSERT_TRUE(pump_until([&] { return pane.pipelines().size() == 2; }));
  EXPECT_TRUE(pane.can_manage());
  EXPECT_EQ(pane.rows()->data(pane.rows()->index(0), PipelineListModel::DetailRole),
            "transcribe · Videos matching /Ep01/**");

  pane.setActive("p1", false);
  // The pane shows the new state once the service has taken it, so this wait also covers the
  // request.
  ASSERT_TRUE(pump_until([&] { return !pane.pipelines()[0].active; }));
  EXPECT_EQ(one.last_body("PATCH", "/pipelines/p1"), (json{{"active", false}}));
  EXPECT_EQ(pane.rows()->data(pane.rows()->index(0), PipelineListModel::ActiveRole), false);

  // This reply applies to p2 alone, so the switch of p1 above went through the normal route.
  one.service.on(
      "PATCH", "/v1/spaces/" + film + "/pipelines/p2",
      ostravane_testing::Reply::error(403, "forbidden", "only managers can change pipelines"));
  pane.setActive("p2", false);
  ASSERT_TRUE(pump_until([&] { return pane.error().has_value(); }));
  // The start of the text stands for the 403 status, the rest is the service's own message.
  EXPECT_EQ(pane.error_text(), "permission denied: only managers can change pipelines");
  EXPECT_TRUE(pane.pipelines()[1].active);
}

}  // namespace
}  // namespace ostravane_app
