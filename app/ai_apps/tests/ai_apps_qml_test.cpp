// The AI Apps pane's view offscreen: it loads at the settings' "ai" place
// with the window's model and no error or warning; in a host of its own over
// the pane's model with recording fakes, a grant published by the model
// reaches its row, and the rows' buttons act; and the screenshots in both
// appearances (OSTRAVANE_AI_SHOTS names their folder; scripts/screenshots.sh
// sets it to docs/screenshots).

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
// Clicks go to a window of the GUI application, with no widgets about.
#undef QT_WIDGETS_LIB
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app_ai_apps/ai_apps_pane_view.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/xdg_home.hpp"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

using AITool::Tool;
using LocalAgent::Kind;
using ostravane_ffi::FfiConnectedApp;

class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

class FixedAgents final : public LocalAgents {
 public:
  std::optional<std::string> locate(Kind kind) override {
    return kind == Kind::claude_code ? claude : codex;
  }
  std::optional<bool> is_signed_in(Kind kind, const std::string&) override {
    return kind == Kind::claude_code ? claude_signed_in : codex_signed_in;
  }
  std::expected<void, std::string> open_sign_in(Kind, const std::string&) override { return {}; }
  std::optional<std::string> claude = "/usr/local/bin/claude";
  std::optional<std::string> codex = "/usr/local/bin/codex";
  std::optional<bool> claude_signed_in = true;
  std::optional<bool> codex_signed_in = true;
};

class ListedGrants final : public AppGrants {
 public:
  bool signed_in() const override { return session; }
  boost::asio::awaitable<std::expected<std::vector<FfiConnectedApp>, std::string>> list() override {
    if (list_fails) co_return std::unexpected(*list_fails);
    co_return apps;
  }
  boost::asio::awaitable<std::expected<void, std::string>> revoke(std::string token_id) override {
    revoked.push_back(token_id);
    std::erase_if(apps, [&](const FfiConnectedApp& a) { return a.token_id == token_id; });
    co_return std::expected<void, std::string>{};
  }
  bool session = true;
  std::optional<std::string> list_fails;
  std::vector<FfiConnectedApp> apps;
  std::vector<std::string> revoked;
};

FfiConnectedApp grant(std::string id, std::string name, std::optional<int> spaces,
                      std::optional<std::int64_t> used_ms) {
  FfiConnectedApp app;
  app.token_id = std::move(id);
  app.name = std::move(name);
  if (spaces) app.space_ids = std::vector<std::string>(std::size_t(*spaces), "sp");
  app.last_used_ms = used_ms;
  return app;
}

constexpr double kNow = 1'800'000'000'000.0;

// A desktop entry of a tool's application naming `icon`.
ostravane_platform::AppEntry app_entry(std::string id, std::string name, std::string icon) {
  return {id, id, std::move(name), std::move(icon), "/opt/" + id + "/" + id + ".desktop"};
}

// A stand-in application icon: a rounded square in `fill` with a light
// mark, written as an SVG file at `path`.
std::string write_icon(const std::filesystem::path& path, std::string_view fill,
                       std::string_view mark) {
  std::filesystem::create_directories(path.parent_path());
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64'>"
                            "<rect width='64' height='64' rx='14' fill='%1'/>%2</svg>")
                 .arg(QString::fromUtf8(fill.data(), qsizetype(fill.size())),
                      QString::fromUtf8(mark.data(), qsizetype(mark.size())))
                 .toUtf8());
  return path.string();
}

class AIAppsQmlTest : public AppModelTest {
 protected:
  AIAppsQmlTest() {
    ostravane_platform::set_text_locale("en");
    register_ai_apps_pane_types();
    engine_ = std::make_unique<QQmlEngine>();
    ostravane_platform::SymbolCatalog::install(*engine_);
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
  }
  ~AIAppsQmlTest() override {
    window_.reset();
    objects_.clear();
    view_.reset();
    pane_.reset();
    engine_.reset();
    HostedPanes::clear();
  }

  // The pane's model over the fakes, in a view object of the test's own.
  AIAppsPaneModel& pane_model() {
    if (!pane_) {
      AIAppsPaneServices s;
      s.server_url = [this] { return server_; };
      s.grants = grants_;
      s.agents = agents_;
      s.keys = keys_;
      s.apps = apps_;
      s.workspace = workspace_;
      s.pasteboard = pasteboard_;
      s.scheduler = scheduler_;
      s.home = home_.root() / "home";
      s.now_ms = [] { return kNow; };
      s.connect = [](Tool, std::string) -> boost::asio::awaitable<void> { co_return; };
      pane_ = std::make_unique<AIAppsPaneModel>(std::move(s));
      view_ = std::make_unique<AIAppsPaneView>();
      view_->use_model(pane_.get());
    }
    return *pane_;
  }

