/*
 * Gives typed access to a preferences suite that stores text. Booleans are kept as "true" or
 * "false", numbers in decimal form and lists as JSON arrays, and the setters write just what the
 * getters can read. A getter answers nullopt both for a key that isn't set and for text that
 * doesn't fit the type, so callers apply their default in either case. The setters pass on the
 * suite's result.
 */
#include "ostravane_app/prefs.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <array>
#include <charconv>
#include <cmath>

#include "ostravane_kit/config.hpp"

namespace ostravane_app {

Prefs Prefs::shared() { return Prefs(ostravane_kit::OstravaneConfig::defaults()); }

Prefs Prefs::standard() { return Prefs(ostravane_platform::Defaults::standard()); }

namespace {

// The match is exact: "TRUE", "1" and empty text give nullopt, as does a missing value.
std::optional<bool> as_bool(const std::optional<std::string>& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

}  // namespace

std::optional<bool> Prefs::boolean(std::string_view key) const {
  return as_bool(suite_.string(key));
}

std::vector<std::optional<bool>> Prefs::booleans(std::span<const std::string_view> keys) const {
  std::vector<std::optional<bool>> out;
  out.reserve(keys.size());
  // The suite is asked once for all keys. A missing or unreadable entry stays in the list as
  // nullopt, so the positions still line up with the suite's answer.
  for (const auto& text : suite_.strings(keys)) out.push_back(as_bool(text));
  return out;
}

std::optional<std::string> Prefs::string(std::string_view key) const { return suite_.string(key); }

std::optional<double> Prefs::number(std::string_view key) const {
  const auto text = suite_.string(key);
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The whole text must be a number: "12px" stops at the p, so ptr is not the end. from_chars also
  // accepts "inf" and "nan", which isfinite turns away.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> Prefs::strings(std::string_view key) const {
  const auto text = suite_.string(key);
  if (!text) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
  // Also catches text that is not JSON, since fromJson then returns a null document.
  if (!doc.isArray()) return std::nullopt;
  std::vector<std::string> list;
  for (const QJsonValue& item : doc.array()) {
    // One item of another type rejects the whole list: ["a",1] gives nullopt, while [] gives an
    // empty list.
    if (!item.isString()) return std::nullopt;
    list.push_back(item.toString().toStdString());
  }
  return list;
}

ostravane_types::Result<void> Prefs::set_bool(std::string_view key, bool value) const {
  return suite_.set(key, value ? "true" : "false");
}

ostravane_types::Result<void> Prefs::set_string(std::string_view key,
                                                std::string_view value) const {
  return suite_.set(key, value);
}

ostravane_types::Result<void> Prefs::set_number(std::string_view key, double value) const {
  // number() refuses infinity and NaN, so storing one would leave a value that reads back as
  // unset.
  if (!std::isfinite(value)) {
    return std::unexpected(ostravane_types::CoreError::invalid_request(
        "the preference " + std::string(key) + " takes a finite number"));
  }
  std::array<char, 64> buffer{};
  // Without a format to_chars writes the shortest text that reads back as the same double, such as
  // 0.1, which fits well within 64 characters. It adds no terminator, so ptr marks the end.
  const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return suite_.set(key, std::string_view(buffer.data(), ptr));
}

ostravane_types::Result<void> Prefs::set_strings(std::string_view key,
                                                 const std::vector<std::string>& value) const {
  QJsonArray array;
  for (const auto& item : value) array.append(QString::fromStdString(item));
  const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
  return suite_.set(key, json.toStdString());
}

ostravane_types::Result<void> Prefs::remove(std::string_view key) const {
  return suite_.remove(key);
}

}  // namespace ostravane_app
