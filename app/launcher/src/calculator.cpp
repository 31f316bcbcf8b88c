#include "ostravane_app/calculator.hpp"

#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

#include "text_rules.hpp"

namespace ostravane_app {
namespace {

using calculator_text::read_decimal;
using calculator_text::trim;

bool is_number(QChar c) { return c.isNumber(); }

// ---- Unit conversion: "<number> <unit> <separator> <unit>" ----

std::optional<Calculator::Answer> convert(QStringView lower) {
  // The first separator of this list that occurs is used, at its first
  // occurrence.
  static constexpr std::u16string_view kSeparators[] = {u" to ", u" in ", u" = ", u" → "};
  qsizetype at = -1;
  qsizetype separator_size = 0;
  for (std::u16string_view separator : kSeparators) {
    at = lower.indexOf(QStringView(separator));
    if (at >= 0) {
      separator_size = qsizetype(separator.size());
      break;
    }
  }
  if (at < 0) return std::nullopt;
  QStringView left = trim(lower.first(at));
  QStringView right = trim(lower.sliced(at + separator_size));

  // The number is everything before the first character that can be no
  // part of it; the unit is the rest.
  qsizetype split = 0;
  while (split < left.size()) {
    QChar c = left[split];
    if (!is_number(c) && c != u'.' && c != u'-' && c != u' ') break;
    ++split;
  }
  if (split == left.size()) return std::nullopt;
  QStringView number = trim(left.first(split));
  QStringView unit = trim(left.sliced(split));

  std::optional<double> value = read_decimal(number);
  if (!value) return std::nullopt;
  const QHash<QString, Calculator::Unit>& units = Calculator::units();
  auto from = units.constFind(unit.toString());
  auto to = units.constFind(right.toString());
  if (from == units.cend() || to == units.cend() || from->dimension != to->dimension) {
    return std::nullopt;
  }

  double base = (*value + from->offset) * from->scale;
  double converted = base / to->scale - to->offset;
  QString expression = number.toString();
  expression.append(u' ').append(from->symbol).append(u" to ").append(to->symbol);
  QString result = Calculator::format(converted);
  result.append(u' ').append(to->symbol);
  return Calculator::Answer{std::move(expression), std::move(result)};
}

// ---- Arithmetic ----

// Unless the text after its first character holds an operator, or the text
// holds "(", it is not taken for arithmetic: a leading sign alone does not
// count ("-5", "42" and "3.14" are no expressions).
bool passes_gate(QStringView text) {
  if (text.contains(u'(')) return true;
  for (QChar c : text.sliced(1)) {
    switch (c.unicode()) {
      case u'+':
      case u'-':
      case u'*':
      case u'/':
      case u'^':
      case u'%':
      case u'×':
      case u'÷':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The lower-case text with "×" as "*", "÷" as "/", " of " as "*" and no ",".
QString prepare(QStringView lower) {
  QString out;
  out.reserve(lower.size());
  for (qsizetype i = 0; i < lower.size(); ++i) {
    QChar c = lower[i];
    if (c == u'×') {
      out.append(u'*');
    } else if (c == u'÷') {
      out.append(u'/');
    } else if (c == u',') {
      continue;
    } else if (c == u' ' && lower.sliced(i).startsWith(u" of ")) {
      out.append(u'*');
      i += 3;
    } else {
      out.append(c);
    }
  }
  return out;
}

using Function = double (*)(double);

struct NamedFunction {
  std::u16string_view name;
  Function apply;
};

const NamedFunction kFunctions[] = {
    {u"sqrt", [](double x) { return std::sqrt(x); }},
    {u"abs", [](double x) { return std::fabs(x); }},
    // Halves away from zero.
    {u"round", [](double x) { return std::round(x); }},
    {u"floor", [](double x) { return std::floor(x); }},
    {u"ceil", [](double x) { return std::ceil(x); }},
    {u"sin", [](double x) { return std::sin(x); }},
    {u"cos", [](double x) { return std::cos(x); }},
    {u"tan", [](double x) { return std::tan(x); }},
    {u"ln", [](double x) { return std::log(x); }},
    {u"log", [](double x) { return std::log10(x); }},
    {u"exp", [](double x) { return std::exp(x); }},
};

// Recursive descent over the prepared text:
//   expression = term { ("+" | "-") term }
//   term       = power { ("*" | "/") power }
//   power      = unary [ "^" power ]
//   unary      = "-" unary | "+" unary | primary [ "%" ]
//   primary    = "(" expression ")" | number | name | name "(" expression ")"
// Matching an operator or a parenthesis skips blanks first (they stay
// skipped even when the character is not there). The first failure ends
// the parse; the depth is bounded by the query's length limit.
class Parser {
 public:
  explicit Parser(QStringView text) : text_(text) {}

  // The value when the whole text is one expression.
  std::optional<double> parse() {
    double value = expression();
    if (failed_) return std::nullopt;
    skip_blanks();
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && text_[pos_] == u' ') ++pos_;
  }

  bool match(char16_t c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  double fail() {
    failed_ = true;
    return 0;
  }

  double expression() {
    double value = term();
    while (!failed_) {
      if (match(u'+')) {
        value += term();
      } else if (match(u'-')) {
        value -= term();
      } else {
        break;
      }
    }
    return value;
  }

  double term() {
    double value = power();
    while (!failed_) {
      if (match(u'*')) {
        value *= power();
      } else if (match(u'/')) {
        value /= power();
      } else {
        break;
      }
    }
    return value;
  }

  // Right-associative; a sign binds tighter: "-2^2" is (-2)^2.
  double power() {
    double base = unary();
    if (failed_ || !match(u'^')) return base;
    double exponent = power();
    return std::pow(base, exponent);
  }

  double unary() {
    if (match(u'-')) return -unary();
    if (match(u'+')) return unary();
    double value = primary();
    // A percent sign, never a remainder.
    if (!failed_ && match(u'%')) value /= 100;
    return value;
  }

  double primary() {
    skip_blanks();
    if (pos_ >= text_.size()) return fail();
    QChar c = text_[pos_];
    if (c == u'(') {
      ++pos_;
      return parenthesised_rest();
    }
    if (is_number(c) || c == u'.') return number();
    if (c.isLetter()) return name();
    return fail();
  }

  // The expression and ")" after a "(" already taken.
  double parenthesised_rest() {
    double value = expression();
    if (failed_) return value;
    if (!match(u')')) return fail();
    return value;
  }

  // Number characters and dots, then an exponent when "e" is followed by a
  // number character or "-" ("2e+3" has none); all of it must read whole.
  double number() {
    qsizetype start = pos_;
    while (pos_ < text_.size() && (is_number(text_[pos_]) || text_[pos_] == u'.')) ++pos_;
    if (pos_ + 1 < text_.size() && text_[pos_] == u'e' &&
        (is_number(text_[pos_ + 1]) || text_[pos_ + 1] == u'-')) {
      pos_ += 2;
      while (pos_ < text_.size() && is_number(text_[pos_])) ++pos_;
    }
    std::optional<double> value = read_decimal(text_.sliced(start, pos_ - start));
    if (!value) return fail();
    return *value;
  }

  // A constant, or a function applied to its parenthesised argument.
  double name() {
    qsizetype start = pos_;
    ++pos_;
    while (pos_ < text_.size() && (text_[pos_].isLetter() || is_number(text_[pos_]))) ++pos_;
    QStringView word = text_.sliced(start, pos_ - start);
    if (word == u"pi" || word == u"π") return std::numbers::pi;
    if (word == u"e") return std::numbers::e;
    for (const NamedFunction& function : kFunctions) {
      if (word != QStringView(function.name)) continue;
      if (!match(u'(')) return fail();
      double argument = parenthesised_rest();
      if (failed_) return argument;
      return function.apply(argument);
    }
    return fail();
  }

  QStringView text_;
  qsizetype pos_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<Calculator::Answer> Calculator::evaluate(const QString& text) {
  QStringView trimmed = trim(text);
  if (trimmed.isEmpty() || calculator_text::too_long(trimmed)) return std::nullopt;

  // Unicode's full lower-case mapping, the same in every locale.
  QString lower = trimmed.toString().toLower();
  if (std::optional<Answer> conversion = convert(lower)) return conversion;

  if (!passes_gate(trimmed)) return std::nullopt;
  QString prepared = prepare(lower);
  std::optional<double> value = Parser(prepared).parse();
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return Answer{trimmed.toString(), format(*value)};
}

}  // namespace ostravane_app
