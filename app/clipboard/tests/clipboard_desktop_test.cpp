// The history on a real X display (Xvfb) with the real pasteboard
// (QClipboard on xcb), workspace (EWMH) and accessibility (XTEST): another
// client's copies, and the paste typed into another window.

#include <poll.h>
#include <xcb/xcb.h>

#include <QBuffer>
#include <QGuiApplication>
#include <atomic>
#include <map>
#include <thread>

#include "clipboard_test_support.hpp"
#include "ostravane_platform/accessibility.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/workspace.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/x11_clients.hpp"

// Qt's X11 platform needs the strict string check off: the program reruns
// itself without it before anything starts.
[[maybe_unused]] const bool relaunched =
    (ostravane_testing::relaunch_without_strict_string_checks(), true);

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxkbcommon.so\n";
}

namespace ostravane_app::clipboard_testing {
namespace {

// Another application that copies: a window with its own WM_CLASS and pid
// that owns the clipboard with the types it is given, and answers requests
// for them (TARGETS and each type) on a thread of its own.
class ClipboardDonor : public ostravane_testing::OtherWindow {
 public:
  ClipboardDonor() {
    const char wm_class[] = "donor\0Donor";
    xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, window(), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, sizeof wm_class, wm_class);
    const uint32_t pid = 31337;
    xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, window(), atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    sync();
  }
  ~ClipboardDonor() {
    stop_ = true;
    if (server_.joinable()) server_.join();
  }

  // Owns the clipboard with `types` (atom name → bytes), from now on.
  void copy(std::map<std::string, std::string> types) {
    if (server_.joinable()) {
      stop_ = true;
      server_.join();
      stop_ = false;
    }
    offered_.clear();
    for (auto& [name, bytes] : types) offered_[atom(name.c_str())] = std::move(bytes);
    const xcb_timestamp_t time = server_time();
    xcb_set_selection_owner(conn(), window(), clipboard_, time);
    sync();
    server_ = std::thread([this] { serve(); });
  }

  // Makes the donor the active window: without a window manager (whose
  // _NET_ACTIVE_WINDOW alone would count), the one with the input focus.
  void activate() { focus(); }

 private:
  void serve() {
    pollfd fd{xcb_get_file_descriptor(conn()), POLLIN, 0};
    while (!stop_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn())) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        }
        std::free(event);
      }
      ::poll(&fd, 1, 20);  // wakes to see `stop_`
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    if (request.target == targets_) {
      std::vector<xcb_atom_t> atoms{targets_};
      for (const auto& [a, bytes] : offered_) atoms.push_back(a);
      xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                          32, static_cast<uint32_t>(atoms.size()), atoms.data());
    } else if (auto found = offered_.find(request.target); found != offered_.end()) {
      xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                          request.target, 8, static_cast<uint32_t>(found->second.size()),
                          found->second.data());
    } else {
      property = XCB_NONE;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(conn(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(conn());
  }

  xcb_atom_t clipboard_ = XCB_NONE;
  xcb_atom_t targets_ = XCB_NONE;
  std::map<xcb_atom_t, std::string> offered_;
  std::atomic<bool> stop_ = false;
  std::thread server_;
};

// A window that records the keys pressed in it.
class KeyTarget : public ostravane_testing::OtherWindow {
 public:
  KeyTarget() {
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(conn(), window(), XCB_CW_EVENT_MASK, &mask);
    focus();
  }
  // The key presses that arrived so far: keycode and modifier state.
  std::vector<std::pair<int, int>> presses() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn())) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        presses_.emplace_back(key->detail, key->state);
      }
      std::free(event);
    }
    return presses_;
  }
  // The clipboard's owner now.
  xcb_window_t clipboard_owner() {
    auto* reply = xcb_get_selection_owner_reply(
        conn(), xcb_get_selection_owner(conn(), atom("CLIPBOARD")), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_WINDOW_NONE;
    std::free(reply);
    return owner;
  }

 private:
  std::vector<std::pair<int, int>> presses_;
};

