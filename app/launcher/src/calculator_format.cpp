#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "ostravane_app/calculator.hpp"

namespace ostravane_app {
namespace {

// Below this, a whole value is written as an integer.
constexpr double kWholeLimit = 1e15;

QString ascii(const char* first, const char* last) {
  return QString::fromLatin1(first, qsizetype(last - first));
}

}  // namespace

QString Calculator::format(double value) {
  // Fixed notation of the largest double needs 309 integer digits.
  std::array<char, 400> buffer;
  char* const first = buffer.data();
  char* const limit = first + buffer.size();

  if (std::isfinite(value) && std::round(value) == value && std::fabs(value) < kWholeLimit) {
    // Negative zero is whole and converts to 0.
    auto [end, ec] = std::to_chars(first, limit, static_cast<long long>(value));
    if (ec == std::errc{}) return ascii(first, end);
  }

  if (std::isfinite(value)) {
    int digits = std::fabs(value) < 1 ? 10 : 6;
    auto [end, ec] = std::to_chars(first, limit, value, std::chars_format::fixed, digits);
    if (ec == std::errc{}) {
      while (end[-1] == '0') --end;
      if (end[-1] == '.') --end;
      std::string_view text(first, std::size_t(end - first));
      // A negative value that rounds to zero at the kept digits (residue
      // of floating-point steps such as "0.3-0.1-0.2") reads as "0".
      if (text == "-0") return QStringLiteral("0");
      return ascii(first, end);
    }
  }

  // Nothing above gave a text: the shortest one that reads back as the value.
  auto [end, ec] = std::to_chars(first, limit, value);
  if (ec == std::errc{}) return ascii(first, end);
  return {};
}

}  // namespace ostravane_app
