#pragma once
// A host delegate for tests and benchmarks: it keeps every event in order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "ostravane_sync/host_delegate.hpp"

namespace ostravane_sync {

class RecordingDelegate final : public HostDelegate {
 public:
  struct Event {
    enum class Kind {
      space_changed,
      content_superseded,
      transfer_progress,
      signed_out,
      spaces_changed,
      presence_changed,
      shelf_changed,
    };
    Kind kind = Kind::space_changed;
    std::optional<id::SpaceId> space;
    std::optional<id::NodeId> node;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<ostravane_types::model::SupersedeInfo> superseded;
    bool operator==(const Event&) const = default;
  };

  void space_changed(const id::SpaceId& space) override;
  void content_superseded(const ostravane_types::model::SupersedeInfo& info) override;
  void transfer_progress(const id::NodeId& node, std::uint64_t done, std::uint64_t total) override;
  void signed_out() override;
  void spaces_changed() override;
  void presence_changed(const id::SpaceId& space, const id::NodeId& node) override;
  void shelf_changed(const id::SpaceId& space) override;

  std::vector<Event> events() const;
  // Blocks until at least `n` events came, for at most 10 s; true when they did.
  bool wait_for(std::size_t n) const;

 private:
  void add(Event e);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace ostravane_sync
