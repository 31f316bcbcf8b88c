// The status check, the call wrapper and the core's error as the host reads it.
#include "ostravane_bindings/calls.hpp"

#include <string>
#include <unordered_set>
#include <variant>

#include <gtest/gtest.h>

#include "fake_core.hpp"
#include "ostravane_bindings/converters.hpp"
#include "ostravane_bindings/hash.hpp"

namespace ostravane_bindings::testing {
namespace {

using Case = InternalError::Case;
using ostravane_ffi::FfiError;

// Builds the wire form of an error: a four-byte big-endian index, then the message with its length
// in front. error_bytes(1, std::nullopt) is just 00 00 00 01. An absent message adds no bytes at
// all, which is how the case that carries no text is written; an empty one would still add its
// length.
Bytes error_bytes(std::int32_t index, std::optional<std::string_view> message) {
  Bytes b;
  be32(b, static_cast<std::uint32_t>(index));
  if (message) text(b, *message);
  return b;
}

// One status as the core might hand it back, and what checkCallStatus must make of it.
struct StatusCase {
  const char* name;
  std::int8_t code;
  std::optional<Bytes> error_buf;  // absent: the all-zero buffer
  // False passes a null lift function, as a call that declares no error does; an error code then
  // has nothing to decode its buffer with.
  bool declares_error;
  // What comes back: nothing (success), an FfiError or an InternalError.
  std::variant<std::monostate, FfiError, InternalError> expected;
};
// GoogleTest finds this through argument-dependent lookup and shows the case's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CheckCallStatus : public BindingsTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CheckCallStatus, ByCodeAndErrorBuffer) {
  const StatusCase& c = GetParam();
  CallStatus status = fresh_status();
  status.code = c.code;
  // An absent buffer leaves the status as fresh_status made it, while an empty Bytes still goes
  // through core_buffer. The two panic cases without text need this difference.
  if (c.error_buf) status.errorBuf = core_buffer(*c.error_buf);
  // The test never frees the error buffer itself: the check takes it over, whatever the outcome.
  auto got = checkCallStatus(status, c.declares_error ? &Converter<FfiError>::lift : nullptr);
  if (std::holds_alternative<std::monostate>(c.expected)) {
    EXPECT_TRUE(got.has_value());
  } else if (const auto* ffi = std::get_if<FfiError>(&c.expected)) {
    // This has to be an ASSERT: reading error() from a result that holds a value is undefined, so
    // the test must stop here first.
    ASSERT_FALSE(got.has_value());
    // CallError wraps either kind of error, so the comparison covers the kind, the case and the
    // message together. The description is only printed when they differ.
    EXPECT_EQ(got.error(), CallError(*ffi)) << describe(got.error());
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), CallError(std::get<InternalError>(c.expected))) << describe(got.error());
  }
  // Every error buffer was freed (the fixture checks).
}

