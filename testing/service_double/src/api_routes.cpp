/*
 * Answers the sign-in, node, version, upload, notification and shelf requests of a client from
 * memory. The constructor seeds one space with a root folder and one file, then registers the
 * handlers on a ServiceDouble; these share the state by shared_ptr. Nearly all run inside a
 * wrapper that takes the state's lock, checks the bearer token and only then calls the handler.
 * Commits, creations, deletions, renames and moves change the shared Store and append to its
 * journal. A test uses the remaining methods to script failures, plant or change nodes and read
 * back what the requests did.
 */
#include "ostravane_testing/api_routes.hpp"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include <blake3.h>

#include "query.hpp"
#include "route_helpers.hpp"
#include "store.hpp"

namespace ostravane_testing {

using nlohmann::json;

using detail::is_lower_hex64;
using detail::kTime;

namespace {

using detail::query_value;

// The real clock, unlike the fixed kTime used for the other times. gmtime_r gives UTC, which the
// literal Z in the format promises; a text such as "2024-03-05T14:07:09Z" is 20 characters and
// fits the buffer.
std::string rfc3339_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A live record with no content yet: size 0, and no head version until a commit sets one. `parent`
// is text, so a record whose parent must be null is patched by the caller afterwards.
json node_record(const std::string& id, const std::string& space, const std::string& parent,
                 const std::string& name, const std::string& kind, std::uint64_t rev) {
  json n = {{"id", id},         {"space_id", space}, {"parent_id", parent},       {"name", name},
            {"kind", kind},     {"size", 0},         {"mime", nullptr},           {"meta_rev", rev},
            {"deleted", false}, {"mtime", kTime},    {"head_version_id", nullptr}};
  return n;
}

// The manifest hash as the client computes it: BLAKE3 of magic, 0, algo, 0,
// size (u64 LE), count (u32 LE), then each chunk's digest and length (u32 LE).
std::optional<std::string> manifest_hash(const json& m) {
  // Parsed non-negative whole numbers count as unsigned, while -1 and 1.5 do not. A manifest built
  // in C++ from plain int literals would be refused too, because the JSON library stores those as
  // signed.
  if (!m.is_object() || !m.contains("algo") || !m["algo"].is_string() || !m.contains("size") ||
      !m["size"].is_number_unsigned() || !m.contains("chunks") || !m["chunks"].is_array()) {
    return std::nullopt;
  }
  std::string bytes = "ostravane-manifest-v1";
  // The separator is pushed on its own, since assigning the literal leaves out its terminating
  // zero.
  bytes.push_back('\0');
  bytes += m["algo"].get<std::string>();
  bytes.push_back('\0');
  // Appends the low `n` bytes of `v`, lowest first: le(1024, 4) adds 00 04 00 00. Higher bytes are
  // dropped, so a value must fit the width it is written with.
  auto le = [&bytes](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  le(m["size"].get<std::uint64_t>(), 8);
  le(m["chunks"].size(), 4);
  // Only the digest and length of a chunk enter the hash. Its offset is neither checked nor
  // hashed, but the order of the chunks matters.
  for (const auto& c : m["chunks"]) {
    if (!c.is_object() || !c.contains("hash") || !c["hash"].is_string() ||
        !is_lower_hex64(c["hash"].get<std::string>()) || !c.contains("len") ||
        !c["len"].is_number_unsigned()) {
      return std::nullopt;
    }
    const auto hex = c["hash"].get<std::string>();
    for (std::size_t i = 0; i < 64; i += 2) {
      // Two hex digits make one raw byte, so "ff" becomes 255 and a digest takes 32 bytes. The
      // check above has to come first, because stoi throws on text that is no number.
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    le(c["len"].get<std::uint64_t>(), 4);
  }
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t out[32];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first, so the byte 0xa3 is written "a3" and the 32 bytes become 64 lowercase digits,
  // the same form the chunk hashes have.
  for (auto b : out) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xf]);
  }
  return hex;
}

}  // namespace

// Owned jointly by ApiRoutes and the route handlers. `mutex`, `nodes` and `announced` are
// references into the store, so `store` has to stay declared before them: members are initialised
// in declaration order.
struct ApiRoutes::State {
  // The body runs after the member initialisers, so the store already exists. It keeps a plain
  // pointer to the service and does not extend the service's life.
  explicit State(ServiceDouble& service) { store->service = &service; }

  std::shared_ptr<detail::Store> store = std::make_shared<detail::Store>();
  // The model's lock guards what is here too.
  std::recursive_mutex& mutex = store->mutex;
  // Tokens that pass the bearer check. A refresh adds the new one and leaves the older ones valid;
  // only refuse() takes one out.
  std::set<std::string> accepted{ApiRoutes::kAccessToken};
  std::map<std::string, json> token_users;  // tokens of another user than the sample one
  std::string refresh_token = ApiRoutes::kRefreshToken;
  std::vector<RefreshAnswer> script;
  std::size_t refresh_calls = 0;
  std::size_t pairs = 0;
  std::map<std::string, json>& nodes = store->nodes;
  // Commits that were applied, including those whose reply was then dropped.
  std::size_t commits = 0;
  // Commit requests that will still lose their reply.
  std::size_t drop_commit_replies = 0;
  bool dropped_applied = false;  // the first of a dropping run was applied
  // Consumed from the front, one per commit request, before that request is looked at. Empty means
  // commits work normally.
  std::vector<unsigned> commit_statuses;
  std::vector<unsigned> report_statuses;                    // answers of the next progress reports
  std::map<std::string, std::string> renames_before_patch;  // node -> name
  std::map<std::string, json>& announced = store->announced;
  std::map<std::string, std::size_t> node_reads;  // GETs of a node record, by node id

