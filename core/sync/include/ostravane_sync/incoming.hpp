#pragma once
// Reading a teammate's first upload while it is still arriving: the watch
// that asks the service whether the upload goes on, and the fetcher that
// waits for chunks the gateway does not hold yet.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_runtime/clock.hpp"
#include "ostravane_sync/clocks.hpp"
#include "ostravane_sync/reader.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_sync {

// An announcement whose last progress report is older than this has stalled.
inline constexpr std::chrono::seconds kIncomingStallLimit{90};

// Why an upload being read still counts as alive: its announcement is fresh,
// or the node has a head version now (which need not be this upload).
struct Liveness {
  bool landed = false;
  std::string name;  // the node's name, for the messages of later checks
};

// Whether the upload behind a pseudo version still runs.
class UploadWatch {
 public:
  virtual ~UploadWatch() = default;
  virtual boost::asio::awaitable<Result<Liveness>> alive() = 0;
};

// The liveness decision over a node record as the service gives it, at
// `now_ms` wall-clock milliseconds.
Result<Liveness> liveness_of(const ostravane_types::model::NodeInfo& node,
                             const ostravane_types::hash::ChunkHash& manifest_hash,
                             std::int64_t now_ms);

// "{name} is being uploaded again; open it again": another upload of the file.
CoreError uploaded_again(const std::string& name);

// Asks the service for the node record, one request per call.
class ServerWatch final : public UploadWatch {
 public:
  ServerWatch(ostravane_apiclient::ApiClient api, ostravane_types::id::SpaceId space,
              ostravane_types::id::NodeId node, ostravane_types::hash::ChunkHash manifest_hash,
              WallClock wall_ms = {});
  boost::asio::awaitable<Result<Liveness>> alive() override;

 private:
  ostravane_apiclient::ApiClient api_;
  ostravane_types::id::SpaceId space_;
  ostravane_types::id::NodeId node_;
  ostravane_types::hash::ChunkHash manifest_hash_;
  WallClock wall_ms_;
};

// Retries a chunk the inner fetcher answers as not found every
// `retry_interval`, asking the watch once `alive_check_after` of waiting has
// passed since the start or the last check. Other answers come back at once.
// A watch that is alive only through a head version twice in one wait ends
// it with the "being uploaded again" conflict: the chunk being waited for
// belongs to an upload that will not finish.
class WaitingFetcher final : public ChunkFetcher {
 public:
  static constexpr std::chrono::milliseconds kRetryInterval{250};
  static constexpr std::chrono::seconds kAliveCheckAfter{5};

  WaitingFetcher(std::shared_ptr<ChunkFetcher> inner, std::shared_ptr<UploadWatch> watch,
                 std::shared_ptr<ostravane_runtime::Clock> clock,
                 ostravane_runtime::Clock::duration retry_interval = kRetryInterval,
                 ostravane_runtime::Clock::duration alive_check_after = kAliveCheckAfter);

  boost::asio::awaitable<Result<ostravane_cache::Bytes>> get(ChunkRef chunk) override;
  boost::asio::awaitable<Result<ostravane_cache::Bytes>> get_slice(ChunkRef chunk,
                                                                   std::uint32_t start,
                                                                   std::uint32_t end) override;

 private:
  boost::asio::awaitable<Result<ostravane_cache::Bytes>> wait_for(ChunkRef chunk, bool slice,
                                                                  std::uint32_t start,
                                                                  std::uint32_t end);

  std::shared_ptr<ChunkFetcher> inner_;
  std::shared_ptr<UploadWatch> watch_;
  std::shared_ptr<ostravane_runtime::Clock> clock_;
  ostravane_runtime::Clock::duration retry_interval_;
  ostravane_runtime::Clock::duration alive_check_after_;
};

}  // namespace ostravane_sync
