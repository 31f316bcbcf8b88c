/*
 * Checks the motion and color-scheme preferences against a fake portal process on the shared test
 * bus. Each table row starts the portal with its answers, or starts none, and waits for the bus
 * name before asking anything. It ends the process and waits for the name to go, so that the next
 * row begins on a bus without a portal. Both tests skip when that bus is not running.
 */
#include "ostravane_platform/workspace.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/secret_service.hpp"

namespace {

using ostravane_platform::reduce_motion;
using ostravane_platform::set_reduce_motion_override;

// Asks the bus rather than the process: a portal that has started may not have taken its name yet,
// so both tests poll this before and after each row.
bool portal_registered() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(
      "org.freedesktop.portal.Desktop");
}

TEST(WorkspaceTest, ReduceMotionFollowsThePortal) {
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  struct Case {
    const char* answer;  // what the portal says of enable-animations; null: no portal
    bool reduced;
  };
  // Only "false" reduces motion; the unknown answer "yes" counts like "true" and like no portal at
  // all.
  for (const Case& c :
       {Case{"false", true}, Case{"true", false}, Case{"yes", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.answer ? c.answer : "no portal");
    QProcess portal;
    if (c.answer != nullptr) {
      portal.setProcessChannelMode(QProcess::ForwardedChannels);
      portal.start(OSTRAVANE_FAKE_PORTAL, {c.answer});
      ASSERT_TRUE(portal.waitForStarted());
      ASSERT_TRUE(ostravane_testing::eventually(portal_registered));
    } else {
      // Holds because the row before waited for the name to disappear.
      ASSERT_FALSE(portal_registered());
    }
    set_reduce_motion_override(std::nullopt);  // forgets the last answer too
    EXPECT_EQ(reduce_motion(), c.reduced);
    // Fixed by the application or a test, whatever the portal says.
    set_reduce_motion_override(!c.reduced);
    EXPECT_EQ(reduce_motion(), !c.reduced);
    set_reduce_motion_override(std::nullopt);
    if (c.answer != nullptr) {
      portal.terminate();
      ASSERT_TRUE(portal.waitForFinished());
      ASSERT_TRUE(ostravane_testing::eventually([] { return !portal_registered(); }));
    }
  }
}

// The desktop's dark or light preference, read with a time limit and then
// followed through the portal's SettingChanged.
TEST(WorkspaceTest, TheColorSchemeFollowsThePortal) {
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  ostravane_testing::qt_application();
  struct Case {
    const char* scheme;  // the portal's color-scheme; "": not there; null: no portal
    std::optional<bool> dark;
  };
  for (const Case& c : {Case{"1", true}, Case{"2", false}, Case{"0", std::nullopt},
                        Case{"", std::nullopt}, Case{nullptr, std::nullopt}}) {
    SCOPED_TRACE(c.scheme ? c.scheme : "no portal");
    QProcess portal;
    if (c.scheme != nullptr) {
      portal.setProcessChannelMode(QProcess::ForwardedChannels);
      // The first argument is the animations answer, as in the test above. The scheme follows only
      // when there is one, so "" runs a portal that lacks the setting.
      QStringList args{"true"};
      if (*c.scheme != '\0') args << c.scheme;
      portal.start(OSTRAVANE_FAKE_PORTAL, args);
      ASSERT_TRUE(portal.waitForStarted());
      ASSERT_TRUE(ostravane_testing::eventually(portal_registered));
    }
    EXPECT_EQ(ostravane_platform::desktop_prefers_dark(), c.dark);
    if (c.scheme != nullptr && std::string(c.scheme) == "1") {
      // A change on the desktop arrives while the watch lives.
      std::vector<std::optional<bool>> heard;
      ostravane_platform::ColorSchemeWatch watch(
          [&](std::optional<bool> dark) { heard.push_back(dark); });
      // The portal started with 1, so 2 and then 0 are two real changes: the watch hears false,
      // then no preference.
      for (const uint scheme : {2u, 0u}) {
        QDBusMessage set = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.ostravane.FakePortal", "SetColorScheme");
        set << QVariant::fromValue(scheme);
        // Waits for the portal's reply, so a refused change fails here and not as a missing
        // notification below.
        ASSERT_EQ(QDBusConnection::sessionBus().call(set).type(), QDBusMessage::ReplyMessage);
      }
      EXPECT_TRUE(ostravane_testing::pump_until([&] { return heard.size() == 2; }));
      EXPECT_EQ(heard, (std::vector<std::optional<bool>>{false, std::nullopt}));
      // A fresh read gives the last scheme set, 0, and not the 1 that was read before.
      EXPECT_EQ(ostravane_platform::desktop_prefers_dark(), std::nullopt);
    }
    if (c.scheme != nullptr) {
      portal.terminate();
      ASSERT_TRUE(portal.waitForFinished());
      ASSERT_TRUE(ostravane_testing::eventually([] { return !portal_registered(); }));
    }
  }
}

}  // namespace
