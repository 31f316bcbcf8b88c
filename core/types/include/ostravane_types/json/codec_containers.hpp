/*
 * Reads and writes optional values, vectors and string-keyed maps by handing the inner values to
 * their own codecs. Lists and maps take one nesting level with enter() and give it back with
 * leave(), while an optional value adds none. A failed read returns at once without leave(),
 * because its error ends the whole read. A list or map is gathered aside and moved into out only
 * after its end was reached.
 */
#pragma once
// Codecs of values holding others: optional values, lists and maps of text
// to a value.

#include "ostravane_types/json/codec_base.hpp"

namespace ostravane_types::json {

// ---- optional values: null (or, in a record, an absent key) is nothing -------------------

template <class T>
struct Codec<std::optional<T>> {
  // Null is not named here, so a wrong value is reported as if only T were allowed.
  static std::string expected() { return Codec<T>::expected(); }
  static bool read(TextReader& r, std::optional<std::optional<T>>& out) {
    // Null is tested before T's codec sees it, so an optional free JSON value reads null as
    // nothing and not as a held JSON null.
    if (r.peek() == 'n') {
      r.bump();
      if (!r.literal("ull")) return false;
      // The outer optional says that a value was read, the inner one that it is nothing. Leaving
      // out empty would look like a slot nobody filled.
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
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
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
      const TextReader::Next k = r.next_element(first);
      if (k == TextReader::Next::Failed) return false;
      if (k == TextReader::Next::End) break;
      std::optional<T> element;
      if (!Codec<T>::read(r, element)) return false;
      // Relies on the rule that a codec returning true has filled its slot.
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
      const TextReader::Next k = r.next_key(first, key);
      if (k == TextReader::Next::Failed) return false;
      if (k == TextReader::Next::End) break;
      // The key is only a view, so it is copied before the reader moves on to the colon and the
      // value.
      std::string name(key);
      if (!r.colon()) return false;
      std::optional<T> value;
      if (!Codec<T>::read(r, value)) return false;
      // {"a":1,"a":2} ends with a = 2, since the later value replaces the earlier one. The earlier
      // value is still read in full and can fail the map.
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
    // The parsed object already holds each key once, in ascending order, so no duplicate reaches
    // this loop.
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
    // Keys come out in the map's ascending order, whatever order they were read in. An entry whose
    // value is an empty optional is still written, as null, unlike a record field that is not
    // sent.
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
      // A bad key leaves bad untouched, so the enclosing record names its own field and the broken
      // bytes stay out of the message.
      if (!is_utf8(k) || !Codec<T>::valid_text(e, bad)) return false;
    }
    return true;
  }
};

}  // namespace ostravane_types::json
