// The read-only token cache over FakeCore, on a clock the test moves, with
// the Qt event loop as the main thread.

#include "ostravane_app/ask_tokens.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"
#include "recording_sink.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_bindings::FakeCoreMaker;
using ostravane_ffi::FfiAgentToken;
using ostravane_ffi::FfiError;
using ostravane_testing::pump_until;
using Outcome = std::expected<AskAccessLease, AskFailure>;
using TimePoint = std::chrono::system_clock::time_point;

// AskFailure values are compared as a whole in the Failures test, so these three texts must match
// what the cache reports character for character.
constexpr const char* kSignIn = "Sign in to Ostravane to ask about your files.";
constexpr const char* kNeedsUpdate =
    "This Ostravane server needs an update before the chat can read your files.";
constexpr const char* kBadAddress = "Ostravane's address isn't valid.";

// What the fake core is asked and answers, from the host pool's threads.
struct CoreState {
  // Guards the fields below. The core's handlers take it, as do the cache's clock and the test
  // itself. revoked_now() and derives() lock it too, so calling either with the mutex already held
  // would deadlock.
  std::mutex mu;
  // A fixed start. Token expiry and the cache's clock both come from this value, so the seconds
  // left on a token are exact and do not depend on how long the test takes.
  TimePoint now = std::chrono::sys_days{std::chrono::January / 5 / 2026};
  std::optional<std::string> user = "u_1";
  std::string mcp_url = "https://files.example.com/mcp";
  std::optional<CallError> derive_error;
  bool revoke_fails = false;
  // Counts successful derivations only and numbers the tokens, so the first is tok_1 with
  // secret_1. A request that fails uses up no number.
  int issued = 0;
  // One element per request, failed ones included; nullopt stands for a request without a space.
  std::vector<std::optional<std::string>> derived_for;
  std::vector<std::uint64_t> lifetimes;
  std::vector<std::string> revoked;

  // Returns a copy made under the lock, so a test can compare it while a handler appends on
  // another thread.
  std::vector<std::string> revoked_now() {
    std::lock_guard lock(mu);
    return revoked;
  }
  std::size_t derives() {
    std::lock_guard lock(mu);
    return derived_for.size();
  }
};

class AskTokensTest : public testing::AskMainThread {
 protected:
  AskTokensTest() {
    maker_.prepare([this](FakeCore& core) { script(core); });
  }
  ~AskTokensTest() override {
    // The cache goes first, then the model, then the maker that supplied the core. The final pump
    // runs while the fixture's members still exist, so work queued by that teardown can still
    // reach the main thread.
    tokens_.reset();
    model_.reset();
    maker_.retire();
    pump_until([] { return true; });
  }

