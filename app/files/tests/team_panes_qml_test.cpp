// The team tabs' QML offscreen, in a small host window of their own: the
// three files load without an error or a warning, the settings window
// shows them at their places with the app model, the sheet's buttons and
// Return, the manager's switch, and the screenshots in both appearances
// (OSTRAVANE_TEAM_SHOTS names their folder; scripts/screenshots.sh sets
// it to docs/screenshots).

#include <QSignalSpy>
#include <cstdlib>

#include "ostravane_app_files/team_panes.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qml_harness.hpp"
#include "team_panes_test_support.hpp"

// Shows the two team panes in an offscreen window and works them as a user would, by clicks and
// the Return key, over a fake core. host() wraps a pane in a small QML document, passes it the app
// model and draws it; tests then find items by object name and wait on their properties. Answers
// have to be set before the pane is hosted or the button pressed, since the pane asks the core by
// itself. This function is called by LeakSanitizer at run time and makes it ignore leaks from the
// D-Bus and fontconfig libraries.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

// Registered while statics are initialised, hence before the tests run. GoogleTest takes ownership
// of the environment, so nothing deletes it here.
[[maybe_unused]] const auto* const kGui =
    ::testing::AddGlobalTestEnvironment(new ostravane_testing::OffscreenGui);

class TeamPanesQmlTest : public TeamPanesTest, protected ostravane_testing::QmlHarness {
 protected:
  TeamPanesQmlTest() {
    // The types must be known before any QML that imports them is loaded.
    register_team_pane_types();
    ostravane_platform::SymbolCatalog::install(start_engine());
  }
  ~TeamPanesQmlTest() override {
    // The window and the QML objects go before the engine, because they must not outlive the
    // engine that made them.
    window_.reset();
    objects_.clear();
    engine_.reset();
    HostedPanes::clear();
    maker_.retire();
  }

  // The pane `view` ("ForksPane" or "AutomationsPane") on the window's
  // colour, in a window of its own, drawn.
  QQuickItem* host(const QString& view, QSize size = {640, 620}) {
    // The view's name replaces %1. The app model comes in as an initial property of the host, so
    // the pane's binding to host.app has its value from the start.
    auto* root = make_text(QStringLiteral("import QtQuick\nimport Ostravane.Design 1.0\n"
                                          "import Ostravane.Files 1.0\n"
                                          "Rectangle {\n  id: host\n  property QtObject app\n"
                                          "  color: OV.surface\n"
                                          "  %1 { objectName: 'pane'; anchors.fill: parent; "
                                          "app: host.app }\n}\n")
                               .arg(view)
                               .toUtf8(),
                           {{"app", QVariant::fromValue<QObject*>(&model())}});
    return shown(qobject_cast<QQuickItem*>(root), size);
  }

