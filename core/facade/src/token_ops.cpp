// Delegated tokens and connected applications: the read-only token the
// chat's agent reads files with, and the grants other applications hold.
//
// A derived token is a secret of the person: it goes to the caller only and
// is never logged (the record's debug form leaves it out).

#include "ops.hpp"
#include "ostravane_apiclient/tokens.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_types/model/token.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// What the agent's token is called in the person's token list.
constexpr std::string_view kAgentTokenName = "Ask Ostravane (this Mac)";
constexpr std::string_view kReadScope = "files:read";

FfiConnectedApp connected_app(const model::TokenInfo& t) {
  FfiConnectedApp app{.token_id = t.id, .name = t.name, .can = scopes_in_words(t.scopes)};
  if (t.space_ids)
    app.space_ids = map_list(*t.space_ids, [](const id::SpaceId& s) { return s.to_string(); });
  if (t.last_used_at) app.last_used_ms = ms(*t.last_used_at);
  app.created_ms = ms(t.created_at);
  return app;
}

asio::awaitable<Outcome<FfiAgentToken>> agent_read_token_body(ApiClient api,
                                                              std::optional<std::string> space_text,
                                                              std::uint64_t ttl_secs) {
  // An empty text asks for every space, as no text does.
  std::optional<id::SpaceId> space;
  if (space_text && !space_text->empty()) {
    OSTRAVANE_CO_TRY(parsed, sid(*space_text));
    space = std::move(*parsed);
  }
  model::DeriveTokenRequest request{.name = std::string(kAgentTokenName),
                                    .scopes = {std::string(kReadScope)},
                                    .space_ids = std::nullopt,
                                    // The caller keeps to the documented range; the service
                                    // decides what it accepts.
                                    .expires_in_seconds = ttl_secs,
                                    .s3 = false};
  if (space) request.space_ids = std::vector<id::SpaceId>{*space};
  auto made = co_await ostravane_apiclient::derive_token(api, std::move(request));
  if (!made) co_return failed(made.error());
  FfiAgentToken out{
      .id = std::move(made->info.id),
      .token = std::move(made->token),
      // The endpoint is ours to name, not the answer's.
      .mcp_url = api.base_url() + "/mcp",
      .scopes = std::move(made->info.scopes),
      // The space asked for, not the answer's list.
      .space_id = space ? std::optional<std::string>(space->to_string()) : std::nullopt,
      .expires_at_ms = made->info.expires_at ? ms(*made->info.expires_at) : 0};
  co_return out;
}

asio::awaitable<Outcome<void>> revoke_body(ApiClient api, std::string token_id) {
  // Not examined: any text, the empty one too, goes to the service.
  auto revoked = co_await ostravane_apiclient::revoke_token(std::move(api), std::move(token_id));
  if (!revoked) co_return failed(revoked.error());
  co_return Outcome<void>{};
}

asio::awaitable<Outcome<std::vector<FfiConnectedApp>>> connected_apps_body(ApiClient api) {
  auto listed = co_await ostravane_apiclient::tokens(std::move(api));
  if (!listed) co_return failed(listed.error());
  std::vector<FfiConnectedApp> out;
  for (const auto& t : *listed) {
    // Grants to another application that still stand; the person's own
    // derived tokens (no application) are not apps.
    if (!t.app_id || t.revoked_at) continue;
    out.push_back(connected_app(t));
  }
  co_return out;
}

}  // namespace

Call<FfiAgentToken> OstravaneCore::agent_read_token(std::optional<std::string> space_id,
                                                    std::uint64_t ttl_secs) {
  return spawn_call<FfiAgentToken>(*runtime_,
                                   agent_read_token_body(api_, std::move(space_id), ttl_secs));
}

Call<void> OstravaneCore::revoke_agent_token(std::string id) {
  return spawn_call<void>(*runtime_, revoke_body(api_, std::move(id)));
}

Call<std::vector<FfiConnectedApp>> OstravaneCore::connected_apps() {
  return spawn_call<std::vector<FfiConnectedApp>>(*runtime_, connected_apps_body(api_));
}

Call<void> OstravaneCore::disconnect_app(std::string token_id) {
  return spawn_call<void>(*runtime_, revoke_body(api_, std::move(token_id)));
}

}  // namespace ostravane_core
