// What the user interface asks about a staged copy's upload: the note left
// when the person paused or cancelled it, and its place in the queue.

#include <string>

#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_localdb::UploadState;

std::optional<StoppedUpload> SyncEngine::take_stopped_upload(const std::string& path) {
  auto taken = stopped_uploads_.with([&](auto& map) -> std::optional<StoppedUpload> {
    auto it = map.find(path);
    if (it == map.end()) return std::nullopt;
    StoppedUpload note = std::move(it->second);
    map.erase(it);
    return note;
  });
  // A poisoned map holds no note anyone can take.
  if (!taken) return std::nullopt;
  return *taken;
}

Result<std::optional<UploadState>> SyncEngine::upload_state_for_path(std::string_view path) {
  return db_.with([path](LocalDb& db) { return db.uploads().state_for_path(path); });
}

}  // namespace ostravane_sync
