// The secret store's four calls on every backend, and what the file backend
// promises about its folder and files.

#include "ostravane_platform/secret_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ostravane_testing/child.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/secret_service.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_platform {
namespace {

namespace stdfs = std::filesystem;
using namespace secret_status;

// The test's name is part of the service, so tests that share one Secret Service don't meet each
// other's items.
SecretQuery query_named(std::string_view test) {
  return {.service = "ostravane.test." + std::string(test),
          .account = "session",
          .group = std::nullopt,
          .server = "https://example.com:443"};
}

struct Backend {
  std::string name;
  // A fresh store (in `dir` for the file backend); null with a reason in
  // `skip` when the backend cannot run here.
  std::function<std::shared_ptr<SecretStore>(const stdfs::path& dir, std::string& skip)> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// Runs each test once per backend. Tests get their queries from with(), which notes them for
// TearDown to remove; this matters for the Secret Service, whose items are not in the fixture's
// own folder.
class SecretStoreCalls : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string skip;
    store_ = GetParam().make(xdg_.root() / "secrets", skip);
    // A skip in SetUp keeps the test body from running, but TearDown still runs, hence its own
    // check for a null store_.
    if (!store_) GTEST_SKIP() << skip;
    // For a parameterized test this name ends in a slash and the backend's name, so the service
    // differs per backend as well.
    base_ = query_named(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (!store_) return;
    // The status is ignored: many of these items were never added or are already gone, and
    // kItemNotFound is fine here.
    for (const auto& q : touched_) store_->remove(q);
  }
  // Returns base_ with one change applied. The query is noted before the test can use it, so its
  // item is removed even when an ASSERT ends the test early.
  SecretQuery with(auto&& change) {
    SecretQuery q = base_;
    change(q);
    touched_.push_back(q);
    return q;
  }

