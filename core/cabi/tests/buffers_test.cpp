// The four buffer entries, with the invariants they check.

#include "buffers.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame.hpp"
#include "host.hpp"
#include "ostravane_ffi.h"

namespace {

using namespace cabi_test;
using ostravane_cabi::live_buffers;

// One more than the largest signed 64-bit value, and so the first size the buffer entries refuse.
constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;

// A successful call leaves the status as fresh() made it, so a caller has no error buffer to
// release after code 0.
bool untouched(const CallStatus& st) {
  return st.code == CALL_SUCCESS && st.errorBuf.capacity == 0 && st.errorBuf.len == 0 &&
         st.errorBuf.data == nullptr;
}

TEST(Buffers, AllocAndFromBytesHandOutNonNullBuffersAndFailWithTheirTexts) {
  // Baseline for the end of the test: successful buffers are released by take(), and failed calls
  // must not leave one behind.
  const auto live = live_buffers();
  const std::uint8_t bytes[] = {1, 2, 3};
  struct Case {
    std::string name;
    std::function<ByteBuffer(CallStatus*)> call;
    std::int8_t code;
    std::string message;  // code 2: the text, or how it begins
    std::uint64_t len;
  } cases[] = {
      {"alloc 0", [](CallStatus* s) { return ostravane_ffi_bytebuffer_alloc(0, s); }, 0, "", 0},
      {"alloc 5", [](CallStatus* s) { return ostravane_ffi_bytebuffer_alloc(5, s); }, 0, "", 5},
      {"alloc 2^63", [](CallStatus* s) { return ostravane_ffi_bytebuffer_alloc(kTwo63, s); }, 2,
       "capacity overflow", 0},
      {"alloc max", [](CallStatus* s) { return ostravane_ffi_bytebuffer_alloc(UINT64_MAX, s); }, 2,
       "capacity overflow", 0},
      {"from 0 null",
       [](CallStatus* s) {
         // A null pointer is accepted when the length is 0, and the result still has non-null
         // data, like the other empty results here.
         return ostravane_ffi_bytebuffer_from_bytes({0, nullptr}, s);
       },
       0, "", 0},
      {"from 0 bytes",
       [&](CallStatus* s) {
         return ostravane_ffi_bytebuffer_from_bytes({0, bytes}, s);
       },
       0, "", 0},
      {"from 3",
       [&](CallStatus* s) {
         return ostravane_ffi_bytebuffer_from_bytes({3, bytes}, s);
       },
       0, "", 3},
      {"from -1",
       [&](CallStatus* s) {
         // The length is signed in this struct, so -1 arrives as a negative number and has to be
         // refused before it is used as a size.
         return ostravane_ffi_bytebuffer_from_bytes({-1, bytes}, s);
       },
       2, "bytes length negative or overflowed", 0},
      {"from null 3",
       [](CallStatus* s) {
         return ostravane_ffi_bytebuffer_from_bytes({3, nullptr}, s);
       },
       2, "null bytes with a non-zero length", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallStatus st = fresh();
    ByteBuffer b = c.call(&st);
    ASSERT_EQ(st.code, c.code);
    if (c.code == CALL_SUCCESS) {
      EXPECT_TRUE(untouched(st));
      EXPECT_NE(b.data, nullptr);
      EXPECT_EQ(b.len, c.len);
      EXPECT_EQ(b.capacity, c.len);
      auto got = take(b);
      if (c.name == "from 3") {
        EXPECT_EQ(got, std::vector<std::uint8_t>(bytes, bytes + 3));
      }
      if (c.name == "alloc 5") {
        // The length is 5 and not just the capacity, so the bytes are readable at once and must be
        // zeros.
        EXPECT_EQ(got, std::vector<std::uint8_t>(5, 0));
      }
    } else {
      EXPECT_EQ(b.data, nullptr);
      EXPECT_EQ(b.len, 0u);
      EXPECT_EQ(b.capacity, 0u);
      // rfind from position 0 finds the message only at the very start, so this compares the
      // beginning of the text.
      EXPECT_EQ(take_text(st.errorBuf).rfind(c.message, 0), 0u);
    }
  }
  EXPECT_EQ(live_buffers(), live);
}

TEST(Buffers, FreeReleasesNothingForAnEmptyBufferAndNamesEachBreach) {
  // Not storage the entries handed out: freeing it would be an error on the heap. With capacity 0
  // the pointer must be left alone, and the refused buffers must not be touched either.
  std::uint8_t byte = 7;
  const auto live = live_buffers();
  struct Case {
    std::string name;
    ByteBuffer buffer;
    std::string message;  // empty: the free succeeds
  } cases[] = {
      {"empty with data", ByteBuffer{0, 0, &byte}, ""},
      {"all zero", ByteBuffer{0, 0, nullptr}, ""},
      {"null data, capacity", ByteBuffer{4, 0, nullptr},
       "buffer with null data has non-zero capacity"},
      {"null data, length", ByteBuffer{0, 2, nullptr}, "buffer with null data has non-zero length"},
      {"length above capacity", ByteBuffer{2, 3, &byte}, "buffer length is above its capacity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallStatus st = fresh();
    ostravane_ffi_bytebuffer_free(c.buffer, &st);
    if (c.message.empty()) {
      EXPECT_TRUE(untouched(st));
    } else {
      ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
      EXPECT_EQ(take_text(st.errorBuf), c.message);
    }
  }
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(live_buffers(), live);
}

TEST(Buffers, ReserveKeepsTheBytesAndGrowsOnlyWhenTheRoomIsShort) {
  const auto live = live_buffers();
  CallStatus st = fresh();
  ByteBuffer b = buf("abc");
  // Reserve takes over the buffer passed in and returns the one to use from then on, so b is
  // assigned anew in these steps.
  b = ostravane_ffi_bytebuffer_reserve(b, 0, &st);
  EXPECT_EQ(b.capacity, 3u);  // room enough: unchanged
  b = ostravane_ffi_bytebuffer_reserve(b, 100, &st);
  ASSERT_TRUE(untouched(st));
  EXPECT_EQ(b.len, 3u);
  // The amount is counted on top of the length: 3 bytes in use and 100 more make 103. Growing
  // further is allowed.
  EXPECT_GE(b.capacity, 103u);
  const std::uint64_t capacity = b.capacity;
  std::uint8_t* data = b.data;
  // With 3 bytes used, exactly capacity - 3 are free, so this is the largest request that still
  // fits. Neither the capacity nor the address may change.
  b = ostravane_ffi_bytebuffer_reserve(b, capacity - 3, &st);
  EXPECT_EQ(b.capacity, capacity);
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.len), "abc");
  EXPECT_EQ(live_buffers(), live + 1);

  // An empty buffer gets storage of its own.
  ByteBuffer e = ostravane_ffi_bytebuffer_reserve(buf(""), 8, &st);
  EXPECT_GE(e.capacity, 8u);
  EXPECT_EQ(e.len, 0u);
  take(e);

  // Past 2^63 - 1 in all: the buffer passed in is released all the same.
  ByteBuffer gone = ostravane_ffi_bytebuffer_reserve(b, kTwo63 - 3, &st);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "capacity overflow");
  EXPECT_EQ(gone.data, nullptr);
  EXPECT_EQ(live_buffers(), live);

