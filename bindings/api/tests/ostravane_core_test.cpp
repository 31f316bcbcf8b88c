// OstravaneCore over a fake entry table: every operation reaches its entry
// with a fresh clone and frees its future once; the bytes its arguments
// cross in; results; each future family's failures; the awaiting task's
// cancellation; and what stops the process.

#include "ostravane_bindings/ostravane_core.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fake_entries.hpp"
#include "ostravane_bindings/callbacks.hpp"
#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/converters.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_bindings {
namespace {

namespace asio = boost::asio;
using namespace ostravane_bindings::testing;
using ostravane_ffi::FfiNode;

// Runs `call` on an executor of its own to its end; one spawn for every
// type, only the frame that keeps the value depends on it.
void run_on_own_executor(asio::awaitable<void> call) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(call), asio::use_future);
  // Runs the coroutine on the calling thread and returns when it has finished, so the get() below
  // does not block; it rethrows whatever the call threw.
  io.run();
  done.get();
}
template <class T>
asio::awaitable<void> keep(asio::awaitable<T> call, std::optional<T>* out) {
  // The result is built in place in the caller's optional, so T needs no default constructor. The
  // optional must outlive the coroutine.
  out->emplace(co_await std::move(call));
}
template <class T>
T run(asio::awaitable<T> call) {
  std::optional<T> out;
  run_on_own_executor(keep(std::move(call), &out));
  // The value is there by now: had the call thrown, the line above would have thrown too and this
  // one would not be reached.
  return std::move(*out);
}

using fake::QuietListener;

// A string that is an argument by itself crosses as its bare bytes, with no length in front.
// Inside a list, a record or an optional it carries a length, which text() adds.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A declared error is its case as a four-byte big-endian number, then the message with its length.
Bytes error_bytes(FfiError::Case c, std::string_view message) {
  Bytes b;
  be32(b, static_cast<std::uint32_t>(c));
  text(b, message);
  return b;
}

class OstravaneCoreTest : public ApiTest {
 protected:
  // The base class is built first, so the fake table is already in use here. Adopting takes over
  // the object's one reference.
  std::shared_ptr<OstravaneCore> core_ = OstravaneCore::adopt(fake_object());

  void TearDown() override {
    // The instance gives up its handle before the base fixtures tear down, while the fake table is
    // still installed.
    core_.reset();
    ApiTest::TearDown();
  }

  Reached last() {
    auto all = reached();
    EXPECT_FALSE(all.empty());
    // An EXPECT does not stop the function, and back() on an empty vector is undefined, so an
    // empty log yields an empty record.
    return all.empty() ? Reached{} : all.back();
  }
};

// ---- Every operation --------------------------------------------------------

struct Row {
  // The operation's C++ name and its entry's name are kept apart because they can differ, as for
  // delete_node.
  const char* name;
  const char* entry;
  // The number of parameters in the operation list, compared with the number of arguments the
  // entry recorded.
  int params;
  Bytes (*result)();  // a result of the operation's type, as the core sends it
  std::function<void(OstravaneCore&)> call;
};

// The bytes of an empty value of T (none for the scalar results).
template <class T>
Bytes encoded() {
  // Scalar results come from the answer's scalar field, so they need no bytes here.
  if constexpr (std::is_void_v<T> || std::is_arithmetic_v<T>) {
    return {};
  } else {
    // Lowering a default value gives bytes that surely read back as T; take() also frees the
    // buffer, so it does not stay in the fake's ledger.
    return take(Converter<T>::lower(T{}));
  }
}

// The argument a generated call passes for each crossing. Empty braces fit any parameter type and
// give zero, an empty string or list, or an absent optional; a listener gets a real object.
#define TEST_DEFAULT(x) TEST_DEF_##x
#define TEST_DEF_text \
  {}
#define TEST_DEF_flag \
  {}
#define TEST_DEF_u32 \
  {}
#define TEST_DEF_u64 \
  {}
#define TEST_DEF_listener std::make_shared<QuietListener>()
#define TEST_DEF_opt(x) \
  {}
#define TEST_DEF_list(x) \
  {}
#define TEST_DEF_rec(x) \
  {}
