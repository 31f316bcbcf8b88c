// The asynchronous entries as a host drives them (poll until READY,
// complete, free) against the service double, checked in its request log:
// lift failures, futures freed or completed early, the link check, one
// operation per completion kind, host faults inside a task, the cancel
// handle, the later-argument give-backs and the UTF-8 rule for body texts.
// Also the core's own callback objects (even handles).

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffers.hpp"
#include "host.hpp"
#include "objects.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/ai_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cabi_test;
using ostravane_cabi::live_buffers;
using ostravane_ffi::FfiChatMessage;
using ostravane_ffi::FfiLinkOptions;
using ostravane_ffi::FfiOrg;
using ostravane_ffi::FfiShareLink;
using ostravane_testing::AccountRoutes;
using ostravane_testing::ApiRoutes;
using ostravane_testing::eventually;
using ostravane_testing::Gateway;
using ostravane_testing::Reply;
using ostravane_testing::ServiceDouble;
using ostravane_testing::SpaceModel;
using ostravane_testing::TempDir;

// One poll's callback, waited for on a condition (bounded, no sleeping).
struct PollWait {
  // Guards code, since the callback may run inside the poll call or later on a thread of the core
  // while the test sits in wait().
  std::mutex mutex;
  std::condition_variable cv;
  // Empty until the callback has run. The wait tests this value and not the wakeup, so a callback
  // that came before wait() is not lost. Nothing resets it, which is why a second poll needs a
  // second PollWait.
  std::optional<int8_t> code;

  // The 64-bit data word carries the address of the PollWait, so the object has to stay in place
  // until the callback has come. Where a test completes early, it still keeps its PollWait until
  // the free has answered it.
  static void callback(uint64_t data, int8_t code) {
    auto* self = reinterpret_cast<PollWait*>(static_cast<std::uintptr_t>(data));
    std::lock_guard lock(self->mutex);
    self->code = code;
    // Notified with the lock still held: wait() cannot return before the lock is released, so the
    // waiter cannot destroy the condition variable on its stack while notify_all is still using
    // it.
    self->cv.notify_all();
  }
  // Gives the poll code, or -1 when no callback came within 60 seconds, so that a lost
  // continuation shows as a failed check instead of a hung run.
  int8_t wait() {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return code.has_value(); })) return -1;
    return *code;
  }
  uint64_t data() { return reinterpret_cast<std::uintptr_t>(this); }
};

