// The launcher's QML over its view model, offscreen: every file loads
// without an error or a warning, a change of the model reaches the screen,
// the selection scrolls into view, the clipboard's pane narrows the list,
// and the screenshots in both appearances (OSTRAVANE_LAUNCHER_SHOTS names
// their folder; scripts/screenshots.sh sets it to docs/screenshots).

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <functional>

#include "launcher_view_support.hpp"
#include "ostravane_app_launcher_view/search_row.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/symbol_catalog.hpp"

// LeakSanitizer looks this function up by its unmangled name, hence extern "C". Each line of the
// string is one pattern: a leak whose stack passes through a matching library is not reported,
// while leaks from the launcher's own code still fail the run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app::testing {
namespace {

using Kind = LauncherRoute::Kind;
using ostravane_ffi::FfiTransfer;
using ostravane_testing::pump_until;

// googletest runs SetUp() before the first test, so the application object exists before a fixture
// creates a QML engine or a window. The offscreen platform needs no display.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
// Registration happens during static initialisation, before the tests are run. googletest takes
// ownership of the environment, so the raw new has no matching delete here.
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

class LauncherQmlTest : public LauncherViewTest {
 protected:
  // The types, the symbols and the clip images are all installed before any component is made,
  // because a QML file resolves its imports and image sources against the engine when it loads.
  LauncherQmlTest() {
    register_launcher_view_types();
    std::filesystem::create_directories(images());
    engine_ = std::make_unique<QQmlEngine>();
    ostravane_platform::SymbolCatalog::install(*engine_);
    install_clip_images(*engine_, images());
    // A QML warning is otherwise just printed. Here each one fails the test that is running, so a
    // broken binding is caught even when the object itself was created.
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const auto& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
  }
  // The order matters: the window goes before the items it draws, the items before the view model
  // their bindings read, and the engine last. Left to the members' own reverse order, the engine
  // would be destroyed while objects made by it were still alive.
  ~LauncherQmlTest() override {
    window_.reset();
    objects_.clear();
    view_.reset();
    engine_.reset();
  }

  std::filesystem::path images() const { return xdg_.root() / "clip-images"; }

  // Fills the same view_ as the base fixture's view(), but with a folder for clip images.
  // Whichever of the two runs first decides which services the view model has, so tests here
  // should start with this one.
  LauncherViewModel& clip_view() {
    if (!view_) {
      view_ = std::make_unique<LauncherViewModel>(
          launcher(), LauncherViewServices{.workspace = workspace_, .clip_images = images()});
    }
    return *view_;
  }

  // The returned pointer is borrowed: objects_ keeps the object until the fixture is destroyed. A
  // load error is recorded as a failure and gives null, which callers must check before going on.
  QObject* make(const QString& name, const QVariantMap& properties) {
    QQmlComponent component(
        engine_.get(), QUrl("qrc:/qt-project.org/imports/Ostravane/Launcher/" + name + ".qml"));
    // The properties are set as part of creation, so bindings on the model have it from their
    // first evaluation and required properties are satisfied.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (!object) {
      ADD_FAILURE() << name.toStdString() << ": " << component.errorString().toStdString();
      return nullptr;
    }
    objects_.push_back(std::move(object));
    QCoreApplication::processEvents();
    return objects_.back().get();
  }

  // The launcher's view in a window of its own, drawn.
  QQuickItem* shown_view() {
    auto* root = qobject_cast<QQuickItem*>(
        make("LauncherView", {{"model", QVariant::fromValue<QObject*>(&clip_view())}}));
    if (root == nullptr) return nullptr;
    // A second call replaces the window and so destroys the earlier one. The earlier root item
    // stays in objects_, without a window, until the fixture ends.
    window_ = std::make_unique<QQuickWindow>();
    // This sets the visual parent only; ownership stays with objects_.
    root->setParentItem(window_->contentItem());
    window_->resize(768, static_cast<int>(root->implicitHeight()));
    window_->show();
    // An unexposed window isn't rendered, so the checks and screenshots that follow wait for
    // exposure first.
    EXPECT_TRUE(pump_until([&] { return window_->isExposed(); }));
    settle();
    return root;
  }

  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }

  // Walks the visual tree and skips hidden branches, so null can mean that the item is absent or
  // that it or an ancestor is hidden. Tests use that to check what is shown. An item scrolled out
  // of the viewport still counts as visible.
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
      if (auto* found = find(child, name)) return found;
    }
    return nullptr;
  }
  // Follows QObject ownership instead of the visual tree and ignores visibility, which suits fixed
  // parts such as the search field and the list.
  static QQuickItem* child(QQuickItem* root, const char* name) {
    return root->findChild<QQuickItem*>(QString::fromLatin1(name));
  }

  // A picture of `w` × `h` in a colour, written as a PNG.
  std::filesystem::path picture(const std::string& name, QColor colour, int w = 640, int h = 360) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(QRect(w / 4, h / 3, w / 2, h / 3), colour.lighter(150));
    // The painter must finish before the image is saved. For 640 × 360 it has drawn a lighter band
    // of 320 × 120 at (160, 120).
    painter.end();
    const auto path = xdg_.root() / name;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "png"));
    return path;
  }

  std::vector<std::unique_ptr<QObject>> objects_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
};

