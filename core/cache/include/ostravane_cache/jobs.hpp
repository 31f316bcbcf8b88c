#pragma once
// The cache's work as blocking-pool jobs for asynchronous callers: each is
// one job whose result is awaited. A job that fails as such (it threw, or its
// task was cancelled before it ran) gives the plain-message error.

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_cache/cache.hpp"

namespace ostravane_runtime {
class Runtime;
}

namespace ostravane_cache {

// Each reference with its cached bytes, in input order; a chunk that is not
// cached, or whose read fails, has none.
using CachedChunks = std::vector<std::pair<ChunkRef, std::optional<Bytes>>>;

boost::asio::awaitable<Result<CachedChunks>> read_cached(ostravane_runtime::Runtime& rt,
                                                         std::shared_ptr<Cache> cache,
                                                         std::vector<ChunkRef> refs);

// Cache::assemble on the blocking pool.
boost::asio::awaitable<Result<void>> assemble_on_pool(ostravane_runtime::Runtime& rt,
                                                      std::shared_ptr<Cache> cache,
                                                      Manifest manifest,
                                                      std::filesystem::path dest);

// Cache::assemble_following on the blocking pool.
boost::asio::awaitable<Result<void>> assemble_following_on_pool(
    ostravane_runtime::Runtime& rt, std::shared_ptr<Cache> cache, Manifest manifest,
    std::filesystem::path dest, std::shared_ptr<const Arrivals> arrivals);

}  // namespace ostravane_cache
