/*
 * Puts the launcher in a frameless window that is hidden rather than destroyed, so its state
 * survives between uses. The functions in search_panel decode keys, decide when to start over and
 * compute the window's place from their arguments alone. SearchPanel owns the launcher, its view
 * model, the window and, if asked for, the loaded view. show() resets, aims, sizes, places and
 * activates in that order; after that, key presses pass through eventFilter() to handle_key(), and
 * a lost activation hides the window.
 */
#include "ostravane_app_launcher_view/search_panel.hpp"

#include <unistd.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <array>
#include <cmath>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app_clipboard/clip_presentation.hpp"
#include "ostravane_app_launcher_view/launcher_view_model.hpp"
#include "ostravane_kit/search_results.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/x11_windows.hpp"

namespace ostravane_app {
namespace search_panel {

using ostravane_platform::ScreenInfo;

// The physical key decides when its scan code is known, so the shortcuts work in a layout that has
// no Latin letters. The Qt key is used just when the scan code is 0.
Decoded decode(const KeyPress& press) {
  // X keycodes (evdev + 8) by position, the same with every layout.
  struct Code {
    unsigned code;
    Key key;
    int digit;
  };
  static constexpr std::array kCodes{
      Code{116, Key::down, 0}, Code{111, Key::up, 0},   Code{36, Key::ret, 0},
      Code{104, Key::ret, 0},  Code{23, Key::tab, 0},   Code{65, Key::space, 0},
      Code{9, Key::escape, 0}, Code{41, Key::f, 0},     Code{29, Key::y, 0},
      Code{59, Key::comma, 0}, Code{57, Key::n, 0},     Code{10, Key::digit, 1},
      Code{11, Key::digit, 2}, Code{12, Key::digit, 3}, Code{13, Key::digit, 4},
      Code{14, Key::digit, 5}, Code{15, Key::digit, 6},
  };
  if (press.scan_code != 0) {
    for (const auto& c : kCodes) {
      if (c.code == press.scan_code) return {c.key, c.digit};
    }
    // A scan code outside the table is not looked up by its Qt key; it comes back as an empty
    // Decoded.
    return {};
  }
  switch (press.key) {
    case Qt::Key_Down:
      return {Key::down};
    case Qt::Key_Up:
      return {Key::up};
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return {Key::ret};
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab.
    case Qt::Key_Backtab:
      return {Key::tab};
    case Qt::Key_Space:
      return {Key::space};
    case Qt::Key_Escape:
      return {Key::escape};
    case Qt::Key_F:
      return {Key::f};
    case Qt::Key_Y:
      return {Key::y};
    case Qt::Key_Comma:
      return {Key::comma};
    case Qt::Key_N:
      return {Key::n};
    default:
      break;
  }
  // Relies on the digit keys being consecutive: Key_4 - Key_1 + 1 gives 4.
  if (press.key >= Qt::Key_1 && press.key <= Qt::Key_6)
    return {Key::digit, press.key - Qt::Key_1 + 1};
  return {};
}

// Returns true when the key was used up. On false the event goes on to the window, which is how
// plain letters such as f, y and n still reach the text field.
bool handle_key(LauncherModel& launcher, const KeyPress& press, const std::function<void()>& hide) {
  const Decoded d = decode(press);
  SearchModel& search = launcher.search();
  const auto selected = launcher.selected_item();
  const bool hit = selected && selected->hit;
  const bool actions = launcher.showing_actions();
  switch (d.key) {
    case Key::down:
      launcher.move(1);
      return true;
    case Key::up:
      launcher.move(-1);
      return true;
    case Key::ret:
      // Ctrl opens a file result or copies a clip. With the actions showing, Ctrl makes no
      // difference and the selection is run.
      if (press.ctrl && hit && !actions) {
        search.open_selected();
      } else if (press.ctrl && selected && selected->clip && !actions) {
        launcher.copy_selected_clip();
      } else {
        launcher.run_selected();
      }
      return true;
    case Key::tab:
      launcher.toggle_actions();
      return true;
    case Key::space:
      // Previews just while browsing; otherwise the space is left to be typed into the query.
      if (!press.ctrl && hit && search.browsing() && !actions) {
        search.preview_selected();
        return true;
      }
      return false;
    case Key::escape:
      // The launcher gets the first turn, and the panel hides when it had nothing to step back
      // from. hide may be an empty function, hence the test.
      if (!launcher.escape() && hide) hide();
      return true;
    case Key::f:
      if (!press.ctrl) return false;
      search.search_in_finder();
      return true;
    case Key::y:
      if (!press.ctrl || !hit) return false;
      search.preview_selected();
      return true;
    case Key::comma:
      if (!press.ctrl) return false;
      if (hide) hide();
      launcher.app().open_settings(std::nullopt);
      return true;
    case Key::n:
      if (!press.ctrl || launcher.route().kind != LauncherRoute::Kind::spaces) return false;
      launcher.new_space();
      return true;
    case Key::digit: {
      // 6 is no kind.
      const auto& kinds = ostravane_kit::SearchResults::kAllKinds;
      // Digits count from 1 and the kinds from 0, so Ctrl+2 picks kinds[1].
      if (!press.ctrl || d.digit < 1 || d.digit > static_cast<int>(kinds.size())) return false;
      search.set_kind(kinds[static_cast<std::size_t>(d.digit - 1)]);
      return true;
    }
    case Key::other:
      break;
  }
  return false;
}

// In seconds. A missing or NaN preference gives 90; a negative one is passed on, and pops() takes
// it as never.
double pop_delay(const Prefs& prefs) {
  const auto value = prefs.number("launcherPopToRoot");
  if (!value || std::isnan(*value)) return 90;
  return *value;
}

// Without a hide time there was no pause to measure. With a delay of 90, a panel hidden at 10000
// ms pops from 100000 ms on; a delay of 0 pops at every show after a hide.
bool pops(std::optional<std::chrono::milliseconds> hidden_at, std::chrono::milliseconds now,
          double delay_seconds) {
  if (!hidden_at || delay_seconds < 0) return false;
  return static_cast<double>((now - *hidden_at).count()) >= delay_seconds * 1000;
}

namespace {
// Halves away from zero.
double rounded(double v) { return std::round(v); }
}  // namespace

// Works with y growing upwards and f as the full frame, v as the visible part. For a frame of
// 1920x1080, a visible part of height 1050 from y 0 and a panel of 700x400, x is 960 - 350 = 610
// and y is 525 - 200 + 63 = 388.
QPointF origin(const QRectF& f, const QRectF& v, QSizeF panel) {
  const double w = panel.width();
  const double h = panel.height();
  const double x = rounded(f.x() + f.width() / 2 - w / 2);
  double y = v.y() + v.height() / 2 - h / 2 + 0.06 * v.height();
  // Keeps the panel's top inside the visible part. At a height of 1000 the formula gives 88, which
  // is cut to 50; a panel taller than the visible part runs over at the bottom.
  y = std::min(y, v.y() + v.height() - h);
  return {x, rounded(y)};
}

// Flips y about p. With p = 1080, a rectangle at y 30 and 1050 high gets y 0. The sum is used
// because QRect::bottom() is one less than y plus height.
QRectF from_top_left(const QRect& rect, double p) {
  return {static_cast<double>(rect.x()), p - (rect.y() + rect.height()),
          static_cast<double>(rect.width()), static_cast<double>(rect.height())};
}

// The way back: y 388 with a height of 400 and p = 1080 gives 1080 - 788 = 292 from the top.
QPoint to_top_left(QPointF at, QSizeF panel, double p) {
  return {static_cast<int>(at.x()), static_cast<int>(p - (at.y() + panel.height()))};
}

std::optional<QPoint> placement(const std::vector<ScreenInfo>& screens, QPoint pointer,
                                QSizeF panel) {
  if (screens.empty()) return std::nullopt;
  auto screen =
      std::ranges::find_if(screens, [&](const auto& s) { return s.frame.contains(pointer); });
  // A pointer that is on none of the screens falls back to the first.
  if (screen == screens.end()) screen = screens.begin();
  // The first screen's height serves for every screen, and the same value has to be used on the
  // way there and back, or the flips would not cancel out.
  const double p = screens.front().frame.height();
  const QPointF at =
      origin(from_top_left(screen->frame, p), from_top_left(screen->visible, p), panel);
  return to_top_left(at, panel, p);
}

// Converts the screens with the same flip as placement(). out.empty() is read before the push, so
// it is true for the first screen alone.
std::vector<ostravane_platform::LayoutScreen> layout_screens(
    const std::vector<ScreenInfo>& screens) {
  std::vector<ostravane_platform::LayoutScreen> out;
  if (screens.empty()) return out;
  const double p = screens.front().frame.height();
  for (const auto& s : screens)
    out.push_back({from_top_left(s.frame, p), from_top_left(s.visible, p), out.empty()});
  return out;
}

}  // namespace search_panel

SearchPanel::SearchPanel(AppModel& app, SearchPanelServices services, QObject* parent)
    : QObject(parent), app_(app), services_(std::move(services)) {
  if (services_.own_pid == 0) services_.own_pid = static_cast<long>(::getpid());
  // One clock for the panel and the launcher: the given one, or a new one that is written back
  // into the services before the launcher is built from them.
  clock_ = services_.launcher.scheduler;
  if (!clock_) clock_ = std::make_shared<ostravane_kit::MainQueueScheduler>();
  services_.launcher.scheduler = clock_;
  launcher_ = std::make_unique<LauncherModel>(app_, services_.launcher);
  view_ = std::make_unique<LauncherViewModel>(
      *launcher_, LauncherViewServices{.workspace = services_.launcher.workspace,
                                       .clip_images = services_.clip_images});

  window_ = std::make_unique<QQuickWindow>();
  window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                    Qt::NoDropShadowWindowHint);
  QSurfaceFormat format = window_->format();
  // The alpha channel has to be requested before the native window exists, and the transparent
  // colour needs it.
  format.setAlphaBufferSize(8);
  window_->setFormat(format);
  window_->setColor(Qt::transparent);
  window_->resize(kWidth, kHeight);
  window_->setTitle(QStringLiteral("Ostravane"));
  window_->installEventFilter(this);
  // activated_ is cleared by show() and set once the activation really arrives.
  connect(window_.get(), &QWindow::activeChanged, this, [this] {
    if (window_->isActive()) {
      activated_ = true;
    } else if (activated_) {
      // Only a loss of the activation this show had: the toolkit tells a
      // deactivation late, and one from before a quick show again would
      // hide the panel just shown.
      resigned();
    }
  });

