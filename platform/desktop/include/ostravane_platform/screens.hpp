#pragma once
// The screens, the pointer, and the application's activation policy.

#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

namespace ostravane_platform {

struct ScreenInfo {
  QRect frame;
  QRect visible;  // less the panels and docks
  double scale = 1;
  bool operator==(const ScreenInfo&) const = default;
};

class Screens {
 public:
  virtual ~Screens() = default;
  virtual std::vector<ScreenInfo> all() const = 0;
  // The screen with the pointer (else the primary one).
  virtual std::optional<ScreenInfo> current() const = 0;
  virtual QPoint pointer() const = 0;
};

class DesktopScreens final : public Screens {
 public:
  std::vector<ScreenInfo> all() const override;
  std::optional<ScreenInfo> current() const override;
  QPoint pointer() const override;
};

// Whether the application shows in the task bar and the window switcher.
// Linux windows are there anyway; the choice is kept for those who ask.
class ActivationPolicy {
 public:
  enum class Policy { regular, accessory };
  void set(Policy policy) { policy_ = policy; }
  Policy current() const { return policy_; }

 private:
  Policy policy_ = Policy::accessory;
};

}  // namespace ostravane_platform
