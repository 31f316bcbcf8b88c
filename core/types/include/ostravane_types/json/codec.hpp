#pragma once
// Codec<T>: how one type is read from JSON text, read from a parsed value,
// written as compact text, written into a nlohmann::json value, and checked
// for text that is not UTF-8.  Records and enums get theirs from their
// descriptions (describe.hpp); the value types of the model have theirs here.
//
// Every codec has:
//   static std::string expected();  // "u64", "a string", "struct NodeInfo"
//   static bool read(TextReader&, std::optional<T>& out);
//   static bool read(ValueReader&, const nlohmann::json&, std::optional<T>& out);
//   static void write(TextWriter&, const T&);
//   static nlohmann::json to_value(const T&);
//   static bool valid_text(const T&, std::string& bad_key);

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/json/reader.hpp"
#include "ostravane_types/json/writer.hpp"

namespace ostravane_types::json {

template <class T>
struct Codec {
  static_assert(sizeof(T) == 0,
                "no JSON codec for this type: describe it with json_record or json_enum");
};

namespace detail {

// A string value handed to `parse(reader, text, out)`.
template <class T, class R, class Parse>
bool read_string_as(R& r, std::optional<T>& out, std::string_view expected, Parse parse) {
  const int c = r.peek();
  if (c == '"') {
    std::string_view s;
    if (!r.string(s)) return false;
    return parse(r, s, out);
  }
  if (c == -1) return r.fail_eof_value();
  return r.invalid_type(expected);
}

template <class T, class Parse>
bool read_string_as(ValueReader& r, const nlohmann::json& v, std::optional<T>& out,
                    std::string_view expected, Parse parse) {
  if (!v.is_string()) return r.invalid_type(v, expected);
  return parse(r, std::string_view(v.get_ref<const std::string&>()), out);
}

}  // namespace detail

// ---- booleans ----------------------------------------------------------------

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(TextReader& r, std::optional<bool>& out) {
    const int c = r.peek();
    if (c == 't') {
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
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> {
  static constexpr std::string_view kName = std::is_signed_v<T>
                                                ? (sizeof(T) == 8   ? "i64"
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
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(n.u);
          return true;
        }
        return r.fail(invalid_value_text(describe(n), kName));
      case Number::Kind::Signed:
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            out = static_cast<T>(n.i);
            return true;
          }
        }
        return r.fail(invalid_value_text(describe(n), kName));
      case Number::Kind::Float: return r.fail(invalid_type_text(describe(n), kName));
    }
    return false;
  }
  static bool read(TextReader& r, std::optional<T>& out) {
    const int c = r.peek();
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
    if constexpr (std::is_signed_v<T>) w.i64(v);
    else w.u64(v);
  }
  static nlohmann::json to_value(T v) {
    if constexpr (std::is_signed_v<T>) return static_cast<std::int64_t>(v);
    else return static_cast<std::uint64_t>(v);
  }
  static bool valid_text(T, std::string&) { return true; }
};