  // Under `mutex`: one journal entry for a change of `n` made through the
  // routes, by the user of the request's token; spaces the journal routes
  // serve signal it on the realtime connections.
  void record(const std::string& op, const json& n, const LoggedRequest& req) {
    // A record without a space id reads as null here and is journalled under the empty space name
    // instead of throwing.
    const json space_id = n.value("space_id", json());
    const std::string space = space_id.is_string() ? space_id.get<std::string>() : "";
    store->append(space, op, n, {user_of(req)["id"].get<std::string>(), "human"}, true);
  }

  // Under `mutex`. The 401 reply for a request without an accepted token.
  std::optional<Reply> refuse_unless_authorised(const LoggedRequest& req) const {
    // "Bearer " is seven characters long, so substr(7) leaves the bare token. The scheme is
    // matched with exactly this spelling.
    auto auth = req.header("Authorization");
    if (auth && auth->starts_with("Bearer ") && accepted.contains(auth->substr(7))) {
      return std::nullopt;
    }
    return Reply::error(401, "unauthorized", "token expired or revoked");
  }

  // Under `mutex`: the user whose bearer token the request carries.
  json user_of(const LoggedRequest& req) const {
    auto auth = req.header("Authorization");
    if (auth && auth->starts_with("Bearer ")) {
      // Only tokens of other users are in the map. Any other token, even an unknown one, yields
      // the sample user, so this says nothing about whether the request is allowed; the bearer
      // check has to run first.
      auto it = token_users.find(auth->substr(7));
      if (it != token_users.end()) return it->second;
    }
    return ApiRoutes::user();
  }

  // Under `mutex`: the node of the path, or the 404 reply.
  std::variant<json*, Reply> find_node(const std::string& space, const std::string& id) {
    // The pointer returned leads to the stored record itself, so writing through it changes the
    // node. It may be used only while the lock is held. An unknown id, a node of another space and
    // a trashed node all give the same 404.
    auto it = nodes.find(id);
    if (it == nodes.end() || it->second.value("space_id", json()) != space ||
        store->trash.contains(id)) {
      return Reply::error(404, "not_found", "node not found");
    }
    return &it->second;
  }

  Reply refresh(const LoggedRequest& req) {
    // Takes the lock itself, because this route is registered without the authorising wrapper: a
    // client refreshes when its access token no longer works.
    std::lock_guard lock(mutex);
    ++refresh_calls;
    RefreshAnswer answer;
    if (!script.empty()) {
      // The last answer stays and repeats. With the script {refused(503), pair(60)} the first call
      // gets 503, and the second and all later calls take the pair branch. An empty script uses a
      // default RefreshAnswer.
      answer = script.front();
      if (script.size() > 1) script.erase(script.begin());
    }
    Reply reply;
    auto body = json::parse(req.body, nullptr, false);
    // Stricter than the branch needs for reading the token: one key and no other, the exact
    // content type, and no Authorization header. Only the Pair branch looks at this, so a scripted
    // failure ignores the request's shape.
    bool shaped = body.is_object() && body.size() == 1 && body.contains("refresh_token") &&
                  body["refresh_token"].is_string() &&
                  req.header("Content-Type") == "application/json" && !req.header("Authorization");
    switch (answer.kind) {
      case RefreshAnswer::Kind::Pair:
        if (!shaped) {
          reply = Reply::error(400, "bad_request", "expected {\"refresh_token\": text}");
        } else if (body["refresh_token"] != refresh_token) {
          reply = Reply::error(401, "invalid_grant", "refresh token not recognised");
        } else {
          // Counted up first, so the first success issues "access-1" and "refresh-1". Replacing
          // `refresh_token` makes the token just used single-use: sending it again gives the 401
          // above.
          ++pairs;
          refresh_token = issued_refresh(pairs);
          accepted.insert(issued_access(pairs));
          reply = Reply::json(200, {{"access_token", issued_access(pairs)},
                                    {"refresh_token", refresh_token},
                                    {"expires_in", answer.expires_in},
                                    {"user", ApiRoutes::user()},
                                    {"device_id", sample::kDevice}});
        }
        break;
      case RefreshAnswer::Kind::Status:
        reply = Reply::error(answer.status, "refresh_failed", "refresh refused");
        break;
      case RefreshAnswer::Kind::BadBody:
        // A 200 that lacks the other fields. Nothing is rotated and "half" is not accepted as a
        // token, so the client's previous refresh token still works on the next call.
        reply = Reply::json(200, {{"access_token", "half"}});
        break;
    }
    // Set after the switch, so a delay or gate applies to error replies as well.
    reply.delay = answer.delay;
    reply.gate = answer.gate;
    return reply;
  }
};

