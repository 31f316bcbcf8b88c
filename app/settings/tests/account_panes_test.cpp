// The account side of the settings without a display: the plan texts and
// the plan row, the Plan & Storage, Account and Workspace panes over
// FakeCore, the app model's fixture, the manual scheduler and a fixed
// clock.

#include <QSignalSpy>

#include "ostravane_app_settings/account_pane_model.hpp"
#include "ostravane_app_settings/plan_pane_model.hpp"
#include "ostravane_app_settings/plan_texts.hpp"
#include "ostravane_app_settings/workspace_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiOrg;
using ostravane_ffi::FfiPlan;
using P = SettingsPane;

// In milliseconds, the unit of the plans' dates and of the "now" given to the plan texts.
constexpr std::int64_t kHour = 3'600'000;
// Mar 5, 2026, 12:00 UTC: Mar 5 in every zone from UTC-11 to UTC+11.
constexpr std::int64_t kMar5 = 1'772'712'000'000;

// A plan with 1.5 of 5 GB used, no end set and nothing over its limits, so the status alone
// decides whether it has a badge or a notice.
FfiPlan plan(std::string space, std::string status = "active") {
  FfiPlan p;
  p.space_id = space;
  p.space_name = "Space " + space;
  p.name = "Team";
  p.status = std::move(status);
  p.storage_used = 1'500'000'000;
  p.storage_limit = 5'000'000'000;
  p.renews_ms = kMar5;
  return p;
}

// Members and spaces differ, 3 and 5, so a subtitle that swapped the two would fail.
FfiOrg org(std::string id, std::string name, std::string role) {
  FfiOrg o;
  o.id = std::move(id);
  o.name = std::move(name);
  o.role = std::move(role);
  o.members = 3;
  o.spaces = 5;
  return o;
}

