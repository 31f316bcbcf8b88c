#pragma once
// The first-run window's page flow: the page shown, the direction of the
// last change, the tour's bottom bar, and the welcome page's browser sign-in
// as the app model publishes it. The window's root view makes one over the
// window's context and shows what it publishes. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <optional>
#include <string>

#include "ostravane_app_onboarding/onboarding_context.hpp"

namespace ostravane_app {

class OnboardingFlow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::OnboardingContext* context READ context WRITE set_context NOTIFY
                 contextChanged)
  // The raw value of the page shown; written by the window once, before
  // it shows.
  Q_PROPERTY(int page READ page_raw WRITE set_page_raw NOTIFY pageChanged)
  Q_PROPERTY(bool forward READ forward WRITE set_forward NOTIFY pageChanged)
  // Whether the last change slides (restore_page's does not).
  Q_PROPERTY(bool animated READ animated NOTIFY pageChanged)
  Q_PROPERTY(bool onTour READ on_tour NOTIFY pageChanged)
  // The five dots, each {"width", "opacity"}.
  Q_PROPERTY(QVariantList dots READ dots NOTIFY pageChanged)
  Q_PROPERTY(bool backVisible READ back_visible NOTIFY pageChanged)
  Q_PROPERTY(QString continueTitle READ continue_title NOTIFY pageChanged)
  // A page change's slide: {"duration" (ms), "easing"}, the spring of
  // response 0.42 s and damping 0.9 as an easing curve (with less motion,
  // the kit's short ease-out); read at each change.
  Q_PROPERTY(QVariantMap slide READ slide NOTIFY pageChanged)
  // The browser sign-in: "idle", "waiting" or "failed", and the page's
  // address while waiting or the failure's text.
  Q_PROPERTY(QString signInPhase READ sign_in_phase NOTIFY signInChanged)
  Q_PROPERTY(QString signInDetail READ sign_in_detail NOTIFY signInChanged)

 public:
  // Raw values in the order of the flow.
  enum class Page {
    welcome = 0,
    code = 1,
    settingUp = 2,
    zeroBytes = 3,
    search = 4,
    more = 5,
    ask = 6,
    permissions = 7,
  };
  Q_ENUM(Page)
  static constexpr std::array<Page, 5> tour_pages = {Page::zeroBytes, Page::search, Page::more,
                                                     Page::ask, Page::permissions};

  explicit OnboardingFlow(QObject* parent = nullptr);

  OnboardingContext* context() const { return context_; }
  void set_context(OnboardingContext* context);

  Page page() const { return page_; }
  bool forward() const { return forward_; }
  bool animated() const { return animated_; }
  bool on_tour() const;
  QVariantList dots() const;
  bool back_visible() const { return page_ != Page::zeroBytes; }
  QString continue_title() const;
  QVariantMap slide() const;
  QString sign_in_phase() const;
  QString sign_in_detail() const;

  // Forward when the target's raw value is at least the current one's
  // (the page shown counts as forward).
  void go(Page to);
  Q_INVOKABLE void goTo(int raw) { go(static_cast<Page>(raw)); }
  // The bar's buttons: the tour page before (nothing on the first one or
  // off the tour), the one after; on the last, the end of onboarding.
  Q_INVOKABLE void back();
  Q_INVOKABLE void advance();
  // Once as the window shows, without a slide: signed in, the setting-up
  // page unless onboarding was finished (then the welcome page).
  Q_INVOKABLE void restorePage();
  // A change of the signed-in user's id: a sign-in on a sign-in page while
  // onboarding is not finished goes on to the setting-up page.
  void user_changed(const std::optional<std::string>& id);

  // The pages' own steps.
  Q_INVOKABLE void useCode() { go(Page::code); }
  Q_INVOKABLE void backToBrowser() { go(Page::welcome); }
  Q_INVOKABLE void settingUpDone() { go(Page::zeroBytes); }
  Q_INVOKABLE void startBrowserSignIn();
  Q_INVOKABLE void reopenBrowserSignIn();
  Q_INVOKABLE void cancelBrowserSignIn();
  // "Use a code instead": the waiting ends first.
  Q_INVOKABLE void cancelAndUseCode();
  Q_INVOKABLE void openTerms();
  Q_INVOKABLE void openPrivacy();

 Q_SIGNALS:
  void contextChanged();
  void pageChanged();
  void signInChanged();

 private:
  int page_raw() const { return static_cast<int>(page_); }
  void set_page_raw(int raw);
  void set_forward(bool forward);
  void set_page(Page page, bool forward, bool animated);
  bool onboarded() const;

  QPointer<OnboardingContext> context_;
  Page page_ = Page::welcome;
  bool forward_ = true;
  bool animated_ = false;
  std::optional<std::string> user_id_;
  QMetaObject::Connection user_watch_;
  QMetaObject::Connection sign_in_watch_;
};

}  // namespace ostravane_app
