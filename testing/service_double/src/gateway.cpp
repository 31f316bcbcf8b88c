/*
 * Plays a block gateway that stores file contents as chunks named by their BLAKE3 hash, together
 * with the REST routes that give out tickets for it. A client first gets a ticket and the
 * gateway's URL from an authorised route, then presents the ticket as the `t` parameter when it
 * puts or gets chunks or fetches a whole file. Chunk requests run through chunk_request and answer
 * to put or serve, picking up scripted faults, gates and latency on the way. Handlers and test
 * methods share one State under a mutex, while manifests live in the Store that ApiRoutes shares.
 */
#include "ostravane_testing/gateway.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <blake3.h>

#include "route_helpers.hpp"
#include "store.hpp"

namespace ostravane_testing {

using nlohmann::json;

using detail::is_lower_hex64;

namespace {

constexpr const char* kPrefix = "/blockgw";
constexpr const char* kChunkPattern = "/blockgw/chunks/{}";
constexpr const char* kFilesPattern = "/blockgw/files/{}";
// Only text in the ticket replies; no clock is compared with it. A ticket stops working when
// expire_tickets is called.
constexpr const char* kExpires = "2030-01-01T00:00:00Z";

// Returns -1 for anything that is not a hex digit, so callers test for >= 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one value.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A raw plus reads as a space, so a ticket containing '+' matches only if the client sent it
    // as %2B.
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      // %2B gives 2 * 16 + 11 = 43, which is '+'. A cut-off or non-hex escape does not get here
      // and is kept as it stands.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Returns the first match, decoded. "t=" yields an empty string, while a missing key yields
// nothing.
std::optional<std::string> query_param(const std::string& query, const std::string& key) {
  std::size_t pos = 0;
  // With `<=` an empty query is looked at once as an empty pair; `pos` then becomes size + 1 and
  // the loop ends.
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string_view pair(query.data() + pos, end - pos);
    // Comparing with the "=" included keeps "t" from matching a longer name such as "token".
    if (pair.starts_with(key + "=")) return form_decode(pair.substr(key.size() + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

// "bytes=a-b" with a <= b, both decimal, or "bytes=a-" (to the end);
// nothing otherwise.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& h) {
  if (!h.starts_with("bytes=")) return std::nullopt;
  auto dash = h.find('-', 6);
  if (dash == std::string::npos) return std::nullopt;
  auto a = h.substr(6, dash - 6);
  auto b = h.substr(dash + 1);
  auto digits = [](const std::string& s) {
    // At most 18 digits are accepted, so std::stoull can neither throw nor overflow.
    return !s.empty() && s.size() < 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // This turns away suffix ranges such as "bytes=-5", where `a` is empty, and lists such as
  // "bytes=0-1,4-5", where `b` contains a comma.
  if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
  auto first = std::stoull(a);
  // An open end becomes the largest value, which callers cut down to the last byte they have.
  auto last = b.empty() ? std::numeric_limits<std::uint64_t>::max() : std::stoull(b);
  if (first > last) return std::nullopt;
  return std::pair{first, last};
}

}  // namespace

// A `times` of 0 makes the fault permanent until clear_faults, because take_fault counts down only
// from positive values. The same holds for the other two makers.
Gateway::Fault Gateway::Fault::with_status(unsigned status, std::size_t times) {
  Fault f;
  f.kind = Kind::Status;
  f.status = status;
  f.times = times;
  return f;
}

Gateway::Fault Gateway::Fault::of(Kind kind, std::size_t times) {
  Fault f;
  f.kind = kind;
  f.times = times;
  return f;
}

Gateway::Fault Gateway::Fault::delayed(std::chrono::milliseconds delay, std::string gate,
                                       std::size_t times) {
  Fault f;
  f.kind = Kind::Delay;
  f.delay = delay;
  f.gate = std::move(gate);
  f.times = times;
  return f;
}

// Gives 64 lowercase digits with the high half of each byte first, the form that is_lower_hex64
// accepts in paths.
std::string Gateway::hash_hex(const std::string& bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (auto b : out) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// The handlers keep this alive through shared pointers. Unless noted otherwise, its fields are
// read and written under `mutex`, which is not recursive.
struct Gateway::State {
  // Weak because an owning pointer to itself would never let the state be freed. Replies use it to
  // find the state again.
  std::weak_ptr<State> self;
  // Decides only when chunks become visible; delays do not pass through it.
  Now now;
  std::string url;

  mutable std::mutex mutex;
  struct Stored {
    // Shared with the whole-chunk answers, which go out without a copy.
    std::shared_ptr<const std::string> bytes;
    // The default value lies in the past, so the chunk is visible at once.
    TimePoint visible_from{};
  };
  std::map<std::string, Stored> chunks;
  // The double's one model: the manifests of versions and renditions that
  // download tickets hand out live there ("{space} {version} {rendition}"),
  // so that a version a client committed downloads too. Its lock is taken
  // after the gateway's, never before.
  std::shared_ptr<detail::Store> store;
  std::map<std::string, json> incoming;  // "{space} {node}"
  std::map<std::string, bool> tickets;   // ticket -> still accepted
  // What a download ticket was issued for: the version (as the request
  // named it) and its manifest, for the "files" route.
  struct Issued {
    std::string version;
    json manifest;
  };
  std::map<std::string, Issued> issued_for;
  // Whole files the "files" route assembled, by "{version} {manifest}".
  std::map<std::string, std::shared_ptr<const std::string>> assembled;
  // Both the count reported to tests and the number that makes each ticket unique.
  std::size_t issued = 0;
  bool ignore_range = false;
  std::map<std::string, std::deque<Fault>> faults;  // "" for every chunk
  // A status of 0 stands for a dropped connection, and a `times` of 0 for a failure that lasts
  // until cleared.
  struct RouteFault {
    unsigned status = 0;
    std::size_t times = 0;
  };
  std::map<Route, RouteFault> route_faults;
  std::map<Route, std::size_t> route_calls;
  std::vector<Hit> hits;
  std::chrono::milliseconds latency{0};
  // The gate PUT answers wait for while held (a new one per hold, since a
  // gate stays open once opened); empty when not held.
  std::string put_gate;
  std::size_t put_holds = 0;
  ServiceDouble* service = nullptr;
  // Counts chunk replies that still exist, including those waiting on a delay or a gate.
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  // Holding chunk GETs: the gate they wait for while held (empty: not held),
  // and the double whose gates it is.
  std::string held_gets;
  std::size_t holds = 0;
  std::uint64_t bytes_served = 0;  // bodies of chunk and file GETs that succeeded
  std::string url_suffix;          // appended to the URL tickets hand out

  // Under `mutex`.
  std::string issue() {
    ++issued;
    // The first ticket is "gw+1/secret 7919". The plus and the space must be encoded in a query:
    // sent raw, the plus is decoded to a space and the ticket is unknown.
    std::string t = "gw+" + std::to_string(issued) + "/secret " + std::to_string(issued * 7919);
    tickets[t] = true;
    return t;
  }

  // Under `mutex`: the fault that applies to this request, used up once.
  std::optional<Fault> take_fault(const std::string& hex, bool is_get) {
    // Faults set for this very chunk are used before those set for all chunks.
    for (const std::string& key : {hex, std::string()}) {
      auto it = faults.find(key);
      if (it == faults.end()) continue;
      auto& list = it->second;
      for (auto f = list.begin(); f != list.end(); ++f) {
        // Faults that damage a body make no sense for a PUT. They are passed over but stay queued
        // for a later GET.
        bool body_fault = f->kind != Fault::Kind::Status && f->kind != Fault::Kind::Delay;
        if (body_fault && !is_get) continue;
        // Copied first, since erasing the entry would leave `f` dangling.
        Fault found = *f;
        if (f->times > 0 && --f->times == 0) list.erase(f);
        return found;
      }
    }
    return std::nullopt;
  }

  // Under `mutex`: the scripted failure of a REST route, used up once.
  std::optional<Reply> route_failure(Route route) {
    // Counts requests that go on to fail as well, but not those refused for lack of authorisation,
    // which never get this far.
    ++route_calls[route];
    auto it = route_faults.find(route);
    if (it == route_faults.end()) return std::nullopt;
    // Read before the erase below, which destroys the entry.
    auto status = it->second.status;
    if (it->second.times > 0 && --it->second.times == 0) route_faults.erase(it);
    if (status == 0) {
      Reply dropped;
      dropped.drop = Reply::Drop::BeforeHead;
      return dropped;
    }
    return Reply::error(status, "scripted", "scripted failure");
  }

  Reply chunk_request(const LoggedRequest& req, const std::string& hex) {
    // A PUT's body is checked and copied before the lock is taken, so that
    // uploads on several connections do not wait for each other's hashing.
    std::shared_ptr<const std::string> body;
    // On a mismatch `body` stays null, and that is how put() learns that it must refuse.
    if (req.method == "PUT" && hash_hex(req.body) == hex) {
      body = std::make_shared<const std::string>(req.body);
    }
    std::lock_guard lock(mutex);
    Hit hit{req.method,
            hex,
            req.query,
            query_param(req.query, "t").value_or(""),
            req.header("Range").value_or(""),
            0};
    // The hit is logged only after this call because it needs the final status. Refused requests
    // are logged too.
    Reply reply = answer(req, hex, hit, std::move(body));
    hit.status = reply.status;
    hits.push_back(std::move(hit));
    // Applies to error answers as well, but a gate that came with a fault is kept in preference.
    if (req.method == "GET" && !held_gets.empty() && reply.gate.empty()) reply.gate = held_gets;
    // Added to any delay from a fault: 100 ms of latency and a 50 ms fault make 150 ms.
    reply.delay += latency;
    ++in_flight;
    max_in_flight = std::max(max_in_flight, in_flight);
    // The count goes when the reply is gone; the state may be gone first.
    std::weak_ptr<State> weak = self;
    // The pointer is null but its deleter still runs when the last copy goes. The deleter takes
    // `mutex`, so a reply must not be destroyed by code that already holds it.
    reply.keep = std::shared_ptr<void>(nullptr, [weak](void*) {
      if (auto st = weak.lock()) {
        std::lock_guard lock(st->mutex);
        --st->in_flight;
      }
    });
    return reply;
  }

  // Under `mutex`.
  // `body`: a PUT's body when it hashes to `hex`.
  Reply answer(const LoggedRequest& req, const std::string& hex, const Hit& hit,
               std::shared_ptr<const std::string> body) {
    // The hash is checked first, then the ticket, then faults. A request turned away with 400 or
    // 401 therefore does not use up a scripted fault.
    if (!is_lower_hex64(hex)) return Reply::error(400, "bad_request", "not a chunk hash");
    auto ticket = tickets.find(hit.ticket);
    if (ticket == tickets.end() || !ticket->second) {
      return Reply::error(401, "ticket_invalid", "ticket unknown or expired");
    }
    bool is_get = req.method == "GET";
    auto fault = take_fault(hex, is_get);
    // A status fault replaces the work altogether, so a PUT that meets one stores nothing.
    Reply reply = fault && fault->kind == Fault::Kind::Status
                      ? Reply::error(fault->status, "scripted", "scripted failure")
                  : is_get ? serve(hex, hit.range, fault)
                           : put(hex, std::move(body));
    if (fault) {
      reply.delay = fault->delay;
      reply.gate = fault->gate;
    }
    // By now put() has stored the chunk, so a held PUT has taken effect although its client is
    // still waiting for the answer.
    if (!is_get && !put_gate.empty() && reply.gate.empty()) reply.gate = put_gate;
    return reply;
  }

  // Under `mutex`.
  Reply put(const std::string& hex, std::shared_ptr<const std::string> body) {
    if (!body) return Reply::error(400, "hash_mismatch", "body does not hash to the path");
    // Putting a chunk again replaces it and answers 201 as before.
    auto& stored = chunks[hex];
    stored.bytes = std::move(body);
    // An upload makes the chunk visible at once, even if store_after had set a later time.
    stored.visible_from = {};
    Reply r;
    r.status = 201;
    return r;
  }

  // Under `mutex`.
  Reply serve(const std::string& hex, const std::string& range, const std::optional<Fault>& fault) {
    auto it = chunks.find(hex);
    // A chunk that is not visible yet looks exactly like one that does not exist.
    if (it == chunks.end() || now() < it->second.visible_from) {
      return Reply::error(404, "not_found", "no such chunk");
    }
    const std::string& bytes = *it->second.bytes;
    using Kind = Fault::Kind;
    // Delay changes nothing here: the same as no fault.
    Kind kind = fault ? fault->kind : Kind::Delay;
    if (kind == Kind::Endless) {
      Reply r;
      r.status = 200;
      r.headers.emplace_back("Content-Type", "application/octet-stream");
      // An empty chunk would leave nothing to repeat, so filler is sent instead. Endless answers
      // are not added to bytes_served.
      r.parts.push_back({bytes.empty() ? std::string(4096, 'x') : bytes, "", {}});
      r.endless = true;
      return r;
    }
    Reply r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    // The common case, sent without copying. If the chunk is replaced meanwhile, the reply still
    // owns the old bytes.
    if ((range.empty() || ignore_range) && kind == Kind::Delay) {
      bytes_served += bytes.size();
      r.shared_body = it->second.bytes;
      return r;
    }
    // A copy, because the faults below change it and the stored chunk has to stay intact.
    std::string body = bytes;
    if (!range.empty() && !ignore_range) {
      auto parsed = parse_range(range);
      // A malformed range is answered like one that starts past the end. An empty chunk has no
      // valid start, so any range on it gets 416.
      if (!parsed || parsed->first >= bytes.size()) {
        Reply bad = Reply::error(416, "range_not_satisfiable", "range outside the chunk");
        bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return bad;
      }
      // For a chunk of 10 bytes, "bytes=2-100" is cut to 2-9, giving 9 - 2 + 1 = 8 bytes and the
      // header "bytes 2-9/10".
      auto last = std::min<std::uint64_t>(parsed->second, bytes.size() - 1);
      body = bytes.substr(parsed->first, last - parsed->first + 1);
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(parsed->first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(bytes.size()));
      // The header above still announces the full slice, so the client sees fewer bytes than
      // promised. Without a Range this fault changes nothing.
      if (kind == Kind::ShortSlice) body.resize(body.size() / 2);
    }
    // Alters one byte in the middle and keeps the length, so only a hash check can notice it.
    if (kind == Kind::CorruptByte && !body.empty()) body[body.size() / 2] ^= 0x5a;
    if (kind == Kind::ShortBody && !body.empty()) body.pop_back();
    if (kind == Kind::LongBody) body.push_back('!');
    // Counts the bytes after any damage, so a shortened body adds its shortened size.
    bytes_served += body.size();
    r.body = std::move(body);
    return r;
  }

  // Runs under `mutex`, as issue() requires. `version` is given for download tickets only; tickets
  // without it open the chunk routes but get 404 from the files route.
  Reply ticket_reply(json body, std::string version = {}) {
    auto ticket = issue();
    // The ticket serves as a key here before it is moved into the reply below.
    if (!version.empty() && body.contains("manifest"))
      issued_for[ticket] = {std::move(version), body["manifest"]};
    body["ticket"] = std::move(ticket);
    body["blockgw_url"] = url + url_suffix;
    body["expires_at"] = kExpires;
    return Reply::json(200, body);
  }

  // Under `mutex`: GET "{url}/files/{version}?t={ticket}", the bytes the
  // download ticket was issued for laid end to end, whole or one Range.
  Reply file_request(const LoggedRequest& req, const std::string& version) {
    // Requests here are not logged in `hits`, and chunk faults, holds and latency do not touch
    // them.
    std::lock_guard lock(mutex);
    auto ticket = query_param(req.query, "t").value_or("");
    auto ok = tickets.find(ticket);
    if (ok == tickets.end() || !ok->second)
      return Reply::error(401, "ticket_invalid", "ticket unknown or expired");
    auto it = issued_for.find(ticket);
    // A valid ticket used for another version gets 404 and not 401, because the ticket itself is
    // still accepted.
    if (it == issued_for.end() || it->second.version != version)
      return Reply::error(404, "not_found", "no such file for this ticket");
    const json& manifest = it->second.manifest;
    // The manifest is part of the key, so a version given a different manifest is assembled
    // afresh.
    auto key = version + " " + manifest.dump();
    // On first use this inserts a null entry. It stays null if a chunk turns out to be missing, so
    // the next request tries again.
    auto whole = assembled[key];
    if (!whole) {
      auto bytes = std::make_shared<std::string>();
      if (manifest.contains("size") && manifest["size"].is_number_unsigned())
        bytes->reserve(manifest["size"].get<std::uint64_t>());
      for (const auto& c : manifest.value("chunks", json::array())) {
        // A malformed entry yields an empty hash, which is never a key of `chunks`, and so ends in
        // the 404 below.
        auto hex = c.is_object() ? c.value("hash", std::string()) : std::string();
        auto chunk = chunks.find(hex);
        if (chunk == chunks.end() || now() < chunk->second.visible_from)
          return Reply::error(404, "not_found", "a chunk of the file is missing");
        *bytes += *chunk->second.bytes;
      }
      whole = bytes;
      assembled[key] = whole;
    }
    Reply r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.headers.emplace_back("Accept-Ranges", "bytes");
    auto range = req.header("Range");
    if (!range || ignore_range) {
      bytes_served += whole->size();
      // Moves only this local pointer; the cache keeps its own.
      r.shared_body = std::move(whole);
      return r;
    }
    auto parsed = parse_range(*range);
    if (!parsed || parsed->first >= whole->size()) {
      Reply bad = Reply::error(416, "range_not_satisfiable", "range outside the file");
      bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(whole->size()));
      return bad;
    }
    auto last = std::min<std::uint64_t>(parsed->second, whole->size() - 1);
    r.body = whole->substr(parsed->first, last - parsed->first + 1);
    bytes_served += r.body.size();
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(parsed->first) + "-" +
                                                std::to_string(last) + "/" +
                                                std::to_string(whole->size()));
    return r;
  }
};

Gateway::Gateway(ServiceDouble& service, ApiRoutes& api, Now now)
    : state_(std::make_shared<State>()), url_(service.base_url() + kPrefix) {
  // Tests may supply their own clock; otherwise steady time is used, which wall-clock changes do
  // not disturb.
  state_->now = now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); });
  state_->url = url_;
  // Needs the finished shared_ptr, so State cannot set it in its own constructor.
  state_->self = state_;
  state_->service = &service;
  state_->store = api.store();
  auto st = state_;

