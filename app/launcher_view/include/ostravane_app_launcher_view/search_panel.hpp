#pragma once
// SearchPanel: the launcher's floating panel behind the app model's
// LauncherPanel seam. A frameless, always-on-top tool window with an alpha
// channel, on every desktop and above full-screen windows, dragged by its
// background, hidden (not destroyed) when closed; its content is
// LauncherView over the LauncherModel the panel makes with its services.
// It shows on the screen under the pointer, ready for typing, back on the
// launcher's first page after a long pause; it hides when it loses the
// focus; and its key filter, which sees only this window's key presses
// before the search field does, drives the launcher from the keyboard.
// Main thread only.

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_platform/screens.hpp"
#include "ostravane_platform/window_system.hpp"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace ostravane_app {

class LauncherViewModel;

namespace search_panel {

// A key press as the filter sees it: Qt's key, the X keycode of its
// position (0 without one: offscreen, Wayland) and whether Ctrl was held
// (Shift, Alt and Super are not looked at).
struct KeyPress {
  int key = 0;
  unsigned scan_code = 0;
  bool ctrl = false;
};
// The keys the launcher knows, told by position: the X keycode's table
// first, else Qt's key.
enum class Key { down, up, ret, tab, space, escape, f, y, comma, n, digit, other };
struct Decoded {
  Key key = Key::other;
  int digit = 0;  // 1 to 6 for Key::digit
};
Decoded decode(const KeyPress& press);

// Performs the launcher's command for the key; true when it is used up,
// false when it goes on to the search field. `hide` hides the panel.
bool handle_key(LauncherModel& launcher, const KeyPress& press, const std::function<void()>& hide);

// "launcherPopToRoot" in seconds: 90 when absent or not a number; negative:
// never.
double pop_delay(const Prefs& prefs);
// Whether a show at `now` goes back to the first page.
bool pops(std::optional<std::chrono::milliseconds> hidden_at, std::chrono::milliseconds now,
          double delay_seconds);

// The panel's origin in the screens' coordinates (origin at the primary's
// bottom-left, y up): centred on the frame F, a little above the middle of
// the visible frame V, its top never above V's; halves rounded away from
// zero.
QPointF origin(const QRectF& frame, const QRectF& visible, QSizeF panel);
// Qt's top-left rectangles as the screens' coordinates, and a panel's
// origin back as a top-left position, with P the primary's height.
QRectF from_top_left(const QRect& rect, double primary_height);
QPoint to_top_left(QPointF origin, QSizeF panel, double primary_height);
// Where the panel goes: the screen holding the pointer, else the primary
// (the first); none without a screen.
std::optional<QPoint> placement(const std::vector<ostravane_platform::ScreenInfo>& screens,
                                QPoint pointer, QSizeF panel);

// The desktop's screens (top-left, the primary first) for the window
// layouts: in the screens' coordinates, the primary the main one.
std::vector<ostravane_platform::LayoutScreen> layout_screens(
    const std::vector<ostravane_platform::ScreenInfo>& screens);

}  // namespace search_panel

struct SearchPanelServices {
  LauncherServices launcher;                             // for the panel's LauncherModel
  std::shared_ptr<ostravane_platform::Screens> screens;  // required
  std::filesystem::path clip_images;                     // the history's images
  long own_pid = 0;                                      // this process's (getpid when 0)
  // Makes the window's content: true once LauncherView is on it (the
  // default loads it from "Ostravane.Launcher").
  bool load_view = true;
};

class SearchPanel final : public QObject, public LauncherPanel {
  Q_OBJECT
 public:
  static constexpr int kWidth = 768;
  static constexpr int kHeight = 640;

  SearchPanel(AppModel& app, SearchPanelServices services, QObject* parent = nullptr);
  ~SearchPanel() override;

  LauncherModel* launcher() override { return launcher_.get(); }
  LauncherViewModel* view_model() const { return view_.get(); }
  QQuickWindow* window() const { return window_.get(); }
  QQuickItem* content() const { return content_; }

  void show() override;
  void order_out() override;
  void dismiss() override;
  bool visible() const override;

  // The panel stopped being the active window.
  void resigned();
  bool filtering() const { return filtering_; }
  std::optional<std::chrono::milliseconds> hidden_at() const { return hidden_at_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppModel& app_;
  SearchPanelServices services_;
  std::shared_ptr<ostravane_kit::Scheduler> clock_;
  std::unique_ptr<LauncherModel> launcher_;
  std::unique_ptr<LauncherViewModel> view_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* content_ = nullptr;  // held by the window's content item
  std::optional<std::chrono::milliseconds> hidden_at_;
  bool filtering_ = false;
  bool activated_ = false;  // since the last show
};

}  // namespace ostravane_app
