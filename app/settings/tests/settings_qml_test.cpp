// The settings window's QML over its models, offscreen: every file loads
// without an error or a warning, the pane the model publishes swaps the
// loaded pane, a sub-tab's second segment shows the second view and is gone
// after leaving the pane, the help button and its texts, the link row's
// marks, and the screenshots in both appearances (OSTRAVANE_SETTINGS_SHOTS
// names their folder; scripts/screenshots.sh sets it to docs/screenshots).

#include "ostravane_app_settings/settings_qml.hpp"

#include <cstdlib>
#include <fstream>

#include "ostravane_app/permission_checks_fake.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_app_settings/account_pane_model.hpp"
#include "ostravane_app_settings/advanced_pane_model.hpp"
#include "ostravane_app_settings/cache_pane_model.hpp"
#include "ostravane_app_settings/general_pane_model.hpp"
#include "ostravane_app_settings/permissions_pane_model.hpp"
#include "ostravane_app_settings/plan_pane_model.hpp"
#include "ostravane_app_settings/shortcuts_pane_model.hpp"
#include "ostravane_app_settings/spaces_pane_model.hpp"
#include "ostravane_app_settings/uploads_pane_model.hpp"
#include "ostravane_app_settings/workspace_pane_model.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qml_harness.hpp"
#include "settings_test_support.hpp"

// LeakSanitizer looks this hook up by its plain C name, so the linkage and the spelling must stay
// as they are. Each "leak:" line drops reports whose stack passes through that library. In a build
// without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

// The initializer registers the environment before main runs, and so before the first test needs a
// GUI. GoogleTest takes ownership of the object, so nothing here deletes it. The variable exists
// only to make the call happen.
[[maybe_unused]] const auto* const kGui =
    ::testing::AddGlobalTestEnvironment(new ostravane_testing::OffscreenGui);

// The fixture joins two halves: SettingsTest brings the models over a fake core, QmlHarness the
// engine and the window that draw them. A test changes state through model() or window(), lets
// events run, and then looks items up in the scene by objectName. Answers of the core come from
// members a test can change at any point.
class SettingsQmlTest : public SettingsTest, protected ostravane_testing::QmlHarness {
 protected:
  // The shown view's window (the settings window's model is window()).
  using QmlHarness::window_;

  // The types are registered before the engine starts, so that an import of Ostravane.Settings
  // finds them. The symbol catalog needs the running engine, which is why it is installed on what
  // start_engine() returns.
  SettingsQmlTest() {
    register_settings_types();
    ostravane_platform::SymbolCatalog::install(start_engine());
  }
  // The order matters: the window with its items goes first, then the other made objects, then the
  // engine they were made with, and the core's maker only once no QML is left to call into it. The
  // empty bundle table keeps the version strings set by Screenshots from reaching a later test.
  ~SettingsQmlTest() override {
    window_.reset();
    objects_.clear();
    engine_.reset();
    ostravane_platform::BundleInfo::install({});
    maker_.retire();
  }

  // The account panes read the plans and the workspaces as each test sets
  // them.
  void script(ostravane_bindings::FakeCore& core) override {
    // The base script runs first, so the handlers below are the ones in force where both set the
    // same operation. They capture this and read the members at call time, so assigning plans_
    // after the start changes the next answer.
    SettingsTest::script(core);
    core.ops.space_plans.handle(
        [this]() -> CallResult<std::vector<ostravane_ffi::FfiPlan>> { return plans_; });
    core.ops.orgs.handle(
        [this]() -> CallResult<std::vector<ostravane_ffi::FfiOrg>> { return orgs_; });
    core.ops.devices.handle(
        [this]() -> CallResult<std::vector<ostravane_ffi::FfiDevice>> { return devices_; });
    // Every call is noted, which lets a test count how often a sheet submitted. The answer always
    // has the id "org_new" and the role "owner"; the new organization is not added to orgs_, so a
    // later read of orgs does not list it.
    core.ops.create_org.handle(
        [this](const std::string& name) -> CallResult<ostravane_ffi::FfiOrg> {
          calls_.note("create_org " + name);
          ostravane_ffi::FfiOrg org;
          org.id = "org_new";
          org.name = name;
          org.role = "owner";
          return org;
        });
  }

  // Takes the file's name without its ending: "PlanPane" becomes the resource path ending in
  // Settings/PlanPane.qml. It loads from the compiled-in resources and not from the source folder.
  QObject* make(const QString& name, const QVariantMap& properties) {
    return make_url(QUrl("qrc:/qt-project.org/imports/Ostravane/Settings/" + name + ".qml"),
                    properties);
  }
  // An item made from QML text (a harness around a building block).
  QQuickItem* make_text(const QByteArray& qml) {
    return qobject_cast<QQuickItem*>(QmlHarness::make_text(qml));
  }
  // The pointer is stored as a plain QObject*, the type the tests also read back from a view's
  // `settings` property. The model stays owned by the fixture.
  QVariantMap with_window() { return {{"settings", QVariant::fromValue<QObject*>(&window())}}; }

  QQuickItem* shown_window() {
    return shown(qobject_cast<QQuickItem*>(make("SettingsWindow", with_window())), {900, 760});
  }

  // A QML singleton exists once per engine, so this is the very palette the shown items bind to,
  // and a change made on it recolors them. It outlives window_, which Screenshots relies on when
  // it makes the window anew.
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  // What the shown pane's view is: the objectName of the loaded item's
  // root, or its file's name.
  QQuickItem* pane_view(QQuickItem* root) {
    // Goes through the pane's host to its Loader and returns the loaded root. The result is null
    // without a loader, and also when the loader holds nothing. A Loader destroys its item when
    // its source changes, so ask again after every change of pane and never keep the old pointer.
    auto* loader = find(find(root, "shownPane"), "paneView");
    if (loader == nullptr) return nullptr;
    return qvariant_cast<QQuickItem*>(loader->property("item"));
  }

  // A hosted view: a file that names itself.
  QUrl hosted(const std::string& name) {
    // hosted("aiView") writes aiView.qml with the objectName aiView, by which a test recognizes
    // the loaded view. The `settings` property must be declared, since the window hands its model
    // over through it. The stream is a temporary that closes at the end of its statement, so the
    // file is complete before its URL is used.
    const auto path = xdg_.root() / (name + ".qml");
    std::ofstream(path) << "import QtQuick\nItem { objectName: '" << name
                        << "'; property var settings }\n";
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  }

