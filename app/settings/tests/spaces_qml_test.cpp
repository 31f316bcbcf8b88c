// The Spaces and Members panes' QML over their models, offscreen: a reload
// that changes one role changes that row in place, the New Space sheet's
// Return and Escape, the invite sheet's button, and the screenshots of both
// panes in both appearances (OSTRAVANE_SETTINGS_SHOTS names their folder;
// scripts/screenshots.sh sets it to docs/screenshots).

#include <cstdlib>
#include <mutex>

#include "ostravane_app_qml/design.hpp"
#include "ostravane_app_settings/members_pane_model.hpp"
#include "ostravane_app_settings/settings_qml.hpp"
#include "ostravane_app_settings/spaces_pane_model.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qml_harness.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiMember;
using ostravane_kit::DomainManager;
namespace fs = std::filesystem;

// The namespace-scope initializer registers the environment before main runs the tests. googletest
// owns the object from then on, and the pointer is kept only because a declaration is needed to
// make the call.
[[maybe_unused]] const auto* const kSpacesGui =
    ::testing::AddGlobalTestEnvironment(new ostravane_testing::OffscreenGui);

// Starts from the support code's space(id) and replaces only the name and role, so the other
// fields keep what that helper gives them.
FfiSpace named(std::string id, std::string name, std::string role) {
  FfiSpace s = space(std::move(id));
  s.name = std::move(name);
  s.role = std::move(role);
  return s;
}

FfiMember person(std::string id, std::string name, std::string email, std::string role,
                 bool agent = false) {
  FfiMember m;
  m.user.id = std::move(id);
  m.user.display_name = std::move(name);
  m.user.email = std::move(email);
  m.user.is_agent = agent;
  m.role = std::move(role);
  return m;
}

// Joins the settings models of SettingsTest with the QML engine and window of QmlHarness. A test
// fills members_, picks a space and pane on the model, then calls make_window() and reads the
// result through both the items and the pane's own model.
class SpacesQmlTest : public SettingsTest, protected ostravane_testing::QmlHarness {
 protected:
  // The shown view's window (the settings window's model is window()).
  using QmlHarness::window_;

  // The settings types are registered before the engine starts, so they are known by the time any
  // QML that imports them loads.
  SpacesQmlTest() {
    register_settings_types();
    ostravane_platform::SymbolCatalog::install(start_engine());
  }
  // Views go before the engine that runs them, and all of it goes here, while the base fixture's
  // models that the window was handed are still alive.
  ~SpacesQmlTest() override {
    window_.reset();
    objects_.clear();
    engine_.reset();
    maker_.retire();
  }

  // The base script runs first, so the handlers set here are the ones that stand for these three
  // operations. An id without an entry in members_ answers with an empty list, not an error.
  void script(ostravane_bindings::FakeCore& core) override {
    SettingsTest::script(core);
    core.ops.members.handle([this](const std::string& id) -> CallResult<std::vector<FfiMember>> {
      std::lock_guard lock(mu_);
      return members_[id];
    });
    core.ops.create_space.handle([this](const std::string& name) -> CallResult<FfiSpace> {
      calls_.note("create_space '" + name + "'");
      return named("sp_new", name, "manager");
    });
    core.ops.share_presence.handle([] { return true; });
  }

  QQuickItem* make_window() {
    return shown(qobject_cast<QQuickItem*>(make_url(
                     QUrl("qrc:/qt-project.org/imports/Ostravane/Settings/SettingsWindow.qml"),
                     {{"settings", QVariant::fromValue<QObject*>(&window())}})),
                 {900, 760});
  }
  // Goes through two named items, the shown pane and then the loader inside it, to the loader's
  // current item. The result is null when the loader is not found or has loaded nothing.
  QQuickItem* pane_view(QQuickItem* root) {
    auto* loader = find(find(root, "shownPane"), "paneView");
    return loader ? qvariant_cast<QQuickItem*>(loader->property("item")) : nullptr;
  }
  // Registers the spaces' domains; each of `shown` shows under the home.
  void mount(const std::vector<FfiSpace>& spaces, const std::vector<std::string>& shown) {
    // Only the spaces whose id is in `shown` reach the sync, so the others get no domain at all.
    // With sp_1 and sp_2 shown out of three, sp_3 stays unmounted.
    std::vector<FfiSpace> mounted;
    for (const auto& s : spaces) {
      if (std::ranges::find(shown, s.id) != shown.end()) mounted.push_back(s);
    }
    ASSERT_TRUE(run(DomainManager::sync(mounted)).has_value());
    for (const auto& s : mounted) {
      const fs::path path = xdg_.root() / "home" / "Ostravane" / s.name;
      host_->set_visible_paths(DomainManager::domain_identifier(s.id),
                               [path](const auto&) { return std::optional(path); });
    }
  }
  // Finds the model by its C++ type among the view's descendants, so each new window brings its
  // own pane model. A pointer taken from an earlier window must not be kept.
  template <class Model>
  Model* pane_model(QQuickItem* root) {
    auto* view = pane_view(root);
    return view ? view->findChild<Model*>() : nullptr;
  }

