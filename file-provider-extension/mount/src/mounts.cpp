/*
 * Runs one FUSE front end per domain, each on a folder under the mount root named after the
 * domain's display name. apply() works out the folder each domain should have, unmounts what goes
 * or moves, and then mounts what is new; clear() unmounts everything. The running front ends and
 * their resolved mount points sit in two maps keyed by domain identifier, which change together
 * under one mutex. The resolved points are also written to a record file, from which a later start
 * can find mounts that a crash left behind.
 */
#include "ostravane_mount/mounts.hpp"

#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "ostravane_platform/fs.hpp"

namespace ostravane_mount {

namespace fs = std::filesystem;
namespace op = ostravane_platform;

namespace {

// Applied before folder_names() adds a number, so a final name can be a few bytes longer. That
// still fits the 255 bytes Linux file systems commonly allow.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::string_view kFallbackName = "Space";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Turns a display name into a single path component: " a/b " becomes "a:b", ".notes" becomes
// "_notes", and a blank name or ".." becomes the fallback. Different names can give the same
// result, which folder_names() sorts out.
std::string safe_folder_name(std::string_view display_name) {
  while (!display_name.empty() && is_blank(display_name.front())) display_name.remove_prefix(1);
  while (!display_name.empty() && is_blank(display_name.back())) display_name.remove_suffix(1);
  std::string out;
  out.reserve(display_name.size());
  for (const char c : display_name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/') {
      out += ':';
    } else if (u < 0x20 || u == 0x7f) {
      out += '_';
    } else {
      out += c;
    }
  }
  if (out.size() > kMaxNameBytes) {
    // If bytes 199 and 200 form one character, out[200] is a continuation byte, so cut drops to
    // 199 and the whole character goes.
    std::size_t cut = kMaxNameBytes;
    // Back to the start of a character (no UTF-8 continuation byte).
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    while (!out.empty() && is_blank(out.back())) out.pop_back();
  }
  // Checked before the leading dot is replaced, since ".." would otherwise turn into "_.".
  if (out.empty() || out == "." || out == "..") return std::string(kFallbackName);
  if (out.front() == '.') out.front() = '_';
  return out;
}

// Returns one name per domain in the same order, which apply() relies on when it pairs them by
// index. Two domains called "Films" get "Films" and "Films 2", so the order of the list decides
// who gets the plain name.
std::vector<std::string> folder_names(const std::vector<op::Domain>& domains,
                                      const std::function<bool(const std::string&)>& taken) {
  std::vector<std::string> names;
  std::set<std::string> used;
  for (const auto& domain : domains) {
    const std::string base = safe_folder_name(domain.display_name);
    std::string name = base;
    for (int n = 2; used.contains(name) || (taken && taken(name)); ++n) {
      name = base + " " + std::to_string(n);
    }
    used.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// Makes a folder name that differs for each identifier: "a b" gives "a%20b", and a literal "%"
// gives "%25". Slashes and dots are encoded too, so the result cannot lead out of the parent
// folder.
std::string encoded_identifier(std::string_view identifier) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : identifier) {
    // Unsigned, because a negative char would give a negative index into kHex.
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  // A lone "%" cannot come from any other identifier, as the loop puts two hex digits after each
  // one.
  return out.empty() ? std::string("%") : out;
}

Mounts::Mounts(Options options) : options_(std::move(options)) {}

Mounts::~Mounts() { clear(); }

void Mounts::log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "ostravane-mount: %s\n", line.c_str());
  }
}

// Under mutex_.
void Mounts::unmount(const std::string& identifier, bool remounted) {
  auto it = fronts_.find(identifier);
  if (it == fronts_.end()) return;
  // The folder and the count are read while the front end still exists. It is let go before the
  // folder is removed below, because a folder that is still a mount point cannot be removed.
  const fs::path folder = it->second->mount_point();
  const int unsent = it->second->unsent();
  it->second.reset();
  fronts_.erase(it);
  points_.erase(identifier);
  if (unsent > 0) {
    const fs::path copies = options_.copies / encoded_identifier(identifier);
    log(std::to_string(unsent) + " unsent cop" + (unsent == 1 ? "y" : "ies") + " of " +
        folder.string() + " kept in " + copies.string() +
        (remounted ? ", sent once it is mounted at its new folder"
                   : "; they are not sent unless the space is mounted again"));
  }
  // Only an empty folder goes: whatever else is there stays.
  std::error_code ec;
  fs::remove(folder, ec);
}

// Written to a new file that then takes the record's place, so that a
// crash leaves the old list or the new one.
void Mounts::write_record(const std::set<fs::path>& points) {
  // Skips the write when the file already holds this list, as when apply() finds nothing to
  // change.
  if (options_.record.empty() || recorded_ == points) return;
  (void)op::fs::create_private_dirs(options_.record.parent_path());
  // Kept next to the record, since a rename replaces a file atomically only within one file
  // system.
  const fs::path next = options_.record.string() + ".new";
  {
    std::ofstream out(next, std::ios::trunc);
    for (const auto& point : points) out << point.string() << '\n';
    // Flushed and checked before the rename, so that a full disk leaves the old record in place.
    if (!out.flush()) {
      log("the list of mounts could not be written to " + next.string());
      return;
    }
  }
  std::error_code ec;
  fs::rename(next, options_.record, ec);
  if (ec) {
    log("the list of mounts could not be written: " + ec.message());
    return;
  }
  // Set only after the rename succeeded, so a failed write is tried again on the next call even
  // with the same list.
  recorded_ = points;
}

