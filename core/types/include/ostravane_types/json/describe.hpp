#pragma once
// Describing records and enums for the JSON layer.
//
// A record is a plain aggregate struct.  Next to it, in its own namespace, a
// constexpr function `json_record` (found by argument-dependent lookup) lists
// its fields in declaration order, each with its JSON key, its presence class
// and, for request records, when it is sent:
//
//   struct Incoming { ChunkHash manifest_hash; std::uint64_t size; ... };
//   constexpr auto json_record(const Incoming*) {
//     using namespace ostravane_types::json;
//     return record<Incoming>("Incoming",
//         field<&Incoming::manifest_hash>("manifest_hash"),
//         field<&Incoming::size>("size"),
//         field<&Incoming::mime>("mime", optional),
//         field<&Incoming::by_name>("by_name", defaulted), ...);
//   }
//
// An enum is described the same way by `json_enum`, its values in
// declaration order:
//
//   constexpr auto json_enum(const NodeKind*) {
//     return json::enumeration<NodeKind>("NodeKind", {{NodeKind::file, "file"},
//                                                     {NodeKind::dir, "dir"}});
//   }
//
// Reading and writing follow from the description (ostravane_types/json.hpp).
// The compiler checks that the fields are listed in the struct's member order
// and that every member is listed.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ostravane_types/members.hpp"

namespace ostravane_types::json {

// How a field's absence is treated on reading.
enum class Presence : unsigned char {
  // The key must be there; its value is read by the field's type.
  Required,
  // A std::optional member: an absent key or null reads as nothing.  In the
  // array form the element must still be there (null allowed).
  Optional,
  // As Optional, and the array form may end before this field.
  OptionalTail,
  // An absent key (or an array form that ends first) gives the default: the
  // member's value-initialised value, or the value given to defaulted_to.
  // A present null is read by the field's type (and so fails for text,
  // numbers, booleans and lists).
  Defaulted,
  // A record member whose fields stand as keys of this object.  A record
  // with a flattened member is read from the object form only.
  Flattened,
};

// When a field is written.
enum class Sent : unsigned char {
  Always,        // an absent optional is written as null
  WhenPresent,   // an absent optional is left out
  WhenTrue,      // a false boolean is left out
  WhenNotEmpty,  // an empty text, list or map (or absent optional) is left out
  WhenNotNull,   // a free JSON value holding null is left out
};

inline constexpr Presence required = Presence::Required;
inline constexpr Presence optional = Presence::Optional;
inline constexpr Presence optional_tail = Presence::OptionalTail;
inline constexpr Presence defaulted = Presence::Defaulted;
inline constexpr Presence flattened = Presence::Flattened;

inline constexpr Sent always = Sent::Always;
inline constexpr Sent skip_if_absent = Sent::WhenPresent;
inline constexpr Sent skip_if_false = Sent::WhenTrue;
inline constexpr Sent skip_if_empty = Sent::WhenNotEmpty;
inline constexpr Sent skip_if_null = Sent::WhenNotNull;

struct NoDefault {};

template <class V>
struct DefaultTo {
  V value;
};
// A defaulted field with a stated default, such as an enum value.
template <class V>
constexpr DefaultTo<V> defaulted_to(V v) {
  return DefaultTo<V>{v};
}

namespace detail {
using members::MemberPtr;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
inline constexpr bool is_optional_v = detail::IsOptional<std::remove_cv_t<T>>::value;

template <auto Ptr, class D = NoDefault>
struct Field {
  static constexpr auto member = Ptr;
  using owner = typename detail::MemberPtr<decltype(Ptr)>::owner;
  using type = typename detail::MemberPtr<decltype(Ptr)>::type;
  using default_type = D;

  std::string_view key;
  Presence presence = Presence::Required;
  Sent sent = Sent::Always;
  D default_value{};

