// The release feed and its files (release_routes.hpp).

#include "ostravane_testing/release_routes.hpp"

#include <map>
#include <mutex>

namespace ostravane_testing {

struct ReleaseRoutes::State {
  std::mutex mutex;
  // Never empty, here or in script(), which the clamped index in the feed's handler depends on.
  std::vector<Reply> script{Reply::error(404, "not_found", "no release")};
  std::size_t next = 0;
  std::map<std::string, Reply> files;
  std::vector<Seen> checks;
};

Reply ReleaseRoutes::release(nlohmann::json body) { return Reply::json(200, body); }

// Cuts the bytes into parts of at most `part`, which must be at least 1: 10 bytes with a part of 4
// become 4, 4 and 2.
Reply ReleaseRoutes::file(const std::string& bytes, std::size_t part) {
  Reply r;
  r.status = 200;
  r.headers.push_back({"Content-Type", "application/octet-stream"});
  for (std::size_t at = 0; at < bytes.size(); at += part) {
    r.parts.push_back(BodyPart{.data = bytes.substr(at, part), .gate = {}, .delay = {}});
  }
  if (r.parts.empty()) r.body = bytes;
  return r;
}

ReleaseRoutes::ReleaseRoutes(ServiceDouble& service)
    : state_(std::make_shared<State>()), base_(service.base_url()) {
  auto state = state_;
  service.on("GET", "/v1/releases/macos", [state](const LoggedRequest& req) {
    std::lock_guard lock(state->mutex);
    state->checks.push_back({req.query, req.header("User-Agent").value_or(""),
                             req.header("Authorization").has_value()});
    // The last reply repeats: with two replies, successive checks get entries 0, 1, 1.
    const Reply reply = state->script.at(std::min(state->next, state->script.size() - 1));
    ++state->next;
    return reply;
  });
  service.on_pattern("GET", "/downloads/{}", [state](const LoggedRequest& req) {
    const std::string name = req.path.substr(std::string_view("/downloads/").size());
    std::lock_guard lock(state->mutex);
    auto it = state->files.find(name);
    if (it == state->files.end()) return Reply::error(404, "not_found", "no such file");
    return it->second;
  });
}

// An empty list brings back the "no release" answer, and the turn starts again from the first
// reply.
void ReleaseRoutes::script(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  if (replies.empty()) replies.push_back(Reply::error(404, "not_found", "no release"));
  state_->script = std::move(replies);
  state_->next = 0;
}

void ReleaseRoutes::set_file(const std::string& name, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->files[name] = std::move(reply);
}

// The name goes in unescaped, and the download route matches a single segment, so a name holding a
// slash would not be found.
std::string ReleaseRoutes::file_url(const std::string& name) const {
  return base_ + "/downloads/" + name;
}

// Returns a copy, so the caller can walk it while further checks arrive.
std::vector<ReleaseRoutes::Seen> ReleaseRoutes::checks() const {
  std::lock_guard lock(state_->mutex);
  return state_->checks;
}

}  // namespace ostravane_testing
