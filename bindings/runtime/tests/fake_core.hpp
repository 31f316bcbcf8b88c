#pragma once
// The core's buffer entries played by the tests, with a ledger of the
// buffers alive, and the fixture every test of this suite stands on: the
// fake table installed, and no buffer left alive after the test.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_bindings/entries.hpp"
#include "ostravane_ffi/wire.hpp"
#include "ostravane_testing/wire_bytes.hpp"

namespace ostravane_bindings::testing {

using Bytes = std::vector<std::uint8_t>;

// A table whose buffer entries allocate and free through the ledger.
const EntryTable& fake_table();
// Buffers made and not yet freed.
std::size_t live_buffers();

// Core objects of the fake (even handles): a handle names one object and
// carries a count of references, as the core's do; clone adds one, free and
// every method call take one away.
struct FakeObject {
  int refs = 0;
  bool cancelled = false;
};
// A new object of the fake with one reference.
std::uint64_t fake_object();
// References the fake's objects hold between them.
int live_refs();
int refs_of(std::uint64_t handle);
// Whether `cancel` was called on the fake cancel object.
bool cancelled(std::uint64_t handle);

// What the fake's entries were asked, in order: "checksum <suffix>",
// "contract", "register <interface>", and the callback objects' method
// entries as "<method> <arguments>".
std::vector<std::string> fake_calls();
void clear_fake_calls();
// The tables the interface check registered with the fake.
struct RegisteredTables {
  const CallbackTableFfiChatListener* listener = nullptr;
  const CallbackTableFfiDelegate* delegate = nullptr;
  const CallbackTableFfiTokenStore* tokens = nullptr;
};
RegisteredTables registered_tables();
// What the fake's token store `load` entry answers (its bytes).
void set_fake_load(Bytes bytes);
// The fake's answer to parse_timecode, and the filter bytes start_logging
// was last given.
void set_fake_timecode(Bytes bytes);
Bytes last_logging_filter();
// A table that fails the check: another contract version, or one checksum
// (by suffix) off by one. Every entry it offers logs to fake_calls().
EntryTable mismatched_table(std::uint32_t contract, std::string_view bad_checksum = {});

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
using ostravane_testing::be32;
using ostravane_testing::be64;
using ostravane_testing::text;

class BindingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(live_buffers(), 0U) << "a buffer was left alive";
    EXPECT_EQ(live_refs(), 0) << "a core object reference was left alive";
  }

 private:
  ScopedEntries entries_{fake_table()};
};

}  // namespace ostravane_bindings::testing
