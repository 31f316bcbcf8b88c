// Sign-out's presence endings: "none" for every file this Mac had shown as
// viewed or edited, sent with the session of before the sign-out.

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/presence.hpp"

namespace ostravane_sync {

namespace {

constexpr std::string_view kTarget = "ostravane_sync::presence";
// Each ending is abandoned after this long.
constexpr std::chrono::seconds kEndingLimit{5};

boost::asio::awaitable<void> send_endings(ostravane_apiclient::ApiClient api,
                                          std::vector<PresenceKey> keys) {
  for (auto& key : keys) {
    nlohmann::json body = {{"node_id", key.node.to_string()},
                           {"state", ostravane_types::json::enum_text(PresenceState::none)}};
    std::string path = "/v1/spaces/" + key.space.to_string() + "/presence";
    auto sending = api.send_json<ostravane_types::model::Presence>(
        ostravane_http::Method::Post, std::move(path), std::move(body));
    auto sent = co_await ostravane_runtime::timeout(api.runtime().clock(), kEndingLimit,
                                                    std::move(sending));
    if (!sent) {
      ostravane_log::warn(kTarget, "ending presence at sign-out failed",
                          {{"error", "presence report timed out"}});
    } else if (!*sent) {
      const std::string error = sent->error().to_string();
      ostravane_log::warn(kTarget, "ending presence at sign-out failed", {{"error", error}});
    }
  }
}

}  // namespace

void SyncEngine::end_session_presence() {
  auto tokens = api_.tokens();
  auto keys = presence_->reset();
  auto* runtime = ostravane_runtime::Runtime::current();
  if (keys.empty() || !tokens || !runtime) return;
  // A client of its own: the caller clears the stored tokens right after.
  ostravane_apiclient::ApiClient endings(
      *runtime, api_.base_url(),
      std::make_shared<ostravane_apiclient::MemoryTokenStore>(std::move(tokens)));
  runtime->spawn(send_endings(std::move(endings), std::move(keys)));
}

}  // namespace ostravane_sync
