// The host runtime over the real core library and the service double: every
// call goes through this runtime's entry table, wrappers, converters, slots
// and driver, as the host class of the core will make them.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_bindings/async.hpp"
#include "ostravane_bindings/callbacks.hpp"
#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/check.hpp"
#include "ostravane_bindings/converters.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_testing/ai_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/quiet_delegate.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_bindings {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ostravane_ffi::FfiChatMessage;
using ostravane_ffi::FfiNode;
using ostravane_ffi::FfiSpace;
using ostravane_ffi::FfiUser;
using ostravane_ffi::FfiVersion;
using ostravane_testing::AiRoutes;
using ostravane_testing::ApiRoutes;
using ostravane_testing::AuthRoutes;
using ostravane_testing::eventually;
using ostravane_testing::Gateway;
using ostravane_testing::Reply;
using ostravane_testing::ServiceDouble;
using ostravane_testing::SpaceModel;
using ostravane_testing::TempDir;

// The core object, held as the host holds it: one handle, a clone per call.
class Core : public CoreObject {
 public:
  // Takes over a handle that the core's constructor returned; the entries given to the base tell
  // it which functions serve this kind of object.
  explicit Core(std::uint64_t handle) : CoreObject(kOstravaneCoreEntries, handle) {}
};

// A token store in memory that records how the core uses it. The mutex is there because the core
// may call it from a thread of its own while the test looks at the same fields.
struct Store final : ostravane_ffi::FfiTokenStore {
  std::mutex mu;
  std::optional<std::string> value;
  // Every save in order, with an absent entry where the core cleared the session.
  std::vector<std::optional<std::string>> saved;
  int loads = 0;
  std::optional<std::string> load() override {
    std::lock_guard lock(mu);
    ++loads;
    return value;
  }
  void save(std::optional<std::string_view> v) override {
    std::lock_guard lock(mu);
    // The view is copied into an owned string, since a callback's argument need not outlive the
    // call. An absent value clears what was stored.
    value = v ? std::optional<std::string>(*v) : std::nullopt;
    saved.push_back(value);
  }
};

using Delegate = ostravane_testing::QuietDelegate;