  void script(FakeCore& core) {
    // The handlers hold their own reference to the state. A test that swaps state_ for a new
    // object therefore leaves the handlers of an earlier core on the old one, still alive.
    auto st = state_;
    core.ops.current_user.handle([st]() -> std::optional<ostravane_ffi::FfiUser> {
      std::lock_guard lock(st->mu);
      if (!st->user) return std::nullopt;
      return ostravane_ffi::FfiUser{
          .id = *st->user, .email = "a@example.com", .display_name = "A", .is_agent = false};
    });
    core.ops.agent_read_token.handle([st](const std::optional<std::string>& space,
                                          const std::uint64_t& ttl) -> CallResult<FfiAgentToken> {
      std::lock_guard lock(st->mu);
      // Recorded before the error check, so derives() counts refused requests as well. The
      // Failures test relies on this to tell a refused request from one that was not made.
      st->derived_for.push_back(space);
      st->lifetimes.push_back(ttl);
      if (st->derive_error) return std::unexpected(*st->derive_error);
      const int n = ++st->issued;
      // Expiry is the test's clock plus the lifetime asked for. With 3600 s requested, moving the
      // clock by 2699 s leaves 901 s.
      const auto expires = st->now + std::chrono::seconds(ttl);
      return FfiAgentToken{.id = "tok_" + std::to_string(n),
                           .token = "secret_" + std::to_string(n),
                           .mcp_url = st->mcp_url,
                           .scopes = {"files:read"},
                           .space_id = space,
                           .expires_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                expires.time_since_epoch())
                                                .count()};
    });
    core.ops.notifications.handle(
        [](const bool&) -> CallResult<std::vector<ostravane_ffi::FfiNotification>> {
          return std::vector<ostravane_ffi::FfiNotification>{};
        });
    core.ops.revoke_agent_token.handle([st](const std::string& id) -> CallResult<void> {
      std::lock_guard lock(st->mu);
      // The id is noted before the failure is returned, so a test can wait for a revocation that
      // is going to fail.
      st->revoked.push_back(id);
      if (st->revoke_fails) {
        return std::unexpected(CallError(FfiError(FfiError::Case::Network, "offline")));
      }
      return {};
    });
  }

  // Builds the model on first use and returns the same one until model_ is reset. with_session
  // counts only on the call that builds it, so a test without a session must call model(false)
  // before access(), which uses the default.
  AppModel& model(bool with_session = true) {
    if (!model_) {
      AppServices s;
      s.main = main_;
      s.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
      s.core_maker = &maker_;
      s.token_store = [](const std::string&) {
        return std::make_shared<ostravane_kit::MemoryTokenStore>();
      };
      s.data_directory = data_.path();
      s.log_directory = data_.path() / "logs";
      model_ = std::make_unique<AppModel>(std::move(s));
      if (with_session) model_->make_session();
    }
    return *model_;
  }

  // A fresh cache on the test's clock.
  AskTokens& tokens() {
    if (!tokens_) {
      // The clock keeps the state that was current when the cache was built. A test that replaces
      // state_ must reset tokens_ as well, or the cache would go on reading the old time.
      auto st = state_;
      tokens_ = std::make_unique<AskTokens>(
          [st] {
            std::lock_guard lock(st->mu);
            return st->now;
          },
          main_);
    }
    return *tokens_;
  }

  // Runs one access() to its end and returns the outcome, building the cache and the model if
  // needed. The coroutine runs on the main thread, which this call keeps turning through
  // pump_until.
  Outcome access(AskScope scope) {
    std::optional<Outcome> out;
    // The coroutine takes what it needs as parameters, not captures: parameters live in its frame,
    // while the lambda object is gone once this statement ends, possibly with the coroutine still
    // suspended.
    spawn_main(*main_,
               [](AskTokens& t, AskScope s, AppModel& app,
                  std::optional<Outcome>& out) -> boost::asio::awaitable<void> {
                 out.emplace(co_await t.access(std::move(s), app));
               }(tokens(), std::move(scope), model(), out));
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }));
    // If the pump gives up first, the caller gets a failure reading "not run" instead of an empty
    // optional.
    return out.value_or(std::unexpected(AskFailure{AskError{"not run"}}));
  }

  void advance(std::chrono::seconds by) {
    // Moves only the stored time; the cache notices when it next calls its clock.
    std::lock_guard lock(state_->mu);
    state_->now += by;
  }
  // Revocations asked of the core so far (counted when asked, before the
  // fake answers on its pool).
  std::size_t revocations() const {
    // Gives 0 when the maker has no core.
    auto core = maker_.core();
    return core ? core->ops.revoke_agent_token.count() : 0;
  }
  // Runs what the main thread has queued (revocation jobs among it).
  void settle() {
    // Several rounds, because handling one event can queue another. Checks that nothing was
    // revoked come after this; without it they could pass merely because the job had not run yet.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(pump_until([&] { return true; }));
  }

  ostravane_testing::XdgHome xdg_;
  ostravane_testing::TempDir data_{"ostravane-ask-tokens"};
  // Shared because the handlers and the cache's clock keep references of their own.
  std::shared_ptr<CoreState> state_ = std::make_shared<CoreState>();
  FakeCoreMaker maker_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<AskTokens> tokens_;
};

