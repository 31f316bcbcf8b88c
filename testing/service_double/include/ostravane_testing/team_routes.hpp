#pragma once
// Presence and notifications on a ServiceDouble, beside ApiRoutes (whose
// session checks the bearer tokens):
//
//   POST /v1/spaces/{}/presence   stores each report ({"node_id", "state"}
//                                 and nothing else) and answers a Presence
//                                 record of the signed-in user; tests script
//                                 a held answer, a bad body or a status
//   GET  /v1/spaces/{}/presence   {"items": [...]}: the space's records that
//                                 tests put
//   GET  /v1/notifications        pages of the stored notifications, in the
//                                 order they were added: limit 1-100, unread
//                                 "true" (read_at null only) or "false",
//                                 the cursor of the page before
//
// and frames of both kinds pushed on the open WebSocket connections.
// Installing these routes replaces ApiRoutes' fixed notification pages.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class TeamRoutes {
 public:
  // One answer of POST /v1/spaces/{}/presence to a well-formed report.
  struct ReportAnswer {
    enum class Kind { Record, BadBody, Status };
    Kind kind = Kind::Record;
    unsigned status = 200;
    std::string gate;  // the answer waits for this gate to open
    std::chrono::milliseconds delay{0};

    static ReportAnswer record();
    // 200 with a body that is no Presence record.
    static ReportAnswer bad_body();
    // `status` with the error envelope.
    static ReportAnswer refused(unsigned status);
    ReportAnswer& behind_gate(std::string name);
  };

  // A report as the double received it.
  struct Report {
    std::string space;
    std::string node_id;
    std::string state;
    std::string bearer;  // the access token it carried
  };

  TeamRoutes(ServiceDouble& service, ApiRoutes& api);

  // Successive reports get successive answers; the last repeats. Until a
  // script is given every report gets a record.
  void script_reports(std::vector<ReportAnswer> answers);
  // Well-formed reports from authorised requests, in order of arrival.
  std::vector<Report> reports() const;
  // Waits (real time) until `n` reports have come.
  bool wait_for_reports(std::size_t n, std::chrono::milliseconds limit = 10s) const;

  // A record that GET /v1/spaces/{its space}/presence lists.
  void put_presence(nlohmann::json record);
  // A notification the list pages through, after those added before.
  void add_notification(nlohmann::json record);

  // {"type":"presence","presence": record} on every open connection.
  void push_presence(const nlohmann::json& record);
  // {"type":"notification","notification": record} likewise.
  void push_notification(const nlohmann::json& record);

  // A Presence record as the service writes it.
  static nlohmann::json presence_record(const std::string& space, const std::string& node,
                                        const std::string& user, const std::string& name,
                                        const std::string& device, const std::string& state,
                                        const std::string& expires_at);
  // A Notification record; `read` sets read_at.
  static nlohmann::json notification_record(const std::string& id, const std::string& kind,
                                            nlohmann::json payload, bool read = false);

  struct State;

 private:
  ServiceDouble& service_;
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
