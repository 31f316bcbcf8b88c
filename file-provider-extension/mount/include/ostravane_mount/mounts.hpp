#pragma once
// The mounts of ostravane-mount: one FUSE front end per domain of the host,
// each in a folder of the mount root named by the domain's display name.
//
// `apply` makes the mounts match a list of domains: a domain that went is
// unmounted and its folder removed, a domain whose folder name changed (a
// renamed space) is unmounted and mounted again under its new name, a new
// domain is mounted. Unmounting keeps the copies not handed over (with
// their records, under `<copies>/<domain>`), which the domain's next mount
// sends. Thread-safe; calls are serialised.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_platform/fuse_front_end.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_mount {

// A display name as one safe folder name: "/" shows as ":", control
// characters and NUL as "_", a leading "." as "_" (no hidden folder),
// surrounding blanks trimmed, at most 200 bytes (cut at a character's
// start); nothing left, "." or ".." give "Space".
std::string safe_folder_name(std::string_view display_name);

// The folder names of `domains`, in order: safe, and unique among them and
// against `taken` (" 2", " 3", ... added before the first free one).
std::vector<std::string> folder_names(const std::vector<ostravane_platform::Domain>& domains,
                                      const std::function<bool(const std::string&)>& taken);

// The domain's identifier as one file name (percent-encoded).
std::string encoded_identifier(std::string_view identifier);

class Mounts {
 public:
  struct Options {
    std::shared_ptr<ostravane_platform::ProviderHost> host;
    // Where the folders are made (created when missing).
    std::filesystem::path root;
    // Each domain's local copies go to `<copies>/<encoded identifier>`.
    std::filesystem::path copies;
    // Log lines; standard error when not given.
    std::function<void(const std::string&)> log;
    // Options every front end starts from (host, domain, mount point and
    // copies are set here).
    ostravane_platform::FuseFrontEnd::Options front_end;
    // When given, the mounted folders are kept listed in this file (one a
    // line, with its symbolic links resolved; a folder listed before it is
    // mounted), so that the next run
    // finds the ones a crash left (`clear_stale_mounts`).
    std::filesystem::path record;
  };

  explicit Mounts(Options options);
  ~Mounts();
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;

  // Makes the mounts match `domains`. A mount that fails is logged and
  // left out ("could not mount ..."); the others go on.
  void apply(const std::vector<ostravane_platform::Domain>& domains);
  // Unmounts everything (copies not handed over are kept) and removes the
  // folders it made.
  void clear();
  // The mounted domains' folders, by domain identifier.
  std::map<std::string, std::filesystem::path> mounted() const;
  // Copies written and not yet handed over, over every mount.
  int unsent() const;

 private:
  void log(const std::string& line) const;
  // `remounted`: the domain is mounted again at once (its folder moved).
  void unmount(const std::string& identifier, bool remounted);
  // Lists `points` in the record, unless it lists them already (under
  // mutex_).
  void write_record(const std::set<std::filesystem::path>& points);
  std::set<std::filesystem::path> mounted_points() const;

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ostravane_platform::FuseFrontEnd>> fronts_;
  // Each mounted folder as recorded: its symbolic links resolved.
  std::map<std::string, std::filesystem::path> points_;
  // What the record lists, once written.
  std::optional<std::set<std::filesystem::path>> recorded_;
};

}  // namespace ostravane_mount