  // What the fake core answers for plans, organizations and devices. Assigning them signals
  // nothing: a pane sees the new values only when it next asks, so set them before the pane is
  // made or make it read again.
  std::vector<ostravane_ffi::FfiPlan> plans_;
  std::vector<ostravane_ffi::FfiOrg> orgs_;
  std::vector<ostravane_ffi::FfiDevice> devices_;
};

TEST_F(SettingsQmlTest, EveryFileLoadsWithoutAnErrorOrAWarning) {
  // The files that are given the window's model, keyed by name without the ending. A file missing
  // from this table is made with no properties at all, so a new file that needs `settings` has to
  // be added here.
  const std::map<QString, QVariantMap> properties = {
      {"SettingsWindow", with_window()},  {"AccountHeader", with_window()},
      {"AboutPane", with_window()},       {"EmptyPane", with_window()},
      {"PlanPane", with_window()},        {"AccountPane", with_window()},
      {"WorkspacePane", with_window()},   {"SpacesPane", with_window()},
      {"MembersPane", with_window()},     {"GeneralPane", with_window()},
      {"ShortcutsPane", with_window()},   {"DevicesPane", with_window()},
      {"PermissionsPane", with_window()}, {"AdvancedPane", with_window()},
      {"SearchPane", with_window()},      {"ClipboardPane", with_window()},
  };
  // The names come from the folder on disk while make() loads from the resources. A file that was
  // added to the folder but not to the resources therefore fails here.
  const QDir dir(OSTRAVANE_SETTINGS_QML_DIR);
  const QStringList files = dir.entryList({"*.qml"}, QDir::Files);
  // A floor on the count: with a wrong or empty folder the loop below would check nothing and
  // still pass.
  ASSERT_GE(files.size(), 12);
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    // Drops the four characters of ".qml": "AboutPane.qml" gives "AboutPane", the key used in the
    // table and by make().
    const QString type = file.chopped(4);
    const auto found = properties.find(type);
    // An expectation and not an assertion, so one file that fails to load does not hide the result
    // of the others.
    EXPECT_NE(make(type, found == properties.end() ? QVariantMap{} : found->second), nullptr);
  }
  // Every pane of the window, signed in.
  started(true);
  model().set_user(user_);
  // One window is kept through the whole loop, so each pane is loaded in place of the one before
  // it, as when a user walks through the sidebar.
  auto* root = shown_window();
  for (const auto pane : kSettingsPanes) {
    model().set_settings_pane(pane);
    QCoreApplication::processEvents();
    EXPECT_NE(pane_view(root), nullptr) << raw_value(pane);
  }
}

TEST_F(SettingsQmlTest, APanePublishedByTheModelSwapsTheLoadedPane) {
  // The view is registered before the window exists, so it is there to be found when the pane is
  // opened.
  HostedPanes::add("ai", hosted("aiView"));
  model().set_settings_pane(SettingsPane::about);
  auto* root = shown_window();
  ASSERT_NE(root, nullptr);
  auto* about = pane_view(root);
  ASSERT_NE(about, nullptr);
  // Proves that the window started on its own About view; otherwise the swap below could pass
  // without anything having been swapped.
  EXPECT_NE(find(about, "versionText"), nullptr);

  model().open_settings(SettingsPane::ai);
  QCoreApplication::processEvents();
  // Looked up anew, because `about` points into the view that has just been replaced.
  auto* hosted_view = pane_view(root);
  ASSERT_NE(hosted_view, nullptr);
  EXPECT_EQ(hosted_view->objectName(), "aiView");
  // A hosted view gets the window's model, and through it the app model.
  auto* given = hosted_view->property("settings").value<QObject*>();
  EXPECT_EQ(given, &window());
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->property("app").value<QObject*>(), &model());

  // A sidebar row's click shows its pane.
  std::vector<QQuickItem*> rows;
  all(root, "sidebarRow", rows);
  // The count is checked before rows.back() is clicked, so a row that was added or lost shows up
  // here and not as a puzzling wrong pane.
  ASSERT_EQ(rows.size(), 13u);
  click(rows.back());  // About, the last
  EXPECT_EQ(model().settings_pane(), SettingsPane::about);
  click(find(root, "accountHeader"));
  EXPECT_EQ(model().settings_pane(), SettingsPane::account);
}

TEST_F(SettingsQmlTest, TheSecondSegmentShowsTheSecondViewUntilThePaneIsLeft) {
  // The first tab is the window's own Spaces pane; the second a hosted view.
  HostedPanes::add("spaces/forks", hosted("forksView"));
  model().set_settings_pane(SettingsPane::spaces);
  auto* root = shown_window();
  ASSERT_NE(root, nullptr);
  // The Spaces pane is recognized by the model it holds, not by an objectName. The view is fetched
  // on each call, since every change of tab or pane replaces it.
  const auto shows_spaces = [&] {
    auto* view = pane_view(root);
    return view != nullptr && view->findChild<SpacesPaneModel*>() != nullptr;
  };
  EXPECT_TRUE(shows_spaces());
  std::vector<QQuickItem*> segments;
  all(root, "segment", segments);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0]->property("text").toString(), "Spaces");
  EXPECT_EQ(segments[1]->property("text").toString(), "Forks");
  click(segments[1]);
  ASSERT_NE(pane_view(root), nullptr);
  EXPECT_EQ(pane_view(root)->objectName(), "forksView");

  // Away and back: the first tab again.
  model().set_settings_pane(SettingsPane::about);
  // Events run between the two changes, so the window has taken up the other pane before it is
  // asked back. Without leaving the pane, the chosen second segment would rightly stay.
  QCoreApplication::processEvents();
  model().set_settings_pane(SettingsPane::spaces);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shows_spaces());
}

