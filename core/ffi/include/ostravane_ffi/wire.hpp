#pragma once
// The byte form in which values cross between the core and the user
// interface.
//
// A value is written as its parts one after another, with no header and no
// length of its own: integers and floats big-endian in their width, a bool
// as one byte 0 or 1, a text as a signed 32-bit byte length and its UTF-8
// bytes, an optional value as one tag byte 0 (absent) or 1 followed by the
// value, a list as a signed 32-bit count and its items, a record as its
// fields in wire order (records.hpp).
//
//   Lowered bytes = wire::lower(batch);                        // write a whole value
//   auto settings = wire::lift<FfiTransferSettings>(bytes);    // read one, nothing left over
//
// Reading checks every byte it takes: the bytes that remain before each read,
// the bool and tag bytes, lengths and counts that are negative, UTF-8, and
// bytes left after the value.  It never sets memory aside for what a length
// or count announces: a text is copied once its bytes are known to be there,
// and a list sets room aside only for the items the remaining bytes can hold
// at their smallest (`min_size`).  Writing fails, rather than wrapping, on a
// text or list longer than a signed 32-bit length can say.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostravane_ffi {

using Bytes = std::vector<std::uint8_t>;

// Why a value could not be read or written, in the interface's own words
// ("not enough bytes remaining in buffer (2 < 4)").
struct WireError {
  std::string message;
  bool operator==(const WireError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const WireError& e);

// A written value, or why it could not be written.
using Lowered = std::expected<Bytes, WireError>;

namespace wire {

// The longest text (in bytes) and the longest list (in items) the signed
// 32-bit length fields can carry.
inline constexpr std::size_t kMaxLength = 2147483647;

// Writes values into storage of its own, which grows as needed and which
// finish() hands over, or into storage its caller owns and has sized
// beforehand (`encoded_size`), which it never writes past: a value that does
// not fit fails the writer.
class Writer {
 public:
  // `max_length` is the longest text or list accepted; only tests lower it,
  // to reach the limit without gigabytes of data.
  explicit Writer(std::size_t max_length = kMaxLength) : max_length_(limit(max_length)) {}
  // Writes into `storage`; finish_in_place() says how many bytes it took.
  explicit Writer(std::span<std::uint8_t> storage, std::size_t max_length = kMaxLength)
      : begin_(storage.data()),
        cur_(storage.data()),
        end_(storage.data() + storage.size()),
        outside_(true),
        max_length_(limit(max_length)) {}
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void boolean(bool v) { byte(v ? 1 : 0); }
  // The tag of an optional value.
  void tag(bool present) { byte(present ? 1 : 0); }
  void u32(std::uint32_t v) { put_be(v); }
  void i32(std::int32_t v) { put_be(static_cast<std::uint32_t>(v)); }
  void u64(std::uint64_t v) { put_be(v); }
  void i64(std::int64_t v) { put_be(static_cast<std::uint64_t>(v)); }
  void f32(float v) { put_be(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { put_be(std::bit_cast<std::uint64_t>(v)); }
  void text(std::string_view v) {
    if (!length(v.size(), "text", "bytes") || v.empty()) return;
    if (room(v.size())) {
      std::memcpy(cur_, v.data(), v.size());
      cur_ += v.size();
    }
  }
  // Writes a list's item count.  Over the limit the writer fails, nothing is
  // written and the caller writes no items.
  bool count(std::size_t n) { return length(n, "list", "items"); }

  // Sets room aside for `n` more bytes, so that a value whose size is known
  // beforehand is written without the buffer growing.  Storage the caller
  // gave has the room it has.
  void reserve(std::size_t n);

  bool failed() const { return error_.has_value(); }
  std::size_t written() const { return static_cast<std::size_t>(cur_ - begin_); }
  // The bytes written (a copy, for storage the caller gave), or the first
  // failure.
  Lowered finish() &&;
  // How many bytes of the caller's storage were written, or the first
  // failure.
  std::expected<std::size_t, WireError> finish_in_place() &&;

 private:
  static std::size_t limit(std::size_t n) { return n < kMaxLength ? n : kMaxLength; }
  bool length(std::size_t n, const char* what, const char* unit);
  // Whether `n` more bytes fit, growing storage of its own; storage the
  // caller gave that is too small fails the writer.
  bool room(std::size_t n) { return static_cast<std::size_t>(end_ - cur_) >= n || make_room(n); }
  bool make_room(std::size_t n);
  void byte(std::uint8_t b) {
    if (room(1)) *cur_++ = b;
  }
  template <class U>
  void put_be(U v) {
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    if (!room(sizeof v)) return;
    std::memcpy(cur_, &v, sizeof v);
    cur_ += sizeof v;
  }

  Bytes own_;  // the storage of a writer that has its own
  std::uint8_t* begin_ = nullptr;
  std::uint8_t* cur_ = nullptr;
  std::uint8_t* end_ = nullptr;
  bool outside_ = false;
  std::size_t max_length_;
  std::optional<WireError> error_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes)
      : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Each read returns false on failure; error() then says why, and the
  // reader is not used further.
  bool boolean(bool& v) { return flag(v, "unexpected byte for Boolean"); }
  bool tag(bool& present) { return flag(present, "unexpected tag byte for Option"); }
  bool u32(std::uint32_t& v) { return get_be(v); }
  bool i32(std::int32_t& v);
  bool u64(std::uint64_t& v) { return get_be(v); }
  bool i64(std::int64_t& v);
  bool f32(float& v);
  bool f64(double& v);
  bool text(std::string& v);
  // A list's item count; a negative one fails.
  bool count(std::size_t& n);

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }
  const WireError& error() const { return error_; }
  // Succeeds when no bytes are left over after the value.
  std::expected<void, WireError> finish() const;

