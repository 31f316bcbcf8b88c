/*
 * Serves the comment, action, run, pipeline, fork and shelf endpoints of the service double from
 * memory. Tests fill one shared State through public methods that lock it, and the handlers
 * registered in the constructor read and change that same State under the same lock. Changes made
 * by a handler, such as a resolved thread or a removed shelf item, stay for later requests. The
 * static builders make JSON records with default values and take no lock, so handlers can use them
 * as well as tests.
 */
#include "ostravane_testing/work_routes.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "route_helpers.hpp"

namespace ostravane_testing {

using nlohmann::json;

using detail::kTime;

namespace {

// A form-encoded value decoded: "+" a space, "%XX" a byte.
std::string decoded(const std::string& text) {
  // For example, "a%2Db+c" becomes "a-b c". A "%" without two characters after it is copied as it
  // stands, so "50%" stays "50%".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

json user() { return ApiRoutes::user(); }

}  // namespace

// Shared by the WorkRoutes object and its handlers, so it stays alive for the handlers even when
// the object is gone.
struct WorkRoutes::State {
  mutable std::mutex mutex;
  std::map<std::string, std::vector<json>> threads;                  // by node
  std::map<std::string, std::shared_ptr<const std::string>> chains;  // by node
  json answer_replies = json::array();
  bool empty_patch = false;
  std::size_t comments_made = 0;
  json actions = json::array();
  std::map<std::string, json> runs;
  std::size_t runs_made = 0;
  // A script is copied from here into run_progress when a run is created, so changing it later
  // leaves existing runs on their old steps.
  std::map<std::string, json> run_scripts;                           // by action
  std::map<std::string, std::pair<json, std::size_t>> run_progress;  // by run: steps, next
  bool fail_run_get = false;
  std::vector<json> pipelines;
  std::map<std::string, std::vector<json>> forks;    // by origin space
  std::map<std::string, std::vector<json>> changes;  // by fork space
  std::map<std::string, std::string> apply_errors;   // by path
  std::map<std::string, std::vector<json>> shelf;    // by space, newest first
  std::size_t items_made = 0;

