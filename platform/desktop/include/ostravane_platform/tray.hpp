#pragma once
// The application's place in the desktop's tray: an icon (a symbol of the
// catalog, turning while busy) whose click opens a frameless Qt Quick panel
// under it (or under the pointer when the tray does not say where the icon
// is), hidden again when it loses the focus. Without a tray on the desktop
// the panel opens as an ordinary window instead, at start and whenever the
// application is opened again. The context menu offers Quit.

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <string>

class QQmlEngine;
class QQuickView;
class QSystemTrayIcon;
class QMenu;
class QTimer;

namespace ostravane_platform {

class Tray final : public QObject {
  Q_OBJECT
 public:
  // `panel`: the panel's QML file, loaded in `engine` with these initial
  // properties (the models it shows).
  Tray(QQmlEngine& engine, QUrl panel, QVariantMap properties = {}, QObject* parent = nullptr);
  ~Tray() override;

  // Whether the desktop has a tray (decided at start).
  bool has_tray() const { return has_tray_; }
  // Shows the icon, or, without a tray, the panel's window.
  void start();
  // The application was opened again: without a tray, the window comes back.
  void reopen();

  void set_symbol(const std::string& symbol);
  const std::string& symbol() const { return symbol_; }
  // Turns the icon while busy; `animate` false keeps it still all the same.
  void set_busy(bool busy, bool animate = true);
  bool busy() const { return busy_; }
  void set_tool_tip(const QString& text);

  void show_panel();
  void hide_panel();
  void toggle_panel();
  bool panel_visible() const;
  // The panel as a frameless pop-up (with a tray) or a window (without).
  bool panel_is_popup() const { return has_tray_; }
  QQuickView* panel() const { return panel_.get(); }
  // Where the panel's top-left corner goes: under the icon's rectangle when
  // the tray reports one, else under `pointer`; kept on the screen.
  QPoint panel_position(const QPoint& pointer) const;

 Q_SIGNALS:
  void quit_requested();
  void panel_shown();
  void panel_hidden();

 private:
  void refresh_icon();

  bool has_tray_;
  std::unique_ptr<QQuickView> panel_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  QTimer* spin_ = nullptr;
  std::string symbol_ = "MenuBarIcon";
  bool busy_ = false;
  int angle_ = 0;
  // The mark as last drawn, for its symbol and colour: the spin only turns
  // it.
  QImage drawn_;
  std::string drawn_symbol_;
  bool drawn_dark_ = false;
};

}  // namespace ostravane_platform
