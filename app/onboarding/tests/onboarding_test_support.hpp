#pragma once
// The onboarding suite: the app model's fixture (FakeCore, the manual
// scheduler, the recording seams) with the window's context on it, a fixed
// clock and less motion off. File-local to each file, like the fixture.

#include <QGuiApplication>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"
#include "ostravane_app_onboarding/onboarding_flow.hpp"
#include "ostravane_app_onboarding/sign_in_form.hpp"

namespace ostravane_app {
namespace {

class OnboardingTest : public AppModelTest {
 protected:
  OnboardingTest() { ostravane_platform::set_text_locale("en"); }
  ~OnboardingTest() override {
    flow_.reset();
    context_.reset();
  }

  // A signed-out session unless signed in; the code's verify signs in.
  void script(FakeCore& core) override {
    AppModelTest::script(core);
    core.ops.login_start.handle([this](const std::string& email) -> CallResult<void> {
      calls_.note("login_start " + email);
      return {};
    });
    core.ops.login_verify.handle([this](const std::string& email, const std::string& code,
                                        const std::optional<std::string>& name,
                                        const std::string&) -> CallResult<ostravane_ffi::FfiUser> {
      calls_.note("login_verify " + email + " " + code + " " + name.value_or("-"));
      if (code != "424242" && code != "123456" && code != "\u0661\u0662\u0663\u0664\u0665\u0666") {
        return std::unexpected(failure("That code didn't work."));
      }
      signed_in_ = true;
      return user_;
    });
  }

  OnboardingContext& context() {
    if (!context_) {
      context_ = std::make_unique<OnboardingContext>(model(), prefs_, scheduler_);
      context_->set_clock([this] { return clock_; });
      context_->set_reduce_motion([this] { return reduce_motion_; });
    }
    return *context_;
  }
  OnboardingFlow& flow() {
    if (!flow_) {
      flow_ = std::make_unique<OnboardingFlow>();
      flow_->set_context(&context());
    }
    return *flow_;
  }

  double clock_ = 0;
  bool reduce_motion_ = false;
  std::unique_ptr<OnboardingContext> context_;
  std::unique_ptr<OnboardingFlow> flow_;
};

}  // namespace
}  // namespace ostravane_app
