// The file window's tabs in QML over their models, offscreen: every file
// loads without an error or a warning, turning review on disables the
// upload toggle, and the screenshots in both appearances
// (OSTRAVANE_FILES_SHOTS names their folder; scripts/screenshots.sh sets it
// to docs/screenshots).

#include "ostravane_app_files/files_qml.hpp"

#include <QDateTime>
#include <QLocale>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "files_test_support.hpp"
#include "ostravane_app_files/actions_model.hpp"
#include "ostravane_app_files/ai_info_model.hpp"
#include "ostravane_app_files/comments_model.hpp"
#include "ostravane_app_files/file_info_model.hpp"
#include "ostravane_app_files/offline_model.hpp"
#include "ostravane_app_files/share_models.hpp"
#include "ostravane_app_files/versions_model.hpp"
#include "ostravane_app_qml/design.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_testing/qml_harness.hpp"

// LeakSanitizer looks this hook up by its unmangled name, hence extern "C". Each "leak:" line is a
// pattern matched against the stack of a leak, so leaks allocated through D-Bus or fontconfig are
// not reported and do not fail the run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace ostravane_app {
namespace {

// The pointer exists only so that its initializer runs before main, which registers the
// environment in time for the first test. GoogleTest takes ownership and deletes it, so nothing
// here may.
[[maybe_unused]] const auto* const kGui =
    ::testing::AddGlobalTestEnvironment(new ostravane_testing::OffscreenGui);

ostravane_ffi::FfiAction action(std::string name, std::string title, std::string description,
                                bool available, std::optional<std::string> needs = {}) {
  ostravane_ffi::FfiAction a;
  a.name = std::move(name);
  a.title = std::move(title);
  a.description = std::move(description);
  a.available = available;
  a.needs = std::move(needs);
  return a;
}

// `finished` follows from `state` alone: "done", "failed" and "canceled" end a run, any other word
// leaves it going. The id is built before `action` is moved from, so those two lines keep their
// order.
ostravane_ffi::FfiRun run(std::string action, std::string state, std::string status,
                          std::optional<float> progress = {}) {
  ostravane_ffi::FfiRun r;
  r.id = "run-" + action;
  r.action = std::move(action);
  r.state = state;
  r.finished = state == "done" || state == "failed" || state == "canceled";
  r.status = std::move(status);
  r.progress = progress;
  return r;
}

// Dates count back from `seq` 4, one day (86,400,000 ms) per step: 4 gives the base time itself, 1
// gives three days earlier. `seq` must not exceed 4, because the subtraction is unsigned and would
// wrap before the cast.
ostravane_ffi::FfiVersion version(std::string id, std::uint32_t seq) {
  ostravane_ffi::FfiVersion v;
  v.id = std::move(id);
  v.seq = seq;
  v.size = 48'200'000;
  v.author.display_name = "Ada Lindqvist";
  v.created_at_ms = 1'766'137'560'000 - static_cast<std::int64_t>(4 - seq) * 86'400'000;
  return v;
}

// Serves the views from plain members. Each handler reads its member when it is called, so a test
// sets `actions_`, `versions_` and the rest first and then builds the model and the view that ask
// for them.
class FilesQmlTest : public FilesTest, protected ostravane_testing::QmlHarness {
 protected:
  // The engine starts and gets its symbol catalog here, before any view can be made. The member
  // initializers below have already run by then, so the handlers find their defaults in place.
  FilesQmlTest() {
    register_files_types();
    ostravane_platform::SymbolCatalog::install(start_engine());
    core_->ops.item.handle(
        [this](const std::string&) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          return node_;
        });
    core_->ops.actions_for.handle(
        [this](const std::string&, const std::optional<std::string>&)
            -> CallResult<std::vector<ostravane_ffi::FfiAction>> { return actions_; });
    core_->ops.run_action.handle(
        [this](const std::string&, const std::string&, const std::string& name,
               const std::optional<std::string>&) -> CallResult<ostravane_ffi::FfiRun> {
          // `at` throws for a name without an entry, so a test must fill `runs_` for every action
          // it runs.
          return runs_.at(name);
        });
    core_->ops.sidecars.handle(
        [this](const std::string&,
               const std::string&) -> CallResult<std::vector<ostravane_ffi::FfiSidecar>> {
          return sidecars_;
        });
    core_->ops.versions.handle(
        [this](const std::string&,
               const std::string&) -> CallResult<std::vector<ostravane_ffi::FfiVersion>> {
          return versions_;
        });
    // `shares_` is the one list that a handler also writes, so this reader and the link handler
    // below both take `mu_`.
    core_->ops.shares.handle([this](const std::string&, const std::optional<std::string>&)
                                 -> CallResult<std::vector<ostravane_ffi::FfiShare>> {
      std::lock_guard lock(mu_);
      return shares_;
    });
    core_->ops.comments.handle(
        [this](const std::string&, const std::string&,
               const bool&) -> CallResult<std::vector<ostravane_ffi::FfiComment>> {
          return comments_;
        });
    core_->ops.compare_versions.handle(
        [](const std::string&, const std::string&,
           const std::string&) -> CallResult<ostravane_ffi::FfiVersionCompare> {
          ostravane_ffi::FfiVersionCompare c;
          // The same four lines come back whatever two versions are asked for.
          c.summary = {"v2 \u2192 v4 \u201cClient cut\u201d", "92% shared",
                       "duration_s: 42.0 \u2192 44.5", "ai.generation changed"};
          return c;
        });
    // A new link joins the list, first.
    core_->ops.create_link.handle(
        [this](const std::string&, const std::string&, const ostravane_ffi::FfiLinkOptions& options)
            -> CallResult<ostravane_ffi::FfiShareLink> {
          std::lock_guard lock(mu_);
          ostravane_ffi::FfiShare made;
          // The share and the returned link carry the same id. Only the review flag and whether a
          // password was given are taken over from the options; the password itself is not kept.
          made.id = "sh-new";
          made.is_review = options.review;
          made.has_password = options.password.has_value();
          made.created_ms = 1'766'140'000'000;
          shares_.insert(shares_.begin(), made);
          ostravane_ffi::FfiShareLink link;
          link.id = "sh-new";
          link.url = "https://ostravane.example/s/7Hq2xPZk4vR9";
          return link;
        });
  }
  // QML objects must be gone before the engine that made them, so the window and the objects are
  // released first and the engine last.
  ~FilesQmlTest() override {
    window_.reset();
    objects_.clear();
    engine_.reset();
  }

