// Repairing text that is not UTF-8 (text.hpp).

#include "ostravane_types/text.hpp"

namespace ostravane_types {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      // A run of ASCII at once.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;  // no overlong forms
      if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // How much of the sequence is well-formed so far.
    std::size_t good = 1;
    if (i + 1 < n) {
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      if (b1 >= lo && b1 <= hi) {
        good = 2;
        while (good < len && i + good < n &&
               continuation(static_cast<unsigned char>(bytes[i + good]))) {
          ++good;
        }
      }
    }
    if (good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace ostravane_types
