// The account routes: versions, spaces, plans, organisations, members,
// devices, shares and search.

#include "ostravane_testing/account_routes.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "query.hpp"
#include "route_helpers.hpp"
#include "store.hpp"

namespace ostravane_testing {

using json = nlohmann::json;

using detail::bad_request;
using detail::object_body;

namespace {

// Joins the prefix, "01JA" and n padded with zeros to 22 digits, so make_id("usr_", 7) gives
// "usr_01JA0000000000000000000007". The largest 64-bit n has 20 digits, so the width holds and the
// 32-byte buffer is big enough.
std::string make_id(const std::string& prefix, std::uint64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%022llu", static_cast<unsigned long long>(n));
  return prefix + "01JA" + digits;
}

// Turns a counter into a time on one fixed day, so that records made later carry later times
// without a real clock. Hours run from 10 to 21: 3661 gives "2024-03-05T11:01:01Z", and 43200 (12
// hours) wraps back to 10:00:00.
std::string time_at(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-03-05T%02llu:%02llu:%02lluZ",
                static_cast<unsigned long long>(10 + seconds / 3600 % 12),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

// The body as a JSON object, or nothing.

Reply not_found(const std::string& what) { return Reply::error(404, "not_found", what); }

// Only a manager of the space adds, changes or removes its members.
Reply not_a_manager() { return Reply::error(403, "forbidden", "only managers can change members"); }

// A query value as sent: "+" a space, "%XX" a byte; a broken escape stays
// as it is.
std::string form_decoded(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  // The value of a hex digit in either case, or -1, which the loop below takes as the sign of a
  // broken escape.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // "a+b%21" becomes "a b!". A '%' counts as an escape only when two hex digits follow it, so
  // "50%" and "%zz" come out unchanged, and a literal plus has to arrive as "%2B".
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 &&
               hex(raw[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the byte '/'. The two digits are skipped here and the
      // '%' by the loop's own step.
      out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

// What the route handlers and the public setters share. The setters fill these tables from the
// test's thread while handlers read and change them for requests, so both sides hold `mutex`
// around the access.
struct AccountRoutes::State {
  explicit State(ApiRoutes& api) : store(api.store()) {}

  // The double's one model, which holds the versions; its lock guards what
  // is here too.
  std::shared_ptr<detail::Store> store;
  // A reference to the store's mutex, not a second one. Members are initialised in the order they
  // are declared, so `store` has to stay above this and above the map references below. Being
  // recursive, it can be locked again by the thread that already holds it.
  std::recursive_mutex& mutex = store->mutex;
  // Handles over the other tables' state, which they keep alive.
  std::optional<ApiRoutes> routes;
  // Empty until the AccountRoutes constructor fills it, like `routes`. Handlers dereference both
  // without a check, so both must be set before a route is registered.
  std::optional<SpaceModel> model;
  // One counter for the ids of orgs, invited users, devices and shares and for the times of
  // versions and revocations. Ids of one kind therefore do not repeat, but they can skip numbers
  // when something else was made in between.
  std::uint64_t next = 1;

  // Node id to the ids of its versions. This and `versions` are references into the store, so a
  // change made through them is a change to the store's own records.
  std::map<std::string, std::vector<std::string>>& versions_of = store->versions_of;
  std::map<std::string, json>& versions = store->versions;  // by id
  std::map<std::string, json> sidecars;                     // version -> items
  // Space id to the error status its plan request answers. An entry is not used up by a request:
  // the plan goes on failing with it.
  std::map<std::string, unsigned> plan_failures;
  std::map<std::string, json> plan_fields;  // set_plan, by space
  std::vector<json> orgs;
  std::vector<json> devices;
  std::map<std::string, std::vector<json>> shares;  // by space
  // The answer to a search whose q and type have no entry of their own in `hits_for`.
  json hits = json::array();
  std::map<std::pair<std::string, std::string>, json> hits_for;  // by q and type
  // Keyed by q alone, so a gate holds the searches for that text whatever their type.
  std::map<std::string, std::string> search_gates;               // by q

  // Points at the stored record, or is null for an unknown id. Writing through the pointer edits
  // the stored version, which is how the label route works, so use it only while holding the lock.
  json* find_version(const std::string& id) { return store->find_version(id); }

  // Builds a full version record from defaults, lays `fields` over it and hands it to the store,
  // whose id for it is returned. Used by both the restore route and add_version(); the caller must
  // hold the lock.
  std::string new_version(const std::string& space, const std::string& node, json fields) {
    json v = {{"size", 1024},
              {"mime", "video/quicktime"},
              {"manifest_hash", sample::kHash},
              {"author", ApiRoutes::user()},
              {"device_id", sample::kDevice},
              {"base_version_id", nullptr},
              {"superseded_version_id", nullptr},
              {"client_mtime", nullptr},
              {"created_at", time_at(next++)},
              {"label", nullptr},
              {"origin", "upload"}};
    // Given fields win over the defaults key by key, and keys without a default, such as the
    // restore route's "source_version_id", are added.
    for (auto& [k, value] : fields.items()) v[k] = value;
    return store->add_version(space, node, std::move(v));
  }

  // A complete plan answer in which just the id, name and owner come from the space; the rest is
  // fixed. `space` must hold those three keys, because operator[] on a const json does not create
  // a missing one.
  json plan_of(const json& space) const {
    return {{"space_id", space["id"]},
            {"space_name", space["name"]},
            {"owner_id", space["owner_id"]},
            {"plan",
             {{"id", "team"},
              {"name", "Team"},
              {"description", "For teams"},
              {"storage_bytes", 107374182400},
              {"ai_runs_month", nullptr}}},
            {"status", "active"},
            {"ends_at", nullptr},
            {"limits", {{"storage_bytes", 107374182400}, {"members_per_space", 10}}},
            {"usage",
             {{"stored_bytes", 1500},
              {"ai_runs", 3},
              {"ai_media_minutes", 12.5},
              {"period_start", "2024-03-01T00:00:00Z"},
              {"period_end", "2024-04-01T00:00:00Z"}}},
            {"over", json::array()}};
  }
};

AccountRoutes::AccountRoutes(ServiceDouble& service, ApiRoutes& routes, SpaceModel& model)
    : state_(std::make_shared<State>(routes)) {
  // These handles go in before the first route is registered, since a request may run a handler
  // that uses them from then on.
  state_->routes = routes;
  state_->model = model;
  // The handlers capture this shared pointer by value, so the state lives as long as the service
  // keeps them, even if the AccountRoutes object is gone.
  auto st = state_;
  // Wraps a handler so that it runs only for an authorised request and with the lock held
  // throughout. The session check comes first, outside this lock, and its refusal is sent as it
  // is. Handlers can therefore touch the state directly, and a new route should be registered
  // through this wrapper too.
  auto guarded = [st](auto handler) {
    return [st, handler](const LoggedRequest& req) -> Reply {
      if (auto refused = st->routes->refuse_unless_authorised(req)) return *refused;
      std::lock_guard lock(st->mutex);
      return handler(req);
    };
  };
  // The parts of the path that stand for "{}", in order. The result is dereferenced unchecked, so
  // the pattern must be the same one the route was registered with; the shared constants below see
  // to that, and being static they need no capture in the lambdas.
  auto params = [](const char* pattern, const LoggedRequest& req) {
    return *match_path(pattern, req.path);
  };

  // ---- Versions ----
  static constexpr const char* kList = "/v1/spaces/{}/nodes/{}/versions";
  service.on_pattern("GET", kList, guarded([st, params](const LoggedRequest& req) {
                       // The space is checked but the node is not: the answer for a node is
                       // whatever the store's version_list gives for its id.
                       auto p = params(kList, req);
                       if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
                       return Reply::json(200, {{"items", st->store->version_list(p[1])}});
                     }));
  static constexpr const char* kLabel = "/v1/spaces/{}/versions/{}/label";
  service.on_pattern("PUT", kLabel, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kLabel, req);
                       json* v = st->find_version(p[1]);
                       if (!v) return not_found("version " + p[1]);
                       auto body = object_body(req);
                       // On a non-const json, operator[] adds a missing key as null, so a body
                       // without "label" fails the string test and gets the same 400 as one of the
                       // wrong type. The other body checks rely on this as well.
                       if (!body || !(*body)["label"].is_string()) return bad_request("label");
                       const std::string label = (*body)["label"];
                       // One name per file at a time.
                       for (const auto& id : st->versions_of[(*v)["node_id"]]) {
                         // The clearing has to come before the new label is set: this version is
                         // in the list too, and would otherwise lose the name it was just given.
                         // If v1 is "final" and v2 is now named "final", v1 ends with null and v2
                         // with "final".
                         if (st->versions[id]["label"] == label)
                           st->versions[id]["label"] = nullptr;
                       }
                       (*v)["label"] = label.empty() ? json() : json(label);
                       return Reply::json(200, *v);
                     }));
  static constexpr const char* kRestore = "/v1/spaces/{}/versions/{}/restore";
  service.on_pattern(
      "POST", kRestore, guarded([st, params](const LoggedRequest& req) {
        auto p = params(kRestore, req);
        json* old = st->find_version(p[1]);
        if (!old) return not_found("version " + p[1]);
        const std::string node = (*old)["node_id"];
        // A restore makes a new version from the old one's content instead of moving the head
        // back. The fields not copied here take new_version's defaults, so the author is the
        // signed-in user and the label is null.
        json copy = {{"size", (*old)["size"]},
                     {"mime", (*old)["mime"]},
                     {"manifest_hash", (*old)["manifest_hash"]},
                     {"origin", "restore"},
                     {"source_version_id", p[1]}};
        const std::string id = st->new_version(p[0], node, copy);
        const json& made = st->versions[id];
        // The restored content downloads as the old version's did.
        if (auto m = st->store->manifests.find(p[0] + " " + p[1] + " ");
            m != st->store->manifests.end()) {
          // Manifests are keyed by space, version and a trailing space character, so the key must
          // be built exactly like this to be found. Without a stored manifest for the old version
          // nothing is copied.
          st->store->manifests[p[0] + " " + id + " "] = m->second;
        }
        // A reference to the stored node, so the next lines update the node itself. They come
        // before the append, which is thus given the node with its new head, size and revision.
        json& n = st->store->nodes.at(node);
        n["head_version_id"] = id;
        n["size"] = made["size"];
        // Raises the node's revision by one, so 4 becomes 5; the stored value must already be a
        // number, or get() throws.
        n["meta_rev"] = n["meta_rev"].get<std::uint64_t>() + 1;
        st->store->append(p[0], "version.created", n, {sample::kUser, "human"}, true);
        return Reply::json(200, {{"version", made}, {"node", n}, {"superseded", nullptr}});
      }));
  static constexpr const char* kCompare = "/v1/spaces/{}/versions/{}/compare/{}";
  service.on_pattern(
      "GET", kCompare, guarded([st, params](const LoggedRequest& req) {
        auto p = params(kCompare, req);
        json* a = st->find_version(p[1]);
        json* b = st->find_version(p[2]);
        if (!a || !b) return not_found("version");
        // Equal manifest hashes are what counts as the same content; sizes and other fields play
        // no part.
        const bool same = (*a)["manifest_hash"] == (*b)["manifest_hash"];
        // Only the two records, "same_content" and "size_delta" depend on the versions compared;
        // the byte, media and sidecar parts are fixed samples. The delta is b minus a in signed
        // arithmetic, so sizes 1024 and 1000 give -24 and not a huge unsigned number.
        return Reply::json(
            200,
            {{"a", *a},
             {"b", *b},
             {"same_content", same},
             {"size_delta", (*b)["size"].get<std::int64_t>() - (*a)["size"].get<std::int64_t>()},
             {"bytes", {{"shared", 512}, {"only_a", 512}, {"only_b", 512}, {"shared_ratio", 0.5}}},
             {"media", json::array({{{"field", "width"}, {"a", 640}, {"b", 1280}},
                                    {{"field", "duration_s"}, {"a", 1.5}, {"b", nullptr}}})},
             {"sidecars",
              json::array(
                  {{{"namespace", "transcript"}, {"change", "changed"}, {"fields", {"text"}}}})}});
      }));
  static constexpr const char* kSidecars = "/v1/spaces/{}/versions/{}/sidecars";
  service.on_pattern(
      "GET", kSidecars, guarded([st, params](const LoggedRequest& req) {
        auto p = params(kSidecars, req);
        if (!st->find_version(p[1])) return not_found("version " + p[1]);
        auto it = st->sidecars.find(p[1]);
        // A known version with no sidecars set answers an empty list, while an unknown one was
        // already refused with 404.
        return Reply::json(200, {{"items", it == st->sidecars.end() ? json::array() : it->second}});
      }));

  // ---- Spaces and plans ----
  service.on("POST", "/v1/spaces", guarded([st](const LoggedRequest& req) {
               auto body = object_body(req);
               if (!body || !(*body)["name"].is_string()) return bad_request("name");
               // Passes "manager", the role name that the member routes below ask of the caller.
               const std::string id = st->model->add_space((*body)["name"], "manager");
               return Reply::json(201, st->model->space_record(id));
             }));
  static constexpr const char* kSpace = "/v1/spaces/{}";
  service.on_pattern("PATCH", kSpace, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kSpace, req);
                       if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
                       auto body = object_body(req);
                       if (!body || !(*body)["name"].is_string()) return bad_request("name");
                       st->model->rename_space(p[0], (*body)["name"]);
                       return Reply::json(200, st->model->space_record(p[0]));
                     }));
  static constexpr const char* kPlan = "/v1/spaces/{}/plan";
  service.on_pattern("GET", kPlan, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kPlan, req);
                       if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
                       // A failure set with fail_plan() is looked up first, so it wins over fields
                       // given to set_plan().
                       if (auto it = st->plan_failures.find(p[0]); it != st->plan_failures.end()) {
                         return Reply::error(it->second, "plan", "plan refused");
                       }
                       json plan = st->plan_of(st->model->space_record(p[0]));
                       if (auto it = st->plan_fields.find(p[0]); it != st->plan_fields.end()) {
                         // Replaces whole top-level values without merging inside them: set_plan
                         // with {"limits": {"members_per_space": 2}} leaves "limits" without
                         // "storage_bytes".
                         for (const auto& [key, value] : it->second.items()) plan[key] = value;
                       }
                       return Reply::json(200, plan);
                     }));

  // ---- Organisations ----
  service.on("GET", "/v1/orgs", guarded([st](const LoggedRequest&) {
               return Reply::json(200, {{"items", st->orgs}});
             }));
  service.on("POST", "/v1/orgs", guarded([st](const LoggedRequest& req) {
               auto body = object_body(req);
               if (!body || !(*body)["name"].is_string()) return bad_request("name");
               // The initialiser list is evaluated from left to right, so the id takes the
               // counter's old value and "created_at" the one after it: the first org on a fresh
               // counter is "org_1", created at 10:00:02.
               json org = {{"id", "org_" + std::to_string(st->next++)},
                           {"name", (*body)["name"]},
                           {"role", "owner"},
                           {"members", 1},
                           {"teams", 0},
                           {"spaces", 0},
                           {"created_at", time_at(st->next)}};
               st->orgs.push_back(org);
               return Reply::json(201, org);
             }));
  static constexpr const char* kOrg = "/v1/orgs/{}";
  service.on_pattern("PATCH", kOrg, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kOrg, req);
                       auto body = object_body(req);
                       if (!body || !(*body)["name"].is_string()) return bad_request("name");
                       // The body was checked before this search, so a bad body gets 400 even for
                       // an unknown org. The loop goes by reference, as the rename must reach the
                       // stored record.
                       for (auto& org : st->orgs) {
                         if (org["id"] != p[0]) continue;
                         // Just the role "member" is refused; an org with another role string can
                         // be renamed.
                         if (org["role"] == "member") {
                           return Reply::error(403, "forbidden",
                                               "only owners and admins can rename");
                         }
                         org["name"] = (*body)["name"];
                         return Reply::json(200, org);
                       }
                       return not_found("org " + p[0]);
                     }));

  // ---- Members ----
  static constexpr const char* kMembers = "/v1/spaces/{}/members";
  service.on_pattern("POST", kMembers, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kMembers, req);
                       if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
                       // The order of the checks decides the answer: an unknown space is 404, then
                       // a caller who is not a manager is 403, and only then is the body looked
                       // at.
                       if (st->model->caller_role(p[0]) != "manager") return not_a_manager();
                       auto body = object_body(req);
                       if (!body || !(*body)["email"].is_string() || !(*body)["role"].is_string()) {
                         return bad_request("email and role");
                       }
                       const std::string email = (*body)["email"];
                       const std::string user = make_id("usr_", st->next++);
                       st->model->add_member(p[0], user, email.substr(0, email.find('@')), email,
                                             (*body)["role"]);
                       return Reply::json(201, st->model->member(p[0], user));
                     }));
  static constexpr const char* kMember = "/v1/spaces/{}/members/{}";
  service.on_pattern("PATCH", kMember, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kMember, req);
                       if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
                       if (st->model->caller_role(p[0]) != "manager") return not_a_manager();
                       auto body = object_body(req);
                       if (!body || !(*body)["role"].is_string()) return bad_request("role");
                       // A false result is taken to mean that the space has no such member, and
                       // nothing more is answered than the 404.
                       if (!st->model->set_member_role(p[0], p[1], (*body)["role"])) {
                         return not_found("member " + p[1]);
                       }
                       return Reply::json(200, st->model->member(p[0], p[1]));
                     }));
  service.on_pattern("DELETE", kMember, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kMember, req);
                       if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
                       if (st->model->caller_role(p[0]) != "manager") return not_a_manager();
                       // The model's null record stands for "no such member". This is asked before
                       // the removal, which gives this handler no result to judge by.
                       if (st->model->member(p[0], p[1]).is_null()) {
                         return not_found("member " + p[1]);
                       }
                       st->model->remove_member(p[0], p[1]);
                       return Reply::json(200, {{"removed", true}});
                     }));

  // ---- Devices ----
  service.on("GET", "/v1/devices", guarded([st](const LoggedRequest&) {
               return Reply::json(200, {{"items", st->devices}});
             }));
  static constexpr const char* kDevice = "/v1/devices/{}";
  service.on_pattern("DELETE", kDevice, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kDevice, req);
                       for (auto& d : st->devices) {
                         if (d["id"] != p[0]) continue;
                         // A revoked device stays in the list and only gains a time. Revoking it
                         // again succeeds and writes a later one.
                         d["revoked_at"] = time_at(st->next++);
                         // Plain text and not JSON, unlike the other successful answers here, so a
                         // client must not parse this body as JSON.
                         return Reply::text(200, "revoked");
                       }
                       return not_found("device " + p[0]);
                     }));

  // ---- Shares ----
  static constexpr const char* kShares = "/v1/spaces/{}/shares";
  service.on_pattern("GET", kShares, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kShares, req);
                       if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
                       return Reply::json(200, {{"items", st->shares[p[0]]}});
                     }));
  service.on_pattern(
      "POST", kShares, guarded([st, params](const LoggedRequest& req) {
        auto p = params(kShares, req);
        if (!st->model->has_space(p[0])) return not_found("space " + p[0]);
        auto body = object_body(req);
        if (!body || !(*body)["node_id"].is_string() || !(*body)["mode"].is_string()) {
          return bad_request("node_id and mode");
        }
        const std::string id = make_id("shr_", st->next++);
        // "has_password" records just that the key was sent; the password itself is not kept. As
        // with orgs, "created_at" uses the counter after the id has advanced it.
        json share = {{"id", id},
                      {"node_id", (*body)["node_id"]},
                      {"mode", (*body)["mode"]},
                      {"has_password", body->contains("password")},
                      {"expires_at", nullptr},
                      {"created_by", sample::kUser},
                      {"created_at", time_at(st->next)},
                      {"revoked", false},
                      {"can_comment", body->value("can_comment", false)},
                      {"no_download", body->value("no_download", false)}};
        st->shares[p[0]].push_back(share);
        // The token and url are made from the id and appear in this answer alone; the stored
        // share, and so the list, does not hold them.
        return Reply::json(201, {{"share", share},
                                 {"token", "tok-" + id},
                                 {"url", "https://share.example.test/s/tok-" + id}});
      }));
  static constexpr const char* kShare = "/v1/spaces/{}/shares/{}";
  service.on_pattern("DELETE", kShare, guarded([st, params](const LoggedRequest& req) {
                       auto p = params(kShare, req);
                       // Looks among the shares of the space in the path only, so the id of a
                       // share in another space gives 404.
                       for (auto& s : st->shares[p[0]]) {
                         if (s["id"] != p[1]) continue;
                         // The share is flagged and kept, so later lists still show it with
                         // "revoked" true.
                         s["revoked"] = true;
                         return Reply::json(200, {{"ok", true}});
                       }
                       return not_found("share " + p[1]);
                     }));

  // ---- Search ----
  service.on("GET", "/v1/search", guarded([st](const LoggedRequest& req) {
               // Both values are decoded before the lookup, so tests give set_hits_for() and
               // hold_search() the plain text, "red car" and not "red+car".
               const std::string q = form_decoded(detail::query_value(req.query, "q"));
               const std::string type = form_decoded(detail::query_value(req.query, "type"));
               auto found = st->hits_for.find({q, type});
               // A copy, so cutting it to the limit below leaves the stored hits whole for the
               // next search.
               json items = found == st->hits_for.end() ? st->hits : found->second;
               const std::string limit = detail::query_value(req.query, "limit");
               // The limit counts only when it is made of digits and has at most nine of them, so
               // std::stoul can neither throw nor overflow. Another value is ignored and the full
               // list is answered. With five hits, "2" keeps the first two, "0" none and "9" all
               // five.
               if (!limit.empty() && limit.find_first_not_of("0123456789") == std::string::npos &&
                   limit.size() < 10 && items.is_array() && items.size() > std::stoul(limit)) {
                 items.erase(items.begin() + static_cast<std::ptrdiff_t>(std::stoul(limit)),
                             items.end());
               }
               Reply reply = Reply::json(200, {{"items", std::move(items)}});
               if (auto gate = st->search_gates.find(q); gate != st->search_gates.end()) {
                 // The handler only names the gate and returns, which releases the lock, so a held
                 // search does not keep other requests from being handled.
                 reply.gate = gate->second;
               }
               return reply;
             }));
}