  // The pane on the window's colour in a window of its own, loaded.
  QQuickItem* host(QSize size = {680, 1240}) {
    pane_model();
    QQmlComponent component(engine_.get());
    component.setData(
        "import QtQuick\nimport Ostravane.Design 1.0\n"
        "import Ostravane.AIApps 1.0\n"
        "Rectangle {\n  id: host\n  property AIAppsPaneView given\n"
        "  color: OV.surface\n"
        "  AIAppsPane { objectName: 'pane'; anchors.fill: parent; "
        "view: host.given }\n}\n",
        QUrl("file:///host.qml"));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"given", QVariant::fromValue<QObject*>(view_.get())}}));
    if (!object) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    auto* root = qobject_cast<QQuickItem*>(object.get());
    objects_.push_back(std::move(object));
    window_ = std::make_unique<QQuickWindow>();
    root->setParentItem(window_->contentItem());
    root->setSize(size);
    window_->resize(size);
    window_->show();
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    pane_->appeared();
    EXPECT_TRUE(pump_until([&] { return pane_->installed().size() == 4; }));
    settle();
    return root;
  }

  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }
  void all(const QString& name, std::vector<QQuickItem*>& out, QQuickItem* root = nullptr) {
    if (root == nullptr) root = window_->contentItem();
    if (!root->isVisible()) return;
    if (root->objectName() == name) out.push_back(root);
    for (auto* child : root->childItems()) all(name, out, child);
  }
  std::vector<QQuickItem*> all(const QString& name) {
    std::vector<QQuickItem*> out;
    all(name, out);
    return out;
  }
  QQuickItem* find(const QString& name) {
    auto found = all(name);
    return found.empty() ? nullptr : found.front();
  }
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre.toPoint());
    QCoreApplication::processEvents();
  }
  void settle() {
    for (int round = 0; round < 5; ++round) pump_until([] { return true; });
  }
  static QString label_detail(QQuickItem* label) { return label->property("detail").toString(); }

  ostravane_testing::XdgHome home_;
  std::string server_ = "https://ostravane.test";
  std::shared_ptr<ListedGrants> grants_ = std::make_shared<ListedGrants>();
  std::shared_ptr<FixedAgents> agents_ = std::make_shared<FixedAgents>();
  std::shared_ptr<ostravane_platform::RecordingDesktopApps> apps_ =
      std::make_shared<ostravane_platform::RecordingDesktopApps>();
  std::shared_ptr<ostravane_platform::MemorySecretStore> keys_ =
      std::make_shared<ostravane_platform::MemorySecretStore>();
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<AIAppsPaneModel> pane_;
  std::unique_ptr<AIAppsPaneView> view_;
  std::vector<std::unique_ptr<QObject>> objects_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(AIAppsQmlTest, TheSettingsWindowShowsThePaneAtItsPlaceOverTheAppModel) {
  register_ai_apps_pane();
  SettingsServices services;
  services.workspace = workspace_;
  services.scheduler = scheduler_;
  SettingsWindowModel window(model(), services);
  model().set_settings_pane(SettingsPane::ai);
  ASSERT_EQ(window.view(0), ai_apps_pane_view());
  QQmlComponent component(engine_.get(), ai_apps_pane_view());
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QObject> object(component.createWithInitialProperties(
      {{"settings", QVariant::fromValue<QObject*>(&window)}}));
  ASSERT_NE(object, nullptr) << component.errorString().toStdString();
  auto* view = object->findChild<AIAppsPaneView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->model(), nullptr);
  // The address comes from the app model's server; the rows are there
  // before the first load answers.
  EXPECT_EQ(view->mcp_address(), QString::fromStdString(model().server_url()) + "/mcp");
  EXPECT_EQ(view->tool_rows()->count(), 4);
  EXPECT_EQ(view->key_rows()->count(), 3);
  EXPECT_EQ(view->agent_rows()->count(), 2);
}

