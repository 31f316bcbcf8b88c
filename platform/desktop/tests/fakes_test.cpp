// The recording stand-ins keep what the seams were asked, through the
// seams' own interfaces.

#include "ostravane_platform/fakes.hpp"

#include <gtest/gtest.h>

namespace ostravane_platform {
namespace {

TEST(FakesTest, EachRecordsThroughItsSeam) {
  RecordingNotifier notifier_impl;
  Notifier& notifier = notifier_impl;
  notifier.will_present = [](const NotificationRequest& r) { return r.id != "hidden"; };
  notifier.add({.id = "shown"});
  notifier.add({.id = "hidden"});
  // will_present turned "hidden" away, so only "shown" was recorded.
  ASSERT_EQ(notifier_impl.added.size(), 1u);

  MemoryPasteboard board_impl;
  Pasteboard& board = board_impl;
  board.set_text("a");
  board.set_files({"/tmp/x"});
  // Each write is one change, and the second replaced the whole contents, so the earlier text is
  // gone.
  EXPECT_EQ(board.change_count(), 2);
  EXPECT_EQ(board.text(), std::nullopt);

  ScriptedAlerts alerts_impl;
  alerts_impl.answers.push_back({0, "name", ""});
  Alerts& alerts = alerts_impl;
  EXPECT_EQ(alerts.run({.title = "Rename"}).button, 0);
  // The only scripted answer is used up, so the default one comes back, with button -1.
  EXPECT_EQ(alerts.run({.title = "Again"}).button, -1);

  RecordingHotKey key_impl;
  key_impl.refuse = true;
  HotKeyRegistrar& key = key_impl;
  EXPECT_FALSE(key.register_key(HotKeyChoice::option_space));
  // Turning the key off succeeds even while refuse is still set.
  EXPECT_TRUE(key.register_key(HotKeyChoice::off));

  RecordingWorkspace workspace_impl;
  workspace_impl.trash_fails = true;
  Workspace& workspace = workspace_impl;
  // A Result that holds an error converts to false.
  EXPECT_FALSE(workspace.trash("/tmp/a"));
}

}  // namespace
}  // namespace ostravane_platform
