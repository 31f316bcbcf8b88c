/*
 * Answers the GET routes for the spaces list and for one space's members, snapshot and journal,
 * and lets a test change the data behind them and bend the replies. A request passes the
 * authorisation check, takes the store's lock and reaches a State method, which reads the shared
 * store and hands its result to State::finish, where failures, cut bodies, gate and delay are
 * applied. The test hooks take the same lock; those that change a node edit it first and journal
 * it last, because the entry records the node as it then stands.
 */
#include "ostravane_testing/space_model.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "query.hpp"
#include "store.hpp"

namespace ostravane_testing {

using nlohmann::json;

namespace {

using detail::query_value;
using detail::time_at;

// Empty, unparsable or out-of-range text gives the fallback, so a bad query value acts like a
// missing one. Parsing stops at the first character that is not a digit: "12abc" reads as 12.
std::uint64_t number(const std::string& text, std::uint64_t fallback) {
  if (text.empty()) return fallback;
  try {
    return std::stoull(text);
  } catch (...) {
    return fallback;
  }
}

// A switch that changes the next `left` requests, or all when `always`.
struct Switch {
  bool on = false;
  bool always = false;
  std::size_t left = 0;
  std::size_t skip = 0;  // requests passed before the switch applies
  unsigned status = 0;

  // Zero `times` means without end, not never. set(2, 503, 1) lets one request pass, answers the
  // next two with 503 and then turns itself off.
  void set(std::size_t times, unsigned s = 0, std::size_t after = 0) {
    on = true;
    always = times == 0;
    left = times;
    status = s;
    skip = after;
  }
  // Asks whether this request is affected, and uses up one turn in asking. Call it once per
  // request, and only when the request could really be changed.
  bool take() {
    if (!on) return false;
    if (skip > 0) {
      --skip;
      return false;
    }
    // While `always` is set the decrement is not evaluated, so `left` stays at 0 instead of
    // wrapping round.
    if (!always && --left == 0) on = false;
    return true;
  }
};

}  // namespace

// Everything the handlers and the hooks share. The handlers hold it by shared_ptr, so it lives as
// long as they stay registered, even after the SpaceModel is gone.
struct SpaceModel::State {
  explicit State(ApiRoutes& api) : store(api.store()) {}

  // The double's one model; its lock guards what is here too.
  std::shared_ptr<detail::Store> store;
  // This and the references below are bound through `store`, so `store` must stay declared before
  // them.
  std::recursive_mutex& mutex = store->mutex;
  std::optional<ApiRoutes> routes;  // a handle: its state lives while this does

  using Space = detail::Store::Space;
  std::map<std::string, Space>& spaces = store->spaces;  // by id
  std::vector<std::string>& order = store->order;        // in creation order
  std::map<std::string, json>& nodes = store->nodes;     // by id, every space

  // A copy of the live nodes taken when a client asks for its first page. Later pages read from
  // it, so changes made between two pages neither shift nor repeat nodes.
  struct Snapshot {
    std::vector<json> nodes;
    std::uint64_t at_seq = 0;
  };
  // Entries are not erased: the next key is made from the map's size, and erasing one would let a
  // new snapshot take a key still in use.
  std::map<std::string, Snapshot> snapshots;  // by cursor prefix

  // Both act on the journal route alone; the maps below hold one switch for each route.
  Switch gap, empty_more;
  std::map<Route, Switch> drops, failures;
  std::map<Route, std::size_t> counts;
  // Upper bounds on a page: the client's own limit applies when it is smaller.
  std::size_t snapshot_page = 100000;
  std::size_t journal_page = 100000;
  std::uint64_t snapshot_lag = 0;
  std::string gate;
  std::chrono::milliseconds delay{0};

  // Finds unlisted spaces as well. Throwing on an unknown id makes a mistake in a test show at the
  // hook that made it.
  Space& space(const std::string& id) {
    auto it = spaces.find(id);
    if (it == spaces.end()) throw std::invalid_argument("no such space in the model: " + id);
    return it->second;
  }
  json& node(const std::string& id) {
    auto it = nodes.find(id);
    if (it == nodes.end()) throw std::invalid_argument("no such node in the model: " + id);
    return it->second;
  }

  // A change made through the test hooks: journaled, not signalled (tests
  // push the signals they want themselves).
  void append(const std::string& space_id, const std::string& op, const json& n,
              const Actor& actor) {
    (void)space(space_id);
    // The lookup above throws for an unknown space before the store can start a journal for it.
    store->append(space_id, op, n, {actor.id, actor.kind}, false);
  }

