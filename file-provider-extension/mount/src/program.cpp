/*
 * Keeps the mounts in line with the spaces of a signed-in session. A sync fetches the spaces, has
 * DomainManager register them as domains and then mounts what is registered. Session events about
 * the list of spaces or a sign-out start coroutines on the configured executor, each holding the
 * program alive until it ends. Once stop() or a sign-out has set stopped_, a sync that resumes
 * from a wait gives up before it mounts anything.
 */
#include "ostravane_mount/program.hpp"

#include <cstdio>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_mount {

namespace asio = boost::asio;
namespace op = ostravane_platform;

namespace {

// The registered domains; the host completes on its own thread, so the
// executor's thread may wait here.
std::expected<std::vector<op::Domain>, op::ProviderError> registered_domains() {
  std::promise<std::expected<std::vector<op::Domain>, op::ProviderError>> got;
  op::ProviderManager::get_domains([&got](auto result) { got.set_value(std::move(result)); });
  return got.get_future().get();
}

}  // namespace

std::shared_ptr<MountProgram> MountProgram::make(Options options) {
  return std::shared_ptr<MountProgram>(new MountProgram(std::move(options)));
}

void MountProgram::log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "ostravane-mount: %s\n", line.c_str());
  }
}

asio::awaitable<void> MountProgram::start() {
  std::promise<void> registered;
  // Registered before the first sync, so that a change arriving during it asks for another pass.
  // The wait below blocks, so start() must not run on the main executor's own thread.
  op::MainExecutor::main()->post([self = shared_from_this(), &registered] {
    self->options_.session->add_observer(self);
    registered.set_value();
  });
  registered.get_future().get();
  co_await sync();
  if (!stopped_) (void)options_.session->core().start_realtime();
}

asio::awaitable<void> MountProgram::sync() {
  // A sync is already running: the caller returns at once, without waiting for the extra pass it
  // asked for.
  if (syncing_) {
    again_ = true;
    co_return;
  }
  syncing_ = true;
  do {
    // Cleared before the pass, not after it, so that a request arriving meanwhile is kept. Three
    // requests during one pass lead to a single further pass.
    again_ = false;
    co_await sync_once();
    ++syncs_done_;
  } while (again_ && !stopped_);
  syncing_ = false;
}

asio::awaitable<void> MountProgram::sync_once() {
  if (stopped_) co_return;
  auto& core = options_.session->core();
  std::vector<ostravane_ffi::FfiSpace> spaces;
  auto fetched = co_await core.refresh_spaces();
  if (fetched) {
    spaces = std::move(*fetched);
  } else {
    log("the spaces could not be fetched: " + ostravane_bindings::describe(fetched.error()));
    // Falls back to the spaces the core has stored, so that they can be mounted when the fetch
    // fails. If those cannot be read either, the mounts stay as they are.
    auto stored = core.spaces();
    if (!stored) co_return;
    spaces = std::move(*stored);
  }
  if (stopped_) co_return;
  auto synced = co_await ostravane_kit::DomainManager::sync(std::move(spaces));
  if (!synced) log("the spaces could not be synced: " + synced.error().describe());
  if (stopped_) co_return;
  // What is registered is mounted, even after a failed sync.
  auto domains = registered_domains();
  if (!domains) {
    log("the domains could not be read: " + domains.error().describe());
    co_return;
  }
  options_.mounts->apply(*domains);
}

asio::awaitable<void> MountProgram::stop() {
  // Set before the mounts are cleared, so that a waiting sync does not mount them again. Unlike a
  // sign-out, this leaves the domains registered.
  stopped_ = true;
  (void)options_.session->core().stop_realtime();
  options_.mounts->clear();
  co_return;
}

asio::awaitable<void> MountProgram::handle_sign_out() {
  if (stopped_) co_return;
  stopped_ = true;
  // Unmounted first, so that no front end hands over to a domain that goes.
  options_.mounts->clear();
  auto removed = co_await ostravane_kit::DomainManager::remove_all();
  if (!removed) log("the domains could not be removed: " + removed.error().describe());
  // Called even when the removal failed, which is only logged.
  if (options_.on_signed_out) options_.on_signed_out();
}

void MountProgram::space_changed(const std::string& space_id) {
  ostravane_kit::DomainManager::signal(space_id);
}

void MountProgram::spaces_changed() {
  // Moves the work from the notifying thread to the executor. co_spawn keeps the lambda, and with
  // it self, until the coroutine has finished.
  asio::co_spawn(
      options_.executor,
      [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->sync(); },
      asio::detached);
}

void MountProgram::signed_out() {
  asio::co_spawn(
      options_.executor,
      [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->handle_sign_out(); },
      asio::detached);
}

}  // namespace ostravane_mount