// Each step writes a comma before its value, so two texts give a comma, braces, a comma, braces.
// The tail macro is there to drop the leading comma.
#define TEST_DEFAULTS(params) OSTRAVANE_BINDINGS_TAIL(OSTRAVANE_FFI_SEQ_END(TEST_D_A params))
#define TEST_D_A(n, x) , TEST_DEFAULT(x) TEST_D_B
#define TEST_D_B(n, x) , TEST_DEFAULT(x) TEST_D_A
#define TEST_D_A_END
#define TEST_D_B_END
// Adds 1 per parameter: two parameters expand to (0 +1 +1), none to (0).
#define TEST_COUNT(params) (0 OSTRAVANE_FFI_SEQ_END(TEST_C_A params))
#define TEST_C_A(n, x) +1 TEST_C_B
#define TEST_C_B(n, x) +1 TEST_C_A
#define TEST_C_A_END
#define TEST_C_B_END
#define TEST_INVOKE_SYNC_THROWS(call) (void)call
#define TEST_INVOKE_SYNC_PLAIN(call) (void)call
// An awaitable does nothing until it is started, so an asynchronous operation has to be run for
// its entry to be reached.
#define TEST_INVOKE_ASYNC(call) (void)run(call)
// Makes one row from one line of the operation list, so a new operation is tested without being
// written here.
#define TEST_ROW(A, name, entry, kind, result, family, params)                   \
  Row{#name, #entry, TEST_COUNT(params), &encoded<OSTRAVANE_BINDINGS_T(result)>, \
      [](OstravaneCore& c) { TEST_INVOKE_##kind(c.name(TEST_DEFAULTS(params))); }},

const std::vector<Row>& every_operation() {
  static const std::vector<Row> rows{OSTRAVANE_FFI_OPERATIONS(TEST_ROW, )};
  return rows;
}

TEST_F(OstravaneCoreTest, EveryOperationReachesItsEntryWithAFreshClone) {
  // Pins the size of the list: adding or removing an operation means changing this number as well.
  ASSERT_EQ(every_operation().size(), 112U);
  for (const Row& row : every_operation()) {
    SCOPED_TRACE(row.name);
    // Clears the log and the futures, so what is read below belongs to this operation alone.
    forget();
    Answer a;
    // The result must be readable as the operation's type, because an operation that cannot report
    // failure stops the process on bytes it cannot read.
    a.result = row.result();
    answer(a);
    row.call(*core_);
    auto all = reached();
    ASSERT_EQ(all.size(), 1U);
    // The naming rule: the operation's name, `delete` for delete_node.
    const std::string expected = std::string_view(row.name) == "delete_node" ? "delete" : row.name;
    EXPECT_EQ(all[0].entry, expected);
    EXPECT_EQ(all[0].handle, core_->handle());
    EXPECT_EQ(all[0].refs, 2) << "the instance's own reference and the call's clone";
    EXPECT_EQ(static_cast<int>(all[0].args.size()), row.params);
    // The entry has released the clone, so the instance's own reference is what remains.
    EXPECT_EQ(refs_of(core_->handle()), 1);
    // A synchronous operation makes no future, so for it this loop has nothing to check.
    for (int frees : future_frees()) EXPECT_EQ(frees, 1);
  }
}

// ---- Argument bytes ----------------------------------------------------------

struct ArgRow {
  // A label for the trace, the call to make, and the bytes expected for each argument in parameter
  // order.
  const char* what;
  std::function<void(OstravaneCore&)> call;
  std::vector<Bytes> args;
};

TEST_F(OstravaneCoreTest, ArgumentsCrossAsTheirBytes) {
  // A record is its fields in a row with nothing around them: 1000 and 0 as eight bytes each, then
  // one flag byte, 17 in all.
  Bytes settings;
  be64(settings, 1000);
  be64(settings, 0);
  settings.push_back(1);
  // A list is a four-byte count followed by its items, so this is 1, then the length 3, then the
  // three characters: 11 bytes.
  Bytes one_path;
  be32(one_path, 1);
  text(one_path, "a/b");
  // One message: the count takes 4 bytes, the role 4 + 4 and the text 4 + 2, which makes 18.
  Bytes messages;
  be32(messages, 1);
  text(messages, "user");
  text(messages, "hi");
  // A present zero is nine bytes and an absent value a single 0, so the core can tell time zero
  // from no time given.
  Bytes zero_at{1, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes none{0};
  Bytes pw{1};
  // Lengths count UTF-8 bytes, not letters: these eight letters take nine bytes, as the umlaut
  // takes two.
  text(pw, "pässword");
  const std::string non_ascii = "Grüße, 日本 🎬";
  std::shared_ptr<FfiCancel> cancel = FfiCancel::adopt(fake_object());
  Bytes with_cancel{1};
  // A clone has the same handle as its original, so the expected bytes can be written before the
  // call is made.
  be64(with_cancel, cancel->handle());

  const std::vector<ArgRow> rows{
      {"set_cache_limit, absent", [](auto& c) { (void)c.set_cache_limit(std::nullopt); }, {none}},
      {"set_cache_limit, zero",
       [](auto& c) { (void)c.set_cache_limit(0U); },
       {Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"add_comment, at_ms zero and no parent",
       [](auto& c) { (void)run(c.add_comment("sp", "nd", "x", 0U, std::nullopt)); },
       {bytes("sp"), bytes("nd"), bytes("x"), zero_at, none}},
      {"add_comment, at_ms absent",
       [](auto& c) { (void)run(c.add_comment("sp", "nd", "x", std::nullopt, "cm")); },
       {bytes("sp"), bytes("nd"), bytes("x"), none, Bytes{1, 0, 0, 0, 2, 'c', 'm'}}},
      {"set_transfer_settings",
       [](auto& c) {
         (void)c.set_transfer_settings(ostravane_ffi::FfiTransferSettings{1000, 0, true});
       },
       {settings}},
      {"apply_fork, no paths, force without dry run",
       [](auto& c) { (void)run(c.apply_fork("fk", {}, true, false)); },
       {bytes("fk"), Bytes{0, 0, 0, 0}, Bytes{1}, Bytes{0}}},
      {"apply_fork, one path, dry run",
       [](auto& c) { (void)run(c.apply_fork("fk", {"a/b"}, false, true)); },
       {bytes("fk"), one_path, Bytes{0}, Bytes{1}}},
      {"ai_chat, bare",
       [](auto& c) {
         (void)run(
             c.ai_chat(std::nullopt, {}, std::nullopt, std::make_shared<QuietListener>(), nullptr));
       },
       {none, Bytes{0, 0, 0, 0}, none, Bytes{}, none}},
      {"ai_chat, with a cancel",
       [&](auto& c) {
         (void)run(c.ai_chat("m", {{"user", "hi"}}, std::nullopt, std::make_shared<QuietListener>(),
                             cancel));
       },
       {Bytes{1, 0, 0, 0, 1, 'm'}, messages, none, Bytes{}, with_cancel}},
      {"create_link, nothing set",
       [](auto& c) { (void)run(c.create_link("sp", "nd", ostravane_ffi::FfiLinkOptions{})); },
       {bytes("sp"), bytes("nd"), Bytes{0, 0, 0, 0}}},
      {"create_share_link, upload and a password",
       [](auto& c) { (void)run(c.create_share_link("sp", "nd", true, "pässword")); },
       {bytes("sp"), bytes("nd"), Bytes{1}, pw}},
      {"send_failure_report, empty",
       [](auto& c) { (void)run(c.send_failure_report(ostravane_ffi::FfiFailureReport{})); },
       {Bytes(28, 0)}},
      {"shelf_add_text, beyond ASCII",
       [&](auto& c) { (void)run(c.shelf_add_text("sp", non_ascii)); },
       {bytes("sp"), bytes(non_ascii)}},
      {"label_version, empty label",
       [](auto& c) { (void)run(c.label_version("sp", "vr", "")); },
       {bytes("sp"), bytes("vr"), Bytes{}}},
      {"search, space absent, kind given, limit",
       [](auto& c) { (void)run(c.search("q", std::nullopt, "video", 7)); },
       {bytes("q"), none, Bytes{1, 0, 0, 0, 5, 'v', 'i', 'd', 'e', 'o'}, Bytes{0, 0, 0, 7}}},
  };
  // Outcomes are dropped in the rows: after forget() the answer is an empty buffer, which need not
  // read as the operation's result. What counts is what reached the entry.
  for (const ArgRow& row : rows) {
    SCOPED_TRACE(row.what);
    forget();
    row.call(*core_);
    auto all = reached();
    ASSERT_EQ(all.size(), 1U);
    // The listener's handle differs from run to run: only its width counts.
    auto args = all[0].args;
    if (all[0].entry == "ai_chat") {
      // An ASSERT, since the next lines index the fourth argument.
      ASSERT_EQ(args.size(), 5U);
      EXPECT_EQ(args[3].size(), 8U);
      // Emptied to match the empty placeholder that the ai_chat rows have in this position.
      args[3].clear();
    }
    EXPECT_EQ(args, row.args);
  }
  EXPECT_EQ(refs_of(cancel->handle()), 1) << "the call's clone was the core's";
}

// ---- Results ------------------------------------------------------------------

TEST_F(OstravaneCoreTest, ResultsReadAsTheirTypes) {
  Answer two;
  // A flag comes back as a byte, and 2 shows that a value other than 1 is read as true too, on
  // both the synchronous and the asynchronous path.
  two.scalar = 2;
  answer(two);
  EXPECT_EQ(core_->pause_transfer("up-1"), CallResult<bool>(true));
  EXPECT_EQ(run(core_->ensure_item("sp", "nd")), CallResult<bool>(true));

  // A string result has no length in front, so no bytes at all is a valid empty string. A list, by
  // contrast, needs its four count bytes, as in the next answer.
  answer(Answer{});  // an empty buffer
  EXPECT_EQ(run(core_->materialize("nd", std::nullopt, nullptr)), CallResult<std::string>(""));
  Answer empty_list;
  empty_list.result = {0, 0, 0, 0};
  answer(empty_list);
  EXPECT_EQ(core_->list_children("sp", "nd"), CallResult<std::vector<FfiNode>>({}));
  EXPECT_EQ(run(core_->shelf("sp")), CallResult<std::vector<ostravane_ffi::FfiShelfItem>>({}));

  Answer big;
  // Forty bits wide, so a result cut to 32 bits anywhere on the way would come back as 0xFFFFFFFF
  // and fail the test.
  big.scalar = 0xFFFFFFFFFFULL;
  answer(big);
  EXPECT_EQ(run(core_->pull("sp")), CallResult<std::uint64_t>(0xFFFFFFFFFFULL));
  EXPECT_EQ(core_->anchor("sp"), CallResult<std::uint64_t>(0xFFFFFFFFFFULL));
}

// ---- Failures, by future family ---------------------------------------------

struct Family {
  const char* name;
  // The call's outcome: its error, or none on success.
  std::function<std::optional<CallError>(OstravaneCore&)> call;
};

template <class T>
std::optional<CallError> error_of(const CallResult<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// One asynchronous operation per C result type. Each type has its own poll, complete and free
// functions, so each has to be driven separately.
const std::vector<Family>& families() {
  static const std::vector<Family> rows{
      {"bytebuffer", [](OstravaneCore& c) { return error_of(run(c.versions("sp", "nd"))); }},
      {"void", [](OstravaneCore& c) { return error_of(run(c.delete_node("sp", "nd"))); }},
      {"i8", [](OstravaneCore& c) { return error_of(run(c.ensure_item("sp", "nd"))); }},
      {"u32", [](OstravaneCore& c) { return error_of(run(c.resume_uploads())); }},
      {"u64", [](OstravaneCore& c) { return error_of(run(c.pull("sp"))); }},
  };
  return rows;
}

TEST_F(OstravaneCoreTest, EachFutureFamilyReportsItsFailuresAndFreesItsFutureOnce) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);

    // Called once per family, not per case, so the futures of all five calls below are still
    // listed at the end.
    forget();
    Answer declared;
    declared.code = CALL_ERROR;
    declared.error = error_bytes(FfiError::Case::NotFound, "no such node: nd_1");
    answer(declared);
    auto e = family.call(*core_);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, CallError(FfiError(FfiError::Case::NotFound, "no such node: nd_1")));

    // A panic with no message: the error buffer is empty, and the binding puts its own fixed text
    // in place of it.
    Answer silent;
    silent.code = CALL_UNEXPECTED_ERROR;
    answer(silent);
    e = family.call(*core_);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, CallError(InternalError::corePanic(std::string(kSilentPanic))));

    Answer panic;
    panic.code = CALL_UNEXPECTED_ERROR;
    // A panic's message is bare text, without the case number and length that a declared error
    // has.
    panic.error = bytes("task failed: boom");
    answer(panic);
    e = family.call(*core_);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, CallError(InternalError::corePanic("task failed: boom")));

    Answer four;
    // A code that the binding has no meaning for. The fake attaches no buffer to it, so the error
    // can tell no more than its kind.
    four.code = 4;
    answer(four);
    e = family.call(*core_);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, CallError(InternalError(InternalError::Case::unexpectedCallStatusCode)));

    // Maybe-ready twice, then ready: three polls, one completion.
    Answer slow;
    slow.polls = {FUTURE_POLL_MAYBE_READY, FUTURE_POLL_MAYBE_READY, FUTURE_POLL_READY};
    // Reads as an empty list for the bytebuffer family. The scalar families return the answer's
    // scalar, and void returns nothing, so they ignore these bytes.
    slow.result = {0, 0, 0, 0};
    answer(slow);
    // The counter has been running since forget(), so the difference is what this one call polled.
    const int before = polls();
    e = family.call(*core_);
    EXPECT_FALSE(e.has_value());
    EXPECT_EQ(polls() - before, 3);

    auto frees = future_frees();
    // One future per call: declared error, silent panic, panic with text, code 4 and the slow
    // success. A failed call must free its future just as a successful one does.
    EXPECT_EQ(frees.size(), 5U);
    for (int f : frees) EXPECT_EQ(f, 1);
  }
}

