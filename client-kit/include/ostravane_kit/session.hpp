#pragma once
// The session every user-interface process holds to reach the core: it
// starts the process's core log, creates the core object over the data
// directory with a token store and the event bridge, signs in and out, and
// hands the core's events to observers on the main thread.
//
// Always held by a shared_ptr (`make`). Events reach the observers once the
// session exists: an event the core reports while it is being made finds no
// session and is dropped, and so is one whose task runs after the session is
// gone.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_kit/session_observer.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_kit {

// The text the user interface shows for a failed core call: "You're signed
// out." when nobody is signed in, otherwise the error's own message (even
// an empty one).
std::string message(const ostravane_ffi::FfiError& error);

// The name of the process's core log: the last "."-separated part of the
// bundle identifier ("ostravane.Ostravane.FileProvider" logs as
// "FileProvider"), "ostravane" without an identifier (or with an empty last
// part).
std::string session_log_name(std::string_view bundle_identifier);

class OstravaneSession;

// The core's delegate. It holds the session weakly (set once the core
// exists) and moves every event to the main thread: on the core's thread it
// copies the arguments, posts one task and returns at once.
class DelegateBridge final : public ostravane_ffi::FfiDelegate {
 public:
  explicit DelegateBridge(std::shared_ptr<ostravane_platform::MainExecutor> main);

  void space_changed(std::string_view space_id) override;
  void content_superseded(const ostravane_ffi::FfiSupersede& info) override;
  void transfer_progress(std::string_view node_id, std::uint64_t done,
                         std::uint64_t total) override;
  void signed_out() override;
  void spaces_changed() override;
  void presence_changed(std::string_view space_id, std::string_view node_id) override;
  void shelf_changed(std::string_view space_id) override;

 private:
  friend class OstravaneSession;
  void attach(std::weak_ptr<OstravaneSession> session);
  template <typename Deliver>
  void forward(Deliver deliver);

  std::shared_ptr<ostravane_platform::MainExecutor> main_;
  // Set once, before attached_; the core's threads read it only after.
  std::weak_ptr<OstravaneSession> session_;
  std::atomic<bool> attached_ = false;
};

class OstravaneSession {
 public:
  // The folder of the core log's file, inside the configuration's data
  // directory (never the directory a session was made with).
  static constexpr std::string_view kLogFolder = "Logs";
  static constexpr std::string_view kLogFilterVariable = "OSTRAVANE_LOG";

  // Starts the core log (the first start in a process holds), then creates
  // the core over `data_directory` with `tokens` and the bridge, both
  // through `maker`: the library's unless a test passes FakeCore's. Fails with
  // the error of core creation; the log stays started. Events go to the
  // process's main executor (ostravane_platform::MainExecutor::main()).
  static std::expected<std::shared_ptr<OstravaneSession>, ostravane_bindings::CallError> make(
      std::string server_url, const std::filesystem::path& data_directory,
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
      ostravane_bindings::CoreMaker& maker = ostravane_bindings::library_core_maker());

  OstravaneSession(const OstravaneSession&) = delete;
  OstravaneSession& operator=(const OstravaneSession&) = delete;

  ostravane_bindings::CoreApi& core() const { return *core_; }
  const std::string& server_url() const { return server_url_; }

  // From the stored tokens, without the network; on the caller's thread.
  std::optional<ostravane_ffi::FfiUser> current_user() const;
  bool is_signed_in() const { return current_user().has_value(); }

  static std::filesystem::path log_directory();

  // Asks the service to mail a sign-in code to `email`.
  ostravane_bindings::AsyncResult<void> send_code(std::string email) const;
  // Completes the sign-in with the mailed code, naming this machine by its
  // name at the time of the call. Fails with Io "the session could not be
  // stored" when the core accepted the code but its tokens did not stay in
  // the token store (the next call would find nobody signed in).
  ostravane_bindings::AsyncResult<ostravane_ffi::FfiUser> sign_in(
      std::string email, std::string code, std::optional<std::string> display_name) const;
  // Stops realtime and presence and clears the stored tokens; on the
  // caller's thread, never fails.
  void sign_out() const;

  // Registers `observer` (held weakly) at the end of the list, after
  // dropping released entries and any entry of this very object. On the
  // main executor only.
  void add_observer(const std::shared_ptr<SessionObserver>& observer);

 private:
  friend class DelegateBridge;
  OstravaneSession(std::shared_ptr<ostravane_bindings::CoreApi> core, std::string server_url,
                   std::shared_ptr<DelegateBridge> bridge,
                   std::shared_ptr<ostravane_platform::MainExecutor> main);

  std::shared_ptr<ostravane_bindings::CoreApi> core_;
  std::string server_url_;
  std::shared_ptr<DelegateBridge> bridge_;
  std::shared_ptr<ostravane_platform::MainExecutor> main_;
  // Read and replaced on the main executor only. A delivery walks the list
  // it found, so an observer may register another while it is called; the
  // list is replaced, never changed in place, so that no delivery copies it.
  using Observers = std::vector<std::weak_ptr<SessionObserver>>;
  std::shared_ptr<const Observers> observers_ = std::make_shared<const Observers>();
};

}  // namespace ostravane_kit
