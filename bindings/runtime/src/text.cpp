#include "ostravane_bindings/text.hpp"

#include <cstddef>

#include "ostravane_ffi/utf8.hpp"

namespace ostravane_bindings {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

void append_repaired(std::string& out, std::span<const unsigned char> bytes) {
  const unsigned char* b = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t run = 0;  // start of the well-formed run not yet copied
  std::size_t i = 0;
  while (i < n) {
    // ASCII in words of 8 bytes: the common case for names and ids.
    i += ostravane_ffi::utf8::ascii_words(b + i, n - i);
    if (i >= n) break;
    const auto seq = ostravane_ffi::utf8::sequence_at(b + i, n - i);
    if (seq.well_formed()) {
      i += seq.width;
      continue;
    }
    // The maximal ill-formed subpart: the good start of a broken or cut
    // sequence, or the one byte that starts nothing.
    out.append(reinterpret_cast<const char*>(b + run), i - run);
    out.append(kReplacement);
    i += seq.good == 0 ? 1 : seq.good;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(b + run), n - run);
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_repaired(out,
                  std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  return out;
}

}  // namespace ostravane_bindings