TEST_F(OstravaneCoreTest, ALeftOverByteFailsTheCallAndTheFutureIsStillFreed) {
  Answer trailing;
  // A complete empty list in the first four bytes, then one byte that nobody reads. The call fails
  // instead of ignoring it.
  trailing.result = {0, 0, 0, 0, 9};
  answer(trailing);
  auto r = run(core_->versions("sp", "nd"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CallError(InternalError(InternalError::Case::incompleteData)));
  // Reading the result fails after the future has completed, and the free must still happen on
  // that path.
  EXPECT_EQ(future_frees(), std::vector<int>{1});
  // The synchronous path reads the same way.
  auto s = core_->list_children("sp", "nd");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), CallError(InternalError(InternalError::Case::incompleteData)));
}

TEST_F(OstravaneCoreTest, ASynchronousCallReturnsTheCoresErrorUnchanged) {
  Answer declared;
  declared.code = CALL_ERROR;
  declared.error = error_bytes(FfiError::Case::Invalid, "bad space id \"x\"");
  answer(declared);
  auto r = core_->list_children("x", "nd");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CallError(FfiError(FfiError::Case::Invalid, "bad space id \"x\"")));
  // The failed call's clone has been released as well, leaving the instance's reference.
  EXPECT_EQ(refs_of(core_->handle()), 1);
}

