#include "ostravane_kit_quick/quick.hpp"

#include "ostravane_kit/motion.hpp"

// Written by the module's build (qt_add_qml_module): registers its types.
void qml_register_types_Ostravane_Kit();

namespace ostravane_kit {
namespace {

int ms(double seconds) { return static_cast<int>(seconds * 1000 + 0.5); }

QVariantMap describe(const Motion::Animation& a) {
  QVariantMap map;
  static constexpr const char* kCurves[] = {"easeOut", "easeInOut", "linear", "bezier", "spring"};
  map["curve"] = QString::fromLatin1(kCurves[static_cast<int>(a.curve)]);
  map["duration"] = a.duration_ms();
  map["easing"] = QVariant::fromValue(a.easing());
  if (a.curve == Motion::Animation::Curve::bezier) {
    map["controlPoints"] = QVariantList{a.c1.x(), a.c1.y(), a.c2.x(), a.c2.y()};
  }
  if (a.curve == Motion::Animation::Curve::spring) {
    map["response"] = a.duration;
    map["dampingFraction"] = a.damping_fraction;
    map["spring"] = a.qt_spring();
    map["damping"] = a.qt_damping();
  }
  return map;
}

}  // namespace

int MotionObject::instant() const { return ms(Motion::kInstant); }
int MotionObject::quick() const { return ms(Motion::kQuick); }
int MotionObject::medium() const { return ms(Motion::kMedium); }
int MotionObject::slow() const { return ms(Motion::kSlow); }
int MotionObject::highlight() const { return ms(Motion::kHighlight); }
bool MotionObject::reduced() const { return Motion::reduced(); }
QVariantMap MotionObject::enter() const { return describe(Motion::enter()); }
QVariantMap MotionObject::exit() const { return describe(Motion::exit()); }
QVariantMap MotionObject::move() const { return describe(Motion::move()); }
QVariantMap MotionObject::spring() const { return describe(Motion::spring()); }
QVariantMap MotionObject::progress() const { return describe(Motion::progress()); }

QVariantMap MotionObject::rowTransition() const {
  const auto t = Motion::row_transition();
  return {{"fadeIn", t.fade_in}, {"moveInFromTop", t.move_in_from_top}, {"fadeOut", t.fade_out}};
}

FreshHighlightState::FreshHighlightState(QObject* parent)
    : QObject(parent),
      own_(std::make_unique<MainQueueScheduler>()),
      highlight_(*own_, [this](bool, bool animated) {
        fading_ = animated;
        emit litChanged();
      }) {}

FreshHighlightState::FreshHighlightState(Scheduler& scheduler, QObject* parent)
    : QObject(parent), highlight_(scheduler, [this](bool, bool animated) {
        fading_ = animated;
        emit litChanged();
      }) {}

bool FreshHighlightState::fresh() const { return appeared_ ? highlight_.fresh() : pending_fresh_; }

void FreshHighlightState::setFresh(bool fresh) {
  if (fresh == this->fresh()) return;
  if (appeared_) {
    highlight_.set_fresh(fresh);
  } else {
    pending_fresh_ = fresh;  // waits for the row to come on screen
  }
  emit freshChanged();
}

void FreshHighlightState::appeared() {
  if (appeared_) return;
  appeared_ = true;
  highlight_.appeared(pending_fresh_);
}

void register_quick_types() {
  // At once rather than at the first import, so that C++ finds the types
  // (the singleton's id) before any QML is loaded; an import then sees the
  // module registered. The call also keeps the module's registration in
  // the program, the library being static.
  static const bool done = (qml_register_types_Ostravane_Kit(), true);
  Q_UNUSED(done);
}

}  // namespace ostravane_kit
