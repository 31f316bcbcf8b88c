#include "ostravane_sync/chunk_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ostravane_platform/fs.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/fastcdc.hpp"

namespace ostravane_sync {
namespace {

using ostravane_types::CoreError;
using ostravane_types::error::IoError;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kReadSize = 1'048'576;
// Alone, the ring holds the longest chunk and one read.
constexpr std::size_t kRingAlone = fastcdc::kMaxSize + kReadSize;
// Overlapped, another 6 MiB holds the reads ahead and the chunks (about
// three) that wait to be hashed while the search goes on.
constexpr std::size_t kRingOverlapped = fastcdc::kMaxSize + 6 * kReadSize;

// A chunk's bytes where they lie in the ring: `second` is not empty when the
// chunk wraps around the ring's end.
struct Piece {
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  Bytes first;
  Bytes second;
};

// A file read into a ring, 1 MiB at a time. Nothing moves: each read lands
// behind the bytes already there, and the space of a chunk is read into
// again once its owner has released it. One read at a time, by whichever
// party comes first: a reading job on the blocking pool that keeps the ring
// full, or the search when it has run out of bytes.
class RingReads {
 public:
  RingReads(int fd, std::uint8_t* ring, std::size_t capacity)
      : fd_(fd), ring_(ring), capacity_(capacity) {}

  struct Seen {
    std::uint64_t end = 0;  // bytes read so far
    bool at_end = false;    // of the file
  };

  // Waits until more than `end` bytes are read or the file has ended,
  // reading on this thread when no read is under way. `room()` runs
  // (without the lock) when the ring is full; it must release space.
  template <typename Room>
  std::expected<Seen, IoError> more_than(std::uint64_t end, Room&& room) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (error_) return std::unexpected(*error_);
      if (read_end_ > end || at_end_) return Seen{read_end_, at_end_};
      if (reading_) {
        changed_.wait(lock);
      } else if (free_space() == 0) {
        lock.unlock();
        room();
        lock.lock();
      } else {
        read_once(lock);
      }
    }
  }

  // The pool job: reads ahead while there is room, until the file ends,
  // a read fails or the ring is closed.
  void read_ahead() {
    std::unique_lock lock(mutex_);
    while (!closed_ && !at_end_ && !error_) {
      if (reading_ || free_space() == 0) {
        changed_.wait(lock);
      } else {
        read_once(lock);
      }
    }
  }

  // The ring's bytes before `offset` may be read into again.
  void release(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    released_ = offset;
    changed_.notify_all();
  }

  // No read starts after this, and none is under way when it returns.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !reading_; });
  }

 private:
  std::uint64_t free_space() const { return capacity_ - (read_end_ - released_); }

  void read_once(std::unique_lock<std::mutex>& lock) {
    const std::size_t at = read_end_ % capacity_;
    const std::size_t len = std::min<std::uint64_t>({kReadSize, free_space(), capacity_ - at});
    reading_ = true;
    lock.unlock();
    ssize_t n;
    do {
      n = ::read(fd_, ring_ + at, len);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    lock.lock();
    reading_ = false;
    if (n > 0) {
      read_end_ += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      at_end_ = true;
    } else {
      error_ = IoError::from_errno(err);
    }
    changed_.notify_all();
  }

  const int fd_;
  std::uint8_t* const ring_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t read_end_ = 0;  // file offsets throughout
  std::uint64_t released_ = 0;
  bool reading_ = false;
  bool at_end_ = false;
  bool closed_ = false;
  std::optional<IoError> error_;
};

// Finds the cut points of the bytes in a ring. The search keeps its hash
// from one read to the next, so it looks at each byte once, and gives the
// cut points of fastcdc::cut over a window of the next kMaxSize bytes.
class RingChunker {
 public:
  RingChunker(int fd, std::size_t capacity)
      : capacity_(capacity),
        ring_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
        reads_(std::make_shared<RingReads>(fd, ring_.get(), capacity)) {}
  ~RingChunker() { reads_->close(); }
  RingChunker(const RingChunker&) = delete;
  RingChunker& operator=(const RingChunker&) = delete;

  // For a reading job of its own; it stops at close().
  const std::shared_ptr<RingReads>& reads() const { return reads_; }

