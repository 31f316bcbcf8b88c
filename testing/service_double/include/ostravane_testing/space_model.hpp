#pragma once
// A stateful model of the service's spaces on a ServiceDouble: spaces,
// their members and a node tree per space, with a journal that every change
// appends to (rising `seq`, the actor, a time), whether made through the
// test hooks here or through the REST routes of the ApiRoutes it is made
// over (creates, renames, moves, deletes, commits, restores), which keep
// their nodes, versions and journals in the same model. A change made
// through REST also sends {"type":"journal","space_id","seq"} on every
// realtime connection; the hooks' changes do not (tests push what they
// want).
//
// Routes (bearer token checked through ApiRoutes; they replace the fixed
// GET /v1/spaces of ApiRoutes):
//   GET /v1/spaces                                  {"items": [space...]}
//   GET /v1/spaces/{space}/members                  {"items": [member...]}
//   GET /v1/spaces/{space}/snapshot?limit=&cursor=  {"nodes", "at_seq", "next_cursor"}
//        The first page (no cursor) freezes the space's live nodes and its
//        journal position; later pages page through that copy, so every
//        page of one snapshot reports the same at_seq. The last page has
//        "next_cursor": null.
//   GET /v1/spaces/{space}/journal?after=&limit=    {"entries", "last_seq", "has_more"}
// An unknown space is 404 with the error envelope.
//
// Switches change the answers of later requests: a journal gap (the page
// leaves out the entry right after `after`), an empty journal page that
// still announces more, page sizes below the client's limit, a gate that
// holds every answer, a connection dropped in the middle of a body, a
// status. Each switch counts down per request it changes; `times` 0 means
// every request from then on.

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

// Who a change in the model is made by.
struct ModelActor {
  std::string id = sample::kUser;
  std::string kind = "human";
};

class SpaceModel {
 public:
  enum class Route { Spaces, Members, Snapshot, Journal };

  using Actor = ModelActor;

  SpaceModel(ServiceDouble& service, ApiRoutes& routes);

  // ---- The model -----------------------------------------------------------

  // A new space with an empty root folder and an empty journal (position 0);
  // its id.
  std::string add_space(const std::string& name, const std::string& role = "editor");
  // The space leaves the list (its tree stays in the model).
  void remove_space(const std::string& space);
  void rename_space(const std::string& space, const std::string& name);
  std::string root(const std::string& space) const;
  // `kind` is the user's: "human", or "agent" for an AI agent or service
  // account.
  void add_member(const std::string& space, const std::string& user_id,
                  const std::string& display_name, const std::string& email,
                  const std::string& role = "editor", const std::string& kind = "human");
  void remove_member(const std::string& space, const std::string& user_id);

  // Changes, each appending one journal entry; each returns the node id
  // (create) or nothing.
  std::string create(const std::string& space, const std::string& parent, const std::string& name,
                     const std::string& kind = "file", const Actor& actor = {},
                     const std::optional<std::string>& mime = std::nullopt);
  void rename(const std::string& space, const std::string& node, const std::string& name,
              const Actor& actor = {});
  void move(const std::string& space, const std::string& node, const std::string& parent,
            const Actor& actor = {});
  // "node.deleted" for the node alone; the client marks what lies below.
  void remove(const std::string& space, const std::string& node, const Actor& actor = {});
  // An entry with any operation text on an existing node, the node record as
  // it stands ("version.labeled", "some.future_op"...).
  void touch(const std::string& space, const std::string& node, const std::string& op,
             const Actor& actor = {});

  // The node record as the model holds it.
  nlohmann::json node(const std::string& node_id) const;
  std::uint64_t journal_seq(const std::string& space) const;
  // Live nodes of the space, root included.
  std::size_t live_count(const std::string& space) const;

  // ---- Hooks of the account routes (account_routes.hpp) ----------------------

  bool has_space(const std::string& space) const;
  // The caller's role in the space, as the list gives it; only a "manager"
  // may add, change or remove members.
  std::string caller_role(const std::string& space) const;
  // The caller's role changes: in the list, in the caller's own member
  // record when the space lists the caller, and for the members checks.
  void set_caller_role(const std::string& space, const std::string& role);
  // The space's record as GET /v1/spaces lists it.
  nlohmann::json space_record(const std::string& space) const;
  // The organisation the space belongs to (null: none).
  void set_space_org(const std::string& space, const nlohmann::json& org_id);
  // The member's record; null when the space has no such member.
  nlohmann::json member(const std::string& space, const std::string& user_id) const;
  // False when the space has no such member.
  bool set_member_role(const std::string& space, const std::string& user_id,
                       const std::string& role);
  // A new head version of the file: its size and head change and a
  // "version.created" entry is appended.
  void set_head(const std::string& space, const std::string& node, const std::string& version_id,
                std::uint64_t size, const Actor& actor = {});

  // ---- Switches ---------------------------------------------------------------

  // The next `times` journal answers that have at least two entries to give
  // leave out the first of them.
  void gap(std::size_t times);
  // The next `times` journal answers are empty with "has_more": true.
  void empty_with_more(std::size_t times);
  // Pages hold at most this many (the smaller of it and the request's limit).
  void snapshot_page_size(std::size_t n);
  void journal_page_size(std::size_t n);
  // Snapshots report a journal position this many entries behind the
  // journal's end (a snapshot that lags).
  void snapshot_lag(std::uint64_t n);
  // Every answer waits for this gate (empty: none), then for the delay.
  void hold(std::string gate);
  void delay(std::chrono::milliseconds d);
  // After `after` more answers of the route, the next `times` send half
  // their body and close the connection.
  void drop_mid_body(Route route, std::size_t times, std::size_t after = 0);
  // After `after` more answers of the route, the next `times` are `status`
  // with the error envelope.
  void fail(Route route, unsigned status, std::size_t times, std::size_t after = 0);

  // ---- Counters ---------------------------------------------------------------

  std::size_t requests(Route route) const;

  // ---- The check over the model ----------------------------------------------

  // Where the model's spaces disagree with themselves, one line each: the
  // journal replayed from the root does not give the snapshot's nodes as
  // the snapshot has them, seqs out of order, a "journal_seq" that is not
  // the journal's end, a file whose versions list does not end at its head
  // or lacks a version the journal announced. Empty when all agree.
  std::vector<std::string> disagreements() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
