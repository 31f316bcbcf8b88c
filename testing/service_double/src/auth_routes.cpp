// The sign-in and token routes (auth_routes.hpp).

#include "ostravane_testing/auth_routes.hpp"

#include <time.h>

#include <ctime>
#include <mutex>
#include <optional>

#include "route_helpers.hpp"

namespace ostravane_testing {

using json = nlohmann::json;

using detail::bad_request;
using detail::kTime;
using detail::object_body;

namespace {

// Answers the e-mail sign-in, desktop polling and token endpoints of a fake service, so that
// client code can be tested against them. The constructor registers handlers that share one State
// with the methods tests call, and both sides work under its mutex. Tests script what comes next
// (the poll answers, a refusal, the expiry mode, a clock offset) and read back what was issued,
// approved or derived. A sign-in hands its access token to ApiRoutes, whose check guards the
// approve, derive, list and revoke routes.
constexpr const char* kExpiry = "2024-03-05T15:07:09Z";

// The presence check must come first, because operator[] on a const json object is undefined for a
// key that is absent. A true result also means get<std::string>() on that key cannot throw.
bool is_text(const json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

// Formats in UTC to whole seconds, so the text may differ from the time point by a fraction of a
// second.
std::string rfc3339(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // A four-digit year gives 20 characters and a terminator, which fits.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Reply status_only(unsigned status) {
  Reply r;
  r.status = status;
  return r;
}

}  // namespace

// Held by shared_ptr in AuthRoutes and in the handlers, so it lasts as long as either. Its methods
// take no lock themselves; the caller holds `mutex`, and locking again inside them would deadlock.
struct AuthRoutes::State {
  std::mutex mutex;
  std::optional<ApiRoutes> routes;  // a handle: its state lives while this does
  std::vector<Poll> polls;
  // Polls answered since the last script_poll, used as the index into `polls`.
  std::size_t poll_calls = 0;
  std::vector<std::string> issued;
  std::vector<std::string> approved;
  std::vector<json> tokens;
  // Numbers the ids of added and derived tokens alike, so the two kinds never share a generated
  // id.
  std::size_t next_token = 1;
  std::size_t derived = 0;
  // Consulted only while real_expiry is off; it then puts the fixed kExpiry text into the reply.
  bool derive_expiry = true;
  bool real_expiry = false;
  // Added to the system clock by now(), which lets a test pass an expiry without waiting.
  std::chrono::system_clock::duration moved{0};
  // Zero means that deriving is not refused.
  unsigned refusal_status = 0;
  std::string refusal_message;
  // Secrets and expiry times of derived tokens, in the order made. Revocation is not kept here:
  // with_state looks it up in `tokens` by id.
  std::vector<Derived> made;

  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::now() + moved;
  }

  // Under the lock: a derived token as the route makes it; its reply.
  json derive(const json& body) {
    // `name` has to be present, as the derive route checks and AuthRoutes::derive ensures; scopes
    // may be left out and become an empty list.
    json fields = {{"name", body["name"]}, {"scopes", body.value("scopes", json::array())}};
    if (body.contains("space_ids")) fields["space_ids"] = body["space_ids"];
    Derived record;
    // With real expiry, a body without expires_in_seconds yields a token with no expires_at. In
    // the other mode expires_at is mere text: record.expires stays empty, so token_valid never
    // treats the token as expired.
    if (real_expiry) {
      if (body.contains("expires_in_seconds")) {
        record.expires =
            now() + std::chrono::seconds(body["expires_in_seconds"].get<std::uint64_t>());
        fields["expires_at"] = rfc3339(*record.expires);
      }
    } else if (derive_expiry) {
      fields["expires_at"] = kExpiry;
    }
    json info = token(fields);
    tokens.push_back(info);
    // The shared id is what ties this record to its entry in `tokens`, where a later DELETE leaves
    // its mark.
    record.id = info["id"].get<std::string>();
    record.secret = derived_secret(++derived);
    if (body.contains("space_ids")) {
      record.space_ids = body["space_ids"].get<std::vector<std::string>>();
    }
    made.push_back(record);
    return {{"token", record.secret}, {"info", info}};
  }

  // Under the lock: `d` with its revoked state from the token list.
  Derived with_state(Derived d) const {
    for (const auto& t : tokens) {
      if (t["id"] == d.id) d.revoked = t.contains("revoked_at");
    }
    return d;
  }

