// The upload queue across processes: a job runs in a forked process on its
// own engine and hand-moved clock, over the same data directory (a real
// SQLite file); this process pauses it, cancels it or saves over it through
// the queue row alone, and the runner stops at its stop watch's next look.
// Then two processes saving at once, round after round.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine_support.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/random_bytes.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::TransferState;
using ostravane_localdb::UploadState;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Gateway;

using ostravane_testing::random_bytes;

const id::SpaceId kSpaceId = id::SpaceId::from_str(sample::kSpace).value();
const id::NodeId kRootId = id::NodeId::from_str(sample::kRoot).value();
const id::NodeId kFileId = id::NodeId::from_str(sample::kNode).value();
const id::VersionId kHeadId = id::VersionId::from_str(sample::kVersion).value();

StageRequest request_for(bool new_file, const fs::path& staged) {
  if (new_file) {
    return StageRequest{kSpaceId, std::nullopt, kRootId,     std::string("Take 2.mov"),
                        staged,   std::nullopt, std::nullopt};
  }
  return StageRequest{kSpaceId, kFileId, std::nullopt, std::nullopt, staged, kHeadId, std::nullopt};
}

// An engine over `dir` signed in as the double's sample user, talking to
// the service at `url`.
Result<std::shared_ptr<SyncEngine>> signed_in_engine(Runtime& rt, const fs::path& dir,
                                                     const std::string& url) {
  auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
  sign_in(*tokens);
  return SyncEngine::make(EngineConfig{.data_dir = dir},
                          ostravane_apiclient::ApiClient(rt, url, tokens),
                          std::make_shared<RecordingDelegate>());
}

// How the forked runner's job ended.
enum ChildExit : int {
  kSucceeded = 10,
  kCancelled = 20,
  kFailed = 30,
  kStillRunning = 40,  // not stopped one watch period after the change
  kNoService = 2,
  kNoEngine = 3,
};

// What this process does to the running job.
enum class Action { pause, cancel_new_file, cancel_edit, save_newer };

class UploadProcesses : public ::testing::Test {
 protected:
  TempDir tmp{"ostravane-upload-procs"};
  fs::path dir = tmp / "data";
  fs::path staged = dir / "fp-staging" / "saved";

