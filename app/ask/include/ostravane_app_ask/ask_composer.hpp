#pragma once
// The composer's rules: the keys of the question field (`ComposerKeys`,
// installed on its TextEdit), when the field takes the focus and when its
// text is rewritten, and the icon of a file or folder.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>
#include <optional>
#include <string>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_platform/content_type.hpp"

namespace ostravane_app {

// The icon theme's name of a file's icon (for image://fileicon/<name>): a
// folder's for a folder, the type's own for a type, the generic data icon
// ("application-x-generic") for none.
std::string file_icon(const std::optional<ostravane_platform::ContentType>& type, bool is_folder);
// The type of a name's extension, as data; none without an extension or
// for one that names no type.
std::optional<ostravane_platform::ContentType> type_of_name(std::string_view name);
// The icon of an attachment: its folder flag and its name's type.
std::string attachment_icon(const AskAttachment& attachment);

// Decides each key of the question field, keeps the field's text in step
// with the draft and gives it the focus. Installed on `target` (a
// TextEdit), it reads the key event's own modifiers:
//   - Return or Enter with Shift or Alt held inserts a line break at the
//     caret (over the selection);
//   - Return while the input method composes is left to the input method
//     (it commits; nothing is sent);
//   - a plain Return emits `submit` (whatever the draft or the chat's state);
//   - Escape emits `escapePressed` while `escapeEnabled`; otherwise the field
//     keeps its own behaviour.
// `text` is the draft: the field is rewritten only when it differs, so
// typing (reported by `edited`) never moves the caret. The field asks for
// the focus once when it is set and again on every change of `focusTick`;
// the request is posted, and a field outside a window ignores it.
class ComposerKeys : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(qint64 focusTick READ focusTick WRITE setFocusTick NOTIFY focusTickChanged)
  Q_PROPERTY(bool escapeEnabled MEMBER escape_enabled_ NOTIFY escapeEnabledChanged)

 public:
  explicit ComposerKeys(QObject* parent = nullptr) : QObject(parent) {}

  QQuickItem* target() const { return target_; }
  void setTarget(QQuickItem* target);
  QString text() const { return text_; }
  void setText(const QString& text);
  qint64 focusTick() const { return focus_tick_; }
  void setFocusTick(qint64 tick);

  void classBegin() override {}
  // The one request of a field just made.
  void componentComplete() override;

 signals:
  void targetChanged();
  void textChanged();
  void focusTickChanged();
  void escapeEnabledChanged();
  void submit();
  void escapePressed();
  // The person changed the field's text.
  void edited(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void take_field_text();

 private:
  void request_focus();
  void write_field();

  QPointer<QQuickItem> target_;
  QString text_;
  qint64 focus_tick_ = 0;
  bool escape_enabled_ = false;
  bool complete_ = false;
};

}  // namespace ostravane_app