// ---- floating point --------------------------------------------------------------

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static constexpr std::string_view kName = sizeof(T) == 4 ? "f32" : "f64";
  static std::string expected() { return std::string(kName); }
  // Any number; integers read as their float value.
  static void from_number(const Number& n, std::optional<T>& out) {
    switch (n.kind) {
      case Number::Kind::Unsigned: out = static_cast<T>(n.u); break;
      case Number::Kind::Signed: out = static_cast<T>(n.i); break;
      case Number::Kind::Float: out = static_cast<T>(n.f); break;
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
    if constexpr (sizeof(T) == 4) w.f32(v);
    else w.f64(static_cast<double>(v));
  }
  // A value that is not finite is written as null.
  static nlohmann::json to_value(T v) {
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
  static bool valid_text(const std::string& v, std::string&) { return is_utf8(v); }
};

// ---- free JSON values ----------------------------------------------------------------

template <>
struct Codec<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static bool read(TextReader& r, std::optional<nlohmann::json>& out) {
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
  static bool valid_text(const nlohmann::json& v, std::string& bad) {
    switch (v.type()) {
      case nlohmann::json::value_t::string: return is_utf8(v.get_ref<const std::string&>());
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
      default: return true;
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
  static bool valid_text(const Id&, std::string&) { return true; }
};

template <>
struct Codec<hash::ChunkHash> {
  using H = hash::ChunkHash;
  static std::string expected() { return "a string"; }
  template <class R>
  static bool take(R& r, std::string_view s, std::optional<H>& out) {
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
  static void write(TextWriter& w, const H& v) { w.string(v.to_hex()); }
  static nlohmann::json to_value(const H& v) { return v.to_hex(); }
  static bool valid_text(const H&, std::string&) { return true; }
};

template <>
struct Codec<DateTime> {
  static std::string expected() { return "an RFC 3339 date-time string"; }
  template <class R>
  static bool take(R& r, std::string_view s, std::optional<DateTime>& out) {
    auto parsed = DateTime::parse_rfc3339(s);
    if (!parsed) return r.fail(parsed.error().to_string());
    out = *parsed;
    return true;
  }
  static bool read(TextReader& r, std::optional<DateTime>& out) {
    return detail::read_string_as(r, out, expected(), take<TextReader>);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<DateTime>& out) {
    return detail::read_string_as(r, v, out, expected(), take<ValueReader>);
  }
  static void write(TextWriter& w, const DateTime& v) { w.string(v.to_rfc3339_z()); }
  static nlohmann::json to_value(const DateTime& v) { return v.to_rfc3339_z(); }
  static bool valid_text(const DateTime&, std::string&) { return true; }
};

// ---- optional values: null (or, in a record, an absent key) is nothing -------------------

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static bool read(TextReader& r, std::optional<std::optional<T>>& out) {
    if (r.peek() == 'n') {
      r.bump();
      if (!r.literal("ull")) return false;
      out.emplace();
      return true;
    }
    std::optional<T> v;
    if (!Codec<T>::read(r, v)) return false;
    out.emplace(std::move(v));
    return true;
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<std::optional<T>>& out) {
    if (v.is_null()) {
      out.emplace();
      return true;
    }
    std::optional<T> inner;
    if (!Codec<T>::read(r, v, inner)) return false;
    out.emplace(std::move(inner));
    return true;
  }
  static void write(TextWriter& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
  static nlohmann::json to_value(const std::optional<T>& v) {
    if (v) return Codec<T>::to_value(*v);
    return nullptr;
  }
  static bool valid_text(const std::optional<T>& v, std::string& bad) {
    return !v || Codec<T>::valid_text(*v, bad);
  }
};

// ---- lists ---------------------------------------------------------------------------------

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  // Elements are appended as they arrive; no room is reserved from the input.
  static bool read(TextReader& r, std::optional<std::vector<T>>& out) {
    const int c = r.peek();
    if (c != '[') {
      if (c == -1) return r.fail_eof_value();
      return r.invalid_type("a sequence");
    }
    if (!r.enter()) return false;
    std::vector<T> list;
    bool first = true;
    for (;;) {
      const int k = r.next_element(first);
      if (k < 0) return false;
      if (k == 0) break;
      std::optional<T> element;
      if (!Codec<T>::read(r, element)) return false;
      list.push_back(std::move(*element));
    }
    r.close();
    r.leave();
    out.emplace(std::move(list));
    return true;
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<std::vector<T>>& out) {
    if (!v.is_array()) return r.invalid_type(v, "a sequence");
    if (!r.enter()) return false;
    std::vector<T> list;
    for (const auto& e : v.get_ref<const nlohmann::json::array_t&>()) {
      std::optional<T> element;
      if (!Codec<T>::read(r, e, element)) return false;
      list.push_back(std::move(*element));
    }
    r.leave();
    out.emplace(std::move(list));
    return true;
  }
  static void write(TextWriter& w, const std::vector<T>& v) {
    w.raw('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.raw(',');
      first = false;
      Codec<T>::write(w, e);
    }
    w.raw(']');
  }
  static nlohmann::json to_value(const std::vector<T>& v) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(Codec<T>::to_value(e));
    return a;
  }
  static bool valid_text(const std::vector<T>& v, std::string& bad) {
    for (const auto& e : v) {
      if (!Codec<T>::valid_text(e, bad)) return false;
    }
    return true;
  }
};

// ---- maps of text to a value (a key given twice keeps its last value) -----------------------

template <class T>
struct Codec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static std::string expected() { return "a map"; }
  static bool read(TextReader& r, std::optional<Map>& out) {
    const int c = r.peek();
    if (c != '{') {
      if (c == -1) return r.fail_eof_value();
      return r.invalid_type("a map");
    }
    if (!r.enter()) return false;
    Map map;
    bool first = true;
    for (;;) {
      std::string_view key;
      const int k = r.next_key(first, key);
      if (k < 0) return false;
      if (k == 0) break;
      std::string name(key);
      if (!r.colon()) return false;
      std::optional<T> value;
      if (!Codec<T>::read(r, value)) return false;
      map.insert_or_assign(std::move(name), std::move(*value));
    }
    r.close();
    r.leave();
    out.emplace(std::move(map));
    return true;
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<Map>& out) {
    if (!v.is_object()) return r.invalid_type(v, "a map");
    if (!r.enter()) return false;
    Map map;
    for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
      std::optional<T> value;
      if (!Codec<T>::read(r, e, value)) return false;
      map.insert_or_assign(k, std::move(*value));
    }
    r.leave();
    out.emplace(std::move(map));
    return true;
  }
  static void write(TextWriter& w, const Map& v) {
    w.raw('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) w.raw(',');
      first = false;
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.raw('}');
  }
  static nlohmann::json to_value(const Map& v) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v) o[k] = Codec<T>::to_value(e);
    return o;
  }
  static bool valid_text(const Map& v, std::string& bad) {
    for (const auto& [k, e] : v) {
      if (!is_utf8(k) || !Codec<T>::valid_text(e, bad)) return false;
    }
    return true;
  }
};

