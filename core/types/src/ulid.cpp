#include "ostravane_types/ulid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace ostravane_types::ulid {
namespace {

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    auto c = static_cast<unsigned char>(kAlphabet[i]);
    t[c] = static_cast<std::int8_t>(i);
    if (c >= 'A' && c <= 'Z') t[c - 'A' + 'a'] = static_cast<std::int8_t>(i);
  }
  return t;
}
constexpr auto kDecode = make_decode_table();

// Random bytes straight from getrandom(), handed out from a per-thread buffer
// so that making many identifiers costs few system calls.
struct RandomPool {
  std::array<std::uint8_t, 256> buf{};
  std::size_t pos = buf.size();

  void refill() {
    std::size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = ::getrandom(buf.data() + got, buf.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::abort();  // no randomness: identifiers would not be unique
      }
      got += static_cast<std::size_t>(n);
    }
    pos = 0;
  }
};

}  // namespace

void random_bytes(std::uint8_t* out, std::size_t n) {
  thread_local RandomPool pool;
  while (n > 0) {
    if (pool.pos == pool.buf.size()) pool.refill();
    std::size_t take = std::min(n, pool.buf.size() - pool.pos);
    std::memcpy(out, pool.buf.data() + pool.pos, take);
    // Bytes handed out are wiped from the pool.
    std::memset(pool.buf.data() + pool.pos, 0, take);
    pool.pos += take;
    out += take;
    n -= take;
  }
}

std::string encode(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random) {
  // 128-bit value: 48-bit time then 80 random bits; 26 characters carry 130
  // bits, the top two always zero.
  std::array<std::uint8_t, 16> v{};
  for (int i = 0; i < 6; ++i) v[i] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
  std::memcpy(v.data() + 6, random.data(), 10);
  std::string out(kTextLength, '0');
  // Character k (from the right) holds bits [5k, 5k+5) of the value.
  for (std::size_t k = 0; k < kTextLength; ++k) {
    unsigned bit = static_cast<unsigned>(5 * k);
    unsigned value = 0;
    for (unsigned b = 0; b < 5; ++b) {
      unsigned pos = bit + b;  // bit position from the least significant end
      if (pos >= 128) break;
      unsigned byte = 15 - pos / 8;
      if ((v[byte] >> (pos % 8)) & 1u) value |= 1u << b;
    }
    out[kTextLength - 1 - k] = kAlphabet[value];
  }
  return out;
}

std::string generate() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::array<std::uint8_t, 10> r{};
  random_bytes(r.data(), r.size());
  return encode(ms & ((std::uint64_t{1} << 48) - 1), r);
}

bool is_valid_text(std::string_view text) {
  if (text.size() != kTextLength) return false;
  for (char c : text) {
    if (kDecode[static_cast<unsigned char>(c)] < 0) return false;
  }
  return true;
}

}  // namespace ostravane_types::ulid