  // The reply a route gives, the switches applied; `body` when none.
  Reply finish(Route route, json body) {
    // Counted before the switches act, so failed and cut replies count as requests too.
    ++counts[route];
    Reply reply;
    // Failure is tried first, and a request that fails does not use up a turn of the drop switch.
    // A route without a switch yet gets one that is off.
    if (failures[route].take()) {
      reply = Reply::error(failures[route].status, "failed", "switched to fail");
    } else {
      reply = Reply::json(200, body);
      if (drops[route].take()) {
        // The JSON is cut in two and the drop set after the first part, so the client gets a 200
        // with an incomplete body. A text of 101 bytes splits into 50 and 51.
        const std::string text = body.dump();
        const std::size_t half = text.size() / 2;
        reply.body.clear();
        reply.parts = {{text.substr(0, half), "", {}}, {text.substr(half), "", {}}};
        reply.drop = Reply::Drop::AfterParts;
        reply.drop_after = 1;
      }
    }
    // Set on failures as well as on normal replies.
    reply.gate = gate;
    reply.delay = delay;
    return reply;
  }

  Reply list_spaces() {
    json items = json::array();
    // Goes by `order`, since the map would list by id. Each id in it must also be in `spaces`, or
    // at() throws.
    for (const auto& id : order) {
      const Space& s = spaces.at(id);
      if (s.listed) items.push_back(s.record);
    }
    return finish(Route::Spaces, {{"items", items}});
  }

  Reply members(const std::string& id) {
    auto it = spaces.find(id);
    // A removed space looks just like one that never existed. This reply does not go through
    // finish, so it is counted here and takes no switch, gate or delay.
    if (it == spaces.end() || !it->second.listed) {
      ++counts[Route::Members];
      return Reply::error(404, "not_found", "space not found");
    }
    return finish(Route::Members, {{"items", it->second.members}});
  }

  Reply snapshot(const std::string& id, const std::string& query) {
    auto it = spaces.find(id);
    if (it == spaces.end() || !it->second.listed) {
      ++counts[Route::Snapshot];
      return Reply::error(404, "not_found", "space not found");
    }
    const std::size_t limit =
        std::min<std::size_t>(number(query_value(query, "limit"), 1000), snapshot_page);
    std::string cursor = query_value(query, "cursor");
    std::string key;
    std::size_t offset = 0;
    if (cursor.empty()) {
      key = "snap" + std::to_string(snapshots.size() + 1);
      Snapshot snap;
      const std::uint64_t end = store->journal_seq(id);
      // The lag makes the snapshot claim an earlier seq than its nodes reflect, so a client
      // following the journal from there meets changes it already has. With 5 entries and a lag of
      // 2, at_seq is 3; a lag of 5 or more gives 0 instead of wrapping.
      snap.at_seq = end > snapshot_lag ? end - snapshot_lag : 0;
      snap.nodes = store->live_nodes(id);
      snapshots[key] = std::move(snap);
    } else {
      // "snapN.offset", with the dot form-encoded or not.
      auto dot = cursor.find('.');
      if (dot == std::string::npos) return Reply::error(400, "bad_cursor", "bad cursor");
      key = cursor.substr(0, dot);
      // An offset that cannot be read starts again at the first page.
      offset = number(cursor.substr(dot + 1), 0);
      if (!snapshots.contains(key)) return Reply::error(400, "bad_cursor", "bad cursor");
    }
    const Snapshot& snap = snapshots.at(key);
    json page = json::array();
    for (std::size_t i = offset; i < snap.nodes.size() && i < offset + limit; ++i) {
      page.push_back(snap.nodes[i]);
    }
    const std::size_t end = offset + limit;
    // The cursor names the index of the next node. Five nodes in pages of two give "snap1.2", then
    // "snap1.4", then null, as 6 is past the end.
    json next = end < snap.nodes.size() ? json(key + "." + std::to_string(end)) : json(nullptr);
    return finish(Route::Snapshot,
                  {{"nodes", page}, {"at_seq", snap.at_seq}, {"next_cursor", next}});
  }

