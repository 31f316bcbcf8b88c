#pragma once
// The block gateway on a ServiceDouble, at its own base URL as the service
// hands it out ("{service}/blockgw"), and the REST routes that hand out its
// tickets.
//
// Gateway: GET and PUT "{url}/chunks/{64 hex digits}?t={ticket}". A PUT
// stores its body when the body's BLAKE3 digest (the C library's own, not
// the client's wrapper) is the hash of the path, else 400. A GET serves the
// chunk (404 when absent); with "Range: bytes=a-b" it answers 206 with that
// part and Content-Range, unless ranges are switched off. A ticket must be
// one the routes issued and not expired, else 401.
//
// GET "{url}/files/{version}?t={ticket}" serves the file a download ticket
// was issued for (the chunks of its manifest end to end, whole or one
// "Range: bytes=a-b" / "bytes=a-"), only for the version the ticket names:
// the stand-in for the gateway's streaming and preview URLs.
//
// REST (bearer token checked through ApiRoutes):
//   POST /v1/spaces/{space}/upload-sessions       {"hashes": [...]}: the
//        hashes the store lacks (in request order, each once), a ticket;
//   POST /v1/spaces/{space}/download-tickets      {"version_id", "rendition"?}:
//        the registered manifest and a ticket, else 404;
//   POST /v1/spaces/{space}/nodes/{node}/incoming/download-ticket: the
//        manifest of the upload in flight (one given to `set_incoming`,
//        else the node's announcement, ApiRoutes::incoming_manifest) and a
//        ticket, else 404.
//
// Faults are switched per chunk (or for every chunk) and per REST route;
// each applies to its next `times` requests, or to all when `times` is 0.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class Gateway {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // What "now" is for chunks that appear later (a test's manual clock, or
  // the steady clock).
  using Now = std::function<TimePoint()>;

  enum class Route { UploadSessions, DownloadTickets, IncomingTicket };

  struct Fault {
    enum class Kind {
      Status,       // answer `status` with the error envelope
      ShortSlice,   // a 206 with half the bytes asked for
      CorruptByte,  // the right length, its middle byte changed
      ShortBody,    // one byte fewer than the chunk (or part)
      LongBody,     // one byte more
      Endless,      // 200 with a body that never ends
      Delay,        // the normal answer after `delay`, or once `gate` opens
    };
    Kind kind = Kind::Status;
    unsigned status = 0;
    // Any answer waits for these first (Delay: the normal answer).
    std::chrono::milliseconds delay{0};
    std::string gate;
    std::size_t times = 0;  // 0: every request from now on

    static Fault with_status(unsigned status, std::size_t times = 0);
    static Fault of(Kind kind, std::size_t times = 0);
    static Fault delayed(std::chrono::milliseconds delay, std::string gate = {},
                         std::size_t times = 0);
  };

  // One chunk request as the gateway saw it.
  struct Hit {
    std::string method;
    std::string hash;    // hex digits of the path
    std::string query;   // raw
    std::string ticket;  // the query's "t", form-decoded
    std::string range;   // the Range header, empty when none
    unsigned status = 0;
    // A GET of part of a chunk (with a Range header), not of the whole.
    bool ranged() const { return !range.empty(); }
  };

  Gateway(ServiceDouble& service, ApiRoutes& api, Now now = {});
  ~Gateway();
  // A handle: copies share the state.
  Gateway(const Gateway&) = default;
  Gateway& operator=(const Gateway&) = default;

  std::string url() const;

  // ---- The chunk store -----------------------------------------------
  // Stores the bytes; their hash in hex.
  std::string store(const std::string& bytes);
  // Stores them as a chunk that is served only from `after` on.
  std::string store_after(const std::string& bytes, std::chrono::milliseconds after);
  std::optional<std::string> chunk(const std::string& hex) const;
  std::size_t chunk_count() const;
  static std::string hash_hex(const std::string& bytes);

  // ---- What the ticket routes know ----------------------------------------
  // `manifest` as the service writes it: {"algo", "size", "chunks"}.
  void add_version(const std::string& space, const std::string& version, nlohmann::json manifest);
  void add_rendition(const std::string& space, const std::string& version, const std::string& kind,
                     nlohmann::json manifest);
  // The ticket route answers 404 for that rendition again.
  void remove_rendition(const std::string& space, const std::string& version,
                        const std::string& kind);
  // The manifest the ticket route holds ("" kind: the version's own).
  std::optional<nlohmann::json> manifest(const std::string& space, const std::string& version,
                                         const std::string& kind) const;
  void set_incoming(const std::string& space, const std::string& node, nlohmann::json manifest);
  void clear_incoming(const std::string& space, const std::string& node);
  // A manifest of `chunks` (each stored) laid end to end.
  nlohmann::json manifest_of(const std::vector<std::string>& chunks) const;

  // ---- Tickets -------------------------------------------------------------
  // A fresh ticket, as the routes would issue it. Tickets hold characters
  // that form encoding changes ("+", "/", " ").
  std::string issue_ticket();
  // Every ticket issued so far is refused from now on.
  void expire_tickets();
  std::size_t tickets_issued() const;

  // ---- Switches --------------------------------------------------------------
  // Tickets hand out the gateway's URL with this appended ("//": a base
  // with trailing slashes, as some services write it).
  void hand_out_url_suffix(std::string suffix);
  // When set, Range headers are ignored and GET answers 200 with the chunk.
  void ignore_range(bool ignore);
  // For one chunk, or for every chunk when `hex` is empty. Faults of one
  // chunk come before those of every chunk; each list in the order given.
  void fault(const std::string& hex, Fault fault);
  // Status 0 closes the connection instead of answering.
  void fail_route(Route route, unsigned status, std::size_t times = 0);
  void clear_faults();
  // While held, the answer of every chunk PUT waits (its chunk already
  // stored) until release_puts: an upload stays running while a test
  // pauses or cancels it. GETs are not held.
  void hold_puts();
  void release_puts();

  // ---- Counters and the log ------------------------------------------------
  std::vector<Hit> hits() const;
  // Chunk requests of that method ("GET", "PUT"), for one chunk or all.
  std::size_t count(const std::string& method, const std::string& hex = {}) const;
  std::size_t route_calls(Route route) const;
  // Body bytes of the chunk and file GETs answered with content.
  std::uint64_t bytes_served() const;
  // GETs of one chunk (or of all), whole (no Range header) or ranged.
  std::size_t gets(const std::string& hex, bool ranged) const;

  // ---- Latency and the in-flight gauge -----------------------------------
  // Every chunk request waits this long (real time) before its answer, on
  // top of any fault's delay.
  void set_latency(std::chrono::milliseconds latency);
  // Chunk requests received and not yet answered (or given up), now and at
  // most since the start or the last reset.
  std::size_t in_flight() const;
  std::size_t max_in_flight() const;
  void reset_max_in_flight();

  // ---- Holding chunk GETs ---------------------------------------------------
  // While held, every chunk GET that arrives waits for its answer (on top of
  // any latency) until release_gets; a client that gives up meanwhile is
  // noticed like any other. PUTs are not held.
  void hold_gets();
  // Lets every held GET go on; later GETs are answered at once.
  void release_gets();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string url_;
};

}  // namespace ostravane_testing
