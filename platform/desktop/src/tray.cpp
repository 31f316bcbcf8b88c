/*
 * Shows a QML panel together with a system tray icon, in one of two modes fixed at construction.
 * With a tray, the panel is a frameless pop-up placed next to the icon, toggled by clicking it and
 * hidden when it loses activation; without one, it is an ordinary window. Nothing appears until
 * start() is called. Showing and hiding go through show_panel and hide_panel, which emit the
 * matching signals, and changes to symbol or rotation end in refresh_icon, which redraws from the
 * current state.
 */
#include "ostravane_platform/tray.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTransform>

#include "ostravane_platform/symbol_catalog.hpp"

namespace ostravane_platform {
namespace {

constexpr int kIconSize = 22;
constexpr int kSpinStepMs = 80;
// A full turn takes 360 / 30 = 12 steps, so 12 * 80 ms = 960 ms.
constexpr int kSpinStepDegrees = 30;
constexpr int kPanelGap = 4;

}  // namespace

// has_tray_ is read once here, so a tray that comes or goes later does not switch the mode.
Tray::Tray(QQmlEngine& engine, QUrl panel, QVariantMap properties, QObject* parent)
    : QObject(parent), has_tray_(QSystemTrayIcon::isSystemTrayAvailable()) {
  panel_ = std::make_unique<QQuickView>(&engine, nullptr);
  panel_->setResizeMode(QQuickView::SizeViewToRootObject);
  panel_->setTitle(QStringLiteral("Ostravane"));
  if (has_tray_) {
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // A pop-up: it goes when the person turns to anything else.
    connect(panel_.get(), &QWindow::activeChanged, this, [this] {
      // Hiding can itself change the activation, so the visibility test leaves a panel that is
      // already hidden alone.
      if (!panel_->isActive() && panel_->isVisible()) hide_panel();
    });
  }
  // The initial properties must be in place before setSource, because they are applied while the
  // root object is created.
  panel_->setInitialProperties(properties);
  panel_->setSource(panel);

  spin_ = new QTimer(this);
  spin_->setInterval(kSpinStepMs);
  connect(spin_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + kSpinStepDegrees) % 360;
    refresh_icon();
  });

  menu_ = std::make_unique<QMenu>();
  QAction* quit = menu_->addAction(QStringLiteral("Quit Ostravane"));
  connect(quit, &QAction::triggered, this, &Tray::quit_requested);

  icon_ = std::make_unique<QSystemTrayIcon>();
  // The tray icon does not take ownership of the menu, so menu_ has to keep it alive.
  icon_->setContextMenu(menu_.get());
  icon_->setToolTip(QStringLiteral("Ostravane"));
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) toggle_panel();
          });
  refresh_icon();
}

Tray::~Tray() {
  if (icon_) icon_->hide();
}

void Tray::start() {
  if (has_tray_) {
    icon_->show();
  } else {
    show_panel();
  }
}

void Tray::reopen() {
  if (!has_tray_) show_panel();
}

void Tray::set_symbol(const std::string& symbol) {
  symbol_ = symbol;
  refresh_icon();
}

// Starting leaves the icon as it is until the first timer tick. Any other combination, including
// busy without animation, stops the timer and puts the icon upright again.
void Tray::set_busy(bool busy, bool animate) {
  busy_ = busy;
  if (busy && animate) {
    spin_->start();
  } else {
    spin_->stop();
    angle_ = 0;
    refresh_icon();
  }
}

void Tray::set_tool_tip(const QString& text) { icon_->setToolTip(text); }

void Tray::refresh_icon() {
  // A one-colour mark: dark on a light panel and light on a dark one.
  const bool dark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
  // The symbol is rendered again only when its name or the light/dark choice changes; a spin step
  // reuses drawn_ and rotates a copy, so smoothing losses do not add up.
  if (drawn_.isNull() || drawn_symbol_ != symbol_ || drawn_dark_ != dark) {
    drawn_ = SymbolCatalog::render(symbol_, kIconSize * 2, dark ? Qt::white : Qt::black);
    drawn_symbol_ = symbol_;
    drawn_dark_ = dark;
  }
  QImage image = drawn_;
  if (angle_ != 0) {
    image = image.transformed(QTransform().rotate(angle_), Qt::SmoothTransformation);
    // Rotation enlarges the image to its bounding box: 44 pixels at 30 degrees become about 60, so
    // about 8 are cut from each side to keep the icon from changing size as it turns.
    const QRect middle((image.width() - kIconSize * 2) / 2, (image.height() - kIconSize * 2) / 2,
                       kIconSize * 2, kIconSize * 2);
    image = image.copy(middle);
  }
  icon_->setIcon(QIcon(QPixmap::fromImage(image)));
}

QPoint Tray::panel_position(const QPoint& pointer) const {
  const QRect icon = has_tray_ ? icon_->geometry() : QRect();
  const QSize size = panel_->size();
  QPoint at = icon.isValid()
                  ? QPoint(icon.center().x() - size.width() / 2, icon.bottom() + kPanelGap)
                  : QPoint(pointer.x() - size.width() / 2, pointer.y() + kPanelGap);
  const QPoint anchor = icon.isValid() ? icon.center() : pointer;
  if (QScreen* screen = QGuiApplication::screenAt(anchor)) {
    const QRect area = screen->availableGeometry();
    // Below the anchor when it fits, else above it; always within the area.
    if (at.y() + size.height() > area.bottom()) {
      at.setY((icon.isValid() ? icon.top() : pointer.y()) - kPanelGap - size.height());
    }
    // std::clamp needs its upper bound to be no lower than its lower one. The inner max ensures
    // that for a panel larger than the area, which then starts at the left or top edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
  }
  return at;
}

void Tray::show_panel() {
  if (has_tray_) panel_->setPosition(panel_position(QCursor::pos()));
  panel_->show();
  panel_->raise();
  panel_->requestActivate();
  emit panel_shown();
}

void Tray::hide_panel() {
  // Returning early keeps panel_hidden to one signal per actual hide.
  if (!panel_->isVisible()) return;
  panel_->hide();
  emit panel_hidden();
}

void Tray::toggle_panel() {
  if (panel_visible()) {
    hide_panel();
  } else {
    show_panel();
  }
}

bool Tray::panel_visible() const { return panel_->isVisible(); }

}  // namespace ostravane_platform