  // Whether the array form may end before this field.
  constexpr bool may_end_before() const {
    return presence == Presence::OptionalTail || presence == Presence::Defaulted;
  }
};

namespace detail {
template <class F>
constexpr void apply_option(F& f, Presence p) {
  f.presence = p;
}
template <class F>
constexpr void apply_option(F& f, Sent s) {
  f.sent = s;
}
template <class F, class V>
constexpr void apply_option(F& f, DefaultTo<V> d) {
  f.presence = Presence::Defaulted;
  f.default_value = d.value;
}

template <class... Opts>
struct DefaultOf {
  using type = NoDefault;
};
template <class O, class... Rest>
struct DefaultOf<O, Rest...> {
  using type = typename DefaultOf<Rest...>::type;
};
template <class V, class... Rest>
struct DefaultOf<DefaultTo<V>, Rest...> {
  using type = V;
};
}  // namespace detail

// One field: field<&Record::member>("key", presence..., sent...).
template <auto Ptr, class... Opts>
constexpr auto field(std::string_view key, Opts... opts) {
  using D = typename detail::DefaultOf<Opts...>::type;
  Field<Ptr, D> f{key};
  (detail::apply_option(f, opts), ...);
  return f;
}

template <class T, class... F>
struct RecordDesc {
  using type = T;
  std::string_view name;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  return RecordDesc<T, F...>{name, std::tuple<F...>{fields...}};
}

template <class E>
struct EnumValue {
  E value;
  std::string_view text;
};

template <class E, std::size_t N>
struct EnumDesc {
  using type = E;
  std::string_view name;
  std::array<EnumValue<E>, N> values;
  bool open = false;
  EnumValue<E> catch_all{};
  bool accepts_object = true;

  // Any text that names no value reads as `v`, written as `text`.
  constexpr EnumDesc open_with(E v, std::string_view text) const {
    EnumDesc d = *this;
    d.open = true;
    d.catch_all = EnumValue<E>{v, text};
    return d;
  }
  // Only the string form is read (not {"value": null}).
  constexpr EnumDesc string_only() const {
    EnumDesc d = *this;
    d.accepts_object = false;
    return d;
  }
};

template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, const EnumValue<E> (&values)[N]) {
  EnumDesc<E, N> d{name, {}};
  for (std::size_t i = 0; i < N; ++i) d.values[i] = values[i];
  return d;
}

// The description of T, found by argument-dependent lookup.
template <class T>
concept DescribedRecord = requires {
  json_record(static_cast<const T*>(nullptr));
};
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires {
  json_enum(static_cast<const T*>(nullptr));
};

namespace detail {

using members::declared_before;

template <class T, class Fields, std::size_t... I>
constexpr bool in_member_order(std::index_sequence<I...>) {
  if constexpr (sizeof...(I) < 2) {
    return true;
  } else {
    constexpr std::size_t n = sizeof...(I);
    return ((I + 1 >= n ||
             declared_before<T, std::tuple_element_t<I, Fields>::member,
                             std::tuple_element_t<(I + 1 < n ? I + 1 : I), Fields>::member>()) &&
            ...);
  }
}

// The size a struct of exactly these members, in this order, would have.
template <class... M>
constexpr std::size_t laid_out_size() {
  std::size_t size = 0;
  std::size_t align = 1;
  ((size = (size + alignof(M) - 1) / alignof(M) * alignof(M) + sizeof(M),
    align = alignof(M) > align ? alignof(M) : align),
   ...);
  return (size + align - 1) / align * align;
}

template <class M, class = void>
struct HasEmpty : std::false_type {};
template <class M>
struct HasEmpty<M, std::void_t<decltype(std::declval<const M&>().empty())>> : std::true_type {};

template <class M, class = void>
struct HasIsNull : std::false_type {};
template <class M>
struct HasIsNull<M, std::void_t<decltype(std::declval<const M&>().is_null())>> : std::true_type {};

template <class T>
struct RecordOf;
template <class T, class... F>
struct RecordOf<RecordDesc<T, F...>> {
  using fields = std::tuple<F...>;
  static constexpr bool order_checkable = true;
};

}  // namespace detail

// The checked description of a record.
template <class T>
struct RecordInfo {
  static_assert(DescribedRecord<T>,
                "no JSON description: declare constexpr auto json_record(const T*) next to T");
  static constexpr auto desc = json_record(static_cast<const T*>(nullptr));
  using Desc = std::remove_cv_t<decltype(desc)>;
  using Fields = typename detail::RecordOf<Desc>::fields;
  static constexpr std::size_t size = std::tuple_size_v<Fields>;