// ---- described enums ------------------------------------------------------------------------

template <DescribedEnum E>
struct Codec<E> {
  static constexpr auto desc = json_enum(static_cast<const E*>(nullptr));
  static_assert(std::is_same_v<typename decltype(desc)::type, E>,
                "json_enum(const E*) describes another type");
  static constexpr std::size_t N = desc.values.size();
  static constexpr std::array<std::string_view, N> texts = [] {
    std::array<std::string_view, N> t{};
    for (std::size_t i = 0; i < N; ++i) t[i] = desc.values[i].text;
    return t;
  }();

  static_assert(
      [] {
        for (std::size_t a = 0; a < N; ++a) {
          for (std::size_t b = a + 1; b < N; ++b) {
            if (desc.values[a].text == desc.values[b].text ||
                desc.values[a].value == desc.values[b].value) {
              return false;
            }
          }
        }
        return true;
      }(),
      "an enum lists a value or a text twice");

  static std::string expected() { return "enum " + std::string(desc.name); }

  // The value's text; the catch-all's text for an open enum's catch-all.
  static constexpr std::optional<std::string_view> text_of(E e) {
    for (const auto& v : desc.values) {
      if (v.value == e) return v.text;
    }
    if (desc.open && e == desc.catch_all.value) return desc.catch_all.text;
    return std::nullopt;
  }
  // The value a text names: compared byte for byte; any other text is the
  // catch-all of an open enum, or nothing.
  static constexpr std::optional<E> from_text(std::string_view s) {
    for (const auto& v : desc.values) {
      if (v.text == s) return v.value;
    }
    if (desc.open) return desc.catch_all.value;
    return std::nullopt;
  }

  template <class R>
  static bool match(R& r, std::string_view s, std::optional<E>& out) {
    if (auto e = from_text(s)) {
      out = *e;
      return true;
    }
    return r.fail(unknown_variant_text(s, texts.data(), N));
  }