  for (const char* method : {"GET", "PUT"}) {
    service.on_pattern(method, kChunkPattern, [st](const LoggedRequest& req) {
      // The result is used without a check because this handler is registered for the same pattern
      // that is matched here.
      auto p = match_path(kChunkPattern, req.path);
      return st->chunk_request(req, (*p)[0]);
    });
  }
  service.on_pattern("GET", kFilesPattern, [st](const LoggedRequest& req) {
    return st->file_request(req, (*match_path(kFilesPattern, req.path))[0]);
  });

  // Routes that need the session's bearer token; the handler runs under
  // the gateway's lock.
  // A copy of the handle: the handlers never outlive what they read.
  auto routes = std::make_shared<ApiRoutes>(api);
  auto authorised = [st, routes](Route route, auto handler) {
    return [st, routes, route, handler](const LoggedRequest& req) -> Reply {
      // Authorisation comes first and outside the lock, so a refused request neither counts as a
      // route call nor uses up a scripted failure.
      if (auto refused = routes->refuse_unless_authorised(req)) return *refused;
      std::lock_guard lock(st->mutex);
      // Checked before the handler sees the body, so even a malformed request gets the scripted
      // failure.
      if (auto failed = st->route_failure(route)) return *failed;
      return handler(req);
    };
  };

