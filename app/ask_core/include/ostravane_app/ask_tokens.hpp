#pragma once
// The read-only tokens of the chat's turns. A turn that reads files through
// the service's MCP endpoint (a provider model with the person's own key, a
// local agent) does so with a short-lived read-only token that the core
// issues; the session's own token never leaves the core. AskTokens keeps
// one token per scope for the turns that follow, asks for a new one before
// the old one runs low, and switches off every token it replaced.
//
// A turn keeps the AskAccessLease it was given until it ends: a token that
// was replaced is revoked (by a separate main-thread job, through the core
// that issued its successor) only once its last lease has ended, so no turn
// loses its token under it. Overlapping calls for one key and user share
// one request.
//
// Everything here runs on the main thread; leases may end on any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_platform {
class MainExecutor;
}

namespace ostravane_app {

class AppModel;

// What keeps a handed-out token alive: its entry's hold. Opaque.
struct AskTokenHold;

// The access a turn reads with, and its hold on the token. The turn keeps
// it until it ends.
struct AskAccessLease {
  AskAccess access;
  std::shared_ptr<const AskTokenHold> hold;
};

class AskTokens {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The lifetime asked for, and what must be left of it for reuse (more
  // than this).
  static constexpr std::uint64_t kLifetimeSeconds = 3600;
  static constexpr std::chrono::seconds kReserve{900};

  struct Entry {
    AskAccess access;  // as handed out when the entry was made
    std::string id;    // the token's id at the service, to revoke it
    std::string user;  // who was signed in when it was fetched
    std::chrono::system_clock::time_point expires;
  };

  // The process's one cache, made at first use (on the engine's wall
  // clock) and never freed.
  static AskTokens& shared();

  // Tests make their own, with a clock (the engine's wall clock when
  // empty) and a main executor (the installed one when null).
  explicit AskTokens(Clock clock = {}, std::shared_ptr<ostravane_platform::MainExecutor> main = {});
  ~AskTokens();
  AskTokens(const AskTokens&) = delete;
  AskTokens& operator=(const AskTokens&) = delete;

  // The access for `scope`: a cached token of the signed-in user with more
  // than 900 s left, else a new one from `app`'s session's core. On the
  // main thread. Fails with the sign-in text (nobody signed in), the
  // update text (a server that cannot derive tokens), the address text (a
  // token whose endpoint is no URL), or the core's error unchanged; a
  // failure leaves the cache as it was.
  boost::asio::awaitable<std::expected<AskAccessLease, AskFailure>> access(AskScope scope,
                                                                           AppModel& app);

  // The cache's key of a scope: its space id, or "" for all spaces.
  static std::string key(const AskScope& scope);
  // The entry under `key` (tests).
  std::optional<Entry> entry(const std::string& key) const;

 private:
  struct Cached {
    Entry entry;
    std::shared_ptr<AskTokenHold> hold;
  };
  struct Pending;
  // Waits for the request in flight and takes its answer.
  static boost::asio::awaitable<std::expected<AskAccessLease, AskFailure>> join(
      std::shared_ptr<Pending> pending);

  Clock clock_;
  std::shared_ptr<ostravane_platform::MainExecutor> main_;
  std::map<std::string, Cached> cache_;
  // Requests in flight by key and user.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Pending>> pending_;
};

}  // namespace ostravane_app
