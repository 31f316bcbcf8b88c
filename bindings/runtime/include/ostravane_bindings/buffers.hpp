#pragma once
// The host's byte buffers, its reader, and texts as whole buffers.
//
// The core allocates the storage of every buffer the host handles: the host
// makes one with `buffer::from` (a copy of its bytes) and gives one back with
// `buffer::deallocate`; both go through the call wrapper, and a failure of
// either stops the process. Writing uses the core's own writer
// (`ostravane_ffi::wire::Writer`), so both sides write the same bytes.
//
//   ByteBuffer b = buffer::from(bytes);      // an argument: the core frees it
//   std::string s = lift_text(result);       // a whole-buffer text; frees it

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "ostravane_bindings/errors.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/wire.hpp"

namespace ostravane_bindings {

namespace buffer {

// A new core buffer holding a copy of `bytes`. More than 2,147,483,647
// bytes (the signed 32-bit length the interface lends them with) stop the
// process, as does any failure of the core's call.
ByteBuffer from(std::span<const std::uint8_t> bytes);
// Gives a buffer the core handed out back to it.
void deallocate(ByteBuffer buffer);

// The bytes of a buffer, viewed in place; a null `data` is no bytes.
inline std::span<const std::uint8_t> view(const ByteBuffer& b) {
  if (b.data == nullptr) return {};
  return {b.data, static_cast<std::size_t>(b.len)};
}

// The bytes a finished writer holds, in a new core buffer. A writer that
// failed (a text or list over the signed 32-bit limit) stops the process
// with its message, which names the limit.
ByteBuffer from_writer(ostravane_ffi::wire::Writer&& writer);

}  // namespace buffer

// The position in one buffer during one lift. Each read returns false on
// failure, with error() saying why, and leaves `offset()` where it was.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::ptrdiff_t offset() const { return static_cast<std::ptrdiff_t>(pos_); }
  std::size_t remaining() const { return data_.size() - pos_; }
  InternalError::Case error() const { return error_; }
  bool fail(InternalError::Case c) {
    error_ = c;
    return false;
  }

  // A fixed-width integer of 1, 4 or 8 bytes, most significant first.
  template <std::integral I>
  requires(sizeof(I) == 1 || sizeof(I) == 4 || sizeof(I) == 8) bool readInt(I& v) {
    using U = std::make_unsigned_t<I>;
    if (remaining() < sizeof(U)) return fail(InternalError::Case::bufferOverflow);
    U u;
    std::memcpy(&u, data_.data() + pos_, sizeof u);
    if constexpr (sizeof(U) > 1 && std::endian::native == std::endian::little) {
      u = std::byteswap(u);
    }
    pos_ += sizeof u;
    v = static_cast<I>(u);
    return true;
  }
  // `count` bytes, viewed in place (the caller copies what it keeps).
  bool readBytes(std::size_t count, std::span<const std::uint8_t>& out);

  // Any byte but 0 is true.
  bool readBool(bool& v);
  bool readFloat(float& v);
  bool readDouble(double& v);
  // A signed 32-bit length; a negative one is a read past the end.
  bool readLength(std::size_t& n);
  // A length and its bytes, repaired into well-formed UTF-8.
  bool readText(std::string& v);

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  InternalError::Case error_ = InternalError::Case::bufferOverflow;
};

// A whole-buffer text: the buffer is nothing but the text's bytes. A null
// `data` is the empty text; the bytes are repaired; the buffer is freed in
// every case.
std::string lift_text(ByteBuffer buffer);
// A text as a whole buffer: its bytes exactly as they are (a host text may
// hold any bytes, a Linux path for one; the core checks where it must).
ByteBuffer lower_text(std::string_view text);

}  // namespace ostravane_bindings