// ---- The awaiting task's cancellation -----------------------------------------

TEST_F(OstravaneCoreTest, CancellingTheAwaitingTaskStillDeliversTheResult) {
  Answer held;
  // Keeps the first poll unanswered, which stops the call halfway for as long as the test needs.
  held.hold = true;
  held.scalar = 42;
  answer(held);
  asio::io_context io;
  asio::cancellation_signal signal;
  // Binding the slot to the completion token is what lets signal reach this coroutine.
  auto done = asio::co_spawn(io, core_->pull("sp"),
                             asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  std::thread caller([&] { io.run(); });
  // Once the fake holds the callback, the coroutine is known to be suspended in the middle of the
  // call.
  ASSERT_TRUE(ostravane_testing::eventually(holding));
  // The signal is the caller's: emitted on its executor.
  std::promise<void> emitted;
  asio::post(io, [&] {
    signal.emit(asio::cancellation_type::all);
    emitted.set_value();
  });
  // Makes sure the cancellation comes before the answer; without the wait, the result could arrive
  // first and the test would prove nothing.
  emitted.get_future().get();
  // Wakes the call from the test thread, while the coroutine itself belongs to the executor that
  // the other thread runs.
  release_held();
  auto r = done.get();
  caller.join();
  // The cancellation neither throws nor replaces the result: the awaiting side still gets 42, and
  // the future is freed as usual.
  EXPECT_EQ(r, CallResult<std::uint64_t>(42U));
  EXPECT_EQ(future_frees(), std::vector<int>{1});
}

// ---- Handles -------------------------------------------------------------------

TEST_F(OstravaneCoreTest, AnAdoptedHandleIsNeverClonedOnAdoptionAndFreedOnce) {
  const std::uint64_t h = fake_object();
  {
    auto adopted = OstravaneCore::adopt(h);
    EXPECT_EQ(adopted->handle(), h);
    // Still 1, not 2: adopting takes over the reference that came with the handle, and the
    // destructor then gives it back.
    EXPECT_EQ(refs_of(h), 1);
  }
  EXPECT_EQ(refs_of(h), 0);
  // Clones and frees are not logged, so this says that no operation ran.
  EXPECT_TRUE(reached().empty());
}

// ---- Host objects ----------------------------------------------------------------

using NoTokens = fake::Tokens;
using NoEvents = fake::QuietDelegate;

std::uint64_t handle_in(const Bytes& b) {
  std::uint64_t h = 0;
  // Shifts in one big-endian byte at a time: the bytes 01 02 at the end give 1 * 256 + 2 = 258.
  for (auto byte : b) h = (h << 8) | byte;
  return h;
}

TEST_F(OstravaneCoreTest, MakeLendsHostObjectsThroughTheirMapsAndCoreObjectsAsClones) {
  auto& tokens = callbackHandleMap<ostravane_ffi::FfiTokenStore>();
  auto& events = callbackHandleMap<ostravane_ffi::FfiDelegate>();
  // The maps are shared by the whole process, so the test compares with their sizes at the start
  // and does not expect them to be empty.
  const std::size_t tokens_before = tokens.size();
  const std::size_t events_before = events.size();

  auto made = OstravaneCore::make("http://127.0.0.1:9", "/data/Ostravane",
                                  std::make_shared<NoTokens>(), std::make_shared<NoEvents>());
  ASSERT_TRUE(made.has_value());
  Reached r = last();
  EXPECT_EQ(r.entry, "constructor");
  ASSERT_EQ(r.args.size(), 4U);
  EXPECT_EQ(r.args[0], bytes("http://127.0.0.1:9"));
  EXPECT_EQ(r.args[1], bytes("/data/Ostravane"));
  // An odd handle means that the object was put into the host's map and not passed as a core
  // object.
  EXPECT_EQ(handle_in(r.args[2]) % 2, 1U);
  EXPECT_EQ(handle_in(r.args[3]) % 2, 1U);
  // The fake constructor keeps its handles, so the map holds one more entry until give_back().
  EXPECT_EQ(tokens.size(), tokens_before + 1);
  EXPECT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(refs_of((*made)->handle()), 1) << "the new core's one reference, adopted";

  // The core's own objects cross as clones of their handles, into no map.
  const std::uint64_t store = fake_object();
  const std::uint64_t host = fake_object();
  auto store_impl = FfiTokenStoreImpl::adopt(store);
  auto host_impl = FfiDelegateImpl::adopt(host);
  auto again = OstravaneCore::make("http://127.0.0.1:9", "/data", store_impl, host_impl);
  ASSERT_TRUE(again.has_value());
  r = last();
  // The same number as the original, because a clone adds a reference to the object and does not
  // make a new one.
  EXPECT_EQ(handle_in(r.args[2]), store);
  EXPECT_EQ(handle_in(r.args[3]), host);
  // One reference belongs to store_impl, the other is the clone that the constructor kept.
  EXPECT_EQ(refs_of(store), 2);
  EXPECT_EQ(tokens.size(), tokens_before + 1);
  EXPECT_EQ(events.size(), events_before + 1);

  // The constructor's declared failure is the call's.
  Answer refused;
  refused.code = CALL_ERROR;
  refused.error = error_bytes(FfiError::Case::Io, "cannot create /data");
  answer(refused);
  // The constructor owns both host handles even when it fails, so this adds one more entry to each
  // map for give_back() to return.
  auto failed = OstravaneCore::make("http://127.0.0.1:9", "/data", std::make_shared<NoTokens>(),
                                    std::make_shared<NoEvents>());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), CallError(FfiError(FfiError::Case::Io, "cannot create /data")));

  // Resets the pointers inside the results, which frees both cores.
  made->reset();
  again->reset();
  give_back();
  // Two entries have left each map, one from the first make and one from the refused one. The
  // core's own objects had added none.
  EXPECT_EQ(tokens.size(), tokens_before);
  EXPECT_EQ(events.size(), events_before);
}

