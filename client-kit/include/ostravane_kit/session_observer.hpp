#pragma once
// What the user interface implements to hear the core's events through its
// session. Every operation runs on the main thread and does nothing unless
// overridden, so an observer implements only what it needs. The session
// holds observers weakly: an observer is registered until it is released.
//
// The order here is the user interface's own and differs from the core's
// delegate in two places (spaces changed comes before signed out); the
// session matches events by meaning, never by position.

#include <cstdint>
#include <string>

#include "ostravane_ffi/records.hpp"

namespace ostravane_kit {

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;

  // A space's local view changed.
  virtual void space_changed(const std::string& space_id) { (void)space_id; }
  // Someone saved over the user's version of a file.
  virtual void content_superseded(const ostravane_ffi::FfiSupersede& info) { (void)info; }
  // Bytes of a transfer of this node moved.
  virtual void transfer_progress(const std::string& node_id, std::uint64_t done,
                                 std::uint64_t total) {
    (void)node_id;
    (void)done;
    (void)total;
  }
  // The user's list of spaces changed (added, removed, role changed).
  virtual void spaces_changed() {}
  // The session ended (refresh rejected, device revoked).
  virtual void signed_out() {}
  // Who is viewing or editing a file changed.
  virtual void presence_changed(const std::string& space_id, const std::string& node_id) {
    (void)space_id;
    (void)node_id;
  }
  // A space's team shelf changed.
  virtual void shelf_changed(const std::string& space_id) { (void)space_id; }
};

}  // namespace ostravane_kit