TEST_F(AIAppsQmlTest, TheModelsGrantsKeysAndAgentsReachTheirRowsAndTheButtonsAct) {
  grants_->apps = {grant("t1", "Claude Code", std::nullopt, std::nullopt),
                   grant("t2", "Claude Code (laptop)", 1, std::nullopt),
                   grant("t3", "Notes", 3, std::nullopt)};
  agents_->codex_signed_in = false;
  ASSERT_NE(host(), nullptr);

  auto tools = all("toolLabel");
  ASSERT_EQ(tools.size(), 4u);
  // Only the first grant of a tool shows, on its row.
  EXPECT_EQ(label_detail(tools[0]).toStdString(), "Connected · All spaces · not used yet");
  // Cursor has no desktop entry here; Claude is always there.
  EXPECT_EQ(label_detail(tools[2]).toStdString(), "Not installed on this Mac");
  EXPECT_EQ(label_detail(tools[3]).toStdString(),
            "Opens Claude's connector settings with Ostravane filled in.");
  auto buttons = all("toolButton");
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0]->property("text").toString().toStdString(), "Disconnect");
  EXPECT_EQ(buttons[2]->property("text").toString().toStdString(), "Download");
  EXPECT_EQ(buttons[3]->property("text").toString().toStdString(), "Connect");
  EXPECT_EQ(all("otherRow").size(), 1u);

  // The agents: signed in; not signed in with its button.
  auto states = all("agentState");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]->property("text").toString(), "Signed In");
  EXPECT_EQ(states[1]->property("text").toString(), "Not signed in");
  EXPECT_EQ(all("agentSignIn").size(), 1u);

  // Disconnect revokes the grant; the reload moves the second one up.
  click(buttons[0]);
  ASSERT_TRUE(pump_until([&] { return grants_->revoked == std::vector<std::string>{"t1"}; }));
  ASSERT_TRUE(pump_until(
      [&] { return label_detail(all("toolLabel")[0]) == "Connected · 1 space · not used yet"; }));

  // A key: the field opens, Return saves, and OpenAI's model row appears.
  EXPECT_TRUE(all("modelRow").empty());
  auto adds = all("addKey");
  ASSERT_EQ(adds.size(), 3u);
  click(adds[1]);
  auto* field = find("keyField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("placeholderText").toString().back(), QChar(u'…'));
  field->forceActiveFocus();
  for (const char c : std::string_view("sk-test")) QTest::keyClick(window_.get(), c);
  EXPECT_EQ(pane_->draft_key(), "sk-test");
  QTest::keyClick(window_.get(), Qt::Key_Return);
  ASSERT_TRUE(pump_until([&] { return all("modelRow").size() == 1; }));
  EXPECT_EQ(all("modelRow")[0]->property("title").toString().toStdString(), "OpenAI model");
  EXPECT_EQ(find("keyField"), nullptr);
  EXPECT_EQ(AIKeys::key(AIKeys::Provider::openai, *keys_), "sk-test");
  EXPECT_EQ(all("removeKey").size(), 1u);

  // Copy puts the address on the pasteboard.
  click(find("copyAddress"));
  EXPECT_EQ(pasteboard_->text(), "https://ostravane.test/mcp");
  EXPECT_EQ(find("copyAddress")->property("text").toString(), "Copied");
}

TEST_F(AIAppsQmlTest, TheToolRowsDrawTheirApplicationsIconsAndTheSymbolWithoutOne) {
  // Codex's entry names an icon file, Cursor's an icon of the theme; Claude
  // Code and Claude have no application here. An entry naming an icon the
  // theme lacks, or a file that is no image, keeps the symbol rather than
  // an empty tile (and the view asks the provider for nothing it can't draw).
  const auto codex_icon = write_icon(home_.root() / "icons" / "codex.svg", "#202020",
                                     "<rect x='16' y='28' width='20' height='6' fill='#fff'/>");
  ASSERT_FALSE(codex_icon.empty());
  const auto not_an_image = home_.root() / "icons" / "broken.png";
  std::ofstream(not_an_image) << "not a picture";
  struct Case {
    const char* name;
    std::vector<ostravane_platform::AppEntry> entries;
    std::vector<bool> drawn;  // per row: Claude Code, Codex, Cursor, Claude
  };
  const std::vector<Case> cases = {
      {"a file and a theme icon",
       {app_entry("codex", "Codex", codex_icon),
        app_entry("cursor", "Cursor", "utilities-terminal")},
       {false, true, true, false}},
      {"an icon the theme lacks, and a file that is no image",
       {app_entry("codex", "Codex", not_an_image.string()),
        app_entry("cursor", "Cursor", "co.anysphere.cursor.none-such")},
       {false, false, false, false}},
      {"no entries", {}, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_.reset();
    objects_.clear();
    view_.reset();
    pane_.reset();
    apps_->apps = c.entries;
    ASSERT_NE(host(), nullptr);
    std::vector<QQuickItem*> icons;
    for (auto* row : all("toolRow")) {
      std::vector<QQuickItem*> found;
      all("toolAppIcon", found, row);
      icons.push_back(found.empty() ? nullptr : found.front());
      std::vector<QQuickItem*> symbols;
      all("toolSymbol", symbols, row);
      EXPECT_EQ(symbols.empty(), !found.empty()) << "one of the icon and the symbol shows";
    }
    ASSERT_EQ(icons.size(), 4u);
    for (std::size_t i = 0; i < icons.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(icons[i] != nullptr, bool(c.drawn[i]));
      if (icons[i] == nullptr) continue;
      // Loaded through the application-icon provider at the tile's size.
      ASSERT_TRUE(pump_until([&] { return icons[i]->property("status").toInt() == 1; }));
      EXPECT_EQ(icons[i]->width(), 28);
      EXPECT_EQ(icons[i]->height(), 28);
      EXPECT_TRUE(icons[i]->property("source").toString().startsWith("image://appicon/"));
    }
  }
}

TEST_F(AIAppsQmlTest, ASavedKeysRemoveReadsAsDestructive) {
  ASSERT_TRUE(AIKeys::set_key("sk-ant-saved", AIKeys::Provider::anthropic, *keys_));
  ASSERT_NE(host(), nullptr);
  auto* remove = find("removeKey");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->property("text").toString(), "Remove");
  EXPECT_TRUE(remove->property("destructive").toBool());
  EXPECT_EQ(remove->property("labelColor").value<QColor>(),
            ov()->property("danger").value<QColor>());
  auto adds = all("addKey");
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0]->property("labelColor").value<QColor>(),
            ov()->property("primary").value<QColor>());
}

