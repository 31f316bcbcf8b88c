// A settings portal on the session bus for the workspace tests:
//   fake_portal true|false|text [color-scheme]
// answers ReadOne and Read of org.gnome.desktop.interface
// enable-animations with that boolean (or a text, which no desktop sends),
// of org.freedesktop.appearance color-scheme with that number (when given),
// and anything else with an error, until it is terminated. The test's own
// call org.ostravane.FakePortal.SetColorScheme(u) changes the number and
// sends the portal's SettingChanged.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Portal final : public QDBusVirtualObject {
 public:
  Portal(QVariant value, QVariant scheme) : value_(std::move(value)), scheme_(std::move(scheme)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const auto args = message.arguments();
    if (message.interface() == "org.ostravane.FakePortal" && message.member() == "SetColorScheme" &&
        args.size() == 1) {
      scheme_ = args[0];
      QDBusMessage changed = QDBusMessage::createSignal(
          "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
      changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
              << QVariant::fromValue(QDBusVariant(scheme_));
      connection.send(changed);
      connection.send(message.createReply());
      return true;
    }
    const bool settings =
        message.interface() == "org.freedesktop.portal.Settings" && args.size() == 2;
    QVariant value;
    if (settings && args[0].toString() == "org.gnome.desktop.interface" &&
        args[1].toString() == "enable-animations") {
      value = value_;
    } else if (settings && args[0].toString() == "org.freedesktop.appearance" &&
               args[1].toString() == "color-scheme" && scheme_.isValid()) {
      value = scheme_;
    }
    if (!value.isValid()) {
      connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such"));
      return true;
    }
    QVariant reply = QVariant::fromValue(QDBusVariant(value));
    // The older Read wraps the value once more.
    if (message.member() == "Read") reply = QVariant::fromValue(QDBusVariant(reply));
    connection.send(message.createReply(reply));
    return true;
  }

 private:
  QVariant value_;
  QVariant scheme_;  // none: the key is not there
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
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
  const QVariant scheme =
      argc == 3 ? QVariant::fromValue(static_cast<uint>(std::atoi(argv[2]))) : QVariant();
  Portal portal(value, scheme);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal) ||
      !bus.registerService("org.freedesktop.portal.Desktop")) {
    std::fprintf(stderr, "fake_portal: cannot take the portal's name\n");
    return 1;
  }
  return QCoreApplication::exec();
}
