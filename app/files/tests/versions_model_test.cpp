// The versions tab over FakeCore: the rows and their menus, naming through
// the alert, the AI line, comparing, restoring, and Save a Copy… writing
// beside the chosen file and never losing it.

#include "ostravane_app_files/versions_model.hpp"

#include <QSignalSpy>
#include <fstream>
#include <mutex>
#include <sstream>

#include "files_test_support.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiVersion;

// Reads the bytes exactly as they are on disk. A path that can't be opened gives an empty string,
// so a missing file shows up in a test as a text mismatch.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Scripts the core's version operations over one list, versions_, which the handlers read and
// change under mu_. A name or a restore therefore shows in the model once it lists the versions
// again. A test prepares the fields first and then lets the model load, through shown() or another
// appear().
class VersionsTest : public FilesTest {
 protected:
  VersionsTest() {
    alerts_ = std::make_shared<ostravane_platform::ScriptedAlerts>();
    panels_ = std::make_shared<ostravane_platform::ScriptedFilePanels>();
    // Newest first: the front is the current version, and restore_version keeps this order by
    // inserting there.
    versions_ = {version("v3", 3), version("v2", 2), version("v1", 1)};
    core_->ops.versions.handle(
        [this](const std::string&, const std::string&) -> CallResult<std::vector<FfiVersion>> {
          std::lock_guard lock(mu_);
          return versions_;
        });
    // The answer is the front version whichever one was named, so a test has to look for the new
    // name in the list that is loaded afterwards.
    core_->ops.label_version.handle([this](const std::string&, const std::string& id,
                                           const std::string& text) -> CallResult<FfiVersion> {
      std::lock_guard lock(mu_);
      // A name belongs to one version at a time.
      for (auto& v : versions_) {
        // The old holder is cleared before the id is compared, so one pass is enough: with "Client
        // cut" on v1, naming v2 sets v2 and clears v1. In the other order the version just named
        // would lose its name again. An empty text leaves the named version without a label.
        if (v.label == text) v.label.reset();
        if (v.id == id) v.label = text.empty() ? std::nullopt : std::optional(text);
      }
      return versions_.front();
    });
    core_->ops.restore_version.handle(
        [this](const std::string&, const std::string& id) -> CallResult<FfiVersion> {
          std::lock_guard lock(mu_);
          // Restoring adds a version and keeps the old ones: with v1 to v3 in the list, the new
          // one is v4 with seq 4. The id comes from the list's size, so it is new only while no
          // version was taken out.
          auto made = version("v" + std::to_string(versions_.size() + 1),
                              static_cast<std::uint32_t>(versions_.size() + 1));
          versions_.insert(versions_.begin(), made);
          restored_.push_back(id);
          return made;
        });
    // Repeats the two ids in the order they came, so the first summary line tells which version
    // the model sent first.
    core_->ops.compare_versions.handle(
        [](const std::string&, const std::string& a,
           const std::string& b) -> CallResult<ostravane_ffi::FfiVersionCompare> {
          ostravane_ffi::FfiVersionCompare c;
          c.a.id = a;
          c.b.id = b;
          c.summary = {a + " → " + b, "92% shared"};
          return c;
        });
    core_->ops.sidecars.handle(
        [this](const std::string&,
               const std::string& id) -> CallResult<std::vector<ostravane_ffi::FfiSidecar>> {
          std::lock_guard lock(mu_);
          // One chosen id fails. An id without an entry gets an empty list, which stands for a
          // version that has no sidecars.
          if (id == failing_sidecars_) return std::unexpected(failure("offline"));
          return sidecars_[id];
        });
    // Answers with a path and doesn't look whether a file is there. The constructor writes
    // cache-v1 alone, so a copy of v1 works, while v2 downloads well and then fails in the
    // copying.
    core_->ops.materialize.handle(
        [this](const std::string&, const std::optional<std::string>& version,
               const std::shared_ptr<ostravane_bindings::FfiCancel>&) -> CallResult<std::string> {
          if (materialize_fails_) return std::unexpected(failure("can't download"));
          return (dir_.path() / ("cache-" + version.value_or("head"))).string();
        });
    // The stream is a temporary: the file is flushed and closed at the end of this statement,
    // before a test can copy it.
    std::ofstream(dir_.path() / "cache-v1") << "bytes of v1";
  }
  static FfiVersion version(std::string id, std::uint32_t seq) {
    FfiVersion v;
    v.id = std::move(id);
    v.seq = seq;
    // Shown as "1.5 MB" in the rows, which count 1,000,000 bytes to the megabyte.
    v.size = 1'500'000;
    v.author.display_name = "Ada";
    v.created_at_ms = 1'766'137'560'000;
    return v;
  }
  // The test keeps its own hold on the alerts and panels, to queue answers and to read what was
  // asked.
  FileTabServices with_desktop() {
    auto s = services();
    s.alerts = alerts_;
    s.file_panels = panels_;
    return s;
  }
  // Returns the model after the first announcement that follows appear(), so a test can read the
  // rows at once.
  std::unique_ptr<VersionsModel> shown(std::string name = "Cut.mov") {
    auto m = std::make_unique<VersionsModel>(with_desktop(), "sp", "f1", std::move(name));
    wait(*m, [&] { m->appear(); });
    return m;
  }
  // Runs `act` and waits for the model's next announcement.
  static void wait(VersionsModel& m, const std::function<void()>& act, int changes = 1) {
    // The spy exists before `act` runs, so an announcement made inside `act` counts too. `changes`
    // is for actions that announce more than once, such as naming with its three. When the wait
    // runs out, ASSERT_TRUE leaves this helper only: the test is marked as failed but its body
    // goes on.
    QSignalSpy changed(&m, &VersionsModel::changed);
    act();
    ASSERT_TRUE(pump_until([&] { return changed.count() >= changes; }));
  }
  static std::vector<std::string> actions(const std::vector<VersionMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.action);
    return out;
  }
  // Save a Copy… of `version` to `target`, to its end.
  void save(VersionsModel& m, const std::string& version, std::filesystem::path target) {
    // The choice must be queued before saveCopy asks the panel for it.
    panels_->save_choices.push_back(std::move(target));
    m.saveCopy(QString::fromStdString(version));
    // Must hold as soon as saveCopy returns; otherwise the wait below would be over before the
    // copy had begun.
    ASSERT_TRUE(m.busy());
    ASSERT_TRUE(pump_until([&] { return !m.busy(); }));
  }

  std::mutex mu_;
  std::vector<FfiVersion> versions_;
  std::vector<std::string> restored_;
  std::map<std::string, std::vector<ostravane_ffi::FfiSidecar>> sidecars_;
  std::string failing_sidecars_;
  bool materialize_fails_ = false;
  std::shared_ptr<ostravane_platform::ScriptedAlerts> alerts_;
  std::shared_ptr<ostravane_platform::ScriptedFilePanels> panels_;
  ostravane_testing::TempDir dir_{"ostravane-versions"};
};

