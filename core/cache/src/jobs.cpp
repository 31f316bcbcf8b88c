/*
 * Runs blocking cache calls on the runtime's pool so that coroutines can await them. Each function
 * moves its arguments into a lambda and passes that to `on_pool`, whose awaitable it returns. The
 * lambda shares ownership of the cache, which therefore lives at least as long as the job's lambda
 * does.
 */
#include "ostravane_cache/jobs.hpp"

#include "ostravane_runtime/on_pool.hpp"
#include "ostravane_runtime/runtime.hpp"

namespace ostravane_cache {

using ostravane_runtime::on_pool;

boost::asio::awaitable<Result<CachedChunks>> read_cached(ostravane_runtime::Runtime& rt,
                                                         std::shared_ptr<Cache> cache,
                                                         std::vector<ChunkRef> refs) {
  // Captured by value because this function returns before the result is awaited, and its
  // parameters end with it.
  return on_pool<CachedChunks>(rt, [cache = std::move(cache), refs = std::move(refs)] {
    CachedChunks out;
    out.reserve(refs.size());
    for (const auto& ref : refs) {
      auto bytes = cache->get(ref.hash);
      // A failed read becomes an empty entry, so one bad chunk does not lose the others.
      out.emplace_back(ref, bytes ? std::move(*bytes) : std::nullopt);
    }
    return Result<CachedChunks>(std::move(out));
  });
}

boost::asio::awaitable<Result<void>> assemble_on_pool(ostravane_runtime::Runtime& rt,
                                                      std::shared_ptr<Cache> cache,
                                                      Manifest manifest,
                                                      std::filesystem::path dest) {
  return on_pool<void>(rt, [cache = std::move(cache), manifest = std::move(manifest),
                            dest = std::move(dest)] { return cache->assemble(manifest, dest); });
}

boost::asio::awaitable<Result<void>> assemble_following_on_pool(
    ostravane_runtime::Runtime& rt, std::shared_ptr<Cache> cache, Manifest manifest,
    std::filesystem::path dest, std::shared_ptr<const Arrivals> arrivals) {
  return on_pool<void>(rt, [cache = std::move(cache), manifest = std::move(manifest),
                            dest = std::move(dest), arrivals = std::move(arrivals)] {
    // Holds its pool thread while waiting for chunks still to be stored or for `settle`.
    return cache->assemble_following(manifest, dest, *arrivals);
  });
}

}  // namespace ostravane_cache
