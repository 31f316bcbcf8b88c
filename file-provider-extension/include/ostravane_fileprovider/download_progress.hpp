#pragma once
// DownloadProgress: moves the progress objects of running downloads with the
// core's transfer-progress events. One instance per process (`shared()`),
// registered by every extension object with its own session; node ids keep
// the domains apart. Everything here runs on the main executor: callers hop
// there for `begin` and `end`, and session events arrive there, so the
// table needs no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostravane_kit/session_observer.hpp"
#include "ostravane_platform/progress.hpp"

namespace ostravane_fileprovider {

class DownloadProgress final : public ostravane_kit::SessionObserver {
 public:
  // The process's one table, made on first use.
  static const std::shared_ptr<DownloadProgress>& shared();

  // Registers a download of the node: the progress's total becomes `size`
  // (1 for an empty file), and it follows the node's events until `end`.
  void begin(const std::string& node_id, std::shared_ptr<ostravane_platform::Progress> progress,
             std::uint64_t size);
  // Unregisters this very progress object; others of the node stay.
  void end(const std::string& node_id, const ostravane_platform::Progress* progress);

  // A transfer event: every download of the node shows the part of the file
  // it already has as done, plus `done`, never beyond its total. Nothing
  // for total 0 or a node without a download.
  void transfer_progress(const std::string& node_id, std::uint64_t done,
                         std::uint64_t total) override;

  // The downloads of the node now registered (tests).
  std::size_t count(const std::string& node_id) const;

 private:
  std::unordered_map<std::string, std::vector<std::shared_ptr<ostravane_platform::Progress>>>
      active_;
};

}  // namespace ostravane_fileprovider