TEST_F(SettingsQmlTest, HelpButtonOnlyWithHelpAndBothShowTheSameText) {
  // A row with a title alone: with no `help` there must be no button to find.
  auto* bare = shown(make_text("import QtQuick\nimport Ostravane.Settings 1.0\n"
                               "SettingRow { title: 'Launch at login' }"),
                     {500, 40});
  EXPECT_EQ(find(bare, "helpButton"), nullptr);

  auto* row = shown(make_text("import QtQuick\nimport Ostravane.Settings 1.0\n"
                              "SettingRow { title: 'Failure reports'; help: 'Sent without "
                              "your files.'; Rectangle { width: 40; height: 20 } }"),
                    {500, 200});
  auto* button = find(row, "helpButton");
  ASSERT_NE(button, nullptr);
  // The tip and the popover are popups, which are objects but not items. They are therefore sought
  // with findChild among the button's QObject children, where a walk over items would miss them.
  auto* tip = button->findChild<QObject*>("helpTip");
  auto* popover = button->findChild<QObject*>("helpPopover");
  ASSERT_NE(tip, nullptr);
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(tip->property("text").toString(), "Sent without your files.");
  EXPECT_FALSE(popover->property("visible").toBool());
  click(button);
  EXPECT_TRUE(row->property("showingHelp").toBool());
  // The row's flag turns with the click, but a popup counts as opened only once its opening has
  // finished, so this one has to be waited for.
  ASSERT_TRUE(pump_until([&] { return popover->property("opened").toBool(); }));
  auto* text = qvariant_cast<QQuickItem*>(popover->property("contentItem"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("text").toString(), tip->property("text").toString());
  EXPECT_EQ(popover->property("width").toReal(), 240);
  EXPECT_EQ(popover->property("padding").toReal(), 12);
}

TEST_F(SettingsQmlTest, LinkRowStartsWithItsLabelWithoutAnIconAndEndsInItsMark) {
  // The two cases: an inner link without an icon that ends in a chevron, and an external one with
  // an icon that ends in the outward arrow.
  const std::tuple<const char*, bool, const char*> table[] = {
      {"", false, "chevron.right"},
      {"globe", true, "arrow.up.right"},
  };
  for (const auto& [icon, external, mark] : table) {
    SCOPED_TRACE(mark);
    // The row is assembled as text. The second case reads LinkRow { title: 'Website'; symbol:
    // 'globe'; external: true }.
    auto* row = shown(make_text(QByteArray("import QtQuick\nimport Ostravane.Settings 1.0\n"
                                           "LinkRow { title: 'Website'; symbol: '") +
                                icon + "'; external: " + (external ? "true" : "false") + " }"),
                      {400, 40});
    auto* label = find(row, "linkLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(find(row, "linkIcon") != nullptr, std::string(icon) != "");
    if (std::string(icon).empty()) {
      // Without an icon the label begins at the very edge, so no gap is kept where the icon would
      // have been.
      EXPECT_EQ(label->x(), 0);
    }
    auto* trailing = find(row, "linkTrailing");
    ASSERT_NE(trailing, nullptr);
    EXPECT_EQ(trailing->property("name").toString(), mark);
    // The signal is named as a string because the row is seen here only as a QQuickItem, a type
    // with no clicked() to point to. The spy has to be connected before the click to count it.
    QSignalSpy clicked(row, SIGNAL(clicked()));
    click(row);
    EXPECT_EQ(clicked.size(), 1);
  }
}

TEST_F(SettingsQmlTest, StepSliderSitsAtTheBoundValueAndWritesTheEntry) {
  // The bound value 7 is deliberately not among the three entries, which separates what the slider
  // shows from what the label shows.
  auto* root = shown(make_text("import QtQuick\nimport Ostravane.Settings 1.0\n"
                               "StepSlider { property var picked: null; values: [0, 5, 10]; "
                               "value: 7; label: v => v + ' GB'; onChosen: v => picked = v }"),
                     {400, 40});
  auto* slider = find(root, "stepSlider");
  ASSERT_NE(slider, nullptr);
  // The slider works in positions and not in values: three entries give the range 0 to 2. As 7 is
  // no entry it rests at position 0, while the label still tells the bound value, "7 GB".
  EXPECT_EQ(slider->property("value").toReal(), 0);
  EXPECT_EQ(slider->property("to").toReal(), 2);
  EXPECT_EQ(slider->width(), 220);
  auto* label = find(root, "stepLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->property("text").toString(), "7 GB");
  EXPECT_GE(label->width(), 80);
  // A click at the right end writes the last entry.
  const QPointF end = slider->mapToScene({slider->width() - 2, slider->height() / 2});
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, end.toPoint());
  QCoreApplication::processEvents();
  EXPECT_EQ(root->property("picked").toInt(), 10);
}

TEST_F(SettingsQmlTest, AConfirmationFollowsItsFlagReturnActsEscapeCancels) {
  // The dialog only follows the owner's flag through its `shown` binding. The handlers count the
  // answer and then clear the flag, and that is what closes it.
  auto* root = shown(make_text("import QtQuick\nimport Ostravane.Design 1.0\n"
                               "Item { id: owner; property bool asking: false; "
                               "property int acted: 0; property int cancelled: 0\n"
                               "ConfirmDialog { objectName: 'confirm'; shown: owner.asking; "
                               "title: 'Clear the history?'; action: 'Clear'; destructive: true; "
                               "onAccepted: { owner.acted++; owner.asking = false } "
                               "onRejected: { owner.cancelled++; owner.asking = false } } }"),
                     {600, 400});
  ASSERT_NE(root, nullptr);
  auto* dialog = root->findChild<QObject*>("confirm");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->property("opened").toBool());

  const std::pair<Qt::Key, const char*> keys[] = {{Qt::Key_Return, "acted"},
                                                  {Qt::Key_Escape, "cancelled"}};
  for (const auto& [key, counter] : keys) {
    SCOPED_TRACE(counter);
    root->setProperty("asking", true);
    // The key is sent only once the dialog has fully opened; before that it might not have the
    // keyboard focus, and the key would go elsewhere.
    ASSERT_TRUE(pump_until([&] { return dialog->property("opened").toBool(); }));
    QTest::keyClick(window_.get(), key);
    EXPECT_EQ(root->property(counter).toInt(), 1);
    EXPECT_FALSE(root->property("asking").toBool());
    // Waits for the closing to finish, so the next round starts from a hidden dialog and its key
    // cannot reach the one still fading.
    ASSERT_TRUE(pump_until([&] { return !dialog->property("visible").toBool(); }));
  }
  // Cancel is there beside the one action.
  root->setProperty("asking", true);
  ASSERT_TRUE(pump_until([&] { return dialog->property("opened").toBool(); }));
  auto* content = qvariant_cast<QQuickItem*>(dialog->property("contentItem"));
  ASSERT_NE(content, nullptr);
  auto* cancel = find(content, "confirmCancel");
  auto* act = find(content, "confirmAction");
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(cancel->property("text").toString(), "Cancel");
  EXPECT_EQ(act->property("text").toString(), "Clear");
  click(cancel);
  // Two cancellations in all: Escape in the loop above, and this click.
  EXPECT_EQ(root->property("cancelled").toInt(), 2);
}

TEST_F(SettingsQmlTest, SignOutWithUploadsWaitingAsksAndReturnSignsOut) {
  started(true);
  model().set_user(user_);
  // The count of 2 is the one the message below must name. Changing status_ alone tells nobody;
  // refresh_status() makes the model read it.
  auto pending = status("connected");
  pending.pending_uploads = 2;
  status_ = pending;
  model().refresh_status();
  model().set_settings_pane(SettingsPane::account);
  auto* root = shown_window();
  auto* view = pane_view(root);
  ASSERT_NE(view, nullptr);
  auto* dialog = view->findChild<QObject*>("signOutConfirm");
  ASSERT_NE(dialog, nullptr);
  // The account's section shows once the pane has the signed-in user.
  ASSERT_TRUE(pump_until([&] { return find(view, "signOut") != nullptr; }));
  // Escape comes first because it leaves the user signed in. Return really signs out, after which
  // there would be no button left for a second round.
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    // The button shows once the pane has what it reads.
    ASSERT_TRUE(pump_until([&] { return find(view, "signOut") != nullptr; }));
    click(find(view, "signOut"));
    ASSERT_TRUE(pump_until([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), "Sign Out?");
    EXPECT_EQ(dialog->property("message").toString(),
              "2 changes haven't finished uploading. If someone else signs in on this Mac, they "
              "are lost.");
    // The card holds its title, message and buttons.
    EXPECT_GT(dialog->property("height").toDouble(), 100);
    QTest::keyClick(window_.get(), key);
    ASSERT_TRUE(pump_until([&] { return !dialog->property("visible").toBool(); }));
    // The user is still there after Escape and gone after Return, so one line checks both
    // outcomes.
    EXPECT_EQ(model().user().has_value(), key == Qt::Key_Escape);
  }
}

TEST_F(SettingsQmlTest, CreateSheetReturnSubmitsOnceEscapeCancels) {
  started(true);
  model().set_user(user_);
  model().set_settings_pane(SettingsPane::workspace);
  auto* root = shown_window();
  auto* view = pane_view(root);
  ASSERT_NE(view, nullptr);
  auto* pane = view->findChild<WorkspacePaneModel*>();
  ASSERT_NE(pane, nullptr);
  // The pane's plans arrive after its view is up, so the test waits for them before it uses the
  // button.
  ASSERT_TRUE(pump_until([&] { return pane->plans().has_value(); }));
  auto* sheet = view->findChild<QObject*>("createSheet");
  ASSERT_NE(sheet, nullptr);

  click(find(view, "createWorkspace"));
  ASSERT_TRUE(pump_until([&] { return sheet->property("opened").toBool(); }));
  EXPECT_EQ(sheet->property("width").toDouble(), 380);
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  ASSERT_TRUE(pump_until([&] { return !sheet->property("visible").toBool(); }));
  // The sheet being hidden is not enough: the model's own flag must have been cleared by Escape
  // too.
  EXPECT_FALSE(pane->creating());

  // Throws away the calls noted so far, so the comparison at the end sees only what the second
  // sheet sends.
  calls_.take();
  click(find(view, "createWorkspace"));
  ASSERT_TRUE(pump_until([&] { return sheet->property("opened").toBool(); }));
  auto* content = qvariant_cast<QQuickItem*>(sheet->property("contentItem"));
  auto* field = find(content, "newWorkspaceName");
  ASSERT_NE(field, nullptr);
  // The keys below go to whichever item has the focus, so the field is given it outright.
  field->forceActiveFocus();
  for (const char c : std::string("Labs")) QTest::keyClick(window_.get(), c);
  EXPECT_EQ(pane->new_name(), "Labs");
  QTest::keyClick(window_.get(), Qt::Key_Return);
  ASSERT_TRUE(pump_until([&] { return !pane->creating(); }));
  // One more turn after the sheet has closed: if Return had submitted twice, the second create_org
  // would be noted by now and break the exact comparison below.
  pump_until([] { return true; });
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"create_org Labs"});
}

