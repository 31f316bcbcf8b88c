// The upload queue's jobs: staging a save, running its job with retries and
// the stop watch, one attempt, and the check for a commit whose answer was
// lost.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "claim_files.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_apiclient/versions.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_sync/chunk_file.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/mime.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_localdb::TransferDirection;
using ostravane_localdb::TransferState;
using ostravane_localdb::UploadJob;
using ostravane_localdb::UploadState;
using ostravane_types::DateTime;
using ostravane_types::error::IoError;
using ostravane_types::hash::ChunkHash;
namespace model = ostravane_types::model;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUploadTarget = "ostravane_sync::upload";

std::string transfer_id_of(std::int64_t id) { return "up-" + std::to_string(id); }

std::size_t fair_first() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return gen() & 1u;
}

bool retryable(const CoreError& e) {
  using K = CoreError::Kind;
  switch (e.kind()) {
    case K::Conflict:
    case K::Network:
    case K::Integrity:
      return true;
    case K::Server:
      return e.status() >= 500 || e.status() == 429;
    default:
      return false;
  }
}

bool staged_copy_gone(const CoreError& e) {
  if (e.kind() != CoreError::Kind::Io) return false;
  const auto* io = e.io_error();
  return io && io->os_code == ENOENT;
}

// Aborts the incoming-progress reporter when the attempt lets go of it.
struct ReporterGuard {
  ostravane_runtime::Task<void> task;
  ReporterGuard() = default;
  ReporterGuard(const ReporterGuard&) = delete;
  ReporterGuard& operator=(const ReporterGuard&) = delete;
  ~ReporterGuard() { task.abort(); }
};

// What a race of the attempt and the stop watch gives.
struct Stopped {};
struct Attempted {
  Result<SubmitOutcome> result;
};
using AttemptWake = std::variant<Stopped, Attempted>;
struct Waited {};
using RetryWake = std::variant<Stopped, Waited>;

// The presence step after an edit's commit: the note, and the report it
// makes due sent at once (3 s for the send lock, 5 s for the request), then
// the ticker kept running. Nothing here changes the save's result.
boost::asio::awaitable<void> report_editing(std::shared_ptr<SyncEngine> engine, id::SpaceId space,
                                            id::NodeId node) {
  auto noted = note_presence(engine, space, node, model::PresenceState::editing);
  if (!noted) co_return;
  if (noted->report) {
    auto reporting =
        PresenceReporter::report_one(engine->presence(), noted->sink, noted->generation, space,
                                     node, *noted->report, kPresenceLockWait);
    auto sent = co_await std::move(reporting);
    if (!sent) {
      const std::string error = sent.error().to_string();
      const bool timed_out = sent.error().kind() == CoreError::Kind::Network &&
                             error.find(presence::kTimedOut) != std::string::npos;
      ostravane_log::debug(presence::kLogTarget,
                           timed_out ? "presence report timed out" : "presence report failed",
                           {{"node", node.view()}, {"error", error}});
    }
  }
  PresenceReporter::ensure_ticking(engine->presence(), std::move(noted->sink));
}

}  // namespace

// ---- Staging ---------------------------------------------------------------

boost::asio::awaitable<Result<SubmitOutcome>> stage_upload(std::shared_ptr<SyncEngine> engine,
                                                           StageRequest request) {
  UploadJob job;
  job.space_id = request.space_id;
  job.node_id = request.node_id;
  job.parent_id = request.parent_id;
  job.name = request.name;
  job.path = request.path.string();
  job.base_version_id = request.base_version_id;
  job.mime = request.mime;
  const auto created = static_cast<std::int64_t>(engine->clocks().wall_ms() / 1000);
  // The claim is taken before the row can be seen by anyone else: a resume
  // in another process that reads it next cannot start it too.
  std::optional<JobClaim> claim;
  auto queued =
      engine->db().transaction([&](LocalDb& db) -> Result<ostravane_localdb::QueuedUpload> {
        auto q = db.uploads().replace(job, created);
        if (!q) return q;
        auto taken = JobClaim::take(engine->data_dir(), q->id);
        if (!taken) return std::unexpected(taken.error());
        if (!*taken) {
          // Only a lock file left over from an earlier database holds a fresh id.
          return std::unexpected(
              CoreError::conflict("upload " + std::to_string(q->id) + " is running elsewhere"));
        }
        claim = std::move(*taken);
        return q;
      });
  if (!queued) co_return std::unexpected(queued.error());
  job.id = queued->id;
  for (const auto& old : queued->dropped) {
    engine->board()->mark_cancelled(transfer_id_of(old.id));
    remove_claim_file(engine->data_dir(), old.id);
    if (old.path != job.path) discard_staged(engine->data_dir(), old.path);
  }
  auto run = run_job(engine, std::move(job), std::move(*claim));
  auto result = co_await std::move(run);
  co_return result;
}

