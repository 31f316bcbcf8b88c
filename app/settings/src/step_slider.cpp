/*
 * Maps between a value out of a list and a slider position: the setters announce the change when
 * the value really differs, and move() turns a position back into a value through set_value().
 */
#include "ostravane_app_settings/step_slider.hpp"

namespace ostravane_app {

void StepSliderModel::set_values(QVariantList values) {
  if (values == values_) return;
  values_ = std::move(values);
  Q_EMIT valuesChanged();
  Q_EMIT positionChanged();
}

void StepSliderModel::set_value(QVariant value) {
  if (value == value_) return;
  value_ = std::move(value);
  Q_EMIT valueChanged();
  Q_EMIT positionChanged();
}

int StepSliderModel::position() const {
  const std::vector<QVariant> values(values_.begin(), values_.end());
  return static_cast<int>(step_position(values, value_));
}

void StepSliderModel::move(double position) {
  if (values_.isEmpty()) return;
  const auto index = step_index(position, static_cast<std::size_t>(values_.size()));
  QVariant chosen_value = values_[static_cast<qsizetype>(index)];
  set_value(chosen_value);
  // Emitted also when the value stays the same, since set_value() returns early then and tells
  // nobody of the move.
  Q_EMIT chosen(chosen_value);
}

}  // namespace ostravane_app