// Reuse and renewal. A fresh token of the same user with more than 900 s
// left is handed out again without a core call; with 900 s or less, or for
// another user, it is replaced, and the replaced token is revoked once its
// lease has ended.
TEST_F(AskTokensTest, ReuseAndRenewal) {
  struct Case {
    const char* name;
    // How far the clock moves between the two calls. Against a lifetime of 3600 s, 2699 s leaves
    // 901 and the token is reused, 2700 s leaves exactly 900 and it is replaced, and 4000 s is 400
    // s past expiry.
    std::chrono::seconds later;
    std::optional<std::string> second_user;  // who asks second; the first's when absent
    bool reused;
  };
  const Case cases[] = {
      {"same user, 901 s left", 2699s, std::nullopt, true},
      {"same user, just issued", 0s, std::nullopt, true},
      {"same user, exactly 900 s left", 2700s, std::nullopt, false},
      {"same user, expired", 4000s, std::nullopt, false},
      {"another user, fresh", 0s, "u_2", false},
  };
  for (const auto& c : cases) {
    // Each case starts from nothing. The state is replaced first because script() and tokens()
    // copy the pointer when they run; preparing the maker again binds the handlers to the new
    // state, and numbering restarts at tok_1.
    state_ = std::make_shared<CoreState>();
    model_.reset();
    tokens_.reset();
    maker_.prepare([this](FakeCore& core) { script(core); });

    auto first = access(AskScope{});
    ASSERT_TRUE(first.has_value()) << c.name;
    EXPECT_EQ(first->access.token, "secret_1") << c.name;
    advance(c.later);
    if (c.second_user) {
      std::lock_guard lock(state_->mu);
      state_->user = c.second_user;
    }
    // Overwriting the outcome destroys the lease inside it. With no turn holding the first token,
    // a replacement can be followed by its revocation at once, while in the reuse cases the
    // cache's own entry must keep it from being revoked.
    first = std::unexpected(AskFailure{AskError{}});  // the first turn's lease ends
    auto second = access(AskScope{});
    ASSERT_TRUE(second.has_value()) << c.name;
    settle();
    if (c.reused) {
      EXPECT_EQ(second->access.token, "secret_1") << c.name;
      EXPECT_EQ(second->access.mcp_url, QUrl("https://files.example.com/mcp")) << c.name;
      EXPECT_EQ(state_->derives(), 1u) << c.name;
      EXPECT_EQ(revocations(), 0u) << c.name;
    } else {
      EXPECT_EQ(second->access.token, "secret_2") << c.name;
      EXPECT_EQ(state_->derives(), 2u) << c.name;
      // The revocation is answered on a pool thread, so its record has to be waited for before the
      // list is compared.
      EXPECT_TRUE(pump_until([&] { return !state_->revoked_now().empty(); })) << c.name;
      EXPECT_EQ(state_->revoked_now(), std::vector<std::string>{"tok_1"}) << c.name;
      auto entry = tokens().entry("");
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->id, "tok_2") << c.name;
      // The entry must belong to whoever asked second, otherwise that user's next call would not
      // find a token of their own.
      EXPECT_EQ(entry->user, c.second_user.value_or("u_1")) << c.name;
    }
    std::lock_guard lock(state_->mu);
    // Pins the lifetime that the seconds in the table are worked out from.
    EXPECT_EQ(state_->lifetimes.front(), 3600u) << c.name;
  }
}

TEST_F(AskTokensTest, EntriesOfEachScopeCoexist) {
  auto all = access(AskScope{});
  auto one = access(AskScope{.space_id = "sp_1", .space_name = "Design"});
  ASSERT_TRUE(all.has_value());
  ASSERT_TRUE(one.has_value());
  EXPECT_NE(all->access.token, one->access.token);
  EXPECT_EQ(one->access.scope, (AskScope{.space_id = "sp_1", .space_name = "Design"}));
  // Both are reused; the space's name is not part of the key.
  auto again = access(AskScope{.space_id = "sp_1", .space_name = "Renamed"});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->access.token, one->access.token);
  // A reused lease carries the scope its token was derived with, so the earlier name comes back.
  EXPECT_EQ(again->access.scope.space_name, "Design");
  EXPECT_EQ(access(AskScope{})->access.token, all->access.token);
  settle();
  EXPECT_EQ(revocations(), 0u);
  std::lock_guard lock(state_->mu);
  // Four calls led to two requests, in this order: one for all spaces, then one for sp_1.
  EXPECT_EQ(state_->derived_for,
            (std::vector<std::optional<std::string>>{std::nullopt, std::string("sp_1")}));
}

