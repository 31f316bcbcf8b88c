#pragma once
// The core's buffer entries played by the tests, with a ledger of the
// buffers alive, and the fixture every test of this suite stands on: the
// fake table installed, and no buffer left alive after the test.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_bindings/entries.hpp"
#include "ostravane_ffi/wire.hpp"

namespace ostravane_bindings::testing {

using Bytes = std::vector<std::uint8_t>;

// A table whose buffer entries allocate and free through the ledger.
const EntryTable& fake_table();
// Buffers made and not yet freed.
std::size_t live_buffers();

// A buffer as the core hands one out (counted in the ledger).
ByteBuffer core_buffer(std::span<const std::uint8_t> bytes);
inline ByteBuffer core_buffer(std::initializer_list<std::uint8_t> bytes) {
  return core_buffer(std::span(bytes.begin(), bytes.size()));
}
inline ByteBuffer core_buffer(std::string_view text) {
  return core_buffer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// What the core does with an argument: reads its bytes and frees it.
Bytes take(ByteBuffer b);

// Bytes assembled by hand.
inline void be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void be64(Bytes& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void text(Bytes& out, std::string_view s) {
  be32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

class BindingsTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(live_buffers(), 0U) << "a buffer was left alive"; }

 private:
  ScopedEntries entries_{fake_table()};
};

}  // namespace ostravane_bindings::testing