  // Declared before store_, so the folder's owner is destroyed after the store that works in it.
  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<SecretStore> store_;
  SecretQuery base_;
  std::vector<SecretQuery> touched_;
};

TEST_P(SecretStoreCalls, CopyUpdateAddAndRemoveFollowTheKeychainsStatuses) {
  auto q = with([](SecretQuery&) {});
  EXPECT_EQ(store_->copy(q), std::unexpected(kItemNotFound));
  EXPECT_EQ(store_->update(q, "first"), kItemNotFound);
  EXPECT_EQ(store_->remove(q), kItemNotFound);
  // Asked again to show that the failed update and remove created nothing.
  EXPECT_EQ(store_->copy(q), std::unexpected(kItemNotFound));

  EXPECT_EQ(store_->add(q, "first", true), kSuccess);
  EXPECT_EQ(store_->copy(q), "first");
  EXPECT_EQ(store_->add(q, "second", true), kDuplicateItem);
  // The refused add must not have replaced the data.
  EXPECT_EQ(store_->copy(q), "first");
  EXPECT_EQ(store_->update(q, "second"), kSuccess);
  EXPECT_EQ(store_->copy(q), "second");

  EXPECT_EQ(store_->remove(q), kSuccess);
  EXPECT_EQ(store_->copy(q), std::unexpected(kItemNotFound));
  EXPECT_EQ(store_->remove(q), kItemNotFound);
}

// Adds one item and expects every query that differs from it in a single field to miss. An absent
// group and an empty one count as different, so a backend can't store the first as the second.
TEST_P(SecretStoreCalls, EveryFieldOfTheQueryNamesAnotherItem) {
  auto q = with([](SecretQuery&) {});
  const SecretQuery others[] = {
      with([](SecretQuery& o) { o.service += ".other"; }),
      with([](SecretQuery& o) { o.account = "other"; }),
      with([](SecretQuery& o) { o.group = "group.a"; }),
      with([](SecretQuery& o) { o.group = ""; }),
      with([](SecretQuery& o) { o.server = "https://example.org:443"; }),
      with([](SecretQuery& o) { o.server = ""; }),
  };
  ASSERT_EQ(store_->add(q, "base", false), kSuccess);
  for (const auto& o : others) {
    EXPECT_EQ(store_->copy(o), std::unexpected(kItemNotFound)) << o.account << o.server;
  }
  // others[2] has the group "group.a" and others[3] an empty group. Writing and removing the
  // former must leave both the base item and the empty group's absence as they were.
  ASSERT_EQ(store_->add(others[2], "group a", false), kSuccess);
  ASSERT_EQ(store_->update(others[2], "group a again"), kSuccess);
  EXPECT_EQ(store_->copy(q), "base");
  EXPECT_EQ(store_->copy(others[3]), std::unexpected(kItemNotFound));
  EXPECT_EQ(store_->remove(others[2]), kSuccess);
  EXPECT_EQ(store_->copy(q), "base");
}

TEST_P(SecretStoreCalls, DataComesBackByteForByte) {
  auto q = with([](SecretQuery&) {});
  // The length is given because a plain C string would end at the first NUL. The literal has 25
  // characters, so 26 takes in its closing NUL too: the data has one NUL inside and one at its
  // end.
  const std::string data("\xff\xfe not UTF-8 \0 with a NUL", 26);
  ASSERT_EQ(store_->add(q, data, true), kSuccess);
  EXPECT_EQ(store_->copy(q), data);
  // Empty data is still an item: copy must return an empty string, not kItemNotFound.
  ASSERT_EQ(store_->update(q, ""), kSuccess);
  EXPECT_EQ(store_->copy(q), "");
}

TEST_P(SecretStoreCalls, RemoveAllTakesEveryServersItemOfOneServiceAndAccountOnly) {
  const SecretQuery mine[] = {
      with([](SecretQuery&) {}),
      with([](SecretQuery& o) { o.server = "https://example.org:443"; }),
      with([](SecretQuery& o) { o.group = "group.a"; }),
      with([](SecretQuery& o) { o.server = ""; }),
  };
  const SecretQuery others[] = {
      with([](SecretQuery& o) { o.service += ".other"; }),
      with([](SecretQuery& o) { o.account = "other"; }),
      // A service and an account whose texts run into each other's.
      with([](SecretQuery& o) {
        // Joined without a separator, service + "s" + "ession" is the same text as the base's
        // service + "session". The file backend tells them apart because its digest takes each
        // field with its length, "6:ession" against "7:session".
        o.service += "s";
        o.account = "ession";
      }),
  };
  // Nothing has been added yet, so for the file backend the folder itself is missing, which must
  // also read as kItemNotFound.
  EXPECT_EQ(store_->remove_all(base_.service, base_.account), kItemNotFound);
  for (const auto& q : mine) ASSERT_EQ(store_->add(q, "tokens of " + q.server, false), kSuccess);
  for (const auto& q : others) ASSERT_EQ(store_->add(q, "kept", false), kSuccess);

  EXPECT_EQ(store_->remove_all(base_.service, base_.account), kSuccess);
  for (const auto& q : mine) {
    EXPECT_EQ(store_->copy(q), std::unexpected(kItemNotFound)) << q.server;
  }
  for (const auto& q : others) EXPECT_EQ(store_->copy(q), "kept") << q.service << q.account;
  // The second removal finds nothing left, though the items in others are still there.
  EXPECT_EQ(store_->remove_all(base_.service, base_.account), kItemNotFound);
}

const Backend kBackends[] = {
    {"memory",
     [](const stdfs::path&, std::string&) -> std::shared_ptr<SecretStore> {
       return std::make_shared<MemorySecretStore>();
     }},
    {"file", [](const stdfs::path& dir, std::string&) { return make_file_secret_store(dir); }},
    {"secret_service",
     [](const stdfs::path&, std::string& skip) -> std::shared_ptr<SecretStore> {
       auto& bus = ostravane_testing::SecretServiceBus::shared();
       // A machine without a usable Secret Service skips these tests with the reason instead of
       // failing them.
       if (!bus.running()) {
         skip = "no Secret Service: " + bus.reason();
         return nullptr;
       }
       return make_secret_service_store();
     }},
};

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores; hence "secret_service" here, while backend() says "secret-service".
INSTANTIATE_TEST_SUITE_P(Backends, SecretStoreCalls, testing::ValuesIn(kBackends),
                         [](const auto& info) { return info.param.name; });

TEST(FileSecrets, TheFolderIsMade0700AndEachItemIsOne0600File) {
  ostravane_testing::XdgHome xdg;
  auto dir = xdg.root() / "secrets";
  auto store = make_file_secret_store(dir);
  auto q = query_named("modes");
  ::umask(0);  // a careless umask must not open the files
  ASSERT_EQ(store->add(q, "tokens", true), kSuccess);
  ::umask(022);
  EXPECT_EQ(ostravane_testing::file_mode(dir), 0700u);
  std::vector<stdfs::path> files(stdfs::directory_iterator(dir), {});
  ASSERT_EQ(files.size(), 1u);  // no temporary file is left behind
  EXPECT_EQ(ostravane_testing::file_mode(files[0]), 0600u);
  // The file holds the data as it is, with no header or encoding around it.
  EXPECT_EQ(ostravane_testing::read_file(files[0]), "tokens");

  // A folder that exists with a wider mode is closed at the next write.
  ::chmod(dir.c_str(), 0755);
  // An update goes through open_folder() as an add does, and that sets the mode again.
  ASSERT_EQ(store->update(q, "again"), kSuccess);
  EXPECT_EQ(ostravane_testing::file_mode(dir), 0700u);

  EXPECT_EQ(default_secrets_folder(), xdg.data() / "Ostravane" / "secrets");
}

// One item in the file backend, and its file.
class FileSecretItem : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_->add(q_, "tokens", true), kSuccess);
    // The folder holds just the one file, so the first entry is the item.
    item_ = stdfs::directory_iterator(dir_)->path();
  }

  // The order of these members matters: dir_ is built from xdg_, and store_ from dir_.
  ostravane_testing::XdgHome xdg_;
  stdfs::path dir_ = xdg_.root() / "secrets";
  std::shared_ptr<SecretStore> store_ = make_file_secret_store(dir_);
  SecretQuery q_ = query_named("item");
  stdfs::path item_;
};