TEST_F(AskTokensTest, Failures) {
  struct Case {
    const char* name;
    bool session;
    std::optional<std::string> user;
    std::optional<CallError> derive_error;
    std::string mcp_url;
    std::optional<AskFailure> expected;
    std::size_t derives;  // core requests made by the failing call
  };
  // A core error without a special text of its own is expected to come back unchanged as the
  // failure.
  const CallError offline = FfiError(FfiError::Case::Network, "offline");
  const std::string ok_url = "https://files.example.com/mcp";
  // The first two cases stop before a token is requested, hence 0 derivations. The address cases
  // count 1, because the address arrives in the answer to that request.
  const std::vector<Case> cases = {
      {"no session", false, "u_1", {}, ok_url, AskFailure{AskError{kSignIn}}, 0},
      {"no current user", true, std::nullopt, {}, ok_url, AskFailure{AskError{kSignIn}}, 0},
      {"a server that cannot derive", true, "u_1",
       CallError(FfiError(FfiError::Case::Forbidden, "only an access token can derive tokens")),
       ok_url, AskFailure{AskError{kNeedsUpdate}}, 1},
      {"any other failure", true, "u_1", offline, ok_url, AskFailure{offline}, 1},
      {"an empty address", true, "u_1", {}, "", AskFailure{AskError{kBadAddress}}, 1},
      {"an address without a scheme",
       true,
       "u_1",
       {},
       "files.example.com/mcp",
       AskFailure{AskError{kBadAddress}},
       1},
      {"an address without a host",
       true,
       "u_1",
       {},
       "https:///mcp",
       AskFailure{AskError{kBadAddress}},
       1},
      {"no URL at all",
       true,
       "u_1",
       {},
       "http://exa mple.com/mcp",
       AskFailure{AskError{kBadAddress}},
       1},
  };
  for (const auto& c : cases) {
    state_ = std::make_shared<CoreState>();
    model_.reset();
    tokens_.reset();
    maker_.prepare([this](FakeCore& core) { script(core); });
    // Must precede access(), which would otherwise build a model with a session.
    model(c.session);
    // An entry that the failing call must leave as it was: an hour on, it
    // is due for renewal.
    std::optional<AskTokens::Entry> before;
    // Without a session the first call could not succeed, so that case has no earlier entry to
    // compare.
    if (c.session) {
      ASSERT_TRUE(access(AskScope{}).has_value()) << c.name;
      before = tokens().entry("");
      // 3600 - 3600 leaves 0 s, so the failing call cannot be answered from the cache.
      advance(3600s);
    }
    {
      // Changed only now, so that the call filling the entry ran against a working server.
      std::lock_guard lock(state_->mu);
      state_->user = c.user;
      state_->derive_error = c.derive_error;
      state_->mcp_url = c.mcp_url;
    }
    // The successful first call has already made one request, so only the difference belongs to
    // the failing call.
    const std::size_t derives_before = state_->derives();
    auto failed = access(AskScope{});
    settle();
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error(), *c.expected) << c.name << ": " << shown_text(failed.error());
    EXPECT_EQ(state_->derives() - derives_before, c.derives) << c.name;
    // The old entry stays in place, so its token must not be revoked.
    EXPECT_EQ(revocations(), 0u) << c.name;
    if (before) {
      auto after = tokens().entry("");
      ASSERT_TRUE(after.has_value()) << c.name;
      EXPECT_EQ(after->id, before->id) << c.name;
      EXPECT_EQ(after->access.token, before->access.token) << c.name;
    }
  }
}

