// Reading a teammate's upload while it is in flight, across processes: the
// uploader (engine A) runs in a forked process on its own data directory and
// the real clock, its upload rate capped; the reader (engine B) materialises
// the file here, on a data directory of its own, while the chunks arrive.
// The reader's runtime clock runs five times faster than real time, so its
// retries and liveness checks come quickly, and its wall clock can be moved
// ahead to age the announcement.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "engine_support.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_sync/clocks.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_sync/transactions.hpp"
#include "ostravane_sync/upload_queue.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/random_bytes.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::SpaceRow;
using ostravane_runtime::ScaledClock;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Gateway;
using ostravane_types::manifest::Manifest;

constexpr std::size_t kFileSize = 40 * 1024 * 1024;
// Bytes per second: the 40 MiB take about 2.5 s, or 5 s for the runs that
// stop the upload half-way.
constexpr std::uint64_t kCap = 16 * 1024 * 1024;
constexpr std::uint64_t kSlowCap = 8 * 1024 * 1024;
constexpr double kReaderSpeed = 5;
constexpr const char* kName = "Take 2.mov";
// The first node the double makes: the new file's.
const std::string kCreated = "nod_01HZY3J5W60000000000000001";
const id::SpaceId kSpaceId = id::SpaceId::from_str(sample::kSpace).value();
const id::NodeId kRootId = id::NodeId::from_str(sample::kRoot).value();

// How the uploader's job ended.
enum ChildExit : int {
  kSucceeded = 10,
  kCancelled = 20,
  kFailed = 30,
  kStillRunning = 40,
  kNoService = 2,
  kNoEngine = 3,
};

using ostravane_testing::random_bytes;

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The file's BLAKE3 digest as the reference tool prints it.
std::string b3sum(const fs::path& path) {
  const std::string command = "b3sum --no-names '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "(b3sum did not start)";
  std::string out;
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
  ::pclose(pipe);
  return out;
}

// Only to learn that the other process or the reader has got somewhere:
// the clocks move on their own.
bool within(std::chrono::seconds limit, const std::function<bool()>& pred) {
  return ostravane_testing::eventually(pred, limit);
}

// Blocks until the task ends, at most `limit` of real time; the cancelled
// error when it had to be aborted.
template <typename T>
T finish(const ostravane_runtime::Task<T>& task, std::chrono::seconds limit) {
  if (!within(limit, [&] { return task.is_finished(); })) {
    ADD_FAILURE() << "the task did not end within " << limit.count() << " s";
    task.abort();
  }
  return task.wait();
}

class IncomingProcesses : public ::testing::Test {
 protected:
  TempDir tmp{"ostravane-incoming-procs"};
  fs::path source = tmp / "source.mov";
  fs::path dir_a = tmp / "a";
  fs::path dir_b = tmp / "b";
  fs::path staged = dir_a / "fp-staging" / kName;

  IncomingProcesses() {
    fs::create_directories(dir_a / "fp-staging");
    std::ofstream(source, std::ios::binary) << random_bytes(kFileSize, 26);
    // The upload takes its staged copy away; the source stays to compare.
    fs::create_hard_link(source, staged);
  }

