/*
 * Maps a described enum to and from text with tables fixed at compile time. Both readers take a
 * string, or a single-key object where the description accepts one, and pass the name to match(),
 * which looks it up with from_text() and reports a failure. Writing goes the other way through
 * text_of(). A reader with held values also accepts an empty object where the object form
 * otherwise needs null.
 */
#pragma once
// The codec of an enum described with json_enum.

#include "ostravane_types/json/codec_base.hpp"

namespace ostravane_types::json {

// ---- described enums ------------------------------------------------------------------------

template <DescribedEnum E>
struct Codec<E> {
  // The null pointer only picks the json_enum overload by its type.
  static constexpr auto desc = json_enum(static_cast<const E*>(nullptr));
  static_assert(std::is_same_v<typename decltype(desc)::type, E>,
                "json_enum(const E*) describes another type");
  static constexpr std::size_t N = desc.values.size();
  // Kept static so that match() can pass a pointer to the texts for its error. The catch-all's
  // text is not among them.
  static constexpr std::array<std::string_view, N> texts = [] {
    std::array<std::string_view, N> t{};
    for (std::size_t i = 0; i < N; ++i) t[i] = desc.values[i].text;
    return t;
  }();

  // Lookups stop at the first hit, so a repeated text or value would leave the later entry
  // unreachable. The catch-all is not compared here.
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
    // An open enum finds a value for any text, so the failure below concerns closed enums.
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
      // match() fills out before the rest of the object is checked, so after a false return out
      // may hold a value that must not be used.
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
      // A comma lands here too, so a second key is refused: {"viewer": null} passes, {"viewer":
      // null, "x": null} does not.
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
      // An object without keys fails here as well, so obj.begin() below has an entry.
      if (obj.size() != 1) return r.fail(invalid_value_text("map", "map with a single key"));
      const auto& [key, value] = *obj.begin();
      if (!match(r, key, out)) return false;
      // Held values may give an empty object, a level of its own.
      if (value.is_object() && r.held_values()) {
        if (!r.enter()) return false;
        r.leave();
      }
      // An empty object stands for null only with held values. Otherwise {"viewer": {}} fails as a
      // wrong type.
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
    // A number cast to a closed enum without matching a listed value has no text and becomes null.
    // to_value() does the same.
    if (auto t = text_of(e))
      w.string(*t);
    else
      w.null();
  }
  static nlohmann::json to_value(E e) {
    if (auto t = text_of(e)) return std::string(*t);
    return nullptr;
  }
  // The written text comes from the description, not from input, so there is nothing to check.
  static bool valid_text(E, std::string&) { return true; }
};

}  // namespace ostravane_types::json
