// What a failed core call shows.

#include <string>

#include <gtest/gtest.h>

#include "ostravane_kit/session.hpp"

namespace ostravane_kit {
namespace {

using ostravane_ffi::FfiError;

// A row built from a case and a text expects that text back unchanged, prefix such as "not found:
// " included. The signed-out row is built without a text and expects a fixed sentence.
TEST(SessionTexts, MessageOfEachCase) {
  struct Row {
    FfiError error;
    std::string shown;
  };
  // An empty text has to stay empty, as the Network row shows: no stock sentence stands in for it.
  const Row rows[] = {
      {FfiError::not_signed_in(), "You're signed out."},
      {FfiError(FfiError::Case::Unauthorized, "unauthorized: token refused"),
       "unauthorized: token refused"},
      {FfiError(FfiError::Case::NotFound, "not found: nod_1"), "not found: nod_1"},
      {FfiError(FfiError::Case::Forbidden, "forbidden"), "forbidden"},
      {FfiError(FfiError::Case::Conflict, "conflict: name taken"), "conflict: name taken"},
      {FfiError(FfiError::Case::Invalid, "invalid: bad name"), "invalid: bad name"},
      {FfiError(FfiError::Case::Network, ""), ""},
      {FfiError(FfiError::Case::Server, "server: 503"), "server: 503"},
      {FfiError(FfiError::Case::Io, "the session could not be stored"),
       "the session could not be stored"},
      {FfiError(FfiError::Case::Other, "cancelled"), "cancelled"},
  };
  // The error is printed with a mismatch because an empty or short text would not tell which row
  // failed.
  for (const auto& row : rows) EXPECT_EQ(message(row.error), row.shown) << row.error;
}

}  // namespace
}  // namespace ostravane_kit