// The future functions of one kind.
template <class Ret>
struct Kind;
// Token pasting ties a result type to its C functions: Kind<uint64_t>::poll becomes
// ostravane_ffi_future_poll_u64. The primary template is only declared, so driving a future with a
// type that has no line below does not compile.
#define CABI_TEST_KIND(Ret, kind)                                             \
  template <>                                                                 \
  struct Kind<Ret> {                                                          \
    static void poll(uint64_t h, ContinuationCallback cb, uint64_t d) {       \
      ostravane_ffi_future_poll_##kind(h, cb, d);                             \
    }                                                                         \
    static Ret complete(uint64_t h, CallStatus* st) {                         \
      return ostravane_ffi_future_complete_##kind(h, st);                     \
    }                                                                         \
    static void cancel(uint64_t h) { ostravane_ffi_future_cancel_##kind(h); } \
    static void free(uint64_t h) { ostravane_ffi_future_free_##kind(h); }     \
  };
CABI_TEST_KIND(int8_t, i8)
CABI_TEST_KIND(uint32_t, u32)
CABI_TEST_KIND(uint64_t, u64)
CABI_TEST_KIND(ByteBuffer, bytebuffer)
CABI_TEST_KIND(void, void)
#undef CABI_TEST_KIND

// Polls until READY (each MAYBE answered by another poll).
template <class Ret>
bool until_ready(uint64_t handle) {
  // A poll gets one callback, and MAYBE_READY only says that polling again is worthwhile, so each
  // round registers a new PollWait and blocks on it; the loop does not spin.
  for (;;) {
    PollWait w;
    Kind<Ret>::poll(handle, PollWait::callback, w.data());
    const int8_t code = w.wait();
    if (code == FUTURE_POLL_READY) return true;
    // Other codes, the -1 of a timed-out wait included, end the loop as a failure.
    if (code != FUTURE_POLL_MAYBE_READY) return false;
  }
}

// A whole call: polled to READY, completed, freed.
template <class Ret>
struct Done {
  CallStatus status = fresh();
  // A void member cannot exist, so a call without a result carries an unused int here and its
  // tests look at the status alone.
  std::conditional_t<std::is_void_v<Ret>, int, Ret> value{};
};
// Takes over the future handle and releases it. What the call returned stays with the caller: a
// buffer in value or in status.errorBuf has to go through one of the take helpers, or it still
// counts as live.
template <class Ret>
Done<Ret> drive(uint64_t handle) {
  Done<Ret> done;
  // An EXPECT and not an ASSERT: the function returns a value, which a fatal assertion does not
  // allow, and complete and free below must run even when the future did not get ready.
  EXPECT_TRUE(until_ready<Ret>(handle));
  if constexpr (std::is_void_v<Ret>) {
    Kind<Ret>::complete(handle, &done.status);
  } else {
    done.value = Kind<Ret>::complete(handle, &done.status);
  }
  // Freed after complete, because complete reads the result through the same handle.
  Kind<Ret>::free(handle);
  return done;
}

// Gives each test its own service double, data directory and core. The test holds one reference to
// the core throughout and hands clones to the calls.
class AsyncEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host double is shared by the whole process, so what an earlier test left in it is
    // cleared first. The stored session and the tables are then in place before the core is built.
    host().reset();
    host().load.value = stored_session();
    register_tables();
    CallStatus st = fresh();
    core = ostravane_ffi_fn_constructor_ostravanecore_new(
        buf(service.base_url()), buf((tmp / "data").string()), fresh_host_handle(),
        fresh_host_handle(), &st);
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks core
    // against 0 before freeing it.
    ASSERT_NE(core, 0u);
  }
  void TearDown() override {
    register_tables();
    CallStatus st = fresh();
    if (core != 0) ostravane_ffi_fn_free_ostravanecore(core, &st);
  }

  // A method entry uses up the reference it is given, so calls get a clone and core itself stays
  // valid until TearDown. Passing core directly would spend the test's own reference.
  uint64_t clone() {
    CallStatus st = fresh();
    return ostravane_ffi_fn_clone_ostravanecore(core, &st);
  }
  // Adds up the comparison results: a logged request counts 1 when both method and path match
  // exactly, otherwise 0.
  std::size_t sent(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }
  // A round trip that must have been answered after everything sent before.
  void settle() {
    // Used before checking that something was not sent: without a completed round trip, an empty
    // log could merely mean that the request had not arrived yet.
    auto done = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_orgs(clone()));
    ASSERT_EQ(done.status.code, CALL_SUCCESS);
    take(done.value);
  }
  static ByteBuffer some(std::string_view text) {
    return encoded(std::optional<std::string>(text));
  }
  // The wire form of an absent optional is the single tag byte 0; a present one is tag 1 followed
  // by the value.
  static ByteBuffer none() { return buf({0}); }

  // A file with one chunk on the gateway, in the mirror.
  struct File {
    std::string node;
    std::string bytes;
  };
  // Builds the file from the service's side inwards: chunk, manifest and version on the gateway,
  // then the node and its head in the model, and last a pull, so that the core learns of a node
  // whose version can already be fetched.
  File file(const std::string& name) {
    std::string bytes(64 * 1024, '\0');
    // A pattern that depends on the position and on the length of the name. For "clip.mov", with 8
    // characters, the bytes begin 8, 15, 22 and wrap at 256, so shifted or zeroed content would
    // not compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 7 + name.size());
    // The running number keeps version ids apart when one test makes several files.
    const std::string version = "ver_01HZY3J5W6KQ9X8M2N4P7R0SA" + std::to_string(files++);
    gateway.add_version(space, version, gateway.manifest_of({gateway.store(bytes)}));
    const std::string node = model.create(space, root, name);
    model.set_head(space, node, version, bytes.size());
    auto pulled = drive<uint64_t>(ostravane_ffi_fn_method_ostravanecore_pull(clone(), buf(space)));
    EXPECT_EQ(pulled.status.code, CALL_SUCCESS);
    return {node, bytes};
  }

  // The order of these members matters. The routes, the model and the gateway are built on the
  // service, space is created through the model, and root is looked up from space, so each
  // initialiser relies on members declared above it.
  ServiceDouble service;
  ApiRoutes routes{service};
  SpaceModel model{service, routes};
  AccountRoutes account{service, routes, model};
  Gateway gateway{service, routes};
  TempDir tmp{"ostravane-cabi-async"};
  std::string space = model.add_space("Film");
  std::string root = model.root(space);
  int files = 0;
  // Zero means that no core was built.
  uint64_t core = 0;
};

