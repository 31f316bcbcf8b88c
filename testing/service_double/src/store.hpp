// The double's one model of the service: spaces and their members, every
// node, the journal of each space, versions, the manifests tickets hand out
// and the uploads announced. ApiRoutes owns it; SpaceModel, AccountRoutes,
// Gateway and RealtimeRoutes reach it through the ApiRoutes they are given,
// so that whatever one route writes, every other route reads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostravane_testing {
class ServiceDouble;
}

namespace ostravane_testing::detail {

// 2024-03-05T14:07:09.250000000Z plus `s` seconds: the time of the n-th
// journal entry.
std::string time_at(std::uint64_t s);

struct Store {
  using json = nlohmann::json;

  // Guards everything here. Recursive: a route table's handler holds it
  // while it calls the hooks of another table, which take it again.
  mutable std::recursive_mutex mutex;
  // Where journal signals go; outlives the store's routes.
  ServiceDouble* service = nullptr;
  // Ids of every kind count up from here, so that no two ever meet.
  std::uint64_t next_id = 1;

  struct Space {
    json record;  // as GET /v1/spaces lists it
    bool listed = true;
    std::vector<json> members;
  };
  std::map<std::string, Space> spaces;  // the spaces the journal routes serve, by id
  std::vector<std::string> order;       // in creation order
  // Every node by id, those of spaces the journal routes do not serve too.
  // A deleted node stays, its "deleted" set; the routes answer 404 for it.
  std::map<std::string, json> nodes;
  std::map<std::string, json> trash;                            // deleted nodes, by id
  std::map<std::string, std::vector<json>> journals;            // by space, oldest first
  std::map<std::string, std::vector<std::string>> versions_of;  // node -> ids, oldest first
  std::map<std::string, json> versions;                         // by id
  std::map<std::string, std::string> space_of_version;
  std::map<std::string, json> manifests;  // "{space} {version} {rendition}"
  // Every manifest announced for an upload in flight, by its hash.
  std::map<std::string, json> announced;

  // Who made a change, as the journal names them.
  struct Actor {
    std::string id;
    std::string kind = "human";
  };

  // An id in the service's shape: the prefix and 26 Crockford base-32
  // digits, never the same twice.
  std::string make_id(const char* prefix);

  // One journal entry of the node's change (its record as it stands); its
  // seq. A space the journal routes serve takes the seq as its
  // "journal_seq", and when `signal` is set every realtime connection
  // hears {"type":"journal","space_id","seq"}.
  std::uint64_t append(const std::string& space, const std::string& op, const json& node,
                       const Actor& actor, bool signal);
  std::uint64_t journal_seq(const std::string& space) const;

  // A new version of the node, last of its list; `record` has every field
  // but "id", "node_id" and "seq", which are given here. Its id.
  std::string add_version(const std::string& space, const std::string& node, json record);
  // The node's versions as GET lists them, oldest first.
  json version_list(const std::string& node) const;
  json* find_version(const std::string& id);

  // The node and every node below it marked deleted and put in the trash.
  void delete_tree(const std::string& node);

  // Live nodes of the space, root included, in id order: what a snapshot
  // taken now holds.
  std::vector<json> live_nodes(const std::string& space) const;

  // Where snapshot, journal and versions lists disagree, for every space the
  // journal routes serve; empty when they agree.
  std::vector<std::string> disagreements() const;
};

}  // namespace ostravane_testing::detail
