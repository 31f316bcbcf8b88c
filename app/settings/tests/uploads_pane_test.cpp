// The Uploads pane's model over FakeCore and the app model's fixture: the
// two lists and their rows, "Clear" and the rows' removal, the header's
// buttons, the bandwidth sliders and "Open Uploads".

#include <gtest/gtest.h>

#include "ostravane_app_panel/transfer_row.hpp"
#include "ostravane_app_settings/uploads_pane_model.hpp"
#include "ostravane_kit/transfer_format.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiTransfer;
using ostravane_ffi::FfiTransferSettings;

// Covers the pane's pure list rules first, then the model built over the app model, with state fed
// through a scripted fake core. A test sets the fixture's transfers, settings, status or clock,
// refreshes the app model, and reads what the pane publishes. Changes made through the pane go the
// other way: the core's handler records each settings write, then stores or refuses it. The pane
// is built on first use, so a test can prepare the app before it exists and can drop it to get a
// new one over the same preferences.
FfiTransfer moving(std::string id, std::string state, std::string direction = "up",
                   std::int64_t started = 1000, std::string space = "sp_1") {
  FfiTransfer t;
  t.id = std::move(id);
  t.name = t.id + ".mov";
  t.space_id = std::move(space);
  t.state = std::move(state);
  t.direction = std::move(direction);
  t.total = 2'000'000;
  t.started_at_ms = started;
  return t;
}

class UploadsPaneTest : public SettingsTest {
 protected:
  // The base script runs first and this handler is set after it. A write is recorded before the
  // refusal is decided, so written_ also holds writes that never reached settings_.
  void script(ostravane_bindings::FakeCore& core) override {
    SettingsTest::script(core);
    core.ops.set_transfer_settings.handle([this](const FfiTransferSettings& s) -> CallResult<void> {
      written_.push_back(s);
      if (refuse_) return std::unexpected(failure("refused"));
      settings_ = s;
      return {};
    });
  }
  // The clock passed in reads now_ms_ at each call, so a test that moves now_ms_ later moves the
  // time of a pane already built.
  UploadsPaneModel& pane() {
    if (!pane_)
      pane_ = std::make_unique<UploadsPaneModel>(app(), prefs_, [this] { return now_ms_; });
    return *pane_;
  }
  AppModel& app() { return model(); }
  // The app model with these transfers published.
  void publish(std::vector<FfiTransfer> transfers) {
    transfers_ = std::move(transfers);
    app().refresh_status();
    // The condition is true from the start, so no particular result is awaited; the expectations
    // after a publish do the checking.
    pump_until([] { return true; });
  }
  static std::vector<std::string> ids(const std::vector<FfiTransfer>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.id);
    return out;
  }
  // Drops the pane while the base fixture, which holds the app model and the preferences, is still
  // whole.
  ~UploadsPaneTest() override { pane_.reset(); }

  std::unique_ptr<UploadsPaneModel> pane_;
  std::vector<FfiTransferSettings> written_;
  // While true, the core answers a settings write with a failure and settings_ keeps its value.
  bool refuse_ = false;
};

