// OstravaneCore over libostravane_core.so and the service double, signed in:
// where each of two same-typed arguments reached the service, settings
// written and read back, and one asynchronous operation of each result
// family through the class.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/work_routes.hpp"

namespace ostravane_bindings {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using ostravane_testing::AccountRoutes;
using ostravane_testing::ApiRoutes;
using ostravane_testing::LoggedRequest;
using ostravane_testing::ServiceDouble;
using ostravane_testing::SpaceModel;
using ostravane_testing::TempDir;
using ostravane_testing::WorkRoutes;

template <class T>
T run(asio::awaitable<T> call) {
  // Each call gets its own context, and the calling thread drives it. run() has to come before
  // get(): nothing else runs this context, so waiting on the future first would block forever.
  // get() also rethrows whatever the coroutine threw.
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(call), asio::use_future);
  io.run();
  return done.get();
}

// The session as the core stores it, signed in with the double's tokens.
std::string stored_session() {
  return json{{"access_token", ApiRoutes::kAccessToken},
              {"refresh_token", ApiRoutes::kRefreshToken},
              {"access_expires_at", 4'000'000'000LL},
              {"user", ApiRoutes::user()},
              {"device_id", "dev_01HZY3J5W6KQ9X8M2N4P7R0S06"}}
      .dump();
}

// Each test gets a fresh service double holding one space with a folder and a file, and a real
// core that is signed in to it and has pulled that space once.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library's entries go in before the core is made, because make() looks its entry up in
    // the table in use. The earlier table is kept for TearDown.
    previous_ = use_entries(&library_entries());
    auto made = OstravaneCore::make(service.base_url(), (tmp.path() / "data").string(),
                                    std::make_shared<fake::Tokens>(stored_session()),
                                    std::make_shared<fake::QuietDelegate>());
    // A fatal failure here skips the test body, but TearDown still runs, so the table is put back
    // either way.
    ASSERT_TRUE(made.has_value()) << describe(made.error());
    core = std::move(*made);
    ASSERT_TRUE(run(core->pull(space)).has_value());
  }
  void TearDown() override {
    // The core goes first, so its handle is freed while the library's entries are still the ones
    // in use.
    core.reset();
    use_entries(previous_);
  }

  // The last request of `method` to a path ending in `tail`.
  std::optional<LoggedRequest> last(const std::string& method, const std::string& tail) {
    std::optional<LoggedRequest> found;
    for (const auto& r : service.requests()) {
      // Later matches overwrite earlier ones, so the newest request wins. Only the end of the path
      // is compared, and the query is a separate field, so a tail never includes it.
      if (r.method == method && r.path.ends_with(tail)) found = r;
    }
    return found;
  }
  json body_of(const std::string& method, const std::string& tail) {
    auto r = last(method, tail);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A request that never came gives a null json.
    EXPECT_TRUE(r.has_value()) << method << " …" << tail << " never reached the service";
    // With exceptions turned off, a body that is not JSON gives a discarded value, which then
    // fails the caller's comparison.
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  // Order matters from here on: members are built top to bottom, and each uses ones above it, such
  // as `root`, which needs `space`, and `folder`, which needs both.
  ServiceDouble service;
  ApiRoutes routes{service};
  SpaceModel model{service, routes};
  AccountRoutes account{service, routes, model};
  WorkRoutes work{service, routes, model};
  TempDir tmp{"ostravane-bindings-api"};
  std::string space = model.add_space("Film");
  std::string root = model.root(space);
  std::string folder = model.create(space, root, "Cuts", "dir");
  std::string file = model.create(space, root, "take.mov");
  std::shared_ptr<OstravaneCore> core;

 private:
  const EntryTable* previous_ = nullptr;
};

