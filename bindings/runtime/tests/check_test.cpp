// The one-time interface check and the two top-level functions.
#include "ostravane_bindings/check.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "fake_core.hpp"

namespace ostravane_bindings::testing {
namespace {

// Counts the fake core's recorded calls by kind. Entries are a word and a name, such as "checksum
// func_start_logging", so the prefix picks out the kind.
std::size_t count_prefix(const std::vector<std::string>& calls, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::ranges::count_if(calls, [&](const auto& c) { return c.starts_with(prefix); }));
}

// One entry table to check, the result it must give, and how far the check may get before it
// stops.
struct CheckCase {
  const char* name;
  std::uint32_t contract;
  // Names the one checksum that is made wrong; an empty string leaves them all matching.
  const char* bad_checksum;
  InterfaceCheckResult result;
  // Counts the mismatching one too, since it has to be read before it can be refused.
  std::size_t checksums_called;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, StopsAtTheFirstMismatchAndRegistersOnlyWhenAllMatch) {
  const CheckCase& c = GetParam();
  const EntryTable table = mismatched_table(c.contract, c.bad_checksum);
  // Emptied just before the check, so the positions asserted below count from the check's own
  // first call.
  clear_fake_calls();
  EXPECT_EQ(check_interface(table), c.result);
  // The returned table is dropped; the call is made for what it sets in the fake core, here the
  // matching contract with no bad checksum.
  mismatched_table(OSTRAVANE_FFI_CONTRACT_VERSION);
  const auto calls = fake_calls();
  EXPECT_EQ(calls.front(), "contract");
  EXPECT_EQ(count_prefix(calls, "checksum "), c.checksums_called);
  if (c.result == InterfaceCheckResult::passed) {
    // Registration comes after the last checksum, so the three callback tables are the final
    // entries of the record.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"register ffichatlistener", "register ffidelegate",
                                        "register ffitokenstore"}));
    // In the order the check reads them: the functions first, the core object's
    // constructor last.
    EXPECT_EQ(calls[1], "checksum func_start_logging");
    // Entry 0 is the contract, so the nth checksum stands at calls[n]: a full pass runs from
    // calls[1] to calls[128].
    EXPECT_EQ(calls[3], "checksum method_fficancel_cancel");
    EXPECT_EQ(calls[5], "checksum method_ffichatlistener_on_event");
    EXPECT_EQ(calls[15], "checksum method_ostravanecore_active_now");
    EXPECT_EQ(calls[112], "checksum method_ostravanecore_versions");
    EXPECT_EQ(calls[113], "checksum method_ostravanecore_actions_for");
    EXPECT_EQ(calls[126], "checksum method_ostravanecore_set_pipeline_active");
    EXPECT_EQ(calls[128], "checksum constructor_ostravanecore_new");
  } else {
    // A refused library must not be given any callback table, wherever the mismatch was found.
    EXPECT_EQ(count_prefix(calls, "register "), 0U);
  }
}

// The cases sit at the edges: a wrong contract stops before any checksum is read, a wrong first
// one stops after 1, and a wrong last one only after all 128.
INSTANTIATE_TEST_SUITE_P(
    Tables, Check,
    ::testing::Values(
        CheckCase{"all_match", OSTRAVANE_FFI_CONTRACT_VERSION, "", InterfaceCheckResult::passed,
                  128},
        CheckCase{"contract_30", 30, "", InterfaceCheckResult::contractVersionMismatch, 0},
        CheckCase{"first_checksum", OSTRAVANE_FFI_CONTRACT_VERSION, "func_start_logging",
                  InterfaceCheckResult::checksumMismatch, 1},
        CheckCase{"last_checksum", OSTRAVANE_FFI_CONTRACT_VERSION, "constructor_ostravanecore_new",
                  InterfaceCheckResult::checksumMismatch, 128}),
    [](const auto& info) { return std::string(info.param.name); });

// The consultation runs once per process, so each of these runs in a fresh
// one.
class CheckDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for each death test. The fast style forks the
  // running process, which would carry over a check that an earlier test had already passed.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CheckDeathTest, AFailedCheckStopsTheFirstCallWithItsMessage) {
  EXPECT_DEATH(
      {
        const EntryTable table = mismatched_table(29);
        ScopedEntries use(table);
        ensureOstravaneFfiInitialized();
      },
      "contract versions of the core library and its host differ: clean the project and "
      "rebuild it");
  // The check is reached here through parseTimecode, so a top-level function runs it by itself,
  // without an explicit call to initialize first.
  EXPECT_DEATH(
      {
        const EntryTable table =
            mismatched_table(OSTRAVANE_FFI_CONTRACT_VERSION, "constructor_ostravanecore_new");
        ScopedEntries use(table);
        parseTimecode("1:05");
      },
      "interface checksum of the core library differs from its host's: clean the project and "
      "rebuild it");
}

TEST_F(CheckDeathTest, TwoThreadsFirstCallsReadTheContractOnce) {
  // The child hands its count back as the exit code, so 1 means that one contract read was
  // recorded for both threads. Both are joined before the record is read, and _Exit leaves without
  // running destructors or exit handlers.
  EXPECT_EXIT(
      {
        ScopedEntries use(fake_table());
        clear_fake_calls();
        std::jthread a([] { ensureOstravaneFfiInitialized(); });
        std::jthread b([] { ensureOstravaneFfiInitialized(); });
        a.join();
        b.join();
        std::_Exit(static_cast<int>(count_prefix(fake_calls(), "contract")));
      },
      ::testing::ExitedWithCode(1), "");
}

class TopLevel : public BindingsTest {};

TEST_F(TopLevel, StartLoggingSendsTheFilterAsAnOptional) {
  EXPECT_EQ(startLogging("/tmp/logs", "app", std::nullopt), "/tmp/logs/app.log");
  // An absent filter is still sent, as the single tag byte 00.
  EXPECT_EQ(last_logging_filter(), Bytes{0});
  startLogging("/tmp/logs", "app", "debug");
  // Tag 01 for present, a four-byte length of 5, then the five letters.
  EXPECT_EQ(last_logging_filter(), (Bytes{1, 0, 0, 0, 5, 'd', 'e', 'b', 'u', 'g'}));
}

TEST_F(TopLevel, ParseTimecodeLiftsAnOptionalCountAndStopsOnABadOne) {
  // Tag 01, then a big-endian eight-byte count: 0xFDE8 is 65000, the milliseconds in one minute
  // and five seconds.
  set_fake_timecode({1, 0, 0, 0, 0, 0, 0, 0xFD, 0xE8});
  EXPECT_EQ(parseTimecode("1:05"), 65000U);
  set_fake_timecode({0});
  EXPECT_EQ(parseTimecode("soon"), std::nullopt);
  // A tag must be 0 or 1. The function returns only an optional count, so it has no way to report
  // a bad tag and ends the process.
  set_fake_timecode({2});
  EXPECT_DEATH(parseTimecode("x"), "Unexpected optional tag");
  // The death happened in a child, so this process still holds the bad tag; it is replaced by an
  // absent value.
  set_fake_timecode({0});
}

}  // namespace
}  // namespace ostravane_bindings::testing