  // The next chunk, or none at the end of the file. `room()` is called when
  // the ring is full; it must release() space before it returns.
  template <typename Room>
  std::expected<std::optional<Piece>, IoError> next(Room&& room) {
    for (;;) {
      const std::uint64_t have = seen_.end - start_;
      if (seen_.at_end || have >= fastcdc::kMaxSize) {
        if (have == 0) return std::nullopt;
        return take(final_len(have));
      }
      // Positions up to two before the end of what was read are searched
      // the same whatever the file's length turns out to be.
      if (have > fastcdc::kMinSize + 1) {
        if (auto at = search_to(seen_.end - 1, have)) return take(*at - start_);
      }
      auto seen = reads_->more_than(seen_.end, room);
      if (!seen) return std::unexpected(std::move(seen.error()));
      seen_ = *seen;
    }
  }

  void release(std::uint64_t offset) { reads_->release(offset); }

 private:
  // The chunk's length once `have` bytes are known to be all there is, or
  // at least kMaxSize.
  std::size_t final_len(std::uint64_t have) {
    if (have <= fastcdc::kMinSize) return have;
    const std::size_t limit = std::min<std::uint64_t>(have, fastcdc::kMaxSize);
    if (auto at = search_to(start_ + 2 * (limit / 2), have)) return *at - start_;
    return limit;
  }

  // Searches on up to `end`; `have` bounds the stricter mask's stretch.
  std::optional<std::uint64_t> search_to(std::uint64_t end, std::uint64_t have) {
    const std::uint64_t center = std::min<std::uint64_t>(have, fastcdc::kAvgSize);
    const std::uint64_t strict_end = std::min(end, start_ + 2 * (center / 2));
    if (auto at = search(strict_end, fastcdc::kMaskS)) return at;
    return search(end, fastcdc::kMaskL);
  }

  std::optional<std::uint64_t> search(std::uint64_t end, std::uint64_t mask) {
    while (searched_ < end) {
      const std::size_t at = searched_ % capacity_;
      const std::size_t len = std::min<std::uint64_t>(end - searched_, capacity_ - at);
      const std::size_t hit = fastcdc::scan({ring_.get() + at, len}, hash_, mask);
      if (hit < len) return searched_ + hit;
      searched_ += len;
    }
    return std::nullopt;
  }

  Piece take(std::uint64_t len) {
    Piece piece{.offset = start_, .len = static_cast<std::uint32_t>(len)};
    const std::size_t at = start_ % capacity_;
    const std::size_t first = std::min<std::uint64_t>(len, capacity_ - at);
    piece.first = {ring_.get() + at, first};
    piece.second = {ring_.get(), len - first};
    start_ += len;
    searched_ = start_ + fastcdc::kMinSize;
    hash_ = 0;
    return piece;
  }

  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::shared_ptr<RingReads> reads_;
  RingReads::Seen seen_;
  std::uint64_t start_ = 0;  // of the chunk being searched
  std::uint64_t searched_ = fastcdc::kMinSize;
  std::uint64_t hash_ = 0;
};

ChunkHash hash_of(const Piece& piece) { return ChunkHash::of(piece.first, piece.second); }

// Chunks found and not yet hashed, in file order. Each is hashed once, by a
// blocking-pool job or by the search itself when it waits for room: so the
// search never depends on the pool having a thread to spare.
class HashQueue {
 public:
  void add(const Piece& piece) {
    std::lock_guard lock(mutex_);
    entries_.push_back({piece});
  }

  // A pool job's turn at chunk `seq`: nothing when another took it.
  void run(std::uint64_t seq) {
    std::unique_lock lock(mutex_);
    if (seq < first_seq_ || closed_) return;
    Entry& e = entries_[seq - first_seq_];
    if (e.state != State::Queued) return;
    e.state = State::Running;
    const Piece piece = e.piece;
    lock.unlock();
    const ChunkHash hash = hash_of(piece);
    lock.lock();
    finish(seq, hash);
  }

  struct Hashed {
    std::uint64_t seq;
    std::uint64_t end;  // of the chunk in the file
    ChunkHash hash;
  };

  // The oldest chunk once hashed (hashing queued ones itself meanwhile), or
  // none when the queue is empty. Without `wait`, only a chunk already hashed.
  std::optional<Hashed> take_oldest(bool wait) {
    std::unique_lock lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    if (!wait && entries_.front().state != State::Done) return std::nullopt;
    while (entries_.front().state != State::Done) {
      auto queued = std::find_if(entries_.begin(), entries_.end(),
                                 [](const Entry& e) { return e.state == State::Queued; });
      if (queued == entries_.end()) {
        done_.wait(lock);
        continue;
      }
      const std::uint64_t seq = first_seq_ + static_cast<std::uint64_t>(queued - entries_.begin());
      queued->state = State::Running;
      const Piece piece = queued->piece;
      lock.unlock();
      const ChunkHash hash = hash_of(piece);
      lock.lock();
      finish(seq, hash);
    }
    const Entry& e = entries_.front();
    Hashed out{first_seq_, e.piece.offset + e.piece.len, e.hash};
    entries_.pop_front();
    ++first_seq_;
    return out;
  }

