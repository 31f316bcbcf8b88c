/*
 * Converts single values, checking the kind of the input before taking it. Numbers pass through
 * Number, so text and parsed values share one set of rules for each type. Text, identifiers,
 * hashes and date-times go through detail::read_string_as() with a take() function, which turns
 * the string into the type and reports a parse failure through the reader. In valid_text() only
 * plain text and free JSON values are examined; the other codecs report true.
 */
#pragma once
// Codecs of single values: booleans, numbers, text, free JSON values,
// identifiers, chunk hashes and date-times.

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/codec_base.hpp"

namespace ostravane_types::json {

// ---- booleans ----------------------------------------------------------------

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(TextReader& r, std::optional<bool>& out) {
    const int c = r.peek();
    if (c == 't') {
      // peek() has shown the first letter, so it is consumed alone and literal() checks the rest:
      // true is read as t, then rue.
      r.bump();
      if (!r.literal("rue")) return false;
      out = true;
      return true;
    }
    if (c == 'f') {
      r.bump();
      if (!r.literal("alse")) return false;
      out = false;
      return true;
    }
    if (c == -1) return r.fail_eof_value();
    return r.invalid_type(expected());
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<bool>& out) {
    // Nothing is converted: 0, 1 and the string "true" are refused.
    if (!v.is_boolean()) return r.invalid_type(v, expected());
    out = v.get<bool>();
    return true;
  }
  static void write(TextWriter& w, bool v) { w.boolean(v); }
  static nlohmann::json to_value(bool v) { return v; }
  static bool valid_text(bool, std::string&) { return true; }
};

// ---- integers ------------------------------------------------------------------

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Codec<T> {
  // The name follows from signedness and width alone, so two types of equal size and sign share
  // one. bool has its own codec, and char is excluded and so has none.
  static constexpr std::string_view kName = std::is_signed_v<T> ? (sizeof(T) == 8   ? "i64"
                                                                   : sizeof(T) == 4 ? "i32"
                                                                   : sizeof(T) == 2 ? "i16"
                                                                                    : "i8")
                                                                : (sizeof(T) == 8   ? "u64"
                                                                   : sizeof(T) == 4 ? "u32"
                                                                   : sizeof(T) == 2 ? "u16"
                                                                                    : "u8");
  static std::string expected() { return std::string(kName); }

  // A negative number for an unsigned type, or one past the type's range, is
  // an invalid value; a number with a fraction or exponent (or too large
  // for 64 bits) has the wrong type.
  template <class R>
  static bool from_number(R& r, const Number& n, std::optional<T>& out) {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        // max() is not negative, so widening it to 64 bits keeps its value. For u8, 255 passes and
        // 256 fails.
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(n.u);
          return true;
        }
        return r.fail(invalid_value_text(describe(n), kName));
      case Number::Kind::Signed:
        // For an unsigned type the range test is compiled out, and a Signed number goes straight
        // to the failure below. For i8, -128 passes and -129 fails.
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            out = static_cast<T>(n.i);
            return true;
          }
        }
        return r.fail(invalid_value_text(describe(n), kName));
      case Number::Kind::Float:
        // Even 2.0 is refused for an integer field; no test for a whole number is made.
        return r.fail(invalid_type_text(describe(n), kName));
    }
    // Reached only if kind is none of the three, and then nothing has been stored.
    return false;
  }
  static bool read(TextReader& r, std::optional<T>& out) {
    const int c = r.peek();
    // A number starts with a minus or a digit, so a leading plus or decimal point is reported as a
    // wrong type.
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      return r.number(n) && from_number(r, n, out);
    }
    if (c == -1) return r.fail_eof_value();
    return r.invalid_type(kName);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<T>& out) {
    Number n;
    if (!number_of(v, n)) return r.invalid_type(v, kName);
    return from_number(r, n, out);
  }
  static void write(TextWriter& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.i64(v);
    else
      w.u64(v);
  }
  static nlohmann::json to_value(T v) {
    // Widening keeps the signedness, so a u64 of 18446744073709551615 is stored as an unsigned
    // number and does not turn negative.
    if constexpr (std::is_signed_v<T>)
      return static_cast<std::int64_t>(v);
    else
      return static_cast<std::uint64_t>(v);
  }
  static bool valid_text(T, std::string&) { return true; }
};

