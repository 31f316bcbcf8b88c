#pragma once
// OstravaneCore: CoreApi over the C entries of libostravane_core.so. One
// instance owns one reference to a core object and frees it once when it
// ends; every call clones the handle, since each entry consumes the one it
// is given.
//
//   auto core = OstravaneCore::make(server_url, data_dir, tokens, delegate);
//   if (!core) return core.error();                // FfiError, or the interface's own
//   auto nodes = (*core)->list_children(space, parent);
//   auto anchor = co_await (*core)->pull(space);   // resumes on the caller's executor
//
// A synchronous operation runs on the calling thread for the whole core
// call. An asynchronous one moves to the host's background pool at once:
// its arguments are lowered there, its entry called, its future polled,
// completed, lifted and freed exactly once, and the caller resumes on its
// own executor. Cancelling the awaiting coroutine does not stop the core's
// operation (pass an FfiCancel to those that can be stopped).
//
// What stops the process rather than failing a call: a failed interface
// check, a failed clone, free or argument conversion, a call status of code
// 3, and any failure of an operation that declares none (current_user,
// logout, share_presence, start_realtime, stop_realtime,
// take_stopped_upload, transfer_settings). Each message names the operation.

#include <cstdint>
#include <memory>
#include <string_view>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_bindings/objects.hpp"

namespace ostravane_bindings {

class OstravaneCore final : public CoreObject,
                            public CoreApi,
                            public std::enable_shared_from_this<OstravaneCore> {
 public:
  // Creates a core object. A host object that is itself a core-made wrapper
  // (FfiTokenStoreImpl, FfiDelegateImpl) crosses as a clone of its handle;
  // any other goes into its interface's handle map, where it stays until the
  // core releases it.
  static CallResult<std::shared_ptr<OstravaneCore>> make(
      std::string_view server_url, std::string_view data_dir,
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
      std::shared_ptr<ostravane_ffi::FfiDelegate> delegate);

  // Takes over `handle` as it is (no clone). Handle 0 names no core object
  // and stops the process.
  static std::shared_ptr<OstravaneCore> adopt(std::uint64_t handle);

#define OSTRAVANE_BINDINGS_CORE_DECLARE(A, name, entry, kind, result, family, params) \
  OSTRAVANE_BINDINGS_OPERATION(name, kind, result, params) override;
  OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_BINDINGS_CORE_DECLARE, )
#undef OSTRAVANE_BINDINGS_CORE_DECLARE

 private:
  struct Adopt {};

 public:
  // For make_shared only: use adopt().
  OstravaneCore(Adopt, std::uint64_t handle) noexcept : CoreObject(kOstravaneCoreEntries, handle) {}
};

// The CoreMaker over the library: the core's own log, and OstravaneCore.
CoreMaker& library_core_maker();

}  // namespace ostravane_bindings