// Two arguments of one type can be swapped without a compile error, so the test reads what reached
// the service. The calls' own results are dropped for that reason.
TEST_F(EndToEnd, EachOfTwoSameTypedArgumentsReachesItsPlace) {
  // update_metadata: the new name alone, then the new parent alone.
  (void)run(core->update_metadata(space, file, "Take 2.mov", std::nullopt));
  // Comparing the whole body also proves that the absent parent is not sent, not even as null.
  // Swapped arguments would have put the new name under parent_id.
  EXPECT_EQ(body_of("PATCH", "/nodes/" + file), json({{"name", "Take 2.mov"}}));
  (void)run(core->update_metadata(space, file, std::nullopt, folder));
  EXPECT_EQ(body_of("PATCH", "/nodes/" + file), json({{"parent_id", folder}}));

  // create_share_link: the upload flag and the password.
  (void)run(core->create_share_link(space, folder, true, std::nullopt));
  auto share = body_of("POST", "/shares");
  EXPECT_EQ(share.value("mode", ""), "upload");
  EXPECT_FALSE(share.contains("password"));
  (void)run(core->create_share_link(space, file, false, "pässword"));
  share = body_of("POST", "/shares");
  EXPECT_EQ(share.value("mode", ""), "view");
  // The ä takes two bytes in UTF-8, so a length counted in characters would cut the password
  // short.
  EXPECT_EQ(share.value("password", ""), "pässword");

  // add_comment: at_ms 0 is a moment, an absent one none.
  (void)run(core->add_comment(space, file, "start", 0U, std::nullopt));
  auto comment = body_of("POST", "/comments");
  // Fatal, because the next line indexes the key. Code that treated 0 like an absent value would
  // fail here.
  ASSERT_TRUE(comment.contains("at_ms"));
  EXPECT_EQ(comment["at_ms"], 0);
  (void)run(core->add_comment(space, file, "anywhere", std::nullopt, std::nullopt));
  EXPECT_FALSE(body_of("POST", "/comments").contains("at_ms"));

  // apply_fork: force and dry run.
  (void)run(core->apply_fork(space, {}, true, false));
  auto apply = body_of("POST", "/fork/apply");
  EXPECT_EQ(apply["force"], true);
  EXPECT_EQ(apply["dry_run"], false);
  (void)run(core->apply_fork(space, {}, false, true));
  // Both flags are flipped from the first call, so one stuck at a constant value fails in one of
  // the two.
  apply = body_of("POST", "/fork/apply");
  EXPECT_EQ(apply["force"], false);
  EXPECT_EQ(apply["dry_run"], true);

  // search: the space and the kind.
  (void)run(core->search("take", space, std::nullopt, 5));
  auto query = last("GET", "/v1/search")->query;
  EXPECT_NE(query.find("space=" + space), std::string::npos) << query;
  // Had the space gone into the kind's place, it would show up here as a type.
  EXPECT_EQ(query.find("type="), std::string::npos) << query;
  (void)run(core->search("take", std::nullopt, "video", 5));
  query = last("GET", "/v1/search")->query;
  EXPECT_EQ(query.find("space="), std::string::npos) << query;
  EXPECT_NE(query.find("type=video"), std::string::npos) << query;
}

TEST_F(EndToEnd, SettingsWrittenAreReadBack) {
  // The two numbers differ, so swapping them on the way in or out would break the equality below.
  const ostravane_ffi::FfiTransferSettings settings{1'000'000, 250'000, true};
  ASSERT_TRUE(core->set_transfer_settings(settings).has_value());
  // This operation declares no failure, so it returns the record itself, with no CallResult to
  // unwrap.
  EXPECT_EQ(core->transfer_settings(), settings);

  // 5 << 30 is 5,368,709,120, more than 32 bits can hold; cut to 32 bits it would read back as
  // 1,073,741,824.
  auto limit = core->set_cache_limit(5ULL << 30);
  ASSERT_TRUE(limit.has_value()) << describe(limit.error());
  EXPECT_EQ(core->cache_limit_bytes(), CallResult<std::uint64_t>(5ULL << 30));
  ASSERT_TRUE(core->set_cache_limit(std::nullopt).has_value());
  // An absent limit is not a limit of 0: the core goes back to 20 << 30, which is 21,474,836,480
  // bytes.
  EXPECT_EQ(core->cache_limit_bytes(), CallResult<std::uint64_t>(20ULL << 30))
      << "back to the default";
}

TEST_F(EndToEnd, OneAsynchronousOperationOfEachResultFamily) {
  auto spaces = run(core->refresh_spaces());  // bytebuffer
  ASSERT_TRUE(spaces.has_value()) << describe(spaces.error());
  ASSERT_EQ(spaces->size(), 1U);
  EXPECT_EQ((*spaces)[0].id, space);

  // Compared with a whole CallResult, since a bare truth test would only ask whether the call
  // succeeded and would accept a false answer. An error compares unequal too.
  EXPECT_EQ(run(core->ensure_item(space, file)), CallResult<bool>(true));  // i8
  // The fixture starts no upload, so there is none to resume.
  EXPECT_EQ(run(core->resume_uploads()), CallResult<std::uint32_t>(0U));   // u32
  auto anchor = run(core->pull(space));                                    // u64
  ASSERT_TRUE(anchor.has_value());
  // The asynchronous result has to agree with what the synchronous path reads for the same space.
  EXPECT_EQ(core->anchor(space), CallResult<std::uint64_t>(*anchor));

  auto gone = run(core->delete_node(space, file));  // void
  ASSERT_TRUE(gone.has_value()) << describe(gone.error());
  EXPECT_TRUE(last("DELETE", "/nodes/" + file).has_value());
  // A declared error comes back whole.
  auto bad = run(core->delete_node("not-a-space", file));
  ASSERT_FALSE(bad.has_value());
  // std::get throws if the error is of another kind, such as an InternalError, so this line also
  // checks that the failure is one the core declared.
  const auto& error = std::get<FfiError>(bad.error());
  EXPECT_EQ(error.kind(), FfiError::Case::Invalid);
  EXPECT_NE(error.message().find("not-a-space"), std::string::npos) << error.message();
}

}  // namespace
}  // namespace ostravane_bindings