  static constexpr const char* kSessions = "/v1/spaces/{}/upload-sessions";
  service.on_pattern(
      "POST", kSessions, authorised(Route::UploadSessions, [st](const LoggedRequest& req) {
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
        // so falls into the 400 below.
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array()) {
          return Reply::error(400, "bad_request", "hashes is required");
        }
        json missing = json::array();
        std::set<std::string> seen;
        for (const auto& h : body["hashes"]) {
          // One bad hash refuses the whole request, and no ticket is issued.
          if (!h.is_string() || !is_lower_hex64(h.get<std::string>())) {
            return Reply::error(400, "bad_request", "hashes must be chunk hashes");
          }
          auto hex = h.get<std::string>();
          auto it = st->chunks.find(hex);
          // A chunk that is stored but not yet visible is reported as missing, in line with what a
          // GET would say.
          bool held = it != st->chunks.end() && st->now() >= it->second.visible_from;
          // Each missing hash is named once, in request order: for [a, a, b] with b held, the
          // answer is [a].
          if (!held && seen.insert(hex).second) missing.push_back(hex);
        }
        return st->ticket_reply({{"missing", missing}});
      }));

  static constexpr const char* kTickets = "/v1/spaces/{}/download-tickets";
  service.on_pattern(
      "POST", kTickets, authorised(Route::DownloadTickets, [st](const LoggedRequest& req) {
        auto space = (*match_path(kTickets, req.path))[0];
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("version_id") || !body["version_id"].is_string()) {
          return Reply::error(400, "bad_request", "version_id is required");
        }
        // Left empty, it selects the version's own contents, whose key ends in a space: "s1 v1 "
        // as against "s1 v1 thumb".
        std::string rendition;
        if (body.contains("rendition")) {
          if (!body["rendition"].is_string())
            return Reply::error(400, "bad_request", "rendition must be text");
          rendition = body["rendition"].get<std::string>();
        }
        json manifest;
        {
          // The gateway's lock is already held here, which gives the required order. The scope
          // ends as soon as the manifest has been copied.
          std::lock_guard model(st->store->mutex);
          auto it = st->store->manifests.find(space + " " + body["version_id"].get<std::string>() +
                                              " " + rendition);
          if (it == st->store->manifests.end())
            return Reply::error(404, "not_found", "no such version");
          manifest = it->second;
        }
        // A rendition's ticket is also recorded under the version id, so the files route returns
        // the rendition's bytes for that version.
        return st->ticket_reply({{"manifest", std::move(manifest)}},
                                body["version_id"].get<std::string>());
      }));

  static constexpr const char* kIncoming = "/v1/spaces/{}/nodes/{}/incoming/download-ticket";
  // A manifest set here comes first; otherwise the node's announcement as
  // the REST routes hold it (gone once withdrawn, landed or deleted).
  service.on_pattern("POST", kIncoming,
                     authorised(Route::IncomingTicket, [st, routes](const LoggedRequest& req) {
                       auto p = *match_path(kIncoming, req.path);
                       auto it = st->incoming.find(p[0] + " " + p[1]);
                       // No version is passed on, so these tickets fetch chunks but not whole
                       // files.
                       if (it != st->incoming.end())
                         return st->ticket_reply({{"manifest", it->second}});
                       auto announced = routes->incoming_manifest(p[0], p[1]);
                       if (!announced) return Reply::error(404, "not_found", "no upload in flight");
                       return st->ticket_reply({{"manifest", std::move(*announced)}});
                     }));
}

