/*
 * Picks icons for attachments and links a QML text field to the composer. The text is held both
 * here and in the field, and each side writes to the other only when they differ, which stops
 * changes from going round in circles. An event filter on the field turns Return and Escape into
 * signals, while focus requests wait until the component is complete.
 */
#include "ostravane_app_ask/ask_composer.hpp"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QTimer>

#include "ostravane_platform/symbol_catalog.hpp"

namespace ostravane_app {

using ostravane_platform::ContentType;

// The folder flag wins over any type given; a file of unknown type gets the generic icon.
std::string file_icon(const std::optional<ContentType>& type, bool is_folder) {
  if (is_folder) return ostravane_platform::SymbolCatalog::type_icon_name(ContentType::folder());
  if (!type) return "application-x-generic";
  return ostravane_platform::SymbolCatalog::type_icon_name(*type);
}

// Uses what follows the last dot, so "a.tar.gz" is looked up as "gz" and ".profile" as "profile".
// A name without a dot, or ending in one, has no type.
std::optional<ContentType> type_of_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return std::nullopt;
  return ContentType::from_extension(name.substr(dot + 1), ContentType::data());
}

std::string attachment_icon(const AskAttachment& attachment) {
  return file_icon(attachment.is_folder ? std::nullopt : type_of_name(attachment.name),
                   attachment.is_folder);
}

void ComposerKeys::setTarget(QQuickItem* target) {
  if (target_ == target) return;
  // The old field must be released first, or its keys and edits would still arrive here.
  if (target_) {
    target_->removeEventFilter(this);
    disconnect(target_, nullptr, this, nullptr);
  }
  target_ = target;
  if (target_) {
    target_->installEventFilter(this);
    // QML's TextEdit tells each change of its text (typed or written).
    connect(target_, SIGNAL(textChanged()), this, SLOT(take_field_text()));
    // The composer's text wins: whatever the new field held is replaced by `text_`.
    write_field();
    if (complete_) request_focus();
  }
  emit targetChanged();
}

// `text_` has to be set before the field is written. The field then reports its change,
// take_field_text finds both texts equal and stops, and so `edited` is emitted only for changes
// that began in the field.
void ComposerKeys::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  write_field();
  emit textChanged();
}

// The value itself has no meaning here; any change asks for focus. Before completion nothing is
// posted, as componentComplete asks anyway.
void ComposerKeys::setFocusTick(qint64 tick) {
  if (focus_tick_ == tick) return;
  focus_tick_ = tick;
  emit focusTickChanged();
  if (complete_) request_focus();
}

void ComposerKeys::componentComplete() {
  complete_ = true;
  request_focus();
}

void ComposerKeys::write_field() {
  if (!target_) return;
  if (target_->property("text").toString() != text_) target_->setProperty("text", text_);
}

void ComposerKeys::take_field_text() {
  if (!target_) return;
  const QString now = target_->property("text").toString();
  if (now == text_) return;
  text_ = now;
  emit textChanged();
  emit edited(now);
}

void ComposerKeys::request_focus() {
  // After the field is in its window (posted to a later turn).
  QTimer::singleShot(0, this, [this] {
    if (target_ && target_->window() != nullptr) target_->forceActiveFocus(Qt::OtherFocusReason);
  });
}

bool ComposerKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_ || event->type() != QEvent::KeyPress) {
    return QObject::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Escape) {
    // Returning false lets the field, and whatever lies behind it, handle Escape as usual.
    if (!escape_enabled_) return false;
    emit escapePressed();
    return true;
  }
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  // Shift or Alt with Return breaks the line in place of submitting.
  if (key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
    const int start = target_->property("selectionStart").toInt();
    const int end = target_->property("selectionEnd").toInt();
    if (end > start)
      QMetaObject::invokeMethod(target_, "remove", Q_ARG(int, start), Q_ARG(int, end));
    // Read after the removal, since deleting the selection can move the cursor.
    const int at = target_->property("cursorPosition").toInt();
    QMetaObject::invokeMethod(target_, "insert", Q_ARG(int, at),
                              Q_ARG(QString, QStringLiteral("\n")));
    return true;
  }
  // During composition Return only confirms the composed text; a further Return submits it.
  if (target_->property("inputMethodComposing").toBool()) {
    // The input method takes it: it commits what it composes.
    QGuiApplication::inputMethod()->commit();
    return true;
  }
  emit submit();
  return true;
}

}  // namespace ostravane_app
