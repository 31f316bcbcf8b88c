#include "ostravane_platform/workspace.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/secret_service.hpp"

namespace {

using ostravane_platform::reduce_motion;
using ostravane_platform::set_reduce_motion_override;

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

}  // namespace
