#include "ostravane_app/calculator.hpp"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "text_rules.hpp"

namespace {

using ostravane_app::Calculator;

// One query and the result text it gives; no result: no answer.
struct Case {
  const char* input;
  std::optional<std::string> result;
};

// Arithmetic: the expression is always the query as typed (these inputs
// have nothing to trim).
void expect_arithmetic(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Calculator::Answer> answer = Calculator::evaluate(QString::fromUtf8(c.input));
    if (!c.result) {
      EXPECT_FALSE(answer.has_value()) << "gave " << answer->result.toStdString();
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result.toStdString(), *c.result);
    EXPECT_EQ(answer->expression.toStdString(), c.input);
  }
}

struct Conversion {
  const char* input;
  const char* expression;  // nullptr: no answer
  const char* result;
};

void expect_conversions(std::initializer_list<Conversion> cases) {
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Calculator::Answer> answer = Calculator::evaluate(QString::fromUtf8(c.input));
    if (!c.expression) {
      EXPECT_FALSE(answer.has_value()) << "gave " << answer->result.toStdString();
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->expression.toStdString(), c.expression);
    EXPECT_EQ(answer->result.toStdString(), c.result);
  }
}

TEST(CalculatorGate, LeadingSignBareNumbersAndParentheses) {
  expect_arithmetic({
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"42", std::nullopt},
      {"3.14", std::nullopt},
      {"pi", std::nullopt},
      {"sqrt4", std::nullopt},
      {"2-1", "1"},
      {"(5)", "5"},
      {"sqrt(4)", "2"},
      {"--5+0", "5"},
      {"-(2)", "-2"},
      // " of " becomes "*" only after the gate, which sees no operator here.
      {"2 of 3", std::nullopt},
      {"hello world", std::nullopt},
  });
}

TEST(CalculatorArithmetic, PrecedenceAssociativityAndSigns) {
  expect_arithmetic({
      {"2+2", "4"},
      {"2+3*4", "14"},
      {"(3+4)*2", "14"},
      {"10-4-3", "3"},
      {"100/10/5", "2"},
      {"2+3^2*2", "20"},
      {"2^3^2", "512"},
      {"(2^3)^2", "64"},
      {"-2^2", "4"},
      {"2^-1", "0.5"},
      {"2*-3", "-6"},
      {"- 3 - -2", "-1"},
      {"2 + + 3", "5"},
      {"(  1 +2 ) * 3", "9"},
      {"3 × 4", "12"},
      {"12 ÷ 5", "2.4"},
      {"1,000 + 1", "1001"},
      {"0.1+0.2", "0.3"},
  });
}

TEST(CalculatorArithmetic, PercentAndOf) {
  expect_arithmetic({
      {"50%", "0.5"},
      {"50 %", "0.5"},
      {"100+10%", "100.1"},
      {"(40+10)%", "0.5"},
      {"20% of 50", "10"},
      {"15% OF 80", "12"},
      {"50%^2", "0.25"},
      {"-50%", "-0.5"},
      // Never a remainder: the "3" is left over.
      {"10 % 3", std::nullopt},
      {"10%3", std::nullopt},
      {"5%%", std::nullopt},
      // " of " needs its blanks, and the comma is deleted only after it.
      {"20%of 50", std::nullopt},
      {"20% o,f 50", std::nullopt},
  });
}

TEST(CalculatorArithmetic, FunctionsAndConstants) {
  expect_arithmetic({
      {"sqrt(2)", "1.414214"},
      {"sqrt (16)", "4"},
      {"SQRT(16)", "4"},
      {"abs(-3.5)", "3.5"},
      {"round(0.5)", "1"},
      {"round(2.5)", "3"},
      {"round(-2.5)", "-3"},
      {"round(2.4999)", "2"},
      {"floor(-0.5)", "-1"},
      {"ceil(1.2)", "2"},
      {"sin(pi/2)", "1"},
      {"cos(0)", "1"},
      {"tan(pi/4)", "1"},
      {"ln(e)", "1"},
      {"log(1000)", "3"},
      {"exp(1)", "2.718282"},
      {"PI*2", "6.283185"},
      {"π/2", "1.570796"},
      {"e^1", "2.718282"},
      {"sin(pi)", "0"},
      {"sqrt(sqrt(16))+1", "3"},
      // A function name needs its parenthesised argument; constants take none.
      {"sqrt+1", std::nullopt},
      {"sqrt 4+1", std::nullopt},
      {"sqrt()", std::nullopt},
      {"pi(2)", std::nullopt},
      {"e(1)", std::nullopt},
      {"foo(2)", std::nullopt},
      {"log10(100)", std::nullopt},
      {"pi2+1", std::nullopt},
  });
}

