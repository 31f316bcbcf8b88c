#pragma once
// CoreApi: every operation of the core as the host calls it, made from the
// interface's operation list (ostravane_ffi.h, OSTRAVANE_FFI_OPERATIONS) by
// scripts/generate.sh into core_api_operations.hpp.
// `OstravaneCore` implements it over the C entries; `FakeCore`
// (ostravane::bindings_fake) implements it for the tests of everything
// above. Code above this layer holds a CoreApi and never knows which.
//
//   auto nodes = core.list_children(space, parent);      // CallResult<std::vector<FfiNode>>
//   auto user = core.current_user();                     // std::optional<FfiUser>: never fails
//   auto anchor = co_await core.pull(std::string(space)); // AsyncResult<std::uint64_t>
//
// By kind: an operation that can fail returns std::expected<T, CallError>
// (the core's FfiError, or the interface's own InternalError); one that
// cannot returns T (any failure of its call stops the process); an
// asynchronous one is an awaitable of that expected, which completes on the
// caller's executor. Cancelling the awaiting coroutine does not stop the
// operation: operations that must be stoppable take an FfiCancel.
//
// The parameters: texts of synchronous operations are views; an
// asynchronous operation owns its arguments. An optional FfiCancel is a
// shared_ptr (null: none).
//
// What two counts mean, as the core returns them: resume_uploads gives how
// many pending uploads committed (one that another process holds is skipped
// and not counted); prefetch_previews how many "thumb" renditions of the
// first four nodes are here now.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_bindings/core_api_operations.hpp"  // class CoreApi, written out from the list
#include "ostravane_bindings/errors.hpp"

namespace ostravane_bindings {

// What a session calls before it has a core: start the process's core log,
// then create the core. `library_core_maker()` (ostravane_core_api.hpp) is
// the one over the library; FakeCore's records what it is given.
class CoreMaker {
 public:
  virtual ~CoreMaker() = default;

  // Starts the core's log in `dir`/`name`.log with `filter` ("info" when
  // none); only the first start in a process takes effect. The log file's
  // path.
  virtual std::string start_logging(std::string_view dir, std::string_view name,
                                    std::optional<std::string> filter) = 0;

  // Creates a core over `data_dir` that talks to `server_url`, keeping its
  // session in `tokens` and telling `delegate` its events. The core holds
  // both until it is dropped.
  virtual CallResult<std::shared_ptr<CoreApi>> make(
      std::string_view server_url, std::string_view data_dir,
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
      std::shared_ptr<ostravane_ffi::FfiDelegate> delegate) = 0;
};

}  // namespace ostravane_bindings