// Each place in the list has its own menu: v3 is current and can't be compared with itself, v1 is
// the oldest and has no previous version, and v2 in the middle offers both comparisons. Having a
// name is what adds removeName and turns the first title into "Rename…".
TEST_F(VersionsTest, TheRowsAndTheirMenusFollowTheVersionsPlace) {
  versions_[1].label = "Client cut";
  versions_[1].author.is_agent = true;
  // v0 isn't in the list; the row is marked as superseded all the same.
  versions_[2].superseded_version_id = "v0";
  auto m = shown();
  const auto rows = m->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "v3");
  EXPECT_TRUE(rows[0].current);
  EXPECT_FALSE(rows[0].can_restore);
  EXPECT_TRUE(rows[1].can_restore);
  EXPECT_EQ(rows[1].label, "Client cut");
  EXPECT_TRUE(rows[1].agent);
  EXPECT_FALSE(rows[0].agent);
  EXPECT_TRUE(rows[2].superseded);
  EXPECT_EQ(rows[0].size, "1.5 MB");
  EXPECT_TRUE(rows[0].detail.starts_with("Ada · "));

  EXPECT_EQ(actions(m->menu("v3")), (std::vector<std::string>{"name", "comparePrevious"}));
  EXPECT_EQ(actions(m->menu("v2")),
            (std::vector<std::string>{"name", "removeName", "compareCurrent", "comparePrevious"}));
  EXPECT_EQ(m->menu("v2")[0].title, "Rename…");
  EXPECT_EQ(actions(m->menu("v1")), (std::vector<std::string>{"name", "compareCurrent"}));
  EXPECT_EQ(m->menu("v1")[0].title, "Name This Version…");

  // A single version: current, nothing to restore or compare.
  versions_.resize(1);
  // resize kept the front version, v3. A second appear() makes the model fetch the shortened list.
  wait(*m, [&] { m->appear(); });
  ASSERT_EQ(m->rows().size(), 1u);
  EXPECT_FALSE(m->rows()[0].can_restore);
  EXPECT_EQ(actions(m->menu("v3")), std::vector<std::string>{"name"});
}

