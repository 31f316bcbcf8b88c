// The panel's QML over its models, offscreen: every file loads without an
// error or a warning, a change of the model reaches the texts on screen,
// the signed-out panel's keys, and the screenshots of four states in both
// appearances (OSTRAVANE_PANEL_SHOTS names their folder; scripts/screenshots.sh
// sets it to docs/screenshots).

#include "ostravane_app_panel/panel_qml.hpp"

#include <QQmlContext>
#include <cstdlib>
#include <functional>

#include "ostravane_app_panel/transfer_row.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qml_harness.hpp"
#include "panel_test_support.hpp"

// LeakSanitizer's runtime looks this function up by its exact C name and reads one suppression per
// line. A leak report whose stack passes through either library is dropped; leaks elsewhere still
// fail the run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

// The application object is a GUI one, made before any fixture asks for one.
[[maybe_unused]] const auto* const kGui =
    ::testing::AddGlobalTestEnvironment(new ostravane_testing::OffscreenGui);

// Joins the two fixtures: PanelTest supplies the models and the scripted core, QmlHarness the
// engine, the objects made and the window. A test changes the model through app() and the
// fixture's lists, then looks for items by objectName in the tree on screen.
class PanelQmlTest : public PanelTest, protected ostravane_testing::QmlHarness {
 protected:
  // The types are registered before a test loads any QML, since the files are resolved against
  // them.
  PanelQmlTest() {
    register_panel_types();
    ostravane_platform::SymbolCatalog::install(start_engine());
  }
  // This body runs before the base destructors, so the window, the objects and then the engine are
  // gone while the models they are bound to still exist. PanelTest drops those models afterwards.
  ~PanelQmlTest() override {
    window_.reset();
    objects_.clear();
    engine_.reset();
  }

  // An object of the module's file `name` with these properties; owned by
  // the test.
  QObject* make(const QString& name, const QVariantMap& properties) {
    // "ShelfRow" becomes qrc:/qt-project.org/imports/Ostravane/Panel/ShelfRow.qml, so the file
    // comes from the module's resources, not from the source folder. Callers treat null as a
    // failed load.
    return make_url(QUrl("qrc:/qt-project.org/imports/Ostravane/Panel/" + name + ".qml"),
                    properties);
  }

  // The two models are created on the first call and reused after it, so every root made in one
  // test shows the same state.
  QVariantMap models() {
    return {{"panel", QVariant::fromValue<QObject*>(&panel())},
            {"shelf", QVariant::fromValue<QObject*>(&shelf_section())}};
  }

  // The panel in a window of its own, drawn.
  QQuickItem* shown_panel() {
    // Returns null when the file does not load or its root is not an item; callers must check
    // before they use it.
    auto* root = qobject_cast<QQuickItem*>(make("MenuContentView", models()));
    if (root == nullptr) return nullptr;
    // Replaces the window of an earlier call. setParentItem sets only the visual parent, so the
    // window shows the root without owning it.
    window_ = std::make_unique<QQuickWindow>();
    root->setParentItem(window_->contentItem());
    window_->resize(static_cast<int>(root->width()), static_cast<int>(root->height()));
    window_->show();
    // Activation is only requested here. A test that sends keys has to wait for isActive() itself.
    window_->requestActivate();
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    return root;
  }