  DesignPalette* ov() {
    // The same palette object that the QML reads, so colours can be compared with it and setDark()
    // reaches the drawn items.
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  // The visible item named `name` under `root` (the window's content when
  // none: the sheet sits on its overlay).
  QQuickItem* find(const QString& name, QQuickItem* root = nullptr) {
    return QmlHarness::find(root != nullptr ? root : window_->contentItem(), name);
  }
  void all(const QString& name, std::vector<QQuickItem*>& out, QQuickItem* root = nullptr) {
    QmlHarness::all(root != nullptr ? root : window_->contentItem(), name, out);
  }
  void settle() {
    // Several turns, because one event may queue another. Tests use this where nothing is expected
    // to happen and there is no condition to wait for.
    for (int round = 0; round < 5; ++round) pump_until([] { return true; });
  }
};

TEST_F(TeamPanesQmlTest, TheSettingsWindowShowsTheTabsAtTheirPlacesWithTheAppModel) {
  signed_in({space_as("sp_1", "manager")});
  register_team_panes();
  SettingsServices services;
  services.workspace = workspace_;
  services.scheduler = scheduler_;
  SettingsWindowModel window(model(), services);
  // Each settings tab is paired with the view that should be its second one, at index 1.
  for (const auto& [pane, view] : {std::pair{SettingsPane::spaces, forks_pane_view()},
                                   std::pair{SettingsPane::workspace, automations_pane_view()}}) {
    model().set_settings_pane(pane);
    ASSERT_EQ(window.view(1), view);
    QQmlComponent component(engine_.get(), view);
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The settings window model is passed at creation, as the view needs it to reach the app
    // model.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"settings", QVariant::fromValue<QObject*>(&window)}}));
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    // Searching for the shared base type finds the model in either pane.
    auto* panes = object->findChild<SpacePaneModel*>();
    ASSERT_NE(panes, nullptr);
    EXPECT_EQ(panes->app(), &model());
    // No space was chosen, so the pane takes the first in the list.
    EXPECT_EQ(panes->space_id(), "sp_1");
  }
}

TEST_F(TeamPanesQmlTest, TheSheetAppliesByItsButtonAndByReturnWhileEnabled) {
  forks_["sp_1"] = {fork("sp_a", "Sandbox", "/")};
  changes_ = std::vector<FfiForkChange>{change("/a.mov", "Added"),
                                        change("/c.mov", "Changed in both", true)};
  signed_in({space("sp_1")});
  auto* root = host("ForksPane");
  ASSERT_NE(root, nullptr);
  std::vector<QQuickItem*> rows;
  ASSERT_TRUE(pump_until([&] {
    // Emptied on each poll, so that rows found by an earlier one aren't counted again.
    rows.clear();
    all("forkRow", rows);
    return rows.size() == 1;
  }));
  click(find("showChanges", rows[0]));
  auto* sheet = root->findChild<QObject*>("changesSheet");
  ASSERT_NE(sheet, nullptr);
  // A Qt popup reports opened only after its opening transition has ended, so clicks and keys sent
  // from here on reach a settled sheet.
  ASSERT_TRUE(pump_until([&] { return sheet->property("opened").toBool(); }));
  ASSERT_NE(find("conflictNote"), nullptr);
  std::vector<QQuickItem*> lines;
  all("changeLine", lines);
  ASSERT_EQ(lines.size(), 2u);
  // Colours are compared by their RGBA value, since QColor equality also looks at how a colour was
  // specified.
  EXPECT_EQ(lines[1]->property("color").value<QColor>().rgba(), ov()->warning().rgba());
  EXPECT_NE(lines[0]->property("color").value<QColor>().rgba(), ov()->warning().rgba());

  auto done = [](FfiForkChange c, std::string result) {
    c.result = std::move(result);
    return c;
  };
  // The answer is in place before Return is pressed, because the key sends the request at once.
  applied_ = std::vector<FfiForkChange>{done(change("/a.mov", "Added"), "applied"),
                                        done(change("/c.mov", "Changed in both", true), "skipped")};
  auto* apply = find("applyFork");
  ASSERT_NE(apply, nullptr);
  EXPECT_TRUE(apply->isEnabled());
  QTest::keyClick(window_.get(), Qt::Key_Return);
  ASSERT_TRUE(pump_until([&] { return !apply->isEnabled(); }));
  EXPECT_EQ(core().ops.apply_fork.count(), 1u);
  std::vector<QQuickItem*> applied;
  all("changeLine", applied);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0]->property("text").toString(), "Added: applied");
  // Disabled: Return applies nothing more.
  QTest::keyClick(window_.get(), Qt::Key_Return);
  // Gives a wrongly sent second request time to reach the core before the count is read.
  settle();
  EXPECT_EQ(core().ops.apply_fork.count(), 1u);

  click(find("closeSheet"));
  ASSERT_TRUE(pump_until([&] { return !sheet->property("visible").toBool(); }));
  auto* pane = root->findChild<ForksPaneModel*>();
  ASSERT_NE(pane, nullptr);
  // The Close button forgets the results as well as hiding the sheet.
  EXPECT_FALSE(pane->applied());
}

TEST_F(TeamPanesQmlTest, AManagersSwitchAsksTheServiceAndARefusedOneStaysPut) {
  pipelines_ = {pipeline("p1", true)};
  signed_in({space_as("sp_1", "editor"), space_as("sp_2", "manager")});
  auto* root = host("AutomationsPane");
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pump_until([&] { return find("pipelineSwitch") != nullptr; }));
  auto* toggle = find("pipelineSwitch");
  // The first space is chosen at the start, and there the user is an editor, so the switch is
  // shown but disabled.
  EXPECT_FALSE(toggle->isEnabled());
  click(toggle);
  settle();
  EXPECT_EQ(core().ops.set_pipeline_active.count(), 0u);

  auto* pane = root->findChild<AutomationsPaneModel*>();
  ASSERT_NE(pane, nullptr);
  // The spy is connected before the choice, so that the reset made by the new list is counted.
  QSignalSpy loads(pane->rows(), &QAbstractItemModel::modelReset);
  pane->chooseSpace(1);
  ASSERT_TRUE(pump_until([&] { return loads.count() == 1; }));
  // The item is looked up again because a model reset replaces the rows' items.
  toggle = find("pipelineSwitch");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isEnabled());
  switch_refused_ = true;
  click(toggle);
  ASSERT_TRUE(pump_until([&] { return find("automationsError") != nullptr; }));
  EXPECT_EQ(core().ops.set_pipeline_active.count(), 1u);
  // The click moves the switch at first; after the refusal it must be back on, as the pipeline
  // still runs.
  EXPECT_TRUE(toggle->property("checked").toBool());

  switch_refused_ = false;
  click(toggle);
  ASSERT_TRUE(pump_until([&] {
    toggle = find("pipelineSwitch");
    return toggle != nullptr && !toggle->property("checked").toBool();
  }));
  // The refused request is followed by no reload, the accepted one by a reload of the same space.
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"pipelines sp_1", "pipelines sp_2",
                                      "set_pipeline_active sp_2 p1 off",
                                      "set_pipeline_active sp_2 p1 off", "pipelines sp_2"}));
}