// The damaged buffers fail in different ways. Index 1 takes no message, so the fifth byte of 00 00
// 00 01 00 is left over and gives incompleteData. A message length of 9 followed by one byte runs
// past the end and gives bufferOverflow. Indexes 0 and 11 match no case. A stray byte in a text,
// such as C3 without its continuation, is replaced by EF BF BD instead of failing. The case names
// become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, CheckCallStatus,
    ::testing::Values(StatusCase{"success", CALL_SUCCESS, std::nullopt, true, std::monostate{}},
                      StatusCase{"not_found", CALL_ERROR, error_bytes(3, "not found: nod_1"), true,
                                 FfiError(FfiError::Case::NotFound, "not found: nod_1")},
                      StatusCase{"not_signed_in", CALL_ERROR, error_bytes(1, std::nullopt), true,
                                 FfiError::not_signed_in()},
                      StatusCase{"message_repaired", CALL_ERROR, error_bytes(10, "bad \xC3"), true,
                                 FfiError(FfiError::Case::Other, "bad \xEF\xBF\xBD")},
                      // Error buffers that do not lift: the lift's own error.
                      StatusCase{"not_signed_in_with_extra", CALL_ERROR, Bytes{0, 0, 0, 1, 0}, true,
                                 InternalError(Case::incompleteData)},
                      StatusCase{"index_eleven", CALL_ERROR, error_bytes(11, "x"), true,
                                 InternalError(Case::unexpectedEnumCase)},
                      StatusCase{"index_zero", CALL_ERROR, error_bytes(0, std::nullopt), true,
                                 InternalError(Case::unexpectedEnumCase)},
                      StatusCase{"message_cut_short", CALL_ERROR,
                                 Bytes{0, 0, 0, 2, 0, 0, 0, 9, 'a'}, true,
                                 InternalError(Case::bufferOverflow)},
                      StatusCase{"error_undeclared", CALL_ERROR, error_bytes(3, "x"), false,
                                 InternalError(Case::unexpectedCoreCallError)},
                      StatusCase{"panic_message", CALL_UNEXPECTED_ERROR,
                                 Bytes{'b', 'o', 'o', 'm', 0xFF}, true,
                                 InternalError::corePanic("boom\xEF\xBF\xBD")},
                      StatusCase{"panic_empty_buffer", CALL_UNEXPECTED_ERROR, Bytes{}, true,
                                 InternalError::corePanic(std::string(kSilentPanic))},
                      StatusCase{"panic_no_buffer", CALL_UNEXPECTED_ERROR, std::nullopt, false,
                                 InternalError::corePanic(std::string(kSilentPanic))},
                      StatusCase{"code_seven", 7, std::nullopt, true,
                                 InternalError(Case::unexpectedCallStatusCode)},
                      StatusCase{"code_negative", -1, std::nullopt, true,
                                 InternalError(Case::unexpectedCallStatusCode)},
                      // An unknown code's error buffer is freed all the same.
                      StatusCase{"code_seven_with_a_message", 7, Bytes{'l', 'o', 's', 't'}, true,
                                 InternalError(Case::unexpectedCallStatusCode)},
                      StatusCase{"code_negative_with_a_message", -3, Bytes{'x'}, false,
                                 InternalError(Case::unexpectedCallStatusCode)}),
    [](const auto& info) { return std::string(info.param.name); });

using CallWrapper = BindingsTest;