// Failures known before any task: answered inside the first poll, reported
// at complete, nothing sent.
TEST_F(AsyncEntries, FailuresBeforeAnyTaskAreAnsweredAtTheFirstPollAndSendNothing) {
  // The byte 0xFF does not occur in well-formed UTF-8, so this text is refused wherever it stands
  // in the string.
  const std::string bad_utf8 =
      "Cl\xff"
      "ips";
  struct Case {
    const char* name;
    // The call is wrapped so that it starts inside the loop, after the buffer and request counts
    // have been taken. Its argument buffers are then part of what must be given back.
    std::function<uint64_t()> start;
    int8_t code;
    std::string message;  // code 2: the text; code 1: the error's message
    int32_t kind;         // code 1: the FfiError case
  } cases[] = {
      {"an optional with a bad tag",
       [&] {
         // Optionals know the tags 0 and 1, so 2 fails on the first byte.
         return ostravane_ffi_fn_method_ostravanecore_actions_for(clone(), buf(space), buf({2}));
       },
       CALL_UNEXPECTED_ERROR, "Failed to convert arg 'mime':\nunexpected tag byte for Option", 0},
      {"a boolean out of range",
       [&] {
         // A boolean crosses as one byte, 0 or 1; 5 is neither. The arguments before it are good,
         // so the message names include_resolved.
         return ostravane_ffi_fn_method_ostravanecore_comments(clone(), buf(space), buf("nod_x"),
                                                               5);
       },
       CALL_UNEXPECTED_ERROR,
       "Failed to convert arg 'include_resolved':\nunexpected byte for Boolean", 0},
      {"a buffer breaking the invariants",
       [&] {
         // Capacity 0, length 4 and no data: a length without storage. The expected message stops
         // after the argument's name because the check compares only the beginning of the text.
         return ostravane_ffi_fn_method_ostravanecore_create_org(clone(),
                                                                 ByteBuffer{0, 4, nullptr});
       },
       CALL_UNEXPECTED_ERROR, "Failed to convert arg 'name':\n", 0},
      {"a body text that is not UTF-8",
       [&] { return ostravane_ffi_fn_method_ostravanecore_create_org(clone(), buf(bad_utf8)); },
       CALL_ERROR, "name is not valid UTF-8", 6},
      {"a sequence whose count is far above its bytes",
       [&] {
         // The count reads 2147483647, but only one item follows: length 1 and "a". That item
         // lifts; the second finds 0 bytes where its 4-byte length should be, hence (0 < 4). The
         // failure comes from running out of bytes, not from the size of the count.
         return ostravane_ffi_fn_method_ostravanecore_prefetch_previews(
             clone(), buf(space), buf({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 'a'}));
       },
       CALL_UNEXPECTED_ERROR,
       "Failed to convert arg 'node_ids':\nnot enough bytes remaining in buffer (0 < 4)", 0},
      {"a negative count",
       [&] {
         // Four 0xFF bytes are -1 as a signed 32-bit count, which cannot become a size.
         return ostravane_ffi_fn_method_ostravanecore_prefetch_previews(
             clone(), buf(space), buf({0xFF, 0xFF, 0xFF, 0xFF}));
       },
       CALL_UNEXPECTED_ERROR,
       "Failed to convert arg 'node_ids':\nout of range integral type conversion attempted", 0},
      {"a list with a byte after its items",
       [&] {
         // A count of 0 takes four bytes and leaves the 9, so the one surplus byte is reported
         // although the list itself was well formed.
         return ostravane_ffi_fn_method_ostravanecore_apply_fork(clone(), buf(space),
                                                                 buf({0, 0, 0, 0, 9}), 0, 0);
       },
       CALL_UNEXPECTED_ERROR,
       "Failed to convert arg 'paths':\njunk data left in buffer after lifting (count: 1)", 0},
      {"a record cut short",
       [&] {
         // The first field announces 3 bytes and 2 are left, hence (2 < 3).
         return ostravane_ffi_fn_method_ostravanecore_send_failure_report(
             clone(), buf({0, 0, 0, 3, 'b', 'u'}));
       },
       CALL_UNEXPECTED_ERROR,
       "Failed to convert arg 'report':\nnot enough bytes remaining in buffer (2 < 3)", 0},
      {"a link for uploads and review at once",
       [&] {
         // These bytes lift correctly. The refusal comes from the check on the options, so it
         // arrives as code 1 with a lowered error, like the invalid UTF-8 above, and not as a
         // conversion failure with code 2.
         return ostravane_ffi_fn_method_ostravanecore_create_link(
             clone(), buf(space), buf("nod_01HZY3J5W6KQ9X8M2N4P7R0S01"),
             encoded(FfiLinkOptions{.allow_upload = true, .review = true}));
       },
       CALL_ERROR, "a link is either for uploads or for review, not both", 6},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both baselines are taken before the call starts, so the comparisons at the end cover the
    // arguments, the future and the error buffer together.
    const auto buffers = live_buffers();
    const std::size_t before = service.requests().size();
    const uint64_t handle = c.start();
    ASSERT_NE(handle, 0u);
    PollWait w;
    ostravane_ffi_future_poll_bytebuffer(handle, PollWait::callback, w.data());
    {
      // Reads the code directly instead of calling wait(): a wait would also accept a callback
      // that came later from another thread, and the point is that it ran before poll returned.
      std::lock_guard lock(w.mutex);
      ASSERT_EQ(w.code, std::optional<int8_t>(FUTURE_POLL_READY)) << "answered within the poll";
    }
    CallStatus st = fresh();
    ByteBuffer out = ostravane_ffi_future_complete_bytebuffer(handle, &st);
    EXPECT_EQ(out.data, nullptr);
    ostravane_ffi_future_free_bytebuffer(handle);
    ASSERT_EQ(st.code, c.code);
    // Code 2 carries a bare text in errorBuf, code 1 a serialised FfiError. The two need different
    // readers, and both empty the buffer, which the live count below relies on.
    if (c.code == CALL_UNEXPECTED_ERROR) {
      const std::string text = take_text(st.errorBuf);
      EXPECT_TRUE(text.starts_with(c.message)) << text;
    } else {
      const Error e = take_error(st);
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
    EXPECT_EQ(service.requests().size(), before);
    // Holds for arguments that were not lifted too: in the failing calls, the buffers standing
    // after the bad one must also have been released.
    EXPECT_EQ(live_buffers(), buffers);
  }
  // Share and review links never meet the check.
  auto share = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_create_share_link(
      clone(), buf(space), buf(root), 1, none()));
  ASSERT_EQ(share.status.code, CALL_SUCCESS);
  EXPECT_FALSE(take_value<FfiShareLink>(share.value).url.empty());
  auto review = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_create_review_link(
      clone(), buf(space), buf(root), some("pw")));
  ASSERT_EQ(review.status.code, CALL_SUCCESS);
  EXPECT_TRUE(take_value<FfiShareLink>(review.value).has_password);
}