  // Takes no lock and relies on the calling handler to hold it. The change is stored before this
  // runs, so the record is updated even when the answer is an empty 200.
  Reply empty_or(json record) const {
    if (empty_patch) return Reply::text(200, "", "application/json");
    return Reply::json(200, record);
  }
};

WorkRoutes::WorkRoutes(ServiceDouble& service, ApiRoutes& api, SpaceModel& model)
    : state_(std::make_shared<State>()) {
  auto st = state_;
  // Copies of the handles: the handlers never outlive what they read.
  auto session = std::make_shared<ApiRoutes>(api);
  auto spaces = std::make_shared<SpaceModel>(model);
  // Each handler runs after the bearer check, under the state's lock, with
  // the path's segments.
  auto route = [&service, session, st](const char* method, const char* pattern, auto handler) {
    // The handler keeps the pattern as a pointer, so it must be a string literal or live as long
    // as the handler.
    service.on_pattern(method, pattern,
                       [session, st, pattern, handler](const LoggedRequest& req) -> Reply {
                         if (auto refused = session->refuse_unless_authorised(req)) {
                           return *refused;
                         }
                         // Held until the handler returns. The mutex isn't recursive, so a handler
                         // must not call a public method that locks, such as add_thread; comment()
                         // and run() don't lock.
                         std::lock_guard lock(st->mutex);
                         return handler(req, *match_path(pattern, req.path));
                       });
  };
  // Text that isn't JSON becomes a discarded value instead of an exception; it fails the handler's
  // is_object check and ends in a 400.
  auto body_of = [](const LoggedRequest& req) { return json::parse(req.body, nullptr, false); };

  // ---- Comments ----------------------------------------------------------
  route("GET", "/v1/spaces/{}/nodes/{}/comments",
        [st](const LoggedRequest& req, const std::vector<std::string>& p) {
          // A chain set by deep_chain hides the node's ordinary threads and ignores the resolved
          // filter. The reply shares the stored text rather than copying what may be a very long
          // string.
          if (auto chain = st->chains.find(p[1]); chain != st->chains.end()) {
            Reply r;
            r.headers.emplace_back("Content-Type", "application/json");
            r.shared_body = chain->second;
            return r;
          }
          // Compares the whole query, so "resolved=1&x=2" still leaves resolved threads out. A
          // thread with no resolved key counts as open.
          const bool with_resolved = req.query == "resolved=1";
          json items = json::array();
          for (const auto& t : st->threads[p[1]]) {
            if (with_resolved || !t.value("resolved", false)) items.push_back(t);
          }
          return Reply::json(200, {{"items", items}});
        });
  route("POST", "/v1/spaces/{}/nodes/{}/comments",
        [st, body_of](const LoggedRequest& req, const std::vector<std::string>& p) {
          auto body = body_of(req);
          if (!body.is_object() || !body.contains("body") || !body["body"].is_string()) {
            return Reply::error(400, "bad_request", "body is required");
          }
          // The comment goes into the reply and not into threads, so a later GET doesn't list it.
          // Numbering starts at cmt-1.
          json c = comment("cmt-" + std::to_string(++st->comments_made), p[0], p[1],
                           body["body"].get<std::string>());
          if (body.contains("at_ms")) c["at_ms"] = body["at_ms"];
          if (body.contains("parent_id")) c["parent_id"] = body["parent_id"];
          c["replies"] = st->answer_replies;
          return Reply::json(201, c);
        });
  route("PATCH", "/v1/spaces/{}/comments/{}",
        [st, body_of](const LoggedRequest& req, const std::vector<std::string>& p) {
          auto body = body_of(req);
          if (!body.is_object() || !body.contains("resolved") || !body["resolved"].is_boolean()) {
            return Reply::error(400, "bad_request", "resolved is required");
          }
          const std::string id = decoded(p[1]);
          // The path names no node, so the lists of all nodes are searched. The id alone decides;
          // the space in the path isn't compared, so ids should be unique across spaces.
          for (auto& [node, list] : st->threads) {
            for (auto& t : list) {
              if (t["id"] == id) {
                t["resolved"] = body["resolved"];
                return st->empty_or(t);
              }
            }
          }
          return Reply::error(404, "not_found", "comment not found");
        });

  // ---- Actions, runs, pipelines ---------------------------------------------
  route("GET", "/v1/spaces/{}/actions",
        [st](const LoggedRequest&, const std::vector<std::string>&) {
          return Reply::json(200, {{"items", st->actions}});
        });
  route("POST", "/v1/spaces/{}/runs",
        [st, body_of](const LoggedRequest& req, const std::vector<std::string>& p) {
          auto body = body_of(req);
          if (!body.is_object() || !body.contains("action") || !body.contains("node_id")) {
            return Reply::error(400, "bad_request", "action and node_id are required");
          }
          json r = run("run-" + std::to_string(++st->runs_made), p[0], "queued");
          r["action"] = body["action"];
          r["node_id"] = body["node_id"];
          if (body.contains("params")) r["params"] = body["params"];
          st->runs[r["id"].get<std::string>()] = r;
          if (body["action"].is_string()) {
            auto script = st->run_scripts.find(body["action"].get<std::string>());
            // An empty script is not attached, because the GET handler reads steps[next] and
            // subtracts one from the size.
            if (script != st->run_scripts.end() && !script->second.empty()) {
              st->run_progress[r["id"].get<std::string>()] = {script->second, 0};
            }
          }
          return Reply::json(201, r);
        });
  route("GET", "/v1/spaces/{}/runs/{}",
        [st](const LoggedRequest&, const std::vector<std::string>& p) {
          // Clears the flag as it reads it, so one GET fails, whichever run it asks for, and the
          // script doesn't advance on that request.
          if (std::exchange(st->fail_run_get, false)) {
            return Reply::error(503, "unavailable", "the service is busy");
          }
          auto it = st->runs.find(decoded(p[1]));
          if (it == st->runs.end()) return Reply::error(404, "not_found", "run not found");
          if (auto scripted = st->run_progress.find(it->first);
              scripted != st->run_progress.end()) {
            auto& [steps, next] = scripted->second;
            // Merges one step into the stored run, so keys that a step leaves out keep their
            // earlier values. With two steps that set state to running and then done, the first
            // GET shows running and moves next to 1; the second shows done, and min(2, 1) keeps
            // next at 1, so done repeats.
            for (const auto& [key, value] : steps[next].items()) it->second[key] = value;
            next = std::min(next + 1, steps.size() - 1);
          }
          return Reply::json(200, it->second);
        });
  route("GET", "/v1/spaces/{}/pipelines",
        [st](const LoggedRequest&, const std::vector<std::string>& p) {
          json items = json::array();
          for (const auto& pl : st->pipelines) {
            if (pl["space_id"] == p[0]) items.push_back(pl);
          }
          return Reply::json(200, {{"items", items}});
        });
  route("PATCH", "/v1/spaces/{}/pipelines/{}",
        [st, body_of](const LoggedRequest& req, const std::vector<std::string>& p) {
          auto body = body_of(req);
          if (!body.is_object() || !body.contains("active")) {
            return Reply::error(400, "bad_request", "nothing to change");
          }
          for (auto& pl : st->pipelines) {
            if (pl["id"] == decoded(p[1])) {
              pl["active"] = body["active"];
              return st->empty_or(pl);
            }
          }
          return Reply::error(404, "not_found", "pipeline not found");
        });

  // ---- Forks -------------------------------------------------------------------
  route("GET", "/v1/spaces/{}/forks",
        [st](const LoggedRequest&, const std::vector<std::string>& p) {
          json items = json::array();
          for (const auto& f : st->forks[p[0]]) items.push_back(f);
          return Reply::json(200, {{"items", items}});
        });
  route("POST", "/v1/spaces/{}/forks",
        [st, spaces, body_of](const LoggedRequest& req, const std::vector<std::string>& p) {
          auto body = body_of(req);
          if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
            return Reply::error(400, "bad_request", "name is required");
          }
          // Checked before add_space, so a request against an unknown origin leaves no new space
          // behind.
          if (!spaces->has_space(p[0])) return Reply::error(404, "not_found", "space not found");
          const std::string id = spaces->add_space(body["name"].get<std::string>(), "manager");
          json record = spaces->space_record(id);
          // at_seq is the origin's journal position, not the fork's. The record is stored as built
          // here, so later changes to the space don't show in the fork list.
          record["fork"] = {{"from_space_id", p[0]},
                            {"path", body.value("path", std::string("/"))},
                            {"at_seq", spaces->journal_seq(p[0])}};
          st->forks[p[0]].push_back(record);
          return Reply::json(201, record);
        });
  route("GET", "/v1/spaces/{}/fork/changes",
        [st](const LoggedRequest&, const std::vector<std::string>& p) {
          json items = json::array();
          for (const auto& c : st->changes[p[0]]) items.push_back(c);
          return Reply::json(200, {{"items", items}});
        });
  route("POST", "/v1/spaces/{}/fork/apply",
        [st, body_of](const LoggedRequest& req, const std::vector<std::string>& p) {
          auto body = body_of(req);
          if (!body.is_object() || !body.contains("force") || !body.contains("dry_run")) {
            return Reply::error(400, "bad_request", "force and dry_run are required");
          }
          const bool force = body["force"].get<bool>();
          const bool dry = body["dry_run"].get<bool>();
          json items = json::array();
          for (const auto& c : st->changes[p[0]]) {
            // Without paths, every change is taken; an empty paths array takes none. A requested
            // path that has no change is passed over without an error.
            if (body.contains("paths")) {
              bool listed = false;
              for (const auto& path : body["paths"]) listed = listed || path == c["path"];
              if (!listed) continue;
            }
            // Works on a copy, so the stored change stays listed and can be applied again with
            // another force or dry_run.
            json out = c;
            auto failure = st->apply_errors.find(c.value("path", ""));
            // The order of the tests decides. A change with both a conflict and a scripted error
            // is "would apply" in a dry run, "skipped" without force and "failed" with it.
            if (dry) {
              out["result"] = "would apply";
            } else if (c.value("conflict", false) && !force) {
              out["result"] = "skipped";
            } else if (failure != st->apply_errors.end()) {
              out["result"] = "failed";
              out["error"] = failure->second;
            } else {
              out["result"] = "applied";
            }
            items.push_back(out);
          }
          return Reply::json(200, {{"items", items}});
        });