  static bool read(TextReader& r, std::optional<E>& out) {
    const int c = r.peek();
    if (c == '"') {
      std::string_view s;
      return r.string(s) && match(r, s, out);
    }
    if (c == '{' && desc.accepts_object) {
      // {"value": null}
      if (!r.enter()) return false;
      const int k = r.peek();
      if (k != '"') {
        if (k == -1) return r.fail_eof_value();
        return r.invalid_type("variant identifier");
      }
      std::string_view s;
      if (!r.string(s) || !match(r, s, out) || !r.colon()) return false;
      const int v = r.peek();
      if (v == 'n') {
        r.bump();
        if (!r.literal("ull")) return false;
      } else if (v == '{' && r.held_values()) {
        if (!r.enter()) return false;
        const int inner = r.peek();
        if (inner == -1) return r.fail_next("EOF while parsing an object");
        if (inner != '}') return r.fail(invalid_type_text("map", "unit"));
        r.close();
        r.leave();
      } else {
        if (v == -1) return r.fail_eof_value();
        return r.invalid_type("unit");
      }
      const int e = r.peek();
      if (e == '}') {
        r.bump();
        r.leave();
        return true;
      }
      if (e == -1) return r.fail("EOF while parsing an object");
      return r.fail("expected value");
    }
    if (c == -1) return r.fail_eof_value();
    if (!desc.accepts_object) return r.invalid_type(expected());
    return r.fail_next("expected value");
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<E>& out) {
    if (v.is_string()) return match(r, v.get_ref<const std::string&>(), out);
    if (desc.accepts_object && v.is_object()) {
      if (!r.enter()) return false;
      const auto& obj = v.get_ref<const nlohmann::json::object_t&>();
      if (obj.size() != 1) return r.fail(invalid_value_text("map", "map with a single key"));
      const auto& [key, value] = *obj.begin();
      if (!match(r, key, out)) return false;
      // Held values may give an empty object, a level of its own.
      if (value.is_object() && r.held_values()) {
        if (!r.enter()) return false;
        r.leave();
      }
      const bool empty_object = value.is_object() && value.empty();
      if (!value.is_null() && !(empty_object && r.held_values())) {
        return r.invalid_type(value, "unit");
      }
      r.leave();
      return true;
    }
    return r.invalid_type(v, desc.accepts_object ? std::string("string or map") : expected());
  }
  static void write(TextWriter& w, E e) {
    if (auto t = text_of(e)) w.string(*t);
    else w.null();
  }
  static nlohmann::json to_value(E e) {
    if (auto t = text_of(e)) return std::string(*t);
    return nullptr;
  }
  static bool valid_text(E, std::string&) { return true; }
};

// ---- described records ------------------------------------------------------------------------

// A key and its value, gathered while reading a record with a flattened
// member: the value's place in the text, read later by the flattened
// record's fields.
struct Gathered {
  std::string key;
  const char* begin;
  const char* end;
  bool taken = false;
};

template <DescribedRecord T>
struct Codec<T> {
  using Info = RecordInfo<T>;
  static constexpr std::size_t N = Info::size;
  template <std::size_t I>
  using M = typename Info::template MemberT<I>;
  template <std::size_t I>
  static constexpr auto F = std::get<I>(Info::desc.fields);
  static constexpr bool kHasFlattened = Info::has_flattened;

  static constexpr std::array<std::string_view, N> kKeys = [] {
    std::array<std::string_view, N> k{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((k[I] = F<I>.presence == Presence::Flattened ? std::string_view() : F<I>.key), ...);
    }(std::make_index_sequence<N>{});
    return k;
  }();
  static constexpr std::array<bool, N> kOwn = [] {
    std::array<bool, N> o{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((o[I] = F<I>.presence != Presence::Flattened), ...);
    }(std::make_index_sequence<N>{});
    return o;
  }();

