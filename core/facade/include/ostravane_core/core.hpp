#pragma once
// OstravaneCore: the one object through which a host session reaches the
// core. Each session makes one over the shared data directory; every core
// object of a process runs on the process runtime (`rt`), built on first
// use with four workers named "ostravane-core" and kept until the process
// exits.
//
//   auto core = OstravaneCore::make(server_url, data_dir, tokens, delegate);  // or FfiError
//   (*core)->start_realtime();     // the application only
//   (*core)->logout();
//
// The core object is held through a shared pointer and may be called from
// any host thread at once. Dropping the last reference aborts the settings
// watch only: a realtime loop that runs keeps running with its own
// reference to the engine, and operations still running keep theirs.
//
// The operations of the following groups live beside this file, one source
// file per group.

#include <memory>
#include <string_view>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_core/adaptors.hpp"
#include "ostravane_core/realtime_slot.hpp"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_runtime/task.hpp"
#include "ostravane_sync/engine.hpp"

namespace ostravane_core {

// The process runtime: built on first use (one build when several threads
// ask at once), never shut down.
ostravane_runtime::Runtime& rt();

struct CoreOptions {
  // The loop start_realtime spawns; with none, start_realtime starts
  // nothing.
  RealtimeLoop realtime_loop;
  // The runtime the core object runs on; the process runtime when null.
  // Tests pass one with a hand-moved clock.
  ostravane_runtime::Runtime* runtime = nullptr;
};

class OstravaneCore {
  struct Key {};

 public:
  // Builds, in this order: the runtime (entered for the rest of the
  // construction), the token adaptor, the API client over it, the engine
  // over `data_dir` (20 GiB cache limit while none is stored) with the
  // delegate adaptor; then applies the stored transfer settings and starts
  // the 1 s settings watch. An engine that cannot be built gives its error
  // through FfiError::from (a data directory that cannot be made: Io), and
  // nothing has been started.
  static std::expected<std::shared_ptr<OstravaneCore>, ostravane_ffi::FfiError> make(
      std::string_view server_url, std::string_view data_dir,
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
      std::shared_ptr<ostravane_ffi::FfiDelegate> delegate, CoreOptions options = {});

  OstravaneCore(Key, ostravane_runtime::Runtime& runtime, std::shared_ptr<Tokens> tokens,
                ostravane_apiclient::ApiClient api,
                std::shared_ptr<ostravane_sync::SyncEngine> engine, RealtimeLoop realtime_loop);
  // Aborts the settings watch; nothing else.
  ~OstravaneCore();
  OstravaneCore(const OstravaneCore&) = delete;
  OstravaneCore& operator=(const OstravaneCore&) = delete;

  // Spawns the realtime loop unless one is running (a loop that ended is
  // replaced). Idempotent.
  void start_realtime();
  // Asks the running loop, if any, to abort; does not wait for it.
  void stop_realtime();
  // Stops the realtime loop, ends this Mac's presence (the endings carry
  // their own copy of the tokens) and clears the stored tokens. Reports
  // nothing; leaves the database, the cache, the upload queue and the
  // settings watch alone. The core object stays usable for a new sign-in.
  void logout();

  ostravane_runtime::Runtime& runtime() const { return *runtime_; }
  const ostravane_apiclient::ApiClient& api() const { return api_; }
  const std::shared_ptr<ostravane_sync::SyncEngine>& engine() const { return engine_; }
  const std::shared_ptr<Tokens>& tokens() const { return tokens_; }
  // Whether a realtime loop is held and has not ended.
  bool realtime_running() const { return realtime_.running(); }

 private:
  // Destroyed from the bottom up: the API client first, the watch last.
  ostravane_runtime::Runtime* runtime_;
  RealtimeLoop realtime_loop_;
  ostravane_runtime::Task<void> settings_watch_;
  RealtimeSlot realtime_;
  std::shared_ptr<ostravane_sync::SyncEngine> engine_;
  std::shared_ptr<Tokens> tokens_;
  ostravane_apiclient::ApiClient api_;
};

}  // namespace ostravane_core
