#pragma once
// The emailed-code form's state: the address, then the six-digit code (and
// a name at the first sign-in), the optional server, the busy flag, and the
// automatic submission of a pasted code. The form only collects what is
// typed and drives the app model; every failure text is the model's. Made
// afresh each time the code page shows. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <string>

#include "ostravane_app_onboarding/onboarding_context.hpp"

namespace ostravane_app {

// The number of user-perceived characters (grapheme clusters) of `text`.
int perceived_length(const QString& text);
// Whether every character of `text` is numeric by its Unicode category
// (decimal digits, letter numbers and other numbers: "١٢٣٤٥٦", "½").
bool all_numeric(const QString& text);

class SignInForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::OnboardingContext* context READ context WRITE set_context NOTIFY
                 contextChanged)
  Q_PROPERTY(QString email READ email WRITE set_email NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE set_name NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString server READ server WRITE set_server NOTIFY changed)
  Q_PROPERTY(bool codeSent READ code_sent NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool advanced READ advanced NOTIFY changed)
  Q_PROPERTY(int typedLength READ typed_length NOTIFY changed)
  // "email", "name", "code", "server", or empty.
  Q_PROPERTY(QString focus READ focus WRITE set_focus NOTIFY changed)
  Q_PROPERTY(bool canSubmit READ can_submit NOTIFY changed)
  // The error line: the model's last sign-in failure through the string
  // table; empty: no line.
  Q_PROPERTY(QString errorText READ error_text NOTIFY errorChanged)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)

 public:
  explicit SignInForm(QObject* parent = nullptr);

  OnboardingContext* context() const { return context_; }
  void set_context(OnboardingContext* context);

  const QString& email() const { return email_; }
  void set_email(const QString& email);
  const QString& name() const { return name_; }
  void set_name(const QString& name);
  const QString& code() const { return code_; }
  const QString& server() const { return server_; }
  void set_server(const QString& server);
  bool code_sent() const { return code_sent_; }
  bool busy() const { return busy_; }
  bool advanced() const { return advanced_; }
  int typed_length() const { return typed_length_; }
  const QString& focus() const { return focus_; }
  void set_focus(const QString& focus);
  bool can_submit() const;
  QString error_text() const;
  QString subtitle() const;

  // As the form comes on screen: the model's server, the server section
  // open when it is not the built-in one, the focus on the address.
  Q_INVOKABLE void shown();
  // Return in a field and the button: sends the code or signs in, by step;
  // nothing while can_submit is false.
  Q_INVOKABLE void submit();
  // Every change of the code field, with its new text: a paste (a gain of
  // at least two characters) of six numeric characters submits at once.
  Q_INVOKABLE void codeChanged(const QString& text);
  Q_INVOKABLE void resend();
  Q_INVOKABLE void useAnotherEmail();
  Q_INVOKABLE void toggleServer();
  // Return in the server field: the text as typed, unchecked by the form.
  Q_INVOKABLE void applyServer();

 Q_SIGNALS:
  void contextChanged();
  void changed();
  void errorChanged();

 private:
  // What a submission sends: the texts as they were when it started.
  struct Texts {
    std::string email;
    std::string code;
    std::string name;
    std::string server;
    bool code_step = false;
  };
  Texts texts() const;
  boost::asio::awaitable<void> submission(Texts texts);
  void set_busy(bool busy);
  // Applies a server that differs from the model's; false when the model
  // refused it (its message then shows in the error line).
  bool apply_server(const std::string& server);

  QPointer<OnboardingContext> context_;
  QString email_;
  QString name_;
  QString code_;
  QString server_;
  bool code_sent_ = false;
  bool busy_ = false;
  bool advanced_ = false;
  int typed_length_ = 0;
  QString focus_;
  // A server address the model refused, until the next change of it.
  QString refused_;
  QMetaObject::Connection error_watch_;
};

}  // namespace ostravane_app