ApiRoutes::RefreshAnswer ApiRoutes::RefreshAnswer::pair(std::uint64_t expires_in) {
  RefreshAnswer a;
  a.expires_in = expires_in;
  return a;
}

ApiRoutes::RefreshAnswer ApiRoutes::RefreshAnswer::refused(unsigned status) {
  RefreshAnswer a;
  a.kind = Kind::Status;
  a.status = status;
  return a;
}

ApiRoutes::RefreshAnswer ApiRoutes::RefreshAnswer::bad_body() {
  RefreshAnswer a;
  a.kind = Kind::BadBody;
  return a;
}

// Returns the object itself so that calls can be chained, as in
// pair(60).after(d).behind_gate("g"). On a temporary the reference ends with the full expression,
// so the result must be copied into a value or a list.
ApiRoutes::RefreshAnswer& ApiRoutes::RefreshAnswer::after(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

ApiRoutes::RefreshAnswer& ApiRoutes::RefreshAnswer::behind_gate(std::string name) {
  gate = std::move(name);
  return *this;
}

json ApiRoutes::teammate() {
  return {{"id", sample::kTeammate},
          {"email", kTeammateEmail},
          {"display_name", "Teo Marin"},
          {"kind", "human"}};
}

json ApiRoutes::user() {
  return {{"id", sample::kUser},
          {"email", "ana@example.test"},
          {"display_name", "Ana Novak"},
          {"kind", "human"}};
}

// Built from the same two tokens the State starts with, so a client that loads this session is
// authorised at once and its first refresh is recognised.
std::string ApiRoutes::stored_session() {
  return json{{"access_token", kAccessToken},
              {"refresh_token", kRefreshToken},
              {"access_expires_at", 4'000'000'000LL},
              {"user", user()},
              {"device_id", sample::kDevice}}
      .dump();
}

// Starts a fresh run, of which only the first valid commit is applied. With n = 3, that commit is
// stored and its reply lost, the next two are lost without effect, and the fourth is handled and
// answered normally. Clearing `dropped_applied` keeps an earlier run from making the first request
// a lost one.
void ApiRoutes::drop_commit_replies(std::size_t n) {
  std::lock_guard lock(state_->mutex);
  state_->drop_commit_replies = n;
  state_->dropped_applied = false;
}

// Replaces whatever was still queued; an empty list ends the scripted failures.
void ApiRoutes::fail_commits(std::vector<unsigned> statuses) {
  std::lock_guard lock(state_->mutex);
  state_->commit_statuses = std::move(statuses);
}

// The same queue scheme for PATCH requests on an announced upload. The POST that announces it is
// not affected.
void ApiRoutes::fail_incoming_reports(std::vector<unsigned> statuses) {
  std::lock_guard lock(state_->mutex);
  state_->report_statuses = std::move(statuses);
}

std::size_t ApiRoutes::commits() const {
  std::lock_guard lock(state_->mutex);
  return state_->commits;
}

nlohmann::json ApiRoutes::versions(const std::string& node_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->store->version_list(node_id);
}

// The names refresh() hands out, so a test can foretell them: `n` counts successful refreshes from
// 1.
std::string ApiRoutes::issued_access(std::size_t n) { return "access-" + std::to_string(n); }
std::string ApiRoutes::issued_refresh(std::size_t n) { return "refresh-" + std::to_string(n); }

// The handlers capture `st` and not `this`, so they keep working on the same state if the
// ApiRoutes object is copied or destroyed.
ApiRoutes::ApiRoutes(ServiceDouble& service) : state_(std::make_shared<State>(service)) {
  auto st = state_;
  st->nodes[sample::kRoot] = node_record(sample::kRoot, sample::kSpace, "", "", "dir", 1);
  // node_record can only store text here, while a root has a null parent.
  st->nodes[sample::kRoot]["parent_id"] = nullptr;
  auto file = node_record(sample::kNode, sample::kSpace, sample::kRoot, "Cut.mov", "file",
                          sample::kMetaRev);
  file["head_version_id"] = sample::kVersion;
  file["size"] = 1024;
  file["mime"] = "video/quicktime";
  st->nodes[sample::kNode] = file;

  service.on("POST", "/v1/auth/refresh",
             [st](const LoggedRequest& req) { return st->refresh(req); });

  // Wraps a handler of an authorised route: checks the bearer token first
  // and runs the handler under the state's lock with the path's segments.
  auto authorised = [st](auto handler) {
    // The lock is held until the handler returns. Handlers depend on that: they keep raw pointers
    // from find_node and change several parts of the state in one step.
    return [st, handler](const LoggedRequest& req) -> Reply {
      std::lock_guard lock(st->mutex);
      if (auto refused = st->refuse_unless_authorised(req)) return *refused;
      return handler(req);
    };
  };
  // Dereferenced without a check, which holds only when the pattern is the one the route was
  // registered with. That is why each route keeps its pattern in one constant and uses it for
  // both.
  auto params = [](const char* pattern, const LoggedRequest& req) {
    return *match_path(pattern, req.path);
  };

  static constexpr const char* kNodePath = "/v1/spaces/{}/nodes/{}";
  service.on_pattern("GET", kNodePath, authorised([st, params](const LoggedRequest& req) {
                       auto p = params(kNodePath, req);
                       // Counted before the lookup, so reads answered with 404 are included, while
                       // those refused for their token never get here.
                       ++st->node_reads[p[1]];
                       auto found = st->find_node(p[0], p[1]);
                       if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                       return Reply::json(200, *std::get<json*>(found));
                     }));

  static constexpr const char* kVersionsPath = "/v1/spaces/{}/nodes/{}/versions";
  service.on_pattern("GET", kVersionsPath, authorised([st, params](const LoggedRequest& req) {
                       auto p = params(kVersionsPath, req);
                       auto found = st->find_node(p[0], p[1]);
                       if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                       const json items = st->store->version_list(p[1]);
                       return Reply::json(200, {{"items", items}});
                     }));

  // A commit: last save wins. A base that is not the head any more still
  // commits, and the reply names the head it replaced and its author.
  service.on_pattern("POST", kVersionsPath, authorised([st, params](const LoggedRequest& req) {
                       auto p = params(kVersionsPath, req);
                       // Scripted failures come before the lookup and the body check, so they win
                       // over a 404 or 400. Such a request applies nothing and uses up none of the
                       // replies to be dropped.
                       if (!st->commit_statuses.empty()) {
                         const unsigned status = st->commit_statuses.front();
                         st->commit_statuses.erase(st->commit_statuses.begin());
                         return Reply::error(status, "scripted", "scripted commit failure");
                       }
                       auto found = st->find_node(p[0], p[1]);
                       if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                       json& n = *std::get<json*>(found);
                       auto body = json::parse(req.body, nullptr, false);
                       if (!body.is_object() || !body.contains("manifest")) {
                         return Reply::error(400, "bad_request", "manifest is required");
                       }
                       auto hash = manifest_hash(body["manifest"]);
                       if (!hash) return Reply::error(400, "bad_request", "manifest is malformed");
                       // Placed after the checks above: a request with a bad manifest is answered
                       // with 400 and does not count towards the run.
                       if (st->drop_commit_replies > 0 && st->dropped_applied) {
                         // A later request of a dropping run: lost without being applied.
                         --st->drop_commit_replies;
                         Reply lost;
                         lost.drop = Reply::Drop::BeforeHead;
                         return lost;
                       }
                       // Taken before the new version is added, so the search for an author below
                       // sees the versions as they were when the request came in.
                       const json list = st->store->version_list(p[1]);
                       json superseded = nullptr;
                       // A copy, because the record's head is overwritten further down while the
                       // old value is still needed for the superseded id.
                       const json head = n["head_version_id"];
                       const json base = body.value("base_version_id", json());
                       // With the head at v2, a commit based on v1 reports v2 as superseded, and
                       // one based on v2 reports null. A request without a base counts as stale
                       // once there is a head. The very first version of a node supersedes
                       // nothing.
                       if (!head.is_null() && head != base) {
                         // The fallback when the list does not hold the head version.
                         json author = ApiRoutes::user();
                         for (const auto& v : list) {
                           if (v["id"] == head) author = v["author"];
                         }
                         superseded = {{"version_id", head}, {"author", author}};
                       }
                       ++st->commits;
                       const std::string id = st->store->add_version(
                           p[0], p[1],
                           {{"size", body["manifest"]["size"]},
                            {"mime", body.value("mime", json())},
                            {"manifest_hash", *hash},
                            {"author", st->user_of(req)},
                            {"device_id", sample::kDevice},
                            {"base_version_id", base},
                            {"superseded_version_id", superseded.is_null() ? json() : head},
                            {"client_mtime", body.value("client_mtime", json(kTime))},
                            {"created_at", kTime},
                            {"origin", "upload"}});
                       const json version = st->store->versions.at(id);
                       // The version's content is what a download ticket hands out from now on.
                       st->store->manifests[p[0] + " " + id + " "] = body["manifest"];
                       n["head_version_id"] = id;
                       n["size"] = body["manifest"]["size"];
                       n["mime"] = body.value("mime", json());
                       n["meta_rev"] = n["meta_rev"].get<std::uint64_t>() + 1;
                       // The upload has arrived, so its announcement goes. A progress report sent
                       // after this gets 404.
                       n.erase("incoming");
                       // Comes after the changes to `n`, so that the journal entry carries the new
                       // head and revision.
                       st->record("version.created", n, req);
                       Reply reply = Reply::json(
                           200, {{"version", version}, {"node", n}, {"superseded", superseded}});
                       if (st->drop_commit_replies > 0) {
                         --st->drop_commit_replies;
                         // True only while replies are left to lose. With n = 1 it stays false,
                         // and the next commit is applied and answered as usual.
                         st->dropped_applied = st->drop_commit_replies > 0;
                         reply.drop = Reply::Drop::BeforeHead;  // applied, but the answer is lost
                       }
                       return reply;
                     }));

  static constexpr const char* kNodesPath = "/v1/spaces/{}/nodes";
  service.on_pattern(
      "POST", kNodesPath, authorised([st, params](const LoggedRequest& req) {
        auto p = params(kNodesPath, req);
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("parent_id") || !body.contains("name") ||
            !body.contains("kind") || !body["name"].is_string() ||
            (body["kind"] != "file" && body["kind"] != "dir")) {
          return Reply::error(400, "bad_request", "parent_id, name and kind are required");
        }
        // A parent_id that is not text, such as null, is looked up as the empty id and normally
        // ends in 404. The text conversion further down relies on this check having passed.
        auto parent = st->find_node(
            p[0], body["parent_id"].is_string() ? body["parent_id"].get<std::string>() : "");
        if (auto* reply = std::get_if<Reply>(&parent)) return *reply;
        // Only "reuse" looks for an existing node; otherwise a second node of the same name is
        // created. A reused node is answered with 200 and no journal entry, a new one with 201.
        if (body.value("if_exists", json()) == "reuse") {
          // The folder already holds a live node of that name and kind: that one.
          for (auto& [id, n] : st->nodes) {
            if (n["space_id"] == p[0] && n["parent_id"] == body["parent_id"] &&
                n["name"] == body["name"] && n["kind"] == body["kind"] &&
                !n.value("deleted", false)) {
              return Reply::json(200, n);
            }
          }
        }
        const std::string id = st->store->make_id("nod_");
        auto n = node_record(id, p[0], body["parent_id"].get<std::string>(),
                             body["name"].get<std::string>(), body["kind"].get<std::string>(), 1);
        // Stored as a copy, since `n` is still needed for the journal entry and the reply.
        st->nodes[id] = n;
        st->record("node.created", n, req);
        return Reply::json(201, n);
      }));

  service.on_pattern("DELETE", kNodePath, authorised([st, params](const LoggedRequest& req) {
                       auto p = params(kNodePath, req);
                       auto found = st->find_node(p[0], p[1]);
                       if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                       // To the trash with everything below it: a later GET
                       // or DELETE of any of them answers 404.
                       st->store->delete_tree(p[1]);
                       // The record is still read from `nodes` after the deletion; what hides it
                       // from find_node is the trash. This handler journals the top node only.
                       json gone = st->nodes.at(p[1]);
                       st->record("node.deleted", gone, req);
                       return Reply::json(200, gone);
                     }));

  service.on_pattern("PATCH", kNodePath, authorised([st, params](const LoggedRequest& req) {
                       auto p = params(kNodePath, req);
                       auto found = st->find_node(p[0], p[1]);
                       if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                       json& n = *std::get<json*>(found);
                       if (auto it = st->renames_before_patch.find(p[1]);
                           it != st->renames_before_patch.end()) {
                         // Someone else's rename lands just before this one.
                         n["name"] = it->second;
                         // Raised before the If-Match test, so the client's revision is outdated:
                         // with the node at 7 and If-Match "7", this makes it 8 and the answer is
                         // 412. The entry is used once, so a retry with "8" succeeds.
                         n["meta_rev"] = n["meta_rev"].get<std::uint64_t>() + 1;
                         st->renames_before_patch.erase(it);
                         st->record("node.renamed", n, req);
                       }
                       // The header is optional, and without it the patch applies to any revision.
                       // The value is the bare decimal number, without quotes. A stale revision is
                       // reported even when the body is malformed too.
                       if (auto if_match = req.header("If-Match")) {
                         if (*if_match != std::to_string(n["meta_rev"].get<std::uint64_t>())) {
                           return Reply::error(412, "revision_mismatch", "the node has changed");
                         }
                       }
                       auto body = json::parse(req.body, nullptr, false);
                       if (!body.is_object())
                         return Reply::error(400, "bad_request", "expected an object");
                       const bool rename = body.contains("name");
                       const bool move = body.contains("parent_id");
                       if (rename) n["name"] = body["name"];
                       if (move) n["parent_id"] = body["parent_id"];
                       if (rename || move) {
                         // One step for the whole request. A patch that renames and moves takes
                         // revision 7 to 8 and writes two journal entries, both with 8. A body
                         // with neither key changes nothing and still gets 200.
                         n["meta_rev"] = n["meta_rev"].get<std::uint64_t>() + 1;
                         if (rename) st->record("node.renamed", n, req);
                         if (move) st->record("node.moved", n, req);
                       }
                       return Reply::json(200, n);
                     }));

  static constexpr const char* kTicketsPath = "/v1/spaces/{}/download-tickets";
  service.on_pattern(
      "POST", kTicketsPath, authorised([](const LoggedRequest& req) {
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("version_id") || !body["version_id"].is_string()) {
          return Reply::error(400, "bad_request", "version_id is required");
        }
        // A fixed answer: each well-formed request gets the same manifest with one chunk that
        // covers all 1024 bytes. Neither the space nor the version id is looked up.
        json manifest = {
            {"algo", "fastcdc-blake3"},
            {"size", 1024},
            {"chunks", json::array({{{"hash", sample::kHash}, {"offset", 0}, {"len", 1024}}})}};
        return Reply::json(200, {{"ticket", "ticket-secret"},
                                 {"manifest", manifest},
                                 {"blockgw_url", "https://blocks.example.test"},
                                 {"expires_at", kTime}});
      }));

  static constexpr const char* kIncomingPath = "/v1/spaces/{}/nodes/{}/incoming";
  service.on_pattern("POST", kIncomingPath, authorised([st, params](const LoggedRequest& req) {
                       auto p = params(kIncomingPath, req);
                       auto found = st->find_node(p[0], p[1]);
                       if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                       auto body = json::parse(req.body, nullptr, false);
                       // Uses the same hash function as a commit, so the hash announced here
                       // equals the manifest_hash of the version that later arrives with the same
                       // manifest.
                       auto hash = body.is_object() && body.contains("manifest")
                                       ? manifest_hash(body["manifest"])
                                       : std::nullopt;
                       if (!hash) return Reply::error(400, "bad_request", "manifest is required");
                       json& n = *std::get<json*>(found);
                       // Keyed by content and not by node: two nodes that announce the same
                       // manifest share an entry. The node refers to it only through the hash in
                       // its `incoming` field.
                       st->announced[*hash] = body["manifest"];
                       // Replaces an earlier announcement and starts the count again at 0. The
                       // revision stays as it is and nothing is journalled, so an If-Match value
                       // the client holds remains good. The uploader is given as the sample user
                       // whichever token was sent.
                       n["incoming"] = {{"manifest_hash", *hash},
                                        {"size", body["manifest"]["size"]},
                                        {"mime", body.value("mime", json())},
                                        {"by_id", sample::kUser},
                                        {"by_name", "Ana Novak"},
                                        {"done_bytes", 0},
                                        {"updated_at", kTime}};
                       return Reply::json(200, n);
                     }));
  // A progress report of the upload in flight: the announcement of that
  // manifest takes the count, and its `updated_at` moves to now.
  service.on_pattern(
      "PATCH", kIncomingPath, authorised([st, params](const LoggedRequest& req) {
        auto p = params(kIncomingPath, req);
        // Ahead of all validation, as with commits: one queued status per authorised request.
        if (!st->report_statuses.empty()) {
          const unsigned status = st->report_statuses.front();
          st->report_statuses.erase(st->report_statuses.begin());
          return Reply::error(status, "scripted", "scripted report failure");
        }
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("done_bytes") ||
            !body["done_bytes"].is_number_unsigned() || !body.contains("manifest_hash") ||
            !body["manifest_hash"].is_string() ||
            !is_lower_hex64(body["manifest_hash"].get<std::string>())) {
          return Reply::error(400, "bad_request", "done_bytes and manifest_hash are required");
        }
        auto found = st->find_node(p[0], p[1]);
        if (auto* reply = std::get_if<Reply>(&found)) return *reply;
        json& n = *std::get<json*>(found);
        // The hash ties a report to one upload. If the node was announced again with other content
        // meanwhile, a late report for the old manifest gets 404 and leaves the new count alone.
        if (!n.contains("incoming") || n["incoming"]["manifest_hash"] != body["manifest_hash"]) {
          return Reply::error(404, "not_found", "no such upload in flight");
        }
        n["incoming"]["done_bytes"] = body["done_bytes"];
        n["incoming"]["updated_at"] = rfc3339_now();
        return Reply::json(200, n);
      }));
  service.on_pattern("DELETE", kIncomingPath, authorised([st, params](const LoggedRequest& req) {
                       auto p = params(kIncomingPath, req);
                       // The hash is checked for its form only. Removing an absent announcement
                       // does nothing, so repeating the request gives 200 again, as long as the
                       // node is live.
                       if (!is_lower_hex64(query_value(req.query, "manifest_hash"))) {
                         return Reply::error(400, "bad_request", "manifest_hash is required");
                       }
                       auto found = st->find_node(p[0], p[1]);
                       if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                       json& n = *std::get<json*>(found);
                       n.erase("incoming");
                       return Reply::json(200, n);
                     }));

  service.on("GET", "/v1/spaces", authorised([](const LoggedRequest&) {
               // Fixed data: the space is described the same way whatever the other routes have
               // changed, including `journal_seq`.
               json space = {{"id", sample::kSpace},
                             {"name", "Film"},
                             {"role", "editor"},
                             {"owner_id", sample::kUser},
                             {"root_node_id", sample::kRoot},
                             {"journal_seq", 42},
                             {"created_at", kTime},
                             {"storage_id", nullptr},
                             {"org_id", nullptr}};
               return Reply::json(200, {{"items", json::array({space})}});
             }));

  static constexpr const char* kPlanPath = "/v1/spaces/{}/plan";
  service.on_pattern(
      "GET", kPlanPath, authorised([params](const LoggedRequest& req) {
        auto p = params(kPlanPath, req);
        // Only the sample space has a plan; any other id is answered with 404.
        if (p[0] != sample::kSpace) return Reply::error(404, "not_found", "space not found");
        // The storage figure is 100 * 1024 * 1024 * 1024 bytes. It and the member count appear
        // again under `limits` in the reply, so a change has to be made in both places.
        json plan = {{"id", "team"},
                     {"name", "Team"},
                     {"description", "For teams"},
                     {"price_cents", 1200},
                     {"currency", "EUR"},
                     {"per_member", true},
                     {"public", true},
                     {"storage_bytes", 107374182400LL},
                     {"members_per_space", 10}};
        json usage = {{"stored_bytes", 1536},
                      {"ai_runs", 3},
                      {"ai_media_minutes", 12.5},
                      {"period_start", "2024-03-01T00:00:00Z"},
                      {"period_end", "2024-04-01T00:00:00Z"}};
        return Reply::json(
            200, {{"space_id", p[0]},
                  {"space_name", "Film"},
                  {"owner_id", sample::kUser},
                  {"plan", plan},
                  {"status", "active"},
                  {"ends_at", nullptr},
                  {"limits", {{"storage_bytes", 107374182400LL}, {"members_per_space", 10}}},
                  {"usage", usage},
                  {"over", json::array()}});
      }));

  // Two pages of notifications: the first ends with the cursor "page 2".
  service.on(
      "GET", "/v1/notifications", authorised([](const LoggedRequest& req) {
        if (query_value(req.query, "limit") != "100") {
          return Reply::error(400, "bad_request", "limit must be 100");
        }
        auto unread = query_value(req.query, "unread");
        if (unread != "true" && unread != "false") {
          return Reply::error(400, "bad_request", "unread must be true or false");
        }
        auto cursor = query_value(req.query, "cursor");
        auto notification = [](const std::string& id, const std::string& kind, bool read) {
          return json{{"id", id},
                      {"kind", kind},
                      {"payload", {{"space_id", sample::kSpace}, {"name", "Film"}}},
                      {"read_at", read ? json(kTime) : json(nullptr)},
                      {"created_at", kTime}};
        };
        json items = json::array();
        json next = nullptr;
        if (cursor.empty()) {
          items.push_back(notification("ntf_01HZY3J5W6KQ9X8M2N4P7R0S07", "space.invited", false));
          // The second item is already read, so it is left out when only unread ones are asked
          // for: the first page has one item for "true" and two for "false".
          if (unread == "false") {
            items.push_back(
                notification("ntf_01HZY3J5W6KQ9X8M2N4P7R0S08", "comment.created", true));
          }
          // Must agree with the test below. The cursor contains a blank, which has to come back as
          // a plus sign in the query to be recognised.
          next = "page 2";
        } else if (cursor == "page+2") {
          // An unread item, so it fits both values of the filter. `next` stays null here, which
          // ends the paging.
          items.push_back(
              notification("ntf_01HZY3J5W6KQ9X8M2N4P7R0S09", "some.future_kind", false));
        } else {
          return Reply::error(400, "bad_request", "unknown cursor");
        }
        return Reply::json(200, {{"items", items}, {"next_cursor", next}});
      }));

  static constexpr const char* kShelfPath = "/v1/spaces/{}/shelf";
  service.on_pattern(
      "POST", kShelfPath, authorised([params](const LoggedRequest& req) {
        auto p = params(kShelfPath, req);
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || (!body.contains("text") && !body.contains("node_id"))) {
          return Reply::error(400, "bad_request", "text or node_id is required");
        }
        // Made up for the reply and not stored, so each request gets the id "shelf-1".
        json item = {{"id", "shelf-1"},
                     {"space_id", p[0]},
                     {"kind", "text"},
                     {"is_folder", false},
                     {"author", ApiRoutes::user()},
                     {"created_at", kTime},
                     {"expires_at", "2024-03-12T14:07:09Z"}};
        if (body.contains("text")) item["text"] = body["text"];
        // A node id decides the kind: a request with both keys gives a "file" item that also
        // carries the text. The node is not looked up, and its name, size and type are fixed.
        if (body.contains("node_id")) {
          item["kind"] = "file";
          item["node_id"] = body["node_id"];
          item["name"] = "Cut.mov";
          item["size"] = 1024;
          item["mime"] = "video/quicktime";
        }
        return Reply::json(201, item);
      }));

  // Needs no token: nobody is signed in yet.
  service.on("POST", "/v1/auth/desktop/start", [](const LoggedRequest& req) {
    auto body = json::parse(req.body, nullptr, false);
    // The order of the tests matters. Indexing by key throws on a value that is no object, so that
    // is ruled out first; a missing key then reads as null, fails its type test and gives 400.
    // Three keys of other names are refused this way.
    if (!body.is_object() || body.size() != 3 || !body["device_name"].is_string() ||
        !body["platform"].is_string() || !body["choose_space"].is_boolean()) {
      return Reply::error(400, "bad_request",
                          "device_name, platform and choose_space are required");
    }
    return Reply::json(200, {{"url", "https://app.example.test/desktop?handle=h-123"},
                             {"handle", "h-123"},
                             {"expires_at", "2024-03-05T14:17:09Z"}});
  });

  service.on_pattern("DELETE", "/v1/tokens/{}", authorised([](const LoggedRequest&) {
                       // Answers 204 for any id and leaves the accepted tokens as they are. To
                       // make a token stop working, a test calls refuse().
                       Reply r;
                       r.status = 204;
                       return r;
                     }));
}