TEST(CalculatorArithmetic, NumberForms) {
  expect_arithmetic({
      {"1e5+0", "100000"},
      {"1E3+1", "1001"},
      {"2e-3*1", "0.002"},
      {"2e3e1+1", std::nullopt},
      {"2e+3", std::nullopt},
      {"2e*3", std::nullopt},
      {"1e-+1", std::nullopt},
      {".5+.5", "1"},
      {"5.+1", "6"},
      {"007+1", "8"},
      {"1.2.3+1", std::nullopt},
      {". + 1", std::nullopt},
      // Beyond the double's range: too small reads as zero, too large as
      // infinity (and then there is no answer).
      {"1e-400+1", "1"},
      {"1e400-1", std::nullopt},
  });
}

TEST(CalculatorArithmetic, Failures) {
  expect_arithmetic({
      {"(2+3", std::nullopt},      {"2+3)", std::nullopt},     {"((2)", std::nullopt},
      {"()", std::nullopt},        {"foo+1", std::nullopt},    {"2pi", std::nullopt},
      {"2(3)", std::nullopt},      {"(2)(3)", std::nullopt},   {"2+", std::nullopt},
      {"2+3 x", std::nullopt},     {"2+3 4", std::nullopt},    {"2+3=", std::nullopt},
      {"2 # 3 + 1", std::nullopt}, {"1/0", std::nullopt},      {"-1/0", std::nullopt},
      {"0/0", std::nullopt},       {"sqrt(-1)", std::nullopt}, {"log(0)", std::nullopt},
      {"10^400", std::nullopt},
  });
}

TEST(CalculatorArithmetic, DeepestNestingWithinTheLengthLimit) {
  const std::string parentheses = std::string(99, '(') + "2" + std::string(99, ')');
  const std::string signs = std::string(197, '-') + "1+0";
  std::string powers = "1";
  while (powers.size() < 199) powers += "^1";
  ASSERT_EQ(signs.size(), 200u);
  expect_arithmetic({
      {parentheses.c_str(), "2"},
      {signs.c_str(), "-1"},
      {powers.c_str(), "1"},
  });
}

TEST(CalculatorConversion, EachDimensionAnswersWithSymbols) {
  expect_conversions({
      {"12 km to mi", "12 km to mi", "7.456454 mi"},
      {"5 in to cm", "5 in to cm", "12.7 cm"},
      {"3 feet to inches", "3 ft to in", "36 in"},
      {"1 yd to m", "1 yd to m", "0.9144 m"},
      {"2 miles to km", "2 mi to km", "3.218688 km"},
      {"1500 mm to m", "1500 mm to m", "1.5 m"},
      {"1 lbs to g", "1 lb to g", "453.59237 g"},
      {"16 oz to lb", "16 oz to lb", "1 lb"},
      {"250 mg to g", "250 mg to g", "0.25 g"},
      {"2.5 kg to lb", "2.5 kg to lb", "5.511557 lb"},
      {"100 F in C", "100 °F to °C", "37.777778 °C"},
      {"100 °f → °c", "100 °F to °C", "37.777778 °C"},
      {"100 fahrenheit = celsius", "100 °F to °C", "37.777778 °C"},
      {"300 kelvin to c", "300 K to °C", "26.85 °C"},
      {"-40 c to f", "-40 °C to °F", "-40 °F"},
      {"0 c to k", "0 °C to K", "273.15 K"},
      {"1 gal to l", "1 gal to L", "3.785412 L"},
      {"2 cups to floz", "2 cup to fl oz", "16 fl oz"},
      {"1 cup to ml", "1 cup to mL", "236.588236 mL"},
      {"500 ml to l", "500 mL to L", "0.5 L"},
      {"5 kb to kib", "5 kB to KiB", "4.882812 KiB"},
      {"1 GiB to MB", "1 GiB to MB", "1073.741824 MB"},
      {"2 tb to b", "2 TB to B", "2000000000000 B"},
      {"1 tib to gib", "1 TiB to GiB", "1024 GiB"},
      {"3 mib to kib", "3 MiB to KiB", "3072 KiB"},
      {"1 gb to mb", "1 GB to MB", "1000 MB"},
      {"90 min to hours", "90 min to h", "1.5 h"},
      {"1500 ms to sec", "1500 ms to s", "1.5 s"},
      {"2 hr to s", "2 h to s", "7200 s"},
      {"100 km/h to mph", "100 km/h to mph", "62.137119 mph"},
      {"10 kn to kmh", "10 kn to km/h", "18.52 km/h"},
      {"1 m/s to km/h", "1 m/s to km/h", "3.6 km/h"},
      {"0.5 km to ft", "0.5 km to ft", "1640.419948 ft"},
  });
}