std::set<fs::path> Mounts::mounted_points() const {
  std::set<fs::path> out;
  for (const auto& [id, point] : points_) out.insert(point);
  return out;
}

void Mounts::apply(const std::vector<op::Domain>& domains) {
  std::lock_guard lock(mutex_);
  std::set<fs::path> ours;
  for (const auto& [id, front] : fronts_) ours.insert(front->mount_point());
  // A name is taken by anything in the root that is not one of our mounts
  // and not an empty folder: a mount never hides the person's own files.
  const auto taken = [&](const std::string& name) {
    const fs::path path = options_.root / name;
    // Asked first: a mounted folder shows the domain's files, would count as taken, and would push
    // its own domain on to "Films 2" at the next apply().
    if (ours.contains(path)) return false;
    std::error_code ec;
    // Does not follow links, so a symbolic link counts as taken, even one that points to an empty
    // folder or to nothing.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return false;
    if (!fs::is_directory(status)) return true;
    return !fs::is_empty(path, ec) || ec;
  };
  const auto names = folder_names(domains, taken);

  std::map<std::string, fs::path> wanted;
  for (std::size_t i = 0; i < domains.size(); ++i) {
    wanted.emplace(domains[i].identifier.text(), options_.root / names[i]);
  }
  // First everything that goes or moves, so that a folder another domain
  // leaves is free for the one that takes it.
  std::vector<std::string> leaving;
  // Domains can move without being renamed: with "Films" and "Films 2" mounted, removing the first
  // gives the second the name "Films", so it is unmounted here and mounted again below. The
  // identifiers are collected first because unmount() erases from fronts_.
  for (const auto& [id, front] : fronts_) {
    auto it = wanted.find(id);
    if (it == wanted.end() || it->second != front->mount_point()) leaving.push_back(id);
  }
  for (const auto& id : leaving) unmount(id, wanted.contains(id));

  // The folders the person sees: only they may write there, whatever the
  // umask (an existing mount root keeps the mode it has).
  (void)op::fs::create_dirs(options_.root, op::fs::kSharedDirMode);
  // The domain pointer refers to the caller's vector and is valid only during this call. The
  // folder is the path as spelled under the root, while the point is the resolved one for the
  // record.
  struct Coming {
    const op::Domain* domain;
    fs::path folder;
    fs::path point;
  };
  std::vector<Coming> coming;
  // Starts from the mounts that stay, because the record is replaced as a whole.
  std::set<fs::path> listed = mounted_points();
  for (const auto& domain : domains) {
    const std::string& id = domain.identifier.text();
    // Whatever is still in fronts_ at this point is already on its wanted folder.
    if (fronts_.contains(id)) continue;
    fs::path folder = wanted.at(id);
    if (auto made = op::fs::create_dirs(folder, op::fs::kSharedDirMode); !made) {
      log("could not mount \"" + domain.display_name + "\" at " + folder.string() + ": " +
          made.error().to_string());
      continue;
    }
    // Recorded as the kernel will list it (symbolic links resolved), so
    // that the next run finds it after a crash.
    std::error_code ec;
    fs::path point = fs::weakly_canonical(folder, ec);
    if (ec || point.empty()) point = folder;
    listed.insert(point);
    coming.push_back({&domain, std::move(folder), std::move(point)});
  }
  // Every folder is listed before it is mounted.
  write_record(listed);
  for (auto& [domain, folder, point] : coming) {
    const std::string& id = domain->identifier.text();
    op::FuseFrontEnd::Options front = options_.front_end;
    front.host = options_.host;
    front.domain = domain->identifier;
    front.mount_point = folder;
    // Named by identifier and not by display name, so unsent copies are found again after the
    // domain moves to another folder.
    front.copies = options_.copies / encoded_identifier(id);
    if (!front.log) front.log = [this](const std::string& line) { log(line); };
    auto mounted = op::FuseFrontEnd::mount(std::move(front));
    // One failed mount does not stop the others. The domain stays out of fronts_, so the next
    // apply() tries it again.
    if (!mounted) {
      log("could not mount \"" + domain->display_name + "\" at " + folder.string() + ": " +
          mounted.error().describe());
      std::error_code ec;
      fs::remove(folder, ec);
      continue;
    }
    fronts_.emplace(id, std::move(*mounted));
    points_.emplace(id, std::move(point));
  }
  // Written again to drop the folders whose mount failed.
  write_record(mounted_points());
}

void Mounts::clear() {
  std::lock_guard lock(mutex_);
  // Copied out because unmount() erases the entry, which would invalidate both the iterator and
  // the key passed by reference.
  std::vector<std::string> ids;
  for (const auto& [id, front] : fronts_) ids.push_back(id);
  for (const auto& id : ids) unmount(id, false);
  write_record(mounted_points());
}

// Gives the folders as spelled under the root, not the resolved paths kept in points_.
std::map<std::string, fs::path> Mounts::mounted() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, fs::path> out;
  for (const auto& [id, front] : fronts_) out.emplace(id, front->mount_point());
  return out;
}

int Mounts::unsent() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [id, front] : fronts_) n += front->unsent();
  return n;
}

}  // namespace ostravane_mount
