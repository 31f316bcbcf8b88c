// The setting-up page's model: the steps and the bar from the user, the
// spaces and the folder; the wait for the first space's folder on the
// manual scheduler (found at once, missed, the help after ten misses, found
// later, a failing lookup, the page gone before the pause ends); and the
// rings' radii and opacities.

#include "onboarding_test_support.hpp"
#include "ostravane_app_onboarding/setting_up_model.hpp"

namespace ostravane_app {
namespace {

class SettingUpTest : public OnboardingTest {
 protected:
  SettingUpTest() {
    context().set_folder_lookup(
        [this](std::string id) -> boost::asio::awaitable<std::optional<std::filesystem::path>> {
          looked_.push_back(id);
          co_return folder_;
        });
  }
  ~SettingUpTest() override { page_.reset(); }
  SettingUpModel& page() {
    if (!page_) {
      page_ = std::make_unique<SettingUpModel>();
      page_->set_context(&context());
      QObject::connect(page_.get(), &SettingUpModel::next, [this] { ++nexts_; });
    }
    return *page_;
  }
  // Lets the looks and the sleeps of `by` run.
  void pass(std::chrono::milliseconds by) {
    pump_until([] { return true; });
    scheduler_->advance(by);
    pump_until([] { return true; });
  }

  std::optional<std::filesystem::path> folder_;
  std::vector<std::string> looked_;
  int nexts_ = 0;
  std::unique_ptr<SettingUpModel> page_;
};

TEST_F(SettingUpTest, StepsAndTheBar) {
  ostravane_ffi::FfiUser user;
  user.id = "u";
  user.email = "a@b.test";
  FfiSpace team = space("t");
  team.name = "Team";
  struct Case {
    bool user, space, in_finder;
    std::vector<std::string> labels;
    int done;
  };
  const Case cases[] = {
      {false, false, false, {"Signed in", "Making your first space", "Adding it to Finder"}, 0},
      {true,
       false,
       false,
       {"Signed in as a@b.test", "Making your first space", "Adding it to Finder"},
       1},
      {true,
       true,
       false,
       {"Signed in as a@b.test", "\u201cTeam\u201d is ready", "Adding it to Finder"},
       2},
      {true,
       true,
       true,
       {"Signed in as a@b.test", "\u201cTeam\u201d is ready", "Ostravane is in Finder"},
       3},
      // In any order of completion.
      {false, true, true, {"Signed in", "\u201cTeam\u201d is ready", "Ostravane is in Finder"}, 2},
      {false, false, true, {"Signed in", "Making your first space", "Ostravane is in Finder"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels[0] + " " + c.labels[1] + " " + c.labels[2]);
    model().set_user(c.user ? std::optional(user) : std::nullopt);
    model().set_spaces(c.space ? std::vector<FfiSpace>{team} : std::vector<FfiSpace>{});
    const auto steps = setting_up_steps(model(), c.in_finder);
    ASSERT_EQ(steps.size(), 3u);
    int done = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(steps[i].label, c.labels[i]);
      done += steps[i].done;
    }
    EXPECT_EQ(done, c.done);
  }
}

TEST_F(SettingUpTest, TheFolderAlreadyThere) {
  model().set_spaces({space("a")});
  folder_ = "/mnt/Space a";
  page().shown();
  pass(std::chrono::milliseconds(0));
  EXPECT_TRUE(page().in_finder());
  EXPECT_EQ(page().waited(), 0);
  pass(std::chrono::milliseconds(899));
  EXPECT_EQ(nexts_, 0);
  pass(std::chrono::milliseconds(1));
  EXPECT_EQ(nexts_, 1);
  pass(std::chrono::seconds(5));
  EXPECT_EQ(nexts_, 1);
  EXPECT_EQ(looked_, std::vector<std::string>{"a"});
}

TEST_F(SettingUpTest, MissesTheHelpAndTheFolderLater) {
  // No space yet: every second counts as a miss, with no lookup.
  page().shown();
  pass(std::chrono::milliseconds(0));
  EXPECT_EQ(page().waited(), 1);
  for (int s = 0; s < 4; ++s) pass(std::chrono::seconds(1));
  EXPECT_EQ(page().waited(), 5);
  EXPECT_TRUE(looked_.empty());
  // A space without a folder: its looks miss too; the tenth brings the help.
  model().set_spaces({space("a"), space("b")});
  for (int s = 0; s < 4; ++s) pass(std::chrono::seconds(1));
  EXPECT_EQ(page().waited(), 9);
  EXPECT_FALSE(page().show_help());
  pass(std::chrono::seconds(1));
  EXPECT_EQ(page().waited(), 10);
  EXPECT_TRUE(page().show_help());
  EXPECT_EQ(looked_, std::vector<std::string>(5, "a"));  // only the first space
  // Found: the help goes and the flow moves on 0.9 s later.
  folder_ = "/mnt/Space a";
  pass(std::chrono::seconds(1));
  EXPECT_FALSE(page().show_help());
  EXPECT_EQ(page().done_count(), 2);  // nobody signed in here
  pass(SettingUpModel::kPause);
  EXPECT_EQ(nexts_, 1);
}

TEST_F(SettingUpTest, ContinueAndThePageGoing) {
  // "Continue" goes on at once.
  page().continueNow();
  EXPECT_EQ(nexts_, 1);
  // Found, then the page goes during the pause: no next, and no more looks.
  model().set_spaces({space("a")});
  folder_ = "/mnt/Space a";
  page().shown();
  pass(std::chrono::milliseconds(0));
  EXPECT_TRUE(page().in_finder());
  page().hidden();
  pass(std::chrono::seconds(3));
  EXPECT_EQ(nexts_, 1);
  EXPECT_EQ(looked_.size(), 1u);
}

TEST_F(SettingUpTest, AFailingLookupIsAMiss) {
  // The application's own lookup, with no domain hosted for the space.
  context().set_folder_lookup({});
  model().set_spaces({space("nowhere")});
  page().shown();
  ASSERT_TRUE(pump_until([&] { return page().waited() == 1; }));
  EXPECT_FALSE(page().in_finder());
  page().hidden();
}

TEST(Rings, RadiusAndOpacity) {
  struct Case {
    int i;
    double w, h, t, radius, opacity;
  };
  const Case cases[] = {
      {0, 1000, 700, 0, 60, 0.22},
      {7, 1000, 700, 0, 1000 * 0.5 * 0.75 + 60, 0.5 * 0.22},
      {0, 1000, 700, 5, 1000 * 0.25 * 0.75 + 60, 0.75 * 0.22},
      {0, 700, 1000, 5, 1000 * 0.25 * 0.75 + 60, 0.75 * 0.22},  // the larger side
      {0, 1000, 700, 19.99, 1000 * 0.9995 * 0.75 + 60, 0.0005 * 0.22},
      {0, 1000, 700, 20, 60, 0.22},  // back at the centre after 20 s
      {13, 1000, 700, 5, 1000 * (13.0 / 14 + 0.25 - 1) * 0.75 + 60,
       (1 - (13.0 / 14 + 0.25 - 1)) * 0.22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.i);
    SCOPED_TRACE(c.t);
    const Ring r = ring(c.i, c.w, c.h, c.t);
    EXPECT_NEAR(r.radius, c.radius, 1e-6);
    EXPECT_NEAR(r.opacity, c.opacity, 1e-9);
  }
}

TEST_F(SettingUpTest, TheRingsStandStillWithLessMotion) {
  clock_ = 5;
  RingsItem rings;
  rings.set_context(&context());
  EXPECT_TRUE(rings.running());
  EXPECT_EQ(rings.time(), 5);
  reduce_motion_ = true;
  scheduler_->advance(RingsItem::kFrame);
  EXPECT_EQ(rings.time(), 0);
  EXPECT_FALSE(rings.running());
}

}  // namespace
}  // namespace ostravane_app
