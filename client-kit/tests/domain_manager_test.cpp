/*
 * Exercises DomainManager's sync, remove_all, root_url, item_url, evict_all and signal against a
 * ProviderHost started on a temporary directory. A test usually registers domains straight through
 * ProviderManager, clears the host's record, runs an operation to completion and compares the
 * recorded calls with expected text lines. Comparing whole lists fixes the order of platform calls
 * as well as their presence, while domains() shows what is left registered. Failures are injected
 * per call kind and have to be armed after the registration step, which makes platform calls of
 * its own.
 */
#include "ostravane_kit/domain_manager.hpp"

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ostravane_platform/provider_host.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace ostravane_platform;
using ostravane_ffi::FfiSpace;
using ostravane_kit::DomainManager;

// Runs one operation to its end on an executor of this thread.
template <class T>
T run(asio::awaitable<T> operation) {
  // The context lives only for this call, so the thread that calls run() is also the one that
  // resumes the coroutine; ResumesOnTheCallersExecutor relies on that. context.run() blocks until
  // the coroutine has completed, even when the platform answers from another thread.
  asio::io_context context;
  std::optional<T> out;
  asio::co_spawn(context, std::move(operation), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out = std::move(value);
  });
  context.run();
  return std::move(*out);
}

void run(asio::awaitable<void> operation) {
  asio::io_context context;
  bool finished = false;
  asio::co_spawn(context, std::move(operation), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    finished = true;
  });
  context.run();
  // Fatal assertions need a function returning void, which is why this stands only in the void
  // overload; it ends this helper, not the calling test.
  ASSERT_TRUE(finished);
}

FfiSpace space(const std::string& id, const std::string& name) {
  FfiSpace s;
  s.id = id;
  s.name = name;
  s.role = "editor";
  s.root_node_id = "root-" + id;
  return s;
}

const char* kind_name(ManagerCallKind kind) {
  switch (kind) {
    case ManagerCallKind::get_domains:
      return "get_domains";
    case ManagerCallKind::add:
      return "add";
    case ManagerCallKind::remove:
      return "remove";
    case ManagerCallKind::remove_all_domains:
      return "remove_all_domains";
    case ManagerCallKind::for_domain:
      return "for_domain";
    case ManagerCallKind::signal_enumerator:
      return "signal_enumerator";
    case ManagerCallKind::user_visible_url:
      return "user_visible_url";
    case ManagerCallKind::evict_item:
      return "evict_item";
    case ManagerCallKind::temporary_directory_url:
      return "temporary_directory_url";
  }
  return "?";
}

const ProviderError kRefused = ProviderError::cocoa(provider_error::kNoPermissionToWrite);

class DomainManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { host = ProviderHost::start({dir.path(), nullptr}); }

  // Registers domains directly, then starts the record afresh.
  void registered(const std::vector<Domain>& domains) {
    // Each add is awaited before the next begins, so the domains are registered in the given
    // order, on which the expected order of removals depends. The promise is created inside the
    // loop because it can be fulfilled only once.
    for (const auto& d : domains) {
      std::promise<void> added;
      ProviderManager::add(d, [&](auto r) {
        EXPECT_TRUE(r);
        added.set_value();
      });
      added.get_future().wait();
    }
    // Drops the adds made above, so calls() begins with the operation under test.
    host->clear_record();
  }

  // The calls since the last clear, as "kind domain detail" lines.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : host->manager_calls()) {
      std::string line = kind_name(c.kind);
      if (!c.domain.empty()) line += " " + c.domain;
      if (!c.detail.empty()) line += " " + c.detail;
      out.push_back(line);
    }
    return out;
  }

  // Asks the platform directly and blocks for the answer. A failed listing reads as an empty one.
  // Tests compare calls() before using this, so a listing made here cannot be among the lines they
  // check.
  std::vector<Domain> domains() const {
    std::promise<std::vector<Domain>> listed;
    ProviderManager::get_domains(
        [&](auto r) { listed.set_value(r.value_or(std::vector<Domain>{})); });
    return listed.get_future().get();
  }

  static Domain domain(const std::string& id, const std::string& name) {
    return {DomainIdentifier(id), name};
  }

  // Declared before host and therefore destroyed after it, so the fixture's hold on the host ends
  // while the directory still exists.
  ostravane_testing::TempDir dir;
  std::shared_ptr<ProviderHost> host;
};