TEST(UploadsPaneRules, Lists) {
  namespace up = uploads_pane;
  // The starts lie around a clearing at 1500: 2000, 1501 and 3000 are later and stay, 1500 itself
  // goes, and 4000 goes only because its id is removed. The first three keep the default start of
  // 1000 and are listed all the same, since the running list takes no clearing time.
  const std::vector<FfiTransfer> all{
      moving("active", "active"),
      moving("paused", "paused"),
      moving("down", "preparing", "down"),
      moving("done", "done", "up", 2000),
      moving("at-clear", "done", "up", 1500),
      moving("after", "failed", "down", 1501),
      moving("cancelled", "cancelled", "up", 3000),
      moving("hidden", "done", "up", 4000),
  };
  std::vector<std::string> in, recent;
  for (const auto& t : up::in_progress(all)) in.push_back(t.id);
  for (const auto& t : up::recent(all, 1500, {"hidden"})) recent.push_back(t.id);
  EXPECT_EQ(in, (std::vector<std::string>{"active", "paused", "down"}));
  // Started exactly at the clearing: hidden; one millisecond later: listed.
  EXPECT_EQ(recent, (std::vector<std::string>{"done", "after", "cancelled"}));

  // The texts below are English, so the locale is fixed rather than taken from the machine.
  ostravane_platform::set_text_locale("en");
  std::vector<ostravane_ffi::FfiSpace> spaces(1);
  spaces[0].id = "sp_1";
  spaces[0].name = "Studio";
  EXPECT_EQ(up::recent_detail(moving("a", "done", "up"), spaces), "Upload · Studio");
  // No known space has the id sp_9, so the detail drops the separator and the name instead of
  // showing the id.
  EXPECT_EQ(up::recent_detail(moving("a", "done", "down", 0, "sp_9"), spaces), "Download");
  // Only "up" reads as an upload; an unknown direction falls to the download text.
  EXPECT_EQ(up::recent_detail(moving("a", "done", "sideways"), spaces), "Download · Studio");
  // The helper's total of 2'000'000 counts as 2 MB in millions; in steps of 1024 it would be about
  // 1.9.
  EXPECT_EQ(up::recent_status(moving("a", "done")), (up::Status{"2 MB", "green"}));
  EXPECT_EQ(up::recent_status(moving("a", "failed")), (up::Status{"Failed", "red"}));
  EXPECT_EQ(up::recent_status(moving("a", "cancelled")), (up::Status{"Cancelled", "secondary"}));

  // The choices: the landed list's 0 moved to the end.
  EXPECT_EQ(up::bandwidth_choices(),
            (std::vector<std::uint64_t>{1'000'000, 2'000'000, 5'000'000, 10'000'000, 25'000'000,
                                        50'000'000, 100'000'000, 0}));
}

TEST_F(UploadsPaneTest, NothingAtAll) {
  started(true);
  publish({});
  EXPECT_TRUE(pane().empty_shown());
  EXPECT_FALSE(pane().recent_shown());
  EXPECT_TRUE(pane().pause_title().isEmpty());
  EXPECT_TRUE(pane().retry_title().isEmpty());
  // The status still counts failures.
  auto counting = status("connected");
  // The list published next is empty, so the 3 in the title can come only from this count.
  counting.failed_uploads = 3;
  status_ = counting;
  publish({});
  EXPECT_EQ(pane().retry_title().toStdString(), "Retry Failed (3)");
}

TEST_F(UploadsPaneTest, ClearAndRemove) {
  started(true);
  publish({moving("done", "done", "up", 1000), moving("running", "active", "up", 1200)});
  // Made before the clearing and kept through it, so its row count shows that a live list follows
  // the pane.
  UploadsListModel recent(pane(), UploadsListModel::Which::recent);
  EXPECT_EQ(recent.rowCount(), 1);
  // Later than both starts, 1000 and 1200, so the clearing covers the running transfer as well as
  // the finished one.
  now_ms_ = 1500;
  pane().clear();
  // The clearing time is stored as a number in the preferences and so outlives the pane.
  EXPECT_EQ(prefs_.number(uploads_pane::kClearedAtKey), std::optional<double>(1500));
  EXPECT_FALSE(pane().recent_shown());
  // Started after the clearing and finished: back. Running at the click:
  // never.
  publish({moving("done", "done", "up", 1000), moving("running", "done", "up", 1200),
           moving("later", "done", "up", 1600)});
  EXPECT_EQ(ids(pane().recent()), std::vector<std::string>{"later"});
  pane().remove("later");
  EXPECT_FALSE(pane().recent_shown());
  EXPECT_EQ(recent.rowCount(), 0);
  // A new pane shows the removed rows again.
  pane_.reset();
  // The stored 1500 still hides the rows started at 1000 and 1200, while the removal was known to
  // the old pane alone.
  EXPECT_EQ(ids(pane().recent()), std::vector<std::string>{"later"});
}

// A row is made again when its transfer changes, and every detail when the
// spaces do (a row made before its space was known names it once known).
TEST_F(UploadsPaneTest, RowsFollowTheirTransferAndTheSpaces) {
  started(true);
  publish({moving("done", "done", "up", 1000, "sp_9"), moving("running", "active")});
  UploadsListModel recent(pane(), UploadsListModel::Which::recent);
  UploadsListModel running(pane(), UploadsListModel::Which::inProgress);
  // Asks the list again at each call, so the same lambda gives the text before and after the
  // spaces change.
  const auto detail = [&] {
    return recent.data(recent.index(0), UploadsListModel::DetailRole).toString().toStdString();
  };
  EXPECT_EQ(detail(), "Upload");
  ostravane_ffi::FfiSpace cuts;
  cuts.id = "sp_9";
  cuts.name = "Cuts";
  auto spaces = app().spaces();
  spaces.push_back(cuts);
  app().set_spaces(spaces);
  // No transfer was published in between: the new space alone has to refresh the text.
  EXPECT_EQ(detail(), "Upload · Cuts");

  auto moved = moving("running", "active");
  // Same id and state, with only the progress different: 1'500'000 of 2'000'000, three quarters.
  moved.done = 1'500'000;
  publish({moving("done", "done", "up", 1000, "sp_9"), moved});
  const auto row = running.data(running.index(0), UploadsListModel::RowRole).toMap();
  EXPECT_EQ(row, transfer_row::row(moved));
}

