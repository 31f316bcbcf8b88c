// The core object: construction, the realtime slot, logout, and the drop.

#include "ostravane_core/core.hpp"

#include <utility>

#include "ostravane_core/realtime_loop.hpp"
#include "ostravane_log/log.hpp"

namespace ostravane_core {

namespace {
constexpr std::string_view kCoreTarget = "ostravane_ffi::core";
}  // namespace

// The process-wide runtime, used by make when the options bring none.
ostravane_runtime::Runtime& rt() { return ostravane_runtime::Runtime::process(); }

std::expected<std::shared_ptr<OstravaneCore>, ostravane_ffi::FfiError> OstravaneCore::make(
    std::string_view server_url, std::string_view data_dir,
    std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
    std::shared_ptr<ostravane_ffi::FfiDelegate> delegate, CoreOptions options) {
  // The core keeps just the address of this runtime, so one passed in through the options must
  // outlive the core.
  ostravane_runtime::Runtime& runtime = options.runtime ? *options.runtime : rt();
  if (!options.realtime_loop) options.realtime_loop = RealtimeLoop(&ostravane_core::realtime_loop);
  // Held until make returns, so the engine's construction, the transfer settings and the settings
  // watch spawned by the constructor all happen with the runtime entered.
  auto entered = runtime.enter();

  // One token store is shared by the API client and the core.
  auto store = std::make_shared<Tokens>(std::move(tokens));
  ostravane_apiclient::ApiClient api(runtime, server_url, store, {.http = options.http});
  auto engine =
      ostravane_sync::SyncEngine::make({.data_dir = std::filesystem::path(std::string(data_dir)),
                                        .default_cache_limit = ostravane_sync::kDefaultCacheLimit,
                                        .wall_ms = options.wall_ms},
                                       api, std::make_shared<Delegate>(std::move(delegate)));
  // Opening the engine is the step that can fail here; its error is returned before a core exists,
  // so the destructor has nothing to undo.
  if (!engine) return std::unexpected(ostravane_ffi::FfiError::from(engine.error()));

  (*engine)->apply_transfer_settings();
  return std::make_shared<OstravaneCore>(Key{}, runtime, std::move(store), std::move(api),
                                         std::move(*engine), std::move(options.realtime_loop));
}

// settings_watch_ needs the engine parameter before engine_ takes it over. Members are initialised
// in the order the class declares them, so settings_watch_ must stay declared ahead of engine_, or
// it would call through an emptied pointer.
OstravaneCore::OstravaneCore(Key, ostravane_runtime::Runtime& runtime,
                             std::shared_ptr<Tokens> tokens, ostravane_apiclient::ApiClient api,
                             std::shared_ptr<ostravane_sync::SyncEngine> engine,
                             RealtimeLoop realtime_loop)
    : runtime_(&runtime),
      realtime_loop_(std::move(realtime_loop)),
      settings_watch_(engine->spawn_settings_watch()),
      engine_(std::move(engine)),
      tokens_(std::move(tokens)),
      api_(std::move(api)) {}

OstravaneCore::~OstravaneCore() { settings_watch_.abort(); }

void OstravaneCore::start_realtime() {
  if (!realtime_loop_) {
    ostravane_log::debug(kCoreTarget, "no realtime loop to start");
    return;
  }
  realtime_.start(*runtime_, realtime_loop_, engine_);
}

void OstravaneCore::stop_realtime() { realtime_.stop(); }

// The order matters: realtime is stopped first, presence is ended while the session still stands,
// and signing out comes last.
void OstravaneCore::logout() {
  realtime_.stop();
  auto entered = runtime_->enter();
  ostravane_sync::end_session_presence(engine_);
  api_.sign_out();
}

}  // namespace ostravane_core
