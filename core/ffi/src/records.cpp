// The writer, reader and size of every record, made from its `wire_fields`.

#include "ostravane_ffi/records.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#include "ostravane_types/members.hpp"

namespace ostravane_ffi::wire {
namespace {

// The comma fold runs left to right, so the listed order is the byte order. A failed write does
// not stop it: the writer holds on to its first error until finish().
template <class T, auto... M>
void write_fields(Writer& w, const T& value, Fields<M...>) {
  (write(w, value.*M), ...);
}

// Stops at the first field that fails, leaving the fields before it already set in value.
template <class T, auto... M>
bool read_fields(Reader& r, T& value, Fields<M...>) {
  return (read(r, value.*M) && ...);
}

template <class T, auto... M>
void measure_fields(Sizer& s, const T& value, Fields<M...>) {
  (measure(s, value.*M), ...);
}

// The compiler checks that a description names the record's own members,
// each once, in declaration order, and leaves none out.

using ostravane_types::members::AnyArg;
using ostravane_types::members::BracesWith;
using ostravane_types::members::declared_before;
using ostravane_types::members::MemberPtr;

// Compares neighbours only: for members a, b, c it checks a against b, then b against c.
template <class T, auto A, auto B, auto... Rest>
constexpr bool ascending() {
  if constexpr (sizeof...(Rest) == 0) {
    return declared_before<T, A, B>();
  } else {
    return declared_before<T, A, B>() && ascending<T, B, Rest...>();
  }
}

template <class T, auto First, auto... M>
constexpr bool lists_every_member(Fields<First, M...>) {
  constexpr bool own = (std::is_same_v<typename MemberPtr<decltype(First)>::owner, T> && ... &&
                        std::is_same_v<typename MemberPtr<decltype(M)>::owner, T>);
  // Foreign members end the check here, so ascending() is not instantiated with pointers that do
  // not belong to T.
  if constexpr (!own) {
    return false;
  } else {
    bool ordered = true;
    // A single member has no neighbour to compare, and ascending() needs at least two.
    if constexpr (sizeof...(M) > 0) ordered = ascending<T, First, M...>();
    // As many members as listed: the listed types initialise T, one more
    // initialiser is too many.
    using Types = std::tuple<typename MemberPtr<decltype(First)>::type,
                             typename MemberPtr<decltype(M)>::type...>;
    // If T has three members and only two are listed, the braces still accept an extra
    // initialiser, so the second test fails and the result is false.
    return ordered&&[]<std::size_t... I>(std::index_sequence<I...>) {
      return BracesWith<T, std::tuple_element_t<I, Types>...> &&
             !BracesWith<T, std::tuple_element_t<I, Types>..., AnyArg>;
    }
    (std::make_index_sequence<std::tuple_size_v<Types>>{});
  }
}

}  // namespace

// The null pointer only selects the wire_fields overload by its type. A description that is out of
// step with its record stops the build here instead of changing the bytes.
#define OSTRAVANE_FFI_DEFINE_CODEC(T)                                               \
  static_assert(lists_every_member<T>(wire_fields(static_cast<const T*>(nullptr))), \
                "wire_fields of " #T " must list every member once, in order");     \
  void write(Writer& w, const T& value) {                                           \
    write_fields(w, value, wire_fields(static_cast<const T*>(nullptr)));            \
  }                                                                                 \
  bool read(Reader& r, T& value) {                                                  \
    return read_fields(r, value, wire_fields(static_cast<const T*>(nullptr)));      \
  }                                                                                 \
  void measure(Sizer& s, const T& value) {                                          \
    measure_fields(s, value, wire_fields(static_cast<const T*>(nullptr)));          \
  }
OSTRAVANE_FFI_RECORDS(OSTRAVANE_FFI_DEFINE_CODEC)
#undef OSTRAVANE_FFI_DEFINE_CODEC

}  // namespace ostravane_ffi::wire
