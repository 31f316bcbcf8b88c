#pragma once
// The application's design system as the QML module "Ostravane.Design" 1.0:
//   OV           the palette, resolved for the light or the dark appearance
//                (singleton), and the texts the styles draw
//   Pill, OutlinePill, Filled, Quiet   the button styles (buttons)
//   FieldStyle   the single-line field
//   Panel        the floating card (its children go on the card)
//   StatusChip, KeyHint, ActionHint    the small views
//   BrandMark    the logo tile at any size
//   FileDrag     a row dragged out as the file it stands for
// Each style exposes the metrics it computed (label size, paddings, radius,
// fill opacity...) as properties, so that tests read what it draws.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace ostravane_app {

// Registers the module's types (declared with qt_add_qml_module, its files
// under qrc:/qt-project.org/imports/Ostravane/Design/); call before loading QML
// that imports it or looking its types up. Once is enough; again does nothing.
void register_design_types();

// The application's appearance: the desktop's (follow), or light or dark
// whatever the desktop shows.
enum class Appearance { follow, light, dark };

class DesignPalette : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(OV)
  QML_SINGLETON
  // Set on this palette, else the application's appearance; following the
  // desktop, its stated preference (set_desktop_dark), else dark when the
  // application palette's window colour is dark.
  Q_PROPERTY(bool dark READ dark WRITE setDark RESET resetDark NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor ink READ ink NOTIFY changed)
  Q_PROPERTY(QColor onInk READ onInk NOTIFY changed)
  Q_PROPERTY(QColor success READ success NOTIFY changed)
  Q_PROPERTY(QColor warning READ warning NOTIFY changed)
  Q_PROPERTY(QColor danger READ danger NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  // The window's background (the palette's window colour).
  Q_PROPERTY(QColor window READ window NOTIFY changed)
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)
  Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
  // The faintest label: the primary colour at 0.3.
  Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
  Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
  Q_PROPERTY(QColor wash READ wash NOTIFY changed)
  // The translucent fill standing in for the regular material.
  Q_PROPERTY(QColor material READ material NOTIFY changed)
 public:
  explicit DesignPalette(QObject* parent = nullptr);
  ~DesignPalette() override;

  // The appearance of every palette of the process (main thread); each
  // live palette announces a change.
  static void set_appearance(Appearance appearance);
  static Appearance appearance();
  // What the desktop says it prefers while following it (dark or light);
  // none: the application palette's window colour decides. Each live
  // palette announces a change.
  static void set_desktop_dark(std::optional<bool> dark);

  bool dark() const;
  void setDark(bool dark);
  void resetDark();

  QColor accent() const;
  QColor ink() const;
  QColor onInk() const;
  QColor success() const;
  QColor warning() const;
  QColor danger() const;
  QColor surface() const;
  QColor window() const;
  QColor primary() const;
  QColor secondary() const;
  QColor tertiary() const;
  QColor hairline() const;
  QColor wash() const;
  QColor material() const;

  // `color` at `opacity` (0 to 1) of its own alpha.
  Q_INVOKABLE QColor alpha(const QColor& color, double opacity) const;
  // The localised text for an English key.
  Q_INVOKABLE QString text(const QString& english) const;
  // What a drag of the file at `url` carries, made at the drag's start:
  // its "text/uri-list", or nothing when `url` is not a file that exists.
  Q_INVOKABLE QVariantMap fileDragData(const QUrl& url) const;

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<bool> dark_;
};

}  // namespace ostravane_app
