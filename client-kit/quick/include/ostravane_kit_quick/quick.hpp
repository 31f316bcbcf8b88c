#pragma once
// The client kit's Qt Quick module "Ostravane.Kit" 1.0:
//   Motion               the durations, animations and row transition (singleton)
//   FreshHighlightState  a row's flash state over the main queue
//   FreshHighlight       the highlight layer of a row (put it in the row's background)
//   SymbolReplace        an image that cross-fades when its source changes
//   SymbolBounce         an image that bounces when `value` changes
//   BusySymbol           an image that turns while `busy`

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariantMap>
#include <memory>

#include "ostravane_kit/fresh_highlight.hpp"

namespace ostravane_kit {

// Registers the module's types (declared with qt_add_qml_module, its files
// under qrc:/qt-project.org/imports/Ostravane/Kit/); call before loading QML
// that imports it or looking its types up. Once is enough; again does nothing.
void register_quick_types();

// Motion as QML reads it. Each animation is a map: "curve" ("easeOut",
// "easeInOut", "linear", "bezier", "spring"), "duration" (ms), "easing" (an
// easing curve for NumberAnimation), and for a spring "spring" and "damping"
// for SpringAnimation. Read at each call, so the reduced forms follow the
// setting.
class MotionObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Motion)
  QML_SINGLETON
  Q_PROPERTY(int instant READ instant CONSTANT)
  Q_PROPERTY(int quick READ quick CONSTANT)
  Q_PROPERTY(int medium READ medium CONSTANT)
  Q_PROPERTY(int slow READ slow CONSTANT)
  Q_PROPERTY(int highlight READ highlight CONSTANT)

 public:
  using QObject::QObject;
  int instant() const;
  int quick() const;
  int medium() const;
  int slow() const;
  int highlight() const;

  Q_INVOKABLE bool reduced() const;
  Q_INVOKABLE QVariantMap enter() const;
  Q_INVOKABLE QVariantMap exit() const;
  Q_INVOKABLE QVariantMap move() const;
  Q_INVOKABLE QVariantMap spring() const;
  Q_INVOKABLE QVariantMap progress() const;
  // "fadeIn", "moveInFromTop", "fadeOut" as truth values.
  Q_INVOKABLE QVariantMap rowTransition() const;
};

class FreshHighlightState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool fresh READ fresh WRITE setFresh NOTIFY freshChanged)
  Q_PROPERTY(bool lit READ lit NOTIFY litChanged)
  Q_PROPERTY(bool fading READ fading NOTIFY litChanged)
  Q_PROPERTY(int fadeDuration READ fadeDuration CONSTANT)

 public:
  explicit FreshHighlightState(QObject* parent = nullptr);
  // Over another scheduler (tests).
  FreshHighlightState(Scheduler& scheduler, QObject* parent = nullptr);

  bool fresh() const;
  void setFresh(bool fresh);
  bool lit() const { return highlight_.lit(); }
  // The last change was the fade, which animates.
  bool fading() const { return fading_; }
  int fadeDuration() const { return static_cast<int>(FreshHighlight::kFade.count()); }

  // The row is on screen.
  Q_INVOKABLE void appeared();

 signals:
  void freshChanged();
  void litChanged();

 private:
  std::unique_ptr<MainQueueScheduler> own_;
  FreshHighlight highlight_;
  bool fading_ = false;
  bool appeared_ = false;
  bool pending_fresh_ = false;
};

}  // namespace ostravane_kit
