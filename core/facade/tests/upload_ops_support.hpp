#pragma once
// A core object signed in against the service double's node routes and its
// block gateway, with the sample space stored here at journal position 42,
// a staging folder "fp-staging" in the data directory, a hand-moved
// monotonic clock and a wall clock of the test's. Shared by the tests of
// the file operations and of the upload queue's control.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "ops_support.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/gateway.hpp"

namespace ostravane_core::testing {

namespace fs = std::filesystem;
using ostravane_localdb::LocalDb;
using ostravane_localdb::TransferRow;
using ostravane_localdb::TransferState;
using ostravane_localdb::UploadJob;
using ostravane_localdb::UploadState;
using ostravane_testing::eventually;
using ostravane_testing::Gateway;
namespace sample = ostravane_testing::sample;

class UploadOpsTest : public ::testing::Test {
 protected:
  std::shared_ptr<ostravane_runtime::ManualClock> clock =
      std::make_shared<ostravane_runtime::ManualClock>();
  ostravane_runtime::Runtime runtime{
      ostravane_runtime::RuntimeOptions{.worker_threads = 2, .clock = clock}};
  ServiceDouble service;
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  TempDir tmp{"ostravane-upload-ops"};
  fs::path data = tmp / "data";
  fs::path fp = data / "fp-staging";
  std::shared_ptr<std::atomic<std::uint64_t>> wall =
      std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000'000);
  std::shared_ptr<RecordingTokenStore> store =
      std::make_shared<RecordingTokenStore>(signed_in_session());
  std::shared_ptr<RecordingHostDelegate> delegate = std::make_shared<RecordingHostDelegate>();
  std::shared_ptr<OstravaneCore> core = make_core();
  const std::string space = sample::kSpace;
  const std::string root = sample::kRoot;
  const std::string file = sample::kNode;

  template <class F>
  auto db(F f) -> decltype(std::declval<ostravane_localdb::GuardedDb&>().with(f)) {
    return core->engine()->db().with(f);
  }

  UploadOpsTest() {
    fs::create_directories(fp);
    auto row = ostravane_localdb::SpaceRow{*id::SpaceId::from_str(space), "Film",
                                           ostravane_types::model::Role::editor,
                                           *id::NodeId::from_str(root), 42};
    expect_ok(db([&](LocalDb& d) { return d.spaces().upsert(row); }));
    expect_ok(db([&](LocalDb& d) { return d.spaces().set_journal_seq(row.id, 42); }));
  }

  std::shared_ptr<OstravaneCore> make_core() {
    auto w = wall;
    auto made = OstravaneCore::make(service.base_url(), data.string(), store, delegate,
                                    {.runtime = &runtime, .wall_ms = [w] { return w->load(); }});
    if (!made) throw std::runtime_error("core: " + made.error().to_string());
    return *made;
  }

  template <class T>
  static void expect_ok(const ostravane_types::Result<T>& r) {
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // A staged copy in fp-staging.
  fs::path staged(const std::string& name, const std::string& bytes) {
    const fs::path p = fp / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // A queue row as a save would leave it.
  std::int64_t enqueue(UploadJob job, std::optional<UploadState> state = std::nullopt) {
    auto id = db([&](LocalDb& d) { return d.uploads().enqueue(job, 1); });
    EXPECT_TRUE(id);
    if (state == UploadState::paused) {
      EXPECT_TRUE(db([&](LocalDb& d) { return d.uploads().set_paused(*id, true); }));
    } else if (state == UploadState::failed) {
      EXPECT_TRUE(db([&](LocalDb& d) { return d.uploads().fail(*id, "earlier", true); }));
    }
    return *id;
  }
  UploadJob new_file_job(const std::string& name, const fs::path& path) {
    UploadJob job;
    job.space_id = *id::SpaceId::from_str(space);
    job.parent_id = *id::NodeId::from_str(root);
    job.name = name;
    job.path = path.string();
    return job;
  }
  UploadJob edit_job(const fs::path& path) {
    UploadJob job;
    job.space_id = *id::SpaceId::from_str(space);
    job.node_id = *id::NodeId::from_str(file);
    job.base_version_id = *id::VersionId::from_str(sample::kVersion);
    job.path = path.string();
    return job;
  }
  std::optional<ostravane_localdb::UploadJobState> row(std::int64_t id) {
    auto r = db([id](LocalDb& d) { return d.uploads().job(id); });
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }

  std::optional<TransferRow> transfer(const std::string& id) {
    auto rows = core->engine()->board()->list();
    EXPECT_TRUE(rows);
    if (rows) {
      for (auto& r : *rows) {
        if (r.id == id) return r;
      }
    }
    return std::nullopt;
  }

  // Requests the double received: "METHOD path" of those whose path holds `part`.
  std::vector<std::string> sent(const std::string& part = "") const {
    std::vector<std::string> out;
    for (auto& r : service.requests()) {
      if (r.path.find(part) != std::string::npos && r.path.find("/presence") == std::string::npos)
        out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  // Waits until the double has seen a chunk PUT (the upload is sending).
  bool putting() {
    return eventually([&] { return gateway.count("PUT") > 0; });
  }
  // Moves the monotonic clock one stop-watch period once some task sleeps.
  void tick(std::chrono::milliseconds d = std::chrono::milliseconds(500)) {
    clock->wait_for_sleepers(1);
    clock->advance(d);
  }
  // Moves the clock in watch periods until the call has ended.
  template <class T>
  Outcome<T> finish(const Call<T>& call) {
    while (!eventually_finished(call)) clock->advance(std::chrono::milliseconds(500));
    return call.wait();
  }
  template <class T>
  static bool eventually_finished(const Call<T>& call) {
    return ostravane_testing::eventually([&] { return call.is_finished(); },
                                         std::chrono::milliseconds(20));
  }
};

}  // namespace ostravane_core::testing