// ---- floating point --------------------------------------------------------------

template <class T>
requires std::is_floating_point_v<T>
struct Codec<T> {
  // Any size other than 4 counts as f64, so a long double is named that way and write() converts
  // it to double.
  static constexpr std::string_view kName = sizeof(T) == 4 ? "f32" : "f64";
  static std::string expected() { return std::string(kName); }
  // Any number; integers read as their float value.
  static void from_number(const Number& n, std::optional<T>& out) {
    // No kind is refused, so no reader is needed for errors. Large integers are rounded by the
    // cast: 9007199254740993 read as f64 becomes 9007199254740992.
    switch (n.kind) {
      case Number::Kind::Unsigned:
        out = static_cast<T>(n.u);
        break;
      case Number::Kind::Signed:
        out = static_cast<T>(n.i);
        break;
      case Number::Kind::Float:
        out = static_cast<T>(n.f);
        break;
    }
  }
  static bool read(TextReader& r, std::optional<T>& out) {
    const int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.number(n)) return false;
      from_number(n, out);
      return true;
    }
    if (c == -1) return r.fail_eof_value();
    return r.invalid_type(kName);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<T>& out) {
    Number n;
    if (!number_of(v, n)) return r.invalid_type(v, kName);
    from_number(n, out);
    return true;
  }
  static void write(TextWriter& w, T v) {
    // An f32 has a writer call of its own. to_value() has to widen it, because a JSON value stores
    // floats as double: 0.1f becomes about 0.10000000149.
    if constexpr (sizeof(T) == 4)
      w.f32(v);
    else
      w.f64(static_cast<double>(v));
  }
  // A value that is not finite is written as null.
  static nlohmann::json to_value(T v) {
    // JSON has no form for infinity or NaN. The null does not read back as a number, so such a
    // field survives a round trip only where null is accepted.
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
  }
  static bool valid_text(T, std::string&) { return true; }
};

// ---- text --------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  template <class R>
  static bool take(R&, std::string_view s, std::optional<std::string>& out) {
    // Makes a copy, since s is a view of storage that belongs to the reader or the parsed value.
    out.emplace(s);
    return true;
  }
  static bool read(TextReader& r, std::optional<std::string>& out) {
    return detail::read_string_as(r, out, "a string", take<TextReader>);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<std::string>& out) {
    return detail::read_string_as(r, v, out, "a string", take<ValueReader>);
  }
  static void write(TextWriter& w, const std::string& v) { w.string(v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
  // bad is left alone; the record holding this text puts its field's key there.
  static bool valid_text(const std::string& v, std::string&) { return is_utf8(v); }
};

// ---- free JSON values ----------------------------------------------------------------

template <>
struct Codec<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static bool read(TextReader& r, std::optional<nlohmann::json>& out) {
    // Built aside and then moved, so a failed read leaves no partial value in out.
    nlohmann::json v;
    if (!r.value(v)) return false;
    out.emplace(std::move(v));
    return true;
  }
  // The copy recurses once per level, so the value's depth is checked
  // first, without recursion.
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<nlohmann::json>& out) {
    if (!r.within_budget(v)) return false;
    out.emplace(v);
    return true;
  }
  static void write(TextWriter& w, const nlohmann::json& v) { w.value(v); }
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
  // Calls itself once per level of arrays and objects and stops at the first bad text or key. bad
  // stays untouched, so the error names the record field that holds the whole value and not a key
  // inside it.
  static bool valid_text(const nlohmann::json& v, std::string& bad) {
    switch (v.type()) {
      case nlohmann::json::value_t::string:
        return is_utf8(v.get_ref<const std::string&>());
      case nlohmann::json::value_t::array:
        for (const auto& e : v) {
          if (!valid_text(e, bad)) return false;
        }
        return true;
      case nlohmann::json::value_t::object:
        for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
          if (!is_utf8(k) || !valid_text(e, bad)) return false;
        }
        return true;
      default:
        // Null, booleans and numbers end up here and hold no text.
        return true;
    }
  }
};