// Adds the version and then makes it the node's head through the model. `fields` replace the
// defaults, and a "size" among them must be a number, since it is read back here to become the
// node's size.
std::string AccountRoutes::add_version(const std::string& space, const std::string& node,
                                       const json& fields) {
  std::string id;
  std::uint64_t size = 0;
  {
    // The id and size are copied out inside this block because set_head is called after the lock
    // is released.
    std::lock_guard lock(state_->mutex);
    id = state_->new_version(space, node, fields);
    size = state_->versions[id]["size"].get<std::uint64_t>();
  }
  state_->model->set_head(space, node, id, size);
  return id;
}

// Gives a copy taken under the lock, so later changes to the stored version do not show in it;
// null for an unknown id.
json AccountRoutes::version(const std::string& version_id) const {
  std::lock_guard lock(state_->mutex);
  auto* v = state_->find_version(version_id);
  return v ? *v : json();
}

// Replaces what was set for the version before. The id is not checked here, but the route answers
// 404 for it as long as the version does not exist.
void AccountRoutes::set_sidecars(const std::string& version_id, json items) {
  std::lock_guard lock(state_->mutex);
  state_->sidecars[version_id] = std::move(items);
}

void AccountRoutes::fail_plan(const std::string& space, unsigned status) {
  std::lock_guard lock(state_->mutex);
  state_->plan_failures[space] = status;
}