  // A buffer breaking the invariants is refused as free refuses it.
  st = fresh();
  // Resets the status, which still holds the code of the overflow, and then passes a buffer of
  // capacity 1 and length 2 over a local byte that must not be released.
  std::uint8_t byte = 0;
  ostravane_ffi_bytebuffer_reserve(ByteBuffer{1, 2, &byte}, 1, &st);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "buffer length is above its capacity");
}

// A result is written once, in place, into storage of its encoded size: the
// buffer holds exactly the bytes the wire form gives. Storage sized short
// fails the call loudly (code 2) and is released, with no byte written past
// its end (the sanitizer watches the heap block).
TEST(Buffers, ResultsAreWrittenInPlaceIntoStorageOfTheirEncodedSize) {
  using ostravane_ffi::FfiError;
  using ostravane_ffi::FfiTransfer;
  namespace wire = ostravane_ffi::wire;
  const auto live = live_buffers();
  // The ë takes two bytes in UTF-8, so a size counted in characters would come out short. The
  // second record sets other fields than the first, which exercises optionals both absent and
  // present.
  const std::vector<FfiTransfer> transfers{
      {.id = "t1", .name = "Zoë.mov", .direction = "up", .total = 9, .state = "active"},
      {.id = "t2", .direction = "down", .eta_secs = 4, .error = "disk full", .app = "Files"}};
  const FfiError error(FfiError::Case::NotFound, "not found: nod_1");

  // Capacity must equal the size as well as the length: spare room would mean that the storage had
  // not been sized from the encoding.
  const auto check = [&](const ByteBuffer& b, const ostravane_ffi::Bytes& expected) {
    EXPECT_EQ(b.len, expected.size());
    EXPECT_EQ(b.capacity, expected.size());
    EXPECT_EQ(ostravane_ffi::Bytes(b.data, b.data + b.len), expected);
  };
  ByteBuffer list = ostravane_cabi::lower(transfers);
  check(list, *wire::lower(transfers));
  ByteBuffer lowered_error = ostravane_cabi::lower(error);
  check(lowered_error, *error.lower());
  // Both results are still held at this point; they are released only after being counted.
  EXPECT_EQ(live_buffers(), live + 2);
  ostravane_cabi::release(list);
  ostravane_cabi::release(lowered_error);

  CallStatus st = fresh();
  const std::size_t size = wire::encoded_size(transfers);
  ByteBuffer none = ostravane_cabi::frame<ByteBuffer>(&st, [&] {
    // One byte short: the last write wants 1 byte and finds 0 left of size - 1, which is what the
    // message reports. finish() is not reached, so the storage is not handed out and has to be
    // released on the way to frame, as the final count confirms.
    ostravane_cabi::ResultBuffer out(size - 1);
    wire::write(out.writer(), transfers);
    return std::move(out).finish();
  });
  EXPECT_EQ(none.data, nullptr);
  ASSERT_EQ(st.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(st.errorBuf), "value does not fit its buffer (1 more bytes, 0 left of " +
                                        std::to_string(size - 1) + ")");
  EXPECT_EQ(live_buffers(), live);
}

}  // namespace
