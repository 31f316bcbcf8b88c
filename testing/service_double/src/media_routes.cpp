/*
 * Answers requests for a version's media and a node's size from scripted replies, and takes in
 * rendition uploads. The handlers set up in the constructor share one locked state with the
 * setters and getters, so answers can be changed between requests and counts read afterwards. Each
 * handler first lets the ApiRoutes refuse the request. A rendition reaches the gateway either
 * through an upload whose chunks are all stored, or when a scripted media answer first lists
 * "proxy". Download tickets are only read back from the service's request log.
 */
#include "ostravane_testing/media_routes.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace ostravane_testing {

using nlohmann::json;

namespace {

// Each {} is one captured path segment, read by position: p[0] is the space, p[1] the version or
// node, p[2] the rendition. Reordering a pattern means changing these indices in its handler.
constexpr const char* kMedia = "/v1/spaces/{}/versions/{}/media";
constexpr const char* kRendition = "/v1/spaces/{}/versions/{}/renditions/{}";
constexpr const char* kSize = "/v1/spaces/{}/nodes/{}/size";
constexpr const char* kTickets = "/v1/spaces/{}/download-tickets";

// Returns -1 for anything but a hex digit, which percent_decode uses to spot a malformed escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one path segment ("+" stays "+").
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands, so "%4" stays "%4" while "%41"
    // gives 4 * 16 + 1 = 65, "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      // Steps over both digits. Decoded output is not looked at again, so "%2541" becomes "%41"
      // and not "A".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

struct MediaRoutes::State {
  mutable std::mutex mutex;
  std::map<std::string, Reply> media;  // by version
  // A sequence of media answers for one version. The space is kept because the map is keyed by
  // version alone, yet the gateway needs both to add the proxy.
  struct Script {
    std::string space;
    std::vector<nlohmann::json> answers;
    nlohmann::json proxy;
    std::size_t next = 0;
    bool registered = false;
  };
  std::map<std::string, Script> scripts;  // by version
  std::map<std::string, Reply> sizes;     // by node
  // 0 means uploads are accepted.
  unsigned put_status = 0;
  std::size_t put_failures = 0;  // 0 with a status: every one
  bool garble = false;
  std::vector<PutRendition> puts;
  std::size_t size_calls = 0;
  std::size_t media_calls = 0;
};

// Keeps a plain pointer to the service for ticket_asks(), so the service must outlive this object.
MediaRoutes::MediaRoutes(ServiceDouble& service, ApiRoutes& routes, Gateway& gateway)
    : service_(&service), state_(std::make_shared<State>()) {
  auto st = state_;
  // Copies of the handles: the handlers never outlive what they read.
  auto api = std::make_shared<ApiRoutes>(routes);
  auto gw = std::make_shared<Gateway>(gateway);

  service.on_pattern("GET", kMedia, [st, api, gw](const LoggedRequest& req) -> Reply {
    if (auto refused = api->refuse_unless_authorised(req)) return *refused;
    auto p = *match_path(kMedia, req.path);
    std::lock_guard lock(st->mutex);
    // Counted after the refusal check, so refused requests are left out but those ending in 404
    // are included.
    ++st->media_calls;
    // A script with answers wins over a reply from set_media; one with an empty list falls through
    // to it.
    if (auto s = st->scripts.find(p[1]); s != st->scripts.end() && !s->second.answers.empty()) {
      auto& script = s->second;
      // Past the end the last answer repeats: two answers are served as 0, 1, 1 and so on.
      const auto& answer = script.answers[std::min(script.next++, script.answers.size() - 1)];
      const auto kinds = answer.value("renditions", nlohmann::json::array());
      const bool lists_proxy = std::ranges::any_of(
          kinds, [](const nlohmann::json& k) { return k.is_string() && k == "proxy"; });
      // The proxy is added just before the first answer that lists it goes out, so the gateway has
      // it by the time a client reads of it. The flag keeps later answers from adding it again.
      if (lists_proxy && !script.registered) {
        script.registered = true;
        gw->add_rendition(script.space, p[1], "proxy", script.proxy);
      }
      return Reply::json(200, answer);
    }
    auto it = st->media.find(p[1]);
    if (it == st->media.end()) return Reply::error(404, "not_found", "no such version");
    return it->second;
  });

  service.on_pattern("GET", kSize, [st, api](const LoggedRequest& req) -> Reply {
    if (auto refused = api->refuse_unless_authorised(req)) return *refused;
    auto p = *match_path(kSize, req.path);
    std::lock_guard lock(st->mutex);
    ++st->size_calls;
    auto it = st->sizes.find(p[1]);
    if (it == st->sizes.end()) return Reply::error(404, "not_found", "no such node");
    return it->second;
  });

  service.on_pattern("PUT", kRendition, [st, api, gw](const LoggedRequest& req) -> Reply {
    if (auto refused = api->refuse_unless_authorised(req)) return *refused;
    auto p = *match_path(kRendition, req.path);
    {
      // This lock covers only the scripted failure and is released before the body is parsed and
      // the gateway is called. A failed upload is neither checked nor recorded.
      std::lock_guard lock(st->mutex);
      if (st->put_status != 0) {
        const unsigned status = st->put_status;
        // After fail_puts(503, 2) the count goes 2, 1, 0, and the second failure clears the
        // status, so the third upload is accepted. The status is copied beforehand because of that
        // reset. A count of 0 never enters the countdown and fails every upload.
        if (st->put_failures > 0 && --st->put_failures == 0) st->put_status = 0;
        return Reply::error(status, "scripted", "scripted failure");
      }
    }
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("manifest") || !body["manifest"].is_object() ||
        !body.contains("mime") || !body["mime"].is_string()) {
      return Reply::error(400, "bad_request", "manifest and mime are required");
    }
    const json& manifest = body["manifest"];
    // The size must be a non-negative integer; a negative or fractional number is refused.
    if (!manifest.contains("chunks") || !manifest["chunks"].is_array() ||
        !manifest.contains("size") || !manifest["size"].is_number_unsigned()) {
      return Reply::error(400, "bad_request", "not a manifest");
    }
    // Every chunk must already be in the gateway, so chunks are uploaded before the manifest. An
    // empty chunk list passes.
    for (const auto& c : manifest["chunks"]) {
      if (!c.is_object() || !c.contains("hash") || !c["hash"].is_string() ||
          !gw->chunk(c["hash"].get<std::string>())) {
        return Reply::error(400, "missing_chunks", "a chunk of the manifest is not stored");
      }
    }
    // Keeps the last path segment both as it arrived and percent-decoded.
    PutRendition put{
        p[0], p[1], p[2], percent_decode(p[2]), manifest, body["mime"].get<std::string>()};
    gw->add_rendition(put.space, put.version, put.kind, manifest);
    // Built before put is moved away below. The hash covers the manifest as dump() writes it,
    // compact and with sorted keys, not the bytes the client sent.
    json answer = {{"kind", put.kind},
                   {"mime", put.mime},
                   {"manifest_hash", Gateway::hash_hex(manifest.dump())},
                   {"size", manifest["size"]}};
    std::lock_guard lock(st->mutex);
    st->puts.push_back(std::move(put));
    // By now the rendition is stored and recorded; only the answer is spoiled, and only once.
    if (st->garble) {
      st->garble = false;
      return Reply::json(200, {{"stored", true}});
    }
    return Reply::json(200, answer);
  });
}