  // Guards members_ between the test, which edits it while a pane is open, and the members
  // handler, which reads it when a load runs.
  std::mutex mu_;
  std::map<std::string, std::vector<FfiMember>> members_;
};

TEST_F(SpacesQmlTest, AReloadThatChangesOneRoleChangesThatRowInPlace) {
  auto& m = started(true);
  m.set_spaces({named("sp_1", "Film", "manager")});
  members_["sp_1"] = {person(user_.id, "Ada", user_.email, "manager"),
                      person("u_2", "Bo", "bo@example.com", "viewer"),
                      person("u_3", "", "cy@example.com", "editor")};
  m.set_settings_pane(SettingsPane::team);
  auto* root = make_window();
  auto* pane = pane_model<MembersPaneModel>(root);
  ASSERT_NE(pane, nullptr);
  std::vector<QQuickItem*> before;
  // Rows appear only once the load has answered, so they are collected afresh on each pass until
  // all three exist.
  ASSERT_TRUE(pump_until([&] {
    before.clear();
    all(pane_view(root), "memberRow", before);
    return before.size() == 3;
  }));
  // Only someone else's row has a menu; the e-mail stands in for a name.
  std::vector<QQuickItem*> menus;
  all(pane_view(root), "memberMenu", menus);
  EXPECT_EQ(menus.size(), 2u);
  EXPECT_NE(find(before[0], "youBadge"), nullptr);
  EXPECT_EQ(find(before[2], "memberName")->property("text").toString(), "cy@example.com");

  {
    // The lock ends with this block, before load(). The handler takes the same mutex, so holding
    // it through the wait below could block the reload for good.
    std::lock_guard lock(mu_);
    members_["sp_1"][1].role = "editor";
  }
  QSignalSpy reset(pane->rows(), &QAbstractItemModel::modelReset);
  pane->load();
  ASSERT_TRUE(pump_until([&] { return pane->rows()->rows()[1].role == "editor"; }));
  QCoreApplication::processEvents();
  std::vector<QQuickItem*> after;
  all(pane_view(root), "memberRow", after);
  // The pointers are compared, not the contents: equal lists mean the very same items are still
  // there, so no row was rebuilt. A model reset would have replaced them even with the same text.
  EXPECT_EQ(after, before);
  EXPECT_EQ(reset.size(), 0);
  EXPECT_EQ(find(after[1], "memberRole")->property("text").toString(), "Editor");

  // The invite sheet: "Invite" follows the "@"; Escape keeps the text.
  click(find(pane_view(root), "inviteButton"));
  // The sheet is looked up as a plain QObject, and its fields are then reached through its
  // contentItem.
  auto* sheet = pane_view(root)->findChild<QObject*>("inviteSheet");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(pump_until([&] { return sheet->property("opened").toBool(); }));
  EXPECT_EQ(sheet->property("width").toDouble(), 380);
  auto* content = qvariant_cast<QQuickItem*>(sheet->property("contentItem"));
  auto* field = find(content, "inviteEmail");
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  type("dee");
  EXPECT_FALSE(find(content, "inviteConfirm")->isEnabled());
  type("@x.org");
  EXPECT_TRUE(find(content, "inviteConfirm")->isEnabled());
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  ASSERT_TRUE(pump_until([&] { return !sheet->property("visible").toBool(); }));
  EXPECT_EQ(pane->email(), "dee@x.org");
}

TEST_F(SpacesQmlTest, NewSpaceSheetReturnOnlyWithANameEscapeCancels) {
  auto& m = started(true);
  m.set_spaces({named("sp_1", "Film", "manager")});
  m.set_settings_pane(SettingsPane::spaces);
  auto* root = make_window();
  auto* pane = pane_model<SpacesPaneModel>(root);
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(pump_until([&] { return !pane->scanning(); }));
  auto* sheet = pane_view(root)->findChild<QObject*>("newSpaceSheet");
  ASSERT_NE(sheet, nullptr);

  click(find(pane_view(root), "newSpace"));
  ASSERT_TRUE(pump_until([&] { return sheet->property("opened").toBool(); }));
  EXPECT_EQ(sheet->property("width").toDouble(), 380);
  auto* content = qvariant_cast<QQuickItem*>(sheet->property("contentItem"));
  auto* field = find(content, "newSpaceName");
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  // A lone space does not count as a name, so Return leaves the sheet in its creating state and
  // Escape is what ends it.
  QTest::keyClick(window_.get(), Qt::Key_Space);
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_TRUE(pane->creating());
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  ASSERT_TRUE(pump_until([&] { return !sheet->property("visible").toBool(); }));

  // Empties the call log, so that the front entry read at the end comes from this second round.
  calls_.take();
  click(find(pane_view(root), "newSpace"));
  ASSERT_TRUE(pump_until([&] { return sheet->property("opened").toBool(); }));
  field->forceActiveFocus();
  type("Trip ");
  QTest::keyClick(window_.get(), Qt::Key_Return);
  // Creating ends with the key press, before the core's call is awaited. The name goes out as
  // typed, trailing space included, and without the space left from the first round, so reopening
  // starts with an empty field.
  EXPECT_FALSE(pane->creating());
  ASSERT_TRUE(pump_until([&] { return calls_.size() >= 1; }));
  EXPECT_EQ(calls_.take().front(), "create_space 'Trip '");
}