// Checks four texts of a plan against one table. A row gives the time left instead of the end: the
// end is fixed and "now" moves, so the expected texts can all name the same date.
TEST(PlanTextsTest, BadgeStatusAndNoticeByStatusEndAndLimits) {
  struct Row {
    const char* name;
    std::string status;
    std::optional<std::int64_t> ends_in;  // from now
    std::vector<std::string> over;
    std::optional<std::string> badge, status_text;
    std::optional<PlanNotice> notice;
  };
  const std::string keep = "Choose a plan anytime to keep its storage.";
  const std::string again = " Choose a plan anytime to pick it up again.";
  const std::string stop = "Uploads may stop until you choose a bigger plan or free up space.";
  // Days left round up: 12 h read as 1 day and 36 h as 2. At exactly 0 and later the status is
  // "Trial ended", while the badge and the notice's detail keep the date. Something over its limit
  // replaces the notice of a trial, but not the badge or the status.
  const Row table[] = {
      {"trial in 12 h",
       "trialing",
       12 * kHour,
       {},
       "Trial ends Mar 5, 2026",
       "Trial — 1 day left",
       PlanNotice{"Trial — 1 day left", "Your trial ends on Mar 5. " + keep}},
      {"trial in 36 h",
       "trialing",
       36 * kHour,
       {},
       "Trial ends Mar 5, 2026",
       "Trial — 2 days left",
       PlanNotice{"Trial — 2 days left", "Your trial ends on Mar 5. " + keep}},
      {"trial ended an hour ago",
       "trialing",
       -kHour,
       {},
       "Trial ends Mar 5, 2026",
       "Trial ended",
       PlanNotice{"Trial ended", "Your trial ends on Mar 5. " + keep}},
      {"trial exactly at its end",
       "trialing",
       0,
       {},
       "Trial ends Mar 5, 2026",
       "Trial ended",
       PlanNotice{"Trial ended", "Your trial ends on Mar 5. " + keep}},
      {"trial without end",
       "trialing",
       std::nullopt,
       {},
       "Trial",
       "Trial",
       PlanNotice{"Trial", keep}},
      {"past due",
       "past_due",
       std::nullopt,
       {},
       "Payment overdue",
       "Payment overdue",
       PlanNotice{"Payment overdue", "Update your payment on the web to keep your plan."}},
      {"cancelled with end",
       "canceled",
       0,
       {},
       "Ends Mar 5, 2026",
       "Ends Mar 5, 2026",
       PlanNotice{"Plan cancelled", "Your plan ends on Mar 5." + again}},
      {"cancelled without end",
       "canceled",
       std::nullopt,
       {},
       "Cancelled",
       "Cancelled",
       PlanNotice{"Plan cancelled", "Your plan has ended." + again}},
      {"active", "active", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt},
      {"default", "default", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt},
      {"over two",
       "active",
       std::nullopt,
       {"storage", "ai_runs"},
       std::nullopt,
       std::nullopt,
       PlanNotice{"Studio has used up its storage and AI runs", stop}},
      {"over unknown keys",
       "default",
       std::nullopt,
       {"members_per_space", "ai_media_minutes"},
       std::nullopt,
       std::nullopt,
       PlanNotice{"Studio has used up its members per space and AI media minutes", stop}},
      {"trial with something over",
       "trialing",
       36 * kHour,
       {"storage"},
       "Trial ends Mar 5, 2026",
       "Trial — 2 days left",
       PlanNotice{"Studio has used up its storage", stop}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    FfiPlan p = plan("sp_1", row.status);
    // The notice about limits names the space, and the table expects this name.
    p.space_name = "Studio";
    // The end is always Mar 5, noon UTC; now is before or after it.
    const std::int64_t now = kMar5 - row.ends_in.value_or(0);
    // A row without a time left keeps the end unset, which is not the same as 0: "cancelled with
    // end" has 0 and names a date.
    if (row.ends_in) p.ends_at_ms = kMar5;
    p.over = row.over;
    EXPECT_EQ(plan_badge(p), row.badge);
    EXPECT_EQ(plan_status_text(p, now), row.status_text);
    EXPECT_EQ(plan_notice(p, now), row.notice);
    // The line is the plan's name with the status after a dot, and just the name when there is no
    // status.
    EXPECT_EQ(plan_line(p, now),
              "Ostravane Team" + (row.status_text ? " · " + *row.status_text : std::string()));
  }
}

TEST(PlanTextsTest, ChineseDatesAndDays) {
  ostravane_platform::set_text_locale("zh-Hans");
  FfiPlan p = plan("sp_1", "canceled");
  p.ends_at_ms = kMar5;
  EXPECT_EQ(plan_badge(p), "于 2026年3月5日 结束");
  EXPECT_EQ(plan_day(kMar5), "3月5日");
  EXPECT_EQ(plan_notice(p, kMar5)->detail,
            "你的套餐将于 3月5日 结束。随时选择一个套餐即可重新开始。");
  p.status = "trialing";
  // 36 hours after the "now" passed below, so the days round up to 2 as in the English table.
  p.ends_at_ms = kMar5 + 36 * kHour;
  EXPECT_EQ(plan_status_text(p, kMar5), "试用 — 还剩 2 天");
  // The locale stays set beyond this test, and the other tests compare English texts.
  ostravane_platform::set_text_locale("en");
}

TEST(PlanTextsTest, SizesAndTheRow) {
  EXPECT_EQ(plan_size_text(0), "Zero KB");
  // Below zero reads like zero, with no minus sign.
  EXPECT_EQ(plan_size_text(-5), "Zero KB");
  // Sizes are decimal: 12'000 bytes are 12 KB, and 1'500'000'000 of 5'000'000'000 are 1.5 GB of 5
  // GB.
  EXPECT_EQ(plan_size_text(12'000), "12 KB");
  FfiPlan p = plan("sp_1");
  EXPECT_EQ(space_plan_row(p, kMar5),
            (SpacePlanRow{"sp_1", "Space sp_1", "Ostravane Team", "1.5 GB of 5 GB"}));
  // Without a limit the "of" part goes, and only the usage text adds "used".
  p.storage_limit.reset();
  EXPECT_EQ(plan_storage_text(p), "1.5 GB");
  EXPECT_EQ(plan_usage_text(p), "1.5 GB used");
}

// The panes over the fixture, with the plans and organisations as each
// test sets them and a journal of the calls that matter for order.
class AccountPanesTest : public SettingsTest {
 protected:
  // The fixed "now" is the same instant as the plans' renewal date, so no text depends on the day
  // of the run.
  AccountPanesTest() { now_ms_ = kMar5; }
  // This body runs while plans_ and orgs_, which the handlers read through this, still exist; in
  // the base class's destructor they would already be gone.
  ~AccountPanesTest() override { maker_.retire(); }

  void script(ostravane_bindings::FakeCore& core) override {
    // The base script comes first, so the handlers set below are the ones that hold for these
    // calls.
    SettingsTest::script(core);
    core.ops.space_plans.handle([this]() -> CallResult<std::vector<FfiPlan>> {
      calls_.note("space_plans");
      // Read when the call comes in, not when the handler is set, so a test can change plans_
      // between two loads.
      return plans_;
    });
    core.ops.orgs.handle([this]() -> CallResult<std::vector<FfiOrg>> {
      calls_.note("orgs");
      return orgs_;
    });
    core.ops.rename_org.handle(
        [this](const std::string& id, const std::string& name) -> CallResult<FfiOrg> {
          // The quotes show the name exactly as it was sent, so a blank left at either end would
          // be seen.
          calls_.note("rename_org " + id + " '" + name + "'");
          if (!rename_ok_) return std::unexpected(failure("only owners and admins can rename"));
          // The answer carries the new name, but orgs_ is not changed; a test that expects the
          // name after the reload has to write it there itself.
          return org(id, name, "owner");
        });
    core.ops.create_org.handle([this](const std::string& name) -> CallResult<FfiOrg> {
      calls_.note("create_org '" + name + "'");
      if (!create_ok_) return std::unexpected(failure("taken"));
      auto created = org("org_new", name, "owner");
      // Unlike a rename, a creation goes into orgs_, so the reload after it finds the new
      // organisation. orgs_ has to hold a list here, not an error.
      orgs_->push_back(created);
      return created;
    });
    // With the welcome window's count so far: the sign-out brings it up.
    core.ops.logout.handle(
        [this] { note(journal_, "logout " + std::to_string(windows_->activations)); });
  }

  // Until every answer asked for has reached the model.
  template <class Done>
  void settle(Done done) {
    // ASSERT leaves only this helper: after a timeout the failure is recorded, but the test itself
    // goes on.
    ASSERT_TRUE(pump_until(done));
  }

  // A result rather than a plain list, so that a test can also assign an error as the answer.
  CallResult<std::vector<FfiPlan>> plans_ = std::vector<FfiPlan>{};
  CallResult<std::vector<FfiOrg>> orgs_ = std::vector<FfiOrg>{};
  bool rename_ok_ = true;
  bool create_ok_ = true;
};

std::vector<std::string> row_titles(const PlanRowsModel& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows.rows()) out.push_back(row.title);
  return out;
}

TEST_F(AccountPanesTest, PlanPaneStatesFromLoadToPicker) {
  // Signed out: no session, the message at once.
  {
    // started() has not run yet, so there is no session, and the state can be checked without
    // waiting.
    PlanPaneModel pane;
    pane.set_settings(&window());
    EXPECT_EQ(pane.state(), "error");
    EXPECT_EQ(pane.error_text(), "Sign in to see your plan.");
  }
  started(true);
  // A failed load shows its message; the spinner until then.
  plans_ = std::unexpected(failure("the service is down"));
  // The closed gate holds the answer back, so "loading" is certain to be seen before the error
  // arrives.
  core().ops.space_plans.gate().close();
  {
    PlanPaneModel pane;
    pane.set_settings(&window());
    EXPECT_EQ(pane.state(), "loading");
    core().ops.space_plans.gate().open();
    settle([&] { return pane.state() != "loading"; });
    EXPECT_EQ(pane.state(), "error");
    EXPECT_EQ(pane.error_text(), "the service is down");
  }
  // An empty list is a successful answer with a state of its own, not an error.
  plans_ = std::vector<FfiPlan>{};
  {
    PlanPaneModel pane;
    pane.set_settings(&window());
    settle([&] { return pane.state() != "loading"; });
    EXPECT_EQ(pane.state(), "empty");
  }
  // One plan shows without a picker; the two plans further down bring it.
  plans_ = std::vector<FfiPlan>{plan("sp_1")};
  {
    PlanPaneModel pane;
    pane.set_settings(&window());
    settle([&] { return pane.state() == "plan"; });
    EXPECT_FALSE(pane.show_picker());
    EXPECT_EQ(pane.current()->space_id, "sp_1");
  }
  FfiPlan second = plan("sp_2", "past_due");
  // Without a limit here, the two plans differ in more than their status.
  second.storage_limit.reset();
  plans_ = std::vector<FfiPlan>{plan("sp_1"), second};
  PlanPaneModel pane;
  pane.set_settings(&window());
  settle([&] { return pane.state() == "plan"; });
  EXPECT_TRUE(pane.show_picker());
  EXPECT_EQ(pane.space_names(), (QStringList{"Space sp_1", "Space sp_2"}));
  EXPECT_FALSE(pane.has_notice());
  // Made after the load has settled, so the one signal counted below comes from choose().
  QSignalSpy changed(&pane, &PlanPaneModel::changed);
  pane.choose(1);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(pane.current_index(), 1);
  // Only sp_2 is overdue, so this text shows that the notice follows the chosen plan.
  EXPECT_EQ(pane.notice_title(), "Payment overdue");
  EXPECT_EQ(pane.plan_line_text(), "Ostravane Team · Payment overdue");
  pane.openBilling();
  pane.openTeam();
  // ASSERT, because the next lines index into the list.
  ASSERT_EQ(workspace_->opened.size(), 2u);
  EXPECT_TRUE(workspace_->opened[0].toString().endsWith("/dashboard/billing"));
  EXPECT_TRUE(workspace_->opened[1].toString().endsWith("/dashboard/team"));
}

TEST_F(AccountPanesTest, PlanPaneGoneBeforeItsAnswerChangesNothing) {
  started(true);
  plans_ = std::vector<FfiPlan>{plan("sp_1")};
  core().ops.space_plans.gate().close();
  auto pane = std::make_unique<PlanPaneModel>();
  pane->set_settings(&window());
  // Waits until the request stands at the gate; otherwise the pane could go before its call was
  // made, and no late answer would be tested.
  settle([&] { return core().ops.space_plans.gate().waiting() == 1; });
  pane.reset();
  core().ops.space_plans.gate().open();
  // The answer reaches the main thread and finds no pane to write; a pane
  // made now gets its own.
  PlanPaneModel next;
  next.set_settings(&window());
  settle([&] { return next.state() == "plan"; });
  // Two calls: the first pane's request did go out, and the second pane asked for itself instead
  // of using that answer.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"space_plans", "space_plans"}));
}

// The view binds the signed-in state to the pane's change signal: it is
// announced when the pane gets its window, not only once the plans answer
// (a server that doesn't answer left the pane drawn signed out).
TEST_F(AccountPanesTest, AccountPaneAnnouncesItsStateBeforeThePlansAnswer) {
  started(true);
  core().ops.space_plans.gate().close();
  AccountPaneModel pane;
  // Connected before set_settings(), or a signal sent during that call would be missed.
  QSignalSpy changed(&pane, &AccountPaneModel::changed);
  pane.set_settings(&window());
  EXPECT_TRUE(pane.signed_in());
  // The gate is still closed, so no answer to the plans can have caused this signal.
  EXPECT_GE(changed.count(), 1);
  // Lets the held request finish while the pane is still there, so the test doesn't end with a
  // call waiting at the gate.
  settle([&] { return core().ops.space_plans.gate().waiting() == 1; });
  core().ops.space_plans.gate().open();
  settle([&] { return pane.plans().has_value(); });
}

TEST_F(AccountPanesTest, StorageSectionByLimit) {
  struct Row {
    const char* name;
    std::int64_t used;
    std::optional<std::int64_t> limit, largest;
    const char* usage;
    const char* storage;
    const char* available;  // empty: no row
    bool bar, over;
    double value;
    const char* largest_text;
  };
  // A limit of 0 is not the same as no limit: the available row is there and reads "Zero KB", but
  // there is no bar, since 0 of 0 is no share. Above the limit the bar stops at 1.0, where 6 of 5
  // GB would give 1.2, and the available size stops at zero.
  const Row table[] = {
      {"no limit", 1'500'000'000, std::nullopt, std::nullopt, "1.5 GB used", "Unlimited", "", false,
       false, 0, "No limit"},
      {"a limit of 0", 0, 0, 2'000'000'000, "Zero KB of Zero KB used", "Zero KB", "Zero KB", false,
       false, 0, "2 GB"},
      {"half used", 2'500'000'000, 5'000'000'000, std::nullopt, "2.5 GB of 5 GB used", "5 GB",
       "2.5 GB", true, false, 0.5, "No limit"},
      {"above the limit", 6'000'000'000, 5'000'000'000, std::nullopt, "6 GB of 5 GB used", "5 GB",
       "Zero KB", true, true, 1.0, "No limit"},
  };
  started(true);
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    FfiPlan p = plan("sp_1");
    p.storage_used = row.used;
    p.storage_limit = row.limit;
    p.max_file_bytes = row.largest;
    plans_ = std::vector<FfiPlan>{p};
    // A new pane for each row, since set_settings() starts the load that reads the plans set
    // above.
    PlanPaneModel pane;
    pane.set_settings(&window());
    settle([&] { return pane.state() == "plan"; });
    EXPECT_EQ(pane.usage_text(), row.usage);
    EXPECT_EQ(pane.plan_storage(), row.storage);
    EXPECT_EQ(pane.has_available(), std::string(row.available).size() > 0);
    EXPECT_EQ(pane.available(), row.available);
    EXPECT_EQ(pane.has_bar(), row.bar);
    EXPECT_EQ(pane.bar_over(), row.over);
    // Half used is 2.5 of 5 GB, hence 0.5; the rows without a bar expect 0.
    EXPECT_DOUBLE_EQ(pane.bar_value(), row.value);
    EXPECT_EQ(pane.largest_file(), row.largest_text);
  }
}

TEST_F(AccountPanesTest, AccountRowsIdentityAndWaysOut) {
  auto& m = started(true);
  std::vector<FfiPlan> five;
  for (int i = 1; i <= 5; ++i) five.push_back(plan("sp_" + std::to_string(i)));
  plans_ = five;
  {
    AccountPaneModel pane;
    pane.set_settings(&window());
    settle([&] { return pane.plans().has_value(); });
    // Five plans all fit, so there is no text for the rest; a sixth adds that text further down,
    // but no row.
    EXPECT_EQ(pane.plan_rows()->rowCount(), 5);
    EXPECT_EQ(pane.all_spaces_text(), "");
    // The line goes by the app model's spaces, not by the plans: five plans are loaded and it
    // still reads as no spaces.
    EXPECT_EQ(pane.identity_line(), "Signed in · No spaces yet");
  }
  five.push_back(plan("sp_6"));
  plans_ = five;
  AccountPaneModel pane;
  pane.set_settings(&window());
  settle([&] { return pane.plans().has_value(); });
  EXPECT_EQ(row_titles(*pane.plan_rows()),
            (std::vector<std::string>{"Space sp_1", "Space sp_2", "Space sp_3", "Space sp_4",
                                      "Space sp_5"}));
  EXPECT_EQ(pane.all_spaces_text(), "All 6 Spaces…");
  // Given in the order b, a: the line names the first of the list as it stands, not the first by
  // name.
  m.set_spaces({space("b"), space("a")});
  EXPECT_EQ(pane.identity_line(), "Signed in · Space b");
  EXPECT_EQ(pane.email(), "ada@example.com");

  m.set_settings_pane(P::account);
  pane.openPlan();
  EXPECT_EQ(m.settings_pane(), P::plan);
  pane.managePlans();
  ASSERT_EQ(workspace_->opened.size(), 1u);
  EXPECT_TRUE(workspace_->opened[0].toString().endsWith("/dashboard/billing"));

  // Another account: the plans load again; signed out they are not shown.
  calls_.take();
  auto other = user_;
  // The id is what makes this another account; the other fields stay those of the first user.
  other.id = "u_2";
  plans_ = std::vector<FfiPlan>{plan("sp_9")};
  m.set_user(other);
  settle([&] { return pane.plan_rows()->rowCount() == 1; });
  // The journal was emptied before the change, so this is exactly one load for the new id.
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"space_plans"});
  m.set_user(other);  // the same id: no load
  m.set_user(std::nullopt);
  EXPECT_FALSE(pane.signed_in());
  // Checked without settle(): the rows go with the user and wait for no answer.
  EXPECT_EQ(pane.plan_rows()->rowCount(), 0);
  EXPECT_EQ(pane.all_spaces_text(), "");
}

