#pragma once
// The client of the block gateway, the service's endpoint for chunk
// contents. Chunks go down as whole chunks or byte ranges and up as whole
// chunks, to "{ticket url}/chunks/{hash}" with the ticket as the query
// parameter "t":
//
//   GET  whole chunk            any 2xx; the body is the chunk
//   GET  Range: bytes=s-(e-1)   206 with exactly the slice, or another 2xx
//                               with the whole chunk
//   PUT  the chunk's bytes      any 2xx; the reply body is not read
//
// Every chunk transfer runs under one policy (with_retry): 401 renews the
// ticket once and tries again at once; 429, 5xx, send and body-read
// failures and wrong downloaded bytes are retried after 200 ms, 400 ms,
// 800 ms and 1.6 s, five attempts in all; any other status is final and
// mapped through CoreError::from_http. Every downloaded chunk is checked
// against its length and hash, and a body is read no further than the
// length it should have. Bytes are paced by the client's Limits.
//
// A BlockClient is a handle: copies share the HTTP client (its own
// transport instance, separate from the API client's, keeping at most 16
// idle connections) and the Limits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_blockclient/pacer.hpp"
#include "ostravane_blockclient/ticket.hpp"
#include "ostravane_cache/cache.hpp"
#include "ostravane_http/client.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/manifest.hpp"

namespace ostravane_blockclient {

using ostravane_cache::Bytes;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;

// Progress of a download or upload: bytes of finished chunks, and the
// total. Called from whichever chunk finished, so two calls may arrive out
// of order. May be empty.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What an attempt that did not deliver asks for.
struct Setback {
  enum class Kind {
    Retry,  // after the next delay, while attempts are left
    Renew,  // a fresh ticket, then at once (once per transfer)
    Fail,   // nothing more: `error` is the transfer's error
  };
  Kind kind = Kind::Fail;
  CoreError error = CoreError::other("");

  static Setback retry(CoreError e) { return {Kind::Retry, std::move(e)}; }
  static Setback renew() { return {Kind::Renew, CoreError::unauthorized("")}; }
  static Setback fail(CoreError e) { return {Kind::Fail, std::move(e)}; }
};

// One attempt's outcome: the value, or a setback.
template <class T>
using Attempt = std::variant<T, Setback>;
template <class T>
using AttemptFn = std::function<boost::asio::awaitable<Attempt<T>>(BlockTicket)>;

// The gateway's answer outside 2xx: 401 asks for a renewal; 429 and 500 to
// 599 are retried as the server error (code "blockgw", the status and its
// reason phrase as message); any other status is final (nothing here: the
// caller reads the error body).
std::optional<Setback> classify(std::uint16_t status);

// "503 Service Unavailable"; the number alone for a status without a
// standard phrase.
std::string status_text(std::uint16_t status);

// Reads a response body, pacing it on `pacer`: without a cap (read once,
// at the start) the body is taken as it comes; with one, each piece the
// transport delivers books a slot as it is taken, and the body is handed
// over only once the last slot has ended. A reader whose booked slots run
// more than 100 ms ahead of the clock sleeps (the transfer paused, so the
// connection is held back too) until they are 50 ms ahead: one wait per
// batch of pieces, and a late wake-up loses nothing while slots are still
// booked ahead. A read abandoned meanwhile gives back the time of its
// slots not yet reached. Reading stops as soon as
// the body is longer than `limit`: the bytes read so far (limit + 1 or
// more) are returned, and the caller sees a wrong length. A failed read is
// the transport's network error (its text without URL queries).
boost::asio::awaitable<Result<Bytes>> read_body_paced(ostravane_http::Response& response,
                                                      Pacer& pacer, std::size_t limit);

// A chunk no longer than the chunker makes (8 MiB); else the integrity
// error "chunk {hex} claims {len} bytes, more than the largest chunk
// (8388608 bytes)". Downloads and uploads check every chunk of the list
// before their first request, and each GET checks its chunk before it is
// sent, so no body read runs past that length and one more byte.
Result<void> within_largest_chunk(const ChunkRef& chunk);

// Exactly `len` bytes of an open file from `offset`, read positionally (no
// shared file position), again after short and interrupted reads. The end
// of the file before `len` bytes is the io error "unexpected end of file".
// Blocks.
Result<Bytes> read_at(int fd, std::uint64_t offset, std::uint64_t len);

// The target of the block client's lines in the core's log. No line
// carries a ticket.
inline constexpr std::string_view kLogTarget = "ostravane_blockclient";

class ChunkSource;

class BlockClient {
 public:
  // The caps start from OSTRAVANE_UPLOAD_LIMIT and OSTRAVANE_DOWNLOAD_LIMIT
  // (parse_rate; unset or refused: no cap). Runs on `rt` and its clock.
  explicit BlockClient(ostravane_runtime::Runtime& rt);

