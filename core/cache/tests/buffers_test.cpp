// The shelf of chunk-sized buffers: what it keeps, what a request may take,
// and its bounds.

#include "ostravane_cache/buffers.hpp"

#include <gtest/gtest.h>

namespace ostravane_cache {
namespace {

constexpr std::size_t MiB = 1 << 20;

std::vector<std::uint8_t> with_room(std::size_t room) {
  std::vector<std::uint8_t> b;
  b.reserve(room);
  b.assign(room / 2, 7);
  return b;
}

TEST(BufferShelfTest, AGivenBufferComesBackEmptyForARequestOfAboutItsRoom) {
  BufferShelf shelf;
  auto b = with_room(2 * MiB);
  const auto* memory = b.data();
  shelf.give(std::move(b));
  EXPECT_EQ(shelf.count(), 1u);
  EXPECT_EQ(shelf.bytes(), 2u * MiB);
  // Too large a request, and one for less than half its room, get new
  // buffers; the slice-sized one is not looked for at all.
  for (std::size_t room : {2 * MiB + 1, MiB - 1, 256 * std::size_t{1024}}) {
    auto other = shelf.take(room);
    EXPECT_NE(other.data(), memory) << room;
    EXPECT_GE(other.capacity(), room);
  }
  EXPECT_EQ(shelf.count(), 1u);
  auto again = shelf.take(MiB);
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(again.capacity(), 2u * MiB);
  EXPECT_EQ(shelf.count(), 0u);
  EXPECT_EQ(shelf.bytes(), 0u);
}

TEST(BufferShelfTest, KeepsAtMost32BuffersAnd64MiBAndNothingSmall) {
  BufferShelf shelf;
  shelf.give(with_room(BufferShelf::kMinRoom - 1));
  EXPECT_EQ(shelf.count(), 0u);
  for (int i = 0; i < 40; ++i) shelf.give(with_room(BufferShelf::kMinRoom));
  EXPECT_EQ(shelf.count(), BufferShelf::kMaxBuffers);
  BufferShelf by_bytes;
  for (int i = 0; i < 30; ++i) by_bytes.give(with_room(3 * MiB));
  EXPECT_EQ(by_bytes.count(), 21u);  // 21 of 3 MiB fit in 64 MiB
  EXPECT_EQ(by_bytes.bytes(), 63u * MiB);
}

}  // namespace
}  // namespace ostravane_cache
