/*
 * Connects one core object to its observers and offers sign-in and sign-out on top of it. The
 * factory starts logging, makes the bridge, gives it to the core and last attaches the finished
 * session, and core callbacks that come before the attach are dropped. Later callbacks are posted
 * to the main executor, which locks the session and walks its observer list there. That list is
 * replaced whole, on the same executor, so it needs no lock.
 */
#include "ostravane_kit/session.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ostravane_kit/config.hpp"
#include "ostravane_platform/bundle.hpp"

namespace ostravane_kit {

using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiUser;

namespace {

constexpr std::string_view kFallbackLogName = "ostravane";
constexpr std::string_view kSignedOutText = "You're signed out.";
constexpr std::string_view kNotStoredText = "the session could not be stored";

}  // namespace

std::string message(const FfiError& error) {
  if (error.kind() == FfiError::Case::NotSignedIn) return std::string(kSignedOutText);
  return error.message();
}

// Takes what follows the last dot: "com.example.Notes" gives "Notes", and an identifier without a
// dot is used whole. An empty identifier ends in the fallback name too.
std::string session_log_name(std::string_view bundle_identifier) {
  const auto dot = bundle_identifier.rfind('.');
  // With the dot in last place, dot + 1 equals the length, which substr accepts and answers with
  // an empty view.
  auto last = dot == std::string_view::npos ? bundle_identifier : bundle_identifier.substr(dot + 1);
  // An identifier ending in "." would name the file ".log", hidden in the
  // folder.
  if (last.empty()) return std::string(kFallbackLogName);
  return std::string(last);
}

// The bridge.

DelegateBridge::DelegateBridge(std::shared_ptr<ostravane_platform::MainExecutor> main)
    : main_(std::move(main)) {}

// The session is stored before the flag is set with release order, so a thread that sees the flag
// in forward also sees the session. Call it once: forward reads session_ without a lock after
// that. The pointer is weak because the session holds the bridge, and a strong one would keep both
// alive for good.
void DelegateBridge::attach(std::weak_ptr<OstravaneSession> session) {
  session_ = std::move(session);
  attached_.store(true, std::memory_order_release);
}

// Only posts work, so the core's thread does not wait for observers. What `deliver` captures must
// own its data, since it runs after the callback may have returned.
template <typename Deliver>
void DelegateBridge::forward(Deliver deliver) {
  // Not attached yet (the core is still being made): nobody to tell. Once
  // attached, session_ never changes.
  if (!attached_.load(std::memory_order_acquire)) return;
  main_->post([weak = session_, deliver = std::move(deliver)] {
    const auto session = weak.lock();
    // The session may be released between the post and this run; the event is then dropped.
    if (!session) return;
    // The list as it is now: an observer may register another while it is
    // being called, which replaces the session's list, not this one.
    const auto observers = session->observers_;
    for (const auto& entry : *observers) {
      // The locked pointer keeps the observer alive until its call returns; observers already gone
      // are skipped.
      if (const auto observer = entry.lock()) deliver(*observer);
    }
  });
}

void DelegateBridge::space_changed(std::string_view space_id) {
  // Copies the text, as the view may point to storage that is gone by the time the observer is
  // called. The other callbacks that take views do the same.
  forward([id = std::string(space_id)](SessionObserver& o) { o.space_changed(id); });
}

void DelegateBridge::content_superseded(const ostravane_ffi::FfiSupersede& info) {
  forward([info](SessionObserver& o) { o.content_superseded(info); });
}

void DelegateBridge::transfer_progress(std::string_view node_id, std::uint64_t done,
                                       std::uint64_t total) {
  forward([id = std::string(node_id), done, total](SessionObserver& o) {
    o.transfer_progress(id, done, total);
  });
}

void DelegateBridge::signed_out() {
  forward([](SessionObserver& o) { o.signed_out(); });
}

void DelegateBridge::spaces_changed() {
  forward([](SessionObserver& o) { o.spaces_changed(); });
}

void DelegateBridge::presence_changed(std::string_view space_id, std::string_view node_id) {
  forward([space = std::string(space_id), node = std::string(node_id)](SessionObserver& o) {
    o.presence_changed(space, node);
  });
}

void DelegateBridge::shelf_changed(std::string_view space_id) {
  forward([id = std::string(space_id)](SessionObserver& o) { o.shelf_changed(id); });
}

// The session.

OstravaneSession::OstravaneSession(std::shared_ptr<ostravane_bindings::CoreApi> core,
                                   std::string server_url, std::shared_ptr<DelegateBridge> bridge,
                                   std::shared_ptr<ostravane_platform::MainExecutor> main)
    : core_(std::move(core)),
      server_url_(std::move(server_url)),
      bridge_(std::move(bridge)),
      main_(std::move(main)) {}

// Gives back the maker's error as it is when the core cannot be made; no session exists then, and
// the bridge stays unattached.
std::expected<std::shared_ptr<OstravaneSession>, CallError> OstravaneSession::make(
    std::string server_url, const std::filesystem::path& data_directory,
    std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens, ostravane_bindings::CoreMaker& maker) {
  const auto name = session_log_name(ostravane_platform::BundleInfo::identifier());
  const auto folder = data_directory / kLogFolder;
  std::optional<std::string> filter;
  // A variable that is set but empty still passes a filter, an empty one; only an unset variable
  // passes none.
  if (const char* value = std::getenv(std::string(kLogFilterVariable).c_str())) filter = value;
  maker.start_logging(folder.string(), name, filter);

  auto main = ostravane_platform::MainExecutor::main();
  auto bridge = std::make_shared<DelegateBridge>(main);
  // The core needs its delegate now, while the session can be made only once there is a core. The
  // bridge exists first to break that circle.
  auto core = maker.make(server_url, data_directory.string(), std::move(tokens), bridge);
  if (!core) return std::unexpected(std::move(core.error()));

  std::shared_ptr<OstravaneSession> session(
      new OstravaneSession(std::move(*core), std::move(server_url), bridge, std::move(main)));
  bridge->attach(session);
  return session;
}

std::optional<FfiUser> OstravaneSession::current_user() const { return core_->current_user(); }

std::filesystem::path OstravaneSession::log_directory() {
  return OstravaneConfig::data_directory() / kLogFolder;
}

ostravane_bindings::AsyncResult<void> OstravaneSession::send_code(std::string email) const {
  return core_->login_start(std::move(email));
}

namespace {

// The core object is held by value across the wait: the session may be
// released before the sign-in ends.
ostravane_bindings::AsyncResult<FfiUser> sign_in_with(
    std::shared_ptr<ostravane_bindings::CoreApi> core, std::string email, std::string code,
    std::optional<std::string> display_name, std::string device_name) {
  auto user = co_await core->login_verify(std::move(email), std::move(code),
                                          std::move(display_name), std::move(device_name));
  if (!user) co_return user;
  // The core hands back the user even when the token store kept nothing;
  // the next call would then find nobody signed in.
  if (!core->current_user()) {
    // The code was accepted, yet the caller gets an Io error, so a user that was not stored is not
    // taken for a signed-in one.
    CallResult<FfiUser> failed =
        std::unexpected(CallError(FfiError(FfiError::Case::Io, std::string(kNotStoredText))));
    co_return failed;
  }
  co_return user;
}

}  // namespace

// Not a coroutine itself: it copies core_ and the device name into the call at once, so nothing
// reads this session while the sign-in is awaited.
ostravane_bindings::AsyncResult<FfiUser> OstravaneSession::sign_in(
    std::string email, std::string code, std::optional<std::string> display_name) const {
  return sign_in_with(core_, std::move(email), std::move(code), std::move(display_name),
                      OstravaneConfig::device_name());
}

void OstravaneSession::sign_out() const { core_->logout(); }

// Must run on the main executor, where deliveries read the list; any other thread ends the
// process. The list keeps weak pointers, so registering does not keep an observer alive.
void OstravaneSession::add_observer(const std::shared_ptr<SessionObserver>& observer) {
  if (!main_->is_current()) {
    std::fputs("fatal: OstravaneSession::add_observer called off the main executor\n", stderr);
    std::abort();
  }
  auto next = std::make_shared<Observers>();
  next->reserve(observers_->size() + 1);
  for (const auto& entry : *observers_) {
    const auto held = entry.lock();
    // Drops observers that are gone and an earlier entry for this same one, so it is not called
    // twice per event. Adding A to [A, gone, B] gives [B, A].
    if (held && held.get() != observer.get()) next->push_back(entry);
  }
  next->push_back(observer);
  // A delivery under way holds the old list, so an observer added during it first hears the next
  // event.
  observers_ = std::move(next);
}

}  // namespace ostravane_kit