  DesignPalette* ov() {
    // The singleton belongs to this engine, so setting it dark affects only what this engine
    // draws. The module name, version and type name must match the registration, or no instance is
    // found.
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  // A signed-in model with every section filled.
  void fill() {
    auto studio = space("sp_2");
    studio.name = "Studio";
    auto paused = moving("t-paused", "up", "paused");
    paused.name = "Interview take 3.mov";
    paused.cancellable = true;
    auto failed = moving("t-failed", "down", "failed");
    failed.name = "Color grade.drp";
    failed.error = "The disk is full";
    // moving() sets done to half the total, here 1,000,000,000 of 2,000,000,000 bytes. The rest at
    // 12,000,000 bytes a second takes about 83 seconds, which is the eta given below.
    auto active = moving("t-active", "up", "active", 2'000'000'000);
    active.name = "Rough cut v12.mov";
    active.bytes_per_sec = 12'000'000;
    active.eta_secs = 83;
    active.cancellable = true;
    auto note = shelf_item("i1", "text");
    note.text = "Call with the label at 3 — bring the new cut";
    note.created_ms = now_ms_ - 40 * 60'000;
    auto link = shelf_item("i2", "link");
    link.text = "https://example.com/brief";
    link.author_name = "Lea";
    link.created_ms = now_ms_ - 3 * 3'600'000;
    auto file = shelf_item("i3", "file");
    file.name = "Storyboard.pdf";
    file.size = 4'200'000;
    file.author_name = "Nova";
    file.author_is_agent = true;
    shelf_ = {note, link, file};
    // change() derives the node id from the name, here "n-Rough cut v12.mov"; the test that clicks
    // the newest change expects that id in the window's key.
    auto theirs = change("sp_1", "Rough cut v12.mov", now_ms_ - 90'000);
    auto agent = change("sp_2", "Shot list.md", now_ms_ - 3'600'000);
    agent.actor_kind = "agent";
    agent.actor_name = "Nova";
    // The fixture's lists are filled before the calls below, because the core's answers read them
    // at the moment they are asked.
    status_ = status("connected");
    spaces_ = {space("sp_1"), studio};
    transfers_ = std::vector<FfiTransfer>{active, paused, failed};
    activity_ = {theirs, agent};
    // Screenshots has already started the model signed out; in that case only the user is set,
    // which signs the same model in.
    if (!app().started()) started(true);
    app().set_user(user_);
    app().set_spaces(spaces_);
    app().refresh_status();
    run(app().refresh_activity());
    run(app().load_shelf());
  }
};

TEST_F(PanelQmlTest, EveryFileLoadsWithoutAnErrorOrAWarning) {
  fill();
  auto t = moving("t1", "up", "active");
  t.node_id = "n1";
  // Values for the files that are loaded with properties; a file without an entry here is loaded
  // with none.
  const std::map<QString, QVariantMap> properties = {
      {"MenuContentView", models()},
      {"SpacesSection", {{"panel", models()["panel"]}}},
      {"TransfersSection", {{"panel", models()["panel"]}}},
      {"RecentSection", {{"panel", models()["panel"]}}},
      {"ShelfSection", {{"shelf", models()["shelf"]}}},
      {"ShelfRow",
       {{"shelf", models()["shelf"]},
        {"item", QVariantMap{{"id", "i1"},
                             {"symbol", "doc"},
                             {"agent", true},
                             {"title", "a.pdf"},
                             {"author", "Bob"},
                             {"createdMs", static_cast<double>(now_ms_)},
                             {"size", "1 KB"},
                             {"tooltip", "Copy"},
                             {"menu", QVariantList{}}}}}},
      {"TransferRow", {{"transfer", transfer_row::row(t)}, {"panel", models()["panel"]}}},
  };
  // The names come from the folder on disk while make() loads from the resources, so a new file is
  // covered without touching this test, and one left out of the module fails it.
  const QDir dir(OSTRAVANE_PANEL_QML_DIR);
  const QStringList files = dir.entryList({"*.qml"}, QDir::Files);
  // With a wrong or empty folder the loop below would check nothing and pass.
  ASSERT_GE(files.size(), 10);
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const QString type = file.chopped(4);
    const auto found = properties.find(type);
    EXPECT_NE(make(type, found == properties.end() ? QVariantMap{} : found->second), nullptr);
  }
  // The panel again with the error line and signed out.
  app().show_error("Boom");
  EXPECT_NE(make("MenuContentView", models()), nullptr);
  app().set_user(std::nullopt);
  EXPECT_NE(make("MenuContentView", models()), nullptr);
}

TEST_F(PanelQmlTest, AChangeOfTheModelReachesTheTextsOnScreen) {
  fill();
  auto* root = shown_panel();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->width(), 340);
  EXPECT_EQ(find(root, "errorBanner"), nullptr);
  auto* status = find(root, "statusText");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->property("text").toString(), panel().status_text());

  app().show_error("The server didn't answer.");
  QCoreApplication::processEvents();
  auto* error = find(root, "errorText");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->property("text").toString(), "The server didn't answer.");
  // Emits the button's signal by name, so the handler runs without a pointer or a position.
  QMetaObject::invokeMethod(find(root, "dismissError"), "clicked");
  QCoreApplication::processEvents();
  EXPECT_EQ(find(root, "errorBanner"), nullptr);
  // The click has to reach the app model and clear its error, not just hide the banner.
  EXPECT_FALSE(app().last_error().has_value());

  auto renamed = space("sp_1");
  renamed.name = "Renamed";
  app().set_spaces({renamed});
  QCoreApplication::processEvents();
  auto* name = find(root, "spaceName");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->property("text").toString(), "Renamed");
  // One space: no spaces header, and no picker on the shelf.
  EXPECT_EQ(find(root, "shelfPicker"), nullptr);
  auto* placeholder = find(root, "notePlaceholder");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->property("text").toString(), "Drop or paste to share with the team");

  // Return in the note field sends it and empties the field.
  auto* field = find(root, "noteField");
  ASSERT_NE(field, nullptr);
  field->setProperty("text", "  ");
  // Setting text from code does not emit textEdited, which is kept for the user's own edits, so
  // the test emits it to pass the text on to the model.
  QMetaObject::invokeMethod(field, "textEdited");
  EXPECT_EQ(shelf_section().note(), "  ");
  QMetaObject::invokeMethod(field, "accepted");
  QCoreApplication::processEvents();
  EXPECT_EQ(shelf_section().note(), "");
  EXPECT_EQ(field->property("text").toString(), "");
}