// The ids count from zero, so the thirtieth hit is "n29".
std::vector<ostravane_ffi::FfiSearchHit> many_hits(int n) {
  std::vector<ostravane_ffi::FfiSearchHit> out;
  for (int i = 0; i < n; ++i)
    out.push_back(hit("n" + std::to_string(i), "Take " + std::to_string(i) + ".mov"));
  return out;
}

// Two checks cover each file: make() must return an object, and the engine's warning handler must
// stay silent. The properties stand for what the parent view would pass in.
TEST_F(LauncherQmlTest, EveryFileLoads) {
  auto& v = clip_view();
  const QVariant model = QVariant::fromValue<QObject*>(&v);
  EXPECT_NE(make("LauncherView", {{"model", model}}), nullptr);
  EXPECT_NE(make("EmptyState", {{"view", model}}), nullptr);
  EXPECT_NE(make("ActionsList", {{"view", model}}), nullptr);
  EXPECT_NE(make("GetStartedProgress", {{"text", "Completed 2/5"}, {"fill", 36}}), nullptr);
  auto h = hit("n1", "Cut.mov");
  h.node.mime = "video/quicktime";
  EXPECT_NE(make("SearchRow", {{"hit", search_row::row(h, std::nullopt)}}), nullptr);
}

TEST_F(LauncherQmlTest, ModelChangesReachTheScreen) {
  auto* root = shown_view();
  ASSERT_NE(root, nullptr);
  auto* field = child(root, "searchField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("placeholderText").toString(), "Search or ask Ostravane");
  EXPECT_NE(find(root, "brandMark"), nullptr);
  EXPECT_NE(find(root, "showCommands"), nullptr);

  launcher().show(LauncherRoute::of(Kind::windows));
  settle();
  EXPECT_EQ(field->property("placeholderText").toString(), "Search layouts");
  auto* title = find(root, "routeTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), "Window Layout");
  // find() gives null for a hidden item too, so this holds whether the mark is removed or merely
  // made invisible.
  EXPECT_EQ(find(root, "brandMark"), nullptr);
  // The rows are drawn: the first is selected and shows the Return badge.
  EXPECT_TRUE(pump_until([&] { return find(root, "returnBadge") != nullptr; }));

  // Typing reaches the search.
  QMetaObject::invokeMethod(field, "forceActiveFocus");
  // The text is set from code, not by key presses, and the query is also handed to setQuery()
  // directly. The check on search_ below therefore covers the way from the view model to the
  // search.
  field->setProperty("text", "half");
  QMetaObject::invokeMethod(&clip_view(), "setQuery", Q_ARG(QString, "half"));
  settle();
  EXPECT_EQ(search_->query(), "half");
  search_->set_state(false, true);
  settle();
  EXPECT_NE(find(root, "offlineLabel"), nullptr);
}

TEST_F(LauncherQmlTest, TheSelectionScrollsIntoView) {
  search_->set_query("take");
  search_->set_hits(many_hits(40));
  auto* root = shown_view();
  ASSERT_NE(root, nullptr);
  auto* list = child(root, "resultsList");
  ASSERT_NE(list, nullptr);
  const auto at = ids();
  // ids() lists the launcher's items, among which other items may precede the hits, so the
  // position is looked up instead of assumed to be 29.
  const int thirtieth = static_cast<int>(std::ranges::find(at, "file-n29") - at.begin());
  launcher().set_selected(thirtieth);
  settle();
  // The selection counts items, while the list on screen also has lines for section headers.
  // selected_row() gives the line, which is what the list's itemAtIndex expects.
  const int line = clip_view().selected_row();
  ASSERT_GT(line, 0);
  // Its line ends up within the viewport.
  EXPECT_TRUE(pump_until([&] {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item),
                              Q_ARG(int, line));
    // A list creates delegates only near its viewport, so there is no item until the scroll has
    // brought the line close.
    if (item == nullptr) return false;
    // An item's y is measured in the list's content; taking contentY away gives its place in the
    // viewport.
    const double y = item->y() - list->property("contentY").toDouble();
    return y >= 0 && y + item->height() <= list->height();
  }));
  // Rules out a pass in which the list was tall enough to show the line without scrolling.
  EXPECT_GT(list->property("contentY").toDouble(), 0);
}