  // The transfer policy; copies made later carry the values they had.
  std::chrono::milliseconds retry_base{200};  // doubled for each further retry
  std::size_t concurrency = 8;                // chunk transfers of one file at once
  std::uint32_t max_attempts = 5;             // of one chunk, the first included
  // Time one attempt may take on top of what its bytes need at the current
  // download cap; an attempt over it is retried as a network failure. Zero
  // for no limit.
  Clock::duration attempt_limit = std::chrono::seconds(120);

  const std::shared_ptr<Limits>& limits() const { return limits_; }
  ostravane_runtime::Runtime& runtime() const { return *rt_; }
  ostravane_http::Client& http() const { return *http_; }

  // A fetcher of one version's chunks for content readers, sharing this
  // client, with `ticket` in force and `provider` to renew it.
  std::shared_ptr<ChunkSource> chunk_source(BlockTicket ticket,
                                            std::shared_ptr<TicketProvider> provider) const;

  // Fetches `chunks` into `cache`, `concurrency` at a time in list order.
  // A chunk gives its transfer slot back once its bytes are in and checked,
  // so the next request starts while it is written and synced; at most
  // `concurrency` more chunks wait on the cache that way.
  // The first chunk that fails ends the download with its error: the others
  // are abandoned (their pacer waits given back) and none starts; chunks
  // stored stay stored. A failed cache write is an io error, not retried.
  boost::asio::awaitable<Result<void>> download(std::shared_ptr<ostravane_cache::Cache> cache,
                                                std::vector<ChunkRef> chunks, BlockTicket ticket,
                                                std::shared_ptr<TicketProvider> provider,
                                                Progress progress = {}) const;

  // Stores `chunks` of the staged file at `path` in the gateway, as
  // download does. Each chunk is read and hashed first: a chunk that no
  // longer matches fails the upload with the integrity error "file changed
  // while uploading" and is not sent. Then it waits while uploads are
  // paused, waits for its slot on the upload pacer, and is sent (the same
  // bytes on every attempt).
  boost::asio::awaitable<Result<void>> upload_from_file(std::filesystem::path path,
                                                        std::vector<ChunkRef> chunks,
                                                        BlockTicket ticket,
                                                        std::shared_ptr<TicketProvider> provider,
                                                        Progress progress = {}) const;

  // Runs one chunk transfer under the retry and renewal policy: each
  // attempt gets the ticket in force. Defined for Bytes and std::monostate.
  template <class T>
  boost::asio::awaitable<Result<T>> with_retry(std::shared_ptr<TicketHolder> holder,
                                               AttemptFn<T> attempt) const;

  // One GET of a whole chunk, verified by length and hash.
  boost::asio::awaitable<Attempt<Bytes>> get_chunk(BlockTicket ticket, ChunkRef chunk) const;
  // One GET of bytes [start, end) of a chunk (clamped already, start < end).
  boost::asio::awaitable<Attempt<Bytes>> get_range(BlockTicket ticket, ChunkRef chunk,
                                                   std::uint32_t start, std::uint32_t end) const;
  // One PUT of a chunk's bytes.
  boost::asio::awaitable<Attempt<std::monostate>> put_chunk(
      BlockTicket ticket, ChunkHash hash, std::shared_ptr<const Bytes> bytes) const;

 private:
  ostravane_runtime::Runtime* rt_;
  std::shared_ptr<ostravane_http::Client> http_;
  std::shared_ptr<Limits> limits_;
};

// The chunk URL of a ticket: "{url}/chunks/{hex}?t={form-encoded ticket}".
std::string chunk_url(const BlockTicket& ticket, const ChunkHash& hash);

}  // namespace ostravane_blockclient
