/*
 * Moves bytes and text between host and core. Outgoing bytes become a ByteBuffer made through the
 * core's own entry, whether they come from a span, a text or a finished writer. Incoming ones are
 * read piece by piece by ByteReader, or taken whole by lift_text, which also gives the buffer
 * back.
 */
#include "ostravane_bindings/buffers.hpp"

#include <limits>

#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/text.hpp"

namespace ostravane_bindings {

namespace buffer {

ByteBuffer from(std::span<const std::uint8_t> bytes) {
  constexpr auto kLimit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // The length crosses as a signed 32-bit number, so 2147483648 bytes would turn negative in the
  // cast below.
  if (bytes.size() > kLimit) {
    fatal("a buffer of " + std::to_string(bytes.size()) +
          " bytes is too long for the interface (at most 2147483647)");
  }
  auto* const entry = entries().ostravane_ffi_bytebuffer_from_bytes;
  if (entry == nullptr) fatal("the entry table has no ostravane_ffi_bytebuffer_from_bytes");
  const ForeignBytes foreign{static_cast<std::int32_t>(bytes.size()), bytes.data()};
  return coreCall([&](CallStatus* status) { return entry(foreign, status); });
}

void deallocate(ByteBuffer b) {
  auto* const entry = entries().ostravane_ffi_bytebuffer_free;
  if (entry == nullptr) fatal("the entry table has no ostravane_ffi_bytebuffer_free");
  coreCall([&](CallStatus* status) { entry(b, status); });
}

ByteBuffer from_writer(ostravane_ffi::wire::Writer&& writer) {
  auto bytes = std::move(writer).finish();
  if (!bytes) fatal(bytes.error().message);
  return from(*bytes);
}

}  // namespace buffer

// Comparing with remaining(), instead of adding count to pos_, cannot wrap on a huge count. `out`
// is a view into data_, not a copy.
bool ByteReader::readBytes(std::size_t count, std::span<const std::uint8_t>& out) {
  if (remaining() < count) return fail(InternalError::Case::bufferOverflow);
  out = data_.subspan(pos_, count);
  pos_ += count;
  return true;
}

// Any nonzero byte is true: a 2 reads as true and is no error.
bool ByteReader::readBool(bool& v) {
  std::uint8_t b = 0;
  if (!readInt(b)) return false;
  v = b != 0;
  return true;
}

bool ByteReader::readFloat(float& v) {
  std::uint32_t u = 0;
  if (!readInt(u)) return false;
  v = std::bit_cast<float>(u);
  return true;
}

bool ByteReader::readDouble(double& v) {
  std::uint64_t u = 0;
  if (!readInt(u)) return false;
  v = std::bit_cast<double>(u);
  return true;
}

// A negative length such as -1 would become a huge size_t, so it is refused and the position goes
// back to before the length.
bool ByteReader::readLength(std::size_t& n) {
  const std::size_t at = pos_;
  std::int32_t len = 0;
  if (!readInt(len)) return false;
  if (len < 0) {
    pos_ = at;
    return fail(InternalError::Case::bufferOverflow);
  }
  n = static_cast<std::size_t>(len);
  return true;
}

// With a length of 10 and 4 bytes left, readBytes fails after the length was consumed, so the
// position is put back here. `v` keeps its old content unless both reads succeed.
bool ByteReader::readText(std::string& v) {
  const std::size_t at = pos_;
  std::size_t len = 0;
  std::span<const std::uint8_t> bytes;
  if (!readLength(len)) return false;
  if (!readBytes(len, bytes)) {
    pos_ = at;
    return false;
  }
  v.clear();
  append_repaired(v, bytes);
  return true;
}

std::string lift_text(ByteBuffer b) {
  const auto bytes = buffer::view(b);
  std::string text;
  text.reserve(bytes.size());
  append_repaired(text, bytes);
  // `bytes` points into the buffer, so it may be freed only after the text is built.
  buffer::deallocate(b);
  return text;
}

ByteBuffer lower_text(std::string_view text) {
  return buffer::from({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace ostravane_bindings
