// Staged copies: which paths discard_staged may remove, and the two sweeps
// with their ages measured against the engine's wall clock.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>
#include <vector>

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

  // Entries removed by someone else while the sweep runs are skipped and
  // the rest of the folder is still swept.
  std::vector<fs::path> many;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(own / ("old-" + std::to_string(i) + ".bin"));
    write_file(many.back());
    age_mtime(many.back(), 7200);
  }
  for (int round = 0; round < 3; ++round) {
    std::thread other([&] {
      for (std::size_t i = many.size(); i-- > 0;) (void)::unlink(many[i].c_str());
    });
    auto swept = engine->clean_staging(std::chrono::hours(1));
    other.join();
    EXPECT_TRUE(swept) << error_text(swept);
    for (const auto& p : many) write_file(p), age_mtime(p, 7200);
  }
  ok(engine->clean_staging(std::chrono::hours(1)));
  for (const auto& p : many) EXPECT_FALSE(fs::exists(p)) << p;

  fs::remove_all(own);
  auto r = engine->clean_staging(std::chrono::hours(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Io);
}

TEST(StagingTemporaries, TheOwnerIsReadFromEitherTemporaryName) {
  const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
      {"ver_01HZY3Q0B8J8W6T4Q2N5S7V9XA.partial4242-7", 4242},
      {"incoming-ab12.partial1-0", 1},
      {"ver_01HZY3Q0B8J8W6T4Q2N5S7V9XA.77-3.part", 77},
      {"ver_01HZY3Q0B8J8W6T4Q2N5S7V9XA", std::nullopt},
      {"nod_01HZY3Q0B8J8W6T4Q2N5S7V9XA-empty", std::nullopt},
      {"x.partial-7", std::nullopt},
      {"x.partial12-", std::nullopt},
      {"x.partial0-1", std::nullopt},
      {"x.partial12x-1", std::nullopt},
      {"x.partial99999999999999999999-1", std::nullopt},
      {".partial12-1", std::nullopt},
      {"x.12.part", std::nullopt},
      {"x.a1-2.part", std::nullopt},
      {"notes.part", std::nullopt},
  };
  for (const auto& [name, owner] : cases) {
    EXPECT_EQ(staging_temporary_owner(name), owner) << name;
  }
}

// A materialisation killed midway leaves its temporary in the staging
// folder; the next engine on the data directory removes those of processes
// that are gone, and keeps those of live ones and every other file.
TEST_F(StagingTest, AStartingEngineRemovesTheTemporariesOfDeadProcesses) {
  const fs::path own = engine->staging_dir();
  // No process has an id above the system's limit.
  pid_t dead = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> dead;
  ASSERT_GT(dead, 0);
  ++dead;
  const auto live = std::to_string(::getpid());
  const auto gone = std::to_string(dead);
  const std::string v = "ver_01HZY3Q0B8J8W6T4Q2N5S7V9XA";
  const std::vector<std::pair<std::string, bool>> files = {
      {v + ".partial" + gone + "-0", false},
      {v + ".partial" + gone + "-12", false},
      {v + "." + gone + "-3.part", false},
      {v + ".partial" + live + "-0", true},
      {v + "." + live + "-1.part", true},
      {v, true},
      {"nod_01HZY3Q0B8J8W6T4Q2N5S7V9XA-empty", true},
      {"notes.part", true},
  };
  for (const auto& [name, kept] : files) write_file(own / name);
  fs::create_directories(own / (v + ".partial" + gone + "-99"));

  auto next = engine_at(dir);
  for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(own / name), kept) << name;
  EXPECT_TRUE(fs::is_directory(own / (v + ".partial" + gone + "-99")));
}

}  // namespace
}  // namespace ostravane_sync::testing
