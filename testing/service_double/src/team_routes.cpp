/*
 * Answers the presence and notification requests of the service double from data a test puts in
 * beforehand, and records the presence reports that clients post. The constructor registers three
 * handlers, which first ask the session routes for a refusal and then work on one State shared
 * with the test's own calls. A mutex guards that State, since a test may script, read or wait
 * while handlers run. The push calls bypass the State and send straight through the service.
 */
#include "ostravane_testing/team_routes.hpp"

#include <condition_variable>
#include <mutex>

#include "query.hpp"
#include "route_helpers.hpp"

namespace ostravane_testing {

using nlohmann::json;

using detail::kTime;

namespace {

using detail::query_value;

// A decimal number of 1 to 3 digits, or -1.
int small_number(const std::string& text) {
  // The length limit keeps the result at 999 or less, so n can't overflow. "050" gives 50; an
  // empty text, "1000" and "-1" give -1.
  if (text.empty() || text.size() > 3) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

struct TeamRoutes::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ReportAnswer> script;
  std::vector<Report> reports;
  std::vector<json> presence;
  std::vector<json> notifications;

  Reply report(const LoggedRequest& req, const std::string& space) {
    auto body = json::parse(req.body, nullptr, false);
    // A size of two together with the two contains checks rules out extra keys. Each contains
    // comes first because operator[] on an absent key would insert a null into this non-const
    // object. Text that isn't JSON parsed to a discarded value, which fails is_object.
    const bool shaped =
        body.is_object() && body.size() == 2 && body.contains("node_id") &&
        body["node_id"].is_string() && body.contains("state") &&
        (body["state"] == "none" || body["state"] == "viewing" || body["state"] == "editing") &&
        req.header("Content-Type") == "application/json";
    // Refused before the lock, so a malformed report neither uses up a scripted answer nor shows
    // in reports().
    if (!shaped) return Reply::error(400, "bad_request", "node_id and state are required");
    ReportAnswer answer;
    {
      std::lock_guard lock(mutex);
      // The last scripted answer stays in place and repeats: refused(503) followed by record()
      // gives one 503 and then records. An empty script leaves the default answer, the same one
      // record() returns.
      if (!script.empty()) {
        answer = script.front();
        if (script.size() > 1) script.erase(script.begin());
      }
      auto auth = req.header("Authorization").value_or("");
      // Keeps the token alone: "Bearer abc" is stored as "abc", another scheme in full, and no
      // header as an empty string.
      reports.push_back(Report{space, body["node_id"].get<std::string>(),
                               body["state"].get<std::string>(),
                               auth.starts_with("Bearer ") ? auth.substr(7) : auth});
    }
    // Waiters wake after the lock is released, so they don't block on it. The report already
    // counts here, before its reply is built, so a test can see it while the client still waits.
    changed.notify_all();
    Reply reply;
    switch (answer.kind) {
      case ReportAnswer::Kind::Record:
        reply = Reply::json(
            200, presence_record(space, body["node_id"].get<std::string>(), sample::kUser,
                                 "Ana Novak", sample::kDevice, body["state"].get<std::string>(),
                                 "2024-03-05T14:09:09Z"));
        break;
      case ReportAnswer::Kind::BadBody:
        reply = Reply::json(200, {{"node_id", body["node_id"]}});
        break;
      case ReportAnswer::Kind::Status:
        reply = Reply::error(answer.status, "presence_failed", "presence refused");
        break;
    }
    // Set after the switch, since each case assigns a whole new Reply and would wipe them.
    reply.gate = answer.gate;
    reply.delay = answer.delay;
    return reply;
  }

  Reply list_presence(const std::string& space) const {
    std::lock_guard lock(mutex);
    json items = json::array();
    for (const json& p : presence) {
      if (p.value("space_id", "") == space) items.push_back(p);
    }
    return Reply::json(200, {{"items", items}});
  }

  Reply list_notifications(const LoggedRequest& req) const {
    const int limit = small_number(query_value(req.query, "limit"));
    if (limit < 1 || limit > 100) return Reply::error(400, "bad_request", "limit must be 1-100");
    auto unread = query_value(req.query, "unread");
    if (unread != "true" && unread != "false") {
      return Reply::error(400, "bad_request", "unread must be true or false");
    }
    std::size_t start = 0;
    // The cursor is a position in the filtered list, not a record id, so a client must page with
    // the same unread value throughout. No cursor starts at 0.
    if (auto cursor = query_value(req.query, "cursor"); !cursor.empty()) {
      int n = small_number(cursor);
      if (n < 0) return Reply::error(400, "bad_request", "unknown cursor");
      start = static_cast<std::size_t>(n);
    }
    std::lock_guard lock(mutex);
    std::vector<json> listed;
    for (const json& n : notifications) {
      if (unread == "false" || n["read_at"].is_null()) listed.push_back(n);
    }
    json items = json::array();
    // With three listed records and limit=2, the first page stops at i = 2 and gives next_cursor
    // "2"; the second takes the last record and gives null. A cursor past the end gives no items
    // and null.
    std::size_t i = start;
    for (; i < listed.size() && items.size() < static_cast<std::size_t>(limit); ++i) {
      items.push_back(listed[i]);
    }
    json next = i < listed.size() ? json(std::to_string(i)) : json(nullptr);
    return Reply::json(200, {{"items", items}, {"next_cursor", next}});
  }
};

TeamRoutes::ReportAnswer TeamRoutes::ReportAnswer::record() { return ReportAnswer{}; }

TeamRoutes::ReportAnswer TeamRoutes::ReportAnswer::bad_body() {
  ReportAnswer a;
  a.kind = Kind::BadBody;
  return a;
}

TeamRoutes::ReportAnswer TeamRoutes::ReportAnswer::refused(unsigned status) {
  ReportAnswer a;
  a.kind = Kind::Status;
  a.status = status;
  return a;
}

TeamRoutes::ReportAnswer& TeamRoutes::ReportAnswer::behind_gate(std::string name) {
  gate = std::move(name);
  return *this;
}

TeamRoutes::TeamRoutes(ServiceDouble& service, ApiRoutes& api)
    : service_(service), state_(std::make_shared<State>()) {
  auto st = state_;
  // The routes keep a copy of the session's routes (shared state only).
  ApiRoutes session = api;
  static constexpr const char* kPresencePath = "/v1/spaces/{}/presence";
  service.on_pattern("POST", kPresencePath, [st, session](const LoggedRequest& req) {
    if (auto refused = session.refuse_unless_authorised(req)) return *refused;
    return st->report(req, (*match_path(kPresencePath, req.path))[0]);
  });
  service.on_pattern("GET", kPresencePath, [st, session](const LoggedRequest& req) {
    if (auto refused = session.refuse_unless_authorised(req)) return *refused;
    return st->list_presence((*match_path(kPresencePath, req.path))[0]);
  });
  service.on("GET", "/v1/notifications", [st, session](const LoggedRequest& req) {
    if (auto refused = session.refuse_unless_authorised(req)) return *refused;
    return st->list_notifications(req);
  });
}

void TeamRoutes::script_reports(std::vector<ReportAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(answers);
}

std::vector<TeamRoutes::Report> TeamRoutes::reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->reports;
}

// Counts reports since construction, not since the call, so it returns true at once when n have
// already arrived. False means the limit passed first.
bool TeamRoutes::wait_for_reports(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->reports.size() >= n; });
}