// Keeps the fields of the last call only; an earlier set for the same space is dropped, not added
// to.
void AccountRoutes::set_plan(const std::string& space, const json& fields) {
  std::lock_guard lock(state_->mutex);
  state_->plan_fields[space] = fields;
}

// The role is the signed-in user's in that org: with "member" the rename route answers 403.
std::string AccountRoutes::add_org(const std::string& name, const std::string& role) {
  std::lock_guard lock(state_->mutex);
  const std::string id = "org_" + std::to_string(state_->next++);
  state_->orgs.push_back({{"id", id},
                          {"name", name},
                          {"role", role},
                          {"members", 3},
                          {"teams", 2},
                          {"spaces", 5},
                          {"created_at", time_at(state_->next)}});
  return id;
}

std::string AccountRoutes::add_device(const json& fields) {
  std::lock_guard lock(state_->mutex);
  const std::string id = make_id("dev_", state_->next++);
  json d = {{"id", id},
            {"name", "Mac"},
            {"platform", "macos"},
            {"last_seen_at", nullptr},
            {"revoked_at", nullptr},
            {"current", false}};
  // Laid over last, so `fields` can replace even the generated id.
  for (auto& [k, value] : fields.items()) d[k] = value;
  state_->devices.push_back(d);
  // Read from the record and not from `id`, because a given "id" may have replaced it. It has to
  // be a string, or the conversion throws.
  return d["id"];
}

