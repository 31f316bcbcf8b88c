// The directory mirror: one space laid out as an ordinary folder, with the
// path rules that keep every write below the mirror root.

#include "ostravane_sync/directory_mirror.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ostravane_localdb/mirror.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_types/json/error.hpp"

namespace ostravane_sync {

namespace fs = std::filesystem;
using ostravane_localdb::LocalDb;
using ostravane_types::error::IoError;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

// Uses `lstat`, so a symbolic link is described itself and its target is never looked at.
Result<MirrorStat> stat(const fs::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  MirrorStat out;
  out.is_dir = S_ISDIR(st.st_mode);
  // A folder's own size depends on the file system and says nothing about its content, so it
  // counts as 0.
  out.size = out.is_dir ? 0 : static_cast<std::int64_t>(st.st_size);
  const std::int64_t secs = st.st_mtim.tv_sec;
  // Keeps the product below inside 64 bits. The limit is 9223372036, so the largest accepted value
  // is 9223372035 seconds, which leaves room for the nanoseconds. For a time outside the range,
  // `mtime_ns` keeps its initial value.
  if (secs >= 0 && secs < INT64_MAX / 1'000'000'000) {
    out.mtime_ns = secs * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return out;
}

// Judges one path component, not a path. "." and ".." would move the path instead of naming an
// entry, "/" would split the name and a NUL would cut it short in system calls. "..." is an
// ordinary name and passes.
bool safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Names that `scan` leaves out, such as "._photo.jpg", "~$report.docx" and "notes.txt~". The
// comparison is case-sensitive.
bool ignored(std::string_view name) {
  return name.starts_with("._") || name.starts_with(".ostravane") || name.starts_with("~$") ||
         name.ends_with(".swp") || name.ends_with("~") || name == ".DS_Store" ||
         name == ".Trashes" || name == "Thumbs.db" || name == "Icon\r";
}

// Counts the separators: "a" is at depth 0 and "a/b/c" at depth 2.
std::size_t depth(std::string_view rel_path) {
  return static_cast<std::size_t>(std::count(rel_path.begin(), rel_path.end(), '/'));
}

// The check for "/" keeps "docs2/a" from counting as below "docs". A folder is not under itself,
// and an empty `folder` matches no relative path.
bool under(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// For "a/b/c.txt" this is "a/b", and for a top-level name it is empty. The view points into the
// caller's string and must not outlive it, as with `name_of`.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

namespace {

std::string skipped_warning(std::string_view rel_path) {
  return id::escape_debug(rel_path) + ": name not allowed on this computer; skipped";
}

// Every "/"-separated component of the path is a safe name.
bool safe_path(std::string_view rel_path) {
  while (true) {
    // For the last component `slash` is npos, and `substr` then takes the rest. Empty components
    // fail `safe_name`, so "", "a//b" and "a/" are all refused.
    const auto slash = rel_path.find('/');
    if (!safe_name(rel_path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rel_path.remove_prefix(slash + 1);
  }
}

CoreError io_error(const std::error_code& ec) {
  return CoreError::io(IoError::from_error_code(ec));
}

}  // namespace

// Reads the space's tree and returns the nodes that may be laid out on disk, keyed by path. A
// first pass collects the parents and the bad names, and a second one filters, so the result does
// not depend on parents coming before children.
Result<std::map<std::string, NodeInfo>> DirectoryMirror::remote_tree(
    std::vector<std::string>* warnings) {
  auto entries = engine_->tree(space_id_);
  if (!entries) return std::unexpected(entries.error());
  // A name holding "/" would read as several components and could land on
  // another node's path: it is as unsafe as any other bad name. A skipped
  // folder takes everything below it along (its paths would read as if
  // the bad name were several folders), with one warning for the folder.
  std::unordered_set<std::string> skipped;
  std::unordered_map<std::string, std::string> parents;
  for (const auto& [path, node] : *entries) {
    if (node.parent_id) parents.emplace(node.id.str(), node.parent_id->str());
    // The name is tested apart from the path: a node named "a/b" has the path "a/b", whose two
    // components both look safe.
    if (!safe_path(path) || node.name.find('/') != std::string::npos) {
      skipped.insert(node.id.str());
    }
  }
  // The tree holds no cycles and at most 256 levels; the bound only keeps
  // the walk finite whatever it holds.
  auto below_skipped = [&](const NodeInfo& node) {
    auto up = parents.find(node.id.str());
    for (std::size_t level = 0; up != parents.end() && level <= 256; ++level) {
      if (skipped.contains(up->second)) return true;
      up = parents.find(up->second);
    }
    return false;
  };
  std::map<std::string, NodeInfo> out;
  std::vector<std::string> found;
  for (auto& [path, node] : *entries) {
    // Tested before the node's own name, so a bad name inside a skipped folder adds no second
    // warning.
    if (below_skipped(node)) continue;
    if (skipped.contains(node.id.str())) {
      found.push_back(skipped_warning(path));
      continue;
    }
    // Moving the node out is fine for later rounds: `parents` and `skipped` hold their own copies
    // of the ids.
    out.insert_or_assign(path, std::move(node));
  }
  // Warnings are appended after what the caller already has; a null pointer drops them.
  if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
  return out;
}

// Turns a relative path into one below the root. Empty components are dropped, so "/a//b" gives
// the root plus "a/b", and an empty path gives the root itself.
Result<fs::path> DirectoryMirror::abs(std::string_view rel_path) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = rel_path; !rest.empty();) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  fs::path out = root_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!safe_name(parts[i])) {
      return std::unexpected(CoreError::invalid_request(
          "unsafe name " + id::escape_debug(parts[i]) + " in " + id::escape_debug(rel_path)));
    }
    out /= fs::path(std::string(parts[i]));
    // The last component gets no link check. `finish_download` renames onto it, which replaces a
    // link there instead of following it.
    if (i + 1 == parts.size()) break;
    std::error_code ec;
    // A link in the middle could lead a write out of the mirror. A folder that does not exist yet
    // is no link and passes, since it may still be made.
    if (fs::is_symlink(fs::symlink_status(out, ec)) && !ec) {
      return std::unexpected(
          CoreError::invalid_request(id::escape_debug(rel_path) + " goes through a symbolic link"));
    }
  }
  return out;
}

// Moves a downloaded file to its place in the mirror and then records it. An error at any step
// returns at once, so no record is written for a file that did not arrive.
Result<void> DirectoryMirror::finish_download(std::string_view rel_path, const fs::path& downloaded,
                                              const id::NodeId& node,
                                              const std::optional<id::VersionId>& version) {
  auto dest = abs(rel_path);
  if (!dest) return std::unexpected(dest.error());
  // The mirror holds the space's files: folders made here are the owner's
  // alone, as everywhere else the core writes.
  if (auto made = ostravane_platform::fs::create_private_dirs(dest->parent_path()); !made) {
    return std::unexpected(made.error());
  }
  std::error_code ec;
  // Replaces an existing file in one step. Both paths must be on the same file system, as a rename
  // does not copy.
  fs::rename(downloaded, *dest, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Taken after the move, so the record holds the size and time of the file that now stands at
  // `dest`.
  auto st = stat(*dest);
  if (!st) return std::unexpected(st.error());
  return put_record(rel_path, node, NodeKind::file, version, *st);
}

Result<void> DirectoryMirror::put_record(std::string_view rel_path, const id::NodeId& node,
                                         NodeKind kind, const std::optional<id::VersionId>& version,
                                         const std::optional<MirrorStat>& st) {
  // Without a stat both the time and the size are recorded as 0.
  ostravane_localdb::MirrorRow row{
      std::string(rel_path), node, kind, version, st ? st->mtime_ns : 0, st ? st->size : 0};
  return engine_->db().with([&](LocalDb& db) { return db.mirror().put(space_id_, row); });
}

// Walks the mirror with its own stack instead of recursion and maps each relative path to its
// stat. The root itself is not in the result.
Result<std::map<std::string, MirrorStat>> DirectoryMirror::scan() {
  std::map<std::string, MirrorStat> out;
  std::vector<std::pair<fs::path, std::string>> stack{{root_, std::string()}};
  while (!stack.empty()) {
    auto [folder, rel] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing root gives an empty map, and a folder removed after it was listed counts as empty.
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return std::unexpected(io_error(ec));
    // When `increment` fails, the iterator becomes the end iterator and the loop stops. The check
    // after the loop is what keeps such a partial listing from passing as complete.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(io_error(ec));
      const std::string name = it->path().filename().string();
      // A skipped folder is never pushed on the stack, so nothing below it is seen either.
      if (!ostravane_types::json::is_utf8(name) || ignored(name)) continue;
      const auto type = it->symlink_status(ec);
      if (ec) return std::unexpected(io_error(ec));
      // Links are left out, so the walk cannot leave the root or run in circles through one.
      if (fs::is_symlink(type)) continue;
      std::string child = rel.empty() ? name : rel + "/" + name;
      auto st = stat(it->path());
      if (!st) continue;  // gone meanwhile, or unreadable: left out with what it holds
      // `child` is copied here, because the next line moves it into the map.
      if (st->is_dir) stack.emplace_back(it->path(), child);
      out.insert_or_assign(std::move(child), *st);
    }
    if (ec) return std::unexpected(io_error(ec));
  }
  return out;
}

}  // namespace ostravane_sync
