/*
 * Takes snapshots of Qt's screens as plain ScreenInfo values, which do not follow later changes of
 * resolution or layout.
 */
#include "ostravane_platform/screens.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace ostravane_platform {
namespace {

ScreenInfo info(const QScreen& screen) {
  return {screen.geometry(), screen.availableGeometry(), screen.devicePixelRatio()};
}

}  // namespace

std::vector<ScreenInfo> DesktopScreens::all() const {
  std::vector<ScreenInfo> out;
  for (const QScreen* screen : QGuiApplication::screens()) out.push_back(info(*screen));
  return out;
}

std::optional<ScreenInfo> DesktopScreens::current() const {
  const QScreen* screen = QGuiApplication::screenAt(pointer());
  // screenAt gives null when the pointer lies on no screen; the primary screen stands in, and with
  // no screen at all the result is nullopt.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return info(*screen);
}

QPoint DesktopScreens::pointer() const { return QCursor::pos(); }

}  // namespace ostravane_platform
