#pragma once
// The FUSE front end: mounts one domain of a ProviderHost as a folder where
// any program lists, opens, saves, renames and deletes the domain's files,
// downloaded on demand. It speaks to the extension only through the host.
//
// Requests are taken by libfuse's multithreaded loop; one that needs the
// extension is handed to the front end's workers and answered from there,
// so no loop thread waits on the network. Contents live in local copies
// (one file per item under `copies`); a written copy is handed over
// `hand_over_delay` after its last release, on the host's timer, so that an
// editor's write-then-rename lands as one save. A failed hand-over keeps
// the copy and is tried again, the pause doubling up to `retry_limit`.
// fsync and close after a write answer once the copy and a record of what
// it is for are durable; copies a run left are handed over at the next
// mount of the domain.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ostravane_platform/provider_error.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_platform {

// The errno a file system call answers for an extension's error.
int errno_of(const ProviderError& error);

class FuseFrontEnd {
 public:
  struct Options {
    std::shared_ptr<ProviderHost> host;
    DomainIdentifier domain{""};
    // An existing, empty folder.
    std::filesystem::path mount_point;
    // The local copies (made 0700), one front end's at a time; copies not
    // handed over when the mount ends keep their records and are sent at
    // the next mount. Copies kept aside go to its "unsent" folder.
    std::filesystem::path copies;
    std::chrono::milliseconds hand_over_delay{2000};
    std::chrono::milliseconds retry_first{1000};
    std::chrono::milliseconds retry_limit{5 * 60 * 1000};
    int workers = 8;
    // Log lines (a name left out, a failed hand-over); standard error when
    // not given.
    std::function<void(const std::string&)> log;
  };

  // Files up to this size are fetched whole; larger ones in windows of it.
  static constexpr std::uint64_t kWindow = 16u << 20;
  // How many windows past a read are fetched while it is.
  static constexpr std::uint64_t kWindowsAhead = 2;

  // Mounts; an error when /dev/fuse or the mount is refused (posix errno).
  static std::expected<std::unique_ptr<FuseFrontEnd>, ProviderError> mount(Options options);
  // Unmounts (lazily) and keeps the copies not handed over.
  ~FuseFrontEnd();
  FuseFrontEnd(const FuseFrontEnd&) = delete;
  FuseFrontEnd& operator=(const FuseFrontEnd&) = delete;

  const std::filesystem::path& mount_point() const;
  // Copies written and not yet handed over.
  int unsent() const;
  // Hand-overs finished (either way) and change enumerations applied:
  // counters a test waits on.
  int hand_overs_done() const;
  int changes_applied() const;

  class Impl;

 private:
  explicit FuseFrontEnd(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostravane_platform
