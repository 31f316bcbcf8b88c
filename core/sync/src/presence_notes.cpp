// The engine's way into this Mac's presence reporter: the notes of the
// content readers and the upload job, sign-out's endings, and the sink
// that talks to the service.

#include "ostravane_apiclient/presence.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/presence.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
using ostravane_apiclient::ApiClient;
using ostravane_apiclient::MemoryTokenStore;
using ostravane_types::model::Presence;

namespace {

asio::awaitable<Result<void>> post_presence(ApiClient api, id::SpaceId space, id::NodeId node,
                                            PresenceState state) {
  // The answer is read as a Presence record and dropped.
  auto sending = ostravane_apiclient::report_presence(std::move(api), std::move(space),
                                                      std::move(node), state);
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error());
  co_return Result<void>{};
}

// One report made in the background for a note.
asio::awaitable<void> report_task(std::shared_ptr<PresenceReporter> reporter,
                                  std::shared_ptr<PresenceSink> sink, std::uint64_t generation,
                                  id::SpaceId space, id::NodeId node, PresenceState state) {
  auto reporting = PresenceReporter::report_one(std::move(reporter), std::move(sink), generation,
                                                std::move(space), std::move(node), state);
  auto sent = co_await std::move(reporting);
  if (!sent) {
    const std::string error = sent.error().to_string();
    ostravane_log::debug(presence::kLogTarget, "presence report failed", {{"error", error}});
  }
}

}  // namespace

asio::awaitable<Result<void>> ApiPresence::send(id::SpaceId space, id::NodeId node,
                                                PresenceState state) {
  return post_presence(api_, std::move(space), std::move(node), state);
}

std::optional<std::string> ApiPresence::account() {
  auto user = api_.current_user();
  if (!user) return std::nullopt;
  return user->id.str();
}

std::optional<PresenceNote> note_presence(std::shared_ptr<SyncEngine> engine,
                                          const id::SpaceId& space, const id::NodeId& node,
                                          PresenceState kind) {
  const auto& presence = engine->presence();
  auto sink = std::make_shared<ApiPresence>(engine->api());
  if (!presence->bind_account(sink->account())) return std::nullopt;
  const std::uint64_t generation = presence->generation();
  auto report = presence->note(space, node, kind, engine->clocks().monotonic->now());
  return PresenceNote{std::move(sink), generation, report};
}

void note_activity(std::shared_ptr<SyncEngine> engine, const id::SpaceId& space,
                   const id::NodeId& node, PresenceState kind) {
  auto noted = note_presence(engine, space, node, kind);
  if (!noted) return;
  if (auto* rt = ostravane_runtime::Runtime::current(); rt && noted->report) {
    (void)rt->spawn(report_task(engine->presence(), noted->sink, noted->generation, space, node,
                                *noted->report));
  }
  PresenceReporter::ensure_ticking(engine->presence(), std::move(noted->sink));
}

void end_session_presence(std::shared_ptr<SyncEngine> engine) {
  const auto& api = engine->api();
  auto tokens = api.tokens();
  auto endings = engine->presence()->reset();
  auto* rt = ostravane_runtime::Runtime::current();
  if (endings.empty() || !tokens || !rt) return;
  // A client of its own over the tokens of now: the caller clears the
  // stored ones right after this, while the endings (and any refresh they
  // need) still run on the old sign-in.
  ApiClient old_session(api.runtime(), api.base_url(),
                        std::make_shared<MemoryTokenStore>(std::move(tokens)));
  auto sink = std::make_shared<ApiPresence>(std::move(old_session));
  (void)rt->spawn(
      PresenceReporter::send_endings(engine->presence(), std::move(sink), std::move(endings)));
}

}  // namespace ostravane_sync
