#pragma once
// What the realtime loop's tests script on a ServiceDouble, beside
// ApiRoutes, SpaceModel and TeamRoutes:
//
//   POST /v1/notifications/{}/read   records the id and answers 204, or a
//                                    scripted status with the error envelope
//
// frames of the kinds the other routes do not push (journal, incoming,
// shelf), the subscribe frames the client sent, the members requests of
// each space, and a session ended everywhere (the upgrade and the refresh
// both refused) to give the client's SignedOut.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class RealtimeRoutes {
 public:
  RealtimeRoutes(ServiceDouble& service, ApiRoutes& api);

  // Ids marked read through authorised requests, in order.
  std::vector<std::string> marked_read() const;
  // The next marks answer `status` with the error envelope; 0 accepts again.
  void fail_mark_read(unsigned status);

  // {"type":"journal","space_id","seq"} on every open connection.
  void push_journal(const std::string& space, std::uint64_t seq);
  // {"type":"incoming","incoming": record} likewise.
  void push_incoming(const nlohmann::json& record);
  // {"type":"shelf","space_id","shelf": change} likewise.
  void push_shelf(const std::string& space, const nlohmann::json& change);

  // An upload-progress record as the service writes it.
  static nlohmann::json incoming_record(const std::string& space, const std::string& node,
                                        const std::string& manifest_hash, std::uint64_t size,
                                        std::uint64_t done);

  // The space lists of the subscribe frames the double received, in order,
  // over every connection.
  std::vector<std::vector<std::string>> subscriptions() const;
  // Waits (real time) until `n` subscribe frames have come.
  bool wait_for_subscriptions(std::size_t n) const;

  // GET /v1/spaces/{space}/members requests received so far.
  std::size_t members_requests(const std::string& space) const;

  // The session ends on the service's side: the access tokens issued so
  // far are refused, every refresh is refused with 401, and upgrades are
  // answered 401.
  void end_session();

  struct State;

 private:
  ServiceDouble& service_;
  ApiRoutes& api_;
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