TEST_F(SettingsQmlTest, TheSpacePickerShowsTheChosenPlanAtOnce) {
  started(true);
  ostravane_ffi::FfiPlan first, second;
  first.space_id = "sp_1";
  first.space_name = "Film";
  first.name = "Team";
  second.space_id = "sp_2";
  second.space_name = "Studio";
  second.name = "Studio Plus";
  // Set before the pane is opened, so its first read already has both spaces. The plan names
  // differ as well, which lets the last check tell which plan the pane took.
  plans_ = {first, second};
  model().set_settings_pane(SettingsPane::plan);
  auto* view = pane_view(shown_window());
  ASSERT_NE(view, nullptr);
  auto* pane = view->findChild<PlanPaneModel*>();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(pump_until([&] { return pane->state() == "plan"; }));
  auto* picker = find(view, "spaceChoices");
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->property("text").toString().startsWith("Film"));
  click(picker);
  auto* menu = picker->findChild<QObject*>("pickerMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pump_until([&] { return menu->property("opened").toBool(); }));
  std::vector<QQuickItem*> entries;
  // A popup's content does not hang below the picker in the item tree, so the search starts at the
  // menu's own contentItem.
  all(qvariant_cast<QQuickItem*>(menu->property("contentItem")), "menuEntry", entries);
  ASSERT_EQ(entries.size(), 2u);
  click(entries[1]);
  // No wait stands between the click and these checks: the pane has to change from what it already
  // holds, without a new answer from the core. The text begins with the space's name, and the plan
  // line has the product's name before the plan's.
  EXPECT_EQ(pane->current()->space_id, "sp_2");
  EXPECT_TRUE(picker->property("text").toString().startsWith("Studio"));
  EXPECT_EQ(pane->plan_line_text(), "Ostravane Studio Plus");
}