TEST_F(VersionsTest, NamingMovesANameAndAnEmptyFieldRemovesIt) {
  versions_[2].label = "Client cut";
  auto m = shown();
  // The alert's shown and gone, then the reload.
  alerts_->answers.push_back({0, "Client cut"});
  // In the queued answer, 0 is the button that saves and 1 the one that cancels, next to the text
  // left in the field. Three announcements have to pass, or the rows would be read before the
  // reload.
  wait(
      *m, [&] { m->menuAction("v2", "name"); }, 3);
  ASSERT_EQ(alerts_->shown.size(), 1u);
  EXPECT_EQ(alerts_->shown[0].title, "Name this version");
  EXPECT_EQ(alerts_->shown[0].placeholder, "Client cut");
  // v2 has no name yet, so the field starts empty; the name typed into it is v1's and has to move.
  EXPECT_EQ(alerts_->shown[0].text, "");
  EXPECT_EQ(alerts_->shown[0].message,
            "A name belongs to one version of the file. Giving it to this version moves it here.");
  EXPECT_EQ(m->rows()[1].label, "Client cut");
  EXPECT_EQ(m->rows()[2].label, "");
  EXPECT_FALSE(m->naming());

  // Rename…: the name in the field; saved empty, it goes.
  alerts_->answers.push_back({0, ""});
  wait(
      *m, [&] { m->menuAction("v2", "name"); }, 3);
  EXPECT_EQ(alerts_->shown[1].text, "Client cut");
  EXPECT_EQ(m->rows()[1].label, "");
  // Cancel sends nothing.
  alerts_->answers.push_back({1, "ignored"});
  m->menuAction("v2", "name");
  // Two calls: the move and the removal. The cancelled alert adds none.
  EXPECT_EQ(core_->ops.label_version.count(), 2u);
}

// Gives each JSON text to a version of its own, c0 to c4, and adds one version without a sidecar
// and one whose request fails. Both of those end with an empty line, and the failure doesn't reach
// the model's error.
TEST_F(VersionsTest, TheAILineReadsTheGenerationSidecar) {
  struct Case {
    std::string json, line;
  };
  // An object gives its tool and model when they are texts; a number as the tool and no model
  // leave just "AI: ". Whatever isn't an object, valid JSON or not, is shown as it stands.
  const std::vector<Case> cases = {
      {R"({"tool":"t1","model":"m2","seed":3})", "AI: t1 · m2"},
      {R"({"tool":1,"seed":3})", "AI: "},
      {R"("just text")", R"(AI: "just text")"},
      {R"([1,2])", "AI: [1,2]"},
      {"not json", "AI: not json"},
  };
  versions_.clear();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The seq runs down from 9 to 5 and the two versions added below have 2 and 1, so the list
    // stays newest first.
    versions_.push_back(version("c" + std::to_string(i), static_cast<std::uint32_t>(9 - i)));
    ostravane_ffi::FfiSidecar s;
    s.namespace_ = "ai.generation";
    s.json = cases[i].json;
    sidecars_["c" + std::to_string(i)] = {s};
  }
  versions_.push_back(version("none", 2));
  versions_.push_back(version("failed", 1));
  failing_sidecars_ = "failed";
  auto m = shown();
  // Every load has to announce a change, the empty and the failed one too, or its wait fails.
  for (const auto& v : m->versions())
    wait(*m, [&] { m->loadSidecars(QString::fromStdString(v.id)); });
  const auto rows = m->rows();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].json);
    EXPECT_EQ(rows[i].ai_line, cases[i].line);
  }
  EXPECT_EQ(rows[cases.size()].ai_line, "");
  EXPECT_EQ(rows[cases.size() + 1].ai_line, "");
  EXPECT_EQ(m->error(), "");
  // Fetched once per version.
  m->loadSidecars("failed");
  // Seven calls: five cases, "none" and "failed". Asking again for "failed" sends nothing, even
  // though its first request gave an error.
  EXPECT_EQ(core_->ops.sidecars.count(), cases.size() + 2);
}

