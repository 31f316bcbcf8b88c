// Claims on queued jobs: one holder at a time within this process and
// across processes, let go when the holder goes (also when a process dies),
// and the lock file removed only on request.

#include "ostravane_sync/job_claim.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "ostravane_testing/child.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_sync {
namespace {

namespace fs = std::filesystem;
using ostravane_testing::Child;
using ostravane_testing::Signal;
using ostravane_testing::TempDir;

std::optional<JobClaim> claim(const fs::path& dir, std::int64_t id) {
  auto taken = JobClaim::take(dir, id);
  EXPECT_TRUE(taken) << taken.error().to_string();
  return taken ? std::move(*taken) : std::nullopt;
}

TEST(JobClaim, OneHolderAtATimeHereAndInAnotherProcess) {
  TempDir tmp{"ostravane-claims"};
  // Forked first: the child takes job 1 and holds it until told to die.
  Signal taken, die;
  Child holder([&] {
    auto c = JobClaim::take(tmp.path(), 1);
    if (!c || !*c) return 1;
    taken.send();
    die.receive();
    ::kill(::getpid(), SIGKILL);  // the kernel lets go of the lock
    return 2;
  });
  ASSERT_TRUE(holder.started());
  taken.receive();
  EXPECT_FALSE(claim(tmp.path(), 1));  // held by the other process

  {
    auto mine = claim(tmp.path(), 2);
    ASSERT_TRUE(mine);
    EXPECT_FALSE(claim(tmp.path(), 2));  // held here
    auto moved = std::move(*mine);       // a moved claim still holds
    EXPECT_FALSE(claim(tmp.path(), 2));
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  EXPECT_TRUE(claim(tmp.path(), 2));  // let go with its holder

  die.send();
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  auto after = claim(tmp.path(), 1);
  ASSERT_TRUE(after);
  after->remove_file();
  EXPECT_FALSE(fs::exists(tmp.path() / "upload-claims" / "1.lock"));
}

TEST(JobClaim, AFolderThatCannotBeMadeIsAnIoError) {
  TempDir tmp{"ostravane-claims"};
  const fs::path blocked = tmp.path() / "file";
  std::ofstream(blocked) << "x";
  auto taken = JobClaim::take(blocked, 1);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), ostravane_types::CoreError::Kind::Io);
  // The failed attempt left nothing claimed: once the folder can be made,
  // the job is free.
  fs::remove(blocked);
  fs::create_directory(blocked);
  EXPECT_TRUE(claim(blocked, 1));
}

}  // namespace
}  // namespace ostravane_sync