TEST(CalculatorConversion, SeparatorsUnitsAndNumbers) {
  expect_conversions({
      // " to " is looked for before " in ", and only its first occurrence
      // counts.
      {"5 in to cm", "5 in to cm", "12.7 cm"},
      {"5 in in cm", nullptr, nullptr},
      {"1 km to m to cm", nullptr, nullptr},
      {"2 h in min", "2 h to min", "120 min"},
      {"2 h = min", "2 h to min", "120 min"},
      {"1 KM TO M", "1 km to m", "1000 m"},
      // Blanks around the separator are needed.
      {"1 km→m", nullptr, nullptr},
      // A separator that leaves no unit or no number.
      {"5 to km", nullptr, nullptr},
      {"km to mi", nullptr, nullptr},
      {"5 km to", nullptr, nullptr},
      // Units of different dimensions, or unknown ones, fall to the gate.
      {"10 km to mph", nullptr, nullptr},
      {"1 kg to l", nullptr, nullptr},
      {"1 parsec to m", nullptr, nullptr},
      {"1 fl oz to ml", nullptr, nullptr},
      // The number: commas end it; it must read whole.
      {"1,000 km to m", nullptr, nullptr},
      {"5 000 m to km", nullptr, nullptr},
      {"1.2.3 m to km", nullptr, nullptr},
      {"--5 m to km", nullptr, nullptr},
      {"5- m to km", nullptr, nullptr},
      {"+5 m to km", nullptr, nullptr},
      {"1e3 m to km", nullptr, nullptr},
      {".5 km to m", ".5 km to m", "500 m"},
      {"-2.50 m to cm", "-2.50 m to cm", "-250 cm"},
      {"  3 m   to   cm  ", "3 m to cm", "300 cm"},
      // The arithmetic gate still follows a failed conversion.
      {"(2) km to m", nullptr, nullptr},
  });
}

TEST(CalculatorFormat, DigitLimitsTiesAndBoundaries) {
  struct Value {
    double value;
    const char* text;
  };
  const Value values[] = {
      {4, "4"},
      {-7, "-7"},
      {1.0 / 3, "0.3333333333"},
      {2.0 / 3, "0.6666666667"},
      {-1.0 / 3, "-0.3333333333"},
      {10.0 / 3, "3.333333"},
      {123456.1234567, "123456.123457"},
      {0.99999999999, "1"},
      {0.00000000004, "0"},
      {-2.5, "-2.5"},
      // Exact ties go to the even digit.
      {4.8828125, "4.882812"},
      {0.00048828125, "0.0004882812"},
      {0.00146484375, "0.0014648438"},
      // Whole values below 10^15 are integers; from there on fixed notation.
      {999999999999999, "999999999999999"},
      {-999999999999999, "-999999999999999"},
      {1e15, "1000000000000000"},
      {1e15 + 0.5, "1000000000000000.5"},
      {1e20, "100000000000000000000"},
      {std::pow(2.0, 70), "1180591620717411303424"},
      {1.7976931348623157e308,
       "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
       "5863276687817154045895351438246423432132688946418276846754670353751698604991057655128207"
       "6245490090389328944075868508455133942304583236903222948165808559332123348274797826204144"
       "723168738177180919299881250404026184124858368"},
      // Never "-0".
      {-0.0, "0"},
      {-1e-12, "0"},
      {-4e-11, "0"},
      {-6e-11, "-0.0000000001"},
      {-4e-7, "-0.0000004"},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.text);
    EXPECT_EQ(Calculator::format(v.value).toStdString(), v.text);
  }
  expect_arithmetic({
      {"1/3", "0.3333333333"},
      {"10/3", "3.333333"},
      {"2^0.5", "1.414214"},
      {"10^15", "1000000000000000"},
      {"10^15-1", "999999999999999"},
      {"0.3-0.1-0.2", "0"},
      {"sin(-pi)", "0"},
  });
}

