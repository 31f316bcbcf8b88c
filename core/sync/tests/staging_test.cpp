// Staged copies: which paths discard_staged may remove, and the two sweeps
// with their ages measured against the engine's wall clock.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine_support.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::UploadJob;

const std::string kU = "01HZY3Q0B8J8W6T4Q2N5S7V9X";

void write_file(const fs::path& p, std::string_view text = "staged") {
  std::ofstream(p, std::ios::binary) << text;
}

// Sets a file's modification time to `secs_ago` before the real clock.
void age_mtime(const fs::path& p, int secs_ago) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secs_ago);
  fs::last_write_time(p, when);
}

std::uint64_t real_now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class StagingTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  fs::path fp = dir / "fp-staging";

  void SetUp() override {
    fs::create_directories(fp);
    // The engine's wall clock follows the real one, so that file times
    // (which the test cannot move back for creation) are in its past.
    time.wall->store(real_now_ms());
  }
  void later(std::chrono::milliseconds d) {
    time.wall->fetch_add(static_cast<std::uint64_t>(d.count()));
  }

  void enqueue(const std::string& path) {
    UploadJob job;
    job.space_id = id::SpaceId::from_stored("spc_" + kU + "A");
    job.parent_id = id::NodeId::from_stored("nod_" + kU + "P");
    job.name = "f.txt";
    job.path = path;
    ok(engine->db().with([&job](LocalDb& db) { return db.uploads().enqueue(job, 1); }));
  }
};

TEST_F(StagingTest, DiscardRemovesOnlyARegularFileOfTheOwnStagingFolder) {
  const fs::path outside = tmp / "user-file.txt";
  const fs::path user_fp = tmp / "Documents" / "fp-staging";
  fs::create_directories(user_fp);
  const fs::path in_user_fp = user_fp / "draft.txt";
  const fs::path nested = fp / "sub";
  fs::create_directories(nested);
  const fs::path in_nested = nested / "x.txt";
  const fs::path target = tmp / "linked.txt";
  const fs::path link = fp / "link";
  for (const auto& p : {outside, in_user_fp, in_nested, target}) write_file(p);
  fs::create_symlink(target, link);

  struct Case {
    std::string path;
    fs::path stays;
  } cases[] = {
      {(fp / ".." / ".." / "user-file.txt").string(), outside},  // climbs out
      {(fp / "." / "sub" / ".." / ".." / ".." / "user-file.txt").string(), outside},
      {in_user_fp.string(), in_user_fp},  // the user's folder of that name
      {in_nested.string(), in_nested},    // below the folder
      {link.string(), target},            // a link is not followed
      {(fp / ".." / "fp-staging" / "copy").string(), fp / "copy"},  // spelled with ".."
      {fp.string(), fp},                                            // the folder itself
  };
  write_file(fp / "copy");
  for (const auto& c : cases) {
    discard_staged(dir, c.path);
    EXPECT_TRUE(fs::exists(c.stays)) << c.path;
  }
  EXPECT_TRUE(fs::is_symlink(link));

  const fs::path staged = fp / "3F2A-copy.txt";
  write_file(staged);
  discard_staged(dir, staged.string());
  EXPECT_FALSE(fs::exists(staged));
  discard_staged(dir, staged.string());  // gone already: nothing to say
}

TEST_F(StagingTest, PruneKeepsQueuedCopiesHoweverSpelledAndYoungOnes) {
  const fs::path queued = fp / "queued.bin";
  const fs::path stale = fp / "stale.bin";
  const fs::path young = fp / "young.bin";
  const fs::path future = fp / "future.bin";
  for (const auto& p : {queued, stale, young, future}) write_file(p);
  fs::create_directories(fp / "folder");
  // Rewritten five minutes into the test: young by its modification time.
  fs::last_write_time(young, fs::file_time_type::clock::now() + std::chrono::minutes(5));
  fs::last_write_time(future, fs::file_time_type::clock::now() + std::chrono::hours(1));
  // The queue names the copy through another spelling of the same folder.
  const fs::path alias = tmp / "alias";
  fs::create_directory_symlink(fp, alias);
  enqueue((alias / "queued.bin").string());
  enqueue((fp / "missing.bin").string());

  later(std::chrono::minutes(10) + std::chrono::seconds(1));
  EXPECT_EQ(ok(engine->prune_staged_uploads(fp, std::chrono::minutes(10))), 1u);
  EXPECT_TRUE(fs::exists(queued));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::is_directory(fp / "folder"));

  EXPECT_EQ(ok(engine->prune_staged_uploads(tmp / "no-such-folder", 0ms)), 0u);
}

TEST_F(StagingTest, PruneAgesByTheLaterOfCreationAndModification) {
  const fs::path old_mtime = fp / "copied-with-old-mtime.bin";
  write_file(old_mtime);
  age_mtime(old_mtime, 24 * 3600);  // a copy that kept its source's time
  EXPECT_EQ(ok(engine->prune_staged_uploads(fp, std::chrono::minutes(10))), 0u);
  EXPECT_TRUE(fs::exists(old_mtime));
  later(std::chrono::minutes(11));
  EXPECT_EQ(ok(engine->prune_staged_uploads(fp, std::chrono::minutes(10))), 1u);
  EXPECT_FALSE(fs::exists(old_mtime));
}

TEST_F(StagingTest, PruneFailsOnlyOnTheQueueRead) {
  write_file(fp / "a.bin");
  later(std::chrono::hours(1));
  poison(engine->db());
  auto r = engine->prune_staged_uploads(fp, 0ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::LocalDatabase);
  EXPECT_TRUE(fs::exists(fp / "a.bin"));
}

TEST_F(StagingTest, CleanStagingRemovesFilesModifiedLongerAgoThanTheLimit) {
  const fs::path own = engine->staging_dir();
  const fs::path old = own / "old.part";
  const fs::path edge = own / "edge.part";
  const fs::path fresh = own / "fresh.part";
  for (const auto& p : {old, edge, fresh}) write_file(p);
  age_mtime(old, 7200);
  age_mtime(edge, 3600);
  // Exactly the limit is kept; the wall clock is pinned to the file times.
  const auto edge_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::file_clock::to_sys(fs::last_write_time(edge)).time_since_epoch())
          .count());
  time.wall->store(edge_ms + 3'600'000);
  ok(engine->clean_staging(std::chrono::hours(1)));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(edge));
  EXPECT_TRUE(fs::exists(fresh));

  fs::remove_all(own);
  auto r = engine->clean_staging(std::chrono::hours(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Io);
}

}  // namespace
}  // namespace ostravane_sync::testing
