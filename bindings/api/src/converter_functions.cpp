/*
 * Gives callers plain lift and lower functions for the public types, each one call to the
 * Converter template, stamped out by two macros.
 */
#include "ostravane_bindings/converter_functions.hpp"

#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings {

#define OSTRAVANE_BINDINGS_DEFINE_LIFT(T)                                                        \
  std::expected<ostravane_ffi::T, InternalError> FfiConverterType##T##_lift(ByteBuffer buffer) { \
    return Converter<ostravane_ffi::T>::lift(buffer);                                            \
  }
#define OSTRAVANE_BINDINGS_DEFINE_LOWER(T)                                \
  ByteBuffer FfiConverterType##T##_lower(const ostravane_ffi::T& value) { \
    return Converter<ostravane_ffi::T>::lower(value);                     \
  }
// The lists are separate, so a type can have one direction without the other.
OSTRAVANE_BINDINGS_PUBLIC_LIFTS(OSTRAVANE_BINDINGS_DEFINE_LIFT)
OSTRAVANE_BINDINGS_PUBLIC_LOWERS(OSTRAVANE_BINDINGS_DEFINE_LOWER)

}  // namespace ostravane_bindings