  // Creates a view of the Files module by its type name. The cast gives null for a root that is
  // not an item, such as a popup, even when loading worked; the object is still kept in
  // `objects_`.
  QQuickItem* make(const QString& name, const QVariantMap& properties) {
    return qobject_cast<QQuickItem*>(
        make_url(QUrl("qrc:/qt-project.org/imports/Ostravane/Files/" + name + ".qml"), properties));
  }
  // The palette is a singleton of the engine, so switching it to dark reaches each view that this
  // engine makes.
  DesignPalette* ov() {
    return engine_->singletonInstance<DesignPalette*>(qmlTypeId("Ostravane.Design", 1, 0, "OV"));
  }
  // The views go before the models they bind to.
  void drop_views() {
    // The engine stays, so another view can be made straight afterwards.
    window_.reset();
    objects_.clear();
  }
  // The condition is true from the start, so these rounds wait for no particular result. A test
  // that depends on one, such as a finished run, has to pump on that condition itself.
  void settle() {
    for (int i = 0; i < 20; ++i) pump_until([] { return true; });
  }

  std::optional<ostravane_ffi::FfiNode> node_ = file_node();
  std::vector<ostravane_ffi::FfiAction> actions_;
  std::map<std::string, ostravane_ffi::FfiRun> runs_;
  std::vector<ostravane_ffi::FfiSidecar> sidecars_;
  std::vector<ostravane_ffi::FfiVersion> versions_ = {version("v3", 3)};
  std::vector<ostravane_ffi::FfiComment> comments_;
  // Guards `shares_`; a test that sets the list while a model may be loading takes it too.
  std::mutex mu_;
  std::vector<ostravane_ffi::FfiShare> shares_;
};

