// The token stores over every backend: what the core sees through load and
// save, other stores and processes, concurrent saves, servers and access
// groups, and what a failed save leaves in the log.

#include "ostravane_kit/token_store.hpp"

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ostravane_kit/server.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/secret_service.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_kit {
namespace {

namespace stdfs = std::filesystem;
using ostravane_platform::MemorySecretStore;
using ostravane_platform::SecretStore;
namespace status = ostravane_platform::secret_status;

// Runs the token tool (tests/token_tool.cpp); its standard output.
std::string tool(const char* path, const std::vector<std::string>& args) {
  // Each argument is wrapped in single quotes for the shell that popen starts, so JSON or spaces
  // would pass whole, but an argument must not hold a single quote itself. The path goes in
  // unquoted.
  std::string command = path;
  for (const auto& a : args) command += " '" + a + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buf[4096];
  // Reads until the tool closes its output, and only then does pclose wait for it. Waiting first
  // could hang once the output filled the pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int rc = ::pclose(pipe);
  // A failure becomes part of the text, so a comparison with the expected output fails too. The
  // number is the wait status as pclose gives it: on Linux a tool that returns 2 shows as "exit
  // 512".
  if (rc != 0) out += "exit " + std::to_string(rc);
  return out;
}

struct Backend {
  std::string name;
  // What the tool passes for this backend to reach the same items; empty
  // when no other process can.
  std::string tool_spec;
};

// GoogleTest finds this by argument-dependent lookup and prints the backend's name for the
// parameter instead of its raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// Runs each test once per backend. SetUp chooses the backend by the parameter's name, and tests
// take every store from make(), so that several handles reach the same item. For
// memory_token_store backend_ stays null, which is what keychain() reports and what TearDown
// checks.
class TokenStores : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const auto& name = GetParam().name;
    // A server of this test's own, so that tests never share an item.
    std::string host = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name becomes one host label, so it is cut and the characters that do not belong in a
    // label are replaced. "DataThatIsNotUtf8LoadsAsNothing/memory_token_store" gives
    // "DataThatIsNotUtf8LoadsAsNothing-memory-t". The first 40 characters of test names have to
    // differ for the servers to differ.
    host = host.substr(0, 40);
    for (auto& c : host) {
      if (c == '/' || c == '_') c = '-';
    }
    server_ = "https://" + host + ".example";
    if (name == "secret_service") {
      auto& bus = ostravane_testing::SecretServiceBus::shared();
      // The skip returns from SetUp with backend_ still null, so the test body does not run and
      // TearDown has nothing to delete.
      if (!bus.running()) GTEST_SKIP() << "no Secret Service: " << bus.reason();
      backend_ = ostravane_platform::make_secret_service_store();
      tool_spec_ = "secret-service";
    } else if (name == "file") {
      backend_ = ostravane_platform::make_file_secret_store(xdg_.root() / "secrets");
      tool_spec_ = "file:" + (xdg_.root() / "secrets").string();
    } else if (name == "memory") {
      backend_ = std::make_shared<MemorySecretStore>();
    }
  }
  void TearDown() override {
    // The Secret Service bus is shared between tests, so an item left there would outlive this
    // one. Only the item of server_ is deleted; a test that saves under another server has to
    // delete that item itself.
    if (backend_) make()->save(std::nullopt);
  }

  // A store of this test's server (or of another one).
  std::unique_ptr<ostravane_ffi::FfiTokenStore> make(std::optional<std::string> server = {}) {
    // Every handle wraps the same MemoryTokenStore, so here `server` has no effect.
    if (GetParam().name == "memory_token_store") {
      if (!memory_) memory_ = std::make_shared<MemoryTokenStore>();
      return std::make_unique<Shared>(memory_);
    }
    return std::make_unique<KeychainTokenStore>(std::string(kTokenService), std::nullopt,
                                                server.value_or(server_), backend_);
  }
  bool keychain() const { return backend_ != nullptr; }

  // One MemoryTokenStore seen through several handles, as the core holds it.
  struct Shared : ostravane_ffi::FfiTokenStore {
    explicit Shared(std::shared_ptr<MemoryTokenStore> s) : store(std::move(s)) {}
    std::optional<std::string> load() override { return store->load(); }
    void save(std::optional<std::string_view> v) override { store->save(v); }
    std::shared_ptr<MemoryTokenStore> store;
  };

  // Declared before backend_, so it is destroyed after it: the folder that the file backend uses
  // belongs to this home.
  ostravane_testing::XdgHome xdg_;
  std::string server_;
  std::shared_ptr<SecretStore> backend_;
  std::shared_ptr<MemoryTokenStore> memory_;
  // Empty for the two in-process backends, whose items no other process can reach; tests then
  // leave out their tool steps.
  std::string tool_spec_;
};

