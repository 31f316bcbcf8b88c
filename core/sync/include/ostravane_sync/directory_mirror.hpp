#pragma once
// DirectoryMirror: one space of the local mirror related to an ordinary
// folder on disk (the mirror root). It lists the space as relative paths
// that are safe to create below the root, lists what the root holds, turns
// a relative path into an absolute one after testing every step, moves a
// downloaded file into place and records placed files in `mirror_files`.
//
// Relative paths use "/" between components. Everything blocks on the file
// system and runs on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_sync/engine.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_sync {

// What is recorded about an entry on disk.
struct MirrorStat {
  std::int64_t mtime_ns = 0;  // since 1970; 0 when unknown or earlier
  std::int64_t size = 0;      // 0 for a folder
  bool is_dir = false;
  bool operator==(const MirrorStat&) const = default;
};

// The entry itself (a symbolic link is not followed), or the system's error
// (io kind).
Result<MirrorStat> stat(const std::filesystem::path& path);
// Not empty, neither "." nor "..", and holding neither "/" nor NUL.
bool safe_name(std::string_view name);
// Names the mirror never lists: Finder's and editors' leftovers (names
// beginning with "._", ".ostravane" or "~$", ending with ".swp" or "~",
// ".DS_Store", ".Trashes", "Thumbs.db", "Icon\r").
bool ignored(std::string_view name);
// The number of "/" in the path.
std::size_t depth(std::string_view rel_path);
// Whether the path lies strictly below the folder ("a/b" under "a", not "ab").
bool under(std::string_view path, std::string_view folder);
// The part after the last "/" (the whole text without one).
std::string_view name_of(std::string_view path);
// The part before the last "/" (empty without one).
std::string_view parent_of(std::string_view path);

class DirectoryMirror {
 public:
  DirectoryMirror(id::SpaceId space_id, std::filesystem::path root,
                  std::shared_ptr<SyncEngine> engine)
      : space_id_(std::move(space_id)), root_(std::move(root)), engine_(std::move(engine)) {}

  const id::SpaceId& space_id() const { return space_id_; }
  const std::filesystem::path& root() const { return root_; }

  // The space's live nodes by relative path. Entries with a path component
  // that is no safe name, and nodes whose own name holds "/", are left out
  // with the warning "{path}: name not allowed on this computer; skipped"
  // (appended to `warnings` when given). The later of two entries with one
  // path wins.
  Result<std::map<std::string, ostravane_types::model::NodeInfo>> remote_tree(
      std::vector<std::string>* warnings = nullptr);
  // Files and folders below the root by relative path; ignored names,
  // names that are no UTF-8 and symbolic links are skipped. A missing root
  // gives an empty map.
  Result<std::map<std::string, MirrorStat>> scan();
  // The absolute path of a relative one. Invalid request for a component
  // that is no safe name, or a symbolic link on the way (the last component
  // may be one). Empty components are dropped; none at all is the root.
  Result<std::filesystem::path> abs(std::string_view rel_path);
  // Moves the downloaded file to the relative path (folders on the way made
  // private, 0700) and records it. Nothing is undone on failure.
  Result<void> finish_download(std::string_view rel_path, const std::filesystem::path& downloaded,
                               const id::NodeId& node, const std::optional<id::VersionId>& version);
  // Writes the `mirror_files` row of the path (0 time and size without a stat).
  Result<void> put_record(std::string_view rel_path, const id::NodeId& node,
                          ostravane_types::model::NodeKind kind,
                          const std::optional<id::VersionId>& version,
                          const std::optional<MirrorStat>& stat);

 private:
  id::SpaceId space_id_;
  std::filesystem::path root_;
  std::shared_ptr<SyncEngine> engine_;
};

}  // namespace ostravane_sync