  // A new pair whose access token the routes accept (under the lock), for
  // the sample user or `user`.
  json pair(const json& user = ApiRoutes::user()) {
    // The number is taken before the push and the refresh token's after it, so both agree: the
    // first sign-in gives signin-access-1 and signin-refresh-1.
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
    // The defaults are set first so that the caller's fields replace them, `id` included. The
    // counter moves on even when the caller brings an id.
    for (auto& [k, v] : fields.items()) t[k] = v;
    return t;
  }
};

AuthRoutes::AuthRoutes(ServiceDouble& service, ApiRoutes& routes)
    : state_(std::make_shared<State>()) {
  // Set before any route is registered, since pair() dereferences this optional without a check.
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
    // Any text passes as an address, and nothing is remembered for the verify step.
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
    // One address signs in as the teammate; every other one signs in as the sample user.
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
      // The last scripted answer repeats. With {Pending, Pair} the first poll is pending, and the
      // second and all later ones each get a new pair. With no script the answer stays Pending.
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

  service.on("POST", "/v1/token/derive", authorised([state](const LoggedRequest& req) {
               auto body = object_body(req);
               // expires_in_seconds must be an unsigned integer because derive() reads it as
               // uint64_t; -5 or 1.5 is answered with 400.
               if (!body || !is_text(*body, "name") ||
                   (body->contains("scopes") && !(*body)["scopes"].is_array()) ||
                   (body->contains("space_ids") && !(*body)["space_ids"].is_array()) ||
                   (body->contains("expires_in_seconds") &&
                    !(*body)["expires_in_seconds"].is_number_unsigned())) {
                 return bad_request("name, scopes, space_ids or expires_in_seconds malformed");
               }
               std::lock_guard lock(state->mutex);
               // Comes after the body check, so a malformed request gets its 400 even while a
               // refusal is set.
               if (state->refusal_status != 0) {
                 return Reply::error(state->refusal_status,
                                     state->refusal_status == 403 ? "forbidden" : "refused",
                                     state->refusal_message);
               }
               return Reply::json(201, state->derive(*body));
             }));

  service.on("GET", "/v1/tokens", authorised([state](const LoggedRequest&) {
               std::lock_guard lock(state->mutex);
               // Revoked tokens stay in the list and are recognised by revoked_at.
               return Reply::json(200, {{"items", state->tokens}});
             }));

  service.on_pattern("DELETE", "/v1/tokens/{}", authorised([state](const LoggedRequest& req) {
                       const std::string id = req.path.substr(std::string("/v1/tokens/").size());
                       std::lock_guard lock(state->mutex);
                       for (auto& t : state->tokens) {
                         if (t["id"] == id) {
                           // The entry is marked and not erased, so revoking the same id twice
                           // answers 204 both times.
                           t["revoked_at"] = kTime;
                           return status_only(204);
                         }
                       }
                       return Reply::error(404, "not_found", "no such token");
                     }));
}

// Starts the new script from its first answer; an empty vector brings back the endless Pending.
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

// The token appears in the list only. It gets no secret and no record in `made`, so derived() and
// token_valid() do not know it.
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

// Affects tokens derived from now on; existing ones keep the expiry they were made with.
void AuthRoutes::real_expiry(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->real_expiry = on;
}

// Successive calls add up, and a negative value moves the clock back.
void AuthRoutes::advance_clock(std::chrono::seconds by) {
  std::lock_guard lock(state_->mutex);
  state_->moved += by;
}

std::chrono::system_clock::time_point AuthRoutes::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now();
}

// A status of 0 lifts the refusal again.
void AuthRoutes::derive_refusal(unsigned status, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->refusal_status = status;
  state_->refusal_message = std::move(message);
}

// Returns copies whose revoked flag is worked out at the time of the call, so an earlier result
// does not follow later revocations.
std::vector<AuthRoutes::Derived> AuthRoutes::derived() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Derived> out;
  for (const auto& d : state_->made) out.push_back(state_->with_state(d));
  return out;
}

std::optional<AuthRoutes::Derived> AuthRoutes::derived_by_secret(const std::string& secret) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& d : state_->made) {
    if (d.secret == secret) return state_->with_state(d);
  }
  return std::nullopt;
}

// Makes a token without going through the route, so neither authorisation nor a set refusal
// applies. The lifetime takes effect only while real_expiry is on.
AuthRoutes::Derived AuthRoutes::derive(std::optional<std::vector<std::string>> space_ids,
                                       std::uint64_t expires_in_seconds) {
  json body = {{"name", "Ask Ostravane (test)"},
               {"scopes", json::array({"files:read"})},
               {"expires_in_seconds", expires_in_seconds}};
  if (space_ids) body["space_ids"] = *space_ids;
  std::lock_guard lock(state_->mutex);
  state_->derive(body);
  // derive() has just pushed this record under the same lock, so back() exists and is the new
  // token.
  return state_->made.back();
}

bool AuthRoutes::token_valid(const std::string& secret) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& d : state_->made) {
    if (d.secret != secret) continue;
    if (state_->with_state(d).revoked) return false;
    // A token is already invalid at the exact instant of expiry, and one without an expiry stays
    // valid until revoked.
    return !d.expires || state_->now() < *d.expires;
  }
  return false;
}

std::string AuthRoutes::derived_secret(std::size_t n) {
  return "osv_agent_secret_" + std::to_string(n);
}

}  // namespace ostravane_testing
