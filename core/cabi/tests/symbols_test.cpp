// The shared library exports exactly the entry points the list names as
// built here, and nothing else.

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_ffi.h"

namespace {

// Runs nm on the library's dynamic symbol table and collects the third field of each line. If the
// pipe cannot be opened the set is empty, and the test then reports the listed entries as missing.
std::set<std::string> exported(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string address, kind, name;
    // Lines read "address kind name"; undefined ones are not listed.
    if (in >> address >> kind >> name) names.insert(name);
  }
  // pclose waits for the command and gives its exit status, so a failing nm fails the test even if
  // some names were read.
  EXPECT_EQ(::pclose(pipe), 0);
  return names;
}

TEST(Symbols, TheLibraryExportsTheListsEntriesAndNothingElse) {
  std::set<std::string> expected;
// Each checked row stands for two symbols: suffix `abc` adds ostravane_ffi_fn_abc and
// ostravane_ffi_checksum_abc.
#define CABI_TEST_CHECKED(suffix, result, params) \
  expected.insert("ostravane_ffi_fn_" #suffix);   \
  expected.insert("ostravane_ffi_checksum_" #suffix);
#define CABI_TEST_UNCHECKED(name, result, params) expected.insert(#name);
  OSTRAVANE_FFI_BUILT_CHECKED(CABI_TEST_CHECKED)
  OSTRAVANE_FFI_BUILT_UNCHECKED(CABI_TEST_UNCHECKED)
#undef CABI_TEST_CHECKED
#undef CABI_TEST_UNCHECKED

  const auto names = exported(OSTRAVANE_CORE_LIBRARY);
  std::set<std::string> missing, extra;
  for (const auto& n : expected) {
    if (!names.contains(n)) missing.insert(n);
  }
  for (const auto& n : names) {
    if (!expected.contains(n)) extra.insert(n);
  }
  // The message is evaluated only when the expectation fails, so the set has a first element here.
  EXPECT_TRUE(missing.empty()) << "missing: " << *missing.begin();
  EXPECT_TRUE(extra.empty()) << "extra: " << (extra.empty() ? "" : *extra.begin());
}

}  // namespace