TEST_F(FileSecretItem, ALinkPlantedAtTheItemsPathIsNeitherReadNorWrittenThrough) {
  stdfs::remove(item_);
  auto target = xdg_.root() / "elsewhere";
  ostravane_testing::write_file(target, "someone else's file");
  stdfs::create_symlink(target, item_);

  // O_NOFOLLOW makes the open fail on the link.
  EXPECT_FALSE(store_->copy(q_));
  // The update succeeds because exists() looks at the link itself and counts it as the item's
  // file; the rename then replaces the link, not the file it points to.
  EXPECT_EQ(store_->update(q_, "new tokens"), kSuccess);
  EXPECT_EQ(ostravane_testing::read_file(target), "someone else's file");
  EXPECT_FALSE(stdfs::is_symlink(item_));
  EXPECT_EQ(store_->copy(q_), "new tokens");
}

// Items written when a file was named by the digest of the whole query
// alone (the part after the dash now) still read, and take the new name
// when read or written.
TEST_F(FileSecretItem, AnItemUnderItsFormerNameIsReadAndRenamedByItsNextWrite) {
  const auto& named = item_;
  const std::string name = named.filename().string();
  ASSERT_EQ(name.size(), 64u + 1 + 64);
  // Skips the 64 hex digits of the owner digest and the dash, which leaves the 64 digits of the
  // whole query's digest.
  const auto former = dir_ / name.substr(65);
  stdfs::rename(named, former);

  // This copy also moves the file back to its new name, so the add and the update below already
  // find it there.
  EXPECT_EQ(store_->copy(q_), "tokens");
  EXPECT_EQ(store_->add(q_, "again", true), kDuplicateItem);
  ASSERT_EQ(store_->update(q_, "new tokens"), kSuccess);
  EXPECT_FALSE(stdfs::exists(former));
  EXPECT_TRUE(stdfs::exists(named));
  EXPECT_EQ(store_->copy(q_), "new tokens");

  // Put back under the former name with no read in between, so remove() has to try both names.
  stdfs::rename(named, former);
  EXPECT_EQ(store_->remove(q_), kSuccess);
  EXPECT_TRUE(stdfs::is_empty(dir_));

  // Read once under its former name, the item is found by the removal of
  // its account's items.
  ASSERT_EQ(store_->add(q_, "tokens", true), kSuccess);
  stdfs::rename(named, former);
  // This read is what matters: remove_all matches only names that start with the owner digest and
  // a dash, so it would pass over the former name.
  EXPECT_EQ(store_->copy(q_), "tokens");
  EXPECT_EQ(store_->remove_all(q_.service, q_.account), kSuccess);
  EXPECT_TRUE(stdfs::is_empty(dir_));
}

