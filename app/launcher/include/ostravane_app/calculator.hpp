#pragma once
// The launcher's calculator: decides whether a query reads as a unit
// conversion ("12 km to mi") or an arithmetic expression ("(3+4)*2",
// "sqrt(2)", "15% of 80") and writes the two texts of the "Calculator" row.
// Pure and quick: no state, no I/O, nothing logged; it runs on every
// keystroke on the UI thread.

#include <QHash>
#include <QString>
#include <optional>

namespace ostravane_app {

class Calculator {
 public:
  struct Answer {
    // What was computed, shown under the result: the trimmed query exactly
    // as typed for arithmetic; "<number> <symbol> to <symbol>" for a
    // conversion.
    QString expression;
    // The formatted value; for a conversion followed by a blank and the
    // target unit's symbol.
    QString result;
  };

  enum class Dimension { length, mass, temperature, volume, storage, duration, speed };

  // One unit of the table. A value v of this unit is (v + offset) * scale in
  // the dimension's base unit (metre, kilogram, kelvin, litre, byte, second,
  // metre per second); only the temperatures have an offset.
  struct Unit {
    Dimension dimension;
    QString symbol;  // the one text used for the unit in answers
    double scale;
    double offset;
  };

  // The answer for `text`, or none when it is neither a complete
  // conversion nor a complete expression.
  static std::optional<Answer> evaluate(const QString& text);

  // The unit table by lower-case key, built once on first use.
  static const QHash<QString, Unit>& units();

  // A value as answers show it: whole values below 10^15 in plain digits,
  // others in fixed notation with at most 10 fraction digits below 1 and 6
  // from 1 on (ties to even on the exact value), trailing zeros dropped; no
  // grouping, no exponent, never "-0".
  static QString format(double value);
};

}  // namespace ostravane_app
