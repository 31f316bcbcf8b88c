// The first-run window's models over the app model's fixture: the page
// flow's transitions and its bottom bar, the browser sign-in as the welcome
// page reads it, and the emailed-code form's submission rules.

#include "onboarding_test_support.hpp"

namespace ostravane_app {
namespace {

using Page = OnboardingFlow::Page;

class FlowTest : public OnboardingTest {};

TEST_F(FlowTest, Transitions) {
  enum class Event { go, back, advance, signed_in, signed_out };
  struct Case {
    Page from;
    Event event;
    Page target;  // go's
    Page to;
    bool forward;
  };
  const Case cases[] = {
      {Page::welcome, Event::go, Page::code, Page::code, true},
      {Page::code, Event::go, Page::welcome, Page::welcome, false},
      {Page::welcome, Event::signed_in, {}, Page::settingUp, true},
      {Page::code, Event::signed_in, {}, Page::settingUp, true},
      {Page::settingUp, Event::go, Page::zeroBytes, Page::zeroBytes, true},
      {Page::zeroBytes, Event::advance, {}, Page::search, true},
      {Page::search, Event::advance, {}, Page::more, true},
      {Page::more, Event::advance, {}, Page::ask, true},
      {Page::ask, Event::advance, {}, Page::permissions, true},
      {Page::permissions, Event::back, {}, Page::ask, false},
      {Page::ask, Event::back, {}, Page::more, false},
      {Page::search, Event::back, {}, Page::zeroBytes, false},
      // No way back from the first tour page, nor off the tour.
      {Page::zeroBytes, Event::back, {}, Page::zeroBytes, true},
      {Page::settingUp, Event::back, {}, Page::settingUp, true},
      {Page::code, Event::advance, {}, Page::code, true},
      // A sign-in while setting up or on the tour, and a sign-out, move
      // nothing.
      {Page::settingUp, Event::signed_in, {}, Page::settingUp, true},
      {Page::more, Event::signed_in, {}, Page::more, true},
      {Page::code, Event::signed_out, {}, Page::code, true},
      // The page shown counts as forward.
      {Page::more, Event::go, Page::more, Page::more, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.from));
    SCOPED_TRACE(static_cast<int>(c.event));
    flow_.reset();
    auto& f = flow();
    // Entered going forward, from the page before it.
    f.goTo(static_cast<int>(c.from));
    switch (c.event) {
      case Event::go:
        f.go(c.target);
        break;
      case Event::back:
        f.back();
        break;
      case Event::advance:
        f.advance();
        break;
      case Event::signed_in:
        f.user_changed("u_1");
        break;
      case Event::signed_out:
        f.user_changed(std::nullopt);
        break;
    }
    EXPECT_EQ(f.page(), c.to);
    EXPECT_EQ(f.forward(), c.forward);
  }
}

TEST_F(FlowTest, RestoringAndTheUsersChanges) {
  // Signed out: the window's welcome page stays.
  started(false);
  flow().restorePage();
  EXPECT_EQ(flow().page(), Page::welcome);

  // A sign-in the model publishes moves the flow on, with a slide.
  QSignalSpy pages(&flow(), &OnboardingFlow::pageChanged);
  model().set_user(user_);
  EXPECT_EQ(flow().page(), Page::settingUp);
  EXPECT_TRUE(flow().animated());
  // The same user again is no change.
  flow().goTo(static_cast<int>(Page::welcome));
  model().set_user(user_);
  EXPECT_EQ(flow().page(), Page::welcome);

  // Signed in with onboarding unfinished: the setting-up page at once.
  flow_.reset();
  flow().restorePage();
  EXPECT_EQ(flow().page(), Page::settingUp);
  EXPECT_FALSE(flow().animated());
  // Finished: the welcome page, and a later sign-in stays there.
  ASSERT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  flow_.reset();
  flow().restorePage();
  EXPECT_EQ(flow().page(), Page::welcome);
  flow().user_changed("u_2");
  EXPECT_EQ(flow().page(), Page::welcome);
}

TEST_F(FlowTest, TheBottomBar) {
  auto& f = flow();
  EXPECT_FALSE(f.on_tour());
  for (std::size_t i = 0; i < OnboardingFlow::tour_pages.size(); ++i) {
    f.go(OnboardingFlow::tour_pages[i]);
    SCOPED_TRACE(i);
    EXPECT_TRUE(f.on_tour());
    const auto dots = f.dots();
    ASSERT_EQ(dots.size(), 5);
    for (qsizetype d = 0; d < dots.size(); ++d) {
      const auto dot = dots[d].toMap();
      const bool current = d == static_cast<qsizetype>(i);
      EXPECT_EQ(dot["width"].toDouble(), current ? 36 : 14);
      EXPECT_EQ(dot["opacity"].toDouble(), current ? 0.75 : 0.15);
    }
    EXPECT_EQ(f.back_visible(), i != 0);
    EXPECT_EQ(f.continue_title(), i == 4 ? "Open Ostravane" : "Continue");
  }
}

TEST_F(FlowTest, OpenOstravaneFinishesOnce) {
  auto& m = started(true);
  m.open_onboarding();
  ASSERT_TRUE(m.windows().contains("onboarding"));
  journal_->clear();
  flow().go(Page::permissions);
  flow().advance();
  EXPECT_EQ(prefs_.boolean("onboarded"), true);
  EXPECT_FALSE(m.windows().contains("onboarding"));
  EXPECT_EQ(std::ranges::count(*journal_, "windows.close onboarding"), 1);
  EXPECT_EQ(flow().page(), Page::permissions);
}

TEST_F(FlowTest, TheBrowserSignInAsTheWelcomePageReadsIt) {
  auto& m = started(false);
  auto& f = flow();
  EXPECT_EQ(f.sign_in_phase(), "idle");
  QSignalSpy changes(&f, &OnboardingFlow::signInChanged);
  core().ops.login_desktop_start.answer(
      CallResult<ostravane_ffi::FfiDesktopLogin>(std::unexpected(failure("The page is gone."))));
  f.startBrowserSignIn();
  ASSERT_TRUE(pump_until([&] { return f.sign_in_phase() == "failed"; }));
  EXPECT_EQ(f.sign_in_detail(), "The page is gone.");
  EXPECT_GE(changes.count(), 1);
  // "Use an emailed code instead" leaves the failure as it is.
  f.useCode();
  EXPECT_EQ(f.page(), Page::code);
  EXPECT_EQ(m.browser_sign_in().phase, BrowserSignIn::Phase::failed);

  // The terms and the privacy policy on the service's website.
  f.openTerms();
  f.openPrivacy();
  ASSERT_EQ(workspace_->opened.size(), 2u);
  EXPECT_TRUE(workspace_->opened[0].toString().endsWith("/terms"));
  EXPECT_TRUE(workspace_->opened[1].toString().endsWith("/privacy"));
}

// ---- The emailed-code form ---------------------------------------------------

class FormTest : public OnboardingTest {
 protected:
  // A form on the code step for a@b.test.
  SignInForm& on_code_step() {
    auto& f = form();
    f.set_email("a@b.test");
    f.submit();
    EXPECT_TRUE(pump_until([&] { return !f.busy(); }));
    EXPECT_TRUE(f.code_sent());
    calls_.take();
    return f;
  }
  SignInForm& form(bool start = true) {
    if (!form_) {
      if (start) started(false);
      form_ = std::make_unique<SignInForm>();
      form_->set_context(&context());
      form_->shown();
    }
    return *form_;
  }
  ~FormTest() override { form_.reset(); }
  // The core's sign-in calls since the last look.
  std::vector<std::string> logins() {
    std::vector<std::string> out;
    for (auto& call : calls_.take()) {
      if (call.starts_with("login_")) out.push_back(std::move(call));
    }
    return out;
  }
  std::unique_ptr<SignInForm> form_;
};

TEST_F(FormTest, TheCodeFieldsAutomaticSubmission) {
  struct Case {
    const char* name;
    std::vector<QString> changes;  // the field's texts, one change each
    bool signs_in;
    bool can_submit;  // after the last change
  };
  const Case cases[] = {
      {"pasted", {"123456"}, true, false},
      {"typed one by one", {"1", "12", "123", "1234", "12345", "123456"}, false, true},
      {"a letter", {"12345a"}, false, true},
      {"seven digits", {"1234567"}, false, false},
      {"other digits", {"\u0661\u0662\u0663\u0664\u0665\u0666"}, true, false},
      {"a fraction", {"12345\u00bd"}, true, false},
      {"typed, then the rest pasted", {"1", "1234", "123456"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_.reset();
    context_.reset();
    model_.reset();
    auto& f = on_code_step();
    for (const auto& text : c.changes) f.codeChanged(text);
    if (c.signs_in) {
      EXPECT_TRUE(f.busy());
      ASSERT_TRUE(pump_until([&] { return !f.busy(); }));
      const auto calls = calls_.take();
      EXPECT_EQ(
          std::ranges::count_if(calls, [](const auto& s) { return s.starts_with("login_verify"); }),
          1);
    } else {
      EXPECT_FALSE(f.busy());
      pump_until([] { return true; });
      for (const auto& call : calls_.take()) EXPECT_FALSE(call.starts_with("login_verify"));
      EXPECT_EQ(f.can_submit(), c.can_submit);
    }
  }
}

TEST_F(FormTest, APasteWhileBusyAndAfterAnotherAddress) {
  auto& f = on_code_step();
  f.codeChanged("000000");  // a wrong code, pasted
  EXPECT_TRUE(f.busy());
  f.codeChanged("");
  f.codeChanged("424242");  // while the first runs: nothing more
  ASSERT_TRUE(pump_until([&] { return !f.busy(); }));
  EXPECT_EQ(logins(), std::vector<std::string>{"login_verify a@b.test 000000 -"});
  EXPECT_EQ(f.error_text(), "That code didn't work.");

  // Another address and a new send: the next paste submits again.
  f.useAnotherEmail();
  EXPECT_FALSE(f.code_sent());
  EXPECT_EQ(f.focus(), "email");
  EXPECT_EQ(f.email(), "a@b.test");
  f.submit();
  ASSERT_TRUE(pump_until([&] { return !f.busy(); }));
  EXPECT_EQ(f.typed_length(), 0);
  EXPECT_EQ(f.focus(), "code");
  f.set_name("Ada L");
  f.codeChanged("424242");
  ASSERT_TRUE(pump_until([&] { return model().user().has_value(); }));
  EXPECT_EQ(logins(), (std::vector<std::string>{"login_start a@b.test",
                                                "login_verify a@b.test 424242 Ada L"}));
}

TEST_F(FormTest, SubmittingTheAddress) {
  auto& f = form();
  EXPECT_EQ(f.focus(), "email");
  EXPECT_FALSE(f.advanced());  // the built-in server
  // Without "@" neither the button nor Return does anything.
  f.set_email("ab.test");
  EXPECT_FALSE(f.can_submit());
  f.submit();
  EXPECT_FALSE(f.busy());
  pump_until([] { return true; });
  EXPECT_EQ(calls_.take(), std::vector<std::string>{});
  // The texts go as typed, and an empty name is no name.
  auto& g = on_code_step();
  g.codeChanged("4");
  g.codeChanged("42");
  g.codeChanged("424");
  g.codeChanged("4242");
  g.codeChanged("42424");
  g.codeChanged("424242");
  EXPECT_TRUE(g.can_submit());
  g.submit();
  ASSERT_TRUE(pump_until([&] { return !g.busy(); }));
  EXPECT_EQ(logins(), std::vector<std::string>{"login_verify a@b.test 424242 -"});
}

TEST_F(FormTest, TheServerField) {
  // A server other than the built-in one opens the section on show.
  ASSERT_TRUE(model().set_server_url("https://files.team.example").has_value());
  auto& f = form();
  EXPECT_TRUE(f.advanced());
  EXPECT_EQ(f.server(), "https://files.team.example");
  f.toggleServer();
  EXPECT_FALSE(f.advanced());

  // A changed field goes to the model before the code is asked for, with
  // no Return in it.
  QSignalSpy servers(&model(), &AppModel::serverURLChanged);
  f.set_server("https://other.team.example");
  f.set_email("a@b.test");
  f.submit();
  ASSERT_TRUE(pump_until([&] { return !f.busy(); }));
  EXPECT_EQ(model().server_url(), "https://other.team.example");
  EXPECT_EQ(servers.count(), 1);
  EXPECT_TRUE(f.code_sent());

  // A refused address changes nothing, asks for no code and says why.
  f.useAnotherEmail();
  calls_.take();
  f.set_server("http://far.example");
  f.submit();
  ASSERT_TRUE(pump_until([&] { return !f.busy(); }));
  EXPECT_EQ(model().server_url(), "https://other.team.example");
  EXPECT_FALSE(f.code_sent());
  EXPECT_FALSE(f.error_text().isEmpty());
  for (const auto& call : calls_.take()) EXPECT_FALSE(call.starts_with("login_start"));
}

TEST_F(FormTest, WithoutASessionBusyFallsBackWithNoText) {
  auto& f = form(false);  // never started: no session
  ASSERT_EQ(model().session(), nullptr);
  f.set_email("a@b.test");
  f.submit();
  ASSERT_TRUE(pump_until([&] { return !f.busy(); }));
  EXPECT_FALSE(f.code_sent());
  EXPECT_TRUE(f.error_text().isEmpty());
}

TEST(PerceivedLength, CountsWhatThePersonSees) {
  EXPECT_EQ(perceived_length(""), 0);
  EXPECT_EQ(perceived_length("123456"), 6);
  EXPECT_EQ(perceived_length("e\u0301e\u0301"), 2);        // combining accents
  EXPECT_EQ(perceived_length("\U0001F1EB\U0001F1F7"), 1);  // a flag
  EXPECT_TRUE(all_numeric("\u0661\u0662\u2166\u00bd"));
  EXPECT_FALSE(all_numeric("12a"));
}

}  // namespace
}  // namespace ostravane_app