Gateway::~Gateway() = default;

std::string Gateway::url() const { return url_; }

std::string Gateway::store(const std::string& bytes) { return store_after(bytes, {}); }

// Makes the chunk visible to clients only after the given time. Storing the same bytes again
// replaces that time, so a visible chunk can be hidden again.
std::string Gateway::store_after(const std::string& bytes, std::chrono::milliseconds after) {
  auto hex = hash_hex(bytes);
  auto shared = std::make_shared<const std::string>(bytes);
  std::lock_guard lock(state_->mutex);
  state_->chunks[hex] = {std::move(shared),
                         after.count() > 0 ? state_->now() + after : TimePoint{}};
  return hex;
}

// Also returns chunks that clients cannot see yet.
std::optional<std::string> Gateway::chunk(const std::string& hex) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->chunks.find(hex);
  if (it == state_->chunks.end()) return std::nullopt;
  return *it->second.bytes;
}

std::size_t Gateway::chunk_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->chunks.size();
}

// The key ends with a space and an empty rendition name, which is what the ticket route builds
// when none is asked for. An earlier manifest is replaced.
void Gateway::add_version(const std::string& space, const std::string& version, json manifest) {
  std::lock_guard lock(state_->mutex);
  std::lock_guard model(state_->store->mutex);
  state_->store->manifests[space + " " + version + " "] = std::move(manifest);
}