void MediaRoutes::set_media(const std::string& version, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->media[version] = std::move(reply);
}

void MediaRoutes::script_media(const std::string& space, const std::string& version,
                               std::vector<nlohmann::json> answers, nlohmann::json proxy) {
  std::lock_guard lock(state_->mutex);
  // Replaces the whole script, so serving starts again at the first answer and the proxy will be
  // added anew.
  state_->scripts[version] = {space, std::move(answers), std::move(proxy)};
}

void MediaRoutes::set_size(const std::string& node, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->sizes[node] = std::move(reply);
}

// A status of 0 ends the failures, whatever the count.
void MediaRoutes::fail_puts(unsigned status, std::size_t times) {
  std::lock_guard lock(state_->mutex);
  state_->put_status = status;
  state_->put_failures = times;
}

void MediaRoutes::garble_next_put_answer() {
  std::lock_guard lock(state_->mutex);
  state_->garble = true;
}

std::vector<MediaRoutes::PutRendition> MediaRoutes::puts() const {
  std::lock_guard lock(state_->mutex);
  return state_->puts;
}

std::size_t MediaRoutes::size_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->size_calls;
}

std::size_t MediaRoutes::media_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->media_calls;
}

std::vector<MediaRoutes::TicketAsk> MediaRoutes::ticket_asks() const {
  std::vector<TicketAsk> out;
  for (const auto& req : service_->requests()) {
    if (req.method != "POST") continue;
    auto p = match_path(kTickets, req.path);
    if (!p) continue;
    auto body = json::parse(req.body, nullptr, false);
    // Every POST to the ticket path gives an entry, even with an unreadable body; fields that are
    // missing or of the wrong type stay empty.
    TicketAsk ask{(*p)[0], {}, {}, {}};
    if (body.is_object()) {
      if (body.contains("version_id") && body["version_id"].is_string())
        ask.version = body["version_id"].get<std::string>();
      if (body.contains("rendition") && body["rendition"].is_string())
        ask.rendition = body["rendition"].get<std::string>();
      if (body.contains("stream") && body["stream"].is_boolean())
        ask.stream = body["stream"].get<bool>();
    }
    out.push_back(std::move(ask));
  }
  return out;
}

}  // namespace ostravane_testing