TEST_P(TokenStores, LoadGivesTheLastSaveAndNothingAfterSavingNothing) {
  auto store = make();
  EXPECT_EQ(store->load(), std::nullopt);

  testing::internal::CaptureStderr();
  store->save(std::nullopt);  // nothing stored: nothing to delete, and no error
  EXPECT_EQ(store->load(), std::nullopt);
  store->save(R"({"access":"a1","refresh":"r1"})");
  EXPECT_EQ(store->load(), R"({"access":"a1","refresh":"r1"})");
  store->save(R"({"access":"a2","refresh":"r2","note":"é ✓"})");
  EXPECT_EQ(store->load(), R"({"access":"a2","refresh":"r2","note":"é ✓"})");
  // An empty string is a stored value and must come back as one, unlike nullopt, which deletes the
  // item.
  store->save("");
  EXPECT_EQ(store->load(), "");
  store->save(std::nullopt);
  EXPECT_EQ(store->load(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_P(TokenStores, DataThatIsNotUtf8LoadsAsNothing) {
  if (!keychain()) GTEST_SKIP() << "a memory store holds only what was saved";
  auto store = std::make_unique<KeychainTokenStore>(std::string(kTokenService), std::nullopt,
                                                    server_, backend_);
  // Four ways to break UTF-8: bytes that never occur in it, an overlong form, an encoded surrogate
  // (U+D800), and a three-byte sequence cut after two bytes behind valid text.
  for (std::string bad : {"\xff\xfe", "\xc0\xaf", "\xed\xa0\x80", "tokens\xe2\x82"}) {
    // Clears the item of the previous round so that the add below meets no duplicate. Both calls
    // go past the store but use its own query, so load() looks at exactly this item.
    backend_->remove(store->query());
    ASSERT_EQ(backend_->add(store->query(), bad, true), status::kSuccess);
    EXPECT_EQ(store->load(), std::nullopt);
  }
}

TEST_P(TokenStores, AnotherStoreAndAnotherProcessSeeTheLastSave) {
  auto store = make();
  store->save("first");
  EXPECT_EQ(make()->load(), "first");
  make()->save("second");
  // The older handle must see a save made through a newer one, so a store may not answer from a
  // value it remembers.
  EXPECT_EQ(store->load(), "second");

  if (tool_spec_.empty()) return;
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL_PLAIN, {tool_spec_, "-", server_, "load"}),
            "group=-\nvalue=second\n");
  // The tool's output is not compared here; the load that follows shows whether its save arrived.
  tool(OSTRAVANE_TOKEN_TOOL_PLAIN, {tool_spec_, "-", server_, "save", "from the tool"});
  EXPECT_EQ(store->load(), "from the tool");
  tool(OSTRAVANE_TOKEN_TOOL_PLAIN, {tool_spec_, "-", server_, "save"});
  EXPECT_EQ(store->load(), std::nullopt);
}

TEST_P(TokenStores, AnotherServersTokensReadAsSignedOutAndStayUntouched) {
  if (!keychain()) GTEST_SKIP() << "a memory store belongs to one session";
  auto ours = make();
  ours->save("our tokens");
  // The same origin written another way is the same server.
  EXPECT_EQ(make(server_ + ":443/v1/")->load(), "our tokens");
  auto theirs = make(server_ + ":8443");
  EXPECT_EQ(theirs->load(), std::nullopt);
  // Deleting where nothing is stored yet must not fall through to the item of the other port.
  theirs->save(std::nullopt);
  theirs->save("their tokens");
  EXPECT_EQ(ours->load(), "our tokens");
  EXPECT_EQ(theirs->load(), "their tokens");
  // TearDown clears only server_, so the item of port 8443 has to go here.
  theirs->save(std::nullopt);
  EXPECT_EQ(ours->load(), "our tokens");
}

TEST_P(TokenStores, EightSaversAndOneLoaderOnlyEverSeeWholeValues) {
  constexpr int kSavers = 8;
  const int rounds = GetParam().name == "secret_service" ? 10 : 50;
  std::set<std::string> saved;
  // Saver i writes 2000 + i copies of one letter: 2000 times "a" up to 2007 times "h". A value
  // mixed from two saves, or cut short, has the wrong letters or length and is not in the set.
  for (int i = 0; i < kSavers; ++i) saved.insert(std::string(2000 + i, static_cast<char>('a' + i)));
  std::atomic<int> running{kSavers};
  std::vector<std::string> torn;
  int loads = 0;
  std::thread loader([&] {
    auto store = make();
    // The second condition guarantees at least one load even if all savers finish before this
    // thread gets going.
    while (running.load() > 0 || loads == 0) {
      auto value = store->load();
      ++loads;
      // Nothing stored is a valid answer, since a load may come before the first save. `torn` and
      // `loads` belong to this thread until it is joined.
      if (value && !saved.contains(*value)) torn.push_back(value->substr(0, 40));
    }
  });
  std::vector<std::thread> savers;
  for (int i = 0; i < kSavers; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    savers.emplace_back([&, i] {
      auto store = make();
      // The set sorts by first letter, so position i holds the value made for i.
      auto value = *std::next(saved.begin(), i);
      for (int r = 0; r < rounds; ++r) store->save(value);
      --running;
    });
  }
  for (auto& t : savers) t.join();
  loader.join();
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn values, the first: " << torn.front();
  auto last = make()->load();
  ASSERT_TRUE(last);
  EXPECT_TRUE(saved.contains(*last));
}

INSTANTIATE_TEST_SUITE_P(Backends, TokenStores,
                         testing::Values(Backend{"memory_token_store", ""}, Backend{"memory", ""},
                                         Backend{"file", "file"},
                                         Backend{"secret_service", "secret-service"}),
                         [](const auto& info) { return info.param.name; });

TEST(KeychainTokenStore, TheFirstSaveAddsReadableAfterFirstUnlockAndLaterSavesUpdate) {
  auto memory = std::make_shared<MemorySecretStore>();
  KeychainTokenStore store(std::string(kTokenService), std::nullopt, "https://a.example/v1",
                           memory);
  store.save("one");
  store.save("two");
  // Had the second save added instead of updating, there would be two items or the old data here.
  auto items = memory->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.begin()->second.data, "two");
  EXPECT_TRUE(items.begin()->second.after_first_unlock);
  EXPECT_EQ(items.begin()->first,
            (ostravane_platform::SecretQuery{.service = "ostravane.Ostravane",
                                             .account = "session",
                                             .group = std::nullopt,
                                             .server = "https://a.example:443"}));
}

