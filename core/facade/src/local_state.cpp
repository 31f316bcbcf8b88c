// The synchronous operations on this Mac's state beside the mirror: sync
// status, the transfer list and the queued uploads behind it, staged
// copies, and the settings every process obeys.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <utility>

#include "mapped.hpp"
#include "ostravane_core/convert.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core {

using detail::mapped;
using ostravane_localdb::TransferDirection;
using ostravane_localdb::TransferState;
namespace fs = std::filesystem;

namespace {

// Staged copies younger than this may still be on their way to the queue.
constexpr std::chrono::milliseconds kStagedCopyMinAge = std::chrono::seconds(600);

std::int64_t to_i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      v, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

Outcome<ostravane_ffi::FfiSyncStatus> OstravaneCore::sync_status() {
  const ostravane_sync::RealtimeLink link = engine_->link();
  auto counts = mapped(engine_->upload_counts());
  if (!counts) return std::unexpected(std::move(counts.error()));
  return ostravane_ffi::FfiSyncStatus{
      .realtime = std::string(ostravane_sync::link_state_text(link.state)),
      .realtime_detail = link.detail,
      .realtime_since_ms = to_i64(link.since_ms),
      .pending_uploads = counts->pending,
      .failed_uploads = counts->failed,
      .uploads_paused = engine_->limits()->uploads_paused()};
}

Outcome<std::vector<ostravane_ffi::FfiTransfer>> OstravaneCore::transfers() {
  auto rows = mapped(engine_->transfer_list());
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ostravane_ffi::FfiTransfer> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    const bool up = row.direction == TransferDirection::up;
    std::optional<std::string> node;
    if (up) {
      // The queued job knows the node a new file got after its row began;
      // a finished upload's job is gone and its row keeps the node.
      if (auto queued = engine_->upload_node(row.id)) {
        node = queued->str();
      } else if (row.node_id) {
        node = row.node_id->str();
      }
    } else if (row.node_id) {
      node = row.node_id->str();
    }
    const bool cancellable = up && row.state != TransferState::cancelled &&
                             row.state != TransferState::done &&
                             engine_->upload_cancellable(row.id);
    out.push_back(ostravane_ffi::FfiTransfer{
        .id = std::move(row.id),
        .space_id = row.space_id.str(),
        .node_id = std::move(node),
        .name = std::move(row.name),
        .direction = std::string(ostravane_types::json::enum_text(row.direction)),
        .done = row.done,
        .total = row.total,
        .bytes_per_sec = row.rate,
        .eta_secs = eta_secs(row),
        .state = std::string(ostravane_types::json::enum_text(row.state)),
        .error = std::move(row.error),
        .started_at_ms = row.started_ms,
        .app = std::move(row.app),
        .cancellable = cancellable});
  }
  return out;
}

Outcome<bool> OstravaneCore::pause_transfer(std::string_view id) {
  return mapped(engine_->pause_upload(id));
}

std::optional<ostravane_ffi::FfiStoppedUpload> OstravaneCore::take_stopped_upload(
    std::string_view content_path) {
  auto note = engine_->take_stopped_upload(std::string(content_path));
  if (!note) return std::nullopt;
  ostravane_ffi::FfiStoppedUpload out{.node_id = std::nullopt, .paused = note->paused};
  if (note->node_id) out.node_id = note->node_id->str();
  return out;
}

Outcome<std::optional<std::string>> OstravaneCore::upload_state_for_path(
    std::string_view content_path) {
  auto state = mapped(engine_->upload_state_for_path(content_path));
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return std::optional<std::string>();
  return std::optional<std::string>(std::string(ostravane_types::json::enum_text(**state)));
}

Outcome<std::uint64_t> OstravaneCore::prune_staged_uploads(std::string_view dir) {
  // Only the File Provider extension's own staging folder holds copies the
  // core may remove: a folder given by mistake (the user's Documents, a
  // link to it) is never swept. The folder must be a real directory, and
  // `dir` must be that very directory, however it is spelled.
  const fs::path staging = engine_->data_dir() / ostravane_sync::kFpStagingFolder;
  struct stat own {};
  struct stat given {};
  if (::lstat(staging.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return std::uint64_t{0};
  const std::string dir_text(dir);
  if (dir_text.empty() || ::stat(dir_text.c_str(), &given) != 0 || !S_ISDIR(given.st_mode)) {
    return std::uint64_t{0};
  }
  if (own.st_dev != given.st_dev || own.st_ino != given.st_ino) return std::uint64_t{0};
  return mapped(engine_->prune_staged_uploads(staging, kStagedCopyMinAge));
}

ostravane_ffi::FfiTransferSettings OstravaneCore::transfer_settings() {
  const auto& limits = engine_->limits();
  return {.upload_limit = limits->upload.rate(),
          .download_limit = limits->download.rate(),
          .uploads_paused = limits->uploads_paused()};
}

Outcome<void> OstravaneCore::set_transfer_settings(
    const ostravane_ffi::FfiTransferSettings& settings) {
  return mapped(engine_->set_transfer_settings(settings.upload_limit, settings.download_limit,
                                               settings.uploads_paused));
}

bool OstravaneCore::share_presence() { return engine_->share_presence(); }

Outcome<void> OstravaneCore::set_share_presence(bool on) {
  return mapped(engine_->set_share_presence(on));
}

Outcome<std::uint64_t> OstravaneCore::cache_limit_bytes() { return mapped(engine_->cache_limit()); }

Outcome<std::uint64_t> OstravaneCore::cache_usage_bytes() { return mapped(engine_->cache_usage()); }

Outcome<std::uint64_t> OstravaneCore::set_cache_limit(std::optional<std::uint64_t> bytes) {
  return mapped(engine_->set_cache_limit(bytes));
}

Outcome<std::uint64_t> OstravaneCore::enforce_cache_limit() {
  return mapped(engine_->enforce_cache_limit());
}

}  // namespace ostravane_core
