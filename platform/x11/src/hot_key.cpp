/*
 * Grabs Space with the chosen modifiers on the root window and runs the action at each matching
 * press. register_key stores the keycode and modifiers it grabbed; read_events compares presses
 * with them, and unregister releases the grabs by them. A socket notifier on the shared connection
 * brings the presses in through Qt's event loop.
 */
#include "ostravane_platform/hot_key.hpp"

#include <xcb/xcb.h>

#include <QSocketNotifier>
#include <array>
#include <cstdlib>
#include <memory>

#include "ostravane_platform/x11_windows.hpp"

namespace ostravane_platform {
namespace {

constexpr xcb_keysym_t kSpace = 0x20;
// A grab matches the modifier state exactly, so Alt+Space with Caps Lock on needs a grab of its
// own. The four masks cover neither lock, each one alone and both.
constexpr uint16_t kLocks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

struct Raw {
  HotKeyChoice choice;
  std::string_view text;
  uint16_t modifiers;
};
// Both text conversions and register_key read this table, so a new choice needs a row here.
constexpr std::array kChoices = {
    Raw{HotKeyChoice::option_space, "optionSpace", XCB_MOD_MASK_1},
    Raw{HotKeyChoice::control_option_space, "controlOptionSpace",
        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1},
    Raw{HotKeyChoice::shift_command_space, "shiftCommandSpace",
        XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4},
    Raw{HotKeyChoice::off, "off", 0},
};

}  // namespace

std::optional<HotKeyChoice> hot_key_choice(std::string_view raw) {
  for (const auto& c : kChoices) {
    if (c.text == raw) return c.choice;
  }
  return std::nullopt;
}

std::string_view raw_value(HotKeyChoice choice) {
  for (const auto& c : kChoices) {
    if (c.choice == choice) return c.text;
  }
  return "off";
}

HotKey::HotKey(std::function<void()> action, QObject* parent)
    : QObject(parent), action_(std::move(action)) {}

HotKey::~HotKey() { unregister(); }

bool HotKey::register_key(HotKeyChoice choice) {
  // Done before anything can fail, so a false result leaves no key grabbed, not even the old one.
  unregister();
  if (choice == HotKeyChoice::off) return true;
  xcb_connection_t* c = x11::connection();
  if (c == nullptr) return false;
  const xcb_keycode_t code = x11::keycode(kSpace);
  if (code == 0) return false;
  uint16_t modifiers = 0;
  for (const auto& raw : kChoices) {
    if (raw.choice == choice) modifiers = raw.modifiers;
  }
  // Every lock variant, each checked: one refused grab refuses the key.
  std::array<xcb_void_cookie_t, std::size(kLocks)> cookies{};
  for (std::size_t i = 0; i < std::size(kLocks); ++i) {
    cookies[i] = xcb_grab_key_checked(c, 1, x11::root(), modifiers | kLocks[i], code,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  bool refused = false;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      refused = true;
      std::free(error);
    }
  }
  // Stored before a refusal is handled, because unregister works from these fields: if three of
  // the four grabs succeeded, it releases those three.
  keycode_ = code;
  modifiers_ = modifiers;
  grabbed_ = true;
  if (refused) {
    unregister();
    return false;
  }
  // Made once and then only switched on and off, since the connection stays the same for the life
  // of the process.
  if (notifier_ == nullptr) {
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { read_events(); });
  }
  notifier_->setEnabled(true);
  return true;
}

void HotKey::unregister() {
  if (!grabbed_) return;
  grabbed_ = false;
  xcb_connection_t* c = x11::connection();
  // Only our own grabs go: a refused variant belongs to another client,
  // and ungrabbing it from this connection does nothing to theirs.
  for (uint16_t lock : kLocks) {
    xcb_ungrab_key(c, static_cast<xcb_keycode_t>(keycode_), x11::root(),
                   static_cast<uint16_t>(modifiers_ | lock));
  }
  xcb_flush(c);
  if (notifier_ != nullptr) notifier_->setEnabled(false);
}

void HotKey::read_events() {
  xcb_connection_t* c = x11::connection();
  // One wake-up can stand for several events, so the queue is emptied. grabbed_ is read again for
  // each, so presses still queued after the action unregisters the key are dropped.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS && grabbed_) {
      const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
      // The lock bits go before comparing: Alt+Space with Caps Lock arrives as 0x0a and becomes
      // 0x08, the stored Alt mask.
      const uint16_t state = press->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
      if (press->detail == keycode_ && state == modifiers_ && action_) action_();
    }
    std::free(event);
  }
}

}  // namespace ostravane_platform
