/*
 * Reads two desktop preferences, reduced motion and dark or light, from the settings portal on the
 * session bus. Both readers ask with ReadOne, then with Read, and strip the variant layers with
 * the same helper. The motion answer is cached under a mutex and can be overridden; the colour
 * scheme is asked for on each call, and a signal subscription reports later changes.
 */
#include "ostravane_platform/workspace.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>
#include <chrono>
#include <mutex>

namespace ostravane_platform {
namespace {

constexpr auto kRefresh = std::chrono::seconds(1);
// Bounds one call, not the whole question: when both methods time out, the caller is blocked for
// about 500 ms.
constexpr int kTimeoutMs = 250;

std::mutex g_mutex;
std::optional<bool> g_override;
// Holds the negated setting: animations enabled is stored as false. No answer is stored as false
// too, so a missing portal is not asked again on every call.
std::optional<bool> g_last;  // the portal's last answer
std::chrono::steady_clock::time_point g_asked{};

// The value inside however many variants the portal wrapped it in.
QVariant unwrap(QVariant value) {
  // ReadOne's answer takes one pass; Read's, wrapped once more, takes two.
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                      value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

// Whether the desktop animates; nothing when no portal answers.
std::optional<bool> animations_enabled() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  for (const char* method : {"ReadOne", "Read"}) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", method);
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
    const QVariant value = unwrap(reply.arguments().front());
    // A value of another type, such as a text, does not count: the loop goes on to the next
    // method.
    if (value.metaType() == QMetaType::fromType<bool>()) return value.toBool();
  }
  return std::nullopt;
}

// The portal's color-scheme as a preference: 1 dark, 2 light, else none.
std::optional<bool> scheme_preference(const QVariant& wrapped) {
  const QVariant value = unwrap(wrapped);
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  return std::nullopt;
}

}  // namespace

std::optional<bool> desktop_prefers_dark() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  for (const char* method : {"ReadOne", "Read"}) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", method);
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
    // The first reply with an argument decides, even when it states no preference: after a 0 from
    // ReadOne, Read is not asked.
    return scheme_preference(reply.arguments().front());
  }
  return std::nullopt;
}

ColorSchemeWatch::ColorSchemeWatch(std::function<void(std::optional<bool>)> changed,
                                   QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
  // This delivers changes only; the present value comes from desktop_prefers_dark().
  QDBusConnection::sessionBus().connect(QStringLiteral("org.freedesktop.portal.Desktop"),
                                        QStringLiteral("/org/freedesktop/portal/desktop"),
                                        QStringLiteral("org.freedesktop.portal.Settings"),
                                        QStringLiteral("SettingChanged"), this,
                                        SLOT(setting_changed(QString, QString, QDBusVariant)));
}

void ColorSchemeWatch::setting_changed(const QString& space, const QString& key,
                                       const QDBusVariant& value) {
  if (space != QLatin1String("org.freedesktop.appearance") ||
      key != QLatin1String("color-scheme")) {
    return;
  }
  if (changed_) changed_(scheme_preference(value.variant()));
}

bool reduce_motion() {
  std::unique_lock lock(g_mutex);
  if (g_override) return *g_override;
  const auto now = std::chrono::steady_clock::now();
  if (g_last && now - g_asked < kRefresh) return *g_last;
  // The portal call can block, so it runs without the lock; two threads with a stale cache may
  // both ask.
  lock.unlock();
  const auto enabled = animations_enabled();
  lock.lock();
  // The time is from before the call: an answer that took 200 ms is reused for another 800 ms.
  g_asked = now;
  g_last = enabled ? !*enabled : false;
  return *g_last;
}

void set_reduce_motion_override(std::optional<bool> value) {
  std::lock_guard lock(g_mutex);
  g_override = value;
  g_last.reset();
}

}  // namespace ostravane_platform