  template <std::size_t I>
  static constexpr bool nested_flattening() {
    if constexpr (F<I>.presence == Presence::Flattened) return Codec<M<I>>::kHasFlattened;
    else return false;
  }
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (!nested_flattening<I>() && ...);
      }(std::make_index_sequence<N>{}),
      "a flattened record cannot itself have a flattened member");

  using Slots = decltype([]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<std::optional<M<I>>...>{};
  }(std::make_index_sequence<N>{}));

  static std::string expected() { return "struct " + std::string(Info::desc.name); }
  static std::string length_expected() {
    return expected() + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
  }

  // The index of the own field with this key, or N.
  static std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (kOwn[i] && kKeys[i] == key) return i;
    }
    return N;
  }

  template <std::size_t I>
  static M<I> default_of() {
    using D = typename Info::template FieldT<I>::default_type;
    if constexpr (std::is_same_v<D, NoDefault>) return M<I>{};
    else return M<I>(F<I>.default_value);
  }

  template <std::size_t I, class R, class... V>
  static bool read_field(R& r, Slots& s, const V&... value) {
    if constexpr (F<I>.presence == Presence::Flattened) {
      return false;
    } else {
      return Codec<M<I>>::read(r, value..., std::get<I>(s));
    }
  }

  template <class R, class... V>
  static bool read_at(std::size_t idx, R& r, Slots& s, const V&... value) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((idx == I && ((ok = read_field<I>(r, s, value...)), true)) || ...);
      return ok;
    }(std::make_index_sequence<N>{});
  }

  // After the object: the first absent required field (in declaration
  // order) fails; the others become nothing or their default.
  template <class R>
  static bool settle(R& r, Slots& s) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (settle_one<I>(r, s) && ...);
    }(std::make_index_sequence<N>{});
  }
  template <std::size_t I, class R>
  static bool settle_one(R& r, Slots& s) {
    auto& slot = std::get<I>(s);
    if constexpr (F<I>.presence == Presence::Flattened) {
      return true;
    } else {
      if (slot) return true;
      if constexpr (F<I>.presence == Presence::Required) {
        return r.fail(missing_field_text(F<I>.key));
      } else if constexpr (F<I>.presence == Presence::Defaulted) {
        slot.emplace(default_of<I>());
        return true;
      } else {
        slot.emplace();
        return true;
      }
    }
  }

  static void build(Slots& s, std::optional<T>& out) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      out.emplace(T{std::move(*std::get<I>(s))...});
    }(std::make_index_sequence<N>{});
  }

  // ---- from text

  static bool read(TextReader& r, std::optional<T>& out) {
    const int c = r.peek();
    if (c == '{') {
      if (!r.enter() || !read_object(r, out)) return false;
      r.leave();
      return true;
    }
    if constexpr (!kHasFlattened) {
      if (c == '[') {
        if (!r.enter() || !read_array(r, out)) return false;
        r.leave();
        return true;
      }
    }
    if (c == -1) return r.fail_eof_value();
    return r.invalid_type(expected());
  }

  static bool read_object(TextReader& r, std::optional<T>& out) {
    Slots s;
    std::uint64_t seen = 0;
    bool first = true;
    [[maybe_unused]] std::vector<Gathered> gathered;
    for (;;) {
      std::string_view key;
      const int k = r.next_key(first, key);
      if (k < 0) return false;
      if (k == 0) break;
      const std::size_t idx = find(key);
      if (idx < N) {
        const std::uint64_t bit = std::uint64_t{1} << idx;
        if (seen & bit) return r.fail(duplicate_field_text(key));
        seen |= bit;
        if (!r.colon() || !read_at(idx, r, s)) return false;
      } else if constexpr (kHasFlattened) {
        std::string name(key);
        if (!r.colon()) return false;
        const char* begin = r.pos();
        if (!r.skip_value_budgeted()) return false;
        gathered.push_back(Gathered{std::move(name), begin, r.pos()});
      } else {
        if (!r.colon() || !r.skip_value()) return false;
      }
    }
    r.close();
    if (!settle(r, s)) return false;
    if constexpr (kHasFlattened) {
      if (!read_flattened(r, s, gathered)) return false;
    }
    build(s, out);
    return true;
  }

  // A field the array form ended before: nothing or its default where it
  // may be left off; false where it must be given.
  template <std::size_t I>
  static bool left_off(Slots& s) {
    if constexpr (F<I>.presence == Presence::OptionalTail) {
      std::get<I>(s).emplace();
      return true;
    } else if constexpr (F<I>.presence == Presence::Defaulted) {
      std::get<I>(s).emplace(default_of<I>());
      return true;
    } else {
      return false;
    }
  }

  template <std::size_t I>
  static bool array_step(TextReader& r, Slots& s, bool& first, bool& ended) {
    if (!ended) {
      const int k = r.next_element(first);
      if (k < 0) return false;
      if (k == 1) return read_field<I>(r, s);
      ended = true;
    }
    if (left_off<I>(s)) return true;
    r.close();
    return r.fail(invalid_length_text(I, length_expected()));
  }

  static bool read_array(TextReader& r, std::optional<T>& out) {
    Slots s;
    bool first = true;
    bool ended = false;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (array_step<I>(r, s, first, ended) && ...);
    }(std::make_index_sequence<N>{});
    if (!ok) return false;
    if (ended) r.close();
    else if (r.held_values()) {
      if (!end_held_array(r)) return false;
    } else if (!r.end_record_array()) {
      return false;
    }
    build(s, out);
    return true;
  }

  // After the last field of a held array form: any element left over is
  // counted and fails with "invalid length".
  static bool end_held_array(TextReader& r) {
    std::size_t extra = 0;
    bool first = false;
    for (;;) {
      const int k = r.next_element(first);
      if (k < 0) return false;
      if (k == 0) break;
      if (!r.skip_value()) return false;
      ++extra;
    }
    r.close();
    if (extra == 0) return true;
    return r.fail(invalid_length_text(N + extra, std::to_string(N) +
                                                     (N == 1 ? " element" : " elements") +
                                                     " in sequence"));
  }

  // The flattened members, each from the gathered entries whose keys are
  // its fields.  Their errors are placed where the enclosing object ends.
  static bool read_flattened(TextReader& r, Slots& s, std::vector<Gathered>& gathered) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (flattened_one<I>(r, s, gathered) && ...);
    }(std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static bool flattened_one(TextReader& r, Slots& s, std::vector<Gathered>& gathered) {
    if constexpr (F<I>.presence == Presence::Flattened) {
      return Codec<M<I>>::read_gathered(r, gathered, std::get<I>(s));
    } else {
      return true;
    }
  }

  static bool read_gathered(TextReader& parent, std::vector<Gathered>& gathered,
                            std::optional<T>& out) {
    Slots s;
    std::uint64_t seen = 0;
    for (auto& entry : gathered) {
      if (entry.taken) continue;
      const std::size_t idx = find(entry.key);
      if (idx == N) continue;
      entry.taken = true;
      const std::uint64_t bit = std::uint64_t{1} << idx;
      if (seen & bit) return parent.fail(duplicate_field_text(entry.key));
      seen |= bit;
      TextReader sub(parent.base(), entry.begin, entry.end, parent.budget());
      sub.set_held_values(parent.held_values());
      if (!read_at(idx, sub, s)) return parent.fail(sub.error().message);
    }
    if (!settle(parent, s)) return false;
    build(s, out);
    return true;
  }

  // ---- from a parsed value

  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_object()) {
      Slots s;
      if (!r.enter() || !read_object_value(r, v.get_ref<const nlohmann::json::object_t&>(), s)) {
        return false;
      }
      r.leave();
      build(s, out);
      return true;
    }
    if constexpr (!kHasFlattened) {
      if (v.is_array()) {
        if (!r.enter() || !read_array_value(r, v.get_ref<const nlohmann::json::array_t&>(), out)) {
          return false;
        }
        r.leave();
        return true;
      }
    }
    return r.invalid_type(v, expected());
  }

  static bool read_object_value(ValueReader& r, const nlohmann::json::object_t& obj, Slots& s) {
    for (const auto& [key, value] : obj) {
      const std::size_t idx = find(key);
      if (idx < N) {
        if (!read_at(idx, r, s, value)) return false;
      } else if constexpr (kHasFlattened) {
        // Every other key may belong to a flattened member and is held to
        // the budget, as when reading text.
        if (!r.within_budget(value)) return false;
      }
    }
    if (!settle(r, s)) return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (flattened_value<I>(r, obj, s) && ...);
    }(std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static bool flattened_value(ValueReader& r, const nlohmann::json::object_t& obj, Slots& s) {
    if constexpr (F<I>.presence == Presence::Flattened) {
      typename Codec<M<I>>::Slots inner;
      if (!Codec<M<I>>::read_object_value(r, obj, inner)) return false;
      Codec<M<I>>::build(inner, std::get<I>(s));
    }
    return true;
  }

  static bool read_array_value(ValueReader& r, const nlohmann::json::array_t& arr,
                               std::optional<T>& out) {
    Slots s;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (array_value_step<I>(r, arr, s) && ...);
    }(std::make_index_sequence<N>{});
    if (!ok) return false;
    if (arr.size() > N) return r.fail(invalid_length_text(arr.size(), "fewer elements in array"));
    build(s, out);
    return true;
  }
  template <std::size_t I>
  static bool array_value_step(ValueReader& r, const nlohmann::json::array_t& arr, Slots& s) {
    if (I < arr.size()) return read_field<I>(r, s, arr[I]);
    if (left_off<I>(s)) return true;
    return r.fail(invalid_length_text(I, length_expected()));
  }

  // ---- writing

  template <std::size_t I>
  static bool is_sent(const M<I>& m) {
    constexpr Sent sent = F<I>.sent;
    if constexpr (sent == Sent::WhenPresent) {
      return m.has_value();
    } else if constexpr (sent == Sent::WhenTrue) {
      return m;
    } else if constexpr (sent == Sent::WhenNotEmpty) {
      if constexpr (is_optional_v<M<I>>) {
        if constexpr (detail::HasEmpty<typename M<I>::value_type>::value) {
          return m.has_value() && !m->empty();
        } else {
          return m.has_value();
        }
      } else {
        return !m.empty();
      }
    } else if constexpr (sent == Sent::WhenNotNull) {
      return !m.is_null();
    } else {
      return true;
    }
  }

  static void write_fields(TextWriter& w, const T& v, bool& first) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write_one<I>(w, v, first), ...);
    }(std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static void write_one(TextWriter& w, const T& v, bool& first) {
    const auto& m = v.*(Info::template FieldT<I>::member);
    if constexpr (F<I>.presence == Presence::Flattened) {
      Codec<M<I>>::write_fields(w, m, first);
    } else {
      if (!is_sent<I>(m)) return;
      if (!first) w.raw(',');
      first = false;
      w.key(F<I>.key);
      Codec<M<I>>::write(w, m);
    }
  }
  static void write(TextWriter& w, const T& v) {
    w.raw('{');
    bool first = true;
    write_fields(w, v, first);
    w.raw('}');
  }

  static void add_fields(nlohmann::json& obj, const T& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (add_one<I>(obj, v), ...);
    }(std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static void add_one(nlohmann::json& obj, const T& v) {
    const auto& m = v.*(Info::template FieldT<I>::member);
    if constexpr (F<I>.presence == Presence::Flattened) {
      Codec<M<I>>::add_fields(obj, m);
    } else {
      if (is_sent<I>(m)) obj[std::string(F<I>.key)] = Codec<M<I>>::to_value(m);
    }
  }
  static nlohmann::json to_value(const T& v) {
    nlohmann::json obj = nlohmann::json::object();
    add_fields(obj, v);
    return obj;
  }

  static bool valid_text(const T& v, std::string& bad) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (valid_one<I>(v, bad) && ...);
    }(std::make_index_sequence<N>{});
  }
  template <std::size_t I>
  static bool valid_one(const T& v, std::string& bad) {
    if (Codec<M<I>>::valid_text(v.*(Info::template FieldT<I>::member), bad)) return true;
    if (bad.empty()) bad = F<I>.key;
    return false;
  }
};

}  // namespace ostravane_types::json
