// The application's shortcut under Xvfb: the model started over the
// desktop's hot key (the real X11 grab) registers Alt+Space, a press
// toggles the launcher panel in a turn of the main executor of its own,
// opens the first-run window while nobody is signed in, and a key another
// client holds puts the refusal in the error line.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <memory>

#include "app_model_fixture.hpp"
#include "ostravane_app/ostravane_app.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/x11_clients.hpp"

namespace ostravane_app {
namespace {

constexpr xcb_keysym_t kSpaceSym = 0x20, kAltSym = 0xffe9;

// Before anything opens a display.
const bool kDisplayFirst = (ostravane_testing::XvfbDisplay::shared(), true);

// The person's keyboard, and other applications' grabs.
class Keyboard : public ostravane_testing::X11Client {
 public:
  void alt_space() {
    const xcb_keycode_t alt = code(kAltSym), space = code(kSpaceSym);
    fake(XCB_KEY_PRESS, alt);
    fake(XCB_KEY_PRESS, space);
    fake(XCB_KEY_RELEASE, space);
    fake(XCB_KEY_RELEASE, alt);
    sync();
  }
  // Whether a grab of Alt+Space by this client is refused (a granted one
  // is let go at once).
  bool alt_space_refused() {
    const xcb_keycode_t space = code(kSpaceSym);
    xcb_generic_error_t* error =
        xcb_request_check(conn(), xcb_grab_key_checked(conn(), 1, root(), XCB_MOD_MASK_1, space,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error == nullptr) {
      xcb_ungrab_key(conn(), space, root(), XCB_MOD_MASK_1);
      sync();
      return false;
    }
    std::free(error);
    return true;
  }
  void hold_alt_space() {
    xcb_grab_key(conn(), 1, root(), XCB_MOD_MASK_1, code(kSpaceSym), XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    sync();
  }

 private:
  void fake(uint8_t type, xcb_keycode_t key) {
    xcb_test_fake_input(conn(), type, key, XCB_CURRENT_TIME, root(), 0, 0, 0);
  }
};

// Passes every task on to the fixture's executor, noting in the journal
// when it is posted and when it runs.
class NotingExecutor final : public ostravane_platform::MainExecutor {
 public:
  NotingExecutor(std::shared_ptr<ostravane_platform::MainExecutor> inner, Journal journal)
      : inner_(std::move(inner)), journal_(std::move(journal)) {}
  ~NotingExecutor() override { close_gate(); }
  void post(Task task) override {
    note(journal_, "posted");
    inner_->post([journal = journal_, task = std::move(task)]() mutable {
      note(journal, "turn");
      task();
      note(journal, "turn done");
    });
  }
  bool is_current() const override { return inner_->is_current(); }

 private:
  std::shared_ptr<ostravane_platform::MainExecutor> inner_;
  Journal journal_;
};

class DesktopHotKeyTest : public AppModelTest {
 protected:
  void SetUp() override {
    auto& display = ostravane_testing::XvfbDisplay::shared();
    if (!display.running()) GTEST_SKIP() << display.reason();
    make_hot_key_ = desktop_hot_key(std::make_shared<NotingExecutor>(main_, journal_));
  }
  std::vector<std::string> journal() { return std::exchange(*journal_, {}); }
};

TEST_F(DesktopHotKeyTest, APressTogglesTheLauncherInATurnOfItsOwn) {
  (void)kDisplayFirst;
  Keyboard person;
  started(true);
  // Held: another client cannot have it.
  EXPECT_TRUE(person.alt_space_refused());

  person.alt_space();
  ASSERT_TRUE(pump_until([&] { return panel_ != nullptr && panel_->visible(); }));
  // The read of the press posted the action; the panel came in that turn.
  EXPECT_EQ(journal(), (std::vector<std::string>{"posted", "turn", "panel.show", "turn done"}));

  person.alt_space();
  ASSERT_TRUE(pump_until([&] { return !panel_->visible(); }));
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"posted", "turn", "panel.order_out", "turn done"}));
  model_.reset();
  EXPECT_FALSE(person.alt_space_refused());
}

TEST_F(DesktopHotKeyTest, SignedOutAPressOpensTheFirstRunWindow) {
  Keyboard person;
  started(false);
  windows_->close("onboarding");
  journal();
  person.alt_space();
  ASSERT_TRUE(pump_until(
      [&] { return std::ranges::count(*journal_, std::string("windows.open onboarding")) == 1; }));
  EXPECT_EQ(panel_, nullptr);
  model_.reset();
}

TEST_F(DesktopHotKeyTest, AKeyAnotherClientHoldsShowsTheRefusal) {
  Keyboard other;
  other.hold_alt_space();
  started(true);
  EXPECT_EQ(model().last_error(),
            std::optional<std::string>(
                "Another app already uses ⌥ Space. Pick another search shortcut in Settings."));
  model_.reset();
}

}  // namespace
}  // namespace ostravane_app
