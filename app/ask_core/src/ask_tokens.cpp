#include "ostravane_app/ask_tokens.hpp"

#include <QString>
#include <QUrl>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using Outcome = std::expected<AskAccessLease, AskFailure>;

// One token handed out. The cache holds it while the entry stands, every
// lease while its turn runs. Once the entry was replaced (`revoke_with`
// set) and the last holder lets go, a main-thread job asks that session's
// core to revoke the token; its result is dropped.
struct AskTokenHold {
  std::string id;
  std::shared_ptr<ostravane_platform::MainExecutor> main;
  std::shared_ptr<ostravane_kit::OstravaneSession> revoke_with;

  AskTokenHold() = default;
  AskTokenHold(const AskTokenHold&) = delete;
  AskTokenHold& operator=(const AskTokenHold&) = delete;

  ~AskTokenHold() {
    if (!revoke_with || !main) return;
    // Posted, never run here: the last lease may end on a turn's worker.
    main->post([main = main, session = std::move(revoke_with), id = std::move(id)]() mutable {
      spawn_main(*main, revoke(std::move(session), std::move(id)), "ask-token-revoke");
    });
  }

  static boost::asio::awaitable<void> revoke(
      std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string id) {
    (void)co_await session->core().revoke_agent_token(std::move(id));
  }
};

// A request in flight, and the calls for the same key and user that wait
// for it.
struct AskTokens::Pending {
  explicit Pending(const boost::asio::any_io_executor& executor) : wake(executor) {}
  std::optional<std::expected<Cached, AskFailure>> result;
  // The waiters wait on it; it is cancelled once `result` is set.
  boost::asio::steady_timer wake;
};

namespace {

constexpr const char* kSignIn = "Sign in to Ostravane to ask about your files.";
constexpr const char* kNeedsUpdate =
    "This Ostravane server needs an update before the chat can read your files.";
// Not localised.
constexpr const char* kBadAddress = "Ostravane's address isn't valid.";

AskFailure localized_error(const char* key) { return AskError{ostravane_platform::localized(key)}; }

// A URL with a scheme and a host, read strictly; none otherwise.
std::optional<QUrl> endpoint(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.scheme().isEmpty() || url.host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

}  // namespace

AskTokens& AskTokens::shared() {
  static AskTokens* tokens = new AskTokens();
  return *tokens;
}

AskTokens::AskTokens(Clock clock, std::shared_ptr<ostravane_platform::MainExecutor> main)
    : clock_(std::move(clock)), main_(std::move(main)) {
  if (!clock_) clock_ = [] { return AskServices::current()->wall_now(); };
}

AskTokens::~AskTokens() = default;

std::string AskTokens::key(const AskScope& scope) { return scope.space_id.value_or(""); }

std::optional<AskTokens::Entry> AskTokens::entry(const std::string& key) const {
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  return it->second.entry;
}

boost::asio::awaitable<Outcome> AskTokens::join(std::shared_ptr<Pending> pending) {
  while (!pending->result) {
    (void)co_await pending->wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  if (!*pending->result) co_return std::unexpected(pending->result->error());
  co_return AskAccessLease{(*pending->result)->entry.access, (*pending->result)->hold};
}

boost::asio::awaitable<Outcome> AskTokens::access(AskScope scope, AppModel& app) {
  // Read before the first suspension: the request below is asked of this
  // session's core, and so is the revocation of what it replaces.
  std::shared_ptr<ostravane_kit::OstravaneSession> session = app.session();
  if (!session) co_return std::unexpected(localized_error(kSignIn));
  const auto user = session->core().current_user();
  if (!user) co_return std::unexpected(localized_error(kSignIn));
  const std::string k = key(scope);

  const auto cached = cache_.find(k);
  if (cached != cache_.end() && cached->second.entry.user == user->id &&
      cached->second.entry.expires - clock_() > kReserve) {
    co_return AskAccessLease{cached->second.entry.access, cached->second.hold};
  }

  const auto pending_key = std::pair(k, user->id);
  std::shared_ptr<Pending> in_flight;
  if (const auto found = pending_.find(pending_key); found != pending_.end()) {
    in_flight = found->second;
  }
  // Another call asks for this very token: its answer is ours.
  if (in_flight) co_return co_await join(std::move(in_flight));

  auto pending = std::make_shared<Pending>(co_await boost::asio::this_coro::executor);
  pending->wake.expires_at(boost::asio::steady_timer::time_point::max());
  pending_.emplace(pending_key, pending);
  auto main = main_ ? main_ : ostravane_platform::MainExecutor::main();
  std::optional<std::string> space;
  if (!k.empty()) space = k;
  auto token = co_await session->core().agent_read_token(std::move(space), kLifetimeSeconds);

  std::expected<Cached, AskFailure> result = std::unexpected(AskFailure{AskError{}});
  if (!token) {
    if (error_message(token.error()).find("only an access token") != std::string::npos) {
      result = std::unexpected(localized_error(kNeedsUpdate));
    } else {
      result = std::unexpected(AskFailure{token.error()});
    }
  } else if (auto url = endpoint(token->mcp_url); !url) {
    // The token just issued is neither kept nor revoked.
    result = std::unexpected(AskFailure{AskError{kBadAddress}});
  } else {
    Cached made;
    made.entry = Entry{.access = AskAccess{.mcp_url = *url, .token = token->token, .scope = scope},
                       .id = token->id,
                       .user = user->id,
                       .expires = std::chrono::system_clock::time_point(
                           std::chrono::milliseconds(token->expires_at_ms))};
    made.hold = std::make_shared<AskTokenHold>();
    made.hold->id = token->id;
    made.hold->main = main;
    if (auto old = cache_.find(k); old != cache_.end()) {
      // Revoked once the last turn that holds it has ended.
      old->second.hold->revoke_with = session;
    }
    cache_.insert_or_assign(k, made);
    result = std::move(made);
  }

  pending->result = result;
  pending_.erase(pending_key);
  pending->wake.cancel();
  if (!result) co_return std::unexpected(result.error());
  co_return AskAccessLease{result->entry.access, result->hold};
}

}  // namespace ostravane_app