TEST_F(FilesQmlTest, EveryFileLoadsWithoutAnErrorOrAWarning) {
  ActionsModel actions(services(), "sp", "f1");
  AIInfoModel info(services(), "sp", "f1");
  SharePanelModel panel(services(), "sp", "f1", "clip.mov", true);
  VersionsModel versions(services(), "sp", "f1", "clip.mov");
  CommentsModel comments(services(), "sp", "f1");
  FileInfoModel window(services(), "sp", "f1", "clip.mov", InfoTab::comments, false);
  // The function stands in for the free disk space, here 2^40 bytes (1 TiB). The 1 is widened
  // first because shifting a plain int by 40 is undefined.
  OfflineModel offline(services(), "sp", "f1", "clip.mov", [] { return std::int64_t{1} << 40; });
  // Keyed by file name without its extension, with the properties each view is created with. A new
  // QML file in the folder needs an entry here. ShareView gets the form of the same panel that
  // SharePanel shows.
  const std::map<QString, QVariantMap> properties = {
      {"OfflineView", {{"offline", QVariant::fromValue(&offline)}}},
      {"VersionsView", {{"versions", QVariant::fromValue(&versions)}}},
      {"ComparisonSheet", {{"versions", QVariant::fromValue(&versions)}}},
      {"CommentsView", {{"comments", QVariant::fromValue(&comments)}}},
      {"FileInfoView", {{"info", QVariant::fromValue(&window)}}},
      {"ActionsView", {{"actions", QVariant::fromValue(&actions)}}},
      {"AIInfoView", {{"info", QVariant::fromValue(&info)}}},
      {"SharePanel", {{"panel", QVariant::fromValue(&panel)}}},
      {"ShareView", {{"form", QVariant::fromValue(panel.form())}}},
      {"SidecarCard",
       {{"title", "AI tags"},
        {"namespace", "ai.tags"},
        {"fields", QVariantList{QVariantMap{{"label", "tags"}, {"value", "cat, dog"}}}}}},
  };
  const QDir dir(OSTRAVANE_FILES_QML_DIR);
  QStringList files = dir.entryList({"*.qml"}, QDir::Files);
  // The settings' team tabs are loaded by their own suite, in their host.
  for (const char* team : {"ForksPane.qml", "ForkChangesSheet.qml", "AutomationsPane.qml"}) {
    files.removeAll(QString::fromLatin1(team));
  }
  // Together with the lookup in the loop this makes both sets equal: a file without an entry
  // fails, and so does an entry whose file is gone.
  ASSERT_EQ(files.size(), static_cast<qsizetype>(properties.size()));
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    // Drops the four characters of ".qml": "ShareView.qml" becomes "ShareView".
    const QString type = file.chopped(4);
    ASSERT_TRUE(properties.contains(type));
    // The sheet is a popup, no item.
    const auto before = objects_.size();
    // The result is ignored because it is null for the popup; that `objects_` grew by one is the
    // proof of loading that holds for both kinds.
    make(type, properties.at(type));
    EXPECT_EQ(objects_.size(), before + 1);
  }
  settle();
  // Each view loaded its model when it came.
  EXPECT_EQ(core_->ops.actions_for.count(), 1u);
  // One call although two share views were made, since both stand on the one panel.
  EXPECT_EQ(core_->ops.shares.count(), 1u);
  EXPECT_GE(core_->ops.sidecars.count(), 1u);
  EXPECT_EQ(core_->ops.comments.count(), 2u);  // the tab's, and the window's on its tab
  // The models are locals and die at the end of this body, before the fixture's destructor runs,
  // so the views have to be dropped by hand here.
  drop_views();
}

// Upload and review exclude each other, and the test walks both directions: review on locks
// upload, then with review off again upload on locks review.
TEST_F(FilesQmlTest, TurningReviewOnDisablesTheUploadToggle) {
  SharePanelModel panel(services(), "sp", "f1", "Cuts", true);
  auto* root = shown(make("ShareView", {{"form", QVariant::fromValue(panel.form())}}), {520, 420});
  ASSERT_NE(root, nullptr);
  auto* upload = find(root, "uploadToggle");
  auto* review = find(root, "reviewToggle");
  ASSERT_NE(upload, nullptr);
  ASSERT_NE(review, nullptr);
  EXPECT_TRUE(upload->isEnabled());
  // The click goes to the inner switch, while the enabled state is read from the toggle around it.
  click(find(review, "switch"));
  EXPECT_TRUE(panel.form()->review());
  EXPECT_FALSE(upload->isEnabled());
  // A click on the disabled toggle changes nothing.
  click(find(upload, "switch"));
  EXPECT_FALSE(panel.form()->allow_upload());
  // The control is checked as well as the form, since a switch could flip on screen while the
  // model stays unchanged.
  EXPECT_FALSE(find(upload, "switch")->property("checked").toBool());
  click(find(review, "switch"));
  EXPECT_TRUE(upload->isEnabled());
  click(find(upload, "switch"));
  EXPECT_TRUE(panel.form()->allow_upload());
  EXPECT_FALSE(review->isEnabled());
  drop_views();
}