QGuiApplication* application() {
  if (!ostravane_testing::XvfbDisplay::shared().running()) return nullptr;
  return ostravane_testing::qt_application<QGuiApplication>("xcb");
}

class ClipboardDesktopTest : public ClipboardFixture {
 protected:
  // On the X display, not offscreen.
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    if (application() == nullptr) GTEST_SKIP() << ostravane_testing::XvfbDisplay::shared().reason();
    ClipboardFixture::SetUp();
    pasteboard_ = std::make_shared<ostravane_platform::SystemPasteboard>();
  }
  ClipboardServices desktop_services() {
    auto s = services();
    s.pasteboard = pasteboard_;
    s.workspace = std::make_shared<ostravane_platform::DesktopWorkspace>();
    s.accessibility = std::make_shared<ostravane_platform::X11Accessibility>();
    return s;
  }
  // Waits for the pasteboard to see another change, then polls.
  void poll_after_change(long before) {
    ASSERT_TRUE(
        ostravane_testing::pump_until([&] { return pasteboard_->change_count() != before; }));
    scheduler_->advance(SystemClipboardHistory::kPollPeriod);
    settle();
  }

  std::shared_ptr<ostravane_platform::SystemPasteboard> pasteboard_;
};

TEST_F(ClipboardDesktopTest, AnotherClientsCopiesAndAPasteIntoAnotherWindow) {
  history_ = std::make_unique<SystemClipboardHistory>(desktop_services());
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return history_->loaded(); }));
  auto& history = *history_;
  history.start();

  ClipboardDonor donor;
  donor.activate();

  // A text, with the donor's class as its source.
  long before = pasteboard_->change_count();
  donor.copy({{"UTF8_STRING", "hello from the donor"},
              {"text/plain;charset=utf-8", "hello from the donor"}});
  poll_after_change(before);
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries().front().text, "hello from the donor");
  EXPECT_EQ(history.entries().front().app_bundle, "Donor");

  // A copy a password manager marked.
  before = pasteboard_->change_count();
  donor.copy({{"UTF8_STRING", "hunter2"},
              {"text/plain;charset=utf-8", "hunter2"},
              {"x-kde-passwordManagerHint", "secret"}});
  poll_after_change(before);
  EXPECT_EQ(history.entries().size(), 1u);

  // An image.
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(solid_image(24, 16, Qt::green).save(&buffer, "PNG"));
  }
  before = pasteboard_->change_count();
  donor.copy({{"image/png", png.toStdString()}});
  poll_after_change(before);
  ASSERT_EQ(history.entries().size(), 2u);
  const ClipEntry image = history.entries().front();
  EXPECT_EQ(image.kind, ClipEntry::Kind::image);
  EXPECT_EQ(image.image_width, 24);
  EXPECT_EQ(image.image_height, 16);
  EXPECT_TRUE(std::filesystem::exists(folder() / "images" / *image.image));

  // Pasting the text into another window: Ctrl+V arrives there 0.12 s
  // later, once this process owns the clipboard with the text.
  KeyTarget target;
  const ClipEntry text = history.entries()[1];
  ASSERT_TRUE(history.paste(text, std::nullopt));
  EXPECT_EQ(pasteboard_->text(), "hello from the donor");
  scheduler_->advance(SystemClipboardHistory::kPasteDelay - 1ms);
  target.sync();
  EXPECT_TRUE(target.presses().empty());
  const xcb_window_t owner = target.clipboard_owner();
  EXPECT_NE(owner, donor.window());
  EXPECT_NE(owner, static_cast<xcb_window_t>(XCB_WINDOW_NONE));
  scheduler_->advance(1ms);
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return target.presses().size() >= 2; }));
  const auto presses = target.presses();
  // Control, then V with Control held.
  EXPECT_EQ(presses[1].second & XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_CONTROL);
  // The history's own write is not captured.
  scheduler_->advance(SystemClipboardHistory::kPollPeriod);
  EXPECT_EQ(history.entries().size(), 2u);
  EXPECT_EQ(history.entries().front().id, text.id);
}

}  // namespace
}  // namespace ostravane_app::clipboard_testing