boost::asio::awaitable<Result<SubmitOutcome>> resume_job(std::shared_ptr<SyncEngine> engine,
                                                         UploadJob job) {
  const auto id = job.id;
  auto taken = JobClaim::take(engine->data_dir(), id);
  if (!taken) co_return std::unexpected(taken.error());
  if (!*taken) {
    co_return std::unexpected(
        CoreError::conflict("upload " + std::to_string(id) + " is running elsewhere"));
  }
  // Another run may have finished, paused or replaced the job before this
  // claim was had: run only what is still waiting, as the row says now.
  auto fresh = engine->db().with([id](LocalDb& db) { return db.uploads().job(id); });
  if (!fresh) co_return std::unexpected(fresh.error());
  if (!*fresh) {
    (*taken)->remove_file();
    co_return std::unexpected(CoreError::cancelled());
  }
  if ((*fresh)->state != UploadState::pending) co_return std::unexpected(CoreError::cancelled());
  job = std::move((*fresh)->job);
  const auto path = job.path;
  auto run = run_job(engine, std::move(job), std::move(**taken));
  auto result = co_await std::move(run);
  auto state = engine->db().with([id](LocalDb& db) { return db.uploads().state(id); });
  if (!state || !*state) discard_staged(engine->data_dir(), path);
  co_return result;
}

// ---- The stop watch ---------------------------------------------------------

boost::asio::awaitable<void> watch_stop(std::shared_ptr<SyncEngine> engine, std::int64_t queue_id) {
  for (;;) {
    co_await engine->clocks().monotonic->sleep(kStopWatchPeriod);
    auto state =
        engine->db().with([queue_id](LocalDb& db) { return db.uploads().state(queue_id); });
    if (!state) continue;  // a database error: look again next time
    if (!*state || **state == UploadState::paused) co_return;
  }
}

void SyncEngine::note_stopped(const UploadJob& job) {
  auto state = db_.with([id = job.id](LocalDb& db) { return db.uploads().state(id); });
  const bool paused = state && *state && **state == UploadState::paused;
  (void)stopped_uploads_.with([&](auto& map) {
    map[job.path] = StoppedUpload{job.node_id, paused};
    return 0;
  });
}

