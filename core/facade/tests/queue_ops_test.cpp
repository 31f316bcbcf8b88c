// Control of the upload queue against the service double: resuming in
// order, retrying only what failed, resuming one paused upload, cancelling
// (refused for edits), pausing a running upload, and the running upload's
// heartbeat on the test's clocks.

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_sync/upload_queue.hpp"
#include "upload_ops_support.hpp"

namespace ostravane_core::testing {
namespace {

using nlohmann::json;

class QueueOpsTest : public UploadOpsTest {
 protected:
  // The names of the new files the double was asked to make, in order.
  std::vector<std::string> created() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      if (r.method == "POST" && r.path.ends_with("/nodes")) {
        out.push_back(json::parse(r.body)["name"].get<std::string>());
      }
    }
    return out;
  }
  std::size_t commits_sent() const {
    std::size_t n = 0;
    for (const auto& r : service.requests()) {
      if (r.method == "POST" && r.path.ends_with("/versions")) ++n;
    }
    return n;
  }
};

TEST_F(QueueOpsTest, ResumeRunsPendingJobsInOrderAndCountsOnlyCommits) {
  EXPECT_EQ(core->resume_uploads().wait(), 0u);
  const auto a = enqueue(new_file_job("a.txt", staged("up-a", "aaa")));
  // Its copy is gone: the run fails for good without a retry.
  const auto b = enqueue(new_file_job("b.txt", fp / "up-missing"));
  const auto c = enqueue(new_file_job("c.txt", staged("up-c", "ccc")));
  const auto paused = enqueue(new_file_job("d.txt", staged("up-d", "ddd")), UploadState::paused);

  auto resumed = core->resume_uploads().wait();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, 2u);
  // b's run gave up before making its node, between a's and c's.
  EXPECT_EQ(created(), (std::vector<std::string>{"a.txt", "c.txt"}));
  EXPECT_EQ(transfer("up-" + std::to_string(b))->state, TransferState::failed);
  // One job at a time: a's commit comes before c's node is asked for.
  std::vector<std::string> steps;
  for (const auto& r : service.requests()) {
    if (r.method == "POST" && (r.path.ends_with("/nodes") || r.path.ends_with("/versions"))) {
      steps.push_back(r.path.ends_with("/nodes") ? "create" : "commit");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"create", "commit", "create", "commit"}));
  EXPECT_FALSE(row(a));
  EXPECT_FALSE(row(c));
  ASSERT_TRUE(row(b));
  EXPECT_EQ(row(b)->state, UploadState::failed);
  EXPECT_EQ(row(paused)->state, UploadState::paused);
  // A resumed job's copy goes with its row; a failed one keeps nothing to keep.
  EXPECT_FALSE(fs::exists(fp / "up-a"));
  EXPECT_TRUE(fs::exists(fp / "up-d"));
  // The claims' lock files go with their rows.
  EXPECT_FALSE(fs::exists(data / "upload-claims" / (std::to_string(a) + ".lock")));
}

TEST_F(QueueOpsTest, RetryRunsOnlyTheRowsThatHadFailed) {
  const auto f1 = enqueue(new_file_job("f1.txt", staged("up-f1", "1")), UploadState::failed);
  const auto waiting = enqueue(new_file_job("p.txt", staged("up-p", "p")));
  const auto f2 = enqueue(new_file_job("f2.txt", staged("up-f2", "2")), UploadState::failed);

  auto retried = core->retry_failed_uploads().wait();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, 2u);
  EXPECT_EQ(created(), (std::vector<std::string>{"f1.txt", "f2.txt"}));
  EXPECT_FALSE(row(f1));
  EXPECT_FALSE(row(f2));
  EXPECT_EQ(row(waiting)->state, UploadState::pending);
  EXPECT_EQ(core->retry_failed_uploads().wait(), 0u);
}

TEST_F(QueueOpsTest, ResumeTransferRunsOnlyAPausedUpload) {
  const auto pending = enqueue(new_file_job("p.txt", staged("up-p", "p")));
  EXPECT_EQ(core->resume_transfer("up-" + std::to_string(pending)).wait(), false);
  EXPECT_EQ(core->resume_transfer("up-999").wait(), false);
  EXPECT_TRUE(service.requests().empty());
  for (const std::string bad : {"down-ver_x", "up-", "up-1x", "7"}) {
    EXPECT_EQ(outcome(core->resume_transfer(bad).wait()), "invalid request: not an upload: " + bad);
  }

  const auto paused = enqueue(new_file_job("q.txt", staged("up-q", "q")), UploadState::paused);
  EXPECT_EQ(core->resume_transfer("up-" + std::to_string(paused)).wait(), true);
  EXPECT_FALSE(row(paused));
  EXPECT_EQ(created(), (std::vector<std::string>{"q.txt"}));
  EXPECT_EQ(row(pending)->state, UploadState::pending);
}

TEST_F(QueueOpsTest, CancellingAnEditIsRefusedAndTheUploadGoesOn) {
  const auto copy = staged("up-edit", "edited");
  gateway.hold_puts();
  auto save = core->save_content(space, file, copy.string(), sample::kVersion);
  ASSERT_TRUE(putting());
  const std::string refused =
      "invalid request: only a new file's upload can be cancelled; pause an edit instead";
  for (const std::string id : {"up-1", "up-77", "down-1", "x"}) {
    EXPECT_EQ(outcome(core->cancel_transfer(id).wait()), refused) << id;
  }
  EXPECT_EQ(core->cancel_upload_for_path(copy.string()).wait(), false);
  EXPECT_EQ(core->cancel_upload_for_path((fp / "nothing").string()).wait(), false);
  gateway.release_puts();
  auto saved = finish(save);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(routes.commits(), 1u);
}

