// The AI and diagnostics routes (ai_routes.hpp).

#include "ostravane_testing/ai_routes.hpp"

#include <mutex>
#include <optional>

namespace ostravane_testing {

using json = nlohmann::json;

// Held through a shared_ptr that each handler copies, so the registered routes keep it alive even
// after the AiRoutes object is gone. `mutex` guards the four other fields.
struct AiRoutes::State {
  std::mutex mutex;
  Reply chat = AiRoutes::stream({"event: done\ndata: {}\n\n"});
  Reply models = Reply::json(
      200, {{"enabled", true},
            {"items",
             json::array(
                 {{{"id", "m-large"}, {"name", "Large"}, {"provider", "acme"}, {"default", true}},
                  {{"id", "m-small"}, {"name", "Small"}, {"provider", "acme"}}})}});
  std::vector<json> chat_bodies;
  std::vector<json> reports;
};

// One body part per chunk, in the given order, so the caller decides where the stream is cut. The
// gate and delay of each part stay empty.
Reply AiRoutes::stream(std::vector<std::string> chunks) {
  Reply r;
  r.status = 200;
  r.chunked = true;
  r.headers.push_back({"Content-Type", "text/event-stream"});
  for (auto& c : chunks) r.parts.push_back(BodyPart{.data = std::move(c), .gate = {}, .delay = {}});
  return r;
}

// Cuts at fixed byte counts, which may fall inside an event: "abcdefg" with size 3 gives "abc",
// "def" and "g". `size` is the loop's step and must be at least 1.
Reply AiRoutes::stream_split(std::string_view bytes, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    chunks.emplace_back(bytes.substr(at, size));
  }
  return stream(std::move(chunks));
}

AiRoutes::AiRoutes(ServiceDouble& service, ApiRoutes& routes) : state_(std::make_shared<State>()) {
  auto state = state_;
  // A copy of the handle: the handlers never outlive what they read.
  auto authorised = [routes](auto handler) {
    // The token check takes and releases the lock of `routes` before the handler takes its own, so
    // the two are not held together.
    return [routes, handler](const LoggedRequest& req) -> Reply {
      if (auto refused = routes.refuse_unless_authorised(req)) return *refused;
      return handler(req);
    };
  };

  service.on(
      "POST", "/v1/ai/chat", authorised([state](const LoggedRequest& req) {
        // With exceptions off, malformed text parses to a discarded value, which is no object and
        // so ends in the 400 below.
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
          return Reply::error(400, "bad_request", "messages are required");
        }
        std::lock_guard lock(state->mutex);
        state->chat_bodies.push_back(std::move(body));
        // Copied out under the lock, so a later set_chat affects only the requests that follow.
        return state->chat;
      }));

  service.on("GET", "/v1/ai/models", authorised([state](const LoggedRequest&) {
               std::lock_guard lock(state->mutex);
               return state->models;
             }));

  service.on("POST", "/v1/diagnostics/reports", authorised([state](const LoggedRequest& req) {
               json body = json::parse(req.body, nullptr, false);
               if (!body.is_object()) return Reply::error(400, "bad_request", "a report object");
               std::lock_guard lock(state->mutex);
               state->reports.push_back(std::move(body));
               Reply r;
               r.status = 204;
               return r;
             }));
}

void AiRoutes::set_chat(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->chat = std::move(reply);
}

void AiRoutes::set_models(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->models = std::move(reply);
}

std::vector<json> AiRoutes::chat_bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->chat_bodies;
}

std::vector<json> AiRoutes::reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->reports;
}

}  // namespace ostravane_testing
