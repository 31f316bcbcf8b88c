/*
 * Holds what is typed in the sign-in form and sends it to the app model in two steps, first the
 * address, then the code. Submitting sets busy, copies the texts and runs a coroutine that applies
 * the server before it sends the code or signs in. A pasted code takes the same route without the
 * button. Most properties share the changed signal, while the error line has its own because it
 * also follows the model.
 */
#include "ostravane_app_onboarding/sign_in_form.hpp"

#include <QTextBoundaryFinder>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

int perceived_length(const QString& text) {
  // Each boundary after the start ends one character, and the finder returns -1 when none is left.
  // An "e" followed by a combining accent counts as 1, an empty text as 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

bool all_numeric(const QString& text) {
  // Goes by code points, as a numeral outside the basic plane would otherwise appear as two
  // surrogates, which are not numeric. An empty text passes, so callers check the length as well.
  for (char32_t c : text.toUcs4()) {
    switch (QChar::category(c)) {
      case QChar::Number_DecimalDigit:
      case QChar::Number_Letter:
      case QChar::Number_Other:
        break;
      default:
        return false;
    }
  }
  return true;
}

SignInForm::SignInForm(QObject* parent) : QObject(parent) {}

void SignInForm::set_context(OnboardingContext* context) {
  if (context == context_) return;
  disconnect(error_watch_);
  context_ = context;
  if (context_) {
    error_watch_ =
        connect(&context_->app(), &AppModel::signInErrorChanged, this, &SignInForm::errorChanged);
  }
  Q_EMIT contextChanged();
  Q_EMIT errorChanged();
}

void SignInForm::set_email(const QString& email) {
  if (email == email_) return;
  email_ = email;
  Q_EMIT changed();
}

void SignInForm::set_name(const QString& name) {
  if (name == name_) return;
  name_ = name;
  Q_EMIT changed();
}

void SignInForm::set_server(const QString& server) {
  if (server == server_) return;
  server_ = server;
  Q_EMIT changed();
}

void SignInForm::set_focus(const QString& focus) {
  if (focus == focus_) return;
  focus_ = focus;
  Q_EMIT changed();
}

void SignInForm::set_busy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  Q_EMIT changed();
}

bool SignInForm::can_submit() const {
  if (busy_ || !email_.contains('@')) return false;
  return !code_sent_ || perceived_length(code_) == 6;
}

QString SignInForm::error_text() const {
  // A refused server goes before the model's own sign-in error, and its text was translated when
  // it was stored.
  if (!refused_.isEmpty()) return refused_;
  if (!context_) return {};
  const auto& error = context_->app().sign_in_error();
  if (!error) return {};
  return QString::fromStdString(ostravane_platform::localized(*error));
}

QString SignInForm::subtitle() const {
  if (!code_sent_) {
    return QString::fromStdString(ostravane_platform::localized(
        "Your team's files, right in Finder. No password: we email you a code."));
  }
  return QString::fromStdString(ostravane_platform::localized(
      "We sent a 6-digit code to %@. It works for 10 minutes.", {email_.toStdString()}));
}

void SignInForm::shown() {
  if (!context_) return;
  server_ = QString::fromStdString(context_->app().server_url());
  advanced_ = server_.toStdString() != ostravane_kit::OstravaneConfig::default_server_url();
  focus_ = "email";
  Q_EMIT changed();
}

void SignInForm::submit() {
  if (!can_submit() || !context_) return;
  // Set before the coroutine starts, so a second Return is turned away by can_submit.
  set_busy(true);
  spawn_for(this, submission(texts()), "sign-in form");
}

SignInForm::Texts SignInForm::texts() const {
  return {.email = email_.toStdString(),
          .code = code_.toStdString(),
          .name = name_.toStdString(),
          .server = server_.toStdString(),
          .code_step = code_sent_};
}

bool SignInForm::apply_server(const std::string& server) {
  if (!context_) return false;
  AppModel& app = context_->app();
  if (server == app.server_url()) return true;
  auto applied = app.set_server_url(server);
  const QString refused =
      applied ? QString()
              : QString::fromStdString(ostravane_platform::localized(applied.error().message()));
  // An accepted server leaves the new text empty, which clears an earlier refusal from the error
  // line.
  if (refused != refused_) {
    refused_ = refused;
    Q_EMIT errorChanged();
  }
  return bool(applied);
}

void SignInForm::applyServer() { (void)apply_server(server_.toStdString()); }

boost::asio::awaitable<void> SignInForm::submission(Texts texts) {
  // A server the model refused changes nothing: nothing goes to the old one
  // in its place.
  if (!apply_server(texts.server)) {
    set_busy(false);
    co_return;
  }
  // The context is set here: apply_server returns false without one, and nothing suspends in
  // between.
  AppModel& app = context_->app();
  if (texts.code_step) {
    std::optional<std::string> name;
    // An empty name is passed as no name at all, not as an empty string.
    if (!texts.name.empty()) name = std::move(texts.name);
    (void)co_await app.sign_in(std::move(texts.email), std::move(texts.code), std::move(name));
    set_busy(false);
    co_return;
  }
  const bool sent = co_await app.send_code(std::move(texts.email));
  // If sending failed, the form stays at the address step.
  code_sent_ = sent;
  if (sent) {
    // The next code text is measured from zero, so a paste of six characters counts as a gain of
    // six.
    typed_length_ = 0;
    focus_ = "code";
  }
  // Written directly instead of through set_busy, so that one signal announces the step, the focus
  // and the end of the work together.
  busy_ = false;
  Q_EMIT changed();
}

void SignInForm::codeChanged(const QString& text) {
  const int length = perceived_length(text);
  const int delta = length - typed_length_;
  typed_length_ = length;
  code_ = text;
  Q_EMIT changed();
  // Pasting 123456 into an empty field gains 6 and submits. Typing the sixth digit gains 1 and
  // waits for Return, and replacing six digits by six others gains 0.
  if (delta < 2 || length != 6 || !all_numeric(text) || busy_ || !context_) return;
  set_busy(true);
  spawn_for(this, submission(texts()), "sign-in form");
}

void SignInForm::resend() {
  if (!context_ || busy_) return;
  set_busy(true);
  // The form is passed as a parameter because the coroutine keeps its parameters in its own frame.
  // A capture would live in the temporary lambda, which is gone once the coroutine resumes after a
  // wait.
  spawn_for(
      this,
      [](SignInForm* self) -> boost::asio::awaitable<void> {
        (void)co_await self->context_->app().send_code(self->email_.toStdString());
        self->set_busy(false);
      }(this),
      "code resend");
}

// Goes back to the address step. The address stays for editing, but the code belonged to the old
// one and is cleared together with its length.
void SignInForm::useAnotherEmail() {
  code_sent_ = false;
  code_.clear();
  typed_length_ = 0;
  focus_ = "email";
  Q_EMIT changed();
}

void SignInForm::toggleServer() {
  advanced_ = !advanced_;
  Q_EMIT changed();
}

}  // namespace ostravane_app
