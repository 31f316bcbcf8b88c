/*
 * Plays the notification and live-event side of the service for tests. The constructor registers a
 * route that records which notifications a client marks read, the push methods turn their
 * arguments into JSON text for the open WebSockets, and the subscription queries parse the frames
 * the double has logged. The route's handler runs on a serving thread while the test thread reads
 * and changes the same state, so both go through one mutex. Nothing about subscriptions is stored
 * here; each query reads the frame log afresh.
 */
#include "ostravane_testing/realtime_routes.hpp"

#include <mutex>
#include <utility>

namespace ostravane_testing {

using nlohmann::json;

// Held by a shared pointer that the route's handler copies, so the handler can still run after
// this object is gone.
struct RealtimeRoutes::State {
  mutable std::mutex mutex;
  std::vector<std::string> marked;
  unsigned mark_status = 0;
};

RealtimeRoutes::RealtimeRoutes(ServiceDouble& service, ApiRoutes& api)
    : service_(service), api_(api), state_(std::make_shared<State>()) {
  auto st = state_;
  ApiRoutes session = api;
  static constexpr const char* kReadPath = "/v1/notifications/{}/read";
  service.on_pattern("POST", kReadPath, [st, session](const LoggedRequest& req) {
    // Authorisation comes first, so an unauthorised request is neither recorded nor given the
    // scripted refusal.
    if (auto refused = session.refuse_unless_authorised(req)) return *refused;
    std::lock_guard lock(st->mutex);
    if (st->mark_status != 0) {
      return Reply::error(st->mark_status, "refused", "marking refused by the test");
    }
    // The dereference relies on the router calling this handler only after the same pattern
    // matched. Duplicates are kept, in order of arrival.
    st->marked.push_back((*match_path(kReadPath, req.path))[0]);
    return Reply::text(204, "");
  });
}

std::vector<std::string> RealtimeRoutes::marked_read() const {
  std::lock_guard lock(state_->mutex);
  return state_->marked;
}

// The refusal holds for every later marking until it is set back to 0.
void RealtimeRoutes::fail_mark_read(unsigned status) {
  std::lock_guard lock(state_->mutex);
  state_->mark_status = status;
}

void RealtimeRoutes::push_journal(const std::string& space, std::uint64_t seq) {
  service_.ws_push(json{{"type", "journal"}, {"space_id", space}, {"seq", seq}}.dump());
}

void RealtimeRoutes::push_incoming(const json& record) {
  service_.ws_push(json{{"type", "incoming"}, {"incoming", record}}.dump());
}

void RealtimeRoutes::push_shelf(const std::string& space, const json& change) {
  service_.ws_push(json{{"type", "shelf"}, {"space_id", space}, {"shelf", change}}.dump());
}

json RealtimeRoutes::incoming_record(const std::string& space, const std::string& node,
                                     const std::string& manifest_hash, std::uint64_t size,
                                     std::uint64_t done) {
  return {{"space_id", space},
          {"node_id", node},
          {"manifest_hash", manifest_hash},
          {"size", size},
          {"done_bytes", done}};
}

namespace {

std::vector<std::vector<std::string>> subscribe_lists(const std::vector<std::string>& frames) {
  std::vector<std::vector<std::string>> out;
  for (const auto& frame : frames) {
    auto message = json::parse(frame, nullptr, false);
    if (!message.is_object() || message.value("type", "") != "subscribe") continue;
    std::vector<std::string> spaces;
    if (message.contains("spaces") && message["spaces"].is_array()) {
      for (const auto& s : message["spaces"]) {
        if (s.is_string()) spaces.push_back(s.get<std::string>());
      }
    }
    // A subscription without a usable "spaces" array still counts, as an empty list.
    out.push_back(std::move(spaces));
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> RealtimeRoutes::subscriptions() const {
  return subscribe_lists(service_.ws_frames());
}

bool RealtimeRoutes::wait_for_subscriptions(std::size_t n) const {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Frames of other kinds (pings) come between; wait for each next frame
  // until enough of them are subscriptions.
  for (std::size_t frames = service_.ws_frames().size();; ++frames) {
    if (subscriptions().size() >= n) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    if (!service_.wait_for_ws_frames(frames + 1, left)) return subscriptions().size() >= n;
  }
}

std::size_t RealtimeRoutes::members_requests(const std::string& space) const {
  std::size_t n = 0;
  const std::string path = "/v1/spaces/" + space + "/members";
  for (const auto& r : service_.requests()) {
    if (r.method == "GET" && r.path == path) ++n;
  }
  return n;
}

// Refuses the tokens first, then their renewal, then new upgrades. Sockets already open stay open,
// since the refusal is looked at only during an upgrade.
void RealtimeRoutes::end_session() {
  api_.refuse(ApiRoutes::kAccessToken);
  for (std::size_t n = 1; n <= 16; ++n) api_.refuse(ApiRoutes::issued_access(n));
  api_.script_refresh({ApiRoutes::RefreshAnswer::refused(401)});
  service_.ws_refuse(401);
}

}  // namespace ostravane_testing
