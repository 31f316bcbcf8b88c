#pragma once
// The host's converters: one template, `Converter<T>`, for every value that
// crosses in a buffer.
//
//   read(reader, value)   reads one value at the reader's position
//   write(writer, value)  appends one value (the core's own writer: the same bytes)
//   lift(buffer)          one whole value from a buffer the core returned; the
//                         buffer is freed whether or not it lifts
//   lower(value)          one whole value in a new buffer, for an argument
//
// Records are read field by field from their `wire_fields` lists
// (ostravane_ffi/records.hpp); optional values and sequences of anything are
// generic. The converters of the interface's own naming are instances:
//
//   FfiConverterString                    Converter<std::string> (lift/lower: whole-buffer text)
//   FfiConverterTypeFfiNode               Converter<FfiNode>, and so for every record
//   FfiConverterTypeFfiError              Converter<FfiError>
//   FfiConverterOptionString              Converter<std::optional<std::string>>
//   FfiConverterOptionUInt64 / Int64      Converter<std::optional<std::uint64_t / std::int64_t>>
//   FfiConverterOptionFloat / Double      Converter<std::optional<float / double>>
//   FfiConverterOptionSequenceString      Converter<std::optional<std::vector<std::string>>>
//   FfiConverterOptionTypeFfiNode         Converter<std::optional<FfiNode>>, and so for
//                                         FfiIndexBatch, FfiPreview, FfiStoppedUpload,
//                                         FfiUploading, FfiUser
//   FfiConverterSequenceString            Converter<std::vector<std::string>>
//   FfiConverterSequenceTypeFfiNode       Converter<std::vector<FfiNode>>, and so for every
//                                         sequence of records
//   FfiConverterTypeFfiNode_lift/_lower   Converter<FfiNode>::lift / ::lower
//
// Reading follows the host's rules: any non-zero boolean byte is true, texts
// are repaired, a negative length or count is a read past the end, and a
// sequence sets room aside only for the items the remaining bytes can hold,
// never for what its count alone announces.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ostravane_bindings/buffers.hpp"
#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_ffi/traits.hpp"
#include "ostravane_ffi/wire.hpp"

namespace ostravane_bindings {

using ostravane_ffi::Record;

template <class T>
struct Converter;

namespace detail {

using ostravane_ffi::IsOptional;
using ostravane_ffi::IsVector;

template <class T, auto... F>
bool read_fields(ByteReader& r, T& value, ostravane_ffi::wire::Fields<F...>) {
  return (Converter<std::remove_cvref_t<decltype(value.*F)>>::read(r, value.*F) && ...);
}

// An optional's tag byte: 0 absent, 1 present, anything else
// `unexpectedOptionalTag`.
inline bool read_tag(ByteReader& r, bool& present) {
  std::uint8_t tag = 0;
  if (!r.readInt(tag)) return false;
  if (tag > 1) return r.fail(InternalError::Case::unexpectedOptionalTag);
  present = tag == 1;
  return true;
}

// A value to read into.
template <class T>
T blank() {
  if constexpr (std::is_same_v<T, FfiError>) {
    return FfiError::not_signed_in();
  } else {
    return T{};
  }
}

// The lift-from-buffer rule around a read: the whole buffer is one value.
template <class T, class Read>
std::expected<T, InternalError> lift_read(ByteBuffer b, T value, Read read) {
  ByteReader r(buffer::view(b));
  bool ok = read(r, value);
  if (ok && r.remaining() != 0) ok = r.fail(InternalError::Case::incompleteData);
  // Freed on failure too: a buffer that does not lift would leak otherwise.
  buffer::deallocate(b);
  if (!ok) return std::unexpected(InternalError(r.error()));
  return value;
}

template <class T>
std::expected<T, InternalError> lift_whole(ByteBuffer b) {
  return lift_read(b, blank<T>(), &Converter<T>::read);
}

}  // namespace detail

template <class T>
struct Converter {
  static bool read(ByteReader& r, T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return r.readBool(v);
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                         std::is_same_v<T, std::int64_t>) {
      return r.readInt(v);
    } else if constexpr (std::is_same_v<T, float>) {
      return r.readFloat(v);
    } else if constexpr (std::is_same_v<T, double>) {
      return r.readDouble(v);
    } else if constexpr (detail::IsOptional<T>::value) {
      bool present = false;
      if (!detail::read_tag(r, present)) return false;
      if (!present) {
        v.reset();
        return true;
      }
      return Converter<typename T::value_type>::read(r, v.emplace());
    } else if constexpr (detail::IsVector<T>::value) {
      std::size_t n = 0;
      if (!r.readLength(n)) return false;
      v.clear();
      // Room for the items whose bytes can be there, never for more.
      ostravane_ffi::wire::reserve_items(v, n, r.remaining());
      for (std::size_t i = 0; i < n; ++i) {
        if (!Converter<typename T::value_type>::read(r, v.emplace_back())) return false;
      }
      return true;
    } else {
      static_assert(Record<T>, "no converter for this type");
      return detail::read_fields(r, v, wire_fields(static_cast<const T*>(nullptr)));
    }
  }

  static void write(ostravane_ffi::wire::Writer& w, const T& v) {
    ostravane_ffi::wire::write(w, v);
  }

  static std::expected<T, InternalError> lift(ByteBuffer b) { return detail::lift_whole<T>(b); }

  static ByteBuffer lower(const T& v) {
    ostravane_ffi::wire::Writer w;
    w.reserve(ostravane_ffi::wire::encoded_size(v));
    write(w, v);
    return buffer::from_writer(std::move(w));
  }
};

// A text within a buffer is a length and its bytes; a text that is a whole
// buffer is its bytes alone, so lift and lower take the whole-buffer form.
template <>
struct Converter<std::string> {
  static bool read(ByteReader& r, std::string& v) { return r.readText(v); }
  static void write(ostravane_ffi::wire::Writer& w, const std::string& v) { w.text(v); }
  static std::expected<std::string, InternalError> lift(ByteBuffer b) { return lift_text(b); }
  static ByteBuffer lower(const std::string& v) { return lower_text(v); }
};

// The core's declared error: a signed 32-bit index (1 to 10), then a message
// for every case but NotSignedIn. An index outside 1..10 is
// `unexpectedEnumCase`; the message is repaired.
template <>
struct Converter<FfiError> {
  static bool read(ByteReader& r, FfiError& v);
  static void write(ostravane_ffi::wire::Writer& w, const FfiError& v);
  static std::expected<FfiError, InternalError> lift(ByteBuffer b) {
    return detail::lift_whole<FfiError>(b);
  }
  static ByteBuffer lower(const FfiError& v);
};

// The error's debug form, for logs: `OstravaneCore.FfiError.NotFound(message:
// "...")` with the message as an escaped, quoted literal;
// `OstravaneCore.FfiError.NotSignedIn` for the case without one.
std::string describe(const FfiError& e);

}  // namespace ostravane_bindings
