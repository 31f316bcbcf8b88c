// Sending an upload's chunks: the upload session that names what the
// service lacks, and the chunk uploads through the block gateway.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/tickets.hpp"

namespace ostravane_sync {

using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;

void readable_order(std::vector<ChunkRef>& chunks) {
  if (chunks.size() < 3) return;
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const ChunkRef& a, const ChunkRef& b) { return a.offset < b.offset; });
  const auto& last = chunks.back();
  const std::uint64_t end = last.offset + last.len;
  const std::uint64_t tail_from = end > kReadableTail ? end - kReadableTail : 0;
  // The first chunk stays; the chunks ending in the last MiB come next.
  std::stable_partition(chunks.begin() + 1, chunks.end(),
                        [tail_from](const ChunkRef& c) { return c.offset + c.len > tail_from; });
}

boost::asio::awaitable<Result<std::uint64_t>> SyncEngine::send_chunks(
    id::SpaceId space, Manifest manifest, std::filesystem::path staged,
    std::optional<id::NodeId> node, std::shared_ptr<Transfer> transfer) {
  return send_chunks_with(shared_from_this(), std::move(space), std::move(manifest),
                          std::move(staged), std::move(node), std::move(transfer));
}

boost::asio::awaitable<Result<std::uint64_t>> SyncEngine::send_chunks_with(
    std::shared_ptr<SyncEngine> self, id::SpaceId space, Manifest manifest,
    std::filesystem::path staged, std::optional<id::NodeId> node,
    std::shared_ptr<Transfer> transfer) {
  const auto hashes = manifest.unique_hashes();
  if (hashes.empty()) co_return std::uint64_t{0};

  std::set<ChunkHash> missing;
  std::optional<ostravane_types::model::UploadSession> first;
  for (std::size_t at = 0; at < hashes.size(); at += kHashesPerSession) {
    const auto stop = std::min(hashes.size(), at + kHashesPerSession);
    ostravane_types::model::UploadSessionRequest request;
    request.hashes.assign(hashes.begin() + static_cast<std::ptrdiff_t>(at),
                          hashes.begin() + static_cast<std::ptrdiff_t>(stop));
    auto ask = ostravane_apiclient::upload_session(self->api_, space, std::move(request));
    auto session = co_await std::move(ask);
    if (!session) co_return std::unexpected(session.error());
    missing.insert(session->missing.begin(), session->missing.end());
    if (!first) first = std::move(*session);
  }

  // Each missing chunk once, at its first place in the file.
  std::vector<ChunkRef> send;
  std::uint64_t uploaded = 0;
  for (const auto& chunk : manifest.chunks) {
    if (missing.erase(chunk.hash) == 0) continue;
    send.push_back(chunk);
    uploaded += chunk.len;
  }
  readable_order(send);
  if (send.empty()) co_return std::uint64_t{0};

  const std::uint64_t size = manifest.size;
  const std::uint64_t held = size > uploaded ? size - uploaded : 0;
  if (transfer) transfer->progress(held, size);
  auto delegate = self->delegate_;
  // A chunk upload can report after its attempt was dropped and the job
  // ended (the answer came as the attempt was let go of): the ended
  // transfer refuses it, and the delegate hears nothing of it either.
  auto report = [delegate, transfer, node, held, size](std::uint64_t sent, std::uint64_t) {
    const std::uint64_t done = std::min(size, held + sent);
    if (transfer && !transfer->progress(done, size)) return;
    if (node && delegate) delegate->transfer_progress(*node, done, size);
  };
  // Every argument a named local: no temporary lives across the co_await.
  ostravane_blockclient::BlockTicket ticket{first->blockgw_url, first->ticket};
  auto tickets = provider(self->api_, space, std::nullopt);
  ostravane_blockclient::Progress progress = std::move(report);
  auto upload =
      self->blocks_.upload_from_file(std::move(staged), std::move(send), std::move(ticket),
                                     std::move(tickets), std::move(progress));
  auto stored = co_await std::move(upload);
  if (!stored) co_return std::unexpected(stored.error());
  co_return uploaded;
}

}  // namespace ostravane_sync