void ApiRoutes::accept(const std::string& access_token) {
  std::lock_guard lock(state_->mutex);
  // Leaves the token's user alone: one given earlier through the other overload still applies,
  // otherwise it is the sample user.
  state_->accepted.insert(access_token);
}

void ApiRoutes::accept(const std::string& access_token, const json& user) {
  std::lock_guard lock(state_->mutex);
  state_->accepted.insert(access_token);
  // The sample user is what user_of falls back to, so no entry is needed. Erasing matters when the
  // token belonged to someone else before.
  if (user.value("id", json()) == sample::kUser) {
    state_->token_users.erase(access_token);
  } else {
    state_->token_users[access_token] = user;
  }
}

// The locking form of the check, for route sets outside this class. An empty result means the
// request may go on.
std::optional<Reply> ApiRoutes::refuse_unless_authorised(const LoggedRequest& req) const {
  std::lock_guard lock(state_->mutex);
  return state_->refuse_unless_authorised(req);
}

void ApiRoutes::refuse(const std::string& access_token) {
  std::lock_guard lock(state_->mutex);
  // Only the permission goes; a user tied to the token is kept and applies again if the token is
  // accepted later.
  state_->accepted.erase(access_token);
}

void ApiRoutes::script_refresh(std::vector<RefreshAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  // Discards what was left of the previous script. The call count is not reset.
  state_->script = std::move(answers);
}