// Stores a share directly, without the checks of the POST route or its "can_comment" and
// "no_download" defaults; a test that needs those keys passes them in `fields`.
std::string AccountRoutes::add_share(const std::string& space, const json& fields) {
  std::lock_guard lock(state_->mutex);
  const std::string id = make_id("shr_", state_->next++);
  json s = {{"id", id},
            {"node_id", sample::kNode},
            {"mode", "view"},
            {"has_password", false},
            {"expires_at", nullptr},
            {"created_by", sample::kUser},
            {"created_at", "2024-03-05T14:07:09.250Z"},
            {"revoked", false}};
  for (auto& [k, value] : fields.items()) s[k] = value;
  state_->shares[space].push_back(s);
  return s["id"];
}

void AccountRoutes::set_hits(json items) {
  std::lock_guard lock(state_->mutex);
  state_->hits = std::move(items);
}

// Matches the exact pair of q and type. An empty list set here is still an entry, so that search
// answers no hits and does not fall back to set_hits().
void AccountRoutes::set_hits_for(const std::string& q, const std::string& type, json items) {
  std::lock_guard lock(state_->mutex);
  state_->hits_for[{q, type}] = std::move(items);
}

// Affects searches that arrive after the call: the gate is looked up while a request is handled,
// so an empty name lifts the hold for later searches but does not open a gate that an earlier one
// already waits for.
void AccountRoutes::hold_search(const std::string& q, std::string gate) {
  std::lock_guard lock(state_->mutex);
  if (gate.empty()) {
    state_->search_gates.erase(q);
  } else {
    state_->search_gates[q] = std::move(gate);
  }
}

}  // namespace ostravane_testing
