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
//   GET    /v1/tokens               bearer: {"items": the tokens}
//   DELETE /v1/tokens/{}            bearer: marks the token revoked (404
//                                   for an unknown id)
//
// The sign-in routes need no bearer. Every pair they hand out carries a new
// access token ("signin-access-N") that ApiRoutes accepts from then on. A
// body that is not what the route wants is 400 (error envelope).

#include <cstddef>
#include <memory>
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

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