// The Uploads pane over three running uploads: one's progress tells one
// row of the list (the other delegates stay the very same items), and a
// refused write of the settings shows the error line.
TEST_F(SettingsQmlTest, OneTransfersProgressChangesOneUploadsRow) {
  started(true);
  // Builds an upload that is under way, with only its id and its progress left to choose. The id
  // is moved into the transfer first, so the name has to be made from t.id and not from the
  // emptied parameter.
  const auto running = [&](std::string id, std::uint64_t done) {
    ostravane_ffi::FfiTransfer t;
    t.id = std::move(id);
    t.name = t.id + ".mov";
    t.space_id = "sp_1";
    t.state = "active";
    t.direction = "up";
    t.total = 1'000'000;
    t.done = done;
    t.started_at_ms = now_ms_;
    return t;
  };
  transfers_ = std::vector<ostravane_ffi::FfiTransfer>{running("a", 100), running("b", 200),
                                                       running("c", 300)};
  model().refresh_status();
  auto* pane = shown(qobject_cast<QQuickItem*>(make("UploadsPane", with_window())), {700, 700});
  ASSERT_NE(pane, nullptr);
  std::vector<QQuickItem*> before;
  ASSERT_TRUE(pump_until([&] {
    // Cleared on each try, because the search adds to the vector and a second try would otherwise
    // count the same rows again.
    before.clear();
    all(pane, "uploadRow", before);
    return before.size() == 3;
  }));
  auto* uploads = pane->findChild<UploadsPaneModel*>();
  ASSERT_NE(uploads, nullptr);
  auto* list = qobject_cast<QAbstractItemModel*>(uploads->in_progress_rows());
  ASSERT_NE(list, nullptr);
  std::vector<std::string> told;
  // The listeners are attached after the first three rows are in, so `told` holds only what the
  // second refresh causes. Reset, insert and remove are recorded beside change, so a list that is
  // rebuilt instead of updated is caught.
  QObject::connect(list, &QAbstractItemModel::modelReset, [&] { told.push_back("reset"); });
  QObject::connect(list, &QAbstractItemModel::rowsInserted, [&] { told.push_back("inserted"); });
  QObject::connect(list, &QAbstractItemModel::rowsRemoved, [&] { told.push_back("removed"); });
  QObject::connect(
      list, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
        told.push_back("changed " + std::to_string(from.row()) + "-" + std::to_string(to.row()));
      });
  // Only the progress of b differs, 200 to 650. It is the middle one of the three, so the one
  // signal expected is "changed 1-1".
  transfers_ = std::vector<ostravane_ffi::FfiTransfer>{running("a", 100), running("b", 650),
                                                       running("c", 300)};
  model().refresh_status();
  ASSERT_TRUE(pump_until([&] { return !told.empty(); }));
  // The wait above ends at the first signal. These events give any further one the chance to be
  // noted before the list is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(told, std::vector<std::string>{"changed 1-1"});
  std::vector<QQuickItem*> after;
  all(pane, "uploadRow", after);
  // Compares pointers: the same three items in the same order. Equal text would not do, since
  // rebuilt rows would show that too.
  EXPECT_EQ(after, before);
  EXPECT_EQ(qvariant_cast<QVariantMap>(after[1]->property("transfer")).value("id").toString(), "b");

  EXPECT_EQ(find(pane, "uploadsError"), nullptr);
  // Replaces the handler on the running core, so from here on each write of the transfer settings
  // is refused with this text.
  maker_.core()->ops.set_transfer_settings.handle(
      [](const ostravane_ffi::FfiTransferSettings&) -> CallResult<void> {
        return std::unexpected(failure("settings are read-only"));
      });
  auto* pause = find(pane, "pauseAll");
  ASSERT_NE(pause, nullptr);
  click(pause);
  ASSERT_TRUE(pump_until([&] { return find(pane, "uploadsError") != nullptr; }));
  EXPECT_NE(find(pane, "uploadsError")
                ->property("text")
                .toString()
                .toStdString()
                .find("settings are read-only"),
            std::string::npos);
  // The refused write has not taken effect, so the button still offers to pause.
  EXPECT_EQ(pause->property("text").toString(), "Pause All");
}

// Hundreds of transfers: the pane makes the rows its scroll view shows, not
// every row, and scrolling brings each row where it belongs, in both lists.
TEST_F(SettingsQmlTest, TheUploadsPaneMakesOnlyTheRowsItShows) {
  started(true);
  std::vector<ostravane_ffi::FfiTransfer> many;
  for (int i = 0; i < 400; ++i) {
    ostravane_ffi::FfiTransfer t;
    t.id = "t" + std::to_string(i);
    t.name = t.id + ".mov";
    t.space_id = "sp_1";
    // The first 300 are in progress, every seventh of them still preparing, and the last 100 are
    // done. That fills both lists: t0 to t299 in the upper one, t300 to t399 in the recent one.
    t.state = i < 300 ? (i % 7 == 0 ? "preparing" : "active") : "done";
    t.direction = "up";
    t.total = 1'000'000;
    t.done = static_cast<std::uint64_t>(i);
    t.started_at_ms = now_ms_;
    many.push_back(std::move(t));
  }
  transfers_ = many;
  model().refresh_status();
  auto* pane = shown(qobject_cast<QQuickItem*>(make("UploadsPane", with_window())), {700, 700});
  ASSERT_NE(pane, nullptr);
  auto* scroll = find(pane, "uploadsScroll");
  ASSERT_NE(scroll, nullptr);
  auto* content = qvariant_cast<QQuickItem*>(scroll->property("contentItem"));
  ASSERT_NE(content, nullptr);
  // Searched anew on each call: rows are made and dropped as the view scrolls, so no pointer to
  // one may be kept across a scroll.
  const auto rows = [&](const char* name) {
    std::vector<QQuickItem*> out;
    all(pane, name, out);
    return out;
  };
  // The row of this transfer id, among those made.
  const auto row_of = [&](const std::string& id) -> QQuickItem* {
    for (auto* r : rows("uploadRow")) {
      if (qvariant_cast<QVariantMap>(r->property("transfer")).value("id").toString() ==
          QString::fromStdString(id))
        return r;
    }
    return nullptr;
  };
  // Both the row and the scroll offset are taken in the content's coordinates. A row counts as in
  // view when any part of it overlaps the visible stretch: its bottom lies below the upper edge
  // and its top above the lower one.
  const auto in_view = [&](QQuickItem* item) {
    const double top = item->mapToItem(content, QPointF(0, 0)).y();
    const double from = scroll->property("contentY").toDouble();
    return top + item->height() > from && top < from + scroll->height();
  };
  ASSERT_TRUE(pump_until([&] { return row_of("t0") != nullptr; }));
  EXPECT_TRUE(in_view(row_of("t0")));
  // The bounds are loose because the number made depends on the row's height and on how far ahead
  // the view prepares. What matters is that it stays far below 300.
  const auto made = rows("uploadRow").size();
  EXPECT_GT(made, 3u);
  EXPECT_LT(made, 100u);
  // The list takes every row's height: the pane scrolls as over all of them.
  auto* progress = find(pane, "inProgressRows");
  ASSERT_NE(progress, nullptr);
  const double row_height = row_of("t1")->height();
  // 300 rows with 299 gaps of 8 between them. With rows 50 high that would be 15000 + 2392 =
  // 17392. The height must not depend on how many rows are made, or the scroll range would jump
  // while scrolling.
  EXPECT_DOUBLE_EQ(progress->height(), 300 * row_height + 299 * 8);

  // The 150th row at the top of the view: it is made there, at its place.
  const double list_top = progress->mapToItem(content, QPointF(0, 0)).y();
  // Row 150, counted from zero, has 150 rows and as many gaps above it. At a height of 50 it would
  // start 150 * 58 = 8700 below the top of the list.
  scroll->setProperty("contentY", list_top + 150 * (row_height + 8));
  ASSERT_TRUE(pump_until([&] { return row_of("t150") != nullptr; }));
  auto* middle = row_of("t150");
  EXPECT_TRUE(in_view(middle));
  EXPECT_NEAR(middle->mapToItem(content, QPointF(0, 0)).y(), list_top + 150 * (row_height + 8),
              0.5);
  // The first row has been let go, so scrolling replaces rows and does not pile them up.
  EXPECT_EQ(row_of("t0"), nullptr);
  EXPECT_LT(rows("uploadRow").size(), 100u);

  // At the bottom: the last recent rows, in view, and only some of them.
  scroll->setProperty("contentY", scroll->property("contentHeight").toDouble() - scroll->height());
  auto* recent = find(pane, "recentRows");
  ASSERT_NE(recent, nullptr);
  // The recent rows carry their id as a property of their own, unlike the upper list's, which hold
  // a whole transfer. The inner list may not be there yet, which counts as not found, so the wait
  // can go on trying.
  const auto last_recent = [&]() -> QQuickItem* {
    auto* list = find(recent, "shownRowsList");
    if (list == nullptr) return nullptr;
    auto* items = qvariant_cast<QQuickItem*>(list->property("contentItem"));
    for (auto* r : items->childItems()) {
      if (r->property("id").toString() == "t399") return r;
    }
    return nullptr;
  };
  ASSERT_TRUE(pump_until([&] { return last_recent() != nullptr; }));
  EXPECT_TRUE(in_view(last_recent()));
  // t399 is the last of 100 rows, so 99 lie above it, each 34 high with a gap of 8: 99 * 42 = 4158
  // below the top of the list.
  EXPECT_NEAR(last_recent()->mapToItem(content, QPointF(0, 0)).y(),
              recent->mapToItem(content, QPointF(0, 0)).y() + 99 * (34 + 8), 0.5);
  auto* recent_items =
      qvariant_cast<QQuickItem*>(find(recent, "shownRowsList")->property("contentItem"));
  EXPECT_LT(recent_items->childItems().size(), 50);
}

