#pragma once
// The file provider system of a process that shows its domains as folders
// itself (the application): a ProviderHost whose domains are mounted by
// `Mounts`, installed as the process's ProviderSystem, so that the
// DomainManager's calls (add, remove, the domains, signals, item and root
// URLs) reach the host and the mounts follow the domains.
//
// All of its work runs on a thread of its own, never on the caller's:
// first the profile's HostLock, the stale mounts of an earlier run cleared
// and the host started; then each call in turn. After an add, a remove or a
// remove-all the mounts are made to match the host's domains before the
// call completes, so that a root URL asked after it answers the mounted
// folder (a removed domain is unmounted before the host lets it go). The
// completions run on that thread.
//
// When the lock is held by another host, `on_refused` gets its message,
// the system installed before it (none in the application) is installed
// again and every call to this one fails ("provider not found"): the
// process goes on without mounts.

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ostravane_mount/host_lock.hpp"
#include "ostravane_mount/mounts.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_mount {

class MountingSystem final : public ostravane_platform::ProviderSystem,
                             public std::enable_shared_from_this<MountingSystem> {
 public:
  struct Options {
    // The profile's data folder: the lock, the host's placeholders
    // ("mount/host"), the copies ("mount/copies") and the record of mounts
    // ("mount/mounted").
    std::filesystem::path data;
    // Where the folders are mounted.
    std::filesystem::path root;
    ostravane_platform::ProviderHost::ExtensionFactory factory;
    // Log lines; standard error when not given.
    std::function<void(const std::string&)> log;
    // The lock is held by another host: its message (on the system's
    // thread).
    std::function<void(const std::string&)> on_refused;
    // Options every front end starts from.
    ostravane_platform::FuseFrontEnd::Options front_end;
  };

  // Installs the system and starts its thread; returns at once. Its one
  // owner lets go of it off that thread, best after stop() is ready.
  static std::shared_ptr<MountingSystem> start(Options options);
  ~MountingSystem() override;
  MountingSystem(const MountingSystem&) = delete;
  MountingSystem& operator=(const MountingSystem&) = delete;

  // Unmounts everything (copies not handed over are kept), lets the host
  // go, releases the lock and uninstalls the system; ready once done.
  // Later calls fail. The caller may keep its own thread's work running
  // while it waits (a front end's download may need it).
  std::shared_future<void> stop();

  // The host once started (none before, after a refusal or a stop).
  std::shared_ptr<ostravane_platform::ProviderHost> host() const;
  // The mounted folders by domain identifier.
  std::map<std::string, std::filesystem::path> mounted() const;
  // The refusal's message, when the lock was held by another host.
  std::optional<std::string> refused() const;
  // Ready once the start-up ran (either way).
  std::shared_future<void> started() const { return started_; }

  // --- ProviderSystem ---
  void get_domains(
      ostravane_platform::Completion<std::vector<ostravane_platform::Domain>> completion) override;
  void add(const ostravane_platform::Domain& domain,
           ostravane_platform::DoneCompletion completion) override;
  void remove(
      const ostravane_platform::Domain& domain, ostravane_platform::DomainRemovalMode mode,
      ostravane_platform::Completion<std::optional<std::filesystem::path>> completion) override;
  void remove_all_domains(ostravane_platform::DoneCompletion completion) override;
  std::shared_ptr<ostravane_platform::ProviderManager> manager_for(
      const ostravane_platform::Domain& domain) override;

 private:
  class Worker;
  explicit MountingSystem(Options options);
  void set_up();
  void tear_down();
  // Mounts the host's domains (on the worker).
  void remount();
  void log(const std::string& line) const;
  void post(std::function<void()> task);

  Options options_;
  std::unique_ptr<Worker> worker_;
  // The system installed before this one: installed again on a refusal.
  std::weak_ptr<ostravane_platform::ProviderSystem> previous_;
  mutable std::mutex mutex_;
  std::optional<HostLock> lock_;
  std::shared_ptr<ostravane_platform::ProviderHost> host_;
  std::shared_ptr<Mounts> mounts_;
  std::optional<std::string> refused_;
  bool stopped_ = false;
  std::promise<void> started_promise_;
  std::shared_future<void> started_;
  std::promise<void> stopped_promise_;
  std::shared_future<void> stopped_future_;
};

}  // namespace ostravane_mount