void Gateway::add_rendition(const std::string& space, const std::string& version,
                            const std::string& kind, json manifest) {
  std::lock_guard lock(state_->mutex);
  std::lock_guard model(state_->store->mutex);
  state_->store->manifests[space + " " + version + " " + kind] = std::move(manifest);
}

void Gateway::remove_rendition(const std::string& space, const std::string& version,
                               const std::string& kind) {
  std::lock_guard lock(state_->mutex);
  std::lock_guard model(state_->store->mutex);
  state_->store->manifests.erase(space + " " + version + " " + kind);
}

// An empty `kind` finds what add_version stored; the result is a copy.
std::optional<json> Gateway::manifest(const std::string& space, const std::string& version,
                                      const std::string& kind) const {
  std::lock_guard lock(state_->mutex);
  std::lock_guard model(state_->store->mutex);
  auto it = state_->store->manifests.find(space + " " + version + " " + kind);
  if (it == state_->store->manifests.end()) return std::nullopt;
  return it->second;
}

// Changes the URL in tickets handed out from now on, but not what url() returns.
void Gateway::hand_out_url_suffix(std::string suffix) {
  std::lock_guard lock(state_->mutex);
  state_->url_suffix = std::move(suffix);
}

std::uint64_t Gateway::bytes_served() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes_served;
}