TEST_F(QueueOpsTest, CancellingAPausedNewFileUploadDeletesItsNode) {
  // The first run made the node and was paused before its commit.
  const auto copy = staged("up-new", "new");
  gateway.hold_puts();
  auto create = core->create_file(space, root, "new.txt", copy.string());
  ASSERT_TRUE(putting());
  ASSERT_EQ(core->pause_transfer("up-1"), true);
  EXPECT_EQ(outcome(finish(create)), "cancelled");
  gateway.release_puts();
  auto bound = row(1);
  ASSERT_TRUE(bound && bound->job.node_id);
  const std::string node = bound->job.node_id->str();
  EXPECT_EQ(transfer("up-1")->state, TransferState::paused);
  EXPECT_TRUE(fs::exists(copy));
  auto stopped = core->take_stopped_upload(copy.string());
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->paused);

  EXPECT_EQ(core->cancel_upload_for_path(copy.string()).wait(), true);
  EXPECT_FALSE(row(1));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(transfer("up-1")->state, TransferState::cancelled);
  EXPECT_EQ(routes.trashed(node)["deleted"], true);
  EXPECT_EQ(commits_sent(), 0u);
  // The claim's lock file left by the paused run goes with the row.
  EXPECT_FALSE(fs::exists(data / "upload-claims" / "1.lock"));
  // Gone now: nothing more to cancel, and no error for a row that left.
  EXPECT_EQ(core->cancel_upload_for_path(copy.string()).wait(), false);
}

TEST_F(QueueOpsTest, APauseStopsARunningUploadWithinOneWatchPeriod) {
  const auto copy = staged("up-run", "running");
  gateway.hold_puts();
  auto create = core->create_file(space, root, "run.txt", copy.string());
  ASSERT_TRUE(putting());
  ASSERT_EQ(core->pause_transfer("up-1"), true);
  // One period of the watch on the hand-moved clock ends it.
  clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(eventually([&] { return create.is_finished(); }));
  EXPECT_EQ(outcome(create.wait()), "cancelled");
  EXPECT_EQ(transfer("up-1")->state, TransferState::paused);
  EXPECT_EQ(row(1)->state, UploadState::paused);
  gateway.release_puts();

  // Resumed, it runs to its commit.
  EXPECT_EQ(core->resume_transfer("up-1").wait(), true);
  EXPECT_FALSE(row(1));
  EXPECT_EQ(routes.commits(), 1u);
  EXPECT_EQ(transfer("up-1")->state, TransferState::done);
}

TEST_F(QueueOpsTest, TheHeartbeatRewritesTheTransferRowAtOnceAndEveryPeriod) {
  const auto copy = staged("up-beat", "beating");
  gateway.hold_puts();
  const std::uint64_t start = wall->load();
  auto create = core->create_file(space, root, "beat.txt", copy.string());
  ASSERT_TRUE(putting());
  ASSERT_TRUE(transfer("up-1"));
  EXPECT_EQ(transfer("up-1")->updated_ms, static_cast<std::int64_t>(start));
  // The beat writes the row, then sleeps one period from then: time moves
  // on only once it sleeps, or the period would start after the move.
  const auto beat_asleep = [&] {
    const auto due = clock->now() + ostravane_sync::kUploadHeartbeat;
    return std::ranges::count(clock->deadlines(), due) > 0;
  };
  // Nothing moves while the chunk waits: only the beat writes the row.
  for (int beat = 1; beat <= 3; ++beat) {
    ASSERT_TRUE(eventually(beat_asleep)) << "asleep before beat " << beat;
    *wall += 9'000;
    clock->advance(std::chrono::seconds(9));
    EXPECT_EQ(transfer("up-1")->updated_ms,
              static_cast<std::int64_t>(start + 10'000 * (beat - 1) + 0))
        << "before beat " << beat;
    *wall += 1'000;
    clock->advance(std::chrono::seconds(1));
    const auto expected = static_cast<std::int64_t>(start + 10'000 * beat);
    ASSERT_TRUE(eventually([&] { return transfer("up-1")->updated_ms == expected; }))
        << "beat " << beat;
  }
  gateway.release_puts();
  auto made = finish(create);
  ASSERT_TRUE(made) << made.error();
}

TEST_F(QueueOpsTest, TwoResumesAtOnceRunEachJobOnce) {
  // Two core objects of this process on the one data directory (the
  // application and an extension, say), resuming together.
  auto other = make_core();
  for (int i = 0; i < 4; ++i) {
    enqueue(new_file_job("j" + std::to_string(i) + ".txt",
                         staged("up-j" + std::to_string(i), std::string(20'000 + i, 'j'))));
  }
  gateway.set_latency(std::chrono::milliseconds(5));  // the runs overlap
  auto here = core->resume_uploads();
  auto there = other->resume_uploads();
  auto mine = here.wait();
  auto theirs = there.wait();
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(*mine + *theirs, 4u);
  EXPECT_EQ(routes.commits(), 4u);
  EXPECT_EQ(created().size(), 4u);
}

}  // namespace
}  // namespace ostravane_core::testing