TEST_F(AsyncEntries, AFutureFreedUnpolledNeverRunsOneCompletedEarlyStillDoes) {
  // Calling the entry only makes the future; the request belongs to the task that the first poll
  // starts. Freed before that, the future must leave no trace in the log, and settle() makes the
  // absence certain.
  const uint64_t unpolled = ostravane_ffi_fn_method_ostravanecore_create_org(clone(), buf("Never"));
  ostravane_ffi_future_free_bytebuffer(unpolled);
  settle();
  EXPECT_EQ(sent("POST", "/v1/orgs"), 0u);

  // The service holds its answer: the first poll is pending for sure.
  service.on("POST", "/v1/orgs",
             Reply{.status = 201, .body = R"({"id":"org_1","name":"Early"})", .gate = "org"});
  const uint64_t early = ostravane_ffi_fn_method_ostravanecore_create_org(clone(), buf("Early"));
  PollWait w;
  ostravane_ffi_future_poll_bytebuffer(early, PollWait::callback, w.data());
  CallStatus st = fresh();
  // Completing a pending future gives CALL_CANCELLED with an empty errorBuf, so there is no text
  // to take. It does not stop the task, as the request count below shows.
  ByteBuffer out = ostravane_ffi_future_complete_bytebuffer(early, &st);
  EXPECT_EQ(st.code, CALL_CANCELLED);
  EXPECT_EQ(st.errorBuf.len, 0u);
  EXPECT_EQ(out.data, nullptr);
  ostravane_ffi_future_free_bytebuffer(early);
  // The continuation stored by the poll is still owed an answer after the early complete. Because
  // free gives it, w must not go out of scope before this point.
  EXPECT_EQ(w.wait(), FUTURE_POLL_READY);  // free answers the stored continuation
  // The task sends on its own time, so the log is watched until the request shows up, even though
  // the future is already gone.
  ASSERT_TRUE(eventually([&] { return sent("POST", "/v1/orgs") == 1; }));
  // The detached task ends once answered, and only then gives the core
  // object's reference back.
  const auto refs = [&] {
    // The count in the handle's block, read without cloning so that looking does not change it.
    return ostravane_cabi::block_of<ostravane_core::OstravaneCore>(core)->count.load();
  };
  // One reference is the fixture's, the other the clone the detached task still holds while the
  // gate keeps the answer back. Opening the gate lets the count fall to 1.
  EXPECT_EQ(refs(), 2u);
  service.open_gate("org");
  ASSERT_TRUE(eventually([&] { return refs() == 1; }));
}

TEST_F(AsyncEntries, EachCompletionKindAndBothWholeBufferForms) {
  const File f = file("clip.mov");

  auto known = drive<int8_t>(
      ostravane_ffi_fn_method_ostravanecore_ensure_item(clone(), buf(space), buf(f.node)));
  EXPECT_EQ(known.status.code, CALL_SUCCESS);
  // Booleans come back as int8_t: 1 for the node that the pull made known.
  EXPECT_EQ(known.value, 1);
  // A path with no upload is no error: the call succeeds and answers 0.
  auto cancelled = drive<int8_t>(
      ostravane_ffi_fn_method_ostravanecore_cancel_upload_for_path(clone(), buf("/nowhere")));
  EXPECT_EQ(cancelled.status.code, CALL_SUCCESS);
  EXPECT_EQ(cancelled.value, 0);

  auto resumed = drive<uint32_t>(ostravane_ffi_fn_method_ostravanecore_resume_uploads(clone()));
  EXPECT_EQ(resumed.status.code, CALL_SUCCESS);
  EXPECT_EQ(resumed.value, 0u);

  // The value returned is the journal position reached, so it is compared with the model's own
  // sequence number and not with a constant.
  auto anchor = drive<uint64_t>(ostravane_ffi_fn_method_ostravanecore_pull(clone(), buf(space)));
  EXPECT_EQ(anchor.status.code, CALL_SUCCESS);
  EXPECT_EQ(anchor.value, model.journal_seq(space));

  // A bare text: the path's bytes alone.
  auto path = drive<ByteBuffer>(
      ostravane_ffi_fn_method_ostravanecore_materialize(clone(), buf(f.node), none(), none()));
  ASSERT_EQ(path.status.code, CALL_SUCCESS);
  // The text is a local path, and reading that file back is what shows that the chunk was really
  // written.
  const std::string local = take_text(path.value);
  EXPECT_EQ(ostravane_testing::read_file(local), f.bytes);

  // A record, serialised.
  auto org =
      drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_create_org(clone(), buf("Acme")));
  ASSERT_EQ(org.status.code, CALL_SUCCESS);
  EXPECT_EQ(take_value<FfiOrg>(org.value).name, "Acme");

  // An absent optional: the single tag byte.
  service.on("POST", "/v1/auth/desktop/poll", Reply::json(202, nlohmann::json::object()));
  auto waiting = drive<ByteBuffer>(
      ostravane_ffi_fn_method_ostravanecore_login_desktop_poll(clone(), buf("handle-1")));
  ASSERT_EQ(waiting.status.code, CALL_SUCCESS);
  // take() empties the buffer to raw bytes, so the length is checked along with the tag: exactly
  // one byte, with nothing after it.
  EXPECT_EQ(take(waiting.value), std::vector<std::uint8_t>{0});

  // Nothing: status 0, and the request went.
  auto deleted =
      drive<void>(ostravane_ffi_fn_method_ostravanecore_delete(clone(), buf(space), buf(f.node)));
  EXPECT_EQ(deleted.status.code, CALL_SUCCESS);
  EXPECT_EQ(sent("DELETE", "/v1/spaces/" + space + "/nodes/" + f.node), 1u);

  // A service error: code 1 with the lowered error.
  auto missing = drive<ByteBuffer>(
      ostravane_ffi_fn_method_ostravanecore_versions(clone(), buf(space), buf("not-an-id")));
  ASSERT_EQ(missing.status.code, CALL_ERROR);
  EXPECT_EQ(take_error(missing.status).message, "bad node id \"not-an-id\"");
}

