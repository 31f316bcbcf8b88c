// The first-run window's models end to end: an AppModel over the library's
// OstravaneCore against the service double on loopback, the spaces hosted
// by the test's provider host. The test's thread is the main thread (the Qt
// event loop); time moves with the manual scheduler.

#include <gtest/gtest.h>

#include "../../model/tests/model_test_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seam_fakes.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"
#include "ostravane_app_onboarding/onboarding_flow.hpp"
#include "ostravane_app_onboarding/setting_up_model.hpp"
#include "ostravane_app_onboarding/sign_in_form.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/team_routes.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using ostravane_testing::AuthRoutes;
using ostravane_testing::pump_until;
using Page = OnboardingFlow::Page;

// One service with its route sets. Members are built in the order declared, so service must come
// first, and routes and spaces before the sets that take them.
struct Double {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  ostravane_testing::SpaceModel spaces{service, routes};
  ostravane_testing::AccountRoutes account{service, routes, spaces};
  ostravane_testing::TeamRoutes team{service, routes};

  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    // Adds each comparison as 0 or 1. The path alone is matched, whatever the request's method.
    for (const auto& r : service.requests()) n += r.path == path;
    return n;
  }
};

// Holds the whole chain from the provider host up to the page models. A test makes its Double
// first and then calls model() with that address; the scheduler's time and the wall clock move
// only when the test moves them.
class OnboardingEndToEnd : public ::testing::Test {
 protected:
  OnboardingEndToEnd() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    main_ = std::make_shared<ostravane_platform::QtMainExecutor>();
    // The executor that was installed before is kept, so that the destructor can put it back for
    // later tests.
    before_ = ostravane_platform::MainExecutor::install(main_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
  }
  // Takes things down from the top: the page models refer to the context, and the context to the
  // app model. The executor and the host must outlast them, because the hour of manual time lets
  // waits that are still pending come due, and their work may need both.
  ~OnboardingEndToEnd() override {
    setting_up_.reset();
    form_.reset();
    flow_.reset();
    context_.reset();
    model_.reset();
    scheduler_->advance(std::chrono::hours(1));
    pump_until([] { return true; });
    ostravane_platform::ProviderSystem::install(nullptr);
    host_.reset();
    pump_until([] { return true; });
    main_->stop();
    ostravane_platform::MainExecutor::install(before_);
  }

  // A started model on `server`, signed out, with the window's flow and
  // the code page's form over it.
  AppModel& model(const std::string& server) {
    // Set before the model is built, so that it starts against this test's server. Call model()
    // once per test: a second call would replace the app model while the context still refers to
    // the old one.
    EXPECT_TRUE(ostravane_kit::OstravaneConfig::set_server_url(server).has_value());
    AppServices s =
        testing::library_services(main_, scheduler_, secrets_, prefs_, xdg_.root() / "core");
    // Reads the field at each call, so a test can move the wall clock later by writing now_ms_,
    // apart from the scheduler.
    s.now_ms = [this] { return now_ms_; };
    model_ = std::make_unique<AppModel>(std::move(s));
    model_->start();
    context_ = std::make_unique<OnboardingContext>(*model_, prefs_, scheduler_);
    flow_ = std::make_unique<OnboardingFlow>();
    flow_->set_context(context_.get());
    form_ = std::make_unique<SignInForm>();
    form_->set_context(context_.get());
    form_->shown();
    return *model_;
  }

  // Comes first because the host and the secret store take their paths from its root while the
  // members are being built; it is also destroyed after them.
  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<ostravane_platform::ProviderHost> host_ =
      ostravane_platform::ProviderHost::start({xdg_.root() / "provider", nullptr});
  std::shared_ptr<ostravane_platform::SecretStore> secrets_ =
      ostravane_platform::make_file_secret_store(xdg_.root() / "secrets");
  Prefs prefs_{*ostravane_platform::Defaults::suite("onboarding-e2e")};
  std::int64_t now_ms_ = 1'700'000'000'000;
  std::shared_ptr<ostravane_platform::QtMainExecutor> main_;
  std::shared_ptr<ostravane_platform::MainExecutor> before_;
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler_ =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<OnboardingContext> context_;
  std::unique_ptr<OnboardingFlow> flow_;
  std::unique_ptr<SignInForm> form_;
  std::unique_ptr<SettingUpModel> setting_up_;
};

