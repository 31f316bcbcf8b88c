#pragma once
// What ostravane-mount does while it runs, standing in for the application:
// it keeps the file provider domains matching the signed-in person's spaces
// (DomainManager), each mounted by `Mounts`, and follows the core's events
// through the session.
//
// - `start()`: the spaces (the service's list, the stored one when that
//   fails), the domains synced and mounted, then realtime started.
// - A space's change signals its domain's working set; a change of the
//   space list syncs again (one sync at a time; a change during a sync
//   runs one more after it); a sign-out unmounts (keeping unsent copies),
//   removes every domain and calls `on_signed_out`.
// - `stop()`: realtime stopped and everything unmounted; the domains stay.
//
// The work runs on the given executor, which must be serial (one thread);
// the session's observer calls arrive on the main executor and are handed
// to it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "ostravane_kit/session.hpp"
#include "ostravane_kit/session_observer.hpp"
#include "ostravane_mount/mounts.hpp"

namespace ostravane_mount {

class MountProgram final : public ostravane_kit::SessionObserver,
                           public std::enable_shared_from_this<MountProgram> {
 public:
  struct Options {
    std::shared_ptr<ostravane_kit::OstravaneSession> session;
    std::shared_ptr<Mounts> mounts;
    boost::asio::any_io_executor executor;
    std::function<void(const std::string&)> log;
    // After a sign-out was handled (on the executor).
    std::function<void()> on_signed_out;
  };

  static std::shared_ptr<MountProgram> make(Options options);

  // Registers with the session (on the main executor) and runs the first
  // sync; completes once the spaces are mounted and realtime started.
  boost::asio::awaitable<void> start();
  // Syncs the domains and the mounts with the spaces (see above).
  boost::asio::awaitable<void> sync();
  boost::asio::awaitable<void> stop();

  // How many syncs ran to their end: a counter a test waits on.
  int syncs_done() const { return syncs_done_.load(); }

  void space_changed(const std::string& space_id) override;
  void spaces_changed() override;
  void signed_out() override;

 private:
  explicit MountProgram(Options options) : options_(std::move(options)) {}
  boost::asio::awaitable<void> sync_once();
  boost::asio::awaitable<void> handle_sign_out();
  void log(const std::string& line) const;

  Options options_;
  // On the executor only.
  bool syncing_ = false;
  bool again_ = false;
  bool stopped_ = false;
  std::atomic<int> syncs_done_ = 0;
};

}  // namespace ostravane_mount