// A file's name takes the width it needs while the row has it, with the
// presence badge after it; only a name longer than the row is cut.
TEST_F(LauncherQmlTest, AFileNameIsCutOnlyWhenItDoesNotFit) {
  auto short_name = hit("n1", "Design brief.md");
  short_name.node.active = {{"u3", "Tom", false}};
  auto long_name = hit("n2", std::string(200, 'w') + ".mov");
  search_->set_query("brief");
  search_->set_hits({short_name, long_name});
  auto* root = shown_view();
  ASSERT_NE(root, nullptr);
  std::vector<QQuickItem*> names;
  const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
    if (!item->isVisible()) return;
    if (item->objectName() == "hitName") names.push_back(item);
    for (auto* c : item->childItems()) collect(c);
  };
  ASSERT_TRUE(pump_until([&] {
    // Emptied on each attempt, since polling would otherwise count the same labels twice and could
    // keep pointers to delegates that have been replaced.
    names.clear();
    collect(root);
    return names.size() == 2;
  }));
  // Sorting by length makes names[0] "Design brief.md" with 15 characters and names[1] the name
  // with 204, whatever order the rows were visited in.
  std::ranges::sort(names, {}, [](QQuickItem* t) { return t->property("text").toString().size(); });
  EXPECT_FALSE(names[0]->property("truncated").toBool());
  EXPECT_DOUBLE_EQ(names[0]->width(), names[0]->implicitWidth());
  // The search starts at the name's own parent, so a badge in another row can't satisfy the check.
  auto* badge = find(names[0]->parentItem(), "presence");
  ASSERT_NE(badge, nullptr);
  EXPECT_GE(badge->x(), names[0]->width());
  EXPECT_TRUE(names[1]->property("truncated").toBool());
  EXPECT_LE(names[1]->width(), names[1]->parentItem()->width());
}

TEST_F(LauncherQmlTest, TheClipboardPaneNarrowsTheList) {
  auto* root = shown_view();
  ASSERT_NE(root, nullptr);
  auto* list = child(root, "resultsList");
  auto* area = child(root, "listArea");
  ASSERT_NE(list, nullptr);
  EXPECT_DOUBLE_EQ(list->width(), area->width());
  EXPECT_EQ(find(root, "previewPane"), nullptr);
  launcher().show(LauncherRoute::of(Kind::clipboard));
  settle();
  // The same 301 that the view model reports as its trailing margin on the clipboard route.
  EXPECT_DOUBLE_EQ(list->width(), area->width() - 301);
  EXPECT_NE(find(root, "previewPane"), nullptr);
}

// ---- Screenshots -------------------------------------------------------------------