std::optional<StoppedUpload> SyncEngine::test_stopped_upload(const std::string& path) {
  auto found = stopped_uploads_.with([&](auto& map) -> std::optional<StoppedUpload> {
    auto it = map.find(path);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!found) return std::nullopt;
  return *found;
}

// ---- The job runner ----------------------------------------------------------

namespace {

boost::asio::awaitable<void> heartbeat_loop(std::shared_ptr<ostravane_runtime::Clock> clock,
                                            std::shared_ptr<Transfer> transfer) {
  // The first beat at once, then one every period.
  for (;;) {
    transfer->heartbeat();
    co_await clock->sleep(kUploadHeartbeat);
  }
}

// Tells teammates to stop waiting for the content the job announced, if it
// announced any; a failure is dropped.
boost::asio::awaitable<void> withdraw(std::shared_ptr<SyncEngine> engine,
                                      std::shared_ptr<UploadJob> job,
                                      std::shared_ptr<std::optional<ChunkHash>> announced) {
  if (job->node_id && *announced) {
    auto end =
        ostravane_apiclient::end_incoming(engine->api(), job->space_id, *job->node_id, **announced);
    (void)co_await std::move(end);
  }
}

}  // namespace

boost::asio::awaitable<Result<SubmitOutcome>> run_job(std::shared_ptr<SyncEngine> engine,
                                                      UploadJob start, JobClaim claim) {
  auto job = std::make_shared<UploadJob>(std::move(start));
  const auto id = job->id;
  std::error_code ec;
  auto on_disk = fs::file_size(job->path, ec);
  const std::uint64_t size = ec ? 0 : on_disk;
  auto transfer = engine->board()->start(transfer_id_of(id), job->space_id, job->node_id,
                                         engine->display_name(job->node_id, job->name, job->path),
                                         TransferDirection::up, size);
  auto heartbeat =
      engine->api().runtime().spawn(heartbeat_loop(engine->clocks().monotonic, transfer));

  auto sent = std::make_shared<std::optional<ChunkHash>>();
  if (auto stored = engine->db().with([id](LocalDb& db) { return db.uploads().sent(id); });
      stored) {
    *sent = *stored;
  }
  auto announced = std::make_shared<std::optional<ChunkHash>>();

  std::optional<Result<SubmitOutcome>> result;
  bool stopped = false;
  std::uint32_t attempts = job->attempts;
  while (!result && !stopped) {
    auto stop_arm = [](std::shared_ptr<SyncEngine> e,
                       std::int64_t qid) -> boost::asio::awaitable<AttemptWake> {
      auto watch = watch_stop(std::move(e), qid);
      co_await std::move(watch);
      co_return Stopped{};
    };
    auto try_arm =
        [](std::shared_ptr<SyncEngine> e, std::shared_ptr<UploadJob> j, std::shared_ptr<Transfer> t,
           std::shared_ptr<std::optional<ChunkHash>> s,
           std::shared_ptr<std::optional<ChunkHash>> a) -> boost::asio::awaitable<AttemptWake> {
      auto attempt = try_job(std::move(e), std::move(j), std::move(t), std::move(s), std::move(a));
      auto result = co_await std::move(attempt);
      co_return Attempted{std::move(result)};
    };
    auto stop_watch = stop_arm(engine, id);
    auto attempt_arm = try_arm(engine, job, transfer, sent, announced);
    auto race = ostravane_runtime::select<AttemptWake>(fair_first(), std::move(stop_watch),
                                                       std::move(attempt_arm));
    auto wakes = co_await std::move(race);
    auto& wake = wakes.front();
    if (std::holds_alternative<Stopped>(wake)) {
      stopped = true;
      break;
    }
    auto attempt = std::move(std::get<Attempted>(wake).result);
    if (attempt) {
      result = std::move(attempt);
      break;
    }
    const CoreError error = attempt.error();
    if (error.kind() == CoreError::Kind::Cancelled) {
      stopped = true;
      break;
    }
    ++attempts;
    const bool retry = retryable(error) && attempts < kMaxAttempts;
    const bool gone = staged_copy_gone(error);
    if (gone && job->node_id && *sent) {
      auto checking = landed(engine, *job, **sent);
      auto found = co_await std::move(checking);
      if (found) {
        result = std::move(*found);
        break;
      }
    }
    if (gone) {
      // A newer save of the file (maybe by another process) or a cancel
      // drops the row and its copy together; the attempt can meet the
      // missing copy before the stop watch sees the row go.
      auto state = engine->db().with([id](LocalDb& db) { return db.uploads().state(id); });
      if (state && !*state) {
        stopped = true;
        break;
      }
    }
    const auto text = error.to_string();
    if (auto r = engine->db().with(
            [&](LocalDb& db) { return db.uploads().fail(id, text, !retry || gone); });
        !r) {
      result = std::unexpected(r.error());
      break;
    }
    if (!retry || gone) {
      auto withdrawing = withdraw(engine, job, announced);
      co_await std::move(withdrawing);
      result = std::unexpected(error);
      break;
    }
    transfer->set_state(TransferState::retrying, text);
    const auto wait = kRetryUnit * (1u << std::min<std::uint32_t>(attempts, 16));
    auto stop_wait = [](std::shared_ptr<SyncEngine> e,
                        std::int64_t qid) -> boost::asio::awaitable<RetryWake> {
      auto watch = watch_stop(std::move(e), qid);
      co_await std::move(watch);
      co_return Stopped{};
    };
    auto sleep_wait = [](std::shared_ptr<ostravane_runtime::Clock> clock,
                         std::chrono::milliseconds d) -> boost::asio::awaitable<RetryWake> {
      co_await clock->sleep(d);
      co_return Waited{};
    };
    auto wait_watch = stop_wait(engine, id);
    auto pause = sleep_wait(engine->clocks().monotonic, wait);
    auto wait_race =
        ostravane_runtime::select<RetryWake>(fair_first(), std::move(wait_watch), std::move(pause));
    auto waits = co_await std::move(wait_race);
    if (std::holds_alternative<Stopped>(waits.front())) {
      stopped = true;
      break;
    }
    // The wait and the watch can end at the same instant: a row paused or
    // replaced meanwhile must not get another attempt (an older save would
    // commit over the newer one).
    auto state = engine->db().with([id](LocalDb& db) { return db.uploads().state(id); });
    if (state && (!*state || **state == UploadState::paused)) {
      stopped = true;
      break;
    }
  }

  if (stopped) {
    // Paused, cancelled, superseded or finished elsewhere: teammates stop
    // waiting for this content.
    auto withdrawing = withdraw(engine, job, announced);
    co_await std::move(withdrawing);
    engine->note_stopped(*job);
    result = std::unexpected(CoreError::cancelled());
  } else if (*result) {
    // Committed: the row goes. A failure to delete it changes nothing on
    // the service, so the save still succeeded (a later run of the row
    // finds its commit landed).
    if (auto r = engine->db().with([id](LocalDb& db) { return db.uploads().finish(id); }); !r) {
      ostravane_log::warn(kUploadTarget, "removing a finished upload's row failed",
                          {{"id", id}, {"error", r.error().to_string()}});
    }
    // An edit shows its author editing the file; a new file shows nobody.
    // Outside the race with the stop watch: a pause arriving while the
    // report waits must not turn a landed save into a cancelled one.
    if (job->base_version_id && job->node_id) {
      auto reporting = report_editing(engine, job->space_id, *job->node_id);
      co_await std::move(reporting);
    }
  }

  heartbeat.abort();
  auto state = engine->db().with([id](LocalDb& db) { return db.uploads().state(id); });
  if (*result) {
    transfer->finish(std::nullopt);
  } else if (result->error().kind() != CoreError::Kind::Cancelled) {
    transfer->finish(result->error().to_string());
  } else {
    transfer->end(state && *state && **state == UploadState::paused ? TransferState::paused
                                                                    : TransferState::cancelled);
  }
  // A row that is gone never comes back: its lock file goes with it.
  if (state && !*state) claim.remove_file();
  co_return std::move(*result);
}

// ---- One attempt ---------------------------------------------------------------

boost::asio::awaitable<Result<SubmitOutcome>> try_job(
    std::shared_ptr<SyncEngine> engine, std::shared_ptr<UploadJob> job,
    std::shared_ptr<Transfer> transfer, std::shared_ptr<std::optional<ChunkHash>> sent,
    std::shared_ptr<std::optional<ChunkHash>> announced) {
  const fs::path staged = job->path;
  struct stat st {};
  if (::stat(staged.c_str(), &st) != 0) {
    co_return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  }
  const auto mtime =
      DateTime::from_unix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));

  // The node of a new file, made once and bound to the row.
  if (!job->node_id) {
    if (!job->parent_id)
      co_return std::unexpected(CoreError::invalid_request("new file needs a parent"));
    if (!job->name) co_return std::unexpected(CoreError::invalid_request("new file needs a name"));
    model::CreateNodeRequest create{*job->parent_id, *job->name, model::NodeKind::file,
                                    model::IfExists::reuse};
    auto ask = ostravane_apiclient::create_node(engine->api(), job->space_id, std::move(create));
    auto made = co_await std::move(ask);
    if (!made) co_return std::unexpected(made.error());
    auto seq = engine->journal_seq(job->space_id);
    if (!seq) co_return std::unexpected(seq.error());
    auto bound = engine->db().transaction([&](LocalDb& db) -> Result<void> {
      if (auto r = db.nodes().upsert(*made, *seq); !r) return r;
      return db.uploads().set_node(job->id, made->id);
    });
    if (!bound) co_return std::unexpected(bound.error());
    job->node_id = made->id;
  }
  const auto node_id = *job->node_id;

  auto manifest = co_await chunk_file(engine->api().runtime(), staged);
  if (!manifest) co_return std::unexpected(manifest.error());
  const auto hash = manifest->hash();

  // This very content was sent before, and its commit may have landed with
  // the answer lost (or the row outlived its commit): look before
  // committing again.
  if (*sent && **sent == hash) {
    auto checking = landed(engine, *job, hash);
    auto found = co_await std::move(checking);
    if (found) co_return std::move(*found);
  }

  std::string name;
  if (job->name) {
    name = *job->name;
  } else if (auto local = engine->node(node_id); local && *local) {
    name = (*local)->name;
  } else {
    name = engine->display_name(std::nullopt, std::nullopt, staged);
  }
  const auto mime = job->mime ? job->mime : guess_mime(name);

  // The reporter of an announced upload lives while the chunks move; an
  // attempt abandoned meanwhile (stopped, cancelled) takes it down too.
  ReporterGuard reporter;
  if (manifest->size >= kAnnounceThreshold) {
    auto announce = ostravane_apiclient::announce_incoming(engine->api(), job->space_id, node_id,
                                                           *manifest, mime);
    auto told = co_await std::move(announce);
    if (!told) {
      ostravane_log::warn(kUploadTarget, "announcing the upload failed; teammates see it when done",
                          {{"node", node_id.view()}, {"error", told.error().to_string()}});
    } else {
      *announced = hash;
      reporter.task =
          engine->spawn_incoming_reporter(job->space_id, node_id, hash, manifest->size, transfer);
    }
  }

  auto sending = engine->send_chunks(job->space_id, *manifest, staged, node_id, transfer);
  auto uploaded = co_await std::move(sending);
  reporter.task.abort();
  if (!uploaded) co_return std::unexpected(uploaded.error());

  *sent = hash;
  if (auto r = engine->db().with([&](LocalDb& db) { return db.uploads().set_sent(job->id, hash); });
      !r) {
    co_return std::unexpected(r.error());
  }

  model::CommitVersionRequest request;
  request.base_version_id = job->base_version_id;
  request.manifest = *manifest;
  request.mime = mime;
  request.client_mtime = mtime;
  auto commit = ostravane_apiclient::commit_version(engine->api(), job->space_id, node_id,
                                                    std::move(request));
  auto committed = co_await std::move(commit);
  if (!committed) co_return std::unexpected(committed.error());

  // The version has landed: a failure to record it here is logged, not a
  // failed save (a retry would commit the same content twice).
  auto seq = engine->journal_seq(job->space_id);
  Result<void> recorded =
      seq ? transactions::record_upload_commit(
                engine->db(), committed->version.id, committed->node, *seq, *manifest, node_id,
                static_cast<std::int64_t>(engine->clocks().wall_ms() / 1000))
          : Result<void>(std::unexpected(seq.error()));
  if (!recorded) {
    ostravane_log::warn(kUploadTarget, "recording a committed upload failed",
                        {{"node", node_id.view()}, {"error", recorded.error().to_string()}});
  }
  if (committed->superseded) {
    ostravane_log::info(
        kUploadTarget, "saved over a newer version (last save wins)",
        {{"node", node_id.view()}, {"replaced", committed->superseded->version_id.view()}});
  }
  co_return SubmitOutcome{committed->node, committed->version, committed->superseded, *uploaded};
}

