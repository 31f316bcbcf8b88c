// A settings portal on the session bus for the workspace tests:
//   fake_portal true|false|text
// answers ReadOne and Read of org.gnome.desktop.interface
// enable-animations with that boolean (or a text, which no desktop sends),
// and anything else with an error, until it is terminated.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

class Portal final : public QDBusVirtualObject {
 public:
  explicit Portal(QVariant value) : value_(std::move(value)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const auto args = message.arguments();
    const bool ours = message.interface() == "org.freedesktop.portal.Settings" &&
                      args.size() == 2 && args[0].toString() == "org.gnome.desktop.interface" &&
                      args[1].toString() == "enable-animations";
    if (!ours) {
      connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such"));
      return true;
    }
    QVariant reply = QVariant::fromValue(QDBusVariant(value_));
    // The older Read wraps the value once more.
    if (message.member() == "Read") reply = QVariant::fromValue(QDBusVariant(reply));
    connection.send(message.createReply(reply));
    return true;
  }

 private:
  QVariant value_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QCoreApplication app(argc, argv);
  std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
  QVariant value;
  if (std::strcmp(argv[1], "true") == 0) {
    value = true;
  } else if (std::strcmp(argv[1], "false") == 0) {
    value = false;
  } else {
    value = QString::fromLocal8Bit(argv[1]);
  }
  Portal portal(value);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal) ||
      !bus.registerService("org.freedesktop.portal.Desktop")) {
    std::fprintf(stderr, "fake_portal: cannot take the portal's name\n");
    return 1;
  }
  return QCoreApplication::exec();
}