// Takes precedence over an announcement held by the REST routes until clear_incoming removes it.
void Gateway::set_incoming(const std::string& space, const std::string& node, json manifest) {
  std::lock_guard lock(state_->mutex);
  state_->incoming[space + " " + node] = std::move(manifest);
}

void Gateway::clear_incoming(const std::string& space, const std::string& node) {
  std::lock_guard lock(state_->mutex);
  state_->incoming.erase(space + " " + node);
}

// Lays the chunks end to end: lengths 10 and 5 give offsets 0 and 10 and a size of 15. No chunks
// gives a size of 0.
json Gateway::manifest_of(const std::vector<std::string>& chunks) const {
  std::lock_guard lock(state_->mutex);
  json list = json::array();
  std::uint64_t offset = 0;
  for (const auto& hex : chunks) {
    // at() throws std::out_of_range for a hash that has not been stored.
    auto len = state_->chunks.at(hex).bytes->size();
    list.push_back({{"hash", hex}, {"offset", offset}, {"len", len}});
    offset += len;
  }
  return {{"algo", "fastcdc-v1"}, {"size", offset}, {"chunks", list}};
}

// The ticket is not tied to a version, so it is good for chunks but not for the files route.
std::string Gateway::issue_ticket() {
  std::lock_guard lock(state_->mutex);
  return state_->issue();
}