std::size_t ApiRoutes::refresh_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_calls;
}

// Returns a copy, so changing it does not touch the service; edit_node is the way to do that.
// Unknown and trashed nodes both give null.
json ApiRoutes::node(const std::string& node_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->nodes.find(node_id);
  if (it == state_->nodes.end() || state_->store->trash.contains(node_id)) return json();
  return it->second;
}

// `edit` works on the stored record while the lock is held. Neither the revision nor the journal
// follows by itself. An unknown id throws std::out_of_range, while a trashed node can still be
// edited.
void ApiRoutes::edit_node(const std::string& node_id, const std::function<void(json&)>& edit) {
  std::lock_guard lock(state_->mutex);
  edit(state_->nodes.at(node_id));
}

// Adds or replaces a record without a journal entry. One without an "id" throws before anything
// has changed.
void ApiRoutes::put_node(json record) {
  std::lock_guard lock(state_->mutex);
  const std::string id = record.at("id").get<std::string>();
  // Putting a live record back also takes it out of the trash; otherwise find_node would go on
  // answering 404 for it.
  if (!record.value("deleted", false)) state_->store->trash.erase(id);
  state_->nodes[id] = std::move(record);
}

// Follows the node to the hash in its `incoming` field and from there to the announced manifest,
// and gives nothing if a step is missing. After a commit the field is gone, so the result is empty
// although the manifest is still in `announced`.
std::optional<json> ApiRoutes::incoming_manifest(const std::string& space,
                                                 const std::string& node_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->nodes.find(node_id);
  if (it == state_->nodes.end() || it->second["space_id"] != space) return std::nullopt;
  const json& n = it->second;
  // `n` is const, and indexing a const object by a missing key is undefined, so contains() has to
  // come first.
  if (n.value("deleted", false) || !n.contains("incoming") || !n["incoming"].is_object()) {
    return std::nullopt;
  }
  const json hash = n["incoming"].value("manifest_hash", json());
  if (!hash.is_string()) return std::nullopt;
  auto m = state_->announced.find(hash.get<std::string>());
  if (m == state_->announced.end()) return std::nullopt;
  return m->second;
}

