#pragma once
// The service's sign-in and token routes on a ServiceDouble, beside
// ApiRoutes (whose session checks the bearer tokens):
//
//   POST   /v1/auth/email/start     {"email"}: 204
//   POST   /v1/auth/email/verify    {"email","code","device_name","platform"}
//                                   and an optional "display_name": a token
//                                   pair when the code is kCode, else 400;
//                                   ApiRoutes::kTeammateEmail signs the
//                                   teammate in (their commits name them)
//   POST   /v1/auth/desktop/poll    {"handle"}: the scripted answers
//   POST   /v1/auth/desktop/approve {"handle"}, bearer: 204
//   POST   /v1/token/derive         bearer: a derived token, listed after
//                                   (or the refusal set by derive_refusal)
//   GET    /v1/tokens               bearer: {"items": the tokens}
//   DELETE /v1/tokens/{}            bearer: marks the token revoked (404
//                                   for an unknown id)
//
// The sign-in routes need no bearer. Every pair they hand out carries a new
// access token ("signin-access-N") that ApiRoutes accepts from then on. A
// body that is not what the route wants is 400 (error envelope).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class AuthRoutes {
 public:
  // The one code the e-mail sign-in takes.
  static constexpr const char* kCode = "424242";

  // Answers of POST /v1/auth/desktop/poll.
  enum class Poll {
    Pending,    // 202 with a body
    Pair,       // 200 with a token pair
    Gone,       // 410 with the error envelope (message kGoneMessage)
    GoneBare,   // 410 without a body
    NoContent,  // 204
  };
  static constexpr const char* kGoneMessage = "This sign-in has expired";

  AuthRoutes(ServiceDouble& service, ApiRoutes& routes);

  // Successive polls get successive answers; the last repeats. Until a
  // script is given every poll is Pending.
  void script_poll(std::vector<Poll> answers);
  // Access tokens of the pairs handed out, in order.
  std::vector<std::string> issued() const;
  // Handles approved, in order.
  std::vector<std::string> approved() const;

  // A token GET /v1/tokens lists after those before: every key of `fields`
  // over the defaults (an agent-like token without app_id, one scope
  // "files:read"). Its id.
  std::string add_token(const nlohmann::json& fields);
  // Whether derived tokens carry an expiry (they do until told otherwise).
  void derive_with_expiry(bool on);
  // The secret of the n-th derived token (1-based).
  static std::string derived_secret(std::size_t n);

  // By default a derived token's "expires_at" is one fixed moment in 2024
  // (the double's stamp). Switched on, it is the double's clock plus the
  // asked "expires_in_seconds" (no expiry when none is asked), and
  // token_valid() holds it against that clock. The clock starts at the
  // system's time and moves only when a test moves it.
  void real_expiry(bool on);
  void advance_clock(std::chrono::seconds by);
  std::chrono::system_clock::time_point now() const;

  // The next derives fail with `status` and the error envelope carrying
  // `message` (for example 403, "only an access token can derive tokens");
  // status 0 lets them through again.
  void derive_refusal(unsigned status, std::string message);

  // A token the derive route made.
  struct Derived {
    std::string id;
    std::string secret;
    std::optional<std::vector<std::string>> space_ids;             // absent: every space
    std::optional<std::chrono::system_clock::time_point> expires;  // real expiries only
    bool revoked = false;
  };
  // Every derived token, in the order made.
  std::vector<Derived> derived() const;
  std::optional<Derived> derived_by_secret(const std::string& secret) const;
  // A derived token, made as the route makes one, for tests that need a
  // bearer without a signed-in client (its name "Ask Ostravane (test)").
  Derived derive(std::optional<std::vector<std::string>> space_ids,
                 std::uint64_t expires_in_seconds = 3600);
  // Whether `secret` is a derived token neither revoked nor (by a real
  // expiry) expired on the double's clock.
  bool token_valid(const std::string& secret) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
