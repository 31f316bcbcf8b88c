#pragma once
// The chunk fetcher of one version for content readers: single chunks, or
// byte ranges of single chunks, on demand, through the block client's
// policy (renewal once per request, retries, verification, the download
// pacer). It keeps nothing it fetched.

#include <cstdint>
#include <memory>

#include "ostravane_blockclient/block_client.hpp"

namespace ostravane_blockclient {

class ChunkSource {
 public:
  ChunkSource(BlockClient client, std::shared_ptr<TicketHolder> holder)
      : client_(std::move(client)), holder_(std::move(holder)) {}

  // The chunk's bytes, checked against its length and hash. A chunk the
  // gateway does not hold is the not-found error.
  boost::asio::awaitable<Result<Bytes>> get(ChunkRef chunk) const;

  // Bytes [start, end) of the chunk, both cut to its length; an empty range
  // gives no bytes and sends nothing. A 206 must carry exactly the range
  // (it is not hashed); a gateway that answers with the whole chunk has it
  // checked and cut.
  boost::asio::awaitable<Result<Bytes>> get_slice(ChunkRef chunk, std::uint32_t start,
                                                  std::uint32_t end) const;

 private:
  BlockClient client_;
  std::shared_ptr<TicketHolder> holder_;
};

}  // namespace ostravane_blockclient
