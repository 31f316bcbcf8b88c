#pragma once
// The launcher's global shortcut: Space with the chosen modifiers, grabbed
// on the X server's root window so that it reaches this process whichever
// window is active.

#include <QObject>
#include <functional>
#include <optional>
#include <string_view>

class QSocketNotifier;

namespace ostravane_platform {

enum class HotKeyChoice { option_space, control_option_space, shift_command_space, off };

// From the stored raw values "optionSpace", "controlOptionSpace",
// "shiftCommandSpace" and "off"; any other text gives nothing.
std::optional<HotKeyChoice> hot_key_choice(std::string_view raw);
std::string_view raw_value(HotKeyChoice choice);

// What the application asks of its shortcut (a fake records it in tests).
class HotKeyRegistrar {
 public:
  virtual ~HotKeyRegistrar() = default;
  virtual bool register_key(HotKeyChoice choice) = 0;
  virtual void unregister() = 0;
};

class HotKey final : public QObject, public HotKeyRegistrar {
  Q_OBJECT
 public:
  // `action` runs on the main thread at each press of the registered key.
  explicit HotKey(std::function<void()> action, QObject* parent = nullptr);
  ~HotKey() override;

  // Drops the current key, then grabs the choice's: Alt+Space, Ctrl+Alt+Space
  // or Shift+Super+Space, each also with Caps Lock and Num Lock on. `off`
  // grabs nothing and is true; otherwise false when another client holds
  // the key, on Wayland or without a display.
  bool register_key(HotKeyChoice choice) override;
  void unregister() override;

 private:
  void read_events();

  std::function<void()> action_;
  QSocketNotifier* notifier_ = nullptr;
  unsigned keycode_ = 0;
  unsigned modifiers_ = 0;
  bool grabbed_ = false;
};

}  // namespace ostravane_platform