TEST_F(PanelQmlTest, RowsOutliveATickAndTheirActionsTakeTheRow) {
  fill();
  auto* root = shown_panel();
  ASSERT_NE(root, nullptr);
  auto* transfer = find(root, "menuTransferRow");
  ASSERT_NE(transfer, nullptr);
  auto* progress = find(transfer, "menuTransferProgress");
  ASSERT_NE(progress, nullptr);
  const double before = progress->property("value").toDouble();

  // A tick of progress reaches the row the panel already shows.
  transfers_->at(0).done = transfers_->at(0).total / 4;
  app().refresh_status();
  QCoreApplication::processEvents();
  // The same item, not a new one in its place: the tick changed the row's values without
  // rebuilding it. It also keeps the progress pointer below valid.
  EXPECT_EQ(find(root, "menuTransferRow"), transfer);
  EXPECT_DOUBLE_EQ(progress->property("value").toDouble(), 0.25);
  EXPECT_NE(before, 0.25);

  // The second space's row opens that space.
  std::vector<QQuickItem*> rows;
  // Gathers every space row, parents before children, in the order of childItems(). A
  // std::function, because the lambda calls itself by name.
  const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
    if (item->objectName() == "spaceRow") rows.push_back(item);
    for (auto* child : item->childItems()) collect(child);
  };
  collect(root);
  ASSERT_EQ(rows.size(), 2u);
  journal_->clear();
  QMetaObject::invokeMethod(rows[1], "clicked");
  // The click closes the panel at once; the opening waits on the scheduler, so the manual clock is
  // moved on before it is checked.
  EXPECT_EQ(*journal_, std::vector<std::string>{"menu.close"});
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(prefs_.boolean("getStarted.browse"), true);

  // The newest change's row opens its versions.
  auto* change = find(root, "activityRow");
  ASSERT_NE(change, nullptr);
  QMetaObject::invokeMethod(change, "clicked");
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"info-n-Rough cut v12.mov"});
}

TEST_F(PanelQmlTest, SignedOutNoSearchAndReturnOpensOnboarding) {
  started(false);
  auto* root = shown_panel();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(find(root, "searchButton"), nullptr);
  EXPECT_NE(find(root, "settingsButton"), nullptr);
  EXPECT_NE(find(root, "signedOutBlock"), nullptr);
  EXPECT_EQ(find(root, "shelfLoader"), nullptr);
  // Keys go to the active window's focus item, and activation arrives some time after it was
  // requested.
  ASSERT_TRUE(pump_until([&] { return window_->isActive(); }));
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"onboarding"});

  // Signed in, Return is the note field's again.
  windows_->open_keys.clear();
  user_.id = "u_1";
  app().set_user(user_);
  QCoreApplication::processEvents();
  EXPECT_NE(find(root, "searchButton"), nullptr);
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_TRUE(windows_->open_keys.empty());
}

TEST_F(PanelQmlTest, AnUpdateBannerShowsOnlyWhenGivenAndDrawn) {
  started(false);
  // The same panel without a banner gives the height to compare with at the end.
  auto* bare = qobject_cast<QQuickItem*>(make("MenuContentView", models()));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(find(bare, "updateBanner"), nullptr);
  QQmlComponent banner(engine_.get());
  // The URL only names the inline source; no such file is read.
  banner.setData("import QtQuick\nRectangle { objectName: 'banner'; implicitHeight: 30 }",
                 QUrl("file:///banner.qml"));
  auto properties = models();
  properties["updateBanner"] = QVariant::fromValue<QObject*>(&banner);
  auto* root = qobject_cast<QQuickItem*>(make("MenuContentView", properties));
  ASSERT_NE(root, nullptr);
  EXPECT_NE(find(root, "banner"), nullptr);
  EXPECT_GT(root->implicitHeight(), bare->implicitHeight());
}

TEST_F(PanelQmlTest, TransferRowShowsWhatItsRulesSay) {
  auto t = moving("t1", "up", "paused");
  auto* row = qobject_cast<QQuickItem*>(make("TransferRow", {{"transfer", transfer_row::row(t)}}));
  ASSERT_NE(row, nullptr);
  EXPECT_NE(find(row, "transferProgress"), nullptr);
  EXPECT_EQ(find(row, "revealTransfer"), nullptr);
  t.node_id = "n1";
  t.state = "preparing";
  // The row shows the value it was given, so a changed transfer must be set again. "preparing"
  // takes the progress bar away and the node id brings the reveal button.
  row->setProperty("transfer", transfer_row::row(t));
  EXPECT_EQ(find(row, "transferProgress"), nullptr);
  EXPECT_NE(find(row, "revealTransfer"), nullptr);
}