TEST_F(OnboardingEndToEnd, APastedCodeSignsInAndTheFirstSpacesFolderMovesTheFlowOn) {
  Double one;
  auto& m = model(one.service.base_url());
  flow_->useCode();
  form_->set_email("ada@example.com");
  form_->submit();
  // Both conditions are needed, since a code that arrives while the form is busy is not submitted.
  ASSERT_TRUE(pump_until([&] { return form_->code_sent() && !form_->busy(); }));
  // The whole code in one change counts as a paste and submits by itself, so no submit() follows.
  form_->codeChanged(AuthRoutes::kCode);
  ASSERT_TRUE(pump_until([&] { return m.signed_in(); }));
  EXPECT_EQ(flow_->page(), Page::settingUp);

  // The chain publishes the first space and hosts it; the page finds its
  // folder through the domains and goes on 0.9 s later.
  ASSERT_TRUE(pump_until([&] { return !m.spaces().empty(); }));
  setting_up_ = std::make_unique<SettingUpModel>();
  setting_up_->set_context(context_.get());
  // Connected before shown(), so that next cannot be emitted with nobody listening. The flow
  // leaves the setting-up page through this connection.
  QObject::connect(setting_up_.get(), &SettingUpModel::next, flow_.get(),
                   &OnboardingFlow::settingUpDone);
  setting_up_->shown();
  // Each look ends found or missed; a miss looks again a second later.
  for (int s = 0; s < 20 && !setting_up_->in_finder(); ++s) {
    // Read before the wait, so that a rise shows this look has missed. With waited() at 0, a miss
    // makes it 1, the wait ends, and the clock moves one period on to the next look. After 20
    // looks the loop gives up and the assertion below fails.
    const int missed = setting_up_->waited();
    ASSERT_TRUE(
        pump_until([&] { return setting_up_->in_finder() || setting_up_->waited() > missed; }));
    if (!setting_up_->in_finder()) scheduler_->advance(SettingUpModel::kLookPeriod);
  }
  ASSERT_TRUE(setting_up_->in_finder());
  EXPECT_EQ(setting_up_->done_count(), 3);
  // Checks the 0.9 s from both sides: at 899 ms the page must still be there, and one more
  // millisecond moves it on. The loop does not advance the clock after a find, so the count starts
  // at zero.
  scheduler_->advance(std::chrono::milliseconds(899));
  pump_until([] { return true; });
  EXPECT_EQ(flow_->page(), Page::settingUp);
  scheduler_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pump_until([&] { return flow_->page() == Page::zeroBytes; }));
}

TEST_F(OnboardingEndToEnd, TheBrowserPagePollsUntilApproved) {
  Double one;
  one.auth.script_poll(
      {AuthRoutes::Poll::Pending, AuthRoutes::Poll::Pending, AuthRoutes::Poll::Pair});
  auto& m = model(one.service.base_url());
  // Each answer is in once the poll's next wait is on the clock.
  auto polled = [&](std::size_t n, std::size_t waits) {
    // The request count alone shows only that a poll was sent; the extra pending wait shows that
    // its answer has been handled.
    return pump_until([&] {
      return one.requests_to("/v1/auth/desktop/poll") == n && scheduler_->pending() > waits;
    });
  };
  // Taken before the sign-in starts, so that the poll's own wait is what exceeds it.
  auto waits = scheduler_->pending();
  flow_->startBrowserSignIn();
  ASSERT_TRUE(polled(1, waits));
  EXPECT_EQ(flow_->sign_in_phase(), "waiting");
  // The poll's wait is on the clock now and is about to fire, so it is taken off the baseline.
  // With 3 pending, waits becomes 2; the advance uses one up, and only a newly set wait brings the
  // count above 2 again.
  waits = scheduler_->pending() - 1;
  scheduler_->advance(AppModel::kBrowserPollPeriod);
  ASSERT_TRUE(polled(2, waits));
  EXPECT_EQ(flow_->page(), Page::welcome);
  // The third poll gets the scripted pair, which signs the model in and returns the phase to idle.
  scheduler_->advance(AppModel::kBrowserPollPeriod);
  ASSERT_TRUE(pump_until([&] { return m.signed_in(); }));
  EXPECT_EQ(flow_->page(), Page::settingUp);
  EXPECT_EQ(flow_->sign_in_phase(), "idle");
}

TEST_F(OnboardingEndToEnd, AGonePageAndAnExpiredOneShowWhy) {
  Double one;
  // Answers every poll with 410; the error's message is what the flow shows as the detail.
  one.service.on("POST", "/v1/auth/desktop/poll",
                 ostravane_testing::Reply::error(410, "expired", "gone"));
  model(one.service.base_url());
  flow_->startBrowserSignIn();
  ASSERT_TRUE(pump_until([&] { return flow_->sign_in_phase() == "failed"; }));
  EXPECT_EQ(flow_->sign_in_detail(), "gone");

  // "Try Again" on a page whose time runs out while waiting.
  one.auth.script_poll({AuthRoutes::Poll::Pending});
  // The 410 answer set above would end the second attempt too, so the path now answers that the
  // sign-in is still pending.
  one.service.on("POST", "/v1/auth/desktop/poll",
                 ostravane_testing::Reply::json(202, {{"status", "pending"}}));
  flow_->startBrowserSignIn();
  ASSERT_TRUE(pump_until([&] { return flow_->sign_in_phase() == "waiting"; }));
  // Expiry goes by the wall clock and polling by the scheduler, so both must move. This jump is
  // 100,000,000,000 ms, about 1,157 days; the advance then brings on the step that notices it.
  now_ms_ = 1'800'000'000'000;  // past the page's expiry
  scheduler_->advance(AppModel::kBrowserPollPeriod);
  ASSERT_TRUE(pump_until([&] { return flow_->sign_in_phase() == "failed"; }));
  EXPECT_EQ(flow_->sign_in_detail(), "The sign-in page expired. Start again.");
}

TEST_F(OnboardingEndToEnd, AServerChangedInTheFormGetsTheCode) {
  Double one, two;
  model(one.service.base_url());
  // Counted after the model has started, so that only requests caused by the form could change it.
  const auto before = one.service.requests().size();
  form_->set_server(QString::fromStdString(two.service.base_url()));
  form_->set_email("ada@example.com");
  form_->submit();
  ASSERT_TRUE(pump_until([&] { return form_->code_sent() && !form_->busy(); }));
  EXPECT_EQ(two.requests_to("/v1/auth/email/start"), 1u);
  // Compares all requests, not just those for a code: the first server must hear nothing more once
  // the form names another.
  EXPECT_EQ(one.service.requests().size(), before);
}

}  // namespace
}  // namespace ostravane_app
