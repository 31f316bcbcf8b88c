/*
 * Checks ChunkHash against a known digest, its own text form and the b3sum program. Random files
 * of chosen sizes are written to a temporary directory, hashed by b3sum in a separate process and
 * by ChunkHash in memory, and the two hex texts compared. When b3sum cannot be run, run_b3sum
 * returns an empty text, which the test turns into a failure.
 */
#include "ostravane_types/hash.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>

#include <gtest/gtest.h>

namespace {
using ostravane_types::hash::ChunkHash;

// BLAKE3 of the empty input, as the standard's test vectors give it.
constexpr const char* kEmpty = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

TEST(ChunkHash, EmptyInputIsTheStandardDigest) {
  EXPECT_EQ(ChunkHash::of(std::string_view()).to_hex(), kEmpty);
}

TEST(ChunkHash, TextFormsRoundTrip) {
  ChunkHash h = ChunkHash::of(std::string_view("hello"));
  std::string hex = h.to_hex();
  ASSERT_EQ(hex.size(), 64u);
  for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  auto back = ChunkHash::from_str(hex);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, h);
  std::ostringstream os;
  os << h;
  EXPECT_EQ(os.str(), hex);
  EXPECT_EQ(h.debug(), "ChunkHash(" + hex.substr(0, 12) + ")");
  // 10 characters of "ChunkHash(", 12 of hex and the closing bracket make 23.
  EXPECT_EQ(h.debug().size(), 23u);
}

TEST(ChunkHash, ParseRejectsMalformedText) {
  std::string good(kEmpty);
  std::string upper = good;
  // Replaces a lower-case f, so the text keeps 64 hex digits and only the letter case can make it
  // fail.
  upper[10] = 'A';
  const std::string cases[] = {"",    good.substr(1),           good + "0",
                               upper, good.substr(0, 63) + "g", good.substr(0, 63) + " "};
  for (const auto& text : cases) {
    auto r = ChunkHash::from_str(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text, text);
    EXPECT_EQ(r.error().to_string(), "invalid chunk hash: " + text);
  }
  EXPECT_EQ(ChunkHash::from_str("").error().to_string(), "invalid chunk hash: ");
}

std::string run_b3sum(const std::filesystem::path& file) {
  std::string cmd = "b3sum --no-names '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = ::pclose(p);
  // WEXITSTATUS has a meaning only after WIFEXITED is true. A shell that cannot find b3sum exits
  // non-zero, so that case gives the empty text too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Sizes around the 1 KiB chunk and 64 KiB boundaries exercise every SIMD
// kernel the dispatcher may choose; a broken build disagrees here.
TEST(ChunkHash, AgreesWithB3sum) {
  auto dir =
      std::filesystem::temp_directory_path() / ("ostravane-hash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A fixed seed gives the same bytes in each run, so a mismatch can be repeated.
  std::mt19937_64 rng(42);
  for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 65536u, 1048577u}) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    auto file = dir / ("input-" + std::to_string(size));
    {
      // The inner scope closes the stream, and so flushes it, before b3sum opens the file.
      std::ofstream f(file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    }
    std::string expected = run_b3sum(file);
    ASSERT_EQ(expected.size(), 64u) << "b3sum must be installed (scripts/setup.sh)";
    EXPECT_EQ(ChunkHash::of(data).to_hex(), expected) << "size " << size;
    // The same bytes given in two parts, split inside and at the edges of
    // BLAKE3's 1 KiB chunks.
    for (std::size_t at :
         {std::size_t{0}, size / 3, size > 1024 ? std::size_t{1024} : size, size}) {
      // For size 1025 the splits are 0, 341, 1024 and 1025: an empty first part, one inside a
      // chunk, one at its edge and an empty second part.
      std::span<const std::uint8_t> all(data);
      EXPECT_EQ(ChunkHash::of(all.first(at), all.subspan(at)).to_hex(), expected)
          << "size " << size << " split at " << at;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
