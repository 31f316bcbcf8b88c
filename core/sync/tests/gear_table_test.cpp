// The chunker's gear table.

#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ostravane_sync/fastcdc.hpp"

namespace ostravane_sync::fastcdc {
namespace {

// Entry b: the first eight bytes, big-endian, of MD5 over 64 bytes equal to b.
std::uint64_t gear_entry(std::uint8_t b) {
  std::vector<std::uint8_t> input(64, b);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr), 1);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | digest[i];
  return v;
}

TEST(ChunkGearTable, IsRegeneratedFromMd5AndBeginsWithTheKnownEntries) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(kGear[b], gear_entry(static_cast<std::uint8_t>(b))) << "entry " << b;
    EXPECT_EQ(kGearLs[b], kGear[b] << 1) << "entry " << b;
  }
  EXPECT_EQ(kGear[0], 0x3b5d3c7d207e37dcULL);
  EXPECT_EQ(kGear[1], 0x784d68ba91123086ULL);
  EXPECT_EQ(kGear[2], 0xcd52880f882e7298ULL);
  EXPECT_EQ(kGear[3], 0xeacf8e4e19fdcca7ULL);
}

}  // namespace
}  // namespace ostravane_sync::fastcdc