  Reply journal(const std::string& id, const std::string& query) {
    auto it = spaces.find(id);
    if (it == spaces.end() || !it->second.listed) {
      ++counts[Route::Journal];
      return Reply::error(404, "not_found", "space not found");
    }
    static const std::vector<json> kNone;
    auto j = store->journals.find(id);
    const auto& all = j == store->journals.end() ? kNone : j->second;
    // Without `after` the journal is given from its beginning.
    const std::uint64_t after = number(query_value(query, "after"), 0);
    const std::size_t limit =
        std::min<std::size_t>(number(query_value(query, "limit"), 500), journal_page);
    const std::uint64_t last = all.size();
    // The test on `after` comes first, so a client that has caught up does not use up a turn of
    // the switch.
    if (after < last && empty_more.take()) {
      return finish(Route::Journal,
                    {{"entries", json::array()}, {"last_seq", last}, {"has_more", true}});
    }
    // Entry seq n sits at index n - 1, so the entry following seq `after` is at index `after`
    // itself.
    std::uint64_t from = after;  // index of the first entry to give
    // Two entries must be waiting, so that one is still left to give once the first is skipped.
    // With after = 3 and last = 5, only seq 5 is sent and seq 4 is missing.
    if (last >= after + 2 && gap.take()) from = after + 1;
    json entries = json::array();
    std::uint64_t i = from;
    // `i` ends one past the last entry given, so has_more below is true just when entries remain.
    // An `after` beyond the end gives no entries and has_more false.
    for (; i < last && entries.size() < limit; ++i) entries.push_back(all[i]);
    return finish(Route::Journal,
                  {{"entries", entries}, {"last_seq", last}, {"has_more", i < last}});
  }
};

// Registers the four routes on the double. Each handler captures the shared state, not `this`, so
// it does not depend on the SpaceModel object staying alive.
SpaceModel::SpaceModel(ServiceDouble& service, ApiRoutes& routes)
    : state_(std::make_shared<State>(routes)) {
  state_->routes = routes;
  auto st = state_;
  // Wraps a handler with what all four routes need. A refused request returns before the lock, so
  // it is neither counted nor taken by a switch.
  auto guarded = [st](auto handler) {
    return [st, handler](const LoggedRequest& req) -> Reply {
      if (auto refused = st->routes->refuse_unless_authorised(req)) return *refused;
      std::lock_guard lock(st->mutex);
      return handler(req);
    };
  };
  service.on("GET", "/v1/spaces",
             guarded([st](const LoggedRequest&) { return st->list_spaces(); }));
  // The result of match_path is dereferenced unchecked, which holds because the pattern is the one
  // the route is registered under. Change both strings together, here and in the two routes below.
  service.on_pattern("GET", "/v1/spaces/{}/members", guarded([st](const LoggedRequest& req) {
                       return st->members((*match_path("/v1/spaces/{}/members", req.path))[0]);
                     }));
  service.on_pattern("GET", "/v1/spaces/{}/snapshot", guarded([st](const LoggedRequest& req) {
                       return st->snapshot((*match_path("/v1/spaces/{}/snapshot", req.path))[0],
                                           req.query);
                     }));
  service.on_pattern("GET", "/v1/spaces/{}/journal", guarded([st](const LoggedRequest& req) {
                       return st->journal((*match_path("/v1/spaces/{}/journal", req.path))[0],
                                          req.query);
                     }));
}

// The new space starts with a root directory, an empty journal and no members; the caller's role
// is kept only in the record until add_member is called.
std::string SpaceModel::add_space(const std::string& name, const std::string& role) {
  std::lock_guard lock(state_->mutex);
  const std::string id = state_->store->make_id("spc_");
  const std::string root = state_->store->make_id("nod_");
  State::Space s;
  s.record = {{"id", id},
              {"name", name},
              {"role", role},
              {"owner_id", sample::kUser},
              {"root_node_id", root},
              {"journal_seq", 0},
              {"created_at", "2024-03-05T14:07:09Z"},
              {"storage_id", nullptr},
              {"org_id", nullptr}};
  state_->spaces[id] = std::move(s);
  state_->order.push_back(id);
  state_->store->journals[id];
  // The root gets no journal entry, which is why the journal starts at 0 and Store::disagreements
  // seeds its replay with the root.
  state_->nodes[root] = {
      {"id", root},       {"space_id", id},      {"parent_id", nullptr},      {"name", ""},
      {"kind", "dir"},    {"size", 0},           {"mime", nullptr},           {"meta_rev", 1},
      {"deleted", false}, {"mtime", time_at(0)}, {"head_version_id", nullptr}};
  return id;
}

// Only hides the space from the routes: its nodes and journal stay, has_space still returns true
// and the hooks go on working.
void SpaceModel::remove_space(const std::string& space) {
  std::lock_guard lock(state_->mutex);
  state_->space(space).listed = false;
}

void SpaceModel::rename_space(const std::string& space, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->space(space).record["name"] = name;
}

std::string SpaceModel::root(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  return state_->space(space).record["root_node_id"].get<std::string>();
}

// The role is stored as both role and direct_role, with no teams. A user already present is not
// looked for, so a second call adds a second entry.
void SpaceModel::add_member(const std::string& space, const std::string& user_id,
                            const std::string& display_name, const std::string& email,
                            const std::string& role, const std::string& kind) {
  std::lock_guard lock(state_->mutex);
  state_->space(space).members.push_back(
      {{"user",
        {{"id", user_id}, {"email", email}, {"display_name", display_name}, {"kind", kind}}},
       {"role", role},
       {"direct_role", role},
       {"teams", json::array()}});
}

// Erases every entry of the user; an unknown user changes nothing.
void SpaceModel::remove_member(const std::string& space, const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  auto& members = state_->space(space).members;
  std::erase_if(members, [&](const json& m) { return m["user"]["id"] == user_id; });
}

// Throws before anything changes if the parent does not exist. A file starts with size 1 and no
// head version.
std::string SpaceModel::create(const std::string& space, const std::string& parent,
                               const std::string& name, const std::string& kind, const Actor& actor,
                               const std::optional<std::string>& mime) {
  std::lock_guard lock(state_->mutex);
  (void)state_->node(parent);
  const std::string id = state_->store->make_id("nod_");
  // The seq that append will give below, valid because the lock is held throughout. It makes mtime
  // equal the entry's ts: after 3 entries, both are time_at(4).
  const std::uint64_t seq = state_->store->journal_seq(space) + 1;
  json n = {{"id", id},
            {"space_id", space},
            {"parent_id", parent},
            {"name", name},
            {"kind", kind},
            {"size", kind == "file" ? 1 : 0},
            {"mime", mime ? json(*mime) : json(nullptr)},
            {"meta_rev", 1},
            {"deleted", false},
            {"mtime", time_at(seq)},
            {"head_version_id", nullptr}};
  state_->nodes[id] = n;
  state_->append(space, "node.created", n, actor);
  return id;
}

void SpaceModel::rename(const std::string& space, const std::string& node, const std::string& name,
                        const Actor& actor) {
  std::lock_guard lock(state_->mutex);
  json& n = state_->node(node);
  n["name"] = name;
  n["meta_rev"] = n["meta_rev"].get<std::uint64_t>() + 1;
  state_->append(space, "node.renamed", n, actor);
}

// The new parent is looked up before the node is edited, so an unknown one throws with nothing
// changed.
void SpaceModel::move(const std::string& space, const std::string& node, const std::string& parent,
                      const Actor& actor) {
  std::lock_guard lock(state_->mutex);
  (void)state_->node(parent);
  json& n = state_->node(node);
  n["parent_id"] = parent;
  n["meta_rev"] = n["meta_rev"].get<std::uint64_t>() + 1;
  state_->append(space, "node.moved", n, actor);
}

void SpaceModel::remove(const std::string& space, const std::string& node, const Actor& actor) {
  std::lock_guard lock(state_->mutex);
  // A reference into the map, so the deletion below shows through it and the entry carries
  // "deleted" true. Nodes further down get no entries of their own; whoever follows the journal
  // must drop the whole subtree.
  json& n = state_->node(node);
  // What lies below goes with it at the service too.
  state_->store->delete_tree(node);
  state_->append(space, "node.deleted", n, actor);
}

// Journals an entry with any op while the node itself, its meta_rev included, stays as it is.
void SpaceModel::touch(const std::string& space, const std::string& node, const std::string& op,
                       const Actor& actor) {
  std::lock_guard lock(state_->mutex);
  state_->append(space, op, state_->node(node), actor);
}

json SpaceModel::node(const std::string& node_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->node(node_id);
}

// The space is looked up first because the store would answer 0 for an unknown one.
std::uint64_t SpaceModel::journal_seq(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  (void)state_->space(space);
  return state_->store->journal_seq(space);
}

// Counts the root too, so a new space gives 1. An unknown space gives 0 and does not throw.
std::size_t SpaceModel::live_count(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  return state_->store->live_nodes(space).size();
}

bool SpaceModel::has_space(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  return state_->spaces.contains(space);
}

json SpaceModel::space_record(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  return state_->space(space).record;
}

void SpaceModel::set_space_org(const std::string& space, const json& org_id) {
  std::lock_guard lock(state_->mutex);
  state_->space(space).record["org_id"] = org_id;
}

// A role that is not a string, such as null, comes back as an empty string.
std::string SpaceModel::caller_role(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  const json& role = state_->space(space).record["role"];
  return role.is_string() ? role.get<std::string>() : std::string();
}

// Keeps the space record and the caller's own member entry in step. The caller may have no entry,
// and then only the record changes.
void SpaceModel::set_caller_role(const std::string& space, const std::string& role) {
  std::lock_guard lock(state_->mutex);
  auto& s = state_->space(space);
  s.record["role"] = role;
  for (auto& m : s.members) {
    if (m["user"]["id"] != sample::kUser) continue;
    m["role"] = role;
    m["direct_role"] = role;
  }
}

// Null when the user is not a member; an unknown space throws.
json SpaceModel::member(const std::string& space, const std::string& user_id) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& m : state_->space(space).members) {
    if (m["user"]["id"] == user_id) return m;
  }
  return nullptr;
}

