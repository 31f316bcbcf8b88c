/*
 * Builds an entry table whose operations record what reached them and give the answer the test
 * scripted. A synchronous entry writes that answer at once; an asynchronous one copies it into a
 * new future, which poll, complete and free_future then serve. Entries own the handle clone they
 * are called with and release it after recording. One mutex guards the shared state, and callbacks
 * into the host run with it unlocked, since they may come straight back into the table. Call
 * forget() between rounds; the fixture's teardown returns kept handles and checks that futures
 * were freed once.
 */
#include "fake_entries.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace ostravane_bindings::testing {
namespace {

// The answer is a copy made when the future was, polled is the index of the next poll's code, and
// frees counts the calls to free_future.
struct Future {
  Answer answer;
  std::size_t polled = 0;
  int frees = 0;
};

std::mutex g_mu;
Answer g_answer;
std::deque<Reached> g_reached;  // stable references while calls run at once
std::map<std::uint64_t, Future> g_futures;
// Keeps counting across forget(), so a handle from an earlier round is not given out again. The
// map orders futures by it, which is the order they were made in.
std::uint64_t g_next_future = 1000;
int g_polls = 0;
std::vector<std::uint64_t> g_kept;  // host handles the constructor took over
ContinuationCallback g_held = nullptr;
std::uint64_t g_held_data = 0;

// Every kind of fake core object shares this one free function, so it also serves the core's,
// listener's and token store's handles.
void release(std::uint64_t handle) {
  CallStatus status{};
  fake_table().ostravane_ffi_fn_free_fficancel(handle, &status);
}

Reached& begin(const char* entry, std::uint64_t handle) {
  // Read before the entry releases its clone, so that clone is still counted.
  const int refs = refs_of(handle);
  std::lock_guard lock(g_mu);
  g_reached.push_back(Reached{entry, handle, refs, {}});
  // The reference outlives the lock: push_back on a deque leaves references to its elements valid.
  // forget() does not, so it must not run while an entry is still noting arguments.
  return g_reached.back();
}

void note(Reached& r, ByteBuffer b) {
  Bytes bytes = take(b);
  std::lock_guard lock(g_mu);
  r.args.push_back(std::move(bytes));
}
void note(Reached& r, std::int8_t v) {
  std::lock_guard lock(g_mu);
  r.args.push_back(Bytes{static_cast<std::uint8_t>(v)});
}
void note(Reached& r, std::uint32_t v) {
  Bytes b;
  be32(b, v);
  std::lock_guard lock(g_mu);
  r.args.push_back(std::move(b));
}
void note(Reached& r, std::uint64_t v) {
  Bytes b;
  be64(b, v);
  std::lock_guard lock(g_mu);
  r.args.push_back(std::move(b));
}
// An optional FfiCancel: the core takes over the clone it carries.
void note_cancel(Reached& r, ByteBuffer b) {
  Bytes bytes = take(b);
  // A present cancel is the tag 1 and eight big-endian bytes, nine in all; an absent one is a lone
  // 0 byte and has nothing to release. A tail of 00 00 00 00 00 00 01 02 reads as handle 258.
  if (bytes.size() == 9 && bytes[0] == 1) {
    std::uint64_t h = 0;
    for (int i = 1; i < 9; ++i) h = (h << 8) | bytes[i];
    release(h);
  }
  std::lock_guard lock(g_mu);
  r.args.push_back(std::move(bytes));
}

// Writes `a` as a call's outcome: the status and its buffer, or the result.
template <class Raw>
Raw answer_with(const Answer& a, CallStatus* status) {
  // On success the status is left as the caller set it. On failure the code is written and the
  // returned value is a mere zero or empty placeholder.
  if (a.code != CALL_SUCCESS) {
    status->code = a.code;
    // Only codes 1 and 2 carry a buffer.
    if (a.code == CALL_ERROR || a.code == CALL_UNEXPECTED_ERROR) {
      status->errorBuf = core_buffer(a.error);
    }
    if constexpr (!std::is_void_v<Raw>) return Raw{};
  } else if constexpr (std::is_same_v<Raw, ByteBuffer>) {
    return core_buffer(a.result);
  } else if constexpr (!std::is_void_v<Raw>) {
    return static_cast<Raw>(a.scalar);
  }
}

template <class Raw>
Raw answer_sync(CallStatus* status) {
  Answer a;
  {
    std::lock_guard lock(g_mu);
    a = g_answer;
  }
  return answer_with<Raw>(a, status);
}

std::uint64_t new_future() {
  std::lock_guard lock(g_mu);
  const std::uint64_t f = g_next_future++;
  // The answer is fixed here, so a later answer() does not change a future that is already under
  // way.
  g_futures[f].answer = g_answer;
  return f;
}

void poll(std::uint64_t future, ContinuationCallback callback, std::uint64_t data) noexcept {
  std::int8_t code = FUTURE_POLL_READY;
  {
    std::lock_guard lock(g_mu);
    ++g_polls;
    // at() throws for an unknown handle, and as the function is noexcept that ends the process
    // instead of passing unnoticed.
    Future& f = g_futures.at(future);
    // Polls past the end of the list are ready: with the codes maybe, maybe, ready, the indexes 0
    // to 2 read the list and a fourth poll would get ready by default.
    if (f.polled < f.answer.polls.size()) code = f.answer.polls[f.polled];
    // A held poll keeps its callback for release_held(), and the list's code for it goes unused.
    // Later polls of the same future are answered at once.
    if (f.answer.hold && f.polled == 0) {
      ++f.polled;
      g_held = callback;
      g_held_data = data;
      return;
    }
    // The lock ends after this step because the callback may poll again from inside itself, and
    // g_mu is not recursive.
    ++f.polled;
  }
  // Ready from inside the poll, as the core may be.
  callback(data, code);
}

template <class Raw>
Raw complete(std::uint64_t future, CallStatus* status) noexcept {
  Answer a;
  {
    std::lock_guard lock(g_mu);
    a = g_futures.at(future).answer;
  }
  return answer_with<Raw>(a, status);
}

void free_future(std::uint64_t future) noexcept {
  std::lock_guard lock(g_mu);
  // The entry is counted, not erased, so a second free shows up as 2 in future_frees().
  ++g_futures.at(future).frees;
}

// A chat listener the core took over: it hands it back at the end of the
// turn, as the core does (the host's table for a host object, its own free
// for one of its own).
void note_listener(Reached& r, std::uint64_t handle) {
  note(r, handle);
  // The lowest bit tells the owner: odd handles come from the host's map, even ones from the fake
  // core.
  if (handle % 2 == 1) {
    registered_tables().listener->free(handle);
  } else {
    release(handle);
  }
}

// The core object's constructor: the texts, then the two host handles,
// which it keeps (the test hands them back with give_back()).
std::uint64_t construct(ByteBuffer url, ByteBuffer dir, std::uint64_t tokens,
                        std::uint64_t delegate, CallStatus* status) noexcept {
  Reached& r = begin("constructor", 0);
  note(r, url);
  note(r, dir);
  note(r, tokens);
  note(r, delegate);
  Answer a;
  {
    std::lock_guard lock(g_mu);
    a = g_answer;
    // Kept whatever the answer is, so a refused constructor also owns its handles. The order
    // matters to give_back(): token stores land on even indexes and delegates on odd ones.
    g_kept.push_back(tokens);
    g_kept.push_back(delegate);
  }
  if (a.code != CALL_SUCCESS) return answer_with<std::uint64_t>(a, status);
  return fake_object();
}

// One entry per operation, made from the list.
#define FAKE_NOTE(crossing) FAKE_NOTE_##crossing
#define FAKE_NOTE_text note
#define FAKE_NOTE_flag note
#define FAKE_NOTE_u32 note
#define FAKE_NOTE_u64 note
#define FAKE_NOTE_listener note_listener
#define FAKE_NOTE_list(x) note
#define FAKE_NOTE_rec(x) note
#define FAKE_NOTE_opt(x) FAKE_NOTE_OPT_##x
#define FAKE_NOTE_OPT_text note
#define FAKE_NOTE_OPT_u64 note
#define FAKE_NOTE_OPT_cancel note_cancel
// Two macros take turns over the parameters because a macro is not expanded again inside itself.
// For (a, text)(b, flag), A notes a, B notes b, and the A left over becomes the empty
// FAKE_R_A_END.
#define FAKE_RECORD(params) OSTRAVANE_FFI_SEQ_END(FAKE_R_A params)
#define FAKE_R_A(n, x) \
  FAKE_NOTE(x)(r, n);  \
  FAKE_R_B
#define FAKE_R_B(n, x) \
  FAKE_NOTE(x)(r, n);  \
  FAKE_R_A
#define FAKE_R_A_END
#define FAKE_R_B_END

#define FAKE_OP(A, name, entry, kind, result, family, params) FAKE_OP_##kind(entry, family, params)
// Arguments are recorded before the clone is released, and begin() has read the references before
// both. The cast to void covers operations without parameters, where r would go unused.
#define FAKE_OP_SYNC_THROWS(entry, family, params)                                        \
  OSTRAVANE_FFI_FAMILY_CTYPE(family)                                                      \
  fake_##entry(uint64_t ptr OSTRAVANE_FFI_CPARAMS(params), CallStatus* status) noexcept { \
    Reached& r = begin(#entry, ptr);                                                      \
    FAKE_RECORD(params)                                                                   \
    (void)r;                                                                              \
    release(ptr);                                                                         \
    return answer_sync<OSTRAVANE_FFI_FAMILY_CTYPE(family)>(status);                       \
  }
#define FAKE_OP_SYNC_PLAIN FAKE_OP_SYNC_THROWS
// The clone is released before the future is even polled, so the future does not depend on the
// handle that made it.
#define FAKE_OP_ASYNC(entry, family, params)                                   \
  uint64_t fake_##entry(uint64_t ptr OSTRAVANE_FFI_CPARAMS(params)) noexcept { \
    Reached& r = begin(#entry, ptr);                                           \
    FAKE_RECORD(params)                                                        \
    (void)r;                                                                   \
    release(ptr);                                                              \
    return new_future();                                                       \
  }
OSTRAVANE_FFI_OPERATIONS(FAKE_OP, )

#define FAKE_FAMILY(family)                                                                 \
  t.ostravane_ffi_future_poll_##family = &poll;                                             \
  t.ostravane_ffi_future_complete_##family = &complete<OSTRAVANE_FFI_FAMILY_CTYPE(family)>; \
  t.ostravane_ffi_future_free_##family = &free_future;

EntryTable make_table() {
  EntryTable t = fake_table();
  // Core objects share the cancel's reference counting, so refs_of() and release() work for both
  // kinds.
  t.ostravane_ffi_fn_clone_ostravanecore = t.ostravane_ffi_fn_clone_fficancel;
  t.ostravane_ffi_fn_free_ostravanecore = t.ostravane_ffi_fn_free_fficancel;
  t.fn_constructor_ostravanecore_new = &construct;
#define FAKE_INSTALL(A, name, entry, kind, result, family, params) \
  t.fn_method_ostravanecore_##entry = &fake_##entry;
  OSTRAVANE_FFI_OPERATIONS(FAKE_INSTALL, )
  FAKE_FAMILY(bytebuffer)
  FAKE_FAMILY(void)
  FAKE_FAMILY(i8)
  FAKE_FAMILY(u32)
  FAKE_FAMILY(u64)
  return t;
}

}  // namespace