// ---- Screenshots ------------------------------------------------------------------

TEST_F(TeamPanesQmlTest, Screenshots) {
  // Without the environment variable the pictures go to team-shots under the working directory.
  const QDir out = shots_folder("OSTRAVANE_TEAM_SHOTS", QDir::current().filePath("team-shots"));

  auto film = space_as("sp_1", "manager");
  film.name = "Film";
  signed_in({film, space("sp_2")});
  forks_["sp_1"] = {fork("sp_a", "Sandbox", "/"), fork("sp_b", "Episode one recut", "/Ep01")};
  // The four changes cover a plain file, a folder, a move and a conflict, and the results below
  // cover applied, failed and skipped.
  FfiForkChange folder = change("/Ep01/Cuts", "Added folder");
  folder.is_dir = true;
  FfiForkChange moved = change("/Ep01/b.mov", "Moved or renamed (was /Cuts/b.mov)");
  FfiForkChange both = change("/Ep01/c.mov", "Changed; also changed in the original", true);
  changes_ = std::vector<FfiForkChange>{change("/Ep01/a.mov", "Added"), folder, moved, both};
  auto done = [](FfiForkChange c, std::string result, std::optional<std::string> error = {}) {
    c.result = std::move(result);
    c.error = std::move(error);
    return c;
  };
  applied_ = std::vector<FfiForkChange>{
      done(change("/Ep01/a.mov", "Added"), "applied"), done(folder, "applied"),
      done(moved, "failed", "target folder gone"), done(both, "skipped")};
  FfiPipeline on = pipeline("p1", true);
  on.name = "Transcribe new videos";
  FfiPipeline off = pipeline("p2", false, "The space is over its storage limit.");
  off.name = "Tag new stills";
  off.action = "tag";
  off.applies_to = "Images anywhere";

  // `prepare` gets the pane once it is drawn.
  const auto shoot = [&](const QString& state, const QString& view,
                         std::function<void(QQuickItem*)> prepare = {}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(state.toStdString() + (dark ? " dark" : " light"));
      ov()->setDark(dark);
      // A new pane for each picture, so that a sheet opened for the previous one isn't carried
      // over.
      window_.reset();
      objects_.clear();
      auto* root = host(view);
      ASSERT_NE(root, nullptr);
      settle();
      if (prepare) prepare(root);
      settle();
      save_shot(out, QStringLiteral("settings-%1-%2.png").arg(state, dark ? "dark" : "light"));
    }
  };
  const auto open_changes = [&](QQuickItem* root) {
    // The forks come from the pane's own load, which a loaded machine may
    // not have finished by the time the pane is drawn.
    auto* forks = root->findChild<ForksPaneModel*>();
    ASSERT_NE(forks, nullptr);
    // At least two forks are needed, because the next call opens the one at index 1.
    ASSERT_TRUE(pump_until([&] { return forks->forks().size() >= 2; }));
    forks->showChanges(1);
    ASSERT_TRUE(pump_until([&] {
      auto* sheet = root->findChild<QObject*>("changesSheet");
      return sheet != nullptr && sheet->property("opened").toBool();
    }));
  };
  shoot("forks", "ForksPane");
  shoot("forks-changes", "ForksPane", open_changes);
  shoot("forks-applied", "ForksPane", [&](QQuickItem* root) {
    open_changes(root);
    auto* pane = root->findChild<ForksPaneModel*>();
    pane->apply();
    ASSERT_TRUE(pump_until([&] { return pane->applied().has_value(); }));
  });
  // Set before shoot(), since the pane it hosts loads its own list.
  pipelines_ = {on, off};
  shoot("automations", "AutomationsPane");
  pipelines_ = {};
  shoot("automations-empty", "AutomationsPane");
  // The last picture was dark, so the palette goes back to light.
  ov()->setDark(false);
}

}  // namespace
}  // namespace ostravane_app