  // Engine A: uploads the staged file as a new file under the root, with
  // the upload rate capped at `cap`; pauses the upload when told 'p'.
  // Sends its pid first, and the steady time its job ended last.
  int run_uploader(std::uint64_t cap, int port_fd, int command_fd, int report_fd) {
    const pid_t pid = ::getpid();
    if (::write(report_fd, &pid, sizeof pid) != sizeof pid) return kNoService;
    std::uint16_t port = 0;
    if (::read(port_fd, &port, sizeof port) != sizeof port) return kNoService;
    Runtime rt{RuntimeOptions{.worker_threads = 2}};
    auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
    sign_in(*tokens);
    auto engine = SyncEngine::make(
        EngineConfig{.data_dir = dir_a},
        ostravane_apiclient::ApiClient(rt, "http://127.0.0.1:" + std::to_string(port), tokens),
        std::make_shared<RecordingDelegate>());
    if (!engine || !(*engine)->set_transfer_settings(cap, 0, false)) return kNoEngine;
    auto job = rt.spawn(
        stage_upload(*engine, StageRequest{kSpaceId, std::nullopt, kRootId, std::string(kName),
                                           staged, std::nullopt, std::nullopt}));
    // Meanwhile a "p" from the test pauses the upload.
    (void)ostravane_testing::eventually(
        [&] {
          pollfd command{command_fd, POLLIN, 0};
          if (::poll(&command, 1, 5) == 1) {
            char c = 0;
            if (::read(command_fd, &c, 1) == 1 && c == 'p') (void)(*engine)->pause_upload("up-1");
          }
          return job.is_finished();
        },
        90s);
    if (!job.is_finished()) {
      job.abort();
      (void)job.wait();
      return kStillRunning;
    }
    const std::int64_t ended = steady_ns();
    if (::write(report_fd, &ended, sizeof ended) != sizeof ended) return kNoService;
    auto result = job.wait();
    if (result) return kSucceeded;
    return result.error().kind() == Kind::Cancelled ? kCancelled : kFailed;
  }

  // One run: the uploader forked (before this test starts any thread), the
  // double here, and engine B reading the new file once its upload has
  // been announced and reported on.
  struct Run {
    int port_pipe[2]{-1, -1};
    int command_pipe[2]{-1, -1};
    int report_pipe[2]{-1, -1};
    std::unique_ptr<ostravane_testing::Child> child;
    pid_t pid = -1;
    std::unique_ptr<ostravane_testing::ServiceDouble> service;
    std::unique_ptr<ApiRoutes> routes;
    std::unique_ptr<Gateway> gateway;
    // The reader's wall clock is the real one plus this skew.
    std::shared_ptr<std::atomic<std::int64_t>> skew =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::unique_ptr<Runtime> rt;
    std::shared_ptr<SyncEngine> engine;
    id::NodeId node;

    ~Run() {
      if (child && !child->try_wait()) ::kill(pid, SIGKILL);
      child.reset();
      engine.reset();
      rt.reset();
      for (int* p : {port_pipe, command_pipe, report_pipe}) {
        for (int i = 0; i < 2; ++i) {
          if (p[i] >= 0) ::close(p[i]);
        }
      }
    }

    void command(char c) { EXPECT_EQ(::write(command_pipe[1], &c, 1), 1); }
    // GETs of a chunk the gateway did not hold yet: the reader waited.
    std::size_t misses() const {
      std::size_t n = 0;
      for (const auto& h : gateway->hits()) n += h.method == "GET" && h.status == 404;
      return n;
    }
  };

  void start(Run& run, std::uint64_t cap) {
    for (int* p : {run.port_pipe, run.command_pipe, run.report_pipe}) {
      if (::pipe(p) != 0) std::abort();
    }
    run.child = std::make_unique<ostravane_testing::Child>([&] {
      return run_uploader(cap, run.port_pipe[0], run.command_pipe[0], run.report_pipe[1]);
    });
    ASSERT_TRUE(run.child->started());
    ASSERT_EQ(::read(run.report_pipe[0], &run.pid, sizeof run.pid),
              static_cast<ssize_t>(sizeof run.pid));

    run.service = std::make_unique<ostravane_testing::ServiceDouble>();
    run.routes = std::make_unique<ApiRoutes>(*run.service);
    run.gateway = std::make_unique<Gateway>(*run.service, *run.routes);
    const std::uint16_t port = run.service->port();
    ASSERT_EQ(::write(run.port_pipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));

    // Announced and reported on once: the announcement is fresh.
    auto reported = [&] {
      const auto n = run.routes->node(kCreated);
      return n.is_object() && n.contains("incoming") &&
             n["incoming"]["updated_at"] != "2024-03-05T14:07:09Z";
    };
    ASSERT_TRUE(within(30s, reported));
    ASSERT_EQ(run.routes->commits(), 0u);

    run.rt = std::make_unique<Runtime>(
        RuntimeOptions{.worker_threads = 2, .clock = std::make_shared<ScaledClock>(kReaderSpeed)});
    auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
    sign_in(*tokens);
    ostravane_apiclient::ApiClient api(*run.rt, run.service->base_url(), tokens);
    run.engine = ok(SyncEngine::make(EngineConfig{.data_dir = dir_b,
                                                  .wall_ms =
                                                      [skew = run.skew] {
                                                        return static_cast<std::uint64_t>(
                                                            static_cast<std::int64_t>(now_ms()) +
                                                            skew->load());
                                                      }},
                                     api, std::make_shared<RecordingDelegate>()));
    // B's mirror knows the file as the service describes it now: no head
    // version, an upload in flight.
    run.node = id::NodeId::from_str(kCreated).value();
    auto info = ok(run.rt->block_on(ostravane_apiclient::node(api, kSpaceId, run.node)));
    ASSERT_TRUE(info.incoming);
    ASSERT_FALSE(info.head_version_id);
    ok(run.engine->db().with([](LocalDb& db) {
      return db.spaces().upsert(
          SpaceRow{.id = kSpaceId, .name = "Film", .root_node_id = kRootId, .journal_seq = 0});
    }));
    model::NodeInfo root{.id = kRootId, .space_id = kSpaceId, .name = ""};
    root.kind = model::NodeKind::dir;
    ok(transactions::node_row(run.engine->db(), root, 1));
    ok(transactions::node_row(run.engine->db(), info, 1));
  }