TEST_F(AccountPanesTest, SignOutLogsOutThenSignsOutAndAsksWhileUploadsWait) {
  // Without a session: the app model's sign-out alone.
  {
    AccountPaneModel pane;
    pane.set_settings(&window());
    EXPECT_FALSE(pane.signed_in());
    pane.signIn();
    EXPECT_EQ(*journal_, std::vector<std::string>{"windows.open onboarding"});
    journal_->clear();
    // The number of activations stands in for the app model's sign-out, which brings up the
    // welcome window and writes nothing to the journal.
    const int before = windows_->activations;
    pane.signOut();
    EXPECT_TRUE(journal_->empty());  // no logout
    EXPECT_EQ(windows_->activations, before + 1);
  }
  auto& m = started(true);
  // Two uploads waiting: the confirmation first; Cancel changes nothing.
  auto pending = status("connected");
  pending.pending_uploads = 2;
  status_ = pending;
  // Changing status_ alone reaches nobody; this call makes the app model fetch it, and the pane
  // counts the pending uploads from there.
  m.refresh_status();
  AccountPaneModel pane;
  pane.set_settings(&window());
  journal_->clear();
  pane.signOut();
  EXPECT_TRUE(pane.confirming_sign_out());
  EXPECT_EQ(pane.confirm_message(),
            "2 changes haven't finished uploading. If someone else signs in on this Mac, they are "
            "lost.");
  EXPECT_TRUE(journal_->empty());
  pane.cancelSignOut();
  EXPECT_FALSE(pane.confirming_sign_out());
  EXPECT_TRUE(journal_->empty());
  EXPECT_TRUE(m.user().has_value());
  // A single upload has its own wording, "1 change hasn't" and "it is" in place of "changes
  // haven't" and "they are".
  pending.pending_uploads = 1;
  status_ = pending;
  m.refresh_status();
  EXPECT_EQ(pane.confirm_message(),
            "1 change hasn't finished uploading. If someone else signs in on this Mac, it is "
            "lost.");
  const int before = windows_->activations;
  pane.signOut();
  pane.confirmSignOut();
  // The logout first, then the app model's sign-out.
  EXPECT_EQ(*journal_, std::vector<std::string>{"logout " + std::to_string(before)});
  EXPECT_EQ(windows_->activations, before + 1);
  EXPECT_FALSE(m.user().has_value());
  EXPECT_FALSE(pane.signed_in());
}