TEST_F(AskTokensTest, FailingRevocationIsDropped) {
  // The returned lease is a temporary and ends with this statement, leaving tok_1 held by the
  // cache alone.
  ASSERT_TRUE(access(AskScope{}).has_value());
  {
    std::lock_guard lock(state_->mu);
    state_->revoke_fails = true;
  }
  // 600 s remain, which is below the 900 s limit, so the next call renews.
  advance(3000s);
  auto renewed = access(AskScope{});
  ASSERT_TRUE(renewed.has_value());
  EXPECT_TRUE(pump_until([&] { return !state_->revoked_now().empty(); }));
  EXPECT_EQ(state_->revoked_now(), std::vector<std::string>{"tok_1"});
  // Nothing of it stays: the next turn reuses the new token.
  auto next = access(AskScope{});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->access.token, "secret_2");
  EXPECT_EQ(state_->derives(), 2u);
}

// Turn A holds token 1 when turn B renews it: token 1 stays valid until A's
// lease ends, and only then is it revoked.
TEST_F(AskTokensTest, ReplacedTokenIsRevokedOnlyWhenItsLastLeaseEnds) {
  auto turn_a = access(AskScope{});
  ASSERT_TRUE(turn_a.has_value());
  auto a_copy = std::make_optional(*turn_a);  // the road keeps a copy of its lease
  advance(2700s);
  auto turn_b = access(AskScope{});
  ASSERT_TRUE(turn_b.has_value());
  EXPECT_EQ(turn_b->access.token, "secret_2");
  settle();
  // turn_a and a_copy both still hold token 1, although the cache has moved on to token 2.
  EXPECT_EQ(revocations(), 0u);
  turn_a = std::unexpected(AskFailure{AskError{}});
  settle();
  // One copy of the lease remains, and that is enough to keep the token.
  EXPECT_EQ(revocations(), 0u);
  // The last lease ends on a worker thread, as a road's would.
  std::thread([&] { a_copy.reset(); }).join();
  EXPECT_TRUE(pump_until([&] { return !state_->revoked_now().empty(); }));
  EXPECT_EQ(state_->revoked_now(), std::vector<std::string>{"tok_1"});
  // Token 2 is the entry's, and nobody revokes it.
  turn_b = std::unexpected(AskFailure{AskError{}});
  settle();
  // Still the single revocation of tok_1: ending turn B's lease adds none, since the entry keeps
  // token 2.
  EXPECT_EQ(revocations(), 1u);
}

TEST_F(AskTokensTest, OverlappingCallsForOneKeyShareOneRequest) {
  // The model is built up front so that the core exists and its gate can be closed before the
  // first request.
  model();
  std::shared_ptr<FakeCore> core = maker_.core();
  ASSERT_TRUE(core);
  core->ops.agent_read_token.gate().close();
  // Sized in advance: the coroutines hold references to the elements, which a growing vector would
  // invalidate.
  std::vector<std::optional<Outcome>> out(3);
  for (int i = 0; i < 3; ++i) {
    // Two for all spaces, one for a space: the space's is its own request.
    AskScope scope = i < 2 ? AskScope{} : AskScope{.space_id = "sp_1", .space_name = {}};
    spawn_main(*main_,
               [](AskTokens& t, AskScope s, AppModel& app,
                  std::optional<Outcome>& slot) -> boost::asio::awaitable<void> {
                 slot.emplace(co_await t.access(std::move(s), app));
               }(tokens(), scope, model(), out[i]));
  }
  // Three calls are pending but only two requests wait at the gate, so the two calls for all
  // spaces share one. Holding the answers back makes the calls overlap for certain.
  EXPECT_TRUE(pump_until([&] { return core->ops.agent_read_token.gate().waiting() == 2; }));
  core->ops.agent_read_token.gate().open();
  EXPECT_TRUE(pump_until([&] { return out[0] && out[1] && out[2]; }));
  ASSERT_TRUE(out[0]->has_value());
  ASSERT_TRUE(out[1]->has_value());
  ASSERT_TRUE(out[2]->has_value());
  EXPECT_EQ((*out[0])->access.token, (*out[1])->access.token);
  EXPECT_NE((*out[0])->access.token, (*out[2])->access.token);
  EXPECT_EQ(state_->derives(), 2u);
  settle();
  EXPECT_EQ(revocations(), 0u);
}

}  // namespace
}  // namespace ostravane_app
