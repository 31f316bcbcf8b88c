// The calculator against reference tools run as child processes, one run
// for a whole batch: every factor of the unit table against GNU units, and
// generated expressions against bc -l at scale 30.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_app/calculator.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using ostravane_app::Calculator;
using Dimension = Calculator::Dimension;

// The lines `command` prints with `input` on its standard input (its errors
// included, so that they show in a failure).
std::vector<std::string> run_lines(const std::string& command, const std::string& input) {
  // A pipe opened with "r" carries only the child's output, so the whole input is written to a
  // file first and the shell redirects it.
  ostravane_testing::TempDir dir("ostravane-calculator");
  std::string path = dir.file("input");
  ostravane_testing::write_file(path, input);
  // The command follows an assignment, so it may begin with assignments of its own, as the bc call
  // does. The path stands in single quotes and must not contain one.
  std::string shell = "LC_ALL=C " + command + " < '" + path + "' 2>&1";
  std::FILE* pipe = ::popen(shell.c_str(), "r");
  // An empty result needs no special care in the callers: both assert the number of lines before
  // they use any.
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  // The buffer is not null-terminated, so exactly the n bytes read are appended. A count of 0 ends
  // the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  std::vector<std::string> lines;
  std::istringstream stream(out);
  // A final newline adds no empty line at the end, so the number of lines equals the number of
  // answers printed.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Reads the whole text or nothing: "3.5 m" stops at the blank and gives nullopt, as do an error
// message and a number outside the double's range. from_chars ignores the locale.
std::optional<double> parse_double(const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One reading of GNU units: `have` (a unit, or a temperature function of
// `value`) expressed in `want`, the base unit of `dimension`.
struct UnitReference {
  const char* key;
  // Must state the same amount as `have`, because our side is computed from this number and the
  // reference from that text: 100 goes with "tempC(100)".
  double value;
  const char* have;
  const char* want;
  Dimension dimension;
};

TEST(CalculatorReference, UnitTableAgainstGnuUnits) {
  const UnitReference references[] = {
      {"mm", 1, "mm", "m", Dimension::length},
      {"cm", 1, "cm", "m", Dimension::length},
      {"m", 1, "m", "m", Dimension::length},
      {"km", 1, "km", "m", Dimension::length},
      {"in", 1, "inch", "m", Dimension::length},
      {"inch", 1, "inch", "m", Dimension::length},
      {"inches", 1, "inch", "m", Dimension::length},
      {"ft", 1, "foot", "m", Dimension::length},
      {"feet", 1, "foot", "m", Dimension::length},
      {"foot", 1, "foot", "m", Dimension::length},
      {"yd", 1, "yard", "m", Dimension::length},
      {"mi", 1, "mile", "m", Dimension::length},
      {"miles", 1, "mile", "m", Dimension::length},
      {"mg", 1, "mg", "kg", Dimension::mass},
      {"g", 1, "g", "kg", Dimension::mass},
      {"kg", 1, "kg", "kg", Dimension::mass},
      {"lb", 1, "lb", "kg", Dimension::mass},
      {"lbs", 1, "lb", "kg", Dimension::mass},
      {"oz", 1, "oz", "kg", Dimension::mass},
      {"c", 0, "tempC(0)", "K", Dimension::temperature},
      {"°c", 100, "tempC(100)", "K", Dimension::temperature},
      {"celsius", -40, "tempC(-40)", "K", Dimension::temperature},
      {"f", 0, "tempF(0)", "K", Dimension::temperature},
      {"°f", 100, "tempF(100)", "K", Dimension::temperature},
      {"fahrenheit", -40, "tempF(-40)", "K", Dimension::temperature},
      {"k", 1, "K", "K", Dimension::temperature},
      {"kelvin", 300, "300 K", "K", Dimension::temperature},
      {"ml", 1, "ml", "l", Dimension::volume},
      {"l", 1, "l", "l", Dimension::volume},
      {"gal", 1, "gal", "l", Dimension::volume},
      {"cup", 1, "cup", "l", Dimension::volume},
      {"cups", 1, "cup", "l", Dimension::volume},
      {"floz", 1, "floz", "l", Dimension::volume},
      {"b", 1, "byte", "byte", Dimension::storage},
      {"kb", 1, "kilobyte", "byte", Dimension::storage},
      {"mb", 1, "megabyte", "byte", Dimension::storage},
      {"gb", 1, "gigabyte", "byte", Dimension::storage},
      {"tb", 1, "terabyte", "byte", Dimension::storage},
      {"kib", 1, "kibibyte", "byte", Dimension::storage},
      {"mib", 1, "mebibyte", "byte", Dimension::storage},
      {"gib", 1, "gibibyte", "byte", Dimension::storage},
      {"tib", 1, "tebibyte", "byte", Dimension::storage},
      {"ms", 1, "ms", "s", Dimension::duration},
      {"s", 1, "s", "s", Dimension::duration},
      {"sec", 1, "s", "s", Dimension::duration},
      {"min", 1, "min", "s", Dimension::duration},
      {"h", 1, "hour", "s", Dimension::duration},
      {"hr", 1, "hour", "s", Dimension::duration},
      {"hours", 1, "hour", "s", Dimension::duration},
      {"km/h", 1, "km/hr", "m/s", Dimension::speed},
      {"kmh", 1, "km/hr", "m/s", Dimension::speed},
      {"mph", 1, "mph", "m/s", Dimension::speed},
      {"m/s", 1, "m/s", "m/s", Dimension::speed},
      {"kn", 1, "knot", "m/s", Dimension::speed},
  };

  // Every key of the table is read, and nothing else.
  std::set<std::string> keys;
  // Comparing both sets makes the test fail for a unit added to the calculator without a row here,
  // and for a row whose key is gone.
  for (const UnitReference& r : references) keys.insert(r.key);
  std::set<std::string> table;
  // Iterators are needed because a range-for over a Qt map or hash gives values without keys. The
  // loop relies on units() giving the same container at each call.
  for (auto it = Calculator::units().cbegin(); it != Calculator::units().cend(); ++it) {
    table.insert(it.key().toStdString());
  }
  EXPECT_EQ(keys, table);

  std::string input;
  // units reads two lines per conversion, first what we have and then what we want, and answers in
  // order, so output line i belongs to references[i].
  for (const UnitReference& r : references) input += std::string(r.have) + "\n" + r.want + "\n";
  // Terse output leaves just the number, and 17 significant digits are enough to identify a double
  // exactly.
  std::vector<std::string> lines = run_lines("units -t -o %.17g", input);
  // Has to stop the test: the loop below pairs lines and references by index. The printed lines
  // show the shell's message if the tool could not be run.
  ASSERT_EQ(lines.size(), std::size(references)) << ::testing::PrintToString(lines);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UnitReference& r = references[i];
    SCOPED_TRACE(r.key);
    std::optional<double> expected = parse_double(lines[i]);
    ASSERT_TRUE(expected.has_value()) << lines[i];
    auto unit = Calculator::units().constFind(QString::fromUtf8(r.key));
    ASSERT_NE(unit, Calculator::units().cend());
    EXPECT_EQ(unit->dimension, r.dimension);
    // The offset is added before scaling, in the unit's own degrees: for -40 °F, an offset of
    // 459.67 and a scale of 5/9 give 233.15 K.
    double ours = (r.value + unit->offset) * unit->scale;
    // The tolerance is relative, so millimetres and terabytes are held to the same precision. It
    // would shrink to nothing for an expected zero, and no row has one.
    EXPECT_LE(std::fabs(ours - *expected), 1e-12 * std::fabs(*expected))
        << "ours " << ours << ", units " << lines[i];
  }
}

// One expression in our syntax and in bc's.
struct Expression {
  std::string ours;
  std::string bc;
};

// Fully parenthesised expressions over short decimals with the four
// operations, integer powers, sqrt, sine, cosine, the natural logarithm and
// the exponential, shaped so that every value stays defined and moderate.
class ExpressionMaker {
 public:
  // The value may be negative or zero, so it is used only where the sign does not matter. Depth is
  // the number of levels still allowed, and depth 0 is always a literal.
  Expression any(int depth) {
    if (depth == 0) return literal();
    switch (pick(8)) {
      case 0:
        return binary(any(depth - 1), "+", any(depth - 1));
      case 1:
        return binary(any(depth - 1), "-", any(depth - 1));
      case 2:
        return binary(any(depth - 1), "*", positive(depth - 1));
      case 3:
        // The divisor comes from positive(), so it cannot be zero. The logarithm's argument below
        // is drawn the same way.
        return binary(any(depth - 1), "/", positive(depth - 1));
      case 4:
        return call("sin", "s", any(depth - 1));
      case 5:
        return call("cos", "c", any(depth - 1));
      case 6:
        return call("ln", "l", positive(depth - 1));
      default: {
        Expression inner = any(depth - 1);
        return {"-(" + inner.ours + ")", "-(" + inner.bc + ")"};
      }
    }
  }

  // Stays above zero by construction: literals start at 0.50, and sums, products, quotients,
  // roots, powers and exponentials of positive values are positive. A new case must keep this,
  // since any() divides by the result.
  Expression positive(int depth) {
    if (depth == 0) return literal();
    switch (pick(6)) {
      case 0:
        return binary(positive(depth - 1), "+", positive(depth - 1));
      case 1:
        return binary(positive(depth - 1), "*", positive(depth - 1));
      case 2:
        return binary(positive(depth - 1), "/", positive(depth - 1));
      case 3:
        return call("sqrt", "sqrt", positive(depth - 1));
      case 4: {
        // e^(x - 5) for a literal x: between e^-4.5 and e^5.
        Expression x = binary(literal(), "-", {"5", "5"});
        // x already has the parentheses binary() adds, so a literal 7.25 gives "exp((7.25-5))" for
        // us and "e((7.25-5))" for bc.
        return call("exp", "e", x);
      }
      default: {
        // bc takes only integer exponents. With a literal base the power stays between about 0.01
        // (9.99^-2) and 997 (9.99^3).
        static const char* const kExponents[] = {"2", "3", "(-1)", "(-2)"};
        Expression base = literal();
        const char* exponent = kExponents[pick(4)];
        return {"(" + base.ours + ")^" + exponent, "(" + base.bc + ")^" + exponent};
      }
    }
  }

 private:
  // Gives 0 to n - 1; n must not be 0.
  unsigned pick(unsigned n) { return unsigned(rng_() % n); }

  // 0.50 to 9.99 in steps of 0.01.
  Expression literal() {
    unsigned hundredths = 50 + pick(950);
    // Built from integer digits, so no floating-point formatting is involved: 507 gives "5", "0"
    // and "7", hence "5.07".
    std::string text = std::to_string(hundredths / 100) + "." +
                       std::to_string(hundredths % 100 / 10) + std::to_string(hundredths % 10);
    return {text, text};
  }

  // The outer parentheses fix the grouping, so the comparison does not hang on the two precedence
  // rules agreeing.
  static Expression binary(const Expression& a, const char* op, const Expression& b) {
    return {"(" + a.ours + op + b.ours + ")", "(" + a.bc + op + b.bc + ")"};
  }

  static Expression call(const char* ours, const char* bc, const Expression& argument) {
    return {std::string(ours) + "(" + argument.ours + ")",
            std::string(bc) + "(" + argument.bc + ")"};
  }

  // The fixed seed lets a failing expression come back when the same build runs again.
  std::mt19937 rng_{20261218};
};

// The value of a formatted text and the size of its last kept digit.
std::pair<double, double> read_formatted(const QString& text) {
  // Unreadable text becomes NAN, for which the final comparison is false, so it fails the test
  // instead of passing as some number.
  double value = parse_double(text.toStdString()).value_or(NAN);
  // Below 1 the format keeps ten decimals, otherwise six: 0.3333333333 but 3.333333.
  return {value, std::fabs(value) < 1 ? 1e-10 : 1e-6};
}

TEST(CalculatorReference, ExpressionsAgainstBc) {
  ExpressionMaker maker;
  std::vector<Expression> expressions;
  // Depths run 1, 2, 3 in turn, so short and nested expressions are mixed.
  for (int i = 0; i < 100; ++i) expressions.push_back(maker.any(1 + i % 3));
  // Named shapes beside the generated ones.
  expressions.push_back({"((1.5+2.25)*(7-3.5))/(2^3)", "((1.5+2.25)*(7-3.5))/(2^3)"});
  // Doubles leave a residue near 4e-16 here and bc a far smaller one; both must vanish in the
  // formatted text.
  expressions.push_back({"sqrt(2)*sqrt(2)-2", "sqrt(2)*sqrt(2)-2"});
  expressions.push_back({"exp(ln(10))", "e(l(10))"});
  expressions.push_back({"sin(1)^2+cos(1)^2", "s(1)^2+c(1)^2"});

  // Replaces the scale of 20 that -l sets. An assignment prints nothing, so the line count still
  // equals the number of expressions.
  std::string input = "scale=30\n";
  for (const Expression& e : expressions) input += e.bc + "\n";
  // A line length of 0 stops bc from breaking long numbers over several lines, which would upset
  // the pairing by index. The -l option supplies s, c, l and e.
  std::vector<std::string> lines = run_lines("BC_LINE_LENGTH=0 bc -l", input);
  ASSERT_EQ(lines.size(), expressions.size()) << ::testing::PrintToString(lines);

  for (std::size_t i = 0; i < expressions.size(); ++i) {
    SCOPED_TRACE(expressions[i].ours + "  (bc: " + expressions[i].bc + " = " + lines[i] + ")");
    std::optional<double> exact = parse_double(lines[i]);
    ASSERT_TRUE(exact.has_value());
    std::optional<Calculator::Answer> answer =
        Calculator::evaluate(QString::fromStdString(expressions[i].ours));
    ASSERT_TRUE(answer.has_value());
    // bc's value goes through our own format too, so both sides are rounded by the same rules and
    // the difference left is that of evaluate().
    QString reference = Calculator::format(*exact);
    auto [ours, our_digit] = read_formatted(answer->result);
    auto [theirs, their_digit] = read_formatted(reference);
    // The two texts can fall on either side of 1, where the digit size changes; the coarser one
    // then decides.
    double digit = std::max(our_digit, their_digit);
    // One unit in the last digit is allowed, since tiny differences can round apart. The extra 1%
    // absorbs the error of reading and subtracting decimals: 2.000001 - 2 is not exactly 1e-6.
    EXPECT_LE(std::fabs(ours - theirs), digit * 1.01)
        << "ours " << answer->result.toStdString() << ", bc " << reference.toStdString();
  }
}

}  // namespace