const EntryTable& api_table() {
  // Built once, on first use, and kept until the process ends, so references to it stay valid for
  // every fixture.
  static const EntryTable table = make_table();
  return table;
}

void answer(Answer a) {
  std::lock_guard lock(g_mu);
  g_answer = std::move(a);
}

std::vector<Reached> reached() {
  std::lock_guard lock(g_mu);
  return std::vector<Reached>(g_reached.begin(), g_reached.end());
}

// Leaves kept handles and a held callback alone, as those are still owed to the host.
void forget() {
  std::lock_guard lock(g_mu);
  g_answer = Answer{};
  g_reached.clear();
  g_futures.clear();
  g_polls = 0;
}

std::vector<int> future_frees() {
  std::lock_guard lock(g_mu);
  std::vector<int> out;
  for (const auto& [f, future] : g_futures) out.push_back(future.frees);
  return out;
}

int polls() {
  std::lock_guard lock(g_mu);
  return g_polls;
}

void give_back() {
  std::vector<std::uint64_t> kept;
  {
    std::lock_guard lock(g_mu);
    // Swapping empties the list under the lock, so calling this again is harmless, and the frees
    // below run unlocked.
    kept.swap(g_kept);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::uint64_t h = kept[i];
    if (h % 2 == 0) {
      release(h);
    } else if (i % 2 == 0) {
      // An odd handle does not say which map it is from, so its position does: index 0 of a pair
      // is the token store, index 1 the delegate.
      registered_tables().tokens->free(h);
    } else {
      registered_tables().delegate->free(h);
    }
  }
}

bool holding() {
  std::lock_guard lock(g_mu);
  return g_held != nullptr;
}

void release_held() {
  ContinuationCallback callback = nullptr;
  std::uint64_t data = 0;
  {
    std::lock_guard lock(g_mu);
    // The swap also clears the held callback, so it is called once at most and holding() turns
    // false.
    std::swap(callback, g_held);
    data = g_held_data;
  }
  if (callback != nullptr) callback(data, FUTURE_POLL_READY);
}

void ApiTest::SetUp() {
  BindingsTest::SetUp();
  forget();
}

void ApiTest::TearDown() {
  // Runs even when a failed ASSERT ended the test early, so handles the constructor kept still go
  // back.
  give_back();
  for (int frees : future_frees()) EXPECT_EQ(frees, 1) << "a future was not freed exactly once";
  BindingsTest::TearDown();
}

}  // namespace ostravane_bindings::testing