  UploadProcesses() {
    fs::create_directories(dir / "fp-staging");
    std::ofstream(staged, std::ios::binary) << random_bytes(300'000, 21);
  }

  // The runner: stages the save on an engine of its own and, told to,
  // moves its clock by one watch period ('t') or just waits ('w'), then
  // tells how the job ended.
  int run_child(bool new_file, int port_fd, int command_fd) {
    std::uint16_t port = 0;
    if (::read(port_fd, &port, sizeof port) != sizeof port) return kNoService;
    TestClocks time;
    Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = time.manual}};
    // The wall clock stays the real one: this process lists the runner's
    // transfer rows by their age.
    auto engine = signed_in_engine(rt, dir, "http://127.0.0.1:" + std::to_string(port));
    if (!engine) return kNoEngine;
    auto job = rt.spawn(stage_upload(*engine, request_for(new_file, staged)));
    char command = 0;
    if (::read(command_fd, &command, 1) != 1) return kNoService;
    if (command == 't') time.manual->advance(kStopWatchPeriod);
    if (!ostravane_testing::eventually([&] { return job.is_finished(); }, 20s)) {
      job.abort();
      (void)job.wait();
      return kStillRunning;
    }
    auto result = job.wait();
    if (result) return kSucceeded;
    return result.error().kind() == Kind::Cancelled ? kCancelled : kFailed;
  }

  struct Seen {
    int child = -1;
    std::optional<ostravane_localdb::UploadJobState> row;
    std::optional<TransferState> transfer;
    bool copy_kept = false;
    std::size_t commits = 0;
    std::string head;
    std::optional<id::NodeId> node;  // the row's node while the job ran
    Result<void> action_result;
    std::optional<SubmitOutcome> newer;
    bool node_on_service = false;
  };

  Seen run(bool new_file, Action action) {
    int port_pipe[2];
    int command_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(command_pipe) != 0) std::abort();
    // Forked before this test starts any thread.
    ostravane_testing::Child child(
        [&] { return run_child(new_file, port_pipe[0], command_pipe[0]); });
    EXPECT_TRUE(child.started());

    Seen seen;
    ostravane_testing::ServiceDouble service;
    ApiRoutes routes{service};
    Gateway gateway{service, routes};
    // The runner's first chunk waits at the gateway: its job is mid-upload
    // for as long as this test wants. Later chunks pass.
    gateway.fault("", Gateway::Fault::delayed(0ms, "hold", 1));
    const std::uint16_t port = service.port();
    EXPECT_EQ(::write(port_pipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    EXPECT_TRUE(ostravane_testing::eventually([&] { return gateway.in_flight() > 0; }, 30s));

    Runtime rt;
    auto engine = ok(signed_in_engine(rt, dir, service.base_url()));
    auto before = ok(engine->db().with([](LocalDb& db) { return db.uploads().job(1); }));
    if (before) seen.node = before->job.node_id;

    char command = 't';
    switch (action) {
      case Action::pause:
        if (auto paused = engine->pause_upload("up-1"); !paused) {
          seen.action_result = std::unexpected(paused.error());
        } else {
          EXPECT_TRUE(*paused);
        }
        break;
      case Action::cancel_new_file:
      case Action::cancel_edit:
        if (auto cancelled = rt.block_on(engine->cancel_upload("up-1")); !cancelled) {
          seen.action_result = std::unexpected(cancelled.error());
        } else {
          EXPECT_TRUE(*cancelled);
        }
        if (action == Action::cancel_edit) {
          // Refused: the upload goes on to its end.
          service.open_gate("hold");
          command = 'w';
        }
        break;
      case Action::save_newer: {
        const fs::path newer = dir / "fp-staging" / "newer";
        std::ofstream(newer, std::ios::binary) << random_bytes(200'000, 22);
        auto saved = rt.block_on(stage_upload(engine, request_for(false, newer)));
        if (saved) {
          seen.newer = *saved;
        } else {
          seen.action_result = std::unexpected(saved.error());
        }
        break;
      }
    }
    EXPECT_EQ(::write(command_pipe[1], &command, 1), 1);
    seen.child = child.wait();
    service.open_gate("hold");
    for (int fd : {port_pipe[0], port_pipe[1], command_pipe[0], command_pipe[1]}) ::close(fd);

    seen.row = ok(engine->db().with([](LocalDb& db) { return db.uploads().job(1); }));
    for (const auto& r : ok(engine->board()->list())) {
      if (r.id == "up-1") seen.transfer = r.state;
    }
    seen.copy_kept = fs::exists(staged);
    seen.commits = routes.commits();
    if (const auto head = routes.node(sample::kNode)["head_version_id"]; head.is_string()) {
      seen.head = head.get<std::string>();
    }
    if (seen.node) {
      seen.node_on_service =
          rt.block_on(ostravane_apiclient::node(engine->api(), kSpaceId, *seen.node)).has_value();
    }
    return seen;
  }
};

TEST_F(UploadProcesses, APauseStopsTheOtherRunnerAndKeepsRowAndCopy) {
  auto seen = run(false, Action::pause);
  ASSERT_TRUE(seen.action_result);
  EXPECT_EQ(seen.child, kCancelled);
  ASSERT_TRUE(seen.row);
  EXPECT_EQ(seen.row->state, UploadState::paused);
  EXPECT_EQ(seen.transfer, TransferState::paused);
  EXPECT_TRUE(seen.copy_kept);
  EXPECT_EQ(seen.commits, 0u);
}

TEST_F(UploadProcesses, CancellingANewFileRemovesRowCopyAndNode) {
  auto seen = run(true, Action::cancel_new_file);
  ASSERT_TRUE(seen.action_result) << error_text(seen.action_result);
  EXPECT_EQ(seen.child, kCancelled);
  EXPECT_FALSE(seen.row);
  EXPECT_EQ(seen.transfer, TransferState::cancelled);
  EXPECT_FALSE(seen.copy_kept);
  ASSERT_TRUE(seen.node);  // the runner had made it
  EXPECT_FALSE(seen.node_on_service);
  EXPECT_EQ(seen.commits, 0u);
}

TEST_F(UploadProcesses, CancellingAnEditIsRefusedAndTheUploadGoesOn) {
  auto seen = run(false, Action::cancel_edit);
  ASSERT_FALSE(seen.action_result);
  EXPECT_NE(seen.action_result.error().to_string().find(
                "only a new file's upload can be cancelled; pause an edit instead"),
            std::string::npos);
  EXPECT_EQ(seen.child, kSucceeded);
  EXPECT_FALSE(seen.row);
  EXPECT_EQ(seen.transfer, TransferState::done);
  EXPECT_EQ(seen.commits, 1u);
}

TEST_F(UploadProcesses, ANewerSaveHereStopsTheOlderThere) {
  auto seen = run(false, Action::save_newer);
  ASSERT_TRUE(seen.action_result) << error_text(seen.action_result);
  EXPECT_EQ(seen.child, kCancelled);
  EXPECT_FALSE(seen.row);
  EXPECT_EQ(seen.transfer, TransferState::cancelled);
  EXPECT_FALSE(seen.copy_kept);  // the older copy went with its row
  EXPECT_EQ(seen.commits, 1u);
  ASSERT_TRUE(seen.newer);
  EXPECT_EQ(seen.head, seen.newer->version.id.str());
}

// Two processes save at once over one data directory, each opening and
// closing an engine per round (two connections on state.db each): a new
// file of their own and an edit of the same file. Every commit either
// process made must be in the database afterwards: no row outlives its
// save, and no content is committed twice (a lost "sent" mark makes the
// next run commit again).
class SavingProcesses : public ::testing::Test {
 protected:
  TempDir tmp{"ostravane-saving-procs"};
  fs::path dir = tmp / "data";
  static constexpr int kRounds = 20;

  SavingProcesses() { fs::create_directories(dir / "fp-staging"); }

  // One line per save: "new {node} {version}", "edit {version}",
  // "edit cancelled", or "fail {what}".
  static int saver(const fs::path& dir, char who, int port_fd, int out_fd) {
    std::uint16_t port = 0;
    if (::read(port_fd, &port, sizeof port) != sizeof port) return kNoService;
    std::string lines;
    for (int round = 0; round < kRounds; ++round) {
      Runtime rt;
      auto engine = signed_in_engine(rt, dir, "http://127.0.0.1:" + std::to_string(port));
      if (!engine) {
        lines += "fail engine in round " + std::to_string(round) + ": " +
                 engine.error().to_string() + "\n";
        break;
      }
      const std::string tag = std::string(1, who) + "-" + std::to_string(round);
      const fs::path fresh = dir / "fp-staging" / ("new-" + tag);
      std::ofstream(fresh, std::ios::binary) << "new file " << tag;
      StageRequest create{kSpaceId, std::nullopt, kRootId,     tag + ".bin",
                          fresh,    std::nullopt, std::nullopt};
      auto made = rt.block_on(stage_upload(*engine, create));
      if (made) {
        lines += "new " + made->node.id.str() + " " + made->version.id.str() + "\n";
      } else {
        lines += "fail new " + made.error().to_string() + "\n";
      }
      const fs::path edited = dir / "fp-staging" / ("edit-" + tag);
      std::ofstream(edited, std::ios::binary) << "edit " << tag;
      auto saved = rt.block_on(stage_upload(*engine, request_for(false, edited)));
      if (saved) {
        lines += "edit " + saved->version.id.str() + "\n";
      } else if (saved.error().kind() == Kind::Cancelled) {
        lines += "edit cancelled\n";  // replaced by the other process's save
      } else {
        lines += "fail edit " + saved.error().to_string() + "\n";
      }
    }
    std::string_view rest = lines;
    while (!rest.empty()) {
      const auto n = ::write(out_fd, rest.data(), rest.size());
      if (n <= 0) return kFailed;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }
};

TEST_F(SavingProcesses, EveryCommitIsKeptAndNoneIsMadeTwice) {
  int port_pipe[2][2];
  int out_pipe[2][2];
  for (int i = 0; i < 2; ++i) {
    if (::pipe(port_pipe[i]) != 0 || ::pipe(out_pipe[i]) != 0) std::abort();
  }
  // Forked before this test starts any thread.
  ostravane_testing::Child a([&] { return saver(dir, 'a', port_pipe[0][0], out_pipe[0][1]); });
  ostravane_testing::Child b([&] { return saver(dir, 'b', port_pipe[1][0], out_pipe[1][1]); });
  ASSERT_TRUE(a.started() && b.started());
  for (int i = 0; i < 2; ++i) {
    ::close(port_pipe[i][0]);
    ::close(out_pipe[i][1]);
  }

  ostravane_testing::ServiceDouble service;
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  const std::uint16_t port = service.port();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(::write(port_pipe[i][1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(port_pipe[i][1]);
  }
  std::string out[2];
  for (int i = 0; i < 2; ++i) {
    char buf[4096];
    for (ssize_t n; (n = ::read(out_pipe[i][0], buf, sizeof buf)) > 0;) {
      out[i].append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[i][0]);
  }
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);

  std::size_t committed = 0;
  std::vector<std::string> edits;
  for (const auto& text : out) {
    std::istringstream lines(text);
    for (std::string kind, first, second; lines >> kind >> first;) {
      if (kind == "fail") {
        std::string why;
        std::getline(lines, why);
        ADD_FAILURE() << first << why;
      } else if (kind == "new") {
        lines >> second;
        ++committed;
        // The new file holds exactly the one version its save made.
        const auto versions = routes.versions(first);
        ASSERT_EQ(versions.size(), 1u) << first << ": " << versions.dump();
        EXPECT_EQ(versions[0]["id"], second);
      } else if (first != "cancelled") {
        ++committed;
        edits.push_back(first);
      }
    }
  }
  EXPECT_GE(committed, std::size_t{2} * kRounds);  // every new file at least
  EXPECT_EQ(routes.commits(), committed);
  // The edited file: its first version and one for each edit that landed.
  const auto versions = routes.versions(sample::kNode);
  EXPECT_EQ(versions.size(), 1 + edits.size()) << versions.dump();
  for (const auto& v : edits) {
    EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const nlohmann::json& got) {
      return got["id"] == v;
    })) << v;
  }

  // No row outlives its save.
  Runtime rt;
  auto engine = ok(signed_in_engine(rt, dir, service.base_url()));
  EXPECT_EQ(ok(engine->db().with([](LocalDb& db) { return db.uploads().queued_paths(); })),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace ostravane_sync::testing
