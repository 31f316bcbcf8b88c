/*
 * Decides which onboarding page shows and how the change to it looks. Page, direction and
 * animation flag change together through set_page, which sends one signal for the three. Buttons
 * move along tour_pages by go, while a change of the signed-in user can move the flow to the
 * setting-up page. Browser sign-in itself is left to the app model, whose state is turned into
 * strings here.
 */
#include "ostravane_app_onboarding/onboarding_flow.hpp"

#include <algorithm>

#include "ostravane_kit/motion.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

constexpr double kDotCurrentWidth = 36;
constexpr double kDotWidth = 14;
constexpr double kDotCurrentOpacity = 0.75;
constexpr double kDotOpacity = 0.15;

std::optional<std::string> id_of(const AppModel& app) {
  if (!app.user()) return std::nullopt;
  return app.user()->id;
}

}  // namespace

OnboardingFlow::OnboardingFlow(QObject* parent) : QObject(parent) {}

void OnboardingFlow::set_context(OnboardingContext* context) {
  if (context == context_) return;
  disconnect(user_watch_);
  disconnect(sign_in_watch_);
  context_ = context;
  if (context_) {
    AppModel& app = context_->app();
    // The present user is noted before the connection is made, so someone already signed in does
    // not count as a change when the next userChanged comes.
    user_id_ = id_of(app);
    user_watch_ = connect(&app, &AppModel::userChanged, this, [this] {
      if (!context_) return;
      auto id = id_of(context_->app());
      // userChanged may come for the same account, for example with other details. A different id
      // is needed to move the page.
      if (id == user_id_) return;
      user_id_ = id;
      user_changed(id);
    });
    sign_in_watch_ =
        connect(&app, &AppModel::browserSignInChanged, this, &OnboardingFlow::signInChanged);
  }
  Q_EMIT contextChanged();
  Q_EMIT signInChanged();
}

bool OnboardingFlow::on_tour() const {
  return std::ranges::find(tour_pages, page_) != tour_pages.end();
}

QVariantList OnboardingFlow::dots() const {
  QVariantList out;
  for (Page p : tour_pages) {
    const bool current = p == page_;
    out.push_back(QVariantMap{{"width", current ? kDotCurrentWidth : kDotWidth},
                              {"opacity", current ? kDotCurrentOpacity : kDotOpacity}});
  }
  return out;
}

QString OnboardingFlow::continue_title() const {
  return QString::fromStdString(
      ostravane_platform::localized(page_ == Page::permissions ? "Open Ostravane" : "Continue"));
}

QVariantMap OnboardingFlow::slide() const {
  using ostravane_kit::Motion::Animation;
  const Animation spring = ostravane_kit::Motion::reduced()
                               ? ostravane_kit::Motion::spring()
                               : Animation{Animation::Curve::spring, 0.42, {}, {}, 0.9};
  return {{"duration", spring.duration_ms()}, {"easing", QVariant::fromValue(spring.easing())}};
}

QString OnboardingFlow::sign_in_phase() const {
  if (!context_) return "idle";
  switch (context_->app().browser_sign_in().phase) {
    case BrowserSignIn::Phase::idle:
      return "idle";
    case BrowserSignIn::Phase::waiting:
      return "waiting";
    case BrowserSignIn::Phase::failed:
      return "failed";
  }
  return "idle";
}

QString OnboardingFlow::sign_in_detail() const {
  if (!context_) return {};
  const auto& state = context_->app().browser_sign_in();
  if (state.phase == BrowserSignIn::Phase::failed) {
    // A failure's text through the string table, itself the fallback.
    return QString::fromStdString(ostravane_platform::localized(state.detail));
  }
  return QString::fromStdString(state.detail);
}

void OnboardingFlow::set_page(Page page, bool forward, bool animated) {
  // The direction and the flag count too: going to the same page with another direction still
  // signals, since the three share pageChanged.
  if (page == page_ && forward == forward_ && animated == animated_) return;
  page_ = page;
  forward_ = forward;
  animated_ = animated;
  Q_EMIT pageChanged();
}

// Sets a page by number without animation and keeps the last direction. Numbers outside the enum's
// range are ignored, so the cast below yields a valid page.
void OnboardingFlow::set_page_raw(int raw) {
  if (raw < 0 || raw > static_cast<int>(Page::permissions)) return;
  set_page(static_cast<Page>(raw), forward_, false);
}

void OnboardingFlow::set_forward(bool forward) { set_page(page_, forward, animated_); }

// The direction comes from the order of the enum's values: a higher or equal value slides forward,
// a lower one backward. Reordering the enum would turn the slides round.
void OnboardingFlow::go(Page to) { set_page(to, static_cast<int>(to) >= page_raw(), true); }

// Does nothing on the first tour page or on a page outside the tour. The test for begin also keeps
// the step to at - 1 inside the array.
void OnboardingFlow::back() {
  const auto at = std::ranges::find(tour_pages, page_);
  if (at == tour_pages.end() || at == tour_pages.begin()) return;
  go(*(at - 1));
}

void OnboardingFlow::advance() {
  // The permissions page ends the onboarding, so it is handled before the search for a following
  // page.
  if (page_ == Page::permissions) {
    if (context_) context_->app().finish_onboarding();
    return;
  }
  const auto at = std::ranges::find(tour_pages, page_);
  if (at == tour_pages.end() || at + 1 == tour_pages.end()) return;
  go(*(at + 1));
}

// Without a context or a stored value the answer is false, so the person counts as not yet
// onboarded.
bool OnboardingFlow::onboarded() const {
  return context_ && context_->prefs().boolean("onboarded").value_or(false);
}

// Picks the page for someone already signed in: setting up if the onboarding was not finished,
// otherwise welcome. With nobody signed in the page stays as it is.
void OnboardingFlow::restorePage() {
  if (!context_ || !context_->app().user()) return;
  set_page(onboarded() ? Page::welcome : Page::settingUp, forward_, false);
}

// Signing out, which gives no id, moves nothing. The move starts from the welcome and code pages
// alone, so a change of account in the middle of the tour does not throw the person back.
void OnboardingFlow::user_changed(const std::optional<std::string>& id) {
  if (!id || onboarded()) return;
  if (page_ != Page::welcome && page_ != Page::code) return;
  go(Page::settingUp);
}

void OnboardingFlow::startBrowserSignIn() {
  if (context_) context_->app().start_browser_sign_in();
}

void OnboardingFlow::reopenBrowserSignIn() {
  if (context_) context_->app().reopen_browser_sign_in();
}

void OnboardingFlow::cancelBrowserSignIn() {
  if (context_) context_->app().cancel_browser_sign_in();
}

// The waiting browser sign-in is cancelled first, so it is not left pending behind the code page.
void OnboardingFlow::cancelAndUseCode() {
  cancelBrowserSignIn();
  useCode();
}

void OnboardingFlow::openTerms() {
  if (context_) context_->app().open_web("/terms");
}

void OnboardingFlow::openPrivacy() {
  if (context_) context_->app().open_web("/privacy");
}

}  // namespace ostravane_app
