/*
 * Does the checked part of reading and writing values as bytes. A writer keeps three pointers into
 * its storage, grows that storage only when it owns it, and remembers its first failure, which the
 * finish functions return in place of a result. A reader moves its position forward over bytes it
 * has checked, and its callers stop at the first false.
 */
#include "ostravane_ffi/wire.hpp"

#include <algorithm>

#include "ostravane_ffi/utf8.hpp"

namespace ostravane_ffi {

std::ostream& operator<<(std::ostream& os, const WireError& e) { return os << e.message; }

namespace wire {
namespace {

// Nothing when `s` is well-formed UTF-8.  Otherwise the first bad sequence:
// where it starts, and how many of its bytes were taken before the one that
// broke it (none when the text ends inside a sequence that was right so far).
std::optional<WireError> check_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // The skip stops short of a word with a non-ASCII byte and of a tail under 8 bytes;
    // sequence_at() takes those bytes one sequence at a time.
    i += utf8::ascii_words(b + i, n - i);
    if (i >= n) break;
    const utf8::Sequence seq = utf8::sequence_at(b + i, n - i);
    if (seq.well_formed()) {
      i += seq.width;
      continue;
    }
    if (seq.width == 0) {
      return WireError{"invalid utf-8 sequence of 1 bytes from index " + std::to_string(i)};
    }
    if (seq.cut_short) {
      return WireError{"incomplete utf-8 byte sequence from index " + std::to_string(i)};
    }
    // E2 82 41 has good = 2 and reports 2 bytes; E2 82 at the end of the text was already reported
    // as incomplete above.
    return WireError{"invalid utf-8 sequence of " + std::to_string(seq.good) +
                     " bytes from index " + std::to_string(i)};
  }
  return std::nullopt;
}

}  // namespace

bool Writer::length(std::size_t n, const char* what, const char* unit) {
  if (n > max_length_) {
    if (!error_) {
      error_ =
          WireError{std::string(what) + " of " + std::to_string(n) + " " + unit +
                    " is too long for the interface (at most " + std::to_string(max_length_) + ")"};
    }
    return false;
  }
  // The limit is at most 2147483647, so the cast cannot turn negative. If these 4 bytes do not
  // fit, the result is still true, but error_ is set and finish() reports it.
  i32(static_cast<std::int32_t>(n));
  return true;
}

void Writer::reserve(std::size_t n) {
  if (outside_ || static_cast<std::size_t>(end_ - cur_) >= n) return;
  // Taken before the resize, which may move the bytes, so all three pointers are set again from
  // the new start.
  const std::size_t used = written();
  own_.resize(used + n);
  begin_ = own_.data();
  cur_ = begin_ + used;
  end_ = begin_ + own_.size();
}

bool Writer::make_room(std::size_t n) {
  if (outside_) {
    if (!error_) {
      error_ = WireError{"value does not fit its buffer (" + std::to_string(n) + " more bytes, " +
                         std::to_string(end_ - cur_) + " left of " + std::to_string(end_ - begin_) +
                         ")"};
    }
    return false;
  }
  // Grows at least twofold, so that writing without a reservation stays
  // linear.
  const std::size_t used = written();
  // With 64 bytes owned, 62 used and 4 wanted, 128 - 62 = 66 is the largest, and the storage
  // becomes 62 + 66 = 128.
  reserve(std::max({own_.size() * 2 - used, n, std::size_t{64}}));
  return true;
}

Lowered Writer::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  if (outside_) return Bytes(begin_, cur_);
  // Cuts off the room that was set aside but not written.
  own_.resize(written());
  return std::move(own_);
}

std::expected<std::size_t, WireError> Writer::finish_in_place() && {
  if (error_) return std::unexpected(std::move(*error_));
  return written();
}

bool Reader::fail(std::string message) {
  error_.message = std::move(message);
  return false;
}

bool Reader::need(std::size_t n) {
  if (remaining() >= n) return true;
  return fail("not enough bytes remaining in buffer (" + std::to_string(remaining()) + " < " +
              std::to_string(n) + ")");
}

bool Reader::flag(bool& v, const char* bad_byte) {
  if (!need(1)) return false;
  const std::uint8_t b = *pos_;
  // A bad byte is not consumed, and v keeps its value.
  if (b > 1) return fail(bad_byte);
  ++pos_;
  v = b == 1;
  return true;
}

bool Reader::i32(std::int32_t& v) {
  std::uint32_t u = 0;
  if (!get_be(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}

bool Reader::i64(std::int64_t& v) {
  std::uint64_t u = 0;
  if (!get_be(u)) return false;
  v = static_cast<std::int64_t>(u);
  return true;
}

bool Reader::f32(float& v) {
  std::uint32_t u = 0;
  if (!get_be(u)) return false;
  v = std::bit_cast<float>(u);
  return true;
}

bool Reader::f64(double& v) {
  std::uint64_t u = 0;
  if (!get_be(u)) return false;
  v = std::bit_cast<double>(u);
  return true;
}

bool Reader::count(std::size_t& n) {
  std::int32_t signed_n = 0;
  if (!i32(signed_n)) return false;
  if (signed_n < 0) return fail("out of range integral type conversion attempted");
  n = static_cast<std::size_t>(signed_n);
  return true;
}

// The bytes are checked for presence and for UTF-8 before v is touched, so a failed read leaves v
// as it was.
bool Reader::text(std::string& v) {
  std::size_t len = 0;
  if (!count(len) || !need(len)) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(pos_), len);
  if (auto bad = check_utf8(bytes)) return fail(std::move(bad->message));
  v.assign(bytes);
  pos_ += len;
  return true;
}

std::expected<void, WireError> Reader::finish() const {
  if (remaining() == 0) return {};
  return std::unexpected(WireError{
      "junk data left in buffer after lifting (count: " + std::to_string(remaining()) + ")"});
}

}  // namespace wire
}  // namespace ostravane_ffi