TEST_F(FilesQmlTest, TheWindowShowsTheChosenTabAndAFolderHasFour) {
  // A folder has no Actions tab, yet it is opened on that one to see where the window lands.
  FileInfoModel folder(services(), "sp", "d1", "Cuts", InfoTab::actions, true);
  auto* root = shown(make("FileInfoView", {{"info", QVariant::fromValue(&folder)}}), {620, 480});
  ASSERT_NE(root, nullptr);
  auto* bar = find(root, "tabBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->property("titles").toStringList(),
            (QStringList{"Versions", "Comments", "AI Info", "Share"}));
  // Counted from 0 in the titles above, 2 is "AI Info", the tab shown in place of the actions.
  EXPECT_EQ(bar->property("current").toInt(), 2);
  auto* page = find(root, "tabPage");
  ASSERT_NE(page, nullptr);
  auto* item = qvariant_cast<QQuickItem*>(page->property("item"));
  ASSERT_NE(item, nullptr);
  // Compares pointers: the page must show the very model the window hands out for that tab, not a
  // second one.
  EXPECT_EQ(item->property("info").value<QObject*>(), folder.tabModel("ai"));
  folder.set_tab("share");
  settle();
  // The page holds another item after the switch, so it is read again rather than reusing the old
  // pointer.
  item = qvariant_cast<QQuickItem*>(page->property("item"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->property("panel").value<QObject*>(), folder.tabModel("share"));
  EXPECT_EQ(bar->property("current").toInt(), 3);
  drop_views();
}

// ---- Screenshots ------------------------------------------------------------------

TEST_F(FilesQmlTest, Screenshots) {
  const QDir out = shots_folder("OSTRAVANE_FILES_SHOTS", QDir::current().filePath("files-shots"));
  // A default-constructed QLocale is the current default, kept to be restored at the end. US
  // English is set so that numbers and dates look the same on every machine.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  // `make_view` builds the view (its model lives as long as the shot);
  // `prepare` runs once it is drawn.
  const auto shoot = [&](const QString& name, QSize size,
                         const std::function<QQuickItem*()>& make_view,
                         const std::function<void()>& prepare = {}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(name.toStdString() + (dark ? " dark" : " light"));
      ov()->setDark(dark);
      // The old view goes before `make_view` runs, because that call replaces the model the view
      // is bound to.
      drop_views();
      auto* root = shown(make_view(), size);
      ASSERT_NE(root, nullptr);
      settle();
      if (prepare) prepare();
      // Lets the view catch up with what `prepare` changed before the picture is saved, for
      // example as files-actions-light.png.
      settle();
      save_shot(out, QStringLiteral("files-%1-%2.png").arg(name, dark ? "dark" : "light"));
    }
  };

  // AI actions: available (run before, done), unavailable with its needs,
  // running with a bar, failed.
  actions_ = {
      action("transcribe", "Transcribe", "Writes the speech of a video or audio file as text.",
             true),
      action("tag", "Tag with AI", "Suggests tags for the file's content.", true),
      action("describe", "Describe scenes", "", true),
      action("dub", "Dub into another language", "Replaces the speech with a translation.", false,
             "Needs a voice model: ask a manager of the space to set one up."),
  };
  // Has an entry for each action that `prepare` runs; "dub" is unavailable and never run. The
  // fraction 0.4 matches the 40% in the text.
  runs_ = {{"transcribe", run("transcribe", "done", "Done")},
           {"tag", run("tag", "running", "Running, 40%", 0.4f)},
           {"describe", run("describe", "failed", "Failed: the file has no video track")}};
  // Held outside the lambdas so that the model outlives `make_view` and `prepare` can reach it;
  // the other models below are held the same way.
  std::unique_ptr<ActionsModel> actions;
  shoot(
      "actions", {560, 440},
      [&] {
        actions = std::make_unique<ActionsModel>(services(), "sp", "f1");
        return make("ActionsView", {{"actions", QVariant::fromValue(actions.get())}});
      },
      [&] {
        for (const auto& name : {"transcribe", "tag", "describe"}) actions->run(name);
        // Runs are awaited, not assumed: the picture is taken only after all three have reached
        // the model.
        pump_until([&] { return actions->runs().size() == 3; });
      });

  // AI information: two cards; then the upload line over the empty state.
  ostravane_ffi::FfiSidecar generation;
  generation.namespace_ = "ai.generation";
  generation.json =
      R"({"tool":"Frame Studio","model":"vista-xl-2","prompt":"a lighthouse at dusk, long exposure",)"
      R"("seed":48213,"parameters":{"steps":30,"guidance":7.5}})";
  ostravane_ffi::FfiSidecar tags;
  tags.namespace_ = "ai.tags";
  tags.json = R"({"tags":["lighthouse","coast","dusk"],"confidence":0.92})";
  ostravane_ffi::FfiSidecar core;
  core.namespace_ = "core";
  core.json = "{}";
  sidecars_ = {core, generation, tags};
  std::unique_ptr<AIInfoModel> info;
  const auto info_view = [&] {
    info = std::make_unique<AIInfoModel>(services(), "sp", "f1");
    return make("AIInfoView", {{"info", QVariant::fromValue(info.get())}});
  };
  shoot("ai-info", {560, 520}, info_view);
  // The handler reads `node_` when the next model asks, so this changes the second picture only.
  // The values stay for the window shots below until `node_` is replaced for the folder.
  node_->head_version_id = "incoming:4f2a";
  node_->uploading = ostravane_ffi::FfiUploading{"Rosa Marín", 10, 100};
  shoot("ai-info-uploading", {560, 300}, info_view);

  // Share links of a folder: three links, one of them just made.
  const auto link = [](std::string id, bool review, bool upload, bool watch, bool password,
                       std::int64_t at) {
    ostravane_ffi::FfiShare s;
    s.id = std::move(id);
    s.is_review = review;
    s.allows_upload = upload;
    s.watch_only = watch;
    s.has_password = password;
    s.created_ms = at;
    return s;
  };
  std::unique_ptr<SharePanelModel> panel;
  shoot(
      "share", {560, 700},
      [&] {
        {
          // The list is reset on each pass because `prepare` adds a link to it. Otherwise the dark
          // pass would start with three shares, reach four, and the wait for exactly three would
          // not describe it.
          std::lock_guard lock(mu_);
          shares_ = {link("b", false, true, false, false, 1'766'051'160'000),
                     link("c", false, false, true, false, 1'765'964'760'000)};
        }
        panel = std::make_unique<SharePanelModel>(services(), "sp", "folder", "Client cuts", true);
        return make("SharePanel", {{"panel", QVariant::fromValue(panel.get())}});
      },
      [&] {
        panel->form()->set_review(true);
        panel->form()->set_password("secret");
        // Goes through the fixture's link handler, which puts the new share in front: two set
        // above plus this one make the three waited for.
        panel->form()->create();
        pump_until([&] { return panel->shares().size() == 3; });
      });
  // The window on its Versions tab: the current version, a named one, an
  // agent's, a superseded save, an AI line; then its comparison sheet.
  versions_ = {version("v4", 4), version("v3", 3), version("v2", 2), version("v1", 1)};
  versions_[2].label = "Client cut";
  versions_[1].author.display_name = "Render Bot";
  versions_[1].author.is_agent = true;
  versions_[3].superseded_version_id = "v0";
  ostravane_ffi::FfiSidecar made;
  made.namespace_ = "ai.generation";
  made.json = R"({"tool":"Frame Studio","model":"vista-xl-2","prompt":"a lighthouse at dusk"})";
  // Takes over from the fixture's handler, which gives the same list for every version. From here
  // on only v3 has AI information.
  core_->ops.sidecars.handle(
      [made](const std::string&,
             const std::string& id) -> CallResult<std::vector<ostravane_ffi::FfiSidecar>> {
        if (id == "v3") return std::vector{made};
        return std::vector<ostravane_ffi::FfiSidecar>{};
      });
  std::unique_ptr<FileInfoModel> window;
  const auto window_view = [&](InfoTab tab, bool folder) {
    // `tab` and `folder` are copied because they are parameters that end when `window_view`
    // returns; `window` is reached by reference and outlives the returned function.
    return [&, tab, folder] {
      window =
          std::make_unique<FileInfoModel>(services(), "sp", "f1", "Harbour cut.mov", tab, folder);
      return make("FileInfoView", {{"info", QVariant::fromValue(window.get())}});
    };
  };
  shoot("window-versions", {640, 420}, window_view(InfoTab::versions, false));
  shoot("window-compare", {640, 420}, window_view(InfoTab::versions, false), [&] {
    // The comparison is started on the window's own versions model, the one its tab is bound to;
    // another instance would not open the sheet.
    auto* versions = qobject_cast<VersionsModel*>(window->tabModel("versions"));
    versions->compare("v2", "v4");
    pump_until([&] { return versions->comparing(); });
  });

  // The Comments tab: a thread on a moment, a reply, a resolved one, the
  // reply bar.
  const auto note = [](std::string id, std::optional<std::string> parent, std::string who,
                       std::string body, std::int64_t ago_ms) {
    ostravane_ffi::FfiComment c;
    c.id = std::move(id);
    c.parent_id = std::move(parent);
    c.author_name = std::move(who);
    c.body = std::move(body);
    // Times are set back from now, so a note's age is the same whenever the pictures are taken:
    // 7,200,000 ms is two hours, 120,000 ms two minutes.
    c.created_ms = QDateTime::currentMSecsSinceEpoch() - ago_ms;
    return c;
  };
  comments_ = {note("c1", {}, "Rosa Marín", "The horizon tilts here; can we level it?", 7'200'000),
               note("r1", "c1", "Render Bot", "Levelled in v4: rotated by 0.8°.", 1'800'000),
               note("c2", {}, "Ada Lindqvist", "Music comes in too early.", 120'000)};
  comments_[0].at_label = "1:05";
  // The same moment as the label: 65,000 ms is 1 minute 5 seconds.
  comments_[0].at_ms = 65'000;
  comments_[1].author.is_agent = true;
  comments_[2].at_label = "2:31";
  shoot("window-comments", {640, 460}, window_view(InfoTab::comments, false), [&] {
    auto* comments = qobject_cast<CommentsModel*>(window->tabModel("comments"));
    comments->reply("c2");
    comments->set_draft("Agreed, start it on the cut at 2:40.");
  });

  // The offline window: ready with both options, short of room, done.
  ostravane_ffi::FfiOfflineEstimate sized;
  sized.files = 186;
  sized.folders = 12;
  sized.bytes = 48'600'000'000;
  sized.largest = 6'200'000'000;
  sized.videos = 40;
  sized.proxy_files = 38;
  sized.proxy_bytes = 3'100'000'000;
  sized.bytes_per_sec = 31'000'000;
  sized.speed_measured = true;
  sized.originals_secs = 1'568;
  sized.proxies_secs = 100;
  core_->ops.offline_estimate.handle(
      [sized](const std::string&,
              const std::string&) -> CallResult<ostravane_ffi::FfiOfflineEstimate> {
        return sized;
      });
  core_->ops.make_offline.handle([](const std::string&, const std::string&, const bool&,
                                    const bool&) -> CallResult<ostravane_ffi::FfiOfflineResult> {
    // The 186 matches the number of files in the estimate above.
    return ostravane_ffi::FfiOfflineResult{186, 0};
  });
  std::int64_t free = 212'000'000'000;
  std::unique_ptr<OfflineModel> keeping;
  const auto offline_view = [&] {
    keeping = std::make_unique<OfflineModel>(services(), "sp", "d1", "Harbour shoot",
                                             [&free] { return free; });
    return make("OfflineView", {{"offline", QVariant::fromValue(keeping.get())}});
  };
  shoot("offline-ready", {560, 400}, offline_view);
  // Less than the 48.6 GB of originals but more than the 3.1 GB of proxies, so only the originals
  // do not fit.
  free = 20'000'000'000;
  shoot("offline-short", {560, 400}, offline_view);
  // Room again, so that the run in the last shot starts from the same state as the first.
  free = 212'000'000'000;
  shoot("offline-done", {560, 420}, offline_view, [&] {
    keeping->run(true);
    pump_until([&] { return !keeping->working(); });
  });

  // A folder's window: four tabs.
  node_ = file_node();
  node_->is_dir = true;
  node_->head_version_id.reset();
  node_->mime.reset();
  shoot("window-folder", {640, 420}, window_view(InfoTab::actions, true));
  // As in the other tests, the last view must go before the local models it is bound to.
  drop_views();
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace ostravane_app