  ostravane_runtime::Task<Result<fs::path>> materialize(Run& run) {
    return run.rt->spawn(run.engine->materialize(run.node, std::nullopt, std::nullopt));
  }
};

// The double's incoming download ticket follows the node's announcement:
// the announced manifest while it stands, 404 once it is withdrawn, names a
// manifest never announced, or the node is deleted; a manifest given to
// set_incoming comes first.
class IncomingTicketRoute : public EngineTest {
 protected:
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  id::NodeId node = id::NodeId::from_str(sample::kNode).value();

  IncomingTicketRoute() { sign_in(*tokens); }

  Manifest manifest_of(const std::string& bytes) {
    return ostravane_types::json::read<Manifest>(gateway.manifest_of({gateway.store(bytes)}).dump())
        .value();
  }
  Result<model::DownloadTicket> ticket() {
    return rt.block_on(ostravane_apiclient::incoming_download_ticket(api(), kSpaceId, node));
  }
};

TEST_F(IncomingTicketRoute, AnswersTheAnnouncedManifestUntilItIsGone) {
  const Manifest first = manifest_of(random_bytes(3000, 1));
  const Manifest second = manifest_of(random_bytes(2000, 2));
  EXPECT_EQ(ticket().error().kind(), Kind::NotFound);  // nothing announced

  ok(rt.block_on(
      ostravane_apiclient::announce_incoming(api(), kSpaceId, node, first, std::nullopt)));
  EXPECT_EQ(ok(ticket()).manifest.hash(), first.hash());
  ok(rt.block_on(
      ostravane_apiclient::announce_incoming(api(), kSpaceId, node, second, std::nullopt)));
  EXPECT_EQ(ok(ticket()).manifest.hash(), second.hash());  // the latest announcement

  // Replaced by a manifest never announced: nothing to hand out.
  routes.edit_node(sample::kNode, [](nlohmann::json& n) {
    n["incoming"]["manifest_hash"] = std::string(64, 'a');
  });
  EXPECT_EQ(ticket().error().kind(), Kind::NotFound);

  // A manifest set on the gateway wins over the announcement.
  ok(rt.block_on(
      ostravane_apiclient::announce_incoming(api(), kSpaceId, node, first, std::nullopt)));
  gateway.set_incoming(sample::kSpace, sample::kNode,
                       gateway.manifest_of({second.chunks[0].hash.to_hex()}));
  EXPECT_EQ(ok(ticket()).manifest.hash(), second.hash());
  gateway.clear_incoming(sample::kSpace, sample::kNode);
  EXPECT_EQ(ok(ticket()).manifest.hash(), first.hash());

  ok(rt.block_on(ostravane_apiclient::end_incoming(api(), kSpaceId, node, first.hash())));
  EXPECT_EQ(ticket().error().kind(), Kind::NotFound);  // withdrawn

  ok(rt.block_on(
      ostravane_apiclient::announce_incoming(api(), kSpaceId, node, first, std::nullopt)));
  routes.edit_node(sample::kNode, [](nlohmann::json& n) { n["deleted"] = true; });
  EXPECT_EQ(ticket().error().kind(), Kind::NotFound);  // deleted, announcement and all
}

