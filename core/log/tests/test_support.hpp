#pragma once
// Shared helpers of the log tests. The log is set up once per process, so
// each case that sets it up runs in a child of its own.

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ostravane_testing/child.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_log::testing {

using ostravane_testing::read_file;
using ostravane_testing::TempDir;
using ostravane_testing::write_file;

// Runs `body` in a forked child and gives the text it returned; a child
// that throws or dies fails the test.
template <typename F>
std::string in_child(F&& body) {
  auto out = ostravane_testing::run_in_child(std::forward<F>(body));
  EXPECT_EQ(out.status, 0) << "child status";
  return std::move(out.text);
}

}  // namespace ostravane_log::testing
