#pragma once
// What the service says about a version's previews and renditions, and a
// folder's size, on a ServiceDouble beside its Gateway.
//
// REST (bearer token checked through ApiRoutes):
//   GET /v1/spaces/{space}/versions/{version}/media     the reply set for the
//        version (any JSON or text), else 404;
//   PUT /v1/spaces/{space}/versions/{version}/renditions/{kind}
//        {"manifest", "mime"}: the kind segment is percent-decoded; every
//        chunk of the manifest must be on the gateway (else 400); the
//        manifest is handed to the gateway's ticket route for that kind, so
//        later tickets for it return it; answers a rendition record
//        {"kind", "mime", "manifest_hash", "size"};
//   GET /v1/spaces/{space}/nodes/{node}/size             the reply set for the
//        node, else 404.
//
// The download-ticket requests the client sent are read back from the
// double's log, with their "rendition" and "stream" keys as sent.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class MediaRoutes {
 public:
  // One download-ticket request as the client sent it.
  struct TicketAsk {
    std::string space;
    std::string version;
    std::optional<std::string> rendition;  // absent: the key was not sent
    std::optional<bool> stream;            // absent: the key was not sent
  };
  // One accepted rendition upload.
  struct PutRendition {
    std::string space;
    std::string version;
    std::string segment;  // the kind's path segment as sent
    std::string kind;     // decoded
    nlohmann::json manifest;
    std::string mime;
  };

  // Installs the routes; `service`, `routes` and `gateway` must outlive them.
  MediaRoutes(ServiceDouble& service, ApiRoutes& routes, Gateway& gateway);

  // The media status answer of a version (replaces an earlier one).
  void set_media(const std::string& version, Reply reply);
  // The media status answers of a version as a script, one per request, in
  // order, the last repeating (replaces set_media's answer). The first
  // answer whose "renditions" list "proxy" registers `proxy` (a manifest)
  // as the version's "proxy" rendition on the gateway as it is given out.
  void script_media(const std::string& space, const std::string& version,
                    std::vector<nlohmann::json> answers, nlohmann::json proxy);
  // The size answer of a node, as the service writes it.
  void set_size(const std::string& node, Reply reply);
  // The next `times` rendition uploads answer `status` (0 for every one from
  // now on) with the error envelope and store nothing.
  void fail_puts(unsigned status, std::size_t times = 0);
  // The next rendition upload is stored but answered with a body that is
  // not a rendition record.
  void garble_next_put_answer();

  std::vector<PutRendition> puts() const;
  std::size_t size_calls() const;
  std::size_t media_calls() const;
  std::vector<TicketAsk> ticket_asks() const;

  struct State;

 private:
  ServiceDouble* service_;
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