TEST_F(OstravaneCoreTest, AListenerGetsAHandlePerChatAndACoreMadeOneCrossesAsAClone) {
  auto& map = callbackHandleMap<ostravane_ffi::FfiChatListener>();
  const std::size_t before = map.size();
  auto listener = std::make_shared<QuietListener>();
  {
    // Two chats in flight at once with the one listener.
    asio::io_context io;
    // Both chats are spawned before the executor runs, so each is started with the same listener
    // object.
    auto first = asio::co_spawn(
        io, core_->ai_chat(std::nullopt, {}, std::nullopt, listener, nullptr), asio::use_future);
    auto second = asio::co_spawn(
        io, core_->ai_chat(std::nullopt, {}, std::nullopt, listener, nullptr), asio::use_future);
    io.run();
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
  }
  auto all = reached();
  ASSERT_EQ(all.size(), 2U);
  const std::uint64_t a = handle_in(all[0].args[3]);
  const std::uint64_t b = handle_in(all[1].args[3]);
  // A handle per chat means that the end of one frees its own entry and leaves the other chat's
  // listener in place.
  EXPECT_NE(a, b);
  EXPECT_EQ(a % 2, 1U);
  EXPECT_EQ(b % 2, 1U);
  EXPECT_EQ(map.size(), before) << "the core handed both back";

  forget();
  const std::uint64_t own = fake_object();
  auto impl = FfiChatListenerImpl::adopt(own);
  EXPECT_TRUE(run(core_->ai_chat(std::nullopt, {}, std::nullopt, impl, nullptr)).has_value());
  // The handle is even and goes straight through, so the map's size does not change.
  EXPECT_EQ(handle_in(last().args[3]), own);
  EXPECT_EQ(map.size(), before);
  // The fake released the clone when it noted the listener, which leaves the reference held by
  // impl.
  EXPECT_EQ(refs_of(own), 1);
}

