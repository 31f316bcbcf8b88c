// The table of the library loaded when first asked for, beside the linked
// library's: every entry the library exports is set, and its checksums are
// the linked library's.

#include "ostravane_bindings/loaded_entries.hpp"

#include <gtest/gtest.h>

#include "ostravane_bindings/library_entries.hpp"

namespace ostravane_bindings {
namespace {

TEST(LoadedLibraryEntries, SetEveryEntryTheLinkedLibrarySetsWithItsChecksums) {
  const auto loaded = loaded_library_entries();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const EntryTable& mine = **loaded;
  const EntryTable& linked = library_entries();
#define OSTRAVANE_TEST_CHECKED(suffix, result, params)   \
  EXPECT_NE(mine.fn_##suffix, nullptr) << #suffix;       \
  ASSERT_NE(mine.checksum_##suffix, nullptr) << #suffix; \
  EXPECT_EQ(mine.checksum_##suffix(), linked.checksum_##suffix()) << #suffix;
#define OSTRAVANE_TEST_PLAIN(name, result, params) EXPECT_NE(mine.name, nullptr) << #name;
  OSTRAVANE_FFI_BUILT_CHECKED(OSTRAVANE_TEST_CHECKED)
  OSTRAVANE_FFI_BUILT_UNCHECKED(OSTRAVANE_TEST_PLAIN)
#undef OSTRAVANE_TEST_CHECKED
#undef OSTRAVANE_TEST_PLAIN
  // Asked again, from anywhere: the same table.
  const auto again = loaded_library_entries();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *loaded);
}

}  // namespace
}  // namespace ostravane_bindings