// Changes the first matching entry and returns false if there is none. The role in the space
// record is left alone, even for the caller; set_caller_role changes both.
bool SpaceModel::set_member_role(const std::string& space, const std::string& user_id,
                                 const std::string& role) {
  std::lock_guard lock(state_->mutex);
  for (auto& m : state_->space(space).members) {
    if (m["user"]["id"] != user_id) continue;
    m["role"] = role;
    m["direct_role"] = role;
    return true;
  }
  return false;
}

// Changes the node and the journal, not the versions list. For a live file, Store::disagreements
// reports the new head unless that list ends with the same id.
void SpaceModel::set_head(const std::string& space, const std::string& node,
                          const std::string& version_id, std::uint64_t size, const Actor& actor) {
  std::lock_guard lock(state_->mutex);
  json& n = state_->node(node);
  n["head_version_id"] = version_id;
  n["size"] = size;
  n["meta_rev"] = n["meta_rev"].get<std::uint64_t>() + 1;
  state_->append(space, "version.created", n, actor);
}

// A turn is used only by a journal request with at least two entries waiting. As with the other
// switches, 0 times means every such request.
void SpaceModel::gap(std::size_t times) {
  std::lock_guard lock(state_->mutex);
  state_->gap.set(times);
}

void SpaceModel::empty_with_more(std::size_t times) {
  std::lock_guard lock(state_->mutex);
  state_->empty_more.set(times);
}