  // Gives up what no job has started and waits for the rest: afterwards no
  // job touches the ring.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    done_.wait(lock, [this] {
      return std::none_of(entries_.begin(), entries_.end(),
                          [](const Entry& e) { return e.state == State::Running; });
    });
  }

 private:
  enum class State { Queued, Running, Done };
  struct Entry {
    Piece piece;
    State state = State::Queued;
    ChunkHash hash;
  };

  void finish(std::uint64_t seq, const ChunkHash& hash) {
    Entry& e = entries_[seq - first_seq_];
    e.hash = hash;
    e.state = State::Done;
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Entry> entries_;
  std::uint64_t first_seq_ = 0;
  bool closed_ = false;
};

boost::asio::awaitable<void> hash_on_pool(ostravane_runtime::Runtime& rt,
                                          std::shared_ptr<HashQueue> queue, std::uint64_t seq) {
  co_await rt.run_blocking([&queue, seq] { queue->run(seq); });
}

boost::asio::awaitable<void> read_on_pool(ostravane_runtime::Runtime& rt,
                                          std::shared_ptr<RingReads> reads) {
  co_await rt.run_blocking([&reads] { reads->read_ahead(); });
}

// The search on this thread, the reads ahead and the hashing of each chunk
// on the blocking pool while the search goes on, within the ring's room.
std::expected<Manifest, IoError> chunk_overlapped(ostravane_runtime::Runtime& rt,
                                                  const std::filesystem::path& path) {
  ostravane_platform::fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(IoError::from_errno(errno));
  RingChunker ring(file.get(), kRingOverlapped);
  (void)rt.spawn(read_on_pool(rt, ring.reads()));
  auto queue = std::make_shared<HashQueue>();
  // On every way out, no job may still be reading the ring.
  struct Closer {
    HashQueue& queue;
    ~Closer() { queue.close(); }
  } closer{*queue};

  Manifest manifest = Manifest::empty();
  auto retire_oldest = [&](bool wait) {
    auto done = queue->take_oldest(wait);
    if (!done) return false;
    manifest.chunks[done->seq].hash = done->hash;
    ring.release(done->end);
    return true;
  };
  for (;;) {
    // What is hashed already makes room for the reads ahead; the ring is
    // full only while chunks wait to be hashed.
    while (retire_oldest(false)) {
    }
    auto piece = ring.next([&] { retire_oldest(true); });
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (!*piece) break;
    const Piece& p = **piece;
    const std::uint64_t seq = manifest.chunks.size();
    manifest.chunks.push_back(ChunkRef{ChunkHash(), p.offset, p.len});
    manifest.size = p.offset + p.len;
    queue->add(p);
    (void)rt.spawn(hash_on_pool(rt, queue, seq));
  }
  while (retire_oldest(true)) {
  }
  return manifest;
}

}  // namespace

std::expected<Manifest, IoError> chunk_file_blocking(const std::filesystem::path& path) {
  ostravane_platform::fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(IoError::from_errno(errno));
  RingChunker ring(file.get(), kRingAlone);
  Manifest manifest = Manifest::empty();
  for (;;) {
    // Each chunk is hashed and released before the next read, so the ring
    // always has room.
    auto piece = ring.next([] {});
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (!*piece) break;
    const Piece& p = **piece;
    manifest.chunks.push_back(ChunkRef{hash_of(p), p.offset, p.len});
    ring.release(p.offset + p.len);
    manifest.size = p.offset + p.len;
  }
  return manifest;
}

boost::asio::awaitable<Result<Manifest>> chunk_file(ostravane_runtime::Runtime& rt,
                                                    std::filesystem::path path) {
  std::expected<Manifest, IoError> chunked;
  try {
    chunked = co_await rt.run_blocking([&rt, &path] { return chunk_overlapped(rt, path); });
  } catch (const std::exception& e) {
    co_return std::unexpected(CoreError::other(std::string("task failed: ") + e.what()));
  }
  if (!chunked) co_return std::unexpected(CoreError::io(std::move(chunked.error())));
  co_return std::move(*chunked);
}

}  // namespace ostravane_sync
