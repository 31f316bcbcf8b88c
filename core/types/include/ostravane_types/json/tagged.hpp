#pragma once
// Internally tagged unions: a value that is one of several records, named by
// the text under a tag key that stands in the same object as the record's
// own fields ({"type":"journal","space_id":...,"seq":5}).
//
// The union is an aggregate struct whose only member is a std::variant of
// described records; next to it, `json_tagged` names the union, its tag key
// and each alternative's tag, in the variant's order:
//
//   struct Message {
//     struct Ping {};
//     struct Error { std::string code; };
//     std::variant<Ping, Error> message;
//   };
//   constexpr auto json_tagged(const Message*) {
//     return json::tagged<&Message::message>("Message", "type", {"ping", "error"});
//   }
//
// Reading (object form): the entries come in any order and the tag may stand
// anywhere among them, so every other entry is held (checked for syntax,
// nested levels counted against the budget) until the object ends; then the
// tag's alternative is read from the held entries as a record is (unknown
// keys skipped, a repeated key and the first absent required key in
// declaration order are errors).  A second tag is "duplicate field", no tag
// "missing field", a tag naming no alternative "unknown variant" listing the
// tags in order, a tag that is not a string "invalid type ... variant
// identifier".  Array form: the first element is the tag and the others are
// the alternative's fields in declaration order; too few or too many is
// "invalid length".  Anything else is "invalid type: ..., expected internally
// tagged enum {name}".  Held values are read with
// TextReader::held_values on; their errors are placed where the union ends.
//
// Writing: the tag key first, then the alternative's fields in declaration
// order (json::to_text); json::to_value gives the same keys sorted.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/json/codec.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::json {

template <auto Member, std::size_t N>
struct TaggedDesc {
  static constexpr auto member = Member;
  using type = typename detail::MemberPtr<decltype(Member)>::owner;
  using variant_type = typename detail::MemberPtr<decltype(Member)>::type;
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, N> tags;
};

// The description of a union whose alternatives are the variant `Member`'s,
// with their tags in the variant's order.
template <auto Member, std::size_t N>
constexpr TaggedDesc<Member, N> tagged(std::string_view name, std::string_view tag_key,
                                       const std::string_view (&tags)[N]) {
  TaggedDesc<Member, N> d{name, tag_key, {}};
  for (std::size_t i = 0; i < N; ++i) d.tags[i] = tags[i];
  return d;
}

template <class T>
concept DescribedTagged = requires {
  json_tagged(static_cast<const T*>(nullptr));
};

namespace detail {
template <class V>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};
}  // namespace detail

template <DescribedTagged T>
struct Codec<T> {
  static constexpr auto desc = json_tagged(static_cast<const T*>(nullptr));
  using Desc = std::remove_cv_t<decltype(desc)>;
  using Variant = typename Desc::variant_type;
  static_assert(std::is_same_v<typename Desc::type, T>,
                "json_tagged(const T*) describes another type");
  static_assert(detail::IsVariant<Variant>::value,
                "a tagged union's member must be a std::variant");
  static constexpr std::size_t N = std::variant_size_v<Variant>;
  static_assert(desc.tags.size() == N, "give one tag per alternative of the variant");
  static_assert(std::is_aggregate_v<T> && sizeof(T) == sizeof(Variant),
                "a tagged union is an aggregate struct holding only its variant");

