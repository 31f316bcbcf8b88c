// The upload queue shared by processes: forked core objects on one data
// directory resume the same queue against one service double. A job never
// runs in two of them at once, and a job whose runner was killed is run by
// the next resume elsewhere.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "ops_support.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_testing/child.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/gateway.hpp"

namespace ostravane_core::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostravane_localdb::LocalDb;
using ostravane_localdb::UploadJob;
using ostravane_testing::Child;
using ostravane_testing::eventually;
using ostravane_testing::Gateway;
namespace sample = ostravane_testing::sample;

// A pipe that carries a few bytes one way.
struct Pipe {
  int fds[2]{-1, -1};
  Pipe() {
    if (::pipe(fds) != 0) std::abort();
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  template <class T>
  void put(const T& v) {
    (void)!::write(fds[1], &v, sizeof v);
  }
  template <class T>
  bool get(T& v) {
    return ::read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v);
  }
};

class QueueProcesses : public ::testing::Test {
 protected:
  TempDir tmp{"ostravane-queue-procs"};
  fs::path data = tmp / "data";
  fs::path fp = data / "fp-staging";

  QueueProcesses() { fs::create_directories(fp); }

  // Queues new files "f{i}.txt" under the sample root, each with its own
  // staged copy; written straight into the shared database.
  void queue_files(int n) {
    auto db = LocalDb::open((data / "state.db").string());
    ASSERT_TRUE(db) << db.error().to_string();
    for (int i = 0; i < n; ++i) {
      const fs::path copy = fp / ("up-" + std::to_string(i));
      std::ofstream(copy, std::ios::binary) << std::string(40'000 + i, static_cast<char>('a' + i));
      UploadJob job;
      job.space_id = *id::SpaceId::from_str(sample::kSpace);
      job.parent_id = *id::NodeId::from_str(sample::kRoot);
      job.name = "f" + std::to_string(i) + ".txt";
      job.path = copy.string();
      ASSERT_TRUE(db->uploads().enqueue(job, 1));
    }
  }

  // A child: waits for the double's port, then for each command byte 'r'
  // resumes the queue through a core object of its own and reports the
  // count back ('q' ends it). It first reports its pid.
  int resumer(Pipe& port_in, Pipe& commands, Pipe& results) {
    results.put(static_cast<std::int64_t>(::getpid()));
    std::uint16_t port = 0;
    if (!port_in.get(port)) return 2;
    auto clock = std::make_shared<ostravane_runtime::ManualClock>();
    ostravane_runtime::Runtime runtime{
        ostravane_runtime::RuntimeOptions{.worker_threads = 2, .clock = clock}};
    auto core =
        OstravaneCore::make("http://127.0.0.1:" + std::to_string(port), data.string(),
                            std::make_shared<RecordingTokenStore>(signed_in_session()),
                            std::make_shared<RecordingHostDelegate>(), {.runtime = &runtime});
    if (!core) return 3;
    for (char c = 0; commands.get(c) && c == 'r';) {
      auto count = (*core)->resume_uploads().wait();
      results.put(static_cast<std::int64_t>(count ? *count : -1));
    }
    return 0;
  }

  // For every node the double made: how many versions were committed to it.
  static std::vector<std::size_t> versions_per_node(const ServiceDouble& service,
                                                    const ApiRoutes& routes) {
    std::set<std::string> nodes;
    for (const auto& r : service.requests()) {
      auto p = ostravane_testing::match_path("/v1/spaces/{}/nodes/{}/versions", r.path);
      if (r.method == "POST" && p) nodes.insert((*p)[1]);
    }
    std::vector<std::size_t> out;
    for (const auto& n : nodes) out.push_back(routes.versions(n).size());
    return out;
  }
};

TEST_F(QueueProcesses, TwoResumersCommitEveryJobExactlyOnce) {
  constexpr int kJobs = 6;
  Pipe port_a, port_b, cmd_a, cmd_b, res_a, res_b;
  // Forked before this test starts any thread.
  Child a([&] { return resumer(port_a, cmd_a, res_a); });
  Child b([&] { return resumer(port_b, cmd_b, res_b); });
  ASSERT_TRUE(a.started() && b.started());
  std::int64_t pid = 0;
  ASSERT_TRUE(res_a.get(pid) && res_b.get(pid));

  queue_files(kJobs);
  ServiceDouble service(0, 2);
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  gateway.set_latency(5ms);  // the runs overlap
  const std::uint16_t port = service.port();
  port_a.put(port);
  port_b.put(port);
  cmd_a.put('r');
  cmd_b.put('r');
  std::int64_t done_a = -1, done_b = -1;
  ASSERT_TRUE(res_a.get(done_a) && res_b.get(done_b));
  cmd_a.put('q');
  cmd_b.put('q');
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);

  EXPECT_EQ(done_a + done_b, kJobs) << done_a << " + " << done_b;
  EXPECT_EQ(routes.commits(), static_cast<std::size_t>(kJobs));
  const auto per_node = versions_per_node(service, routes);
  EXPECT_EQ(per_node, std::vector<std::size_t>(kJobs, 1));
  auto db = LocalDb::open((data / "state.db").string());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->uploads().counts()->pending, 0u);
}

TEST_F(QueueProcesses, AJobWhoseRunnerWasKilledRunsInTheNextResumeElsewhere) {
  Pipe port_a, port_b, cmd_a, cmd_b, res_a, res_b;
  Child a([&] { return resumer(port_a, cmd_a, res_a); });
  Child b([&] { return resumer(port_b, cmd_b, res_b); });
  ASSERT_TRUE(a.started() && b.started());
  std::int64_t pid_a = 0, pid_b = 0;
  ASSERT_TRUE(res_a.get(pid_a) && res_b.get(pid_b));

  queue_files(1);
  ServiceDouble service;
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  gateway.hold_puts();
  const std::uint16_t port = service.port();
  port_a.put(port);
  port_b.put(port);
  // A takes the job and hangs in its first chunk, holding the claim.
  cmd_a.put('r');
  ASSERT_TRUE(eventually([&] { return gateway.count("PUT") > 0; }));
  // Meanwhile B leaves it alone.
  std::int64_t done_b = -1;
  cmd_b.put('r');
  ASSERT_TRUE(res_b.get(done_b));
  EXPECT_EQ(done_b, 0);

  ASSERT_EQ(::kill(static_cast<pid_t>(pid_a), SIGKILL), 0);
  EXPECT_EQ(a.wait(), 128 + SIGKILL);
  gateway.release_puts();
  cmd_b.put('r');
  ASSERT_TRUE(res_b.get(done_b));
  EXPECT_EQ(done_b, 1);
  cmd_b.put('q');
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(routes.commits(), 1u);
  EXPECT_EQ(versions_per_node(service, routes), std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace ostravane_core::testing
