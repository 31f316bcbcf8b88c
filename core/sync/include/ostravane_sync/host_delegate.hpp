#pragma once
// The host's event delegate as the engine sees it. The core object wraps the
// user interface's FfiDelegate in one and hands it to the engine, which
// keeps it for its life. Every call comes on a core thread (or the caller's)
// and returns when the host's method returns. A host that fails raises the
// core object's fault exception, which ends the task the event came from.

#include <cstdint>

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
  // The session ended (the refresh was refused or the device revoked).
  virtual void signed_out() = 0;
  // The list of spaces the user belongs to changed.
  virtual void spaces_changed() = 0;
  // Teammates' presence on a file changed.
  virtual void presence_changed(const id::SpaceId& space, const id::NodeId& node) = 0;
  // A space's team shelf changed.
  virtual void shelf_changed(const id::SpaceId& space) = 0;
};

}  // namespace ostravane_sync