TEST_F(IncomingProcesses, TheReaderCopiesTheFileAsItArrivesAndEndsSoonAfterTheLastChunk) {
  Run run;
  start(run, kCap);
  if (HasFatalFailure()) return;
  auto copy = materialize(run);
  auto copied = finish(copy, 90s);
  const std::int64_t copied_at = steady_ns();
  ASSERT_TRUE(copied) << error_text(copied);

  std::int64_t uploaded_at = 0;
  ASSERT_EQ(::read(run.report_pipe[0], &uploaded_at, sizeof uploaded_at),
            static_cast<ssize_t>(sizeof uploaded_at));
  EXPECT_EQ(run.child->wait(), kSucceeded);
  EXPECT_EQ(run.routes->commits(), 1u);
  EXPECT_GT(run.misses(), 0u);  // it read ahead of the upload and waited
  // Done soon after the uploader's end (its last chunk, then the commit):
  // the reader retries a missing chunk every 250 ms of its clock, then
  // writes the last slice. The bound leaves room for a loaded machine;
  // the upload itself takes longer.
  EXPECT_LT(copied_at - uploaded_at, std::chrono::nanoseconds(3s).count());
  const auto versions = run.routes->versions(kCreated);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(copied->filename().string(),
            "incoming-" + versions[0]["manifest_hash"].get<std::string>());
  EXPECT_EQ(fs::file_size(*copied), kFileSize);
  EXPECT_EQ(b3sum(*copied), b3sum(source));
}

TEST_F(IncomingProcesses, AnUploadPausedByItsUserEndsTheReadAsCancelled) {
  Run run;
  start(run, kSlowCap);
  if (HasFatalFailure()) return;
  auto copy = materialize(run);
  ASSERT_TRUE(within(20s, [&] { return run.misses() > 0; }));  // waiting for a chunk in flight
  run.command('p');
  EXPECT_EQ(run.child->wait(), kCancelled);
  EXPECT_FALSE(run.routes->node(kCreated).contains("incoming"));  // withdrawn

  auto copied = finish(copy, 90s);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind(), Kind::NotFound);
  EXPECT_NE(
      copied.error().to_string().find(std::string("the upload of ") + kName + " was cancelled"),
      std::string::npos)
      << copied.error().to_string();
  EXPECT_EQ(run.routes->commits(), 0u);
}

TEST_F(IncomingProcesses, AnUploaderKilledMidUploadEndsTheReadAsStalledOnceTheLimitPasses) {
  Run run;
  start(run, kSlowCap);
  if (HasFatalFailure()) return;
  auto copy = materialize(run);
  ASSERT_TRUE(within(20s, [&] { return run.misses() > 0; }));
  ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
  EXPECT_EQ(run.child->wait(), 128 + SIGKILL);

  // The announcement stays, no longer reported on; within the limit the
  // reader goes on waiting.
  const std::size_t reads = run.routes->node_reads(kCreated);
  ASSERT_TRUE(within(20s, [&] { return run.routes->node_reads(kCreated) > reads; }));
  EXPECT_FALSE(copy.is_finished());
  ASSERT_TRUE(run.routes->node(kCreated).contains("incoming"));

  // Past the limit by the reader's wall clock: the next check ends the read.
  run.skew->store(std::chrono::milliseconds(92s).count());  // the limit is 90 s
  auto copied = finish(copy, 90s);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind(), Kind::Network);
  EXPECT_NE(copied.error().to_string().find(std::string("Ana Novak's upload of ") + kName +
                                            " has stalled"),
            std::string::npos)
      << copied.error().to_string();
}

}  // namespace
}  // namespace ostravane_sync::testing
