#pragma once
// Host objects lent to the core, by odd handle.
//
// A `HandleMap` gives each object it stores a handle of its own: 1, 3, 5...
// never 0, never even (the core's own objects have even handles), never the
// same one twice. One object may sit under several handles at once (after
// `clone`); it lives as long as any entry or any other holder keeps it.
//
//   HandleMap<FfiDelegate> map;
//   std::uint64_t h = map.insert(delegate);   // 1
//   auto same = map.get(h);                   // still stored
//   auto gone = map.remove(h);                // the handle is spent
//
// Every operation holds the map's lock and nothing else, for one lookup;
// no host code runs under it, and what `remove` takes out is dropped by the
// caller after the lock is released.

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/errors.hpp"

namespace ostravane_bindings {

template <class T>
class HandleMap {
 public:
  using Ref = std::shared_ptr<T>;

  // `first` is the first handle given out: 1 for every map of the process;
  // tests start near the counter's limit with it. It must be odd.
  explicit HandleMap(std::uint64_t first = 1) : current_(first) {
    if (first % 2 == 0) fatal("a handle map must start at an odd handle");
  }
  HandleMap(const HandleMap&) = delete;
  HandleMap& operator=(const HandleMap&) = delete;

  // Stores `obj` and returns its new handle. The counter never wraps: the
  // process stops before it would pass 2^64 - 1.
  std::uint64_t insert(Ref obj) {
    std::lock_guard lock(lock_);
    return store(std::move(obj));
  }

  // The object under `handle`, left stored.
  std::expected<Ref, InternalError> get(std::uint64_t handle) const {
    std::lock_guard lock(lock_);
    auto it = map_.find(handle);
    if (it == map_.end()) return stale();
    return it->second;
  }

  // Stores the object of `handle` once more, under a new handle.
  std::expected<std::uint64_t, InternalError> clone(std::uint64_t handle) {
    std::lock_guard lock(lock_);
    auto it = map_.find(handle);
    if (it == map_.end()) return stale();
    return store(it->second);
  }

  // Takes the object out from under `handle`; the handle is spent.
  std::expected<Ref, InternalError> remove(std::uint64_t handle) {
    std::lock_guard lock(lock_);
    auto node = map_.extract(handle);
    if (node.empty()) return stale();
    return std::move(node.mapped());
  }

  std::size_t size() const {
    std::lock_guard lock(lock_);
    return map_.size();
  }

 private:
  static std::unexpected<InternalError> stale() {
    return std::unexpected(InternalError(InternalError::Case::unexpectedStaleHandle));
  }

  std::uint64_t store(Ref obj) {
    const std::uint64_t h = current_;
    if (h > std::numeric_limits<std::uint64_t>::max() - 2) {
      fatal("a handle map ran out of handles (" + std::to_string(h) + " is its last)");
    }
    current_ = h + 2;
    map_.emplace(h, std::move(obj));
    return h;
  }

  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, Ref> map_;
  std::uint64_t current_;
};

}  // namespace ostravane_bindings