// v2 is the older side against the current version and the newer side against the previous one, so
// the two menu entries show that the order follows age and not which row was clicked.
TEST_F(VersionsTest, ComparingSendsTheOlderFirstAndTheSheetOpensAgainAfterDone) {
  auto m = shown();
  wait(*m, [&] { m->menuAction("v2", "compareCurrent"); });
  EXPECT_TRUE(m->comparing());
  EXPECT_EQ(m->comparison_lines(), (QStringList{"v2 → v3", "92% shared"}));
  m->closeComparison();
  EXPECT_FALSE(m->comparing());
  wait(*m, [&] { m->menuAction("v2", "comparePrevious"); });
  wait(*m, [&] { m->closeComparison(); });
  wait(*m, [&] { m->menuAction("v2", "compareCurrent"); });
  EXPECT_TRUE(m->comparing());
  const auto sent = core_->ops.compare_versions.calls();
  // The third call repeats the first pair: after the sheet was closed, the same comparison is
  // asked of the core again.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], std::tuple(std::string("sp"), std::string("v2"), std::string("v3")));
  EXPECT_EQ(sent[1], std::tuple(std::string("sp"), std::string("v1"), std::string("v2")));
}

TEST_F(VersionsTest, RestoringSignalsTheSpaceAndReloadsWhileBusy) {
  auto m = shown();
  m->restore("v1");
  EXPECT_TRUE(m->busy());
  m->restore("v2");  // disabled while busy
  ASSERT_TRUE(pump_until([&] { return !m->busy(); }));
  EXPECT_EQ(restored_, std::vector<std::string>{"v1"});
  // The wait stopped when busy() turned false, and the fourth version is already there, so the
  // reload belongs to the busy time.
  EXPECT_EQ(m->versions().size(), 4u);
  EXPECT_EQ(signals_of("sp"), 1);
}

TEST_F(VersionsTest, SaveACopySuggestsTheVersionedName) {
  // The version goes before the last dot, so "archive.tar.gz" keeps only ".gz" as its ending; a
  // name without a dot gets it at the end.
  EXPECT_EQ(suggested_copy_name("Cut.mov", 3), "Cut v3.mov");
  EXPECT_EQ(suggested_copy_name("README", 2), "README v2");
  EXPECT_EQ(suggested_copy_name("archive.tar.gz", 4), "archive.tar v4.gz");
  auto m = shown();
  // No choice is queued, which the scripted panel treats as a cancel. The panel comes before the
  // download, so nothing is fetched.
  m->saveCopy("v1");  // cancelled
  ASSERT_EQ(panels_->asked_save.size(), 1u);
  EXPECT_EQ(panels_->asked_save[0].name, "Cut v1.mov");
  EXPECT_FALSE(m->busy());
  EXPECT_EQ(core_->ops.materialize.count(), 0u);
}

// The saves share one target and run in order, each starting from the file that the one before
// left there.
TEST_F(VersionsTest, SaveACopyReplacesAFileAndNeverLosesItOrAFolder) {
  auto m = shown();
  const auto target = dir_.path() / "out" / "Cut v1.mov";
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << "the person's file";
  // Sorted because a directory iterator promises no order. Listing the whole folder also reveals a
  // temporary file under whatever name it has.
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) {
      names.push_back(e.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  };

  // A failing download: the error, the file as it was.
  materialize_fails_ = true;
  save(*m, "v1", target);
  EXPECT_EQ(m->error(), "can't download");
  EXPECT_EQ(read(target), "the person's file");
  materialize_fails_ = false;

  // A failing copy (its source is gone): the same, and no temporary file.
  save(*m, "v2", target);
  EXPECT_FALSE(m->error().isEmpty());
  // A different error from the download's shows that this save got as far as the copying.
  EXPECT_NE(m->error(), "can't download");
  EXPECT_EQ(read(target), "the person's file");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Cut v1.mov"});

  // Over an existing file: replaced.
  save(*m, "v1", target);
  EXPECT_EQ(read(target), "bytes of v1");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Cut v1.mov"});
  const auto options = core_->ops.materialize.calls();
  // The version is asked for by its id, and no cancel handle goes with it.
  EXPECT_EQ(std::get<1>(options.back()), std::optional<std::string>("v1"));
  EXPECT_EQ(std::get<2>(options.back()), nullptr);

  // A folder chosen: refused, and left with what it holds.
  const auto folder = dir_.path() / "out" / "Keep";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "inside.txt") << "kept";
  save(*m, "v1", folder);
  EXPECT_EQ(m->error(), "“Keep” is a folder. Choose a file name to save the copy as.");
  // The file inside proves that the folder wasn't replaced or emptied on the way to the error.
  EXPECT_EQ(read(folder / "inside.txt"), "kept");
}

}  // namespace
}  // namespace ostravane_app
