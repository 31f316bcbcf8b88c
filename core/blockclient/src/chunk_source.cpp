/*
 * Runs chunk reads through with_retry: the lambda captures its own copy of the client handle and
 * receives the ticket for each attempt as its argument.
 */
#include "ostravane_blockclient/chunk_source.hpp"

#include <algorithm>

namespace ostravane_blockclient {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result<Bytes>> empty_slice() { co_return Bytes{}; }

}  // namespace

asio::awaitable<Result<Bytes>> ChunkSource::get(ChunkRef chunk) const {
  auto client = client_;
  return client_.with_retry<Bytes>(holder_, [client, chunk](BlockTicket ticket) {
    return client.get_chunk(std::move(ticket), chunk);
  });
}

asio::awaitable<Result<Bytes>> ChunkSource::get_slice(ChunkRef chunk, std::uint32_t start,
                                                      std::uint32_t end) const {
  auto s = std::min(start, chunk.len);
  auto e = std::min(end, chunk.len);
  // For a chunk of 100 bytes, [90, 200) becomes [90, 100), while [150, 200) becomes the empty
  // [100, 100).
  if (s >= e) return empty_slice();
  auto client = client_;
  return client_.with_retry<Bytes>(holder_, [client, chunk, s, e](BlockTicket ticket) {
    return client.get_range(std::move(ticket), chunk, s, e);
  });
}

}  // namespace ostravane_blockclient