  // Without a view content_ stays null, and show() then keeps the default size.
  if (services_.load_view) {
    register_launcher_view_types();
    engine_ = std::make_unique<QQmlEngine>();
    // The symbols and clip images are installed before the component is created, as the view may
    // ask for them while it loads.
    ostravane_platform::SymbolCatalog::install(*engine_);
    install_clip_images(*engine_, services_.clip_images);
    QQmlComponent component(engine_.get(),
                            QUrl(QStringLiteral("qrc:/qt-project.org/imports/Ostravane/Launcher/"
                                                "LauncherView.qml")));
    // Passed as an initial property, so the bindings find the model at their first evaluation.
    QObject* made = component.createWithInitialProperties(
        {{"model", QVariant::fromValue<QObject*>(view_.get())}});
    content_ = qobject_cast<QQuickItem*>(made);
    if (content_ != nullptr) {
      // The parent item makes the content visible in the window; the QObject parent makes the
      // window's content item its owner.
      content_->setParentItem(window_->contentItem());
      content_->setParent(window_->contentItem());
    } else {
      // Null or an object that is no item; deleting null does nothing. The window then stays
      // without content.
      delete made;
      qWarning("ostravane: the launcher's view did not load: %s",
               qPrintable(component.errorString()));
    }
  }
}