TEST_F(LauncherQmlTest, Screenshots) {
  const char* env = std::getenv("OSTRAVANE_LAUNCHER_SHOTS");
  const QDir out(env != nullptr ? QString::fromLocal8Bit(env)
                                : QDir::current().filePath("launcher-shots"));
  ASSERT_TRUE(out.mkpath("."));
  open_panel();

  // Builds the view anew for each appearance and saves one picture per appearance, such as
  // "launcher-root-dark.png". An ASSERT inside the lambda leaves only the lambda, so a state that
  // fails doesn't stop the later ones.
  const auto shoot = [&](const QString& state) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(state.toStdString() + (dark ? " dark" : " light"));
      // Set before the view is made, so the first frame is already drawn in this appearance.
      ov()->setDark(dark);
      window_.reset();
      auto* root = shown_view();
      ASSERT_NE(root, nullptr);
      window_->setColor(dark ? QColor(40, 44, 52) : QColor(210, 216, 226));
      // The rows load their posters, then the view settles.
      for (int round = 0; round < 6; ++round) {
        settle();
        pump_until([] { return true; });
      }
      const QImage image = window_->grabWindow();
      ASSERT_FALSE(image.isNull());
      const QString path =
          out.filePath(QStringLiteral("launcher-%1-%2.png").arg(state, dark ? "dark" : "light"));
      EXPECT_TRUE(image.save(path, "png")) << path.toStdString();
    }
  };

  // The root list with Get started at 2/5.
  (void)prefs_.set_bool("getStarted.search", true);
  (void)prefs_.set_bool("getStarted.invite", true);
  shoot("root");

  // Results with posters, a moment chip and a presence badge, the actions
  // list open.
  auto interview = hit("n1", "Interview take 3.mov", false, "Cuts/Final");
  interview.node.mime = "video/quicktime";
  interview.matched = {"transcripts"};
  // 3,725,000 ms is 1 hour, 2 minutes and 5 seconds, the time shown on the chip. Because the hit
  // has a moment, its detail line is the location.
  interview.moments = {
      {3'725'000, std::nullopt, "and that's when the blue sky opened", "transcript"}};
  interview.node.active = {{"u2", "Lea", true}};
  auto poster = hit("n2", "Poster blue.png", false, "Print");
  poster.node.mime = "image/png";
  poster.matched = {"name", "user"};
  poster.snippet = "blue, summer";
  auto brief = hit("n3", "Brief.pdf");
  brief.node.mime = "application/pdf";
  brief.node.active = {{"u3", "Tom", false}};
  auto folder = hit("n4", "Blue hour", true, "Shoots");
  // These are the answers the in-memory search gives when a row asks for its poster; the rows
  // still have to be shown before they carry one.
  search_->known_posters["n1"] = picture("n1.png", QColor(40, 90, 160));
  search_->known_posters["n2"] = picture("n2.png", QColor(200, 120, 40));
  search_->set_query("blue");
  search_->set_hits({interview, poster, brief, folder});
  settle();
  const auto at = ids();
  launcher().set_selected(static_cast<int>(std::ranges::find(at, "file-n1") - at.begin()));
  launcher().toggle_actions();
  shoot("results");

  // No match, with the server down.
  launcher().reset();
  launcher().show(LauncherRoute::of(Kind::spaces));
  search_->set_query("zebra");
  search_->set_state(false, true);
  shoot("offline");
  // Clears the offline state so that its footer doesn't appear in the pictures that follow.
  search_->set_state(false, false);

  // The clipboard with a text and an image.
  launcher().reset();
  picture("IMG1.png", QColor(60, 140, 90), 800, 500);
  ClipEntry image;
  image.id = "IMG1";
  image.kind = ClipEntry::Kind::image;
  image.image = "IMG1.png";
  image.image_width = 800;
  image.image_height = 500;
  image.app_name = "Photos";
  image.date = static_cast<double>(now_ms_ - 120'000);
  // The clip entry holds just a file name, and the view model was given images() as its folder, so
  // the picture has to be there under that name.
  std::filesystem::copy_file(xdg_.root() / "IMG1.png", images() / "IMG1.png",
                             std::filesystem::copy_options::overwrite_existing);
  ClipEntry text;
  text.id = "TXT1";
  text.kind = ClipEntry::Kind::text;
  text.text = "The cut is locked — send the stems to Lea by Friday.";
  text.app_name = "Editor";
  text.date = static_cast<double>(now_ms_ - 30'000);
  clipboard_->set_entries({text, image});
  launcher().show(LauncherRoute::of(Kind::clipboard));
  shoot("clipboard");
  launcher().set_selected(1);
  shoot("clipboard-image");

  // Uploads: active, paused and failed.
  launcher().reset();
  auto active = transfer("t1", "active", "up", 2'000'000'000);
  active.name = "Rough cut v12.mov";
  // 1.2 of 2 billion bytes puts the bar at 0.6. The rate and the remaining time are set by hand
  // and aren't calculated from each other.
  active.done = 1'200'000'000;
  active.bytes_per_sec = 12'000'000;
  active.eta_secs = 83;
  auto paused = transfer("t2", "paused", "up", 800'000'000);
  paused.name = "Interview take 3.mov";
  auto failed = transfer("t3", "failed", "down", 300'000'000);
  failed.name = "Color grade.drp";
  failed.error = "The disk is full";
  transfers_ = std::vector<FfiTransfer>{active, paused, failed};
  app().refresh_status();
  settle();
  launcher().show(LauncherRoute::of(Kind::uploads));
  shoot("uploads");

  // The window layouts.
  launcher().reset();
  launcher().set_target_app(
      ostravane_platform::RunningApp{.pid = 42, .window = 0, .name = "Editor"});
  launcher().show(LauncherRoute::of(Kind::windows));
  shoot("windows");
}

}  // namespace
}  // namespace ostravane_app::testing
