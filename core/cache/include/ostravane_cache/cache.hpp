#pragma once
// The chunk cache: downloaded chunks on disk, one file per chunk named by the
// chunk's BLAKE3 hash, so that a chunk any process of the client has fetched
// is not fetched again while it stays cached.
//
// Every core object opens its own Cache over the same folder; caches never
// talk to each other. Each keeps an in-memory index of the chunk files (size
// and last use) that is a hint private to it, corrected against the disk
// where it matters. Sharing rests on the files alone:
// - chunk files appear only complete, verified and synced, by a rename from
//   a temporary name that is unique to one write ("{hash}.tmp{pid}-{n}");
// - a reader or evictor that finds a file gone takes it as removed by
//   someone else;
// - last use is shared through file modification times, refreshed at most
//   every ten minutes of use;
// - missing() re-checks the disk for every chunk of a version before a
//   download is planned, and rescan() re-reads the whole tree.
//
// Layout under the root: "chunks/{first two hex digits}/{64 hex digits}",
// folders 0700 and files 0600 like the rest of the data directory.
//
// Every operation may block on file I/O; asynchronous code runs the long
// ones on the blocking pool (jobs.hpp). The index mutex is held only for
// in-memory work, never across a file-system call.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostravane_types/error.hpp"
#include "ostravane_types/manifest.hpp"

namespace ostravane_cache {

using ostravane_types::Result;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;
using Bytes = std::vector<std::uint8_t>;

// One chunk file as the index knows it. Last-use values share one scale:
// whole seconds since 1970 for files read from disk (their modification
// time), values of the index clock for chunks used through this Cache.
struct Entry {
  std::uint64_t size = 0;
  std::uint64_t last_used = 0;
  bool operator==(const Entry&) const = default;
};

struct Index {
  std::unordered_map<ChunkHash, Entry> entries;
  std::uint64_t usage = 0;  // the sum of the entries' sizes
  // Starts at the scan's wall-clock second and only grows, so a chunk used
  // here ranks above every file last modified before the scan. It serves
  // only to order entries.
  std::uint64_t clock = 0;
};

// Indexes the chunk files under `chunk_tree` (every folder in it, whatever
// its name) and deletes other files there, such as temporaries of writers
// that died, once they are more than an hour old. Files directly in the tree
// are left alone. A tree, folder or entry that cannot be read fails the scan;
// a file that vanishes meanwhile is skipped.
Result<Index> scan(const std::filesystem::path& chunk_tree);

class Cache;

// The download that an assembly follows (Cache::assemble_following), as the
// downloading side settles it. Its state is kept under the cache's lock.
class Arrivals {
 public:
  Arrivals() = default;
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;

 private:
  friend class Cache;
  enum class State { running, complete, abandoned };
  State state_ = State::running;
};

class Cache {
 public:
  // Creates "{root}/chunks" with any missing parents and indexes it.
  static Result<std::shared_ptr<Cache>> open(const std::filesystem::path& root);

  Cache(std::filesystem::path chunk_tree, Index index);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  const std::filesystem::path& chunk_tree() const { return tree_; }
  std::filesystem::path chunk_path(const ChunkHash& hash) const;

  // From the index alone; the disk is not consulted.
  bool has(const ChunkHash& hash) const;
  std::size_t len() const;
  bool is_empty() const { return len() == 0; }
  std::uint64_t usage() const;

  // The chunk's bytes (not re-hashed), refreshing its last use; absent when
  // the index has no entry or the file is gone (the entry is then dropped).
  Result<std::optional<Bytes>> get(const ChunkHash& hash);

  // Stores one chunk after checking that `bytes` hash to `hash`. A chunk
  // indexed and on disk is only marked used.
  Result<void> put(const ChunkHash& hash, std::span<const std::uint8_t> bytes);
  // put() for bytes that the caller has itself just hashed to `hash` (a
  // downloaded chunk that passed its check): the same, without hashing
  // them a second time.
  Result<void> put_verified(const ChunkHash& hash, std::span<const std::uint8_t> bytes);

  // The chunks of `manifest` that are not on disk, in manifest order, each
  // hash once. Brings the index in line with the disk for every chunk of the
  // manifest: entries whose file is gone are dropped, files written by other
  // processes are adopted.
  std::vector<ChunkRef> missing(const Manifest& manifest);

  // Writes the version's file from its cached chunks to `dest`, atomically:
  // a temporary file next to it ("{stem}.partial{pid}-{n}") is synced once
  // at the end and renamed over it. Every chunk is checked against its reference; a corrupt
  // one is deleted and forgotten. A manifest without chunks gives an empty
  // file.
  Result<void> assemble(const Manifest& manifest, const std::filesystem::path& dest);

  // assemble(), started while a download stores the manifest's missing
  // chunks: a chunk the index lacks is waited for until this cache stores
  // it or the download is settled. The file gets its name only once the
  // download is settled complete; abandoned, the assembly ends without a
  // file (the error "download abandoned"), and with the download complete a
  // chunk still absent is "not cached" as in assemble(). Blocks while it
  // waits, so it runs on a thread of its own (the blocking pool), never on
  // the thread that stores the chunks.
  Result<void> assemble_following(const Manifest& manifest, const std::filesystem::path& dest,
                                  const Arrivals& arrivals);
  // Settles the download an assembly follows: every chunk is stored
  // (`complete`), or none will come any more. Wakes the assembly.
  void settle(Arrivals& arrivals, bool complete);

  // Deletes least recently used chunk files not in `keep` until usage is at
  // most `limit` or nothing more may go; the bytes freed. Files already gone
  // are dropped from the index without counting. The order comes from this
  // index alone: rescan first to see other processes' files.
  Result<std::uint64_t> evict_to(std::uint64_t limit, const std::unordered_set<ChunkHash>& keep);

  // Replaces the index with a scan of the disk, keeping for each chunk the
  // later of its remembered and its found last use.
  Result<void> rescan();

  // Marks a chunk used; its file's modification time follows when its last
  // use moved on by more than ten minutes.
  void touch(const ChunkHash& hash);
  // Drops a chunk from the index.
  void forget(const ChunkHash& hash);

 private:
  // The first steps of get(): the chunk file open for reading (the caller
  // closes it), or absent when the index has no entry or the file is gone
  // (the entry is then dropped).
  Result<std::optional<int>> open_chunk(const ChunkHash& hash);
  Result<void> assemble_chunks(const Manifest& manifest, const std::filesystem::path& dest,
                               const Arrivals* arrivals);
  // Waits until the index has `hash` or the download is settled; false when
  // it was abandoned.
  bool await_chunk(const ChunkHash& hash, const Arrivals& arrivals);
  // Waits until the download is settled; true when it is complete.
  bool await_settled(const Arrivals& arrivals);

  // put(), checking the bytes against the hash first when `check` is set.
  Result<void> store(const ChunkHash& hash, std::span<const std::uint8_t> bytes, bool check);

  std::filesystem::path tree_;
  mutable std::mutex mu_;
  // Signalled when a chunk is stored and when a followed download settles.
  std::condition_variable stored_;
  Index index_;
};

}  // namespace ostravane_cache