TEST(FileSecrets, AnItemLargerThan64KiBReadsAsUndecodable) {
  ostravane_testing::XdgHome xdg;
  auto dir = xdg.root() / "secrets";
  auto store = make_file_secret_store(dir);
  auto q = query_named("large");
  // Exactly 65536 bytes is still within the limit.
  ASSERT_EQ(store->add(q, std::string(64 * 1024, 'a'), true), kSuccess);
  EXPECT_EQ(store->copy(q)->size(), 64u * 1024);
  // One byte more, 65537, is written without complaint, since the limit is checked only when
  // reading.
  ASSERT_EQ(store->update(q, std::string(64 * 1024 + 1, 'a')), kSuccess);
  EXPECT_EQ(store->copy(q), std::unexpected(kDecode));
}

// A regular file stands where the parent folder should be. Opening a path below it fails with
// ENOTDIR, which copy and remove report as a missing item, while add has to make the folder and
// reports kIo.
TEST(FileSecrets, AFolderThatCannotBeMadeFailsTheWrite) {
  ostravane_testing::XdgHome xdg;
  ostravane_testing::write_file(xdg.root() / "blocked", "a file");
  auto store = make_file_secret_store(xdg.root() / "blocked" / "secrets");
  auto q = query_named("blocked");
  EXPECT_EQ(store->copy(q), std::unexpected(kItemNotFound));
  EXPECT_EQ(store->add(q, "tokens", true), kIo);
  EXPECT_EQ(store->remove(q), kItemNotFound);
}

TEST(ProcessSecretStore, TheFilesServeWhenAskedForOrWhenNoSessionBusAnswers) {
  // The choice is made once per process: each case runs in a child.
  struct Case {
    // In the two fields after the name, null means that the variable is unset in the child.
    const char* name;
    const char* wanted;
    const char* bus;
  };
  const Case cases[] = {
      {"asked for the files", "file", nullptr},
      {"no session bus", nullptr, nullptr},
      {"a bus that does not answer", nullptr, "unix:path=/nonexistent/ostravane-bus"},
  };
  // Once this process has talked to a bus, a forked child would reuse that
  // connection: the unanswering bus is tried only before.
  const bool bus_used = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  for (const auto& c : cases) {
    // The other two cases can still run: neither gets as far as connecting, one because the files
    // are asked for, the other because no bus is configured.
    if (c.bus && bus_used) continue;
    ostravane_testing::XdgHome xdg;
    auto got = ostravane_testing::run_in_child([&] {
      if (c.wanted) ::setenv("OSTRAVANE_SECRET_STORE", c.wanted, 1);
      if (!c.wanted) ::unsetenv("OSTRAVANE_SECRET_STORE");
      if (c.bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", c.bus, 1);
      // Unsetting the address is not enough, as the store also looks for a socket named "bus" in
      // XDG_RUNTIME_DIR; the fresh folder set there has none.
      if (!c.bus) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::setenv("XDG_RUNTIME_DIR", xdg.root().c_str(), 1);
      auto store = SecretStore::process();
      auto added = store->add(query_named("process"), "tokens", true);
      return std::string(store->backend()) + " " + std::to_string(added);
    });
    EXPECT_EQ(got.status, 0) << c.name;
    // The backend's name, then the status of the add, where 0 is kSuccess.
    EXPECT_EQ(got.text, "file 0") << c.name;
    EXPECT_TRUE(stdfs::is_directory(xdg.data() / "Ostravane" / "secrets")) << c.name;
  }
}

}  // namespace
}  // namespace ostravane_platform