TEST_F(DomainManagerTest, SyncMakesTheDomainsMatchTheSpaces) {
  struct Case {
    const char* what;
    std::vector<Domain> registered;
    std::vector<FfiSpace> spaces;
    std::vector<std::string> calls;
    std::vector<Domain> after;
  };
  // Domains are matched by identifier and compared by name. In the last case a is unchanged and
  // causes no call, old is removed first, then c and b are added in the order of the spaces,
  // skipping a.
  const Case cases[] = {
      {"an empty list removes every domain and adds none",
       {domain("a", "A"), domain("b", "B")},
       {},
       {"get_domains", "remove a 1", "remove b 1"},
       {}},
      {"an unchanged domain causes no call",
       {domain("a", "A")},
       {space("a", "A")},
       {"get_domains"},
       {domain("a", "A")}},
      {"a renamed space is added again under its identifier, nothing removed",
       {domain("a", "A"), domain("b", "B")},
       {space("a", "A"), space("b", "Bee")},
       {"get_domains", "add b Bee"},
       {domain("a", "A"), domain("b", "Bee")}},
      {"a gone space is removed before any domain is added, new ones in list order",
       {domain("old", "Old"), domain("a", "A")},
       {space("c", "C"), space("a", "A"), space("b", "B")},
       {"get_domains", "remove old 1", "add c C", "add b B"},
       {domain("a", "A"), domain("c", "C"), domain("b", "B")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one host, so domains left by the case before would otherwise count as
    // registered in the next one.
    run(DomainManager::remove_all()).value();
    registered(c.registered);
    const auto result = run(DomainManager::sync(c.spaces));
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(domains(), c.after);
    // Each call waited for the one before.
    EXPECT_EQ(host->max_open_calls(), 1);
  }
}

TEST_F(DomainManagerTest, SyncStopsAtTheFirstFailingCallAndKeepsWhatWasDone) {
  registered({domain("x", "X"), domain("y", "Y")});
  host->fail_next(ManagerCallKind::add, kRefused);
  // No rollback follows a failure. x and y are already removed when adding a is refused, and b is
  // never tried, so no domain is left.
  EXPECT_EQ(run(DomainManager::sync({space("a", "A"), space("b", "B")})).error(), kRefused);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"get_domains", "remove x 1", "remove y 1", "add a A"}));
  EXPECT_EQ(domains(), std::vector<Domain>{});

  registered({domain("x", "X"), domain("y", "Y")});
  host->fail_next(ManagerCallKind::remove, kRefused);
  // The refused call is the removal of x, so y is not touched and a is not added; both old domains
  // stay.
  EXPECT_EQ(run(DomainManager::sync({space("a", "A")})).error(), kRefused);
  EXPECT_EQ(calls(), (std::vector<std::string>{"get_domains", "remove x 1"}));
  EXPECT_EQ(domains(), (std::vector<Domain>{domain("x", "X"), domain("y", "Y")}));
  EXPECT_EQ(host->max_open_calls(), 1);
}

TEST_F(DomainManagerTest, FailingDomainListAndRemoveAll) {
  registered({domain("a", "A")});
  host->fail_next(ManagerCallKind::get_domains, kRefused);
  EXPECT_EQ(run(DomainManager::sync({space("b", "B")})).error(), kRefused);
  EXPECT_EQ(calls(), std::vector<std::string>{"get_domains"});
  // Each refusal serves one call, so it is armed again for every operation. root_url hands the
  // listing error on, item_url turns it into an empty optional and evict_all drops it.
  host->fail_next(ManagerCallKind::get_domains, kRefused);
  EXPECT_EQ(run(DomainManager::root_url("a")).error(), kRefused);
  host->fail_next(ManagerCallKind::get_domains, kRefused);
  EXPECT_EQ(run(DomainManager::item_url("a", "n", "root")), std::nullopt);
  host->fail_next(ManagerCallKind::get_domains, kRefused);
  run(DomainManager::evict_all());

  host->fail_next(ManagerCallKind::remove_all_domains, kRefused);
  EXPECT_EQ(run(DomainManager::remove_all()).error(), kRefused);
  EXPECT_EQ(domains().size(), 1u);
  EXPECT_TRUE(run(DomainManager::remove_all()));
  EXPECT_EQ(domains().size(), 0u);
}