TEST(AccessGroups, WithoutTheEntitlementAGivenGroupIsDroppedFromEveryQuery) {
  // This suite's executable has no bundle table, so no entitlement.
  auto memory = std::make_shared<MemorySecretStore>();
  KeychainTokenStore store(std::string(kTokenService), "team.ostravane", "https://a.example",
                           memory);
  store.save("tokens");
  store.load();
  store.save(std::nullopt);
  auto queries = memory->queries();
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(queries.empty());
  for (const auto& q : queries) EXPECT_EQ(q.group, std::nullopt);

  // Another process without the entitlement: the groups name the same item.
  ostravane_testing::XdgHome xdg;
  auto spec = "file:" + (xdg.root() / "secrets").string();
  const std::string server = "https://a.example";
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL_PLAIN, {spec, "group.one", server, "save", "one"}),
            "group=-\n");
  // Loading under another group name finds the item saved under "group.one", because both names
  // are dropped and the queries are equal.
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL_PLAIN, {spec, "group.two", server, "load"}),
            "group=-\nvalue=one\n");
}

TEST(AccessGroups, WithTheEntitlementTheItemsOfTwoGroupsAreKeptApart) {
  ostravane_testing::XdgHome xdg;
  auto spec = "file:" + (xdg.root() / "secrets").string();
  const std::string server = "https://a.example";
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL, {spec, "group.one", server, "save", "one"}),
            "group=group.one\n");
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL, {spec, "group.two", server, "load"}),
            "group=group.two\nabsent\n");
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL, {spec, "group.two", server, "save", "two"}),
            "group=group.two\n");
  // Read after the save under "group.two", so it also shows that the second save did not overwrite
  // the first group's item.
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL, {spec, "group.one", server, "load"}),
            "group=group.one\nvalue=one\n");
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL, {spec, "group.two", server, "load"}),
            "group=group.two\nvalue=two\n");
  // Without a group it is the item of no group, not one of theirs.
  EXPECT_EQ(tool(OSTRAVANE_TOKEN_TOOL, {spec, "-", server, "load"}), "group=-\nabsent\n");
}

TEST(FileTokens, AFailedSaveOrDeleteIsLoggedWithoutTheTokens) {
  ostravane_testing::XdgHome xdg;
  auto folder = xdg.root() / "secrets";
  KeychainTokenStore store(std::string(kTokenService), std::nullopt, "https://a.example",
                           ostravane_platform::make_file_secret_store(folder));
  const std::string secret = R"({"access":"secret-access-token","refresh":"secret-refresh"})";
  store.save(secret);
  ASSERT_EQ(store.load(), secret);

  // The folder replaced by a file: neither a write nor a delete can reach it
  // (whoever runs the test, root included).
  stdfs::remove_all(folder);
  ostravane_testing::write_file(folder, "in the way");
  testing::internal::CaptureStderr();
  store.save(secret);
  auto err = testing::internal::GetCapturedStderr();
  // The match stops before the status number, so the test does not depend on its value.
  EXPECT_NE(err.find("saving the session tokens failed (backend file, status"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("secret-access-token"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret-refresh"), std::string::npos) << err;
  // One failed save writes exactly one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(store.load(), std::nullopt);

  // (A folder of the user's own without write permission is no failure:
  // every write makes the folder 0700 first.)
  stdfs::remove(folder);
  store.save(secret);

  // A delete that fails for another reason than a missing item is logged too.
  auto item = stdfs::directory_iterator(folder)->path();
  stdfs::remove(item);
  stdfs::create_directory(item);
  // A directory that is not empty cannot be removed by a plain delete, so the item's path exists
  // but will not go.
  ostravane_testing::write_file(item / "keeps it from going", "x");
  testing::internal::CaptureStderr();
  store.save(std::nullopt);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("deleting the session tokens failed (backend file, status"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace ostravane_kit