  // ---- The shelf -----------------------------------------------------------------
  route("GET", "/v1/spaces/{}/shelf",
        [st](const LoggedRequest&, const std::vector<std::string>& p) {
          json items = json::array();
          for (const auto& i : st->shelf[p[0]]) items.push_back(i);
          return Reply::json(200, {{"items", items}});
        });
  route("POST", "/v1/spaces/{}/shelf",
        [st, body_of](const LoggedRequest& req, const std::vector<std::string>& p) {
          auto body = body_of(req);
          if (!body.is_object() || (!body.contains("text") && !body.contains("node_id"))) {
            return Reply::error(400, "bad_request", "text or node_id is required");
          }
          json item = {{"id", "item-" + std::to_string(++st->items_made)},
                       {"space_id", p[0]},
                       {"kind", "text"},
                       {"is_folder", false},
                       {"author", user()},
                       {"created_at", kTime},
                       {"expires_at", "2024-03-12T14:07:09Z"}};
          if (body.contains("text")) {
            item["text"] = body["text"];
            const std::string t = body["text"].is_string() ? body["text"].get<std::string>() : "";
            // The prefix alone isn't enough: a sentence that begins with a URL has a space in it
            // and stays "text". A value that isn't a string was turned into "" and stays "text"
            // too.
            const bool link = (t.starts_with("https://") || t.starts_with("http://")) &&
                              t.find(' ') == std::string::npos;
            if (link) item["kind"] = "link";
          }
          // Runs last, so node_id wins over text when the kind is chosen; the text is still kept
          // in the item.
          if (body.contains("node_id")) {
            item["kind"] = "file";
            item["node_id"] = body["node_id"];
          }
          st->shelf[p[0]].insert(st->shelf[p[0]].begin(), item);
          return Reply::json(201, item);
        });
  route("DELETE", "/v1/spaces/{}/shelf/{}",
        [st](const LoggedRequest&, const std::vector<std::string>& p) {
          auto& items = st->shelf[p[0]];
          const std::string id = decoded(p[1]);
          for (auto it = items.begin(); it != items.end(); ++it) {
            if ((*it)["id"] == id) {
              // Returns straight after erasing, because erase invalidates the iterator. A second
              // DELETE of the same id gets the 404.
              items.erase(it);
              Reply r;
              r.status = 204;
              return r;
            }
          }
          return Reply::error(404, "not_found", "no such item");
        });
}

json WorkRoutes::comment(const std::string& id, const std::string& space, const std::string& node,
                         const std::string& body) {
  return {{"id", id},
          {"space_id", space},
          {"node_id", node},
          {"version_id", nullptr},
          {"author", user()},
          {"body", body},
          {"resolved", false},
          {"created_at", kTime},
          {"replies", json::array()}};
}

void WorkRoutes::add_thread(const std::string& node, json thread) {
  std::lock_guard lock(state_->mutex);
  state_->threads[node].push_back(std::move(thread));
}

// Gives the node one thread in which each comment is the single reply of the one before. The space
// and node go into the text unescaped, so they must hold no quotes or backslashes.
void WorkRoutes::deep_chain(const std::string& space, const std::string& node, std::size_t depth) {
  // Written as text: the double's own JSON values would nest as deep.
  const std::string author = user().dump();
  std::string text = "{\"items\":[";
  // Each turn leaves its replies array open, so the next comment lands inside it. At depth 2, c0
  // opens and c1 opens within it with parent_id c0.
  for (std::size_t i = 0; i < depth; ++i) {
    text += "{\"id\":\"c" + std::to_string(i) + "\",\"space_id\":\"" + space + "\",\"node_id\":\"" +
            node + "\"";
    if (i > 0) text += ",\"parent_id\":\"c" + std::to_string(i - 1) + "\"";
    text += ",\"author\":" + author + ",\"body\":\"b\",\"resolved\":false,\"created_at\":\"" +
            kTime + "\",\"replies\":[";
  }
  // One "]}" per comment closes its replies array and its object; the one after the loop closes
  // items and the outer object. Depth 0 gives an empty items list.
  for (std::size_t i = 0; i < depth; ++i) text += "]}";
  text += "]}";
  // Locked after the text is built, so handlers don't wait for it. A reply that already holds the
  // old chain keeps its string alive through the shared_ptr.
  std::lock_guard lock(state_->mutex);
  state_->chains[node] = std::make_shared<const std::string>(std::move(text));
}

void WorkRoutes::answer_replies(json replies) {
  std::lock_guard lock(state_->mutex);
  state_->answer_replies = std::move(replies);
}

// Affects both PATCH routes, for comments and for pipelines, until set back.
void WorkRoutes::empty_patch_answers(bool empty) {
  std::lock_guard lock(state_->mutex);
  state_->empty_patch = empty;
}

void WorkRoutes::set_actions(json catalogue) {
  std::lock_guard lock(state_->mutex);
  state_->actions = std::move(catalogue);
}

// The steps are an array of objects, merged one per GET of a run; an empty array means no script.
void WorkRoutes::script_runs(const std::string& action, json steps) {
  std::lock_guard lock(state_->mutex);
  state_->run_scripts[action] = std::move(steps);
}

void WorkRoutes::fail_next_run_get() {
  std::lock_guard lock(state_->mutex);
  state_->fail_run_get = true;
}

void WorkRoutes::put_run(json run) {
  std::lock_guard lock(state_->mutex);
  // Copied first, since the next line moves the run away. A run put under the id of a scripted run
  // keeps that script's progress.
  const std::string id = run["id"].get<std::string>();
  state_->runs[id] = std::move(run);
}

json WorkRoutes::run(const std::string& id, const std::string& space, const std::string& state) {
  return {{"id", id},
          {"space_id", space},
          {"node_id", sample::kNode},
          {"version_id", sample::kVersion},
          {"action", "transcribe"},
          {"action_version", "1"},
          {"params", nullptr},
          {"pipeline_id", nullptr},
          {"requested_by", sample::kUser},
          {"state", state},
          {"attempts", 0},
          {"progress", nullptr},
          {"error", nullptr},
          {"result", nullptr},
          {"cached", false},
          {"created_at", kTime},
          {"started_at", nullptr},
          {"finished_at", nullptr}};
}

void WorkRoutes::add_pipeline(json pipeline) {
  std::lock_guard lock(state_->mutex);
  state_->pipelines.push_back(std::move(pipeline));
}

json WorkRoutes::pipeline(const std::string& id, const std::string& space, const std::string& glob,
                          const std::string& mime) {
  return {{"id", id},
          {"space_id", space},
          {"created_by", sample::kUser},
          {"name", "Pipeline " + id},
          {"action", "transcribe"},
          {"params", nullptr},
          {"path_glob", glob},
          {"mime_prefix", mime},
          {"conditions", nullptr},
          {"after", nullptr},
          {"active", true},
          {"disabled_reason", nullptr},
          {"cursor_seq", 0},
          {"created_at", kTime}};
}

void WorkRoutes::add_fork_change(const std::string& fork, json change) {
  std::lock_guard lock(state_->mutex);
  state_->changes[fork].push_back(std::move(change));
}

// The path is the whole key, so the error applies to that path in every fork and for each later
// apply. A second call for the path replaces the message.
void WorkRoutes::fail_apply(const std::string& path, const std::string& error) {
  std::lock_guard lock(state_->mutex);
  state_->apply_errors[path] = error;
}

// Fills in what the item lacks, but sets space_id regardless, so that it agrees with the list the
// item goes into. The id is read before the move and returned, so a test can name the item in a
// DELETE.
std::string WorkRoutes::add_shelf_item(const std::string& space, json item) {
  std::lock_guard lock(state_->mutex);
  // Shares the counter with the POST route, so generated ids don't repeat between the two; an item
  // with its own id doesn't advance it.
  if (!item.contains("id")) item["id"] = "item-" + std::to_string(++state_->items_made);
  item["space_id"] = space;
  if (!item.contains("kind")) item["kind"] = "text";
  if (!item.contains("author")) item["author"] = user();
  if (!item.contains("created_at")) item["created_at"] = kTime;
  if (!item.contains("expires_at")) item["expires_at"] = "2024-03-12T14:07:09Z";
  const std::string id = item["id"].get<std::string>();
  state_->shelf[space].insert(state_->shelf[space].begin(), std::move(item));
  return id;
}

std::size_t WorkRoutes::shelf_size(const std::string& space) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->shelf.find(space);
  return it == state_->shelf.end() ? 0 : it->second.size();
}

}  // namespace ostravane_testing