// ---- What stops the process ------------------------------------------------------

using OstravaneCoreDeathTest = OstravaneCoreTest;

TEST_F(OstravaneCoreDeathTest, Code3StopsTheProcessNamingTheOperation) {
  // In this style the child process runs the test again from its start instead of going on from a
  // fork, which suits a program that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Answer cancelled;
  cancelled.code = CALL_CANCELLED;
  answer(cancelled);
  // The pattern wants the operation's name ahead of the reason. The synchronous path and the
  // future's completion are checked separately.
  EXPECT_DEATH((void)core_->list_children("sp", "nd"), "list_children.*Cancellation not supported");
  EXPECT_DEATH((void)run(core_->versions("sp", "nd")), "versions.*Cancellation not supported");
}

TEST_F(OstravaneCoreDeathTest, AFailedCallOfAnOperationWithoutFailureStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Answer failed;
  failed.code = CALL_UNEXPECTED_ERROR;
  failed.error = bytes("boom");
  answer(failed);
  // These operations return a bare value with nowhere to put an error, so a failure stops the
  // process with the core's message.
  EXPECT_DEATH((void)core_->transfer_settings(), "transfer_settings.*boom");
  EXPECT_DEATH((void)core_->current_user(), "current_user.*boom");
  Answer unreadable;
  // The record is two eight-byte numbers and a flag, 17 bytes, so 18 zeros leave one over. Bytes
  // that cannot be read stop the process as a failed status does.
  unreadable.result = Bytes(18, 0);  // one byte more than the record
  answer(unreadable);
  EXPECT_DEATH((void)core_->transfer_settings(), "transfer_settings");
  unreadable.result = {2};  // no optional has the tag 2
  answer(unreadable);
  EXPECT_DEATH((void)core_->current_user(), "current_user");
}

