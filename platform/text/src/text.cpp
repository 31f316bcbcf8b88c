#include "ostravane_platform/text.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "tables.hpp"

namespace ostravane_platform {
namespace {

std::mutex g_locale_mutex;
std::optional<std::string> g_locale;  // absent until the first lookup or a set

std::string normalise(std::string_view locale) {
  std::string lower;
  for (char c : locale) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.starts_with("zh")) return "zh-Hans";
  return "en";
}

std::string from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return normalise(value);
  }
  return "en";
}

std::string current_locale() {
  std::lock_guard lock(g_locale_mutex);
  if (!g_locale) g_locale = from_environment();
  return *g_locale;
}

void append(std::string& out, const TextArg& arg) {
  if (const auto* s = std::get_if<std::int64_t>(&arg)) {
    out += std::to_string(*s);
  } else if (const auto* u = std::get_if<std::uint64_t>(&arg)) {
    out += std::to_string(*u);
  } else {
    out += std::get<std::string_view>(arg);
  }
}

}  // namespace

std::string localized(std::string_view key, std::initializer_list<TextArg> args) {
  std::string_view pattern = key;
  if (current_locale() == "zh-Hans") {
    const auto& table = text_tables::zh_hans();
    if (auto it = table.find(key); it != table.end()) pattern = it->second;
  }
  std::string out;
  out.reserve(pattern.size() + 16);
  const auto* next = args.begin();
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '%') {
      std::string_view rest = pattern.substr(i);
      std::size_t width = 0;
      if (rest.starts_with("%lld") || rest.starts_with("%llu")) {
        width = 4;
      } else if (rest.starts_with("%@")) {
        width = 2;
      } else if (rest.starts_with("%%")) {
        out += '%';
        i += 2;
        continue;
      }
      if (width != 0) {
        if (next != args.end()) append(out, *next++);
        i += width;
        continue;
      }
    }
    out += pattern[i++];
  }
  return out;
}

void set_text_locale(std::string_view locale) {
  std::lock_guard lock(g_locale_mutex);
  if (locale.empty()) {
    g_locale = from_environment();
  } else {
    g_locale = normalise(locale);
  }
}

std::string text_locale() { return current_locale(); }

std::string format_byte_count(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  // The magnitude as unsigned, so that the smallest value has one too.
  const bool negative = bytes < 0;
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(bytes)
                                           : static_cast<std::uint64_t>(bytes);
  std::string sign = negative ? "-" : "";
  if (magnitude < 1000) {
    return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
  }
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // KB without decimals, MB with one, larger units with two; trailing zeros go.
  static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
  double value = static_cast<double>(magnitude) / 1000.0;
  std::size_t unit = 0;
  auto rounded = [&](double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return std::string(buffer);
  };
  // Move up a unit while the rounded value would read 1000 or more.
  while (unit + 1 < std::size(kUnits) && std::stod(rounded(value, kDecimals[unit])) >= 1000.0) {
    value /= 1000.0;
    ++unit;
  }
  std::string number = rounded(value, kDecimals[unit]);
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return sign + number + " " + kUnits[unit];
}

}  // namespace ostravane_platform