SearchPanel::~SearchPanel() {
  // The view goes before the models it binds to.
  window_.reset();
  // The view model goes before the launcher it was built on.
  engine_.reset();
  view_.reset();
  launcher_.reset();
}

bool SearchPanel::visible() const { return window_ && window_->isVisible(); }

void SearchPanel::show() {
  // 1. Back to the first page after a long enough pause.
  if (search_panel::pops(hidden_at_, clock_->now(), search_panel::pop_delay(launcher_->prefs())))
    launcher_->reset();
  // Cleared so that showing an already visible panel does not count as a return from a pause.
  hidden_at_.reset();
  // 2. The application the launcher acts on; read before the panel takes
  // the activation.
  if (services_.launcher.workspace) {
    // When this program itself is in front, the earlier target is kept.
    if (auto front = services_.launcher.workspace->frontmost_app();
        front && front->pid != services_.own_pid) {
      launcher_->set_target_app(std::move(front));
    }
  }
  // 3-5. The content's fitting size, then the place on the pointer's
  // screen.
  if (content_ != nullptr && content_->implicitWidth() > 0 && content_->implicitHeight() > 0) {
    // Done before the placing, which centres the window by its current size.
    window_->resize(static_cast<int>(content_->implicitWidth()),
                    static_cast<int>(content_->implicitHeight()));
    content_->setSize(QSizeF(content_->implicitWidth(), content_->implicitHeight()));
  }
  if (services_.screens) {
    if (const auto at =
            search_panel::placement(services_.screens->all(), services_.screens->pointer(),
                                    QSizeF(window_->width(), window_->height())))
      window_->setPosition(*at);
  }
  // 6. Shown, raised and active, on every desktop and above the others.
  if (QGuiApplication::platformName() == QLatin1String("xcb") && !window_->isVisible())
    ostravane_platform::x11::keep_on_all_desktops_above(
        static_cast<xcb_window_t>(window_->winId()));
  // Cleared before the window shows, so a late deactivation from the previous show is ignored
  // until a new activation has come.
  activated_ = false;
  window_->show();
  window_->raise();
  window_->requestActivate();
  // 7. The cursor into the search field.
  launcher_->raise_focus();
  // 8. The key filter, once.
  filtering_ = true;
}

// The time is taken just when the panel is visible, so a second call does not restart the pause
// that pops() measures.
void SearchPanel::order_out() {
  if (visible()) hidden_at_ = clock_->now();
  if (window_) window_->hide();
}

// Unlike order_out(), also stops the key handling until the next show().
void SearchPanel::dismiss() {
  filtering_ = false;
  order_out();
}

void SearchPanel::resigned() {
  if (visible()) order_out();
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.get()) return false;
  if (event->type() == QEvent::Close) {
    // Closed: hidden, kept.
    event->ignore();
    order_out();
    return true;
  }
  // Key presses that are not filtered go to the window untouched.
  if (event->type() != QEvent::KeyPress || !filtering_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const search_panel::KeyPress press{key->key(), key->nativeScanCode(),
                                     key->modifiers().testFlag(Qt::ControlModifier)};
  // hide is order_out() here, not dismiss(), so the filter stays on. A result of true ends the
  // event, and the view does not see the key.
  return search_panel::handle_key(*launcher_, press, [this] { order_out(); });
}

}  // namespace ostravane_app