// ---- The lost answer check -------------------------------------------------------

boost::asio::awaitable<std::optional<SubmitOutcome>> landed(std::shared_ptr<SyncEngine> engine,
                                                            UploadJob job, ChunkHash sent) {
  if (!job.node_id) co_return std::nullopt;
  auto info = co_await ostravane_apiclient::node(engine->api(), job.space_id, *job.node_id);
  if (!info) co_return std::nullopt;
  auto list = co_await ostravane_apiclient::versions(engine->api(), job.space_id, *job.node_id);
  if (!list || !info->head_version_id) co_return std::nullopt;
  for (const auto& v : *list) {
    if (v.id != *info->head_version_id) continue;
    if (v.manifest_hash != sent) co_return std::nullopt;
    ostravane_log::info(kUploadTarget, "an earlier commit landed; its answer was lost",
                        {{"node", job.node_id->view()}, {"version", v.id.view()}});
    auto seq = engine->journal_seq(job.space_id);
    if (!seq) co_return std::nullopt;
    if (auto r = engine->db().with([&](LocalDb& db) { return db.nodes().upsert(*info, *seq); });
        !r) {
      co_return std::nullopt;
    }
    co_return SubmitOutcome{*info, v, std::nullopt, 0};
  }
  co_return std::nullopt;
}

}  // namespace ostravane_sync
