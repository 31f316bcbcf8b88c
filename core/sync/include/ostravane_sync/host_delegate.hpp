#pragma once
// The host's event delegate as the engine sees it. The core object wraps the
// user interface's FfiDelegate in one and hands it to the engine, which
// keeps it for its life. Every call comes on a core thread (or the caller's)
// and returns at once; nothing the host does reaches the engine as a
// failure.
//
// RecordingDelegate keeps every event in order, for tests.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "ostravane_types/id.hpp"
#include "ostravane_types/model/transfer.hpp"

namespace ostravane_sync {

namespace id = ostravane_types::id;

class HostDelegate {
 public:
  virtual ~HostDelegate() = default;
  // A space's local mirror changed.
  virtual void space_changed(const id::SpaceId& space) = 0;
  // Somebody saved over the user's version of a file.
  virtual void content_superseded(const ostravane_types::model::SupersedeInfo& info) = 0;
  // Bytes of a transfer of this node moved.
  virtual void transfer_progress(const id::NodeId& node, std::uint64_t done,
                                 std::uint64_t total) = 0;
  // Teammates' presence on a file changed.
  virtual void presence_changed(const id::SpaceId& space, const id::NodeId& node) = 0;
};

class RecordingDelegate final : public HostDelegate {
 public:
  struct Event {
    enum class Kind { space_changed, content_superseded, transfer_progress, presence_changed };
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
  void presence_changed(const id::SpaceId& space, const id::NodeId& node) override;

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