TEST_F(AsyncEntries, AHostSlotFailingInsideATaskIsATaskFailure) {
  {
    // The core calls the host's slots from its own threads, so the script is changed under the
    // host's mutex. The core already exists by now; the failure is met by the next call that loads
    // the session.
    std::lock_guard lock(host().mutex);
    host().load.mode = LoadScript::Mode::Failure;
    host().load.text = "keychain locked";
  }
  auto orgs = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_orgs(clone()));
  ASSERT_EQ(orgs.status.code, CALL_ERROR);
  // The host's text reaches the caller, but as an FfiError of kind 10 under the prefix "task
  // failed: ". Code 2 is not used here, since the arguments had lifted and the task was already
  // running.
  const Error e = take_error(orgs.status);
  EXPECT_EQ(e.kind, 10);
  EXPECT_TRUE(e.message.starts_with("task failed: ")) << e.message;
  EXPECT_NE(e.message.find("keychain locked"), std::string::npos) << e.message;
}

TEST_F(AsyncEntries, MaterializeStopsOnlyThroughItsCancelHandle) {
  const File f = file("held.mov");
  auto new_cancel = [] {
    CallStatus st = fresh();
    return ostravane_ffi_fn_constructor_fficancel_new(&st);
  };
  // The call takes over the handle it is given, so it gets a clone in the form of a present
  // optional, and the test can go on using its own handle.
  auto handed = [](uint64_t cancel) {
    CallStatus st = fresh();
    return encoded(std::optional<std::uint64_t>(ostravane_ffi_fn_clone_fficancel(cancel, &st)));
  };
  // The cancel method uses up a reference as well; cloning first leaves the caller's handle valid
  // for the counts and the final free.
  auto trigger = [](uint64_t cancel) {
    CallStatus st = fresh();
    ostravane_ffi_fn_method_fficancel_cancel(ostravane_ffi_fn_clone_fficancel(cancel, &st), &st);
  };
  // Counts references to the handle. The object behind it has a count of its own, read by the next
  // lambda, and the two can differ while a task runs.
  auto count = [](uint64_t cancel) {
    return ostravane_cabi::block_of<ostravane_core::FfiCancel>(cancel)->count.load();
  };
  // Holders of the cancel object itself: the handle's block, and a call
  // whose task has not ended.
  auto holders = [](uint64_t cancel) {
    return ostravane_cabi::block_of<ostravane_core::FfiCancel>(cancel)->object.use_count();
  };

  // Cancelled before the first poll.
  const uint64_t before = new_cancel();
  // The call below is therefore handed a cancel that has already been triggered, and must fail
  // with "cancelled" although the gateway would serve the chunk at once.
  trigger(before);
  auto first = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_materialize(
      clone(), buf(f.node), none(), handed(before)));
  ASSERT_EQ(first.status.code, CALL_ERROR);
  EXPECT_EQ(take_error(first.status).message, "cancelled");
  EXPECT_EQ(count(before), 1u);

  // Cancelled while the gateway holds the chunks.
  gateway.hold_gets();
  // With the gets held, the download cannot finish by itself, so an end to this call can only come
  // from the trigger.
  const uint64_t during = new_cancel();
  const uint64_t held = ostravane_ffi_fn_method_ostravanecore_materialize(clone(), buf(f.node),
                                                                          none(), handed(during));
  PollWait w;
  ostravane_ffi_future_poll_bytebuffer(held, PollWait::callback, w.data());
  // Waits until the gateway has a request in hand. Triggering sooner might repeat the first case,
  // where the cancel comes before the work.
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() > 0; }));
  EXPECT_GT(holders(during), 1);
  trigger(during);
  // The cancel wakes the stored continuation with MAYBE_READY, not READY, so the future is not
  // finished by this callback. The drive below polls the same handle again and then completes it.
  EXPECT_EQ(w.wait(), FUTURE_POLL_MAYBE_READY);
  auto second = drive<ByteBuffer>(held);
  ASSERT_EQ(second.status.code, CALL_ERROR);
  EXPECT_EQ(take_error(second.status).message, "cancelled");
  EXPECT_EQ(count(during), 1u);
  // Together with the handle count above, this shows that both the clone and the task's own hold
  // on the object are gone by the time the call is completed.
  EXPECT_EQ(holders(during), 1);  // given back when the task ended

  // Without one it runs to its end.
  const uint64_t plain =
      ostravane_ffi_fn_method_ostravanecore_materialize(clone(), buf(f.node), none(), none());
  PollWait p;
  ostravane_ffi_future_poll_bytebuffer(plain, PollWait::callback, p.data());
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() > 0; }));
  // The gets are still held from the second case, so the plain call stays in flight until this
  // release. The release has to come before the wait, or the wait would run into its time limit.
  gateway.release_gets();
  EXPECT_EQ(p.wait(), FUTURE_POLL_MAYBE_READY);
  auto third = drive<ByteBuffer>(plain);
  ASSERT_EQ(third.status.code, CALL_SUCCESS);
  // The same file that was cancelled twice comes out whole, so the cancelled attempts left nothing
  // behind that spoils a later one.
  EXPECT_EQ(ostravane_testing::read_file(take_text(third.value)), f.bytes);

  CallStatus st = fresh();
  ostravane_ffi_fn_free_fficancel(before, &st);
  ostravane_ffi_fn_free_fficancel(during, &st);
}

