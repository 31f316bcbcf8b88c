/*
 * Builds the table in which unit conversion looks up its units. The rows list each unit once with
 * its keys, and build_units stores a copy of the unit under every key in one hash.
 * Calculator::units builds that hash on its first call and returns the same one from then on. A
 * unit's scale and offset lead to the base of its dimension, so no pair of units needs a factor of
 * its own.
 */
#include <cstdlib>
#include <initializer_list>

#include "ostravane_app/calculator.hpp"

namespace ostravane_app {
namespace {

using Dimension = Calculator::Dimension;

struct Row {
  // The lists refer to arrays that live only as long as the rows array, so no Row may outlive
  // build_units. Keys are matched whole against lower-cased text.
  std::initializer_list<const char16_t*> keys;
  Dimension dimension;
  const char16_t* symbol;
  double scale;
  // The base value is (value + offset) × scale: 212 °F gives (212 + 459.67) × 5 / 9 = 373.15 K,
  // and 373.15 / 1 - 273.15 makes that 100 °C.
  double offset = 0;
};

// Every unit with the lower-case keys that name it. The cup is the US
// customary cup (half a US pint, 0.2365882365 L).
QHash<QString, Calculator::Unit> build_units() {
  const Row rows[] = {
      {{u"mm"}, Dimension::length, u"mm", 0.001},
      {{u"cm"}, Dimension::length, u"cm", 0.01},
      {{u"m"}, Dimension::length, u"m", 1},
      {{u"km"}, Dimension::length, u"km", 1000},
      {{u"in", u"inch", u"inches"}, Dimension::length, u"in", 0.0254},
      {{u"ft", u"feet", u"foot"}, Dimension::length, u"ft", 0.3048},
      {{u"yd"}, Dimension::length, u"yd", 0.9144},
      {{u"mi", u"miles"}, Dimension::length, u"mi", 1609.344},

      {{u"mg"}, Dimension::mass, u"mg", 0.000001},
      {{u"g"}, Dimension::mass, u"g", 0.001},
      {{u"kg"}, Dimension::mass, u"kg", 1},
      {{u"lb", u"lbs"}, Dimension::mass, u"lb", 0.45359237},
      {{u"oz"}, Dimension::mass, u"oz", 0.028349523125},

      // K = °C + 273.15; K = (°F + 459.67) × 5 / 9.
      {{u"c", u"°c", u"celsius"}, Dimension::temperature, u"°C", 1, 273.15},
      {{u"f", u"°f", u"fahrenheit"}, Dimension::temperature, u"°F", 5.0 / 9.0, 459.67},
      {{u"k", u"kelvin"}, Dimension::temperature, u"K", 1},

      {{u"ml"}, Dimension::volume, u"mL", 0.001},
      {{u"l"}, Dimension::volume, u"L", 1},
      {{u"gal"}, Dimension::volume, u"gal", 3.785411784},
      {{u"cup", u"cups"}, Dimension::volume, u"cup", 0.2365882365},
      {{u"floz"}, Dimension::volume, u"fl oz", 0.0295735295625},

      {{u"b"}, Dimension::storage, u"B", 1},
      {{u"kb"}, Dimension::storage, u"kB", 1e3},
      {{u"mb"}, Dimension::storage, u"MB", 1e6},
      {{u"gb"}, Dimension::storage, u"GB", 1e9},
      {{u"tb"}, Dimension::storage, u"TB", 1e12},
      {{u"kib"}, Dimension::storage, u"KiB", 1024.0},
      {{u"mib"}, Dimension::storage, u"MiB", 1024.0 * 1024},
      {{u"gib"}, Dimension::storage, u"GiB", 1024.0 * 1024 * 1024},
      {{u"tib"}, Dimension::storage, u"TiB", 1024.0 * 1024 * 1024 * 1024},

      {{u"ms"}, Dimension::duration, u"ms", 0.001},
      {{u"s", u"sec"}, Dimension::duration, u"s", 1},
      {{u"min"}, Dimension::duration, u"min", 60},
      {{u"h", u"hr", u"hours"}, Dimension::duration, u"h", 3600},

      {{u"km/h", u"kmh"}, Dimension::speed, u"km/h", 1000.0 / 3600.0},
      {{u"mph"}, Dimension::speed, u"mph", 0.44704},
      {{u"m/s"}, Dimension::speed, u"m/s", 1},
      {{u"kn"}, Dimension::speed, u"kn", 1852.0 / 3600.0},
  };

  QHash<QString, Calculator::Unit> units;
  for (const Row& row : rows) {
    Calculator::Unit unit{row.dimension, QString::fromUtf16(row.symbol), row.scale, row.offset};
    for (const char16_t* key : row.keys) {
      QString name = QString::fromUtf16(key);
      // A key listed twice is a fault of the table above.
      if (units.contains(name)) std::abort();
      units.insert(name, unit);
    }
  }
  return units;
}

}  // namespace

const QHash<QString, Calculator::Unit>& Calculator::units() {
  // Initialised once even when several threads make the first call; the reference stays valid
  // until static objects are destroyed.
  static const QHash<QString, Unit> table = build_units();
  return table;
}

}  // namespace ostravane_app
