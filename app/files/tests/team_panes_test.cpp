// The settings window's team tabs over FakeCore and the app model's
// fixture, without a display: the Forks tab (its picker, list, new fork and
// changes sheet) and the Automations tab (the manager's switches).

#include <gtest/gtest.h>

#include "team_panes_test_support.hpp"

namespace ostravane_app {
namespace {

using Calls = std::vector<std::string>;

// ---- Forks -----------------------------------------------------------------------------

TEST_F(TeamPanesTest, WithNoSpacesThePickerIsEmptyAndNothingLoads) {
  // Works the pane models directly and checks two things together: what a pane shows and which
  // core calls it made, in order. The fixture's members hold the core's answers, and calls_when()
  // pumps the event loop until a condition holds, then returns the calls recorded since it was
  // last asked. A test therefore sets an answer, acts on the pane and compares the new calls.
  // Where nothing should happen, idle() is used before the counts are read, and closed gates hold
  // a request back to fix the order of events.
  signed_in({});
  ForksPaneModel pane;
  pane.set_app(&model());
  idle();
  EXPECT_TRUE(pane.space_names().isEmpty());
  EXPECT_EQ(pane.space_id(), "");
  // With no space to choose, the index is -1 and no request is sent.
  EXPECT_EQ(pane.space_index(), -1);
  EXPECT_EQ(core().ops.forks.count(), 0u);
  EXPECT_TRUE(pane.show_no_forks());
}

TEST_F(TeamPanesTest, TheFirstSpaceLoadsAndEachForkShowsWhereItCopiesFrom) {
  forks_["sp_1"] = {fork("sp_a", "Sandbox", "/"), fork("sp_b", "Episode one", "/Ep01")};
  signed_in({space("sp_1"), space("sp_2")});
  ForksPaneModel pane;
  pane.set_app(&model());
  // A fork with the path "/" copies the whole space, which the place column below says in words.
  EXPECT_EQ(calls_when([&] { return !pane.show_no_forks(); }), Calls{"forks sp_1"});
  EXPECT_EQ(pane.space_index(), 0);
  EXPECT_EQ(pane.space_names(), (QStringList{"Space sp_1", "Space sp_2"}));
  EXPECT_EQ(column(*pane.fork_rows(), ForkListModel::NameRole), (Calls{"Sandbox", "Episode one"}));
  EXPECT_EQ(column(*pane.fork_rows(), ForkListModel::PlaceRole),
            (Calls{"The whole space", "/Ep01"}));

  // Another space: its own list.
  pane.chooseSpace(1);
  // The second space has no forks set, so the list becoming empty shows that its answer has
  // landed.
  EXPECT_EQ(calls_when([&] { return pane.show_no_forks(); }), Calls{"forks sp_2"});
  EXPECT_EQ(pane.fork_rows()->rowCount(), 0);
}

TEST_F(TeamPanesTest, ALoadsErrorStaysUntilALoadSucceeds) {
  forks_["sp_1"] = {fork("sp_a", "Sandbox", "/")};
  signed_in({space("sp_1"), space("sp_2")});
  ForksPaneModel pane;
  pane.set_app(&model());
  calls_when([&] { return pane.forks().size() == 1; });
  forks_fail_ = true;
  pane.chooseSpace(1);
  calls_when([&] { return pane.error().has_value(); });
  EXPECT_EQ(pane.error_text(), "forks are down");
  // The older list stays.
  EXPECT_EQ(pane.forks().size(), 1u);

  // Another failure replaces the line and opens nothing.
  forks_fail_ = false;
  changes_ = std::unexpected(failure("changes are down"));
  pane.showChanges(0);
  // The text is compared because an error is already there; waiting for any error would end at
  // once.
  calls_when([&] { return pane.error_text() == "changes are down"; });
  EXPECT_FALSE(pane.sheet_shown());

  // A successful load is what clears the line, even though the failure came from the changes.
  pane.chooseSpace(0);
  calls_when([&] { return !pane.error().has_value(); });
  EXPECT_EQ(pane.forks().size(), 1u);
}

TEST_F(TeamPanesTest, TwoQuickChoicesDropTheFirstLoadsAnswer) {
  forks_["sp_1"] = {fork("sp_a", "Of the first", "/")};
  forks_["sp_2"] = {fork("sp_b", "Of the second", "/")};
  signed_in({space("sp_1"), space("sp_2")});
  // With the gate closed both loads are under way together, and once it opens either may answer
  // first.
  core().ops.forks.gate().close();
  ForksPaneModel pane;
  pane.set_app(&model());
  ASSERT_TRUE(pump_until([&] { return core().ops.forks.gate().waiting() == 1; }));
  pane.chooseSpace(1);
  ASSERT_TRUE(pump_until([&] { return core().ops.forks.gate().waiting() == 2; }));
  core().ops.forks.gate().open();
  calls_when([&] { return calls_.size() == 2 && !pane.forks().empty(); });
  // The dropped answer may arrive after the kept one, so it gets its chance to do harm before the
  // list is checked.
  idle();
  ASSERT_EQ(pane.forks().size(), 1u);
  EXPECT_EQ(pane.forks()[0].name, "Of the second");
}

TEST_F(TeamPanesTest, CreateSendsTheTextsAsTypedThenRefreshesAndReloads) {
  struct Case {
    // An empty folder is sent as none, but three spaces are sent as they are: the text isn't
    // trimmed.
    const char* folder;
    const char* sent;
  } cases[] = {{"", "none"}, {"   ", "[   ]"}, {"/Ep01", "[/Ep01]"}};
  signed_in({space("sp_1")});
  ForksPaneModel pane;
  opened(pane);
  std::size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string name = "Try " + std::to_string(++made);
    pane.set_new_name(QString::fromStdString(name));
    pane.set_folder(c.folder);
    pane.create();
    // Only the reload after this fork was made can hold it: when that one
    // has landed, the creation's work is over.
    EXPECT_EQ(calls_when([&] { return pane.forks().size() == made; }),
              (Calls{"create_fork sp_1 [" + name + "] " + c.sent, "refresh_spaces", "forks sp_1"}));
    // The space list was refreshed before the forks were reloaded.
    EXPECT_EQ(model().spaces().size(), made + 1);
    EXPECT_EQ(pane.new_name(), "");
    EXPECT_EQ(pane.folder(), "");
  }
  // The forks joined the space list.
  EXPECT_EQ(model().spaces().size(), 4u);
  EXPECT_EQ(column(*pane.fork_rows(), ForkListModel::PlaceRole),
            (Calls{"The whole space", "   ", "/Ep01"}));
}

TEST_F(TeamPanesTest, AFailedCreateKeepsTheTypedTextsAndOnlyAnEmptyNameDisablesIt) {
  signed_in({space("sp_1")});
  ForksPaneModel pane;
  EXPECT_FALSE(pane.can_create());
  // Spaces count as a name, just as they count as a folder.
  pane.set_new_name("  ");
  EXPECT_TRUE(pane.can_create());

  opened(pane);
  create_fail_ = true;
  pane.set_new_name("Sandbox");
  pane.set_folder("/Ep01");
  pane.create();
  // The failed call stands alone: there is no refresh of the spaces and no reload of the forks.
  EXPECT_EQ(calls_when([&] { return pane.error().has_value(); }),
            Calls{"create_fork sp_1 [Sandbox] [/Ep01]"});
  EXPECT_EQ(pane.error_text(), "no room for a fork");
  EXPECT_EQ(pane.new_name(), "Sandbox");
  EXPECT_EQ(pane.folder(), "/Ep01");
}

TEST_F(TeamPanesTest, AForkMadeAfterThePaneWentStillJoinsTheSpaceList) {
  signed_in({space("sp_1")});
  auto pane = std::make_unique<ForksPaneModel>();
  opened(*pane);
  core().ops.create_fork.gate().close();
  pane->set_new_name("Sandbox");
  pane->create();
  ASSERT_TRUE(pump_until([&] { return core().ops.create_fork.gate().waiting() == 1; }));
  // The pane is destroyed while its request is still held in the core, so the answer finds no
  // pane.
  pane.reset();
  core().ops.create_fork.gate().open();
  // The space list is still refreshed, because it belongs to the app model; the reload of the
  // forks is left out, as there is no pane to show them.
  EXPECT_EQ(calls_when([&] { return model().spaces().size() == 2; }),
            (Calls{"create_fork sp_1 [Sandbox] none", "refresh_spaces"}));
}

TEST_F(TeamPanesTest, TheChangesSheetShowsTheLinesAndApplyingThem) {
  forks_["sp_1"] = {fork("sp_a", "Sandbox", "/")};
  signed_in({space("sp_1")});
  ForksPaneModel pane;
  pane.set_app(&model());
  calls_when([&] { return pane.forks().size() == 1; });

  // No conflict: no note.
  changes_ = std::vector<FfiForkChange>{change("/a.mov", "Added")};
  pane.showChanges(0);
  // Changes are asked for by the fork's own space, sp_a, not by the space it was copied from.
  EXPECT_EQ(calls_when([&] { return pane.sheet_shown(); }), Calls{"fork_changes sp_a"});
  EXPECT_EQ(pane.sheet_item()->id(), "sp_a");
  EXPECT_EQ(pane.sheet_title(), "Changes in Sandbox");
  EXPECT_FALSE(pane.show_conflict_note());
  EXPECT_TRUE(pane.can_apply());

  // One conflict: the note, and that line in orange.
  FfiForkChange folder = change("/Cuts", "Added");
  folder.is_dir = true;
  changes_ = std::vector<FfiForkChange>{change("/a.mov", "Added"), folder,
                                        change("/c.mov", "Changed in both", true)};
  pane.showChanges(0);
  // The sheet is already open from before, so the wait is on the number of changes.
  calls_when([&] { return pane.changes().size() == 3; });
  EXPECT_TRUE(pane.show_conflict_note());
  const auto& rows = *pane.change_rows();
  EXPECT_EQ(column(rows, ForkChangeListModel::LineRole),
            (Calls{"Added", "Added", "Changed in both"}));
  // The column helper turns values into text, hence the words true and false.
  EXPECT_EQ(column(rows, ForkChangeListModel::ConflictRole), (Calls{"false", "false", "true"}));
  EXPECT_EQ(column(rows, ForkChangeListModel::SymbolRole), (Calls{"doc", "folder", "doc"}));

  // Applied: each line ends with its result, the failure with its error.
  auto done = [](FfiForkChange c, std::string result, std::optional<std::string> error = {}) {
    c.result = std::move(result);
    c.error = std::move(error);
    return c;
  };
  applied_ = std::vector<FfiForkChange>{done(change("/a.mov", "Added"), "applied"),
                                        done(folder, "failed", "target folder gone"),
                                        done(change("/c.mov", "Changed in both", true), "skipped")};
  // The way Return takes; it goes through the same check as the button.
  pane.acceptSheet();
  EXPECT_EQ(calls_when([&] { return pane.applied().has_value(); }),
            Calls{"apply_fork sp_a paths 0"});
  EXPECT_EQ(
      column(rows, ForkChangeListModel::LineRole),
      (Calls{"Added: applied", "Added: failed (target folder gone)", "Changed in both: skipped"}));
  EXPECT_FALSE(pane.can_apply());
  // Return with the button disabled applies nothing.
  pane.acceptSheet();
  idle();
  EXPECT_EQ(core().ops.apply_fork.count(), 1u);

  // Dismissed: the sheet goes, what was applied stays until "Changes…".
  pane.dismiss();
  EXPECT_FALSE(pane.sheet_shown());
  EXPECT_TRUE(pane.applied());
  // Asking for the changes again drops the old results, so the line loses its ending and the fork
  // can be applied once more.
  pane.showChanges(0);
  calls_when([&] { return pane.sheet_shown(); });
  EXPECT_FALSE(pane.applied());
  EXPECT_TRUE(pane.can_apply());
  EXPECT_EQ(column(rows, ForkChangeListModel::LineRole)[0], "Added");

  // Close forgets both.
  pane.apply();
  calls_when([&] { return pane.applied().has_value(); });
  pane.close();
  EXPECT_FALSE(pane.sheet_shown());
  EXPECT_FALSE(pane.applied());
  // Closing forgets the results but keeps the loaded changes.
  EXPECT_EQ(pane.changes().size(), 3u);
}

TEST_F(TeamPanesTest, AnEmptyChangeListDisablesApplyAndAFailedApplyKeepsTheSheet) {
  forks_["sp_1"] = {fork("sp_a", "Sandbox", "/")};
  signed_in({space("sp_1")});
  ForksPaneModel pane;
  pane.set_app(&model());
  calls_when([&] { return pane.forks().size() == 1; });
  pane.showChanges(0);
  calls_when([&] { return pane.sheet_shown(); });
  // The sheet opens for an empty list too, but there is nothing to apply.
  EXPECT_FALSE(pane.can_apply());

  changes_ = std::vector<FfiForkChange>{change("/a.mov", "Added")};
  pane.showChanges(0);
  calls_when([&] { return pane.can_apply(); });
  applied_ = std::unexpected(failure("the original is read-only"));
  pane.apply();
  calls_when([&] { return pane.error().has_value(); });
  EXPECT_EQ(pane.error_text(), "the original is read-only");
  EXPECT_TRUE(pane.sheet_shown());
  // A failure leaves no results behind, so the user can try again from the same sheet.
  EXPECT_TRUE(pane.can_apply());
}

TEST_F(TeamPanesTest, WithNoSessionNothingHappens) {
  // The spaces are set directly, without signing in, so the panes have a space to choose but no
  // session to ask.
  model().set_spaces({space("sp_1")});
  ASSERT_EQ(model().session(), nullptr);
  ForksPaneModel forks;
  forks.set_app(&model());
  // A name is given so that the missing session, not an empty name, is what stops the creation.
  forks.set_new_name("Sandbox");
  forks.create();
  AutomationsPaneModel automations;
  automations.set_app(&model());
  automations.setActive("p1", true);
  idle();
  EXPECT_EQ(forks.space_id(), "sp_1");
  // No core to ask.
  EXPECT_EQ(maker_.core(), nullptr);
  EXPECT_EQ(calls_.size(), 0u);
  EXPECT_EQ(forks.error(), std::nullopt);
  EXPECT_EQ(automations.error(), std::nullopt);
}

// ---- Automations -------------------------------------------------------------------------

TEST_F(TeamPanesTest, OnlyAManagerMayTurnTheSwitchesFollowingTheChoiceAtOnce) {
  signed_in({space_as("sp_1", "editor"), space_as("sp_2", "manager"), space_as("sp_3", "viewer")});
  AutomationsPaneModel pane;
  pane.set_app(&model());
  EXPECT_FALSE(pane.can_manage());
  pane.chooseSpace(1);
  // Read without turning the event loop: the right follows from the chosen space and doesn't wait
  // for its pipelines.
  EXPECT_TRUE(pane.can_manage());
  pane.chooseSpace(2);
  EXPECT_FALSE(pane.can_manage());
  // The role as the space list has it now.
  model().set_spaces(
      {space_as("sp_1", "editor"), space_as("sp_2", "manager"), space_as("sp_3", "manager")});
  EXPECT_TRUE(pane.can_manage());
}

TEST_F(TeamPanesTest, TheRowsShowTheActionAndTheReasonOfAnInactivePipelineOnly) {
  // The first pipeline is active and still carries a reason, to show that the row leaves it out.
  pipelines_ = {pipeline("p1", true, "never shown"), pipeline("p2", false, "over quota"),
                pipeline("p3", false)};
  signed_in({space_as("sp_1", "manager")});
  AutomationsPaneModel pane;
  pane.set_app(&model());
  EXPECT_EQ(calls_when([&] { return !pane.show_empty(); }), Calls{"pipelines sp_1"});
  const auto& rows = *pane.rows();
  EXPECT_EQ(column(rows, PipelineListModel::DetailRole)[0],
            "transcribe · Videos matching /Ep01/**");
  EXPECT_EQ(column(rows, PipelineListModel::ReasonRole), (Calls{"", "over quota", ""}));
  EXPECT_EQ(column(rows, PipelineListModel::ActiveRole), (Calls{"true", "false", "false"}));
}

TEST_F(TeamPanesTest, ASwitchReloadsOnSuccessAndShowsARefusal) {
  pipelines_ = {pipeline("p1", true)};
  signed_in({space_as("sp_1", "manager")});
  AutomationsPaneModel pane;
  pane.set_app(&model());
  calls_when([&] { return !pane.show_empty(); });

  switch_refused_ = true;
  pane.setActive("p1", false);
  EXPECT_EQ(calls_when([&] { return pane.error().has_value(); }),
            Calls{"set_pipeline_active sp_1 p1 off"});
  EXPECT_EQ(pane.error_text(), "only managers can change pipelines");
  // The row still says active, so the refused change was not kept.
  EXPECT_EQ(pane.rows()->data(pane.rows()->index(0), PipelineListModel::ActiveRole), true);

  switch_refused_ = false;
  pane.setActive("p1", false);
  // The new state comes from the reload after the request, which is why two calls are expected.
  EXPECT_EQ(calls_when([&] { return !pane.pipelines()[0].active; }),
            (Calls{"set_pipeline_active sp_1 p1 off", "pipelines sp_1"}));
  EXPECT_EQ(pane.rows()->data(pane.rows()->index(0), PipelineListModel::ActiveRole), false);
  EXPECT_EQ(pane.error(), std::nullopt);
}

TEST_F(TeamPanesTest, TheEmptyTextShowsTheCommandInCodeStyle) {
  AutomationsPaneModel pane;
  EXPECT_TRUE(pane.show_empty());
  EXPECT_EQ(pane.empty_text(),
            "Nothing runs automatically here. A space manager can add one with "
            "<code>ostravane pipeline create</code>, for example to transcribe every new video.");
  // The service's and the table's texts are shown, never read as markup.
  EXPECT_EQ(with_code_spans("a <b> & `c`"), "a &lt;b&gt; &amp; <code>c</code>");
  // A backtick without a partner opens a code span that runs to the end of the text.
  EXPECT_EQ(with_code_spans("`open"), "<code>open</code>");

  // The Chinese text keeps the command, in code style too.
  ostravane_platform::set_text_locale("zh-Hans");
  // The pane was made while the locale was English, so the text must be looked up when asked for.
  EXPECT_TRUE(pane.empty_text().contains("<code>ostravane pipeline create</code>"))
      << pane.empty_text().toStdString();
  EXPECT_EQ(fork_place(fork("sp_a", "Sandbox", "/")), "整个空间");
}

}  // namespace
}  // namespace ostravane_app