// After an earlier argument fails, the later ones give back what they hold.
TEST_F(AsyncEntries, LaterArgumentsGiveBackTheirReferencesAfterAnEarlierFailure) {
  CallStatus st = fresh();
  const uint64_t cancel = ostravane_ffi_fn_constructor_fficancel_new(&st);
  const auto cancel_count = [&] {
    return ostravane_cabi::block_of<ostravane_core::FfiCancel>(cancel)->count.load();
  };
  const uint64_t handed = ostravane_ffi_fn_clone_fficancel(cancel, &st);
  // The tag 2 makes version_id fail while the cancel argument after it is well formed. The clone
  // in it must still be given back, which leaves only the test's own reference.
  auto m = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_materialize(
      clone(), buf("nod_x"), buf({2}), encoded(std::optional<std::uint64_t>(handed))));
  ASSERT_EQ(m.status.code, CALL_UNEXPECTED_ERROR);
  EXPECT_TRUE(take_text(m.status.errorBuf).starts_with("Failed to convert arg 'version_id'"));
  EXPECT_EQ(cancel_count(), 1u);
  // Left unlifted, a cancel argument with a surplus byte gives its handle
  // back once all the same.
  std::vector<uint8_t> surplus = *ostravane_ffi::wire::lower(
      std::optional<std::uint64_t>(ostravane_ffi_fn_clone_fficancel(cancel, &st)));
  // The argument is now tag 1, the eight handle bytes and one byte too many, so it would not lift
  // even if its turn came. The message still names version_id, the first argument to fail.
  surplus.push_back(0);
  auto n = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_materialize(
      clone(), buf("nod_x"), buf({2}), buf(std::span<const uint8_t>(surplus))));
  ASSERT_EQ(n.status.code, CALL_UNEXPECTED_ERROR);
  EXPECT_TRUE(take_text(n.status.errorBuf).starts_with("Failed to convert arg 'version_id'"));
  EXPECT_EQ(cancel_count(), 1u);

  // A listener is passed as a bare handle of the host's and not inside a buffer, so giving it back
  // shows up as a call to the host's free.
  const uint64_t listener = fresh_host_handle();
  // One byte is too short for the four-byte count of a list, so messages fails before the
  // listener's turn.
  auto chat = drive<void>(ostravane_ffi_fn_method_ostravanecore_ai_chat(clone(), none(), buf({9}),
                                                                        none(), listener, none()));
  ASSERT_EQ(chat.status.code, CALL_UNEXPECTED_ERROR);
  EXPECT_TRUE(take_text(chat.status.errorBuf).starts_with("Failed to convert arg 'messages'"));
  // Exactly 1: zero would be a leaked listener, and two would release a handle the host has
  // already dropped.
  EXPECT_EQ(host().frees_of(listener), 1);
  ostravane_ffi_fn_free_fficancel(cancel, &st);
}