// ---- Screenshots ------------------------------------------------------------------

TEST_F(SettingsQmlTest, TheGeneralPanesSwatchesAndItsRestartPrompt) {
  started(true);
  auto* pane = shown(qobject_cast<QQuickItem*>(make("GeneralPane", with_window())), {700, 900});
  ASSERT_NE(pane, nullptr);
  auto* general = qvariant_cast<QObject*>(pane->property("general"));
  ASSERT_NE(general, nullptr);
  // Light, Dark, System, each named by its label.
  std::vector<QQuickItem*> swatches;
  auto* row = find(pane, "swatches");
  ASSERT_NE(row, nullptr);
  for (auto* child : row->childItems()) {
    // Keeps only the children that have an `appearance`, since a layout can hold helper items
    // beside its swatches.
    if (child->property("appearance").isValid()) swatches.push_back(child);
  }
  ASSERT_EQ(swatches.size(), 3u);
  std::vector<std::string> order;
  for (auto* swatch : swatches) {
    order.push_back(swatch->property("appearance").toString().toStdString() + " " +
                    swatch->property("label").toString().toStdString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"light Light", "dark Dark", "system System"}));
  click(swatches[1]);
  EXPECT_TRUE(swatches[1]->property("selected").toBool());
  EXPECT_EQ(prefs_.string("appearance"), "dark");
  // The click changed the palette's appearance through a static setting, which would outlast this
  // test. It is put back to following the system.
  DesignPalette::set_appearance(Appearance::follow);
  // The prompt follows the picked language.
  EXPECT_EQ(find(pane, "restartPrompt"), nullptr);
  // Away from the language in force the prompt appears, and going back to it at index 0 removes
  // it, so it depends on the difference and not on a pick having been made.
  general->setProperty("language", 2);
  QCoreApplication::processEvents();
  EXPECT_NE(find(pane, "restartPrompt"), nullptr);
  general->setProperty("language", 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(find(pane, "restartPrompt"), nullptr);
  EXPECT_NE(find(pane, "updateRow"), nullptr);
}

TEST_F(SettingsQmlTest, TheShortcutsPaneSharesThePickerAndListsTheLaunchersKeys) {
  started(true);
  auto* pane = shown(qobject_cast<QQuickItem*>(make("ShortcutsPane", with_window())), {700, 700});
  ASSERT_NE(pane, nullptr);
  std::vector<QQuickItem*> caps;
  all(pane, "keyCap", caps);
  std::vector<std::string> keys;
  for (auto* cap : caps) {
    // A cap's text is its first child item. A cap built in another order would break this lookup
    // and not only the comparison.
    keys.push_back(cap->childItems().front()->property("text").toString().toStdString());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"↩", "⇥", "⌘↩", "Space  ·  ⌘Y", "⌘F", "⌘1 … ⌘5", "⌘,",
                                            "esc"}));
  // A pick made in the General pane shows here at once.
  auto* picker = find(pane, "hotKeyPicker");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->property("current").toInt(), 0);
  // A second model over the same app model and services stands in for the General pane. The shown
  // pane follows its pick, which shows that the choice is kept in what both share and not in
  // either pane.
  GeneralPaneModel general(model(), services());
  general.hot_key()->pick(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(picker->property("current").toInt(), 2);
  // Picking a shortcut also ticks off the matching step of getting started.
  EXPECT_EQ(prefs_.boolean("getStarted.shortcut"), true);
  // A key the desktop refuses: the picker shows it picked, and the model's
  // line shows under it until the model clears it.
  EXPECT_EQ(find(pane, "hotKeyError"), nullptr);
  hot_key_.refuse = true;
  // Calls the picker's own signal by name, as a pick of entry 1 would raise it, without opening
  // its menu.
  QMetaObject::invokeMethod(picker, "chosen", Q_ARG(int, 1));
  QCoreApplication::processEvents();
  EXPECT_EQ(picker->property("current").toInt(), 1);
  auto* error = find(pane, "hotKeyError");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->property("text").toString(),
            "Another app already uses ⌃⌥ Space. Pick another search shortcut in Settings.");
  // Moves the test's scheduler on by exactly the time an error line lasts, so the expiry is
  // checked without really waiting.
  scheduler_->advance(AppModel::kErrorLine);
  QCoreApplication::processEvents();
  EXPECT_EQ(find(pane, "hotKeyError"), nullptr);
}

