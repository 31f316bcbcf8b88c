#include "ostravane_app_qml/design.hpp"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <vector>

#include "ostravane_platform/text.hpp"

// Written by the module's build (qt_add_qml_module): registers its types.
void qml_register_types_Ostravane_Design();

namespace ostravane_app {
namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(r, g, b, 1.0); }

Appearance g_appearance = Appearance::follow;
std::optional<bool> g_desktop_dark;
// The live palettes (one per engine), told when the appearance changes.
std::vector<DesignPalette*>& palettes() {
  static std::vector<DesignPalette*> all;
  return all;
}

QPalette palette() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
             ? QGuiApplication::palette()
             : QPalette();
}

}  // namespace

DesignPalette::DesignPalette(QObject* parent) : QObject(parent) {
  // A change of the desktop's palette changes the appearance that follows it.
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
  palettes().push_back(this);
}

DesignPalette::~DesignPalette() { std::erase(palettes(), this); }

void DesignPalette::set_appearance(Appearance appearance) {
  if (appearance == g_appearance) return;
  g_appearance = appearance;
  for (auto* palette : std::vector(palettes())) emit palette->changed();
}

Appearance DesignPalette::appearance() { return g_appearance; }

void DesignPalette::set_desktop_dark(std::optional<bool> dark) {
  if (dark == g_desktop_dark) return;
  g_desktop_dark = dark;
  for (auto* palette : std::vector(palettes())) emit palette->changed();
}

bool DesignPalette::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() &&
      event->type() == QEvent::ApplicationPaletteChange) {
    emit changed();
  }
  return QObject::eventFilter(watched, event);
}

bool DesignPalette::dark() const {
  if (dark_) return *dark_;
  if (g_appearance != Appearance::follow) return g_appearance == Appearance::dark;
  if (g_desktop_dark) return *g_desktop_dark;
  return palette().color(QPalette::Window).lightnessF() < 0.5;
}

void DesignPalette::setDark(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  emit changed();
}

void DesignPalette::resetDark() {
  dark_.reset();
  emit changed();
}

QColor DesignPalette::accent() const {
  return dark() ? rgb(0.42, 0.584, 1.0) : rgb(0.184, 0.42, 1.0);
}
QColor DesignPalette::ink() const {
  return dark() ? rgb(0.96, 0.96, 0.96) : rgb(0.04, 0.04, 0.047);
}
QColor DesignPalette::onInk() const { return dark() ? QColor(Qt::black) : QColor(Qt::white); }
QColor DesignPalette::success() const { return rgb(0.16, 0.66, 0.38); }
QColor DesignPalette::warning() const {
  return dark() ? QColor(255, 159, 10) : QColor(255, 149, 0);
}
QColor DesignPalette::danger() const { return dark() ? QColor(255, 69, 58) : QColor(255, 59, 48); }

QColor DesignPalette::surface() const {
  // The palette's own while it agrees with the appearance; a plain one when
  // the appearance was set against it.
  const QColor base = palette().color(QPalette::Base);
  if ((base.lightnessF() < 0.5) == dark()) return base;
  return dark() ? QColor(30, 30, 30) : QColor(Qt::white);
}

QColor DesignPalette::window() const {
  // Alike: the palette's window colour while it agrees with the appearance.
  const QColor window = palette().color(QPalette::Window);
  if ((window.lightnessF() < 0.5) == dark()) return window;
  return dark() ? QColor(30, 30, 30) : QColor(245, 245, 247);
}

QColor DesignPalette::primary() const {
  const QColor text = palette().color(QPalette::WindowText);
  if ((text.lightnessF() >= 0.5) == dark()) return text;
  return dark() ? QColor(Qt::white) : QColor(Qt::black);
}

QColor DesignPalette::secondary() const { return alpha(primary(), 0.55); }
QColor DesignPalette::tertiary() const { return alpha(primary(), 0.3); }
QColor DesignPalette::hairline() const { return alpha(primary(), 0.08); }
QColor DesignPalette::wash() const { return alpha(primary(), 0.05); }

QColor DesignPalette::material() const {
  return dark() ? QColor::fromRgbF(0.16, 0.16, 0.17, 0.92)
                : QColor::fromRgbF(0.98, 0.98, 0.98, 0.92);
}

QColor DesignPalette::alpha(const QColor& color, double opacity) const {
  QColor out = color;
  out.setAlphaF(static_cast<float>(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
  return out;
}

QString DesignPalette::text(const QString& english) const {
  return QString::fromStdString(ostravane_platform::localized(english.toStdString()));
}

QVariantMap DesignPalette::fileDragData(const QUrl& url) const {
  if (!url.isValid() || !url.isLocalFile()) return {};
  const QFileInfo file(url.toLocalFile());
  if (!file.exists()) return {};
  const QUrl absolute = QUrl::fromLocalFile(file.absoluteFilePath());
  return {{"text/uri-list", absolute.toString(QUrl::FullyEncoded) + "\r\n"}};
}

void register_design_types() {
  // At once rather than at the first import, so that C++ finds the types
  // (the singleton's id) before any QML is loaded; an import then sees the
  // module registered. The call also keeps the module's registration in
  // the program, the library being static.
  static const bool done = (qml_register_types_Ostravane_Design(), true);
  Q_UNUSED(done);
}

}  // namespace ostravane_app