TEST_F(UploadsPaneTest, PauseAndResume) {
  started(true);
  // In order: the upload cap, the download cap, and whether transfers are paused.
  settings_ = {3'000'000, 5'000'000, false};
  app().refresh_status();
  // A download alone still offers the pause.
  publish({moving("down", "active", "down")});
  EXPECT_EQ(pane().pause_title().toStdString(), "Pause All");
  pane().togglePause();
  // Stops the test here if nothing was written, since back() on an empty vector is undefined.
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_.back(), (FfiTransferSettings{3'000'000, 5'000'000, true}));
  pump_until([] { return true; });
  EXPECT_EQ(pane().pause_title().toStdString(), "Resume All");
  pane().togglePause();
  // Nothing is pumped after the click, so the write has to reach the core before togglePause
  // returns.
  EXPECT_EQ(written_.back(), (FfiTransferSettings{3'000'000, 5'000'000, false}));
  // Refused: the title and the sliders stay on the stored settings, and
  // the error line says why.
  EXPECT_TRUE(pane().error_text().isEmpty());
  refuse_ = true;
  pane().togglePause();
  // Position 7 is "No limit", so an accepted write would have turned the upload cap from 3'000'000
  // to 0.
  pane().setUploadPosition(7);
  EXPECT_EQ(pane().pause_title().toStdString(), "Pause All");
  EXPECT_EQ(pane().upload_label().toStdString(), ostravane_kit::TransferFormat::limit(3'000'000));
  EXPECT_EQ(app().transfer_settings(), (FfiTransferSettings{3'000'000, 5'000'000, false}));
  ASSERT_TRUE(app().last_error().has_value());
  EXPECT_NE(pane().error_text().toStdString().find("refused"), std::string::npos)
      << pane().error_text().toStdString();
}

TEST_F(UploadsPaneTest, Sliders) {
  started(true);
  std::vector<std::string> labels;
  for (const auto c : uploads_pane::bandwidth_choices())
    labels.push_back(ostravane_kit::TransferFormat::limit(c));
  EXPECT_EQ(labels.front(), "1 MB/s");
  EXPECT_EQ(labels[6], "100 MB/s");
  EXPECT_EQ(labels.back(), "No limit");

  // 3'145'728 is 3 × 1024 × 1024 and matches no choice, while 10'000'000 is the fourth one,
  // position 3.
  settings_ = {3'145'728, 10'000'000, true};
  app().refresh_status();
  pump_until([] { return true; });
  // A cap that is no choice: the first position, its own text.
  EXPECT_EQ(pane().upload_position(), 0);
  EXPECT_EQ(pane().upload_label().toStdString(), ostravane_kit::TransferFormat::limit(3'145'728));
  EXPECT_EQ(pane().download_position(), 3);
  pane().setUploadPosition(7);
  EXPECT_EQ(written_.back(), (FfiTransferSettings{0, 10'000'000, true}));
  pane().setDownloadPosition(1);
  // Each slider writes the whole settings: the 0 from the upload slider and the pause are carried
  // along, with no refresh between the two moves.
  EXPECT_EQ(written_.back(), (FfiTransferSettings{0, 2'000'000, true}));
}

TEST_F(UploadsPaneTest, OpenUploads) {
  started(true);
  pane().openUploads();
  ASSERT_NE(panel_, nullptr);
  EXPECT_EQ(panel_->shows, 1);
  // Signed out: the welcome window, no panel made.
  signed_in_ = false;
  model_.reset();
  // Emptied so that a panel made from here on would show as a pointer that is not null.
  panel_ = nullptr;
  pane_.reset();
  started(false);
  journal_->clear();
  pane().openUploads();
  EXPECT_EQ(panel_, nullptr);
  EXPECT_TRUE(app().windows().contains("onboarding"));
}

}  // namespace
}  // namespace ostravane_app