TEST(CalculatorConversion, NoNegativeZero) {
  // Converting to a temperature's zero leaves a residue just below it.
  expect_conversions({
      {"255.3722222222222 k to f", "255.3722222222222 K to °F", "0 °F"},
      {"-17.77777777778 c to f", "-17.77777777778 °C to °F", "0 °F"},
      {"-0 c to k", "-0 °C to K", "273.15 K"},
      {"-0 m to km", "-0 m to km", "0 km"},
      {"-0.0000000001 mm to km", "-0.0000000001 mm to km", "0 km"},
  });
}

TEST(CalculatorText, TrimmingAndLineBreaks) {
  struct Trim {
    const char* input;
    const char* expression;  // nullptr: no answer
  };
  const Trim cases[] = {
      {"  2 + 2  ", "2 + 2"},
      {"\t2+2\t", "2+2"},
      // no-break space, ideographic space, em space, narrow no-break space
      {"\u00a02+2\u3000", "2+2"},
      {"\u20032+2\u202f", "2+2"},
      {"\u00a0 12 km to mi \u3000", "12 km to mi"},
      // Line breaks are no blanks: they stay and are left over.
      {"2+2\n", nullptr},
      {"\n2+2", nullptr},
      {"2+\n2", nullptr},
      {"2+2\u2028", nullptr},
      {"2+2\r", nullptr},
      {"", nullptr},
      {" \t\u00a0", nullptr},
  };
  for (const Trim& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Calculator::Answer> answer = Calculator::evaluate(QString::fromUtf8(c.input));
    if (!c.expression) {
      EXPECT_FALSE(answer.has_value());
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->expression.toStdString(), c.expression);
  }
}

TEST(CalculatorText, LengthLimitCountsUserPerceivedCharacters) {
  // "10+1+1…" of exactly 200 characters, and one more.
  QString at_limit = QStringLiteral("10");
  while (at_limit.size() < 200) at_limit += QStringLiteral("+1");
  ASSERT_EQ(at_limit.size(), 200);
  std::optional<Calculator::Answer> answer = Calculator::evaluate(at_limit);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->result.toStdString(), "109");
  EXPECT_FALSE(Calculator::evaluate(QStringLiteral("1") + at_limit).has_value());
  // Blanks around it are trimmed before counting.
  EXPECT_TRUE(Calculator::evaluate(QStringLiteral("   ") + at_limit + QStringLiteral("\t")));

  // A character of several code points counts once: "é" as "e" and a
  // combining acute accent, and a waving hand with a skin tone.
  using ostravane_app::calculator_text::too_long;
  const QString accented = QString::fromUtf8("e\u0301");
  const QString hand = QString::fromUtf8("\U0001F44B\U0001F3FD");
  EXPECT_FALSE(too_long(accented.repeated(200)));
  EXPECT_TRUE(too_long(accented.repeated(201)));
  EXPECT_FALSE(too_long(hand.repeated(200)));
  EXPECT_TRUE(too_long(hand.repeated(200) + QStringLiteral("x")));
  EXPECT_FALSE(too_long(QString(200, u'x')));
  EXPECT_TRUE(too_long(QString(201, u'x')));
}

TEST(CalculatorText, OtherScriptsAndCase) {
  expect_arithmetic({
      // Digits of other scripts, superscripts and fractions are number
      // characters that do not read as a number.
      {"٣+٤", std::nullopt},
      {"३+1", std::nullopt},
      {"2²+1", std::nullopt},
      {"½+1", std::nullopt},
      {"１+1", std::nullopt},
  });
  expect_conversions({
      {"٥ km to mi", nullptr, nullptr},
      {"5 KM TO MI", "5 km to mi", "3.106856 mi"},
      {"100 °F TO °C", "100 °F to °C", "37.777778 °C"},
      {"100 FAHRENHEIT in CELSIUS", "100 °F to °C", "37.777778 °C"},
      // The Kelvin sign (U+212A) lower-cases to "k".
      {"300 \u212A to c", "300 K to °C", "26.85 °C"},
      // A dotted capital I lower-cases to "i" and a combining dot in every
      // locale, which is no unit key.
      {"5 \u0130N to cm", nullptr, nullptr},
  });
}

}  // namespace