// Uses no fixture, and puts the altered table in use inside the death statement, so just the child
// process sees it.
TEST(OstravaneCoreCheckDeathTest, AFailedInterfaceCheckStopsTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The version is one too high. The handle 2 is merely a number other than zero, since the check
  // stops the process before the call gets anywhere.
  EXPECT_DEATH(
      {
        const EntryTable other = mismatched_table(OSTRAVANE_FFI_CONTRACT_VERSION + 1);
        ScopedEntries use(other);
        (void)OstravaneCore::adopt(2)->spaces();
      },
      "contract versions");
  // The version matches here, so the check goes on to the checksums. The altered one belongs to
  // versions while the call is pull, so the check covers more than the operation being called.
  EXPECT_DEATH(
      {
        const EntryTable other =
            mismatched_table(OSTRAVANE_FFI_CONTRACT_VERSION, "method_ostravanecore_versions");
        ScopedEntries use(other);
        (void)run(OstravaneCore::adopt(2)->pull("sp"));
      },
      "checksum");
}

TEST(OstravaneCoreAdoptDeathTest, AdoptingHandleZeroStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Zero stands for no object, so it is refused on adoption and does not wait for the first call.
  EXPECT_DEATH((void)OstravaneCore::adopt(0), "handle 0");
}

}  // namespace
}  // namespace ostravane_bindings