 private:
  bool need(std::size_t n);
  bool flag(bool& v, const char* bad_byte);
  bool fail(std::string message);
  template <class U>
  bool get_be(U& v) {
    if (!need(sizeof v)) return false;
    std::memcpy(&v, pos_, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    pos_ += sizeof v;
    return true;
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  WireError error_;
};

// A record's description: its members in wire order.  Each record has a
// `wire_fields` next to it (records.hpp), from which its writer and reader
// are made (records.cpp).
template <auto... Members>
struct Fields {};
template <auto... Members>
inline constexpr Fields<Members...> fields{};

// One overload per kind of value.  Records add theirs (records.hpp); lists
// and optional values of any of them follow.
inline void write(Writer& w, bool v) { w.boolean(v); }
inline void write(Writer& w, std::uint32_t v) { w.u32(v); }
inline void write(Writer& w, std::uint64_t v) { w.u64(v); }
inline void write(Writer& w, std::int64_t v) { w.i64(v); }
inline void write(Writer& w, float v) { w.f32(v); }
inline void write(Writer& w, double v) { w.f64(v); }
inline void write(Writer& w, const std::string& v) { w.text(v); }

inline bool read(Reader& r, bool& v) { return r.boolean(v); }
inline bool read(Reader& r, std::uint32_t& v) { return r.u32(v); }
inline bool read(Reader& r, std::uint64_t& v) { return r.u64(v); }
inline bool read(Reader& r, std::int64_t& v) { return r.i64(v); }
inline bool read(Reader& r, float& v) { return r.f32(v); }
inline bool read(Reader& r, double& v) { return r.f64(v); }
inline bool read(Reader& r, std::string& v) { return r.text(v); }

// Counts the bytes a value takes, for sizing the buffer before writing.
struct Sizer {
  std::size_t bytes = 0;
};
inline void measure(Sizer& s, bool) { s.bytes += 1; }
inline void measure(Sizer& s, std::uint32_t) { s.bytes += 4; }
inline void measure(Sizer& s, std::uint64_t) { s.bytes += 8; }
inline void measure(Sizer& s, std::int64_t) { s.bytes += 8; }
inline void measure(Sizer& s, float) { s.bytes += 4; }
inline void measure(Sizer& s, double) { s.bytes += 8; }
inline void measure(Sizer& s, const std::string& v) { s.bytes += 4 + v.size(); }

template <class T>
void measure(Sizer& s, const std::optional<T>& v) {
  s.bytes += 1;
  if (v) measure(s, *v);
}

template <class T>
void measure(Sizer& s, std::span<const T> items) {
  s.bytes += 4;
  for (const T& item : items) measure(s, item);
}

template <class T>
void measure(Sizer& s, const std::vector<T>& items) {
  measure(s, std::span<const T>(items));
}

template <class T>
std::size_t encoded_size(const T& value) {
  Sizer s;
  measure(s, value);
  return s.bytes;
}

template <class T>
void write(Writer& w, const std::optional<T>& v) {
  w.tag(v.has_value());
  if (v) write(w, *v);
}

template <class T>
void write(Writer& w, std::span<const T> items) {
  if (!w.count(items.size())) return;
  for (const T& item : items) write(w, item);
}

template <class T>
void write(Writer& w, const std::vector<T>& items) {
  write(w, std::span<const T>(items));
}

template <class T>
bool read(Reader& r, std::optional<T>& v) {
  bool present = false;
  if (!r.tag(present)) return false;
  if (!present) {
    v.reset();
    return true;
  }
  return read(r, v.emplace());
}

// The fewest bytes a value of T takes: what a list's remaining bytes can
// hold at the most is known before its items are read.
template <class T>
struct MinSize;
template <class T>
inline constexpr std::size_t min_size = MinSize<T>::value;
template <class T>
requires std::is_arithmetic_v<T>
struct MinSize<T> : std::integral_constant<std::size_t, sizeof(T)> {
};
template <>
struct MinSize<std::string> : std::integral_constant<std::size_t, 4> {};
template <class T>
struct MinSize<std::optional<T>> : std::integral_constant<std::size_t, 1> {};
template <class T>
struct MinSize<std::vector<T>> : std::integral_constant<std::size_t, 4> {};
template <class T>
requires requires { wire_fields(static_cast<const T*>(nullptr)); }
struct MinSize<T> {
  template <auto... M>
  static constexpr std::size_t sum(Fields<M...>) {
    return (min_size<std::remove_cvref_t<decltype(std::declval<const T&>().*M)>> + ... + 0);
  }
  static constexpr std::size_t value = sum(wire_fields(static_cast<const T*>(nullptr)));
};

// Room for as many items as `remaining` bytes can hold, and never for more
// than the count: a count the bytes cannot back sets nothing aside for it.
template <class T>
void reserve_items(std::vector<T>& items, std::size_t count, std::size_t remaining) {
  constexpr std::size_t per_item = min_size<T> == 0 ? 1 : min_size<T>;
  items.reserve(count < remaining / per_item ? count : remaining / per_item);
}

template <class T>
bool read(Reader& r, std::vector<T>& items) {
  std::size_t n = 0;
  if (!r.count(n)) return false;
  items.clear();
  reserve_items(items, n, r.remaining());
  for (std::size_t i = 0; i < n; ++i) {
    if (!read(r, items.emplace_back())) return false;
  }
  return true;
}

// A whole value as one buffer, allocated once at its final size.
template <class T>
Lowered lower(const T& value) {
  Writer w;
  w.reserve(encoded_size(value));
  write(w, value);
  return std::move(w).finish();
}

// A whole value written into `storage` the caller sized with encoded_size:
// the bytes it took, or why it could not be written (a value that does not
// fit among them).
template <class T>
std::expected<std::size_t, WireError> lower_into(const T& value, std::span<std::uint8_t> storage) {
  Writer w(storage);
  write(w, value);
  return std::move(w).finish_in_place();
}

// Reads one whole value of type T from `bytes`; bytes left over fail.
template <class T>
std::expected<T, WireError> lift(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  T value{};
  if (!read(r, value)) return std::unexpected(r.error());
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return value;
}

}  // namespace wire
}  // namespace ostravane_ffi