TEST_F(PanelQmlTest, MenuRowStyleFillsWhileHoveredAndPressed) {
  auto* row = qobject_cast<QQuickItem*>(
      make("MenuRowStyle", {{"contentItem", QVariant()}, {"width", 200}, {"height", 40}}));
  ASSERT_NE(row, nullptr);
  window_ = std::make_unique<QQuickWindow>();
  row->setParentItem(window_->contentItem());
  // The row covers y 40 to 80 of the window: a pointer at y 10 is above it and one at y 60 is in
  // its middle.
  row->setY(40);
  window_->resize(200, 80);
  window_->show();
  ASSERT_TRUE(pump_until([&] { return window_->isExposed(); }));
  QTest::mouseMove(window_.get(), QPoint(100, 10));
  ASSERT_TRUE(pump_until([&] { return !row->property("hovered").toBool(); }));
  EXPECT_EQ(row->property("fillOpacity").toDouble(), 0);
  QTest::mouseMove(window_.get(), QPoint(100, 60));
  ASSERT_TRUE(pump_until([&] { return row->property("hovered").toBool(); }));
  EXPECT_DOUBLE_EQ(row->property("fillOpacity").toDouble(), 0.06);
  QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(100, 60));
  EXPECT_DOUBLE_EQ(row->property("fillOpacity").toDouble(), 0.1);
  // The pointer is still over the row after the release, so the fill falls back to the hover
  // level, not to 0.
  QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(100, 60));
  EXPECT_DOUBLE_EQ(row->property("fillOpacity").toDouble(), 0.06);
}

// ---- Screenshots ------------------------------------------------------------------

TEST_F(PanelQmlTest, Screenshots) {
  const QDir out = shots_folder("OSTRAVANE_PANEL_SHOTS", QDir::current().filePath("panel-shots"));
  version_ = "1.4.0";

  const auto shoot = [&](const QString& state) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(state.toStdString() + (dark ? " dark" : " light"));
      // The appearance is set before the panel is made, so each picture is of a panel built in it.
      ov()->setDark(dark);
      window_.reset();
      auto* root = shown_panel();
      ASSERT_NE(root, nullptr);
      window_->setColor(dark ? QColor(30, 30, 30) : QColor(236, 236, 236));
      window_->resize(340, static_cast<int>(root->implicitHeight()));
      // Laid out at its final height (the sections load their rows).
      for (int round = 0; round < 5; ++round) {
        // Loading rows changes the implicit height and a resize lays the panel out again, so the
        // two take turns; a single resize could keep a height measured too early.
        pump_until([] { return true; });
        window_->resize(340, static_cast<int>(root->implicitHeight()));
      }
      // Each state gives two files, such as panel-offline-light.png and panel-offline-dark.png.
      const QImage image =
          save_shot(out, QStringLiteral("panel-%1-%2.png").arg(state, dark ? "dark" : "light"));
      EXPECT_EQ(image.width(), 340);
    }
  };

  // Signed out, with an error line.
  started(false);
  app().show_error("The server didn't answer. Check the address in Settings.");
  shoot("signed-out");

  // Syncing, with an upload under way, a paused one and a failed download.
  fill();
  // fill() leaves the error from the signed-out state in place, so it is dismissed before the
  // picture.
  app().dismiss_error();
  shoot("syncing");

  // Offline.
  transfers_ = std::vector<FfiTransfer>{};
  app().refresh_status();
  app().set_network_up(false);
  shoot("offline");

  // The shelf (a file an agent put there, and a note; the link shows in the
  // syncing state) and a new change.
  app().set_network_up(true);
  // fill() left note, link, file; this order is file, note, link.
  shelf_ = {shelf_[2], shelf_[0], shelf_[1]};
  shelf_[0].created_ms = now_ms_ - 300'000;
  activity_.insert(activity_.begin(), change("sp_2", "Mix v3.wav", now_ms_ - 20'000));
  activity_.front().actor_name = "Lea";
  // The mark is 60 seconds old, so the change of 20 seconds ago is newer than it, while those of
  // 90 seconds and one hour ago count as seen.
  panel().set_seen_ms(static_cast<double>(now_ms_ - 60'000));
  run(app().refresh_activity());
  run(app().load_shelf());
  shoot("shelf");
}

}  // namespace
}  // namespace ostravane_app
