#pragma once
// Local notifications: categories of actions, requests shown at once,
// the person's permission, and the answers (a click or an action button).
// `Notifier` is what the application calls; `DesktopNotifier` shows them
// through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). Every call and callback belongs to the main thread.

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostravane_platform {

struct NotificationAction {
  std::string id;     // "restore-mine"
  std::string title;  // the button's text
  bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
  std::string id;  // "superseded"
  std::vector<NotificationAction> actions;
  bool operator==(const NotificationCategory&) const = default;
};

using UserInfo = std::map<std::string, std::string>;

struct NotificationRequest {
  std::string id;  // a later request with the same id replaces the shown one
  std::string title;
  std::string body;
  std::string category;  // empty: no actions beyond the click
  UserInfo user_info;
  bool operator==(const NotificationRequest&) const = default;
};

struct NotificationResponse {
  static constexpr const char* kDefaultAction = "default";  // a click on the notification
  std::string request_id;
  std::string action;  // kDefaultAction or one of the category's action ids
  UserInfo user_info;
  bool operator==(const NotificationResponse&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void set_categories(std::vector<NotificationCategory> categories) = 0;
  // Whether notifications can be shown; `done` runs once, later.
  virtual void request_authorization(std::function<void(bool granted)> done) = 0;
  // Shows `request` unless will_present says no.
  virtual void add(NotificationRequest request) = 0;

  // Asked before a request is shown; false keeps it hidden. Unset: shown.
  std::function<bool(const NotificationRequest&)> will_present;
  // The person clicked a notification or one of its actions.
  std::function<void(const NotificationResponse&)> did_receive;
};

// The freedesktop notification server. Each request id keeps its server id,
// so a repeated request replaces the shown notification (replaces_id); the
// actions are "default" and the category's; the request's id and user info
// stay until the server closes the notification, for ActionInvoked. Without
// a server on the bus nothing is shown and authorisation is refused; no call
// waits for the server on the calling thread.
class DesktopNotifier final : public QObject, public Notifier {
  Q_OBJECT
 public:
  explicit DesktopNotifier(QObject* parent = nullptr);
  ~DesktopNotifier() override;

  void set_categories(std::vector<NotificationCategory> categories) override;
  void request_authorization(std::function<void(bool granted)> done) override;
  void add(NotificationRequest request) override;

 private Q_SLOTS:
  void on_action_invoked(uint id, const QString& action);
  void on_closed(uint id, uint reason);

 private:
  struct Shown {
    std::string request_id;
    UserInfo user_info;
  };
  std::map<std::string, NotificationCategory> categories_;
  std::map<std::string, uint> server_ids_;  // request id → the server's id
  std::map<uint, Shown> shown_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostravane_platform
