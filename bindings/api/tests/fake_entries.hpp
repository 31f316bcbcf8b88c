#pragma once
// The core played by a table of C functions, for OstravaneCore's tests: the
// runtime suite's fake (buffers with a ledger, reference-counted objects)
// plus one entry per operation, made from the operation list, and the
// future functions of every result family. Each entry records what reached
// it (its name, the handle's references at that moment, every argument's
// bytes) and answers as the test scripted.

#include <cstdint>
#include <string>
#include <vector>

#include "fake_core.hpp"
#include "ostravane_ffi.h"

namespace ostravane_bindings::testing {

// What a call reached the fake with. Buffers are taken (read and freed, as
// the core does); a flag is its byte, a u32 or u64 its big-endian bytes.
struct Reached {
  std::string entry;
  std::uint64_t handle = 0;
  int refs = 0;  // references of `handle` when the entry ran
  std::vector<Bytes> args;
};

// How the fake answers the calls that follow.
struct Answer {
  std::int8_t code = CALL_SUCCESS;  // the status a sync call or a completion writes
  Bytes error;                      // its error buffer (codes 1 and 2)
  Bytes result;                     // a bytebuffer result
  std::uint64_t scalar = 0;         // an i8, u32 or u64 result
  std::vector<std::int8_t> polls{FUTURE_POLL_READY};  // the codes of successive polls
  bool hold = false;  // the first poll's wake-up waits for release_held()
};

// The table: the runtime fake's, with the operations and futures.
const EntryTable& api_table();
void answer(Answer a);
std::vector<Reached> reached();
void forget();
// Futures made, and how many times each was freed.
std::vector<int> future_frees();
// Polls received, over every future.
int polls();
// The constructor keeps the two host handles it was given, as the core
// does; this hands them back (through the host's tables, or the fake's
// own free for a core-made object). The fixture's teardown calls it.
void give_back();
// Whether a poll's wake-up is held back, and giving it (ready).
bool holding();
void release_held();

class ApiTest : public BindingsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  ScopedEntries api_{api_table()};
};

}  // namespace ostravane_bindings::testing
