#pragma once
// Facts about the members of a plain struct that the compiler can check: what
// a member pointer points into, which of two members comes first, and whether
// a list of initialisers fits the struct.  The descriptions of records (JSON
// here, the user interface's byte form in core/ffi) use them to refuse a field
// list that leaves a member out or names one out of order.

#include <utility>

namespace ostravane_types::members {

template <class P>
struct MemberPtr;
template <class C, class M>
struct MemberPtr<M C::*> {
  using owner = C;
  using type = M;
};

// A union that holds a T without constructing it, so that the addresses of
// its members can be compared while compiling.
template <class T>
union Probe {
  char none;
  T value;
  constexpr Probe() : none() {}
  constexpr ~Probe() {}
};

// Whether member A of T is declared before member B.
template <class T, auto A, auto B>
constexpr bool declared_before() {
  Probe<T> p;
  return static_cast<const void*>(&(p.value.*A)) < static_cast<const void*>(&(p.value.*B));
}

// Converts to anything: one initialiser more than a struct has members.
struct AnyArg {
  template <class U>
  operator U() const;
};

// Whether T{a...} compiles for values of the types A.
template <class T, class... A>
concept BracesWith = requires {
  T{std::declval<A>()...};
};

}  // namespace ostravane_types::members