// ---- identifiers, hashes, date-times -----------------------------------------------------

template <class Tag>
struct Codec<id::TypedId<Tag>> {
  using Id = id::TypedId<Tag>;
  static std::string expected() { return "a string"; }
  template <class R>
  static bool take(R& r, std::string_view s, std::optional<Id>& out) {
    // The type's own parser decides which strings are valid, so a well-formed JSON string can
    // still fail here. The parser's message becomes the reading error.
    auto parsed = Id::from_str(s);
    if (!parsed) return r.fail(parsed.error().to_string());
    out.emplace(std::move(*parsed));
    return true;
  }
  static bool read(TextReader& r, std::optional<Id>& out) {
    return detail::read_string_as(r, out, "a string", take<TextReader>);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<Id>& out) {
    return detail::read_string_as(r, v, out, "a string", take<ValueReader>);
  }
  static void write(TextWriter& w, const Id& v) { w.string(v.view()); }
  static nlohmann::json to_value(const Id& v) { return v.str(); }
  // Rests on the identifier type holding UTF-8 text; the content is not looked at here.
  static bool valid_text(const Id&, std::string&) { return true; }
};

template <>
struct Codec<hash::ChunkHash> {
  using H = hash::ChunkHash;
  static std::string expected() { return "a string"; }
  template <class R>
  static bool take(R& r, std::string_view s, std::optional<H>& out) {
    // The same steps as for identifiers, with H deciding which strings name a hash.
    auto parsed = H::from_str(s);
    if (!parsed) return r.fail(parsed.error().to_string());
    out.emplace(*parsed);
    return true;
  }
  static bool read(TextReader& r, std::optional<H>& out) {
    return detail::read_string_as(r, out, "a string", take<TextReader>);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<H>& out) {
    return detail::read_string_as(r, v, out, "a string", take<ValueReader>);
  }
  // Both written forms use to_hex(), so they agree whatever spelling was read.
  static void write(TextWriter& w, const H& v) { w.string(v.to_hex()); }
  static nlohmann::json to_value(const H& v) { return v.to_hex(); }
  static bool valid_text(const H&, std::string&) { return true; }
};

template <>
struct Codec<DateTime> {
  static std::string expected() { return "an RFC 3339 date-time string"; }
  template <class R>
  static bool take(R& r, std::string_view s, std::optional<DateTime>& out) {
    // A string that is not a date-time fails with the parser's message, while a value that is not
    // a string fails earlier with the text of expected().
    auto parsed = DateTime::parse_rfc3339(s);
    if (!parsed) return r.fail(parsed.error().to_string());
    out = *parsed;
    return true;
  }
  static bool read(TextReader& r, std::optional<DateTime>& out) {
    // expected() returns a temporary string that is passed as a view. It lives until the call has
    // returned, which covers its use in the error text.
    return detail::read_string_as(r, out, expected(), take<TextReader>);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<DateTime>& out) {
    return detail::read_string_as(r, v, out, expected(), take<ValueReader>);
  }
  // Output is made anew by to_rfc3339_z() here and in to_value(), since the text that was read is
  // not kept by this codec.
  static void write(TextWriter& w, const DateTime& v) { w.string(v.to_rfc3339_z()); }
  static nlohmann::json to_value(const DateTime& v) { return v.to_rfc3339_z(); }
  static bool valid_text(const DateTime&, std::string&) { return true; }
};

}  // namespace ostravane_types::json
