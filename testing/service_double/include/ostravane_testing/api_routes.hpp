#pragma once
// The service's REST routes on a ServiceDouble, answering with records of
// the service's shapes (built with nlohmann::json only), a session whose
// bearer tokens are checked, and a refresh endpoint whose answers tests
// script.
//
// The double starts with one signed-in session: access token "access-0",
// refresh token "refresh-0". Requests to the routes below need an accepted
// bearer token and get 401 with the error envelope otherwise. A refresh
// answered with a pair rotates the refresh token and issues "access-N" and
// "refresh-N" for the N-th pair; the new access token is accepted, and so
// are the older ones until refused.
//
// The routes keep what they are given in the double's one model, which
// SpaceModel, AccountRoutes, Gateway and RealtimeRoutes made over the same
// ApiRoutes share: a node created, renamed, moved, deleted or committed to
// here is what their snapshots, journals, versions lists and download
// tickets give.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

namespace detail {
struct Store;
}

// Identifiers of the sample records.
namespace sample {
inline const std::string kSpace = "spc_01HZY3J5W6KQ9X8M2N4P7R0S01";
inline const std::string kRoot = "nod_01HZY3J5W6KQ9X8M2N4P7R0S02";
inline const std::string kNode = "nod_01HZY3J5W6KQ9X8M2N4P7R0S03";
inline const std::string kVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0S04";
inline const std::string kUser = "usr_01HZY3J5W6KQ9X8M2N4P7R0S05";
inline const std::string kTeammate = "usr_01HZY3J5W6KQ9X8M2N4P7R0T05";
inline const std::string kDevice = "dev_01HZY3J5W6KQ9X8M2N4P7R0S06";
inline const std::string kHash = "6f1ed002ab5595859014ebf0951522d9ad0ad4bc3ab3f1bbd2c5d4c0e0a7b2c1";
inline constexpr std::uint64_t kMetaRev = 7;
}  // namespace sample

class ApiRoutes {
 public:
  static constexpr const char* kAccessToken = "access-0";
  static constexpr const char* kRefreshToken = "refresh-0";

  // One answer of POST /v1/auth/refresh.
  struct RefreshAnswer {
    enum class Kind { Pair, Status, BadBody };
    Kind kind = Kind::Pair;
    unsigned status = 200;            // Status: the reply's status (error envelope body)
    std::uint64_t expires_in = 3600;  // Pair: the new access token's lifetime
    std::chrono::milliseconds delay{0};
    std::string gate;  // the reply waits for this gate to open

    // A new token pair (when the presented refresh token is the current one;
    // 401 otherwise).
    static RefreshAnswer pair(std::uint64_t expires_in = 3600);
    static RefreshAnswer refused(unsigned status);
    // 200 with a body that is not a token pair.
    static RefreshAnswer bad_body();
    RefreshAnswer& after(std::chrono::milliseconds d);
    RefreshAnswer& behind_gate(std::string name);
  };

  // Installs the routes on `service`, which must outlive this object's
  // routes (they hold only shared state of their own).
  explicit ApiRoutes(ServiceDouble& service);

  // The signed-in user as the service describes it.
  static nlohmann::json user();
  // The session a host keeps for that user (the tokens these routes accept,
  // the sample device), as the host's token store holds it.
  static std::string stored_session();
  // A second person: AuthRoutes signs this address in as them.
  static nlohmann::json teammate();
  static constexpr const char* kTeammateEmail = "teo@example.test";

  // Accepts the token from now on, as the sample user's or as `user`'s:
  // commits made with it name that user as their author.
  void accept(const std::string& access_token);
  void accept(const std::string& access_token, const nlohmann::json& user);
  // The 401 reply for a request without an accepted bearer token, or
  // nothing: for routes that other parts of the double add.
  std::optional<Reply> refuse_unless_authorised(const LoggedRequest& req) const;
  // Later requests with this token get 401.
  void refuse(const std::string& access_token);

  // Successive refreshes get successive answers; the last repeats. Until a
  // script is given every refresh gets a pair.
  void script_refresh(std::vector<RefreshAnswer> answers);
  // Refresh requests received so far, whatever their answer.
  std::size_t refresh_calls() const;
  // The access token of the n-th issued pair (1-based).
  static std::string issued_access(std::size_t n);
  static std::string issued_refresh(std::size_t n);

  // The node record the routes hold for `node_id`, and its metadata
  // revision (the If-Match that updates need).
  nlohmann::json node(const std::string& node_id) const;
  void set_meta_rev(const std::string& node_id, std::uint64_t rev);
  // Changes the node record the routes hold, under their lock: how tests
  // age, freeze, withdraw, replace or land an announcement, or delete the
  // node. Throws when the node is unknown.
  void edit_node(const std::string& node_id, const std::function<void(nlohmann::json&)>& edit);
  // Adds (or replaces) a node record, keyed by its "id".
  void put_node(nlohmann::json record);

  // Commits (POST …/nodes/{node}/versions) apply last save wins. The next
  // `n` commits have their connection closed before the answer, and only
  // the first of them is applied (a transport that replays a request on a
  // closed connection then still sees the answer lost);
  // the next commits answer these statuses in turn, applying nothing.
  void drop_commit_replies(std::size_t n);
  void fail_commits(std::vector<unsigned> statuses);
  // Progress reports of uploads in flight (PATCH …/nodes/{node}/incoming)
  // update the announcement of that manifest (404 without one) and move its
  // `updated_at` to now; the next reports answer these statuses instead.
  void fail_incoming_reports(std::vector<unsigned> statuses);
  // The manifest of the node's upload in flight: the one announced (POST
  // …/nodes/{node}/incoming) under the hash its announcement names now.
  // Nothing when the node is unknown in that space, deleted, has no
  // announcement (withdrawn, landed) or names a manifest never announced.
  std::optional<nlohmann::json> incoming_manifest(const std::string& space,
                                                  const std::string& node_id) const;
  // GETs of the node's record so far (liveness checks among them).
  std::size_t node_reads(const std::string& node_id) const;
  // Commits applied so far, and a node's versions as GET lists them.
  std::size_t commits() const;
  nlohmann::json versions(const std::string& node_id) const;

  // ---- Node changes (POST, PATCH and DELETE of nodes, commits) ----------
  // PATCH …/nodes/{node} checks "If-Match" (when sent) against `meta_rev`
  // and answers 412 on a mismatch; a change raises `meta_rev`, an empty
  // patch changes nothing. DELETE moves the node and everything below it
  // to the space's trash: later requests for them answer 404.
  // The next PATCH of the node finds it renamed to `name` by someone else
  // just before it is handled (its `meta_rev` raised, a journal entry).
  void rename_before_next_patch(const std::string& node_id, std::string name);
  // Every change the routes make is a journal entry of the node's space:
  // {"seq" (from 1 per space), "op" ("node.created", "node.renamed",
  // "node.moved", "node.deleted", "version.created"), "node_id",
  // "version_id", "actor_id", "actor_kind", "device_id", "ts", "node"}. In
  // a space of the SpaceModel it is that space's journal, its
  // "journal_seq" follows, and every realtime connection is sent
  // {"type":"journal","space_id","seq"}.
  nlohmann::json journal(const std::string& space) const;
  // The trashed node record (its "deleted" set), null when not in the trash.
  nlohmann::json trashed(const std::string& node_id) const;

  // The model the routes keep, for the double's other route tables.
  std::shared_ptr<detail::Store> store() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