// Affects existing tickets only; a client that asks for a new one can carry on.
void Gateway::expire_tickets() {
  std::lock_guard lock(state_->mutex);
  for (auto& [ticket, accepted] : state_->tickets) accepted = false;
}

std::size_t Gateway::tickets_issued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

void Gateway::ignore_range(bool ignore) {
  std::lock_guard lock(state_->mutex);
  state_->ignore_range = ignore;
}

// An empty `hex` applies to every chunk. Faults under one key wait in line, so the next starts
// when the one before is used up.
void Gateway::fault(const std::string& hex, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[hex].push_back(std::move(fault));
}

// A route has at most one scripted failure, so a second call replaces the first.
void Gateway::fail_route(Route route, unsigned status, std::size_t times) {
  std::lock_guard lock(state_->mutex);
  state_->route_faults[route] = {status, times};
}

// Leaves holds and latency as they are; those have their own calls.
void Gateway::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
  state_->route_faults.clear();
}

std::vector<Gateway::Hit> Gateway::hits() const {
  std::lock_guard lock(state_->mutex);
  return state_->hits;
}

// An empty `hex` counts requests for any chunk, including ones that were refused.
std::size_t Gateway::count(const std::string& method, const std::string& hex) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(
      state_->hits.begin(), state_->hits.end(),
      [&](const Hit& h) { return h.method == method && (hex.empty() || h.hash == hex); }));
}