TEST_F(AIAppsQmlTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_AI_SHOTS");
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::current().filePath("ai-shots"));
  ASSERT_TRUE(out.mkpath("."));
  const double hour = 3'600'000;
  const auto shoot = [&](const QString& state, std::function<void()> arrange,
                         std::function<void()> prepare = {}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(state.toStdString() + (dark ? " dark" : " light"));
      ov()->setDark(dark);
      window_.reset();
      objects_.clear();
      view_.reset();
      pane_.reset();
      arrange();
      ASSERT_NE(host(), nullptr);
      if (prepare) prepare();
      settle();
      const QImage image = window_->grabWindow();
      ASSERT_FALSE(image.isNull());
      const QString name = state.isEmpty() ? QStringLiteral("settings-ai") : "settings-ai-" + state;
      const QString path =
          out.filePath(QStringLiteral("%1-%2.png").arg(name, dark ? "dark" : "light"));
      EXPECT_TRUE(image.save(path, "png")) << path.toStdString();
    }
  };
  const auto signed_in_state = [&] {
    server_ = "https://ostravane.test";
    grants_->session = true;
    grants_->list_fails.reset();
    grants_->apps = {grant("t1", "Claude Code", std::nullopt, std::int64_t(kNow - 2 * hour)),
                     grant("t2", "Codex CLI", 1, std::int64_t(kNow - 26 * hour)),
                     grant("t3", "Cursor", 2, std::nullopt),
                     grant("t4", "Claude", std::nullopt, std::int64_t(kNow - 5 * hour)),
                     grant("t5", "Notes Helper", 3, std::nullopt)};
    agents_->claude_signed_in = true;
    agents_->codex_signed_in = true;
    // Codex's and Cursor's applications with icons of their own (stand-ins).
    apps_->apps = {
        app_entry("codex", "Codex",
                  write_icon(home_.root() / "icons" / "codex.svg", "#1f1f1f",
                             "<path d='M17 21l11 11-11 11' stroke='#fff' stroke-width='5' "
                             "fill='none' stroke-linecap='round' stroke-linejoin='round'/>"
                             "<rect x='32' y='39' width='15' height='5' rx='2' fill='#fff'/>")),
        app_entry("cursor", "Cursor",
                  write_icon(home_.root() / "icons" / "cursor.svg", "#3a3a3a",
                             "<path d='M20 15l26 17-26 17z' fill='#f2f2f2'/>"))};
    keys_ = std::make_shared<ostravane_platform::MemorySecretStore>();
    ASSERT_TRUE(AIKeys::set_key("sk-or-v1-screenshot", AIKeys::Provider::openrouter, *keys_));
  };
  shoot(QString(), signed_in_state);
  shoot(
      "editing",
      [&] {
        signed_in_state();
        server_ = "http://localhost:8080";
        grants_->apps.clear();
      },
      [&] { pane_->add_key(AIKeys::Provider::anthropic); });
  shoot(
      "signed-out",
      [&] {
        server_ = "https://ostravane.test";
        grants_->session = false;
        grants_->apps.clear();
        agents_->claude_signed_in = std::nullopt;
        agents_->codex = std::nullopt;
        keys_ = std::make_shared<ostravane_platform::MemorySecretStore>();
      },
      [&] {
        // The error line the last failure left.
        grants_->session = true;
        grants_->list_fails = "You're signed out.";
        pane_->appeared();
        ASSERT_TRUE(pump_until([&] { return !pane_->error_text().isEmpty(); }));
      });
}

}  // namespace
}  // namespace ostravane_app