// A cancel argument that does not lift still gives back the reference of
// the handle it begins with, and whatever the call lifted before it.
TEST_F(AsyncEntries, ACancelArgumentThatDoesNotLiftGivesItsHandleBack) {
  CallStatus st = fresh();
  const uint64_t cancel = ostravane_ffi_fn_constructor_fficancel_new(&st);
  const auto cancel_count = [&] {
    return ostravane_cabi::block_of<ostravane_core::FfiCancel>(cancel)->count.load();
  };
  // The argument's bytes: tag 1 and a handle, then `extra`.
  auto bytes_of = [](uint64_t handle, std::vector<uint8_t> extra) {
    std::vector<uint8_t> bytes = *ostravane_ffi::wire::lower(std::optional<uint64_t>(handle));
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return buf(std::span<const uint8_t>(bytes));
  };
  // A list that lifts, so that the chat case gets as far as its cancel argument, after the
  // listener.
  const std::vector<FfiChatMessage> messages{{.role = "user", .content = "hi"}};
  const std::string junk =
      "Failed to convert arg 'cancel':\njunk data left in buffer after lifting (count: ";
  struct Case {
    const char* name;
    std::function<uint64_t(uint64_t listener)> start;
    bool listener;  // whether the call holds a listener handle
    // Also the number the message ends with: two surplus bytes give "(count: 2)".
    int surplus;    // bytes after the handle
  } cases[] = {
      {"materialize, the cancel object's handle and a surplus byte",
       [&](uint64_t) {
         return ostravane_ffi_fn_method_ostravanecore_materialize(
             clone(), buf("nod_x"), none(),
             bytes_of(ostravane_ffi_fn_clone_fficancel(cancel, &st), {0}));
       },
       false, 1},
      {"a chat turn: the listener lifted before, then the handle and two bytes",
       [&](uint64_t listener) {
         return ostravane_ffi_fn_method_ostravanecore_ai_chat(
             clone(), none(), encoded(messages), none(), listener,
             bytes_of(ostravane_ffi_fn_clone_fficancel(cancel, &st), {1, 2}));
       },
       true, 2},
      {"bytes that only begin like a handle, naming nothing",
       [&](uint64_t) {
         // Tag 1 and eight bytes that have the form of a handle but belong to no object. Nothing
         // may be given back for them, so the live-handle count has to stay as it was.
         return ostravane_ffi_fn_method_ostravanecore_fetch_partial(
             clone(), buf("nod_x"), none(), 0, 1, 1, buf((tmp / "part").string()),
             bytes_of(0x5A5A5A5A5A5A5A50, {0}));
       },
       false, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto buffers = live_buffers();
    const auto handles = ostravane_cabi::live_handles();
    // Made in every case, though only the chat turn passes it on. For the others the free count of
    // 0 shows that an unrelated listener is left alone.
    const uint64_t listener = fresh_host_handle();
    const uint64_t future = c.start(listener);
    PollWait w;
    ostravane_ffi_future_poll_bytebuffer(future, PollWait::callback, w.data());
    // The failure is known before a task exists, so the first poll already answers READY.
    ASSERT_EQ(w.wait(), FUTURE_POLL_READY);
    CallStatus done = fresh();
    EXPECT_EQ(ostravane_ffi_future_complete_bytebuffer(future, &done).data, nullptr);
    ostravane_ffi_future_free_bytebuffer(future);
    ASSERT_EQ(done.code, CALL_UNEXPECTED_ERROR);
    EXPECT_EQ(take_text(done.errorBuf), junk + std::to_string(c.surplus) + ")");
    // The clone made inside start() has gone back once and only once: 2 would be a leak, and 0
    // would have taken the test's own reference.
    EXPECT_EQ(cancel_count(), 1u);
    EXPECT_EQ(host().frees_of(listener), c.listener ? 1 : 0);
    EXPECT_EQ(live_buffers(), buffers);
    EXPECT_EQ(ostravane_cabi::live_handles(), handles);
  }
  const auto handles = ostravane_cabi::live_handles();
  ostravane_ffi_fn_free_fficancel(cancel, &st);
  // Freeing the last reference lowers the count by one, which proves that live_handles() does
  // count cancel objects and that the equal counts above mean something.
  EXPECT_EQ(ostravane_cabi::live_handles(), handles - 1);
}

// The chat's listener lives for the one call: its events reach the host's
// table, and its handle goes back once the turn has ended.
TEST_F(AsyncEntries, AChatTurnCallsTheListenerAndHandsItBackAtTheEnd) {
  ostravane_testing::AiRoutes ai{service, routes};
  // One event split across two chunks in the middle of its data, "hel" and "lo". The blank line
  // that ends an event comes in the second chunk, so the listener must be called once and not once
  // for each chunk.
  ai.set_chat(ostravane_testing::AiRoutes::stream({"event: delta\ndata: hel", "lo\n\n"}));
  const uint64_t listener = fresh_host_handle();
  auto chat = drive<void>(ostravane_ffi_fn_method_ostravanecore_ai_chat(
      clone(), none(),
      encoded(std::vector<ostravane_ffi::FfiChatMessage>{{.role = "user", .content = "hi"}}),
      none(), listener, none()));
  ASSERT_EQ(chat.status.code, CALL_SUCCESS);
  EXPECT_EQ(host().frees_of(listener), 1);
  std::lock_guard lock(host().mutex);
  // The token store's loads aside, the one event of the reply.
  std::erase(host().calls, "load");
  EXPECT_EQ(host().calls, std::vector<std::string>{"on_event delta"});
}

TEST_F(AsyncEntries, LocalPathsMayBeAnyBytes) {
  const File f = file("raw.mov");
  // A lone 0xE9 followed by a dot is not valid UTF-8. Body texts with such bytes are refused, but
  // a path is passed to the file system as bytes and must not go through that check.
  const fs::path dest = tmp / "caf\xe9.part";
  auto range = drive<ByteBuffer>(ostravane_ffi_fn_method_ostravanecore_fetch_partial(
      clone(), buf(f.node), none(), 0, 1, 0, buf(dest.string()), none()));
  ASSERT_EQ(range.status.code, CALL_SUCCESS);
  // The returned range is not looked at; taking it releases its buffer.
  take(range.value);
  EXPECT_EQ(ostravane_testing::read_file(dest), f.bytes);
}

// ---- The core's own callback objects -------------------------------------------

struct Recorder final : ostravane_ffi::FfiDelegate,
                        ostravane_ffi::FfiTokenStore,
                        ostravane_ffi::FfiChatListener {
  // One list for the three interfaces, so the order of calls across delegate, token store and
  // listener can be compared at once.
  std::vector<std::string> calls;
  std::optional<std::string> stored;

  void space_changed(std::string_view s) override {
    calls.push_back("space_changed " + std::string(s));
  }
  void content_superseded(const ostravane_ffi::FfiSupersede& i) override {
    calls.push_back("content_superseded " + i.name);
  }
  void transfer_progress(std::string_view n, std::uint64_t d, std::uint64_t t) override {
    calls.push_back("transfer_progress " + std::string(n) + " " + std::to_string(d) + "/" +
                    std::to_string(t));
  }
  void signed_out() override { calls.push_back("signed_out"); }
  void spaces_changed() override { calls.push_back("spaces_changed"); }
  void presence_changed(std::string_view s, std::string_view n) override {
    calls.push_back("presence_changed " + std::string(s) + " " + std::string(n));
  }
  void shelf_changed(std::string_view s) override {
    calls.push_back("shelf_changed " + std::string(s));
  }
  // Leaves no entry in calls, which is why the expected list further down has a save but no load.
  std::optional<std::string> load() override { return stored; }
  // The view is copied into a string because it does not own its text; an absent value clears what
  // was stored.
  void save(std::optional<std::string_view> v) override {
    stored = v ? std::optional<std::string>(*v) : std::nullopt;
    calls.push_back("save");
  }
  void on_event(std::string_view name, std::string_view data) override {
    calls.push_back("on_event " + std::string(name) + " " + std::string(data));
  }
};

TEST(CoreCallbackObjects, EvenHandlesRoundTripThroughTheMethodEntriesCloneAndFree) {
  register_tables();
  auto recorder = std::make_shared<Recorder>();
  // Watches the object without keeping it alive, so the test can tell when the last handle has let
  // go.
  std::weak_ptr<Recorder> alive = recorder;
  // Converted to the interface's shared_ptr first, since the handle is made for that interface.
  // The three pointers share one control block, so the Recorder lives until all three handles are
  // gone.
  const uint64_t delegate = ostravane_cabi::make_handle<ostravane_ffi::FfiDelegate>(
      std::shared_ptr<ostravane_ffi::FfiDelegate>(recorder));
  const uint64_t store = ostravane_cabi::make_handle<ostravane_ffi::FfiTokenStore>(
      std::shared_ptr<ostravane_ffi::FfiTokenStore>(recorder));
  const uint64_t listener = ostravane_cabi::make_handle<ostravane_ffi::FfiChatListener>(
      std::shared_ptr<ostravane_ffi::FfiChatListener>(recorder));
  // From here on the handles alone own the Recorder.
  recorder.reset();
  for (uint64_t h : {delegate, store, listener}) EXPECT_EQ(h % 2, 0u);

  CallStatus st = fresh();
  // Cloning adds a reference and returns the same number. The space_changed call on the next line
  // uses up that reference, although it is written with delegate itself.
  EXPECT_EQ(ostravane_ffi_fn_clone_ffidelegate(delegate, &st), delegate);
  ostravane_ffi_fn_method_ffidelegate_space_changed(delegate, buf("spc_1"), &st);
  ostravane_ffi_fn_method_ffidelegate_transfer_progress(
      ostravane_ffi_fn_clone_ffidelegate(delegate, &st), buf("nod_1"), 5, 9, &st);
  ostravane_ffi::FfiSupersede info;
  info.name = "cut.mov";
  ostravane_ffi_fn_method_ffidelegate_content_superseded(
      ostravane_ffi_fn_clone_ffidelegate(delegate, &st), encoded(info), &st);
  EXPECT_EQ(st.code, CALL_SUCCESS);

  ostravane_ffi_fn_method_ffitokenstore_save(ostravane_ffi_fn_clone_ffitokenstore(store, &st),
                                             encoded(std::optional<std::string>("tokens")), &st);
  EXPECT_EQ(take_value<std::optional<std::string>>(ostravane_ffi_fn_method_ffitokenstore_load(
                ostravane_ffi_fn_clone_ffitokenstore(store, &st), &st)),
            std::optional<std::string>("tokens"));
  // A status of its own, so that the expected failure does not end up in st. The clone passed with
  // the bad tag must still be given back, or the Recorder would outlive the last free below.
  CallStatus bad = fresh();
  ostravane_ffi_fn_method_ffitokenstore_save(ostravane_ffi_fn_clone_ffitokenstore(store, &st),
                                             buf({7}), &bad);
  ASSERT_EQ(bad.code, CALL_UNEXPECTED_ERROR);
  EXPECT_EQ(take_text(bad.errorBuf),
            "Failed to convert arg 'value':\nunexpected tag byte for Option");

  ostravane_ffi_fn_method_ffichatlistener_on_event(
      ostravane_ffi_fn_clone_ffichatlistener(listener, &st), buf("delta"), buf("hi"), &st);
  ASSERT_FALSE(alive.expired());
  // A single "save" although save was called twice: the call with the bad tag did not get through
  // to the object.
  EXPECT_EQ(alive.lock()->calls,
            (std::vector<std::string>{"space_changed spc_1", "transfer_progress nod_1 5/9",
                                      "content_superseded cut.mov", "save", "on_event delta hi"}));
  ostravane_ffi_fn_free_ffidelegate(delegate, &st);
  ostravane_ffi_fn_free_ffitokenstore(store, &st);
  // The listener's handle still holds the object after the other two are freed.
  EXPECT_FALSE(alive.expired());
  ostravane_ffi_fn_free_ffichatlistener(listener, &st);
  // This is also the leak check for the clones used above: a reference kept by one of the method
  // calls would keep the Recorder alive.
  EXPECT_TRUE(alive.expired());

  // A host handle goes to the host's table, and back through its free.
  host().reset();
  const uint64_t host_listener = fresh_host_handle();
  // Passed without a clone, so the call uses up the host handle itself, and the one free counted
  // below is that reference going back to the host.
  ostravane_ffi_fn_method_ffichatlistener_on_event(host_listener, buf("done"), buf(""), &st);
  EXPECT_EQ(st.code, CALL_SUCCESS);
  EXPECT_EQ(host().frees_of(host_listener), 1);
  std::lock_guard lock(host().mutex);
  EXPECT_EQ(host().calls, std::vector<std::string>{"on_event done"});
}

}  // namespace