  template <std::size_t I>
  static constexpr bool alternative_ok() {
    static_assert(DescribedRecord<std::variant_alternative_t<I, Variant>>,
                  "each alternative must be a described record");
    static_assert(!Codec<std::variant_alternative_t<I, Variant>>::kHasFlattened,
                  "an alternative of a tagged union cannot have a flattened member");
    constexpr auto& keys = Codec<std::variant_alternative_t<I, Variant>>::kKeys;
    for (const auto& k : keys) {
      if (k == desc.tag_key) return false;
    }
    return true;
  }
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (alternative_ok<I>() && ...);
      }(std::make_index_sequence<N>{}),
      "an alternative has a field named like the tag key");
  static_assert(
      [] {
        for (std::size_t a = 0; a < N; ++a) {
          if (desc.tags[a].empty()) return false;
          for (std::size_t b = a + 1; b < N; ++b) {
            if (desc.tags[a] == desc.tags[b]) return false;
          }
        }
        return true;
      }(),
      "the tags must be distinct and not empty");

  static std::string expected() { return "internally tagged enum " + std::string(desc.name); }

  // "struct variant Name::Alt with 2 elements"
  template <std::size_t I>
  static std::string variant_expected() {
    constexpr std::size_t k = RecordInfo<std::variant_alternative_t<I, Variant>>::size;
    return "struct variant " + std::string(desc.name) +
           "::" + std::string(RecordInfo<std::variant_alternative_t<I, Variant>>::desc.name) +
           " with " + std::to_string(k) + (k == 1 ? " element" : " elements");
  }
  template <std::size_t I>
  static std::string too_many_text(std::size_t count) {
    constexpr std::size_t k = RecordInfo<std::variant_alternative_t<I, Variant>>::size;
    return invalid_length_text(
        count, std::to_string(k) + (k == 1 ? " element" : " elements") + " in sequence");
  }

  // The alternative a tag names, or N.
  static std::size_t find(std::string_view tag) {
    for (std::size_t i = 0; i < N; ++i) {
      if (desc.tags[i] == tag) return i;
    }
    return N;
  }

  template <class R>
  static bool match(R& r, std::string_view tag, std::size_t& idx) {
    idx = find(tag);
    if (idx < N) return true;
    return r.fail(unknown_variant_text(tag, desc.tags.data(), N));
  }

  // At the tag's value.
  static bool read_tag(TextReader& r, std::size_t& idx) {
    const int c = r.peek();
    if (c == '"') {
      std::string_view s;
      return r.string(s) && match(r, s, idx);
    }
    if (c == -1) return r.fail_eof_value();
    return r.invalid_type("variant identifier");
  }

  // Calls f(std::integral_constant<std::size_t, I>) for the alternative idx.
  template <class F>
  static bool with_alternative(std::size_t idx, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((idx == I && ((ok = f(std::integral_constant<std::size_t, I>{})), true)) || ...);
      return ok;
    }
    (std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static void build(std::optional<std::variant_alternative_t<I, Variant>>& alt,
                    std::optional<T>& out) {
    out.emplace(T{Variant(std::in_place_index<I>, std::move(*alt))});
  }

  // ---- from text

  static bool read(TextReader& r, std::optional<T>& out) {
    const int c = r.peek();
    if (c == '{') {
      if (!r.enter() || !read_object(r, out)) return false;
      r.leave();
      return true;
    }
    if (c == '[') {
      if (!r.enter() || !read_array(r, out)) return false;
      r.leave();
      return true;
    }
    if (c == -1) return r.fail_eof_value();
    return r.invalid_type(expected());
  }

  // The held values are read by readers of their own (starting from `r`'s
  // budget, with TextReader::held_values on); their error is handed to `r`,
  // placed where the union ends.
  static bool fail_from(TextReader& r, const TextReader& held) {
    return r.fail(held.error().message);
  }

  static bool read_object(TextReader& r, std::optional<T>& out) {
    std::vector<Gathered> held;
    std::size_t idx = N;
    bool first = true;
    for (;;) {
      std::string_view key;
      const TextReader::Next k = r.next_key(first, key);
      if (k == TextReader::Next::Failed) return false;
      if (k == TextReader::Next::End) break;
      if (key == desc.tag_key) {
        if (idx < N) return r.fail(duplicate_field_text(desc.tag_key));
        if (!r.colon() || !read_tag(r, idx)) return false;
        continue;
      }
      std::string name(key);
      if (!r.colon()) return false;
      const char* begin = r.pos();
      if (!r.skip_value_budgeted()) return false;
      held.push_back(Gathered{std::move(name), begin, r.pos()});
    }
    r.close();
    if (idx == N) return r.fail(missing_field_text(desc.tag_key));
    return with_alternative(idx, [&](auto i) {
      constexpr std::size_t I = decltype(i)::value;
      TextReader values(r.base(), r.pos(), r.pos(), r.budget());
      values.set_held_values(true);
      std::optional<std::variant_alternative_t<I, Variant>> alt;
      if (!Codec<std::variant_alternative_t<I, Variant>>::read_gathered(values, held, alt))
        return fail_from(r, values);
      build<I>(alt, out);
      return true;
    });
  }

  static bool read_array(TextReader& r, std::optional<T>& out) {
    bool first = true;
    const TextReader::Next k = r.next_element(first);
    if (k == TextReader::Next::Failed) return false;
    if (k == TextReader::Next::End) {
      r.close();
      return r.fail(missing_field_text(desc.tag_key));
    }
    std::size_t idx = N;
    if (!read_tag(r, idx)) return false;
    std::vector<Gathered> held;
    for (;;) {
      const TextReader::Next e = r.next_element(first);
      if (e == TextReader::Next::Failed) return false;
      if (e == TextReader::Next::End) break;
      const char* begin = r.pos();
      if (!r.skip_value_budgeted()) return false;
      held.push_back(Gathered{std::string(), begin, r.pos()});
    }
    r.close();
    return with_alternative(idx, [&](auto i) {
      constexpr std::size_t I = decltype(i)::value;
      std::optional<std::variant_alternative_t<I, Variant>> alt;
      if (!read_elements<I>(r, held, alt)) return false;
      build<I>(alt, out);
      return true;
    });
  }

  // The alternative's fields from the held elements, in declaration order.
  template <std::size_t I>
  static bool read_elements(TextReader& r, const std::vector<Gathered>& held,
                            std::optional<std::variant_alternative_t<I, Variant>>& out) {
    using C = Codec<std::variant_alternative_t<I, Variant>>;
    typename C::Slots s;
    const bool ok = [&]<std::size_t... J>(std::index_sequence<J...>) {
      return (element_step<I, J>(r, held, s) && ...);
    }
    (std::make_index_sequence<C::N>{});
    if (!ok) return false;
    if (held.size() > C::N) return r.fail(too_many_text<I>(held.size()));
    C::build(s, out);
    return true;
  }
  template <std::size_t I, std::size_t J>
  static bool element_step(TextReader& r, const std::vector<Gathered>& held,
                           typename Codec<std::variant_alternative_t<I, Variant>>::Slots& s) {
    using C = Codec<std::variant_alternative_t<I, Variant>>;
    if (J < held.size()) {
      TextReader value(r.base(), held[J].begin, held[J].end, r.budget());
      value.set_held_values(true);
      if (!C::template read_field<J>(value, s)) return fail_from(r, value);
      return true;
    }
    if (C::template left_off<J>(s)) return true;
    return r.fail(invalid_length_text(held.size(), variant_expected<I>()));
  }

  // ---- from a parsed value

  // The held values are read by a reader of their own, with the budget `r`
  // has left inside the union.
  template <class F>
  static bool with_held_rules(ValueReader& r, F&& f) {
    ValueReader values(r.budget());
    values.set_held_values(true);
    if (f(values)) return true;
    return r.fail(values.error().message);
  }

  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_object() || v.is_array()) {
      if (!r.enter() || !read_entered(r, v, out)) return false;
      r.leave();
      return true;
    }
    return r.invalid_type(v, expected());
  }
  // After entering the object or array.
  static bool read_entered(ValueReader& r, const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_object()) {
      const auto& obj = v.get_ref<const nlohmann::json::object_t&>();
      // Every entry but the tag is held to the budget, as when reading text.
      for (const auto& [key, value] : obj) {
        if (key != desc.tag_key && !r.within_budget(value)) return false;
      }
      const auto tag = obj.find(std::string(desc.tag_key));
      if (tag == obj.end()) return r.fail(missing_field_text(desc.tag_key));
      if (!tag->second.is_string()) return r.invalid_type(tag->second, "variant identifier");
      std::size_t idx = N;
      if (!match(r, tag->second.get_ref<const std::string&>(), idx)) return false;
      return with_alternative(idx, [&](auto i) {
        constexpr std::size_t I = decltype(i)::value;
        using C = Codec<std::variant_alternative_t<I, Variant>>;
        return with_held_rules(r, [&](ValueReader& values) {
          typename C::Slots s;
          if (!C::read_object_value(values, obj, s)) return false;
          std::optional<std::variant_alternative_t<I, Variant>> alt;
          C::build(s, alt);
          build<I>(alt, out);
          return true;
        });
      });
    }
    if (v.is_array()) {
      const auto& arr = v.get_ref<const nlohmann::json::array_t&>();
      if (arr.empty()) return r.fail(missing_field_text(desc.tag_key));
      if (!arr[0].is_string()) return r.invalid_type(arr[0], "variant identifier");
      std::size_t idx = N;
      if (!match(r, arr[0].get_ref<const std::string&>(), idx)) return false;
      for (std::size_t k = 1; k < arr.size(); ++k) {
        if (!r.within_budget(arr[k])) return false;
      }
      return with_alternative(idx, [&](auto i) {
        constexpr std::size_t I = decltype(i)::value;
        using C = Codec<std::variant_alternative_t<I, Variant>>;
        return with_held_rules(r, [&](ValueReader& values) {
          typename C::Slots s;
          const std::size_t count = arr.size() - 1;
          const bool ok = [&]<std::size_t... J>(std::index_sequence<J...>) {
            return (value_step<I, J>(values, arr, s) && ...);
          }
          (std::make_index_sequence<C::N>{});
          if (!ok) return false;
          if (count > C::N) return values.fail(too_many_text<I>(count));
          std::optional<std::variant_alternative_t<I, Variant>> alt;
          C::build(s, alt);
          build<I>(alt, out);
          return true;
        });
      });
    }
    return r.invalid_type(v, expected());
  }
  template <std::size_t I, std::size_t J>
  static bool value_step(ValueReader& r, const nlohmann::json::array_t& arr,
                         typename Codec<std::variant_alternative_t<I, Variant>>::Slots& s) {
    using C = Codec<std::variant_alternative_t<I, Variant>>;
    if (J + 1 < arr.size()) return C::template read_field<J>(r, s, arr[J + 1]);
    if (C::template left_off<J>(s)) return true;
    return r.fail(invalid_length_text(arr.size() - 1, variant_expected<I>()));
  }

  // ---- writing

  static const Variant& variant_of(const T& v) { return v.*(desc.member); }

  static void write(TextWriter& w, const T& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          w.raw('{');
          w.key(desc.tag_key);
          w.string(desc.tags[variant_of(v).index()]);
          bool first = false;
          Codec<A>::write_fields(w, alt, first);
          w.raw('}');
        },
        variant_of(v));
  }
  static nlohmann::json to_value(const T& v) {
    nlohmann::json obj = nlohmann::json::object();
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          Codec<A>::add_fields(obj, alt);
        },
        variant_of(v));
    obj[std::string(desc.tag_key)] = std::string(desc.tags[variant_of(v).index()]);
    return obj;
  }
  static bool valid_text(const T& v, std::string& bad) {
    return std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          return Codec<A>::valid_text(alt, bad);
        },
        variant_of(v));
  }
};

}  // namespace ostravane_types::json
