/*
 * Checks FfiError from both ends: how FfiError::from sorts a CoreError into one of the interface's
 * cases, and how the result is shown and written as bytes. Several core kinds share a case, so the
 * message, which keeps the core error's own wording, is what still tells them apart. Lowered, an
 * error is a 32-bit case number counted from 1, followed by its message as a text, except for
 * NotSignedIn. The numbers are spelled out here, so reordering the cases makes these tests fail.
 */
#include "ostravane_ffi/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "samples.hpp"

namespace {
using namespace ostravane_ffi;
using ostravane_types::CoreError;
using ostravane_types::error::IoError;
using Case = FfiError::Case;

TEST(FfiError, FromEveryCoreErrorKind) {
  struct Row {
    CoreError core;
    Case expected;
    std::string message;
  };
  // The mapping is many to one: a conflict, an HTTP 412 and a failed precondition become Conflict,
  // a local database error joins Io, and integrity and cancelled fall to Other. The 412 row has no
  // body to quote, so its message ends right after the colon and blank.
  const Row rows[] = {
      {CoreError::not_signed_in(), Case::NotSignedIn, ""},
      {CoreError::unauthorized("token expired"), Case::Unauthorized, "unauthorized: token expired"},
      {CoreError::not_found("nod_1"), Case::NotFound, "not found: nod_1"},
      {CoreError::permission_denied("viewer"), Case::Forbidden, "permission denied: viewer"},
      {CoreError::conflict("head moved"), Case::Conflict, "conflict: head moved"},
      {CoreError::from_http(412, std::nullopt), Case::Conflict, "precondition failed: "},
      {CoreError::precondition_failed("etag"), Case::Conflict, "precondition failed: etag"},
      {CoreError::invalid_request("bad name"), Case::Invalid, "invalid request: bad name"},
      {CoreError::from_json_error("expected value at line 1 column 1"), Case::Invalid,
       "invalid request: json: expected value at line 1 column 1"},
      {CoreError::server(503, "unavailable", "try later"), Case::Server,
       "server error 503: unavailable: try later"},
      {CoreError::network("connection refused"), Case::Network, "network: connection refused"},
      {CoreError::io(IoError::from_errno(ENOENT)), Case::Io,
       "io: No such file or directory (os error 2)"},
      {CoreError::local_database("poisoned"), Case::Io, "local database: poisoned"},
      {CoreError::integrity("hash mismatch"), Case::Other, "integrity: hash mismatch"},
      {CoreError::cancelled(), Case::Other, "cancelled"},
      {CoreError::other("task failed: panicked"), Case::Other, "task failed: panicked"},
  };
  for (const auto& r : rows) {
    // Kind and message are compared separately, so a row that lands in the right case with the
    // wrong text still fails.
    const FfiError e = FfiError::from(r.core);
    EXPECT_EQ(e.kind(), r.expected) << r.core;
    EXPECT_EQ(e.message(), r.message) << r.core;
  }
}

TEST(FfiError, DisplayAndLoweredBytes) {
  using namespace ostravane_ffi::testing;
  struct Row {
    FfiError error;
    std::string display;
    std::uint8_t index;
  };
  // The last two rows share index 10: Other may carry an empty message, which displays as nothing
  // at all.
  const Row rows[] = {
      {FfiError::not_signed_in(), "not signed in", 1},
      {FfiError(Case::Unauthorized, "unauthorized: expired"), "unauthorized: expired", 2},
      {FfiError(Case::NotFound, "not found: nod_1"), "not found: nod_1", 3},
      {FfiError(Case::Forbidden, "permission denied: viewer"), "permission denied: viewer", 4},
      {FfiError(Case::Conflict, "conflict: head moved"), "conflict: head moved", 5},
      {FfiError(Case::Invalid, "bad node id \"x\""), "bad node id \"x\"", 6},
      {FfiError(Case::Network, "network: reset"), "network: reset", 7},
      {FfiError(Case::Server, "server error 500: e: m"), "server error 500: e: m", 8},
      {FfiError(Case::Io, "local database: poisoned"), "local database: poisoned", 9},
      {FfiError(Case::Other, "cancelled"), "cancelled", 10},
      {FfiError(Case::Other, ""), "", 10},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.error.to_string(), r.display);
    Bytes expected{0, 0, 0, r.index};
    // Only case 1 ends after its number. An empty message elsewhere is still written, as a zero
    // length, so the last row expects eight bytes: 0, 0, 0, 10 and then 0, 0, 0, 0.
    if (r.index != 1) text(expected, r.error.message());
    EXPECT_EQ(r.error.lower(), expected) << r.display;
  }
  // As written out for the interface: the case alone, and "cancelled".
  EXPECT_EQ(FfiError::not_signed_in().lower(), Bytes({0, 0, 0, 1}));
  // Case 10 is 0x0A, then comes the length 9 and the nine letters of the word.
  EXPECT_EQ(FfiError(Case::Other, "cancelled").lower(),
            Bytes({0, 0, 0, 0x0A, 0, 0, 0, 9, 'c', 'a', 'n', 'c', 'e', 'l', 'l', 'e', 'd'}));
  EXPECT_EQ(FfiError(Case::Invalid, "bad").lower(),
            Bytes({0, 0, 0, 6, 0, 0, 0, 3, 0x62, 0x61, 0x64}));
  // NotSignedIn carries no text even when one is handed to it.
  EXPECT_EQ(FfiError(Case::NotSignedIn, "ignored"), FfiError::not_signed_in());
}

}  // namespace