struct Listener final : ostravane_ffi::FfiChatListener {
  explicit Listener(std::atomic<int>* ended) : ended(ended) {}
  // Counts the listeners that are really gone. The counter belongs to the test and must outlive
  // every listener, including the reference the core still holds.
  ~Listener() override { ++*ended; }
  std::mutex mu;
  std::vector<std::string> events;
  std::atomic<int>* ended;
  void on_event(std::string_view name, std::string_view data) override {
    // Events may arrive on another thread while the test polls count(), so both sides take the
    // lock.
    std::lock_guard lock(mu);
    events.push_back(std::string(name) + " " + std::string(data));
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

// Makes a new absent optional for each use, since a lowered buffer is handed over with the call it
// is passed to.
ByteBuffer none() { return Converter<std::optional<std::string>>::lower(std::nullopt); }

// The process's log: started once, in a folder that outlives every test.
const fs::path& log_file() {
  // The initializer of a local static runs once per process, so later tests get the same path and
  // logging is not started again.
  static const fs::path path = [] {
    // Static as well, or the folder would be gone when the lambda returns, with the log still open
    // in it.
    static TempDir dir{"ostravane-ffi-e2e-log"};
    return fs::path(startLogging(dir.path().string(), "e2e", std::string("debug")));
  }();
  return path;
}

class FfiE2e : public ::testing::Test {
 protected:
  // Points the runtime at the real library's functions before any test makes a call through
  // entries().
  static void SetUpTestSuite() { use_entries(&library_entries()); }

  void SetUp() override {
    log_file();
    // An object left over from an earlier test would spoil the counts taken in TearDown, so each
    // test begins only when the store map is empty.
    ASSERT_TRUE(
        eventually([] { return callbackHandleMap<ostravane_ffi::FfiTokenStore>().size() == 0; }));
  }

  void TearDown() override {
    // The test's own handle goes first, because the core keeps its store and delegate while its
    // object lives; waiting before this would never end well.
    core_.reset();
    // The core gives back the store and the delegate as its object goes,
    // once the work still running for it has ended (a download too).
    EXPECT_TRUE(eventually([&] {
      return callbackHandleMap<ostravane_ffi::FfiTokenStore>().size() == 0 &&
             callbackHandleMap<ostravane_ffi::FfiDelegate>().size() == 0 &&
             callbackHandleMap<ostravane_ffi::FfiChatListener>().size() == 0;
    })) << "a host object was never freed";
    // Each pending poll holds an entry in this map, so an entry left over would mean an operation
    // that was never finished.
    EXPECT_EQ(futureContinuationHandleMap().size(), 0U);
    // Read after the core has let go of its objects, so lines written during its shutdown are
    // covered too.
    std::ifstream in(log_file());
    std::stringstream text;
    text << in.rdbuf();
    // The tokens that the double starts with, those it issues on a first refresh, and the one from
    // sign-in. None may appear anywhere in the log, which runs at debug level.
    for (const std::string& token :
         {std::string(ApiRoutes::kAccessToken), std::string(ApiRoutes::kRefreshToken),
          ApiRoutes::issued_access(1), ApiRoutes::issued_refresh(1),
          std::string("signin-access-1")}) {
      EXPECT_EQ(text.str().find(token), std::string::npos) << "the log holds " << token;
    }
  }

  void start_core() {
    const ByteBuffer url = lower_text(service.base_url());
    const ByteBuffer dir = lower_text((tmp.path() / "data").string());
    // Lowering a host object puts it in its handle map and gives the core a number to call back
    // with. The map keeps the object alive until the core frees that number.
    const std::uint64_t tokens = FfiConverterTypeFfiTokenStore::lower(store);
    const std::uint64_t del = FfiConverterTypeFfiDelegate::lower(delegate);
    auto made = coreCallWithError(&Converter<FfiError>::lift, [&](CallStatus* st) {
      return entries().fn_constructor_ostravanecore_new(url, dir, tokens, del, st);
    });
    // Leaves this helper only. Without a core object core_ stays null, and a later clone() would
    // have nothing to clone.
    ASSERT_TRUE(made.has_value()) << describe(made.error());
    core_ = std::make_unique<Core>(*made);
  }
  // Needs start_core to have run. Each call into the core is given a handle of its own.
  std::uint64_t clone() { return core_->cloneHandle(); }

  template <class T>
  T run(asio::awaitable<T> call) {
    // The coroutine runs on the caller pool's thread while the test's thread blocks on the future,
    // so waiting here does not hold up the coroutine.
    return asio::co_spawn(caller_, std::move(call), asio::use_future).get();
  }
  // An operation whose result is a buffer, lifted as T.
  template <class T>
  CallResult<T> bytes(std::function<std::uint64_t()> start) {
    const auto& e = entries();
    // Poll, complete and free must belong to the same result kind, since each kind has its own set
    // of entries. The lift function then turns the raw buffer into T.
    return run(coreCallAsync(std::move(start), e.ostravane_ffi_future_poll_bytebuffer,
                             e.ostravane_ffi_future_complete_bytebuffer,
                             e.ostravane_ffi_future_free_bytebuffer, &Converter<T>::lift,
                             &Converter<FfiError>::lift));
  }
  CallResult<void> nothing(std::function<std::uint64_t()> start) {
    const auto& e = entries();
    // The same path for an operation without a result: only its success or its error comes back.
    return run(coreCallAsync(std::move(start), e.ostravane_ffi_future_poll_void,
                             e.ostravane_ffi_future_complete_void, e.ostravane_ffi_future_free_void,
                             &liftNothing, &Converter<FfiError>::lift));
  }
  // A synchronous method whose result is a buffer, lifted as T.
  template <class T, class F>
  CallResult<T> sync(F call) {
    // Two steps can fail: the call, with the core's error, and then the lift of its buffer, with
    // an internal one. Both are returned as a CallError, so a test sees a single kind of failure.
    auto raw = coreCallWithError(&Converter<FfiError>::lift, call);
    if (!raw) return std::unexpected(raw.error());
    auto v = Converter<T>::lift(*raw);
    if (!v) return std::unexpected(CallError(v.error()));
    return std::move(*v);
  }

  // The session of the double's signed-in user, its access token expired.
  static std::string expired_session() {
    // An expiry of 1 lies far in the past, so the core has to refresh the token before it can use
    // the session.
    return nlohmann::json{{"access_token", ApiRoutes::kAccessToken},
                          {"refresh_token", ApiRoutes::kRefreshToken},
                          {"access_expires_at", 1},
                          {"user", ApiRoutes::user()},
                          {"device_id", ostravane_testing::sample::kDevice}}
        .dump();
  }

  // A file of one chunk on the gateway, pulled into the mirror.
  struct File {
    std::string node;
    std::string bytes;
  };
  // Needs a running core that is signed in, as the last step pulls the space through it. The
  // content is stored first, then a version naming it, then a node whose head is that version, so
  // nothing ever points at something that does not exist yet.
  File file(const std::string& name) {
    std::string content(64 * 1024, '\0');
    // A pattern instead of zeros, so misplaced bytes would show. The cast wraps at 256: byte 37
    // would be 259 and becomes 3.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    // The counter gives each file of a test its own version. Ten files keep the id's length; an
    // eleventh would add a digit.
    const std::string version = "ver_01HZY3J5W6KQ9X8M2N4P7R0SA" + std::to_string(files_++);
    gateway.add_version(space, version, gateway.manifest_of({gateway.store(content)}));
    const std::string node = model.create(space, model.root(space), name);
    model.set_head(space, node, version, content.size());
    const auto& e = entries();
    const std::string s = space;
    // Pull returns a number, so the u64 entries are used, and the value needs no conversion. The
    // handle and the text are lowered inside the lambda, when the operation starts.
    auto pulled = run(coreCallAsync(
        [&] { return e.fn_method_ostravanecore_pull(clone(), lower_text(s)); },
        e.ostravane_ffi_future_poll_u64, e.ostravane_ffi_future_complete_u64,
        e.ostravane_ffi_future_free_u64, &liftSame<std::uint64_t>, &Converter<FfiError>::lift));
    // An ASSERT cannot be used here, as it returns without a value and this function has to return
    // a File.
    EXPECT_TRUE(pulled.has_value());
    return {node, content};
  }

  // The order of these members matters: the routes, the model and the gateway are built on the
  // service, so it comes first. Destruction runs the other way, so the core, declared further
  // down, goes before the service it talks to.
  ServiceDouble service;
  ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  SpaceModel model{service, routes};
  Gateway gateway{service, routes};
  TempDir tmp{"ostravane-ffi-e2e"};
  std::string space = model.add_space("Film");
  // Shared with the handle map once lowered; the test keeps its own reference so it can look
  // inside after a call.
  std::shared_ptr<Store> store = std::make_shared<Store>();
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  // The awaiting side, as a host's main thread: one for the process, never
  // destroyed, since a driver may still be inside its post of the result
  // when a test ends.
  static asio::thread_pool& caller() {
    static auto* pool = new asio::thread_pool(1);
    return *pool;
  }
  asio::thread_pool& caller_ = caller();
  std::unique_ptr<Core> core_;
  int files_ = 0;
};

TEST_F(FfiE2e, ThePassedCheckRegisteredTheTablesAndAValidHandleWorks) {
  ensureOstravaneFfiInitialized();  // the real library's checksums match the host's
  EXPECT_EQ(parseTimecode("1:05"), 65000U);
  EXPECT_EQ(parseTimecode("soon"), std::nullopt);
}

TEST_F(FfiE2e, SignInSavesTheSessionAndCurrentUserReadsItBack) {
  start_core();
  // Used before and after sign-in, so the two answers differ only by what sign-in changed.
  const auto user_of = [&] {
    return sync<std::optional<FfiUser>>([&](CallStatus* st) {
      return entries().fn_method_ostravanecore_current_user(clone(), st);
    });
  };
  auto before = user_of();
  // The outer check is for the call's success; an absent user inside a successful result means
  // that nobody is signed in.
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(*before, std::nullopt);

  auto user = bytes<FfiUser>([&] {
    return entries().fn_method_ostravanecore_login_verify(clone(), lower_text("ana@example.test"),
                                                          lower_text(AuthRoutes::kCode), none(),
                                                          lower_text("Studio"));
  });
  ASSERT_TRUE(user.has_value()) << describe(user.error());
  {
    // The lock ends with this block. It must not be held during later calls, because the core's
    // load() needs it and would wait forever.
    std::lock_guard lock(store->mu);
    ASSERT_EQ(store->saved.size(), 1U);
    EXPECT_NE(store->saved[0]->find("signin-access-1"), std::string::npos);
  }
  const int loads = store->loads;
  auto read = user_of();
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->id, user->id);
  // The store was asked again, so the user was read back from the saved session and not only from
  // memory.
  EXPECT_GT(store->loads, loads);
}

TEST_F(FfiE2e, AnExpiredAccessTokenIsRefreshedThroughTheSlotsThenSpacesList) {
  // Set before the core is made, so that the session is already there whenever the core first
  // looks for it.
  store->value = expired_session();
  start_core();
  auto refreshed = bytes<std::vector<FfiSpace>>(
      [&] { return entries().fn_method_ostravanecore_refresh_spaces(clone()); });
  ASSERT_TRUE(refreshed.has_value()) << describe(refreshed.error());
  // One refresh served the whole operation; a second would mean that the new token was not put to
  // use.
  EXPECT_EQ(routes.refresh_calls(), 1U);
  {
    std::lock_guard lock(store->mu);
    ASSERT_FALSE(store->saved.empty());
    // The last save must hold the first token the double issued, not the expired one that the test
    // put there.
    EXPECT_NE(store->saved.back()->find(ApiRoutes::issued_access(1)), std::string::npos);
  }
  auto spaces = sync<std::vector<FfiSpace>>(
      [&](CallStatus* st) { return entries().fn_method_ostravanecore_spaces(clone(), st); });
  ASSERT_TRUE(spaces.has_value()) << describe(spaces.error());
  ASSERT_EQ(spaces->size(), 1U);
  EXPECT_EQ((*spaces)[0].id, space);
  // The synchronous list gives the same spaces that the refresh returned, so what was fetched is
  // also what was kept.
  EXPECT_EQ(*refreshed, *spaces);
}

TEST_F(FfiE2e, ErrorsKeepTheirMessagesWhole) {
  store->value = expired_session();
  start_core();
  const std::string node = model.create(space, model.root(space), "gone.txt");
  // Quotes and a line feed are the characters most easily lost or escaped on the way through JSON,
  // the core and the buffer.
  const std::string message = "Node \"gone.txt\" is not here:\nit was deleted";
  // Replaces the answer for this one node's versions with the 404 that carries the message.
  service.on("GET", "/v1/spaces/" + space + "/nodes/" + node + "/versions",
             Reply::error(404, "not_found", message));
  const std::string s = space;
  auto missing = bytes<std::vector<FfiVersion>>([&] {
    return entries().fn_method_ostravanecore_versions(clone(), lower_text(s), lower_text(node));
  });
  ASSERT_FALSE(missing.has_value());
  // The core's words before the service's, which arrive whole.
  EXPECT_EQ(missing.error(), CallError(FfiError(FfiError::Case::NotFound, "not found: " + message)))
      << describe(missing.error());

  // A bad id: quoted by an asynchronous operation, as given by a synchronous one.
  auto async_bad = bytes<std::vector<FfiVersion>>([&] {
    return entries().fn_method_ostravanecore_versions(clone(), lower_text(s),
                                                      lower_text("not-an-id"));
  });
  auto sync_bad = sync<std::optional<FfiNode>>([&](CallStatus* st) {
    return entries().fn_method_ostravanecore_item(clone(), lower_text("not-an-id"), st);
  });
  ASSERT_FALSE(async_bad.has_value());
  ASSERT_FALSE(sync_bad.has_value());
  EXPECT_EQ(async_bad.error(),
            CallError(FfiError(FfiError::Case::Invalid, "bad node id \"not-an-id\"")))
      << describe(async_bad.error());
  EXPECT_EQ(sync_bad.error(), CallError(FfiError(FfiError::Case::Invalid, "bad node id not-an-id")))
      << describe(sync_bad.error());
}

TEST_F(FfiE2e, ChatEventsReachTheListenerInOrderAndCancellingEndsTheTurn) {
  store->value = expired_session();
  start_core();
  AiRoutes ai{service, routes};
  const std::vector<FfiChatMessage> messages{{.role = "user", .content = "hi"}};
  // Declared before the listeners, which write to it as they are destroyed.
  std::atomic<int> ended{0};
  // A second free of a listener's handle would print its line here.
  ::testing::internal::CaptureStdout();

  // Three server-sent events, each ended by a blank line; the last one tells the client that the
  // turn is over.
  ai.set_chat(AiRoutes::stream({"event: text\ndata: {\"t\":1}\n\n",
                                "event: text\ndata: {\"t\":2}\n\n", "event: done\ndata: {}\n\n"}));
  auto listener = std::make_shared<Listener>(&ended);
  // From here two references exist, the test's and the one behind the handle that the core is
  // given.
  const std::uint64_t lh = FfiConverterTypeFfiChatListener::lower(listener);
  auto turn = nothing([&] {
    return entries().fn_method_ostravanecore_ai_chat(
        clone(), none(), Converter<std::vector<FfiChatMessage>>::lower(messages), none(), lh,
        FfiConverterOptionTypeFfiCancel::lower(nullptr));
  });
  ASSERT_TRUE(turn.has_value()) << describe(turn.error());
  EXPECT_EQ(listener->events,
            (std::vector<std::string>{"text {\"t\":1}", "text {\"t\":2}", "done {}"}));
  // With the test's reference gone, the count can rise only when the core releases the handle too.
  listener.reset();
  ASSERT_TRUE(eventually([&] { return ended == 1; }));  // freed once, by the core

  // Cancelled mid-stream: the second event is held until the turn is cancelled.
  Reply held = AiRoutes::stream({"event: text\ndata: {\"t\":1}\n\n", "event: text\ndata: {}\n\n"});
  // Holds back the second part until the gate is opened, so the turn is still streaming when it is
  // cancelled.
  held.parts[1].gate = "chat";
  ai.set_chat(held);
  auto second = std::make_shared<Listener>(&ended);
  const std::uint64_t sh = FfiConverterTypeFfiChatListener::lower(second);
  auto cancel = std::make_shared<FfiCancel>();
  // Spawned without waiting, unlike nothing(), because the test has to act while the turn runs.
  // The lambda owns a share of the cancel object, which therefore lasts as long as the lambda
  // does.
  auto pending = asio::co_spawn(
      caller_,
      coreCallAsync(
          [&, sh, cancel] {
            return entries().fn_method_ostravanecore_ai_chat(
                clone(), none(), Converter<std::vector<FfiChatMessage>>::lower(messages), none(),
                sh, FfiConverterOptionTypeFfiCancel::lower(cancel.get()));
          },
          entries().ostravane_ffi_future_poll_void, entries().ostravane_ffi_future_complete_void,
          entries().ostravane_ffi_future_free_void, &liftNothing, &Converter<FfiError>::lift),
      asio::use_future);
  // The first event proves that the stream has begun; cancelling sooner would test a turn that had
  // not started.
  ASSERT_TRUE(eventually([&] { return second->count() == 1; }));
  cancel->cancel();
  // The result arrives while the gate is still shut, so cancelling alone ended the turn and not
  // the end of the stream.
  auto cancelled = pending.get();
  service.open_gate("chat");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), CallError(FfiError(FfiError::Case::Other, "cancelled")))
      << describe(cancelled.error());
  // No event may reach the listener after the turn was cancelled, even though the held one has
  // been let go.
  EXPECT_EQ(second->count(), 1U);
  second.reset();
  ASSERT_TRUE(eventually([&] { return ended == 2; }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(FfiE2e, MaterializeCancelledWhileTheGatewayHoldsItsChunksAnotherCompletes) {
  store->value = expired_session();
  start_core();
  const File f = file("held.mov");
  // Held only now, after file() has finished its pull, so it is the chunk downloads below that
  // wait.
  gateway.hold_gets();
  auto cancel = std::make_shared<FfiCancel>();
  const std::string node = f.node;
  const auto& e = entries();
  // Starts a download and returns its future at once. A null cancel object is lowered as an absent
  // optional, so one lambda serves both the cancellable and the plain call.
  auto materialize = [&](std::shared_ptr<FfiCancel> c) {
    return asio::co_spawn(
        caller_,
        coreCallAsync(
            [this, node, c] {
              return entries().fn_method_ostravanecore_materialize(
                  clone(), lower_text(node), none(),
                  FfiConverterOptionTypeFfiCancel::lower(c.get()));
            },
            e.ostravane_ffi_future_poll_bytebuffer, e.ostravane_ffi_future_complete_bytebuffer,
            e.ostravane_ffi_future_free_bytebuffer, &Converter<std::string>::lift,
            &Converter<FfiError>::lift),
        asio::use_future);
  };
  auto held = materialize(cancel);
  // Waits until a request has reached the gateway, so the cancel falls in the middle of a
  // download.
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() > 0; }));
  cancel->cancel();
  // Returns although the gateway has released nothing yet: the cancelled call does not wait for
  // its chunks.
  auto stopped = held.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), CallError(FfiError(FfiError::Case::Other, "cancelled")))
      << describe(stopped.error());
  EXPECT_TRUE(cancel->isCancelled());

  // The same node again, while gets are still held. Cancelling the first download must not have
  // left anything behind that stops a second one.
  auto plain = materialize(nullptr);
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() > 0; }));
  gateway.release_gets();
  auto path = plain.get();
  ASSERT_TRUE(path.has_value()) << describe(path.error());
  // Compares the contents and not just the path, so a file left partly written would be noticed.
  EXPECT_EQ(ostravane_testing::read_file(*path), f.bytes);
}

}  // namespace
}  // namespace ostravane_bindings