TEST(WorkspaceRulesTest, InitialsTrimAndRoles) {
  // The first name has blanks in front, a triple one inside and a third word: empty parts are
  // skipped and two initials are kept.
  const std::pair<const char*, const char*> initials[] = {
      {"  ada   byron lovelace ", "AB"},
      {"ada", "A"},
      {"", "?"},
      {"   ", "?"},
      {"\u00e9mile zola", "\u00c9Z"},  // a composed letter stays whole
      {"e\u0301mile", "E\u0301"},      // a letter and its combining accent
      {"ada\tbyron", "A"},             // split at U+0020 only
  };
  for (const auto& [name, expected] : initials) {
    EXPECT_EQ(workspace_initials(QString::fromUtf8(name)).toStdString(), expected) << name;
  }
  EXPECT_EQ(trim_blanks(" \tStudio \t"), "Studio");
  EXPECT_EQ(trim_blanks("Studio\n"), "Studio\n");
  EXPECT_EQ(capitalized_words("owner"), "Owner");
  EXPECT_EQ(capitalized_words("SUPER admin"), "Super Admin");
}

TEST_F(AccountPanesTest, WorkspaceDerivedValuesByRoleAndName) {
  auto& m = started(true);
  m.set_spaces({space("a"), space("b"), space("c")});
  WorkspacePaneModel pane;
  pane.set_settings(&window());
  // Waits for both answers, since a load brings the organisations first and the plans after them.
  settle([&] { return pane.orgs().has_value() && pane.plans().has_value(); });
  // No workspace: the personal one.
  EXPECT_TRUE(pane.show_personal_warning());
  EXPECT_EQ(pane.subtitle(), "Owner · 3 spaces · just you");
  EXPECT_EQ(pane.title(), "Personal");
  // Taken from the user's display name; the title "Personal" would give a "P".
  EXPECT_EQ(pane.initials(), "A");
  // Without an organisation there is no stored name to differ from.
  EXPECT_FALSE(pane.is_dirty());

  struct Row {
    std::string role;
    bool edit;
    const char* subtitle;
  };
  // "Owner" with a capital letter tells two uses of the role apart: the subtitle evens out its
  // case, the right to edit does not.
  const Row roles[] = {
      {"owner", true, "Owner · 5 spaces · 3 members"},
      {"admin", true, "Admin · 5 spaces · 3 members"},
      {"Owner", false, "Owner · 5 spaces · 3 members"},
      {"member", false, "Member · 5 spaces · 3 members"},
  };
  for (const auto& row : roles) {
    SCOPED_TRACE(row.role);
    orgs_ = std::vector<FfiOrg>{org("org_1", "Studio North", row.role)};
    WorkspacePaneModel p;
    p.set_settings(&window());
    settle([&] { return p.has_org() && p.plans().has_value(); });
    EXPECT_EQ(p.can_edit(), row.edit);
    EXPECT_EQ(p.subtitle(), row.subtitle);
    EXPECT_EQ(p.initials(), "SN");
    EXPECT_FALSE(p.show_picker());
    EXPECT_EQ(p.footer(), row.edit ? "People, teams and single sign-on are managed on the web."
                                   : "Only the workspace owner and admins can edit these details.");
  }
  ostravane_platform::set_text_locale("zh-Hans");
  // orgs_ still holds the last row of the table, the member, which is the role expected in the
  // Chinese text.
  WorkspacePaneModel zh;
  zh.set_settings(&window());
  settle([&] { return zh.has_org(); });
  EXPECT_EQ(zh.subtitle(), "成员 · 5 个空间 · 3 位成员");
  ostravane_platform::set_text_locale("en");

  struct Edit {
    const char* name;
    bool dirty, save;
  };
  // Blanks at the ends are no edit, another case is. A name of blanks alone is an edit that can't
  // be saved, and a newline counts, since only spaces and tabs are trimmed.
  const Edit edits[] = {
      {"Studio North", false, false}, {" \tStudio North\t ", false, false},
      {"studio north", true, true},   {"   ", true, false},
      {"Studio North\n", true, true},
  };
  orgs_ = std::vector<FfiOrg>{org("org_1", "Studio North", "owner")};
  WorkspacePaneModel e;
  e.set_settings(&window());
  settle([&] { return e.has_org(); });
  for (const auto& row : edits) {
    SCOPED_TRACE(row.name);
    e.set_name(QString::fromUtf8(row.name));
    EXPECT_EQ(e.is_dirty(), row.dirty);
    EXPECT_EQ(e.can_save(), row.save);
    // Follows the edit and not the right to save: a name of blanks can be taken back although it
    // can't be saved.
    EXPECT_EQ(e.can_revert(), row.dirty);
    EXPECT_EQ(e.save_detail(),
              row.dirty ? "You have unsaved changes." : "Everything is up to date.");
  }
}

