// The sign-in and token routes (auth_routes.hpp).

#include "ostravane_testing/auth_routes.hpp"

#include <mutex>
#include <optional>

#include "route_helpers.hpp"

namespace ostravane_testing {

using json = nlohmann::json;

using detail::bad_request;
using detail::kTime;
using detail::object_body;

namespace {

constexpr const char* kExpiry = "2024-03-05T15:07:09Z";

bool is_text(const json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

Reply status_only(unsigned status) {
  Reply r;
  r.status = status;
  return r;
}

}  // namespace

struct AuthRoutes::State {
  std::mutex mutex;
  std::optional<ApiRoutes> routes;  // a handle: its state lives while this does
  std::vector<Poll> polls;
  std::size_t poll_calls = 0;
  std::vector<std::string> issued;
  std::vector<std::string> approved;
  std::vector<json> tokens;
  std::size_t next_token = 1;
  std::size_t derived = 0;
  bool derive_expiry = true;

  // A new pair whose access token the routes accept (under the lock), for
  // the sample user or `user`.
  json pair(const json& user = ApiRoutes::user()) {
    const std::string access = "signin-access-" + std::to_string(issued.size() + 1);
    issued.push_back(access);
    routes->accept(access, user);
    return {{"access_token", access},
            {"refresh_token", "signin-refresh-" + std::to_string(issued.size())},
            {"expires_in", 3600},
            {"user", user},
            {"device_id", sample::kDevice}};
  }

  json token(const json& fields) {
    json t = {{"id", "tok_" + std::to_string(next_token++)},
              {"name", "Token"},
              {"prefix", "osv_"},
              {"user", ApiRoutes::user()},
              {"scopes", json::array({"files:read"})},
              {"created_at", kTime}};
    for (auto& [k, v] : fields.items()) t[k] = v;
    return t;
  }
};

AuthRoutes::AuthRoutes(ServiceDouble& service, ApiRoutes& routes)
    : state_(std::make_shared<State>()) {
  state_->routes = routes;
  auto state = state_;
  // Authorised routes answer 401 before they look at anything else.
  auto authorised = [routes](auto handler) {
    return [routes, handler](const LoggedRequest& req) -> Reply {
      if (auto refused = routes.refuse_unless_authorised(req)) return *refused;
      return handler(req);
    };
  };

  service.on("POST", "/v1/auth/email/start", [](const LoggedRequest& req) {
    auto body = object_body(req);
    if (!body || !is_text(*body, "email")) return bad_request("email is required");
    return status_only(204);
  });

  service.on("POST", "/v1/auth/email/verify", [state](const LoggedRequest& req) {
    auto body = object_body(req);
    if (!body || !is_text(*body, "email") || !is_text(*body, "code") ||
        !is_text(*body, "device_name") || !is_text(*body, "platform") ||
        (body->contains("display_name") && !is_text(*body, "display_name"))) {
      return bad_request("email, code, device_name and platform are required");
    }
    if ((*body)["code"] != kCode)
      return Reply::error(400, "invalid_code", "That code is not valid");
    std::lock_guard lock(state->mutex);
    if ((*body)["email"] == ApiRoutes::kTeammateEmail) {
      return Reply::json(200, state->pair(ApiRoutes::teammate()));
    }
    return Reply::json(200, state->pair());
  });

  service.on("POST", "/v1/auth/desktop/poll", [state](const LoggedRequest& req) {
    auto body = object_body(req);
    if (!body || !is_text(*body, "handle")) return bad_request("handle is required");
    std::lock_guard lock(state->mutex);
    Poll answer = Poll::Pending;
    if (!state->polls.empty()) {
      answer = state->polls[std::min(state->poll_calls, state->polls.size() - 1)];
    }
    ++state->poll_calls;
    switch (answer) {
      case Poll::Pending:
        return Reply::json(202, {{"status", "pending"}});
      case Poll::Pair:
        return Reply::json(200, state->pair());
      case Poll::Gone:
        return Reply::error(410, "expired", kGoneMessage);
      case Poll::GoneBare:
        return status_only(410);
      case Poll::NoContent:
        break;
    }
    return status_only(204);
  });

  service.on("POST", "/v1/auth/desktop/approve", authorised([state](const LoggedRequest& req) {
               auto body = object_body(req);
               if (!body || !is_text(*body, "handle")) return bad_request("handle is required");
               std::lock_guard lock(state->mutex);
               state->approved.push_back((*body)["handle"].get<std::string>());
               return status_only(204);
             }));

  service.on(
      "POST", "/v1/token/derive", authorised([state](const LoggedRequest& req) {
        auto body = object_body(req);
        if (!body || !is_text(*body, "name") ||
            (body->contains("scopes") && !(*body)["scopes"].is_array()) ||
            (body->contains("space_ids") && !(*body)["space_ids"].is_array()) ||
            (body->contains("expires_in_seconds") &&
             !(*body)["expires_in_seconds"].is_number_unsigned())) {
          return bad_request("name, scopes, space_ids or expires_in_seconds malformed");
        }
        std::lock_guard lock(state->mutex);
        json fields = {{"name", (*body)["name"]}, {"scopes", body->value("scopes", json::array())}};
        if (body->contains("space_ids")) fields["space_ids"] = (*body)["space_ids"];
        if (state->derive_expiry) fields["expires_at"] = kExpiry;
        json info = state->token(fields);
        state->tokens.push_back(info);
        return Reply::json(201, {{"token", derived_secret(++state->derived)}, {"info", info}});
      }));

  service.on("GET", "/v1/tokens", authorised([state](const LoggedRequest&) {
               std::lock_guard lock(state->mutex);
               return Reply::json(200, {{"items", state->tokens}});
             }));

  service.on_pattern("DELETE", "/v1/tokens/{}", authorised([state](const LoggedRequest& req) {
                       const std::string id = req.path.substr(std::string("/v1/tokens/").size());
                       std::lock_guard lock(state->mutex);
                       for (auto& t : state->tokens) {
                         if (t["id"] == id) {
                           t["revoked_at"] = kTime;
                           return status_only(204);
                         }
                       }
                       return Reply::error(404, "not_found", "no such token");
                     }));
}

void AuthRoutes::script_poll(std::vector<Poll> answers) {
  std::lock_guard lock(state_->mutex);
  state_->polls = std::move(answers);
  state_->poll_calls = 0;
}

std::vector<std::string> AuthRoutes::issued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

std::vector<std::string> AuthRoutes::approved() const {
  std::lock_guard lock(state_->mutex);
  return state_->approved;
}

std::string AuthRoutes::add_token(const json& fields) {
  std::lock_guard lock(state_->mutex);
  json t = state_->token(fields);
  state_->tokens.push_back(t);
  return t["id"].get<std::string>();
}

void AuthRoutes::derive_with_expiry(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->derive_expiry = on;
}

std::string AuthRoutes::derived_secret(std::size_t n) {
  return "osv_agent_secret_" + std::to_string(n);
}

}  // namespace ostravane_testing