// ---- Screenshots ------------------------------------------------------------------

TEST_F(SpacesQmlTest, Screenshots) {
  const QDir out =
      shots_folder("OSTRAVANE_SETTINGS_SHOTS", QDir::current().filePath("settings-shots"));
  auto* ov = engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  // Takes each state twice, light then dark, with a new window each time, so `prepare` runs once
  // per appearance and must work on a fresh pane. State "spaces-new" gives
  // settings-spaces-new-light.png and settings-spaces-new-dark.png.
  const auto shoot = [&](const QString& state, std::function<void(QQuickItem*)> prepare) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(state.toStdString() + (dark ? " dark" : " light"));
      ov->setDark(dark);
      window_.reset();
      auto* root = make_window();
      ASSERT_NE(root, nullptr);
      for (int round = 0; round < 3; ++round) pump_until([] { return true; });
      prepare(root);
      for (int round = 0; round < 3; ++round) pump_until([] { return true; });
      save_shot(out, QStringLiteral("settings-%1-%2.png").arg(state, dark ? "dark" : "light"));
    }
  };

  auto& m = started(true);
  m.set_user(user_);
  const std::vector<FfiSpace> spaces = {named("sp_1", "Film", "manager"),
                                        named("sp_2", "Studio North", "editor"),
                                        named("sp_3", "Family Photos", "viewer")};
  m.set_spaces(spaces);
  mount(spaces, {"sp_1", "sp_2"});
  // Waits for the scan to end before it acts. `then` is captured by value because the returned
  // function outlives this call, and an empty one means the pane is shot as it stands.
  const auto scanned = [this](std::function<void(SpacesPaneModel&)> then) {
    return [this, then](QQuickItem* root) {
      auto* pane = pane_model<SpacesPaneModel>(root);
      ASSERT_NE(pane, nullptr);
      ASSERT_TRUE(pump_until([&] { return !pane->scanning(); }));
      if (then) then(*pane);
    };
  };
  m.set_settings_pane(SettingsPane::spaces);
  shoot("spaces", scanned({}));
  shoot("spaces-new", scanned([](SpacesPaneModel& pane) {
          pane.startCreate();
          pane.set_new_name("Launch Video");
        }));

  // Covers the different kinds of row: the user, another person, someone with no name and an
  // agent. In sp_2 the user is only an editor and someone else comes first.
  members_["sp_1"] = {
      person(user_.id, "Ada Byron", user_.email, "manager"),
      person("u_2", "Bo Lindqvist", "bo@example.com", "editor"),
      person("u_3", "", "cy@example.com", "commenter"),
      person("u_4", "Cutter", "cutter@agents.example.com", "viewer", true),
  };
  members_["sp_2"] = {person("u_5", "Dee North", "dee@example.com", "manager"),
                      person(user_.id, "Ada Byron", user_.email, "editor"),
                      person("u_2", "Bo Lindqvist", "bo@example.com", "viewer")};
  // Once the first row is `first`.
  const auto loaded = [this](std::function<void(MembersPaneModel&)> then, QString first) {
    // Acts first and waits afterwards, the reverse of `scanned`, because the action may itself
    // change which members are listed.
    return [this, then, first](QQuickItem* root) {
      auto* pane = pane_model<MembersPaneModel>(root);
      ASSERT_NE(pane, nullptr);
      if (then) then(*pane);
      ASSERT_TRUE(pump_until(
          [&] { return pane->rows()->rowCount() > 0 && pane->rows()->rows()[0].name == first; }));
    };
  };
  m.set_settings_pane(SettingsPane::team);
  shoot("team-manager", loaded({}, "Ada Byron"));
  shoot("team-invite", loaded(
                           [](MembersPaneModel& pane) {
                             pane.startInvite();
                             pane.set_email("dee@example.com");
                           },
                           "Ada Byron"));
  // Index 1 is sp_2, whose first member is "Dee North". Waiting for that name keeps the shot from
  // showing sp_1's rows, which begin with "Ada Byron".
  shoot("team-editor", loaded([](MembersPaneModel& pane) { pane.chooseSpace(1); }, "Dee North"));
}

}  // namespace
}  // namespace ostravane_app
