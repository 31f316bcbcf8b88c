#pragma once
// The service's routes about versions, spaces as wholes, plans,
// organisations, members, devices, share links and search, on a
// ServiceDouble beside ApiRoutes (bearer checked) and a SpaceModel (the
// spaces, their members and journals). Bodies are built with
// nlohmann::json only.
//
//   GET    /v1/spaces/{s}/nodes/{n}/versions   the versions added here (this
//          route replaces ApiRoutes' own list for the routes' life)
//   PUT    /v1/spaces/{s}/versions/{v}/label   {"label"}: "" clears it
//   POST   /v1/spaces/{s}/versions/{v}/restore a new head version; the
//          model's journal gets "version.created", so a pull brings it in
//   GET    /v1/spaces/{s}/versions/{a}/compare/{b}
//   GET    /v1/spaces/{s}/versions/{v}/sidecars  as set with set_sidecars
//   POST   /v1/spaces                           {"name"}: a new model space
//   PATCH  /v1/spaces/{s}                       {"name"}
//   GET    /v1/spaces/{s}/plan                  a plan per space; fail_plan
//   GET/POST /v1/orgs, PATCH /v1/orgs/{o}
//   POST   /v1/spaces/{s}/members, PATCH and DELETE …/members/{u}: 403
//          "only managers can change members" unless the caller is a
//          manager of the space (SpaceModel::caller_role)
//   GET    /v1/devices, DELETE /v1/devices/{d}
//   GET/POST /v1/spaces/{s}/shares, DELETE …/shares/{id}
//   GET    /v1/search?q=…&limit=…[&type=…]      by q and type as set with
//          set_hits_for, else the hits set with set_hits; at most `limit`
//          items of {"node", "space_name", "folder", "matched", "snippet"?,
//          "moments": [{"at_ms", "text", "source"}]}
//
// A body that is not what the route wants is 400; an unknown space,
// version, member, organisation, device or share 404 (error envelope).
// Tests script other answers with ServiceDouble::on for an exact path,
// which wins over these patterns.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"

namespace ostravane_testing {

class AccountRoutes {
 public:
  AccountRoutes(ServiceDouble& service, ApiRoutes& routes, SpaceModel& model);

  // A new version of the model's file, made its head; its id. `fields`
  // replace the record's defaults (seq counts up from 1, size 1024).
  std::string add_version(const std::string& space, const std::string& node,
                          const nlohmann::json& fields = nlohmann::json::object());
  nlohmann::json version(const std::string& version_id) const;
  // The sidecar list of a version ({"items": …} of these).
  void set_sidecars(const std::string& version_id, nlohmann::json items);
  // The next plan requests for this space answer `status`.
  void fail_plan(const std::string& space, unsigned status);
  // The plan replies for this space: every key of `fields` ("status",
  // "ends_at", "plan", "limits", "usage", "over") over the default reply's.
  void set_plan(const std::string& space, const nlohmann::json& fields);
  // A rename of an organisation whose role is "member" answers 403
  // "forbidden".
  std::string add_org(const std::string& name, const std::string& role = "owner");
  // Devices as listed, in order; their ids.
  std::string add_device(const nlohmann::json& fields = nlohmann::json::object());
  // A share of the space, every key of `fields` over the defaults; its id.
  std::string add_share(const std::string& space, const nlohmann::json& fields);
  // The items every search gets that set_hits_for does not answer.
  void set_hits(nlohmann::json items);
  // The items of the searches for exactly `q` (decoded) with `type` ("" for
  // a search without one).
  void set_hits_for(const std::string& q, const std::string& type, nlohmann::json items);
  // The answers to the searches for `q` wait for `gate` to open
  // (ServiceDouble::open_gate); "" lets them go at once again.
  void hold_search(const std::string& q, std::string gate);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
