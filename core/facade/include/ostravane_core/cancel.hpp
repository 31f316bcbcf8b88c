#pragma once
// The host's cancel handle: one cancellation token, untriggered at first and
// triggered for good by `cancel`, from any thread. The operations given the
// handle wait on the same token (not a child of it), so one cancel reaches
// every call it was passed to and wakes every waiter.

#include <memory>

#include "ostravane_runtime/sync.hpp"

namespace ostravane_core {

class FfiCancel {
 public:
  static std::shared_ptr<FfiCancel> make() { return std::make_shared<FfiCancel>(); }

  void cancel() const { token_.cancel(); }
  bool is_cancelled() const { return token_.is_cancelled(); }
  // A copy of the token for an operation's cancel guard.
  ostravane_runtime::CancellationToken token() const { return token_; }

 private:
  ostravane_runtime::CancellationToken token_;
};

}  // namespace ostravane_core
