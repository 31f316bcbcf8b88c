/*
 * Looks up texts by their English key, fills in their values and writes byte counts. One
 * process-wide locale picks the table: it is taken from the environment on first use unless
 * set_text_locale has stored one before. Lookups then expand the pattern they found in a single
 * pass from left to right. Byte counts don't depend on the locale.
 */
#include "ostravane_platform/text.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tables.hpp"

namespace ostravane_platform {
namespace {

// The locales of the built-in tables; kUnset until the first lookup.
enum Locale : int { kUnset, kEnglish, kChinese };
// Holds a Locale as an int. Relaxed loads are enough, as no other data is published through it.
std::atomic<int> g_locale{kUnset};

// Only the first two letters count, in either case, so "zh_CN.UTF-8" and "ZH-TW" both select the
// Chinese table and "fr_FR" gives English.
Locale normalise(std::string_view locale) {
  if (locale.size() >= 2 && std::tolower(static_cast<unsigned char>(locale[0])) == 'z' &&
      std::tolower(static_cast<unsigned char>(locale[1])) == 'h') {
    return kChinese;
  }
  return kEnglish;
}

Locale from_environment() {
  // The first variable that isn't empty decides, even if it names a language without a table: with
  // LC_ALL=C, a Chinese LANG is not looked at.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return normalise(value);
  }
  return kEnglish;
}

Locale current_locale() {
  int locale = g_locale.load(std::memory_order_relaxed);
  if (locale == kUnset) {
    int expected = kUnset;
    // Replaces only kUnset, so a locale stored by another thread in the meantime is kept; the load
    // after it picks up whichever value won.
    g_locale.compare_exchange_strong(expected, from_environment());
    locale = g_locale.load(std::memory_order_relaxed);
  }
  return static_cast<Locale>(locale);
}

template <typename Number>
void append_number(std::string& out, Number n) {
  // The longest 64-bit values, with a sign or without, take 20 characters, so the conversion can't
  // run out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, result.ptr);
}

void append(std::string& out, const TextArg& arg) {
  if (const auto* s = std::get_if<std::int64_t>(&arg)) {
    append_number(out, *s);
  } else if (const auto* u = std::get_if<std::uint64_t>(&arg)) {
    append_number(out, *u);
  } else {
    out += std::get<std::string_view>(arg);
  }
}

}  // namespace

std::string localized(std::string_view key, std::initializer_list<TextArg> args) {
  std::string_view pattern = key;
  if (current_locale() == kChinese) {
    const auto& table = text_tables::zh_hans();
    if (auto it = table.find(key); it != table.end()) pattern = it->second;
  } else {
    const auto& table = text_tables::en();
    if (auto it = table.find(key); it != table.end()) pattern = it->second;
  }
  std::string out;
  out.reserve(pattern.size() + 16);
  const auto* next = args.begin();
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '%') {
      std::string_view rest = pattern.substr(i);
      std::size_t width = 0;
      // The specifier marks only the place and its width; the argument's own type decides how it
      // is written. Inserted text is not scanned again, so a "%@" within a value stays as it is.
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
    // Also reached by a '%' that starts no known specifier, which is copied unchanged.
    out += pattern[i++];
  }
  return out;
}

void set_text_locale(std::string_view locale) {
  g_locale.store(locale.empty() ? from_environment() : normalise(locale));
}

std::string text_locale() { return current_locale() == kChinese ? "zh-Hans" : "en"; }

std::string format_byte_count(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  // The magnitude as unsigned, so that the smallest value has one too.
  const bool negative = bytes < 0;
  // Negating the smallest value as signed would overflow; unsigned arithmetic wraps and gives
  // 2^63.
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(bytes)
                                           : static_cast<std::uint64_t>(bytes);
  std::string out;
  out.reserve(16);
  if (negative) out += '-';
  if (magnitude < 1000) {
    append_number(out, magnitude);
    out += magnitude == 1 ? " byte" : " bytes";
    return out;
  }
  static constexpr const char* kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB"};
  // KB without decimals, MB with one, larger units with two; trailing zeros go.
  static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
  static constexpr double kScale[] = {1, 10, 100, 100, 100, 100};
  // For 999,500 bytes this is 999.5, which rounds to 1000 at KB precision, so the loop moves on to
  // 0.9995 MB. That is written "1.0" and trimmed to "1 MB", never "1000 KB".
  double value = static_cast<double>(magnitude) / 1000.0;
  std::size_t unit = 0;
  // Up a unit while the value, rounded as it would be written, reads 1000 or more.
  while (unit + 1 < std::size(kUnits) &&
         std::nearbyint(value * kScale[unit]) / kScale[unit] >= 1000.0) {
    value /= 1000.0;
    ++unit;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    kDecimals[unit]);
  char* end = result.ptr;
  // Whole numbers must skip the trimming, or "100" would shrink to "1".
  if (kDecimals[unit] > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  out.append(buffer, end);
  out += kUnits[unit];
  return out;
}

}  // namespace ostravane_platform