TEST_F(CallWrapper, ReturnsTheRawResultOrTheErrorAndDropsTheResultOnFailure) {
  // On success the wrapper passes through what the callable returned, unconverted: lifting a raw
  // result is the caller's next step.
  auto ok = coreCallWithError(&Converter<FfiError>::lift, [](CallStatus*) { return 42; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 42);

  const Bytes err = error_bytes(4, "forbidden: spc_1");
  // The callable plays the core's part: it reports failure only by writing into the status it is
  // given.
  auto failed = coreCallWithError(&Converter<FfiError>::lift, [&](CallStatus* st) {
    // The status arrives prepared: code 0 and an all-zero error buffer.
    EXPECT_EQ(st->code, CALL_SUCCESS);
    EXPECT_EQ(st->errorBuf.data, nullptr);
    // The code and the buffer belong together: with the code left at success, the check would
    // report no error.
    st->code = CALL_ERROR;
    st->errorBuf = core_buffer(err);
    // A core function returns some value even when it fails. This zero must never reach the
    // caller, who gets only the error.
    return std::uint64_t{0};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CallError(FfiError(FfiError::Case::Forbidden, "forbidden: spc_1")));

  // coreCall returns the bare value and not an expected, since it has no error to offer.
  EXPECT_EQ(coreCall([](CallStatus*) { return 7; }), 7);
  // A callable returning void leaves no value to compare, so only success itself can be tested.
  auto done = coreCallWithError(&Converter<FfiError>::lift, [](CallStatus*) {});
  EXPECT_TRUE(done);
}

TEST(CallWrapperDeath, CancelledStopsTheProcess) {
  // These tests use no fixture, so the fake core's entries are put in place by hand for the length
  // of the test.
  ScopedEntries use(fake_table());
  // The statement runs in a child process, whose stderr must match the text below; the test
  // process itself lives on.
  EXPECT_DEATH(
      {
        CallStatus st = fresh_status();
        st.code = CALL_CANCELLED;
        (void)checkCallStatus(st, &Converter<FfiError>::lift);
      },
      "Cancellation not supported yet");
}

TEST(CallWrapperDeath, AnyFailureOfACallThatDeclaresNoErrorStopsTheProcess) {
  ScopedEntries use(fake_table());
  // Bytes 00 00 00 01 would lift as NotSignedIn if a lift function were given. coreCall gives
  // none, so the process stops with a message about the missing error class instead.
  EXPECT_DEATH(coreCall([](CallStatus* st) {
                 st->code = CALL_ERROR;
                 st->errorBuf = core_buffer({0, 0, 0, 1});
               }),
               "CALL_ERROR but no errorClass specified");
  // A panic's own text must show up in the final message. This callable returns a value and the
  // one above returns nothing, so both forms of the wrapper are covered.
  EXPECT_DEATH(coreCall([](CallStatus* st) {
                 st->code = CALL_UNEXPECTED_ERROR;
                 st->errorBuf = core_buffer("worker lost");
                 return 0;
               }),
               "worker lost");
}

TEST(FfiErrorHost, EqualityAndHash) {
  const FfiError a(FfiError::Case::Other, "same");
  const FfiError b(FfiError::Case::Invalid, "same");
  EXPECT_EQ(FfiError::not_signed_in(), FfiError::not_signed_in());
  EXPECT_NE(a, b);
  EXPECT_NE(a, FfiError(FfiError::Case::Other, "other"));
  // Equal errors must hash alike, or an unordered container would fail to find a stored one.
  EXPECT_EQ(hash_value(a), hash_value(FfiError(FfiError::Case::Other, "same")));
  EXPECT_EQ(hash_value(FfiError::not_signed_in()), hash_value(FfiError::not_signed_in()));
  // The case takes part in the hash, not only the message.
  EXPECT_NE(hash_value(a), hash_value(b));
  // Four values go in but a is listed twice, so three remain; b stays apart from a although their
  // messages are the same.
  std::unordered_set<FfiError, Hash> set{a, b, a, FfiError::not_signed_in()};
  EXPECT_EQ(set.size(), 3U);
}

TEST(FfiErrorHost, DescribeIsTheDebugForm) {
  EXPECT_EQ(describe(FfiError::not_signed_in()), "OstravaneCore.FfiError.NotSignedIn");
  // The raw message holds two quotes, a backslash and a line feed. Each comes out escaped, so the
  // description stays on one line.
  EXPECT_EQ(describe(FfiError(FfiError::Case::Io, "io: \"a\\b\"\n")),
            "OstravaneCore.FfiError.Io(message: \"io: \\\"a\\\\b\\\"\\n\")");
  // An empty message is still shown as a pair of quotes, which keeps it apart from a case that has
  // no message at all.
  EXPECT_EQ(describe(FfiError(FfiError::Case::Unauthorized, "")),
            "OstravaneCore.FfiError.Unauthorized(message: \"\")");
}

using FfiErrorConverter = BindingsTest;

TEST_F(FfiErrorConverter, LowersTheBytesItReads) {
  // The accented letter takes two bytes in UTF-8, so the length in front must be 12 and not the 11
  // characters one sees.
  const FfiError e(FfiError::Case::Conflict, "conflict: é");
  const Bytes bytes = take(Converter<FfiError>::lower(e));
  EXPECT_EQ(bytes, error_bytes(5, "conflict: é"));
  // A new buffer is made from the copied bytes, because lowering's own buffer was already used up
  // by take.
  auto back = Converter<FfiError>::lift(core_buffer(bytes));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  EXPECT_EQ(take(Converter<FfiError>::lower(FfiError::not_signed_in())), (Bytes{0, 0, 0, 1}));
}

}  // namespace
}  // namespace ostravane_bindings::testing