std::size_t Gateway::route_calls(Route route) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->route_calls.find(route);
  return it == state_->route_calls.end() ? 0 : it->second;
}

std::size_t Gateway::gets(const std::string& hex, bool ranged) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->hits.begin(), state_->hits.end(), [&](const Hit& h) {
        return h.method == "GET" && (hex.empty() || h.hash == hex) && h.ranged() == ranged;
      }));
}

void Gateway::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(state_->mutex);
  state_->latency = latency;
}

std::size_t Gateway::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

std::size_t Gateway::max_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_in_flight;
}

// Restarts from the current count and not from zero, because replies still under way remain part
// of the next peak.
void Gateway::reset_max_in_flight() {
  std::lock_guard lock(state_->mutex);
  state_->max_in_flight = state_->in_flight;
}

// Calling this again during a hold keeps the same gate, so a single release lets everything go.
void Gateway::hold_gets() {
  std::lock_guard lock(state_->mutex);
  if (state_->held_gets.empty()) {
    state_->held_gets = "gateway-held-gets-" + std::to_string(++state_->holds);
  }
}

void Gateway::release_gets() {
  std::string gate;
  {
    std::lock_guard lock(state_->mutex);
    // Clearing the name first means that GETs arriving from here on are not held.
    gate = std::exchange(state_->held_gets, std::string());
  }
  // Opened after the lock is released, because replies that finish take the same mutex to lower
  // in_flight.
  if (!gate.empty()) state_->service->open_gate(gate);
}

// Holds the answers and not the uploads: a chunk put meanwhile is stored and can be fetched at
// once.
void Gateway::hold_puts() {
  std::lock_guard lock(state_->mutex);
  if (!state_->put_gate.empty()) return;
  state_->put_gate = "gateway-puts-held-" + std::to_string(++state_->put_holds);
}

void Gateway::release_puts() {
  std::string gate;
  {
    std::lock_guard lock(state_->mutex);
    gate = std::exchange(state_->put_gate, std::string());
  }
  // The double is reached through a plain pointer, so it must still exist when a hold is released.
  if (!gate.empty()) state_->service->open_gate(gate);
}

}  // namespace ostravane_testing
