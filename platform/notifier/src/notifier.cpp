/*
 * Shows notifications by sending D-Bus calls to the desktop's server and turns the server's
 * signals back into responses. `add` sends Notify, and only its answer brings the server's id,
 * which is then stored both ways: request id to server id for replacing, and server id to request
 * id and user info for answering. The signal slots look ids up in the second map, and a close
 * removes the entries from both. Outgoing calls go through `call_async`, which hands the reply or
 * an error to a callback and skips it once the notifier has gone.
 */
#include "ostravane_platform/notifier.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace ostravane_platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that stays silent this long yields an error message, which `request_authorization`
// reports as a refusal and `add` ignores.
constexpr int kTimeoutMs = 5000;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Calls `method` without waiting; `done(reply)` runs on this thread when the
// answer (or the time limit) comes, unless `alive` has gone.
// The pending call belongs to `owner`: a notifier that goes takes its
// unanswered calls with it, rather than leaving them to the end of the
// process.
void call_async(QObject* owner, const char* method, const QList<QVariant>& args,
                std::weak_ptr<bool> alive, std::function<void(const QDBusMessage&)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (done) done(QDBusMessage::createError(QDBusError::Disconnected, "no session bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(args);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kTimeoutMs), owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, alive, done = std::move(done)] {
                     // The watcher is emitting this very signal, so it may only be deleted later,
                     // from the event loop.
                     watcher->deleteLater();
                     // `add` hands over a callback that uses `this`; the weak pointer expires with
                     // the notifier's `alive_`, so such a callback is not entered afterwards.
                     if (alive.expired() || !done) return;
                     done(watcher->reply());
                   });
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // The slots are looked up by text at run time, so a renamed slot or changed parameter type still
  // compiles but no longer receives the signal.
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
              SLOT(on_action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(on_closed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() = default;

// Replaces the whole set. `add` reads it at the moment of the call, so notifications already sent
// keep their actions. Of two categories with the same id the later one stays.
void DesktopNotifier::set_categories(std::vector<NotificationCategory> categories) {
  categories_.clear();
  for (auto& category : categories) {
    auto id = category.id;
    categories_[id] = std::move(category);
  }
}

void DesktopNotifier::request_authorization(std::function<void(bool)> done) {
  // Granted exactly when a server answers.
  call_async(this, "GetServerInformation", {}, alive_,
             [done = std::move(done)](const QDBusMessage& m) {
               // Only the kind of message counts; the server's name and version in the reply are
               // not looked at.
               if (done) done(m.type() == QDBusMessage::ReplyMessage);
             });
}

void DesktopNotifier::add(NotificationRequest request) {
  if (will_present && !will_present(request)) return;
  // A flat list that alternates id and title: a category with two actions gives 2 + 4 = 6 strings.
  // The id is what `on_action_invoked` gets back.
  QStringList actions{NotificationResponse::kDefaultAction, ""};
  if (auto it = categories_.find(request.category); it != categories_.end()) {
    for (const auto& action : it->second.actions) actions << qt(action.id) << qt(action.title);
  }
  // 0 asks for a new notification. An earlier server id is known only once the answer to that
  // earlier call has been handled.
  uint replaces = 0;
  if (auto it = server_ids_.find(request.id); it != server_ids_.end()) replaces = it->second;
  QVariantMap hints;
  if (!request.category.empty()) hints["category"] = qt(request.category);
  // Notify takes its arguments by position, and each QVariant's type decides the D-Bus type, so
  // `replaces` has to stay a uint.
  const QList<QVariant> args{QStringLiteral("Ostravane"),
                             replaces,
                             QString(),
                             qt(request.title),
                             qt(request.body),
                             actions,
                             hints,
                             -1};
  call_async(this, "Notify", args, alive_,
             [this, request = std::move(request)](const QDBusMessage& m) {
               if (m.type() != QDBusMessage::ReplyMessage || m.arguments().isEmpty()) return;
               const uint id = m.arguments().front().toUInt();
               // The server may answer with another id than before: if "a" had 4 and now gets 7,
               // the entry for 4 goes, and signals about 4 are ignored from then on.
               if (auto old = server_ids_.find(request.id);
                   old != server_ids_.end() && old->second != id) {
                 shown_.erase(old->second);
               }
               server_ids_[request.id] = id;
               shown_[id] = Shown{request.id, request.user_info};
             });
}

// The response is a copy made before the callback runs, and the entry stays, so several actions on
// one notification are each reported until it closes.
void DesktopNotifier::on_action_invoked(uint id, const QString& action) {
  const auto it = shown_.find(id);
  if (it == shown_.end()) return;  // another application's notification
  NotificationResponse response{it->second.request_id, action.toStdString(), it->second.user_info};
  if (did_receive) did_receive(response);
}

void DesktopNotifier::on_closed(uint id, uint) {
  const auto it = shown_.find(id);
  if (it == shown_.end()) return;
  // The request id is forgotten only while it still points at this server id. This comes before
  // the erase below, which destroys the string used for the lookup.
  if (auto s = server_ids_.find(it->second.request_id); s != server_ids_.end() && s->second == id) {
    server_ids_.erase(s);
  }
  shown_.erase(it);
}

}  // namespace ostravane_platform