TEST_F(AccountPanesTest, WorkspaceSwitchReloadSaveAndCreate) {
  auto& m = started(true);
  orgs_ = std::vector<FfiOrg>{org("org_1", "North", "owner"), org("org_2", "South", "admin")};
  std::vector<FfiPlan> four;
  // One plan more than the pane lists, so the row count of 3 below shows the cut.
  for (int i = 1; i <= 4; ++i) four.push_back(plan("sp_" + std::to_string(i)));
  plans_ = four;
  WorkspacePaneModel pane;
  pane.set_settings(&window());
  // The plans are the last part of a load, so once they are there the organisations are too.
  settle([&] { return pane.plans().has_value(); });
  EXPECT_TRUE(pane.show_picker());
  EXPECT_EQ(pane.plan_rows()->rowCount(), 3);
  EXPECT_EQ(pane.org_index(), 0);

  // The switch replaces an edited name.
  pane.set_name("Edited");
  pane.switchTo(1);
  EXPECT_EQ(pane.name(), "South");
  EXPECT_EQ(pane.org_id(), "org_2");

  // Copy leaves exactly the id; the people row opens its page.
  pasteboard_->set_text("old");
  pane.copyId();
  EXPECT_EQ(pasteboard_->text(), "org_2");
  pane.openPeople();
  ASSERT_EQ(workspace_->opened.size(), 1u);
  EXPECT_TRUE(workspace_->opened[0].toString().endsWith("/files/org/org_2"));
  m.set_settings_pane(P::workspace);
  pane.managePlans();
  EXPECT_EQ(m.settings_pane(), P::plan);

  // A failed save keeps the edit and shows the message.
  calls_.take();
  rename_ok_ = false;
  pane.set_name("  South Side ");
  pane.save();
  // Needs no settle(), since save() sets the flag before its request goes out.
  EXPECT_TRUE(pane.saving());
  EXPECT_FALSE(pane.can_save());
  EXPECT_FALSE(pane.can_revert());
  settle([&] { return !pane.saving(); });
  // The name is sent trimmed, while the field keeps its blanks, as the check of name() below
  // shows.
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"rename_org org_2 'South Side'"});
  EXPECT_EQ(pane.error_text(), "only owners and admins can rename");
  EXPECT_EQ(pane.name(), "  South Side ");
  EXPECT_TRUE(pane.can_save());
  EXPECT_TRUE(pane.can_revert());

  // A successful one reloads; the selection stays; the error goes.
  rename_ok_ = true;
  (*orgs_)[1].name = "South Side";
  // The edit from the failed try is still in the field, so it can be sent again as it is.
  pane.save();
  settle([&] { return !pane.saving(); });
  // The reload after the rename asks for the organisations first and then the plans, and the
  // journal keeps that order.
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"rename_org org_2 'South Side'", "orgs", "space_plans"}));
  EXPECT_EQ(pane.org_id(), "org_2");
  EXPECT_EQ(pane.name(), "South Side");
  EXPECT_EQ(pane.error_text(), "");

  // A failed creation keeps the sheet and its text.
  pane.startCreate();
  EXPECT_TRUE(pane.creating());
  EXPECT_FALSE(pane.can_create());
  pane.set_new_name(" \t ");
  pane.create();
  // create() returns on a name of blanks before it starts a task, so the journal can be checked at
  // once.
  EXPECT_EQ(calls_.size(), 0u);
  create_ok_ = false;
  pane.set_new_name("  Labs ");
  pane.create();
  // The successful save left no error text, so any text now comes from the failed creation.
  settle([&] { return !pane.error_text().isEmpty(); });
  EXPECT_TRUE(pane.creating());
  EXPECT_EQ(pane.new_name(), "  Labs ");
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"create_org 'Labs'"});
  // A created one is selected after the reload.
  create_ok_ = true;
  pane.create();
  // The name is part of the condition because the sheet closes before the reload, and only the
  // reload brings "Labs" into the field.
  settle([&] { return !pane.creating() && pane.org_id() == "org_new" && pane.name() == "Labs"; });
  pane.startCreate();
  // The sheet opens empty, although the last creation left "  Labs " in it.
  EXPECT_EQ(pane.new_name(), "");
  pane.cancelCreate();

  // A reload after the selected one went falls back to the first.
  orgs_ = std::vector<FfiOrg>{org("org_1", "North", "owner")};
  auto other = user_;
  other.id = "u_2";
  // Another user id starts a new load, and the selected "org_new" is no longer in the list it
  // gets.
  m.set_user(other);
  settle([&] { return pane.org_id() == "org_1"; });
  EXPECT_EQ(pane.name(), "North");
}

TEST_F(AccountPanesTest, WorkspaceSignedOutIsDisabledAndPersonal) {
  WorkspacePaneModel pane;
  pane.set_settings(&window());
  EXPECT_FALSE(pane.enabled());
  // With neither an organisation nor a user there is no name to take initials from.
  EXPECT_EQ(pane.initials(), "?");
  EXPECT_EQ(pane.title(), "Personal");
  EXPECT_EQ(pane.subtitle(), "Owner · 0 spaces · just you");
  EXPECT_FALSE(pane.show_personal_warning());
  pane.startCreate();
  pane.set_new_name("Labs");
  // The name would do, but without a session create() returns before any call, as the empty
  // journal shows.
  pane.create();
  EXPECT_EQ(calls_.size(), 0u);
}

}  // namespace
}  // namespace ostravane_app