TEST_F(SettingsQmlTest, Screenshots) {
  const QDir out =
      shots_folder("OSTRAVANE_SETTINGS_SHOTS", QDir::current().filePath("settings-shots"));
  // Fixed version strings, so the About shot does not change with the build. They have to be
  // installed before the pane reads them.
  ostravane_platform::BundleTable bundle;
  bundle.strings.emplace("CFBundleShortVersionString", "1.4.2");
  bundle.strings.emplace("CFBundleVersion", "87");
  ostravane_platform::BundleInfo::install(std::move(bundle));

  // `prepare` gets the shown pane's view once it is drawn (waits for its
  // load, sets what the state shows).
  const auto shoot = [&](const QString& state, std::function<void(QQuickItem*)> prepare = {}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(state.toStdString() + (dark ? " dark" : " light"));
      ov()->setDark(dark);
      window_.reset();
      auto* root = shown_window();
      ASSERT_NE(root, nullptr);
      // A few turns let the loader, the layout and pending answers settle, and the same again
      // after `prepare`, so the picture shows the final state.
      for (int round = 0; round < 3; ++round) pump_until([] { return true; });
      if (prepare) prepare(pane_view(root));
      for (int round = 0; round < 3; ++round) pump_until([] { return true; });
      // The file is named by state and appearance: "about" in dark gives settings-about-dark.png.
      save_shot(out, QStringLiteral("settings-%1-%2.png").arg(state, dark ? "dark" : "light"));
    }
  };

  // The test keeps its own share of the checks, so it can change what they report between shots.
  // They are put in place before started(), so the app begins with them.
  auto checks = std::make_shared<RecordingPermissionChecks>();
  permission_checks_ = checks;
  started(true);
  auto film = space("sp_1");
  film.name = "Film";
  model().set_user(user_);
  model().set_spaces({film, space("sp_2")});
  model().set_settings_pane(SettingsPane::about);
  shoot("about");

  window().set_filter("ai");
  shoot("filter");
  // The filter belongs to the window's model and outlives the window, so it has to be cleared or
  // the later shots would show a shortened sidebar.
  window().set_filter({});

  // The account side.
  now_ms_ = 1'772'712'000'000;
  const auto plan = [](std::string id, std::string name, std::string status) {
    ostravane_ffi::FfiPlan p;
    p.space_id = std::move(id);
    p.space_name = std::move(name);
    p.name = "Team";
    p.status = std::move(status);
    p.storage_used = 1'800'000'000;
    p.storage_limit = 10'000'000'000;
    p.max_file_bytes = 5'000'000'000;
    return p;
  };
  auto trial = plan("sp_1", "Film", "trialing");
  // Ends 36 hours, or 129'600'000 ms, after the pinned time, so the trial is close to its end in
  // the shot.
  trial.ends_at_ms = now_ms_ + 36 * 3'600'000;
  plans_ = {trial, plan("sp_2", "Space sp_2", "active")};
  // An assertion inside a lambda leaves only that lambda. When the wait fails the test is marked
  // failed, yet the picture is still saved and the next states still run.
  const auto loaded = [](QQuickItem* view) {
    ASSERT_NE(view, nullptr);
    auto* pane = view->findChild<PlanPaneModel*>();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pump_until([&] { return pane->state() != "loading"; }));
  };
  model().set_settings_pane(SettingsPane::plan);
  shoot("plan-trial", loaded);
  auto over = plan("sp_1", "Studio", "active");
  // 10.4 billion bytes used against a limit of 10 billion. The list of exceeded limits is filled
  // by hand as well, because the fake core works nothing out from the numbers.
  over.storage_used = 10'400'000'000;
  over.over = {"storage"};
  plans_ = {over};
  shoot("plan-over", loaded);

  plans_.clear();
  for (int i = 1; i <= 6; ++i) {
    // The second of the six is past due, so the account's shot shows a plan in trouble among
    // active ones.
    plans_.push_back(plan("sp_" + std::to_string(i), "Space " + std::to_string(i),
                          i == 2 ? "past_due" : "active"));
  }
  const auto account_loaded = [](QQuickItem* view) {
    ASSERT_NE(view, nullptr);
    auto* pane = view->findChild<AccountPaneModel*>();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pump_until([&] { return pane->plans().has_value(); }));
  };
  model().set_settings_pane(SettingsPane::account);
  shoot("account", account_loaded);

  // Builds a `prepare` that waits for the pane's plans and then runs `then` on its model. The
  // inner lambda holds a copy of `then`, since it is called after this function has returned. An
  // empty `then` just waits.
  const auto workspace = [](std::function<void(WorkspacePaneModel&)> then) {
    return [then](QQuickItem* view) {
      ASSERT_NE(view, nullptr);
      auto* pane = view->findChild<WorkspacePaneModel*>();
      ASSERT_NE(pane, nullptr);
      ASSERT_TRUE(pump_until([&] { return pane->plans().has_value(); }));
      if (then) then(*pane);
    };
  };
  model().set_settings_pane(SettingsPane::workspace);
  shoot("workspace-personal", workspace({}));
  ostravane_ffi::FfiOrg studio;
  studio.id = "org_7f3a";
  studio.name = "Studio North";
  studio.role = "owner";
  studio.members = 4;
  studio.spaces = 3;
  orgs_ = {studio};
  shoot("workspace-org",
        workspace([](WorkspacePaneModel& pane) { pane.set_name("Studio South"); }));
  shoot("workspace-create", workspace([](WorkspacePaneModel& pane) {
          pane.startCreate();
          pane.set_new_name("Labs");
        }));

  // Uploads: two in progress (one paused) and three recent; then none.
  const auto transfer = [&](std::string id, std::string name, std::string state,
                            std::string direction, std::uint64_t done) {
    ostravane_ffi::FfiTransfer t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.space_id = "sp_1";
    t.state = std::move(state);
    t.direction = std::move(direction);
    t.total = 1'800'000'000;
    t.done = done;
    t.started_at_ms = now_ms_ - 60'000;
    return t;
  };
  // One transfer for each state the pane tells apart here. The finished one has all of its
  // 1'800'000'000 bytes, while the failed and the cancelled one have none.
  transfers_ = std::vector<ostravane_ffi::FfiTransfer>{
      transfer("t1", "Rough cut v12.mov", "active", "up", 700'000'000),
      transfer("t2", "Interview take 3.mov", "paused", "up", 300'000'000),
      transfer("t3", "Poster final.psd", "done", "up", 1'800'000'000),
      transfer("t4", "Color grade.drp", "failed", "down", 0),
      transfer("t5", "Old export.mov", "cancelled", "up", 0)};
  model().refresh_status();
  model().set_settings_pane(SettingsPane::uploads);
  shoot("uploads");
  transfers_ = std::vector<ostravane_ffi::FfiTransfer>{};
  model().refresh_status();
  shoot("uploads-empty");
  // The cache half full, with the confirmation open.
  maker_.core()->ops.cache_usage_bytes.handle(
      []() -> CallResult<std::uint64_t> { return 5'368'709'120; });
  maker_.core()->ops.cache_limit_bytes.handle(
      []() -> CallResult<std::uint64_t> { return 10'737'418'240; });
  // The app model has to ask again after the two handlers are replaced. Their answers are 5 and 10
  // GiB, exactly half.
  model().refresh_cache_info();
  model().set_settings_pane(SettingsPane::cache);
  shoot("cache", [](QQuickItem* view) {
    ASSERT_NE(view, nullptr);
    auto* pane = view->findChild<CachePaneModel*>();
    ASSERT_NE(pane, nullptr);
    pane->askClear();
  });

  // The Advanced pane, signed in, and its Change Server sheet.
  checks->listed = std::vector<std::string>{"sp_1"};
  // The logs folder as under a home folder ("~/…"), not a temporary name.
  const QByteArray home = qgetenv("HOME");
  // HOME belongs to the whole process, so its old value is saved above and put back after both
  // shots. The Permissions state further down reads the home path and needs the real one.
  qputenv("HOME", QByteArray::fromStdString(xdg_.root().string()));
  model().set_settings_pane(SettingsPane::advanced);
  shoot("advanced", [&](QQuickItem* view) {
    auto* pane = view->findChild<AdvancedPaneModel*>();
    ASSERT_NE(pane, nullptr);
    // What finder() tells is read after the view is up, so the shot has to wait for it.
    ASSERT_TRUE(pump_until([&] { return pane->finder(); }));
  });
  shoot("advanced-server", [&](QQuickItem* view) {
    auto* pane = view->findChild<AdvancedPaneModel*>();
    ASSERT_NE(pane, nullptr);
    pane->startChange();
    auto* sheet = view->findChild<QObject*>("serverSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pump_until([&] { return sheet->property("opened").toBool(); }));
  });
  checks->listed = std::vector<std::string>{};
  qputenv("HOME", home);

  // The Devices tab: this computer, a desktop seen yesterday, a laptop
  // seen two hours ago.
  const auto seen = [&](std::string id, std::string name, std::string platform, std::int64_t ago_ms,
                        bool current = false) {
    ostravane_ffi::FfiDevice d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.platform = std::move(platform);
    d.last_seen_ms = now_ms_ - ago_ms;
    d.current = current;
    return d;
  };
  devices_ = {seen("d_1", "Ada's workstation", "linux", 300'000, true),
              seen("d_2", "Studio iMac", "macos", 86'400'000),
              seen("d_3", "Travel laptop", "macOS", 7'200'000)};
  model().set_settings_pane(SettingsPane::advanced);
  shoot("devices", [&](QQuickItem*) {
    std::vector<QQuickItem*> segments;
    // The segments lie outside the pane's own view, and a click on one replaces that view. The
    // search therefore starts at the window's content, and the view handed in stays unused. Each
    // new window opens on the first tab, so the click is needed in both rounds.
    all(window_->contentItem(), "segment", segments);
    ASSERT_EQ(segments.size(), 2u);
    click(segments[1]);
    ASSERT_TRUE(pump_until([&] {
      std::vector<QQuickItem*> rows;
      all(window_->contentItem(), "deviceRow", rows);
      return rows.size() == 3;
    }));
  });

  // The Permissions pane: typing allowed, the folders off, another copy's
  // command on the path.
  checks->accessibility_trusted = true;
  checks->notifications_granted = true;
  checks->cli = CommandLineState::not_installed(QDir::homePath().toStdString() + "/bin/ostravane");
  // As on this desktop: no prompt, no folder-approval panel.
  permissions_->can = false;
  model().set_settings_pane(SettingsPane::permissions);
  shoot("permissions", [&](QQuickItem* view) {
    auto* pane = view->findChild<PermissionsPaneModel*>();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pump_until([&] { return pane->show_command_line(); }));
    // The words have turned green (a 0.2 s fade).
    ASSERT_TRUE(pump_until([&] {
      auto* word = find(view, "permissionStatus");
      // Compared with the success color of the palette as it is now, which differs between light
      // and dark. A shot taken during the fade would show a color in between.
      return word != nullptr &&
             word->property("color").value<QColor>().rgba() == ov()->success().rgba();
    }));
  });

  // From here on the states are signed out, so everything that needs a user has to come before
  // this line.
  model().set_user(std::nullopt);
  model().set_spaces({});
  model().set_settings_pane(SettingsPane::shortcuts);
  shoot("shortcuts");
  // A key the desktop refuses (as on Wayland, where no global key is had).
  hot_key_.refuse = true;
  shoot("shortcuts-refused", [](QQuickItem* view) {
    ASSERT_NE(view, nullptr);
    auto* shortcuts = view->findChild<ShortcutsPaneModel*>();
    ASSERT_NE(shortcuts, nullptr);
    // Picks by name on the model once its view is shown, so the refusal comes from this pick and
    // its error line is there for the picture.
    QMetaObject::invokeMethod(shortcuts->hot_key(), "pick", Q_ARG(int, 0));
  });
  // Taken back, so that no later state has its shortcut refused.
  hot_key_.refuse = false;
  model().set_settings_pane(SettingsPane::search);
  shoot("search");
  // The Clipboard tab, with an application that has no desktop entry.
  ASSERT_TRUE(
      prefs_.set_strings("clipboard.ignoredApps", {"keepassxc", "com.example.Gone"}).has_value());
  model().set_settings_pane(SettingsPane::search);
  shoot("clipboard", [&](QQuickItem*) {
    std::vector<QQuickItem*> segments;
    all(window_->contentItem(), "segment", segments);
    ASSERT_EQ(segments.size(), 2u);
    click(segments[1]);
  });
  model().set_settings_pane(SettingsPane::general);
  shoot("general", [](QQuickItem* view) {
    ASSERT_NE(view, nullptr);
    auto* general = qvariant_cast<QObject*>(view->property("general"));
    ASSERT_NE(general, nullptr);
    // Another language than the one in force: the restart prompt.
    general->setProperty("language", general->property("language").toInt() == 1 ? 0 : 1);
  });
  // Drops the stored language choice, so the last shots begin without one.
  ASSERT_TRUE(standard_prefs_.remove("AppleLanguages").has_value());
  model().set_settings_pane(SettingsPane::account);
  shoot("account-signed-out");
  model().set_settings_pane(SettingsPane::general);
  shoot("signed-out");
}

}  // namespace
}  // namespace ostravane_app
