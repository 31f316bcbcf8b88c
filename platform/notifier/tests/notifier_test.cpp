// The desktop notifier against a notification server of the test's own on
// a private session bus.

#include "ostravane_platform/notifier.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace {

using ostravane_platform::DesktopNotifier;
using ostravane_platform::NotificationRequest;
using ostravane_platform::NotificationResponse;

// What a notification server was asked.
class FakeServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // The arguments of one Notify call that the tests compare, kept in order of arrival.
  struct Shown {
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };
  std::vector<Shown> shown;
  // Starts at 1 because 0 in `replaces` stands for no earlier notification.
  uint next = 1;

 public Q_SLOTS:
  // Exported over D-Bus, so the parameter types and their order form the method's signature and
  // must match what `add` sends. A replacing call keeps its id and uses up no new one: two new
  // requests get 1 and 2, and a repeat of the first gets 1 again.
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    shown.push_back({replaces, summary, body, actions, hints});
    return replaces != 0 ? replaces : next++;
  }
  // Qt sends the return value and the non-const reference parameters together as the reply, four
  // strings here. The notifier only needs a reply to arrive.
  QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
    vendor = "test";
    version = "1";
    spec = "1.2";
    return "fake";
  }
};

QCoreApplication& app() { return *ostravane_testing::qt_application(); }

// The server object and the notifier both live on this thread and are served by its event loop, so
// the tests wait by pumping it; a blocking wait would stop the two from talking.
bool pump(const std::function<bool()>& done) { return ostravane_testing::pump_until(done); }

// The server's own connection, beside the notifier's.
QDBusConnection server_bus() {
  // Qt returns the existing connection when the name "server" is already in use, so repeated calls
  // share one connection. `signal` therefore sends from the connection that owns the service name,
  // which the notifier's subscription asks for.
  return QDBusConnection::connectToBus(
      QString::fromStdString(ostravane_testing::PrivateBus::shared().address()), "server");
}

void signal(const char* name, const QList<QVariant>& args) {
  QDBusMessage message = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                    "org.freedesktop.Notifications", name);
  message.setArguments(args);
  // A failed assertion here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(server_bus().send(message));
}

// Waits until the notifier has taken every answer to its earlier calls: the
// bus keeps a connection's messages in order, so an answer to a later call
// comes after them.
bool settle(DesktopNotifier& notifier) {
  bool answered = false;
  // Granted or refused makes no difference here, only that the answer has come.
  notifier.request_authorization([&](bool) { answered = true; });
  return pump([&] { return answered; });
}

class NotifierTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& bus = ostravane_testing::PrivateBus::shared();
    // Skipping in SetUp also keeps the test's body from running.
    if (!bus.running()) GTEST_SKIP() << bus.reason();
    app();
  }
};

TEST_F(NotifierTest, WithoutAServerNothingShowsAndPermissionIsRefused) {
  DesktopNotifier notifier;
  // Empty until the callback runs, which tells a refusal from no answer at all.
  std::optional<bool> granted;
  notifier.request_authorization([&](bool g) { granted = g; });
  ASSERT_TRUE(pump([&] { return granted.has_value(); }));
  EXPECT_FALSE(*granted);
  notifier.add({.id = "a", .title = "t"});  // silently nothing
  QCoreApplication::processEvents();
}