void TeamRoutes::put_presence(json record) {
  std::lock_guard lock(state_->mutex);
  state_->presence.push_back(std::move(record));
}

// The record needs a read_at key, null while unread, because list_notifications reads it
// unchecked.
void TeamRoutes::add_notification(json record) {
  std::lock_guard lock(state_->mutex);
  state_->notifications.push_back(std::move(record));
}

// Sends the event without storing it: a later GET shows the record only if put_presence was called
// too.
void TeamRoutes::push_presence(const json& record) {
  service_.ws_push(json{{"type", "presence"}, {"presence", record}}.dump());
}

void TeamRoutes::push_notification(const json& record) {
  service_.ws_push(json{{"type", "notification"}, {"notification", record}}.dump());
}

json TeamRoutes::presence_record(const std::string& space, const std::string& node,
                                 const std::string& user, const std::string& name,
                                 const std::string& device, const std::string& state,
                                 const std::string& expires_at) {
  return {{"space_id", space},   {"node_id", node}, {"user_id", user},         {"user_name", name},
          {"device_id", device}, {"state", state},  {"expires_at", expires_at}};
}

json TeamRoutes::notification_record(const std::string& id, const std::string& kind, json payload,
                                     bool read) {
  return {{"id", id},
          {"kind", kind},
          {"payload", std::move(payload)},
          {"read_at", read ? json(kTime) : json(nullptr)},
          {"created_at", kTime}};
}

}  // namespace ostravane_testing