  template <std::size_t I>
  using FieldT = std::tuple_element_t<I, Fields>;
  template <std::size_t I>
  using MemberT = typename FieldT<I>::type;
  template <std::size_t I>
  static constexpr auto field = std::get<I>(desc.fields);

  static constexpr bool has_flattened = [] {
    bool any = false;
    std::apply([&](const auto&... f) { ((any = any || f.presence == Presence::Flattened), ...); },
               desc.fields);
    return any;
  }();

  static constexpr bool keys_unique = [] {
    std::array<std::string_view, size> keys{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((keys[i++] = f.key), ...); }, desc.fields);
    for (std::size_t a = 0; a < size; ++a) {
      for (std::size_t b = a + 1; b < size; ++b) {
        if (!keys[a].empty() && keys[a] == keys[b]) return false;
      }
    }
    return true;
  }();

  static_assert(std::is_same_v<typename Desc::type, T>,
                "json_record(const T*) describes another type");
  static_assert(std::is_aggregate_v<T>, "a described record must be an aggregate struct");
  static_assert(size <= 64, "a record has at most 64 fields");
  static_assert(keys_unique, "two fields share a JSON key");
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<typename FieldT<I>::owner, T> && ...);
      }(std::make_index_sequence<size>{}),
      "a field names a member of another type");
  static_assert(detail::in_member_order<T, Fields>(std::make_index_sequence<size>{}),
                "fields must be listed in the order the struct declares its members");
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (sizeof...(I) == 0 || detail::laid_out_size<MemberT<I>...>() == sizeof(T)) &&
               !members::BracesWith<T, MemberT<I>..., members::AnyArg>;
      }(std::make_index_sequence<size>{}),
      "every member of the struct must be listed as a field");

  template <std::size_t I>
  static constexpr bool check_field() {
    using M = MemberT<I>;
    constexpr auto f = field<I>;
    constexpr bool opt = is_optional_v<M>;
    static_assert(!f.key.empty() || f.presence == Presence::Flattened, "a field needs a key");
    static_assert(f.presence != Presence::Required || !opt,
                  "a std::optional member is optional, optional_tail or defaulted");
    static_assert((f.presence != Presence::Optional && f.presence != Presence::OptionalTail) || opt,
                  "an optional field must be a std::optional member");
    static_assert(f.presence != Presence::Flattened || DescribedRecord<M>,
                  "a flattened member must be a described record");
    static_assert(f.sent != Sent::WhenPresent || opt,
                  "skip_if_absent needs a std::optional member");
    static_assert(f.sent != Sent::WhenTrue || std::is_same_v<M, bool>,
                  "skip_if_false needs a bool");
    static_assert(f.sent != Sent::WhenNotEmpty || opt || detail::HasEmpty<M>::value,
                  "skip_if_empty needs a text, a list, a map or an optional");
    static_assert(f.sent != Sent::WhenNotNull || detail::HasIsNull<M>::value,
                  "skip_if_null needs a free JSON value");
    using D = typename FieldT<I>::default_type;
    static_assert(std::is_same_v<D, NoDefault> || std::is_constructible_v<M, const D&>,
                  "the default does not fit the member");
    return true;
  }
  static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    return (check_field<I>() && ...);
  }(std::make_index_sequence<size>{}));
};

}  // namespace ostravane_types::json