std::size_t ApiRoutes::node_reads(const std::string& node_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->node_reads.find(node_id);
  // Looks up without inserting: a node that was never read gives 0 and gets no entry.
  return it == state_->node_reads.end() ? 0 : it->second;
}

// Sets the number alone, without a journal entry, for instance to make a client's If-Match value
// stale. An unknown id throws std::out_of_range.
void ApiRoutes::set_meta_rev(const std::string& node_id, std::uint64_t rev) {
  std::lock_guard lock(state_->mutex);
  state_->nodes.at(node_id)["meta_rev"] = rev;
}

// Waits for the next PATCH of that node that finds it live. A second call before then replaces the
// name instead of queueing another rename.
void ApiRoutes::rename_before_next_patch(const std::string& node_id, std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->renames_before_patch[node_id] = std::move(name);
}

json ApiRoutes::journal(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->store->journals.find(space);
  // A space without entries gives an empty array and not null, so callers can loop over the result
  // directly.
  return it == state_->store->journals.end() ? json::array() : json(it->second);
}

// Hands out the store itself, not a copy. The pointer is never reassigned, so reading it needs no
// lock, but whoever uses the contents must hold the store's mutex.
std::shared_ptr<detail::Store> ApiRoutes::store() const { return state_->store; }

// The counterpart of node(): a trashed node is found here and gives null there. An id that is not
// in the trash gives null here.
json ApiRoutes::trashed(const std::string& node_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->store->trash.find(node_id);
  return it == state_->store->trash.end() ? json() : it->second;
}

}  // namespace ostravane_testing
