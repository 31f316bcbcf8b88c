// PermissionStatus: the checks' answers to the fields, in the order they
// are asked, its equality, and this desktop's notification check (granted
// exactly when the server answers in time).

#include <gtest/gtest.h>

#include "app_model_fixture.hpp"
#include "ostravane_app/permission_checks_fake.hpp"

namespace ostravane_app {
namespace {

// Awaits PermissionStatus::current over a set of checks and compares the struct it gives. The
// first tests use a recording fake, whose fields are the answers and whose `asked` list keeps the
// order of the questions. The later ones use SystemPermissionChecks with a notifier that holds its
// callbacks, the fixture's manual clock and the domains registered with ProviderManager. Results
// arrive through the event loop, so a test pumps it before it looks.
class PermissionStatusTest : public AppModelTest {};

// Each row sets up a fresh fake and names just the fields that differ from a default
// PermissionStatus, so a field set by mistake fails the row too. `finder` needs a listing that
// succeeded, is not empty and holds no hidden domain: sp_1 and sp_2 with sp_2 hidden leave it
// false.
TEST_F(PermissionStatusTest, TheChecksAnswersGiveTheFields) {
  struct Case {
    const char* name;
    std::function<void(RecordingPermissionChecks&)> given;
    PermissionStatus expected;
  } cases[] = {
      {"nothing granted", [](auto&) {}, {}},
      {"no domain", [](auto& c) { c.listed = std::vector<std::string>{}; }, {}},
      {"a failed listing", [](auto& c) { c.listed = std::nullopt; }, {}},
      {"two domains, one not shown",
       [](auto& c) {
         c.listed = std::vector<std::string>{"sp_1", "sp_2"};
         c.hidden = {"sp_2"};
       },
       {}},
      {"two domains shown",
       [](auto& c) {
         c.listed = std::vector<std::string>{"sp_1", "sp_2"};
       },
       {.finder = true}},
      {"notifications and XTEST",
       [](auto& c) {
         c.notifications_granted = true;
         c.accessibility_trusted = true;
       },
       {.notifications = true, .accessibility = true}},
      {"the login entry", [](auto& c) { c.login_item = true; }, {.at_login = true}},
      {"installed",
       [](auto& c) { c.cli = CommandLineState::installed(); },
       {.command_line = CommandLineState::installed()}},
      {"not installed",
       [](auto& c) { c.cli = CommandLineState::not_installed(); },
       {.command_line = CommandLineState::not_installed()}},
      {"another copy",
       [](auto& c) { c.cli = CommandLineState::not_installed("/home/ada/bin/other"); },
       {.command_line = CommandLineState::not_installed("/home/ada/bin/other")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPermissionChecks checks;
    c.given(checks);
    EXPECT_EQ(run(PermissionStatus::current(checks)), c.expected);
  }
}

TEST_F(PermissionStatusTest, TheChecksAreAskedInOrder) {
  RecordingPermissionChecks checks;
  // The hidden domain sits in the middle: sp_1 is asked and passes, sp_2 ends the walk, and sp_3
  // would turn up in `asked` if the walk went on.
  checks.listed = std::vector<std::string>{"sp_1", "sp_2", "sp_3"};
  checks.hidden = {"sp_2"};
  run(PermissionStatus::current(checks));
  // The first hidden domain settles it.
  EXPECT_EQ(checks.asked,
            (std::vector<std::string>{"command_line", "notifications", "accessibility", "at_login",
                                      "domains", "domain_shown sp_1", "domain_shown sp_2"}));
}

// Equality has to look inside the not-installed state: paths /a and /b differ, as do a path and no
// path, while two states without a path are equal.
TEST_F(PermissionStatusTest, TwoNotInstalledStatesAreEqualWhenTheirPathsAre) {
  const auto with = [](CommandLineState state) {
    PermissionStatus s;
    s.command_line = std::move(state);
    return s;
  };
  EXPECT_EQ(with(CommandLineState::not_installed("/a")),
            with(CommandLineState::not_installed("/a")));
  EXPECT_NE(with(CommandLineState::not_installed("/a")),
            with(CommandLineState::not_installed("/b")));
  EXPECT_EQ(with(CommandLineState::not_installed()), with(CommandLineState::not_installed()));
  EXPECT_NE(with(CommandLineState::not_installed()), with(CommandLineState::not_installed("/a")));
}

// A notifier whose server answers only when told.
class SlowNotifier final : public ostravane_platform::Notifier {
 public:
  void set_categories(std::vector<ostravane_platform::NotificationCategory>) override {}
  // Keeps the callback instead of calling it, so the test picks the moment and the answer. Used
  // callbacks stay in `pending`, which puts the second request at index 1.
  void request_authorization(std::function<void(bool)> done) override {
    pending.push_back(std::move(done));
  }
  void add(ostravane_platform::NotificationRequest) override {}
  std::vector<std::function<void(bool)>> pending;
};

TEST_F(PermissionStatusTest, NotificationsAreGrantedWhenTheServerAnswersInTime) {
  auto notifier = std::make_shared<SlowNotifier>();
  SystemPermissionChecks checks({.notifier = notifier, .scheduler = scheduler_});

  // The server answers: granted, without waiting for the clock.
  std::optional<bool> granted;
  // The lambda captures nothing and takes both locals as reference parameters, because the lambda
  // object is gone before the task resumes. The locals must outlive the task.
  spawn_main(
      [](SystemPermissionChecks& c, std::optional<bool>& out) -> boost::asio::awaitable<void> {
        out = co_await c.notifications();
      }(checks, granted));
  ASSERT_TRUE(pump_until([&] { return notifier->pending.size() == 1; }));
  notifier->pending[0](true);
  ASSERT_TRUE(pump_until([&] { return granted.has_value(); }));
  EXPECT_TRUE(*granted);

  // No answer: false once the wait is over, and a late answer changes
  // nothing.
  granted.reset();
  spawn_main(
      [](SystemPermissionChecks& c, std::optional<bool>& out) -> boost::asio::awaitable<void> {
        out = co_await c.notifications();
      }(checks, granted));
  ASSERT_TRUE(pump_until([&] { return notifier->pending.size() == 2; }));
  // Both waits are on the clock (the first one's still runs out).
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 2; }));
  // Manual time has not moved since the first request, so both waits end at kNotificationWait. One
  // millisecond earlier the second request must still be open.
  scheduler_->advance(SystemPermissionChecks::kNotificationWait - std::chrono::milliseconds(1));
  pump_until([] { return true; });
  EXPECT_FALSE(granted.has_value());
  scheduler_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pump_until([&] { return granted.has_value(); }));
  EXPECT_FALSE(*granted);
  // The callback is still held after the wait ran out, so it can be called late; `granted` has to
  // keep its false.
  notifier->pending[1](true);
  pump_until([] { return true; });
  EXPECT_FALSE(*granted);
}

TEST_F(PermissionStatusTest, TheFoldersCountAsShownOnceEveryDomainHasOne) {
  SystemPermissionChecks checks({});
  // Nothing hosted: no folders to show.
  EXPECT_FALSE(run(PermissionStatus::current(checks)).finder);
  for (const char* id : {"sp_1", "sp_2"}) {
    bool added = false;
    ostravane_platform::ProviderManager::add(
        {ostravane_platform::DomainIdentifier(id), std::string("Space ") + id},
        [&](auto) { added = true; });
    // The completion writes `added` by reference, so it has to arrive before this pass of the loop
    // ends.
    ASSERT_TRUE(pump_until([&] { return added; }));
  }
  const auto status = run(PermissionStatus::current(checks));
  EXPECT_TRUE(status.finder);
  // Without its parts, the rest reads as not granted.
  EXPECT_EQ(status.command_line, CommandLineState::unavailable());
  EXPECT_FALSE(status.notifications || status.accessibility || status.at_login);
}

}  // namespace
}  // namespace ostravane_app