TEST_F(DomainManagerTest, RootUrl) {
  registered({domain("a", "A"), domain("b", "B")});
  EXPECT_EQ(run(DomainManager::root_url("a")), host->domain_folder(DomainIdentifier("a")));
  EXPECT_TRUE(fs::is_directory(*run(DomainManager::root_url("a")).value()));
  // No domain, or no manager: no URL and no error.
  EXPECT_EQ(run(DomainManager::root_url("none")), std::nullopt);
  host->set_no_manager(DomainIdentifier("b"), true);
  EXPECT_EQ(run(DomainManager::root_url("b")), std::nullopt);
  // The platform's error passes on unchanged.
  host->fail_next(ManagerCallKind::user_visible_url, kRefused);
  EXPECT_EQ(run(DomainManager::root_url("a")).error(), kRefused);
}

TEST_F(DomainManagerTest, ItemUrlNeverFails) {
  registered({domain("a", "A"), domain("b", "B")});
  // The root node asks for the root container; another node for its id.
  EXPECT_EQ(run(DomainManager::item_url("a", "root-a", "root-a")),
            host->domain_folder(DomainIdentifier("a")));
  EXPECT_EQ(run(DomainManager::item_url("a", "n1", "root-a")), std::nullopt);
  std::vector<std::string> asked;
  for (const auto& line : calls()) {
    if (line.starts_with("user_visible_url")) asked.push_back(line);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"user_visible_url a .root-container",
                                             "user_visible_url a n1"}));
  host->fail_next(ManagerCallKind::user_visible_url, kRefused);
  EXPECT_EQ(run(DomainManager::item_url("a", "root-a", "root-a")), std::nullopt);
  EXPECT_EQ(run(DomainManager::item_url("none", "n", "r")), std::nullopt);
  host->set_no_manager(DomainIdentifier("b"), true);
  EXPECT_EQ(run(DomainManager::item_url("b", "root-b", "root-b")), std::nullopt);
}

TEST_F(DomainManagerTest, EvictAllNeverFails) {
  run(DomainManager::evict_all());
  EXPECT_EQ(calls(), std::vector<std::string>{"get_domains"});

  registered({domain("a", "A"), domain("b", "B"), domain("c", "C")});
  host->set_no_manager(DomainIdentifier("a"), true);
  // Domain a has no manager and so never reaches evict_item, which makes b's eviction the one
  // refused; c must still be evicted after it.
  host->fail_next(ManagerCallKind::evict_item, kRefused);
  run(DomainManager::evict_all());
  EXPECT_EQ(calls(), (std::vector<std::string>{"get_domains", "for_domain a", "for_domain b",
                                               "evict_item b .root-container", "for_domain c",
                                               "evict_item c .root-container"}));
  EXPECT_EQ(host->max_open_calls(), 1);
}

TEST_F(DomainManagerTest, SignalAsksForTheWorkingSetAndNeverFails) {
  registered({domain("a", "A"), domain("b", "B")});
  EXPECT_EQ(DomainManager::domain_identifier("a"), DomainIdentifier("a"));
  DomainManager::signal("a");
  host->set_no_manager(DomainIdentifier("b"), true);
  DomainManager::signal("b");
  DomainManager::signal("none");
  // signal returns without waiting for its calls, so the record is polled. Four lines are due: two
  // for a, and one lookup each for b and none, which have no manager to signal.
  ASSERT_TRUE(ostravane_testing::eventually(
      [&] { return calls().size() == 4 && host->signalled_enumerations() == 1; }));
  EXPECT_EQ(calls(), (std::vector<std::string>{"for_domain a", "signal_enumerator a .working-set",
                                               "for_domain b", "for_domain none"}));
}

// The awaiting coroutine resumes on its own executor, not on the host's
// thread that completed the platform call.
TEST_F(DomainManagerTest, ResumesOnTheCallersExecutor) {
  registered({domain("a", "A")});
  const auto caller = std::this_thread::get_id();
  const auto seen = run([]() -> asio::awaitable<std::thread::id> {
    (void)co_await DomainManager::root_url("a");
    co_return std::this_thread::get_id();
  }());
  EXPECT_EQ(seen, caller);
}

// A plain TEST without the fixture, so SetUp starts no host. sync reports the missing provider,
// item_url gives an empty optional and signal just returns.
TEST(DomainManagerNoHostTest, FailsWithThePlatformsError) {
  const auto error = run(DomainManager::sync({space("a", "A")}));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), ProviderError::file_provider(provider_error::kProviderNotFound));
  EXPECT_EQ(run(DomainManager::item_url("a", "n", "r")), std::nullopt);
  DomainManager::signal("a");
}

}  // namespace