// Follows one notification through its life: shown, replaced, answered, closed and shown again.
// The later steps rely on the server ids given earlier, 1 for "superseded-n1" and 2 for "full-t1",
// so adding a request in between shifts the numbers.
TEST_F(NotifierTest, RequestsRepeatsAndAnswers) {
  FakeServer server;
  QDBusConnection bus = server_bus();
  // The object is registered before the service name, so that whoever finds the name also finds
  // the object behind it.
  ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &server,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

  DesktopNotifier notifier;
  notifier.set_categories(
      {{"superseded", {{"restore-mine", "Restore My Version"}, {"reveal", "Show in Files"}}}});
  std::vector<NotificationResponse> responses;
  notifier.did_receive = [&](const NotificationResponse& r) { responses.push_back(r); };
  notifier.will_present = [](const NotificationRequest& r) { return r.id != "hidden"; };

  std::optional<bool> granted;
  notifier.request_authorization([&](bool g) { granted = g; });
  ASSERT_TRUE(pump([&] { return granted.has_value(); }));
  EXPECT_TRUE(*granted);

  notifier.add({.id = "superseded-n1",
                .title = "Dana saved over your version",
                .body = "plan.md",
                .category = "superseded",
                .user_info = {{"spaceId", "s1"}, {"nodeId", "n1"}}});
  notifier.add({.id = "hidden", .title = "never shown"});
  notifier.add({.id = "full-t1", .title = "Download finished"});
  // Besides letting the calls reach the server, this makes the notifier record ids 1 and 2;
  // without them the repeated request below would go out with `replaces` 0.
  ASSERT_TRUE(settle(notifier));
  // Two calls for three requests: the hidden one never reached the server.
  ASSERT_EQ(server.shown.size(), 2u);
  EXPECT_EQ(server.shown[0].replaces, 0u);
  EXPECT_EQ(server.shown[0].summary, "Dana saved over your version");
  EXPECT_EQ(server.shown[0].body, "plan.md");
  EXPECT_EQ(server.shown[0].actions,
            (QStringList{"default", "", "restore-mine", "Restore My Version", "reveal",
                         "Show in Files"}));
  EXPECT_EQ(server.shown[0].hints.value("category").toString(), "superseded");
  EXPECT_EQ(server.shown[1].actions, (QStringList{"default", ""}));

  // The same request id again replaces the shown one.
  notifier.add({.id = "superseded-n1",
                .title = "again",
                .category = "superseded",
                .user_info = {{"nodeId", "n1"}, {"round", "2"}}});
  ASSERT_TRUE(settle(notifier));
  ASSERT_EQ(server.shown.size(), 3u);
  EXPECT_EQ(server.shown[2].replaces, 1u);

  // Answers carry the action and the latest user info; another
  // application's notification (id 99) is not ours.
  signal("ActionInvoked", {99u, QStringLiteral("default")});
  signal("ActionInvoked", {1u, QStringLiteral("restore-mine")});
  signal("ActionInvoked", {2u, QStringLiteral("default")});
  // The signal for 99 was sent first, so it has already been passed over by the time two responses
  // are in.
  ASSERT_TRUE(pump([&] { return responses.size() == 2; }));
  EXPECT_EQ(
      responses[0],
      (NotificationResponse{"superseded-n1", "restore-mine", {{"nodeId", "n1"}, {"round", "2"}}}));
  EXPECT_EQ(responses[1], (NotificationResponse{"full-t1", "default", {}}));

  // Once closed, an action on it is no longer answered and the id shows anew.
  // (The server's signals arrive in order: the last one marks the end.)
  signal("NotificationClosed", {1u, 2u});
  // Must be dropped, as 1 was closed just before. Were it answered, it would be the third
  // response, and the check on "full-t1" would fail.
  signal("ActionInvoked", {1u, QStringLiteral("reveal")});
  signal("ActionInvoked", {2u, QStringLiteral("default")});
  ASSERT_TRUE(pump([&] { return responses.size() == 3; }));
  EXPECT_EQ(responses[2].request_id, "full-t1");
  notifier.add({.id = "superseded-n1", .title = "third"});
  ASSERT_TRUE(settle(notifier));
  ASSERT_EQ(server.shown.size(), 4u);
  // The close removed the stored server id, so nothing is left to replace although the request id
  // is the same.
  EXPECT_EQ(server.shown[3].replaces, 0u);

  // The shared connection outlives this test, so the name is given back here; the test without a
  // server needs it to be unowned, whichever runs first.
  bus.unregisterService("org.freedesktop.Notifications");
  bus.unregisterObject("/org/freedesktop/Notifications");
}

}  // namespace

#include "notifier_test.moc"