void SpaceModel::snapshot_page_size(std::size_t n) {
  std::lock_guard lock(state_->mutex);
  state_->snapshot_page = n;
}

void SpaceModel::journal_page_size(std::size_t n) {
  std::lock_guard lock(state_->mutex);
  state_->journal_page = n;
}

// Affects snapshots started from now on; those already begun keep their at_seq.
void SpaceModel::snapshot_lag(std::uint64_t n) {
  std::lock_guard lock(state_->mutex);
  state_->snapshot_lag = n;
}

void SpaceModel::hold(std::string gate) {
  std::lock_guard lock(state_->mutex);
  state_->gate = std::move(gate);
}

void SpaceModel::delay(std::chrono::milliseconds d) {
  std::lock_guard lock(state_->mutex);
  state_->delay = d;
}

// With times = 1 and after = 2, the third request is cut. Requests that the failure switch takes
// do not count towards `after`.
void SpaceModel::drop_mid_body(Route route, std::size_t times, std::size_t after) {
  std::lock_guard lock(state_->mutex);
  state_->drops[route].set(times, 0, after);
}

void SpaceModel::fail(Route route, unsigned status, std::size_t times, std::size_t after) {
  std::lock_guard lock(state_->mutex);
  state_->failures[route].set(times, status, after);
}

// Looks the route up without adding it, and gives 0 for one not yet requested.
std::size_t SpaceModel::requests(Route route) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(route);
  return it == state_->counts.end() ? 0 : it->second;
}

std::vector<std::string> SpaceModel::disagreements() const {
  std::lock_guard lock(state_->mutex);
  return state_->store->disagreements();
}

}  // namespace ostravane_testing
