#pragma once
// StepSlider's rules: a slider over a fixed, never empty list of values
// that stops only at the entries, with the bound value's text beside it.
// The position reads the first entry equal to the bound value (0 when none
// is); a written position rounds halves away from zero and is clamped to the
// list. StepSliderModel carries them for the view.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ostravane_app {

// The slider's upper end: the larger of (count − 1) and 1.
inline int step_upper(std::size_t count) { return std::max(static_cast<int>(count) - 1, 1); }

// The index a written position selects among `count` entries.
inline std::size_t step_index(double position, std::size_t count) {
  if (count == 0 || !std::isfinite(position)) return 0;
  const double nearest = std::round(position);  // halves away from zero
  if (nearest <= 0) return 0;
  const double last = static_cast<double>(count - 1);
  return static_cast<std::size_t>(std::min(nearest, last));
}

// The position of `value`: its first equal entry, else 0.
template <class T>
std::size_t step_position(const std::vector<T>& values, const T& value) {
  const auto it = std::ranges::find(values, value);
  return it == values.end() ? 0 : static_cast<std::size_t>(it - values.begin());
}

class StepSliderModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList values READ values WRITE set_values NOTIFY valuesChanged)
  Q_PROPERTY(QVariant value READ value WRITE set_value NOTIFY valueChanged)
  Q_PROPERTY(int position READ position NOTIFY positionChanged)
  Q_PROPERTY(int upper READ upper NOTIFY valuesChanged)

 public:
  explicit StepSliderModel(QObject* parent = nullptr) : QObject(parent) {}

  const QVariantList& values() const { return values_; }
  void set_values(QVariantList values);
  const QVariant& value() const { return value_; }
  void set_value(QVariant value);
  int position() const;
  int upper() const { return step_upper(static_cast<std::size_t>(values_.size())); }

  // The slider moved to `position`: the entry there becomes the value, and
  // `chosen` tells the owner.
  Q_INVOKABLE void move(double position);

 Q_SIGNALS:
  void valuesChanged();
  void valueChanged();
  void positionChanged();
  void chosen(const QVariant& value);

 private:
  QVariantList values_;
  QVariant value_;
};

}  // namespace ostravane_app
