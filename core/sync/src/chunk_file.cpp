#include "ostravane_sync/chunk_file.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
// Spread over threads, another 6 MiB holds the blocks read and searched
// ahead of the cut points and the chunks that wait to be hashed.
constexpr std::size_t kRingOverlapped = fastcdc::kMaxSize + 6 * kReadSize;

// A chunk's bytes where they lie in the ring: `second` is not empty when the
// chunk wraps around the ring's end.
struct Piece {
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  Bytes first;
  Bytes second;
};

// fastcdc::scan over the file offsets [from, end) of a ring, across its edge.
std::optional<std::uint64_t> scan_ring(Bytes ring, std::uint64_t from, std::uint64_t end,
                                       std::uint64_t& hash, std::uint64_t mask) {
  while (from < end) {
    const std::size_t at = from % ring.size();
    const std::size_t len = std::min<std::uint64_t>(end - from, ring.size() - at);
    const std::size_t hit = fastcdc::scan(ring.subspan(at, len), hash, mask);
    if (hit < len) return from + hit;
    from += len;
  }
  return std::nullopt;
}

// A file read into a ring, 1 MiB at a time. Nothing moves: each read lands
// behind the bytes already there, and the space of a chunk is read into
// again once it has been released.
class RingReads {
 public:
  RingReads(int fd, std::uint8_t* ring, std::size_t capacity)
      : fd_(fd), ring_(ring), capacity_(capacity) {}

  struct Seen {
    std::uint64_t end = 0;  // bytes read so far
    bool at_end = false;    // of the file
  };

  // Reads until more than `end` bytes are read or the file has ended. The
  // ring must have room for a read.
  std::expected<Seen, IoError> more_than(std::uint64_t end) {
    while (read_end_ <= end && !at_end_) {
      const std::size_t at = read_end_ % capacity_;
      const std::size_t len =
          std::min<std::uint64_t>({kReadSize, capacity_ - (read_end_ - released_), capacity_ - at});
      ssize_t n;
      do {
        n = ::read(fd_, ring_ + at, len);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      if (n == 0) at_end_ = true;
      read_end_ += static_cast<std::uint64_t>(n);
    }
    return Seen{read_end_, at_end_};
  }

  // The ring's bytes before `offset` may be read into again.
  void release(std::uint64_t offset) { released_ = offset; }

 private:
  const int fd_;
  std::uint8_t* const ring_;
  const std::size_t capacity_;
  std::uint64_t read_end_ = 0;  // file offsets throughout
  std::uint64_t released_ = 0;
  bool at_end_ = false;
};

// Finds the cut points of the bytes in a ring. The search keeps its hash
// from one read to the next, so it looks at each byte once, and gives the
// cut points of fastcdc::cut over a window of the next kMaxSize bytes.
class RingChunker {
 public:
  RingChunker(int fd, std::size_t capacity)
      : capacity_(capacity),
        ring_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
        reads_(fd, ring_.get(), capacity) {}

  // The next chunk, or none at the end of the file. Each chunk must be
  // released before the next is asked for.
  std::expected<std::optional<Piece>, IoError> next() {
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
      auto seen = reads_.more_than(seen_.end);
      if (!seen) return std::unexpected(std::move(seen.error()));
      seen_ = *seen;
    }
  }

  void release(std::uint64_t offset) { reads_.release(offset); }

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
    auto at = scan_ring({ring_.get(), capacity_}, searched_, end, hash_, mask);
    if (!at) searched_ = std::max(searched_, end);
    return at;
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
  RingReads reads_;
  RingReads::Seen seen_;
  std::uint64_t start_ = 0;  // of the chunk being searched
  std::uint64_t searched_ = fastcdc::kMinSize;
  std::uint64_t hash_ = 0;
};

ChunkHash hash_of(const Piece& piece) { return ChunkHash::of(piece.first, piece.second); }

// The search spread over threads. The bits of the hash any mask tests
// depend on the last 48 bytes only (a byte's table entry is shifted out of
// them 48 steps later), so whether a position clears a mask can be found
// from 48 bytes before it, without knowing where its chunk starts. Blocks
// of the file are searched on several threads at once for the positions
// that clear the loose mask (each marked when it clears the strict one too,
// whose bits include the loose mask's), and the cut points are picked from
// them in file order. A chunk's own search starts from a zero hash at its
// minimum size, so the 47 positions after the minimum have fewer than 48
// of its bytes behind them: those are stepped exactly, and the blocks'
// positions are used from there on.
constexpr std::size_t kReach = 48;
static_assert(((fastcdc::kMaskS | fastcdc::kMaskL) >> kReach) == 0);
static_assert((fastcdc::kMaskS & fastcdc::kMaskL) == fastcdc::kMaskL);
// A block is what one read fills, so it never wraps around the ring.
constexpr std::size_t kBlock = kReadSize;
static_assert(kRingOverlapped % kBlock == 0);
// At most this many positions are kept per block; the picker steps through
// the rest of a denser block itself.
constexpr std::size_t kMaxCandidates = 4096;
// At most this many pool jobs join the thread chunk_file runs on.
constexpr unsigned kHelpers = 3;

struct Candidate {
  std::uint64_t at;  // the position's file offset
  bool strict;       // it clears the strict mask too
};

class ParallelChunker {
 public:
  // Takes the open file over. A regular file is read at several places at
  // once; anything else one read after the other.
  ParallelChunker(int fd, bool positioned)
      : file_(fd),
        positioned_(positioned),
        ring_(std::make_unique_for_overwrite<std::uint8_t[]>(kRingOverlapped)) {}

  // Takes whatever work there is (a read, a block's search, a chunk's hash)
  // until the chunking is over, failed or closed.
  void work() {
    std::unique_lock lock(mutex_);
    while (!error_ && !closed_) {
      pick();
      if (done()) break;
      Task task = choose();
      if (task.kind == Task::None) {
        changed_.wait(lock);
        continue;
      }
      ++running_;
      lock.unlock();
      Outcome out = run(task);
      lock.lock();
      --running_;
      record(task, std::move(out));
      changed_.notify_all();
    }
    changed_.notify_all();
  }

  // The calling thread's part: works until the end, then stops every other
  // job (also when it throws); afterwards none touches the ring or the file.
  std::expected<Manifest, IoError> finish() {
    {
      struct Closer {
        ParallelChunker& chunker;
        ~Closer() { chunker.close(); }
      } closer{*this};
      work();
    }
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    return std::move(manifest_);
  }

 private:
  enum class BlockState { Waiting, Searching, Done };
  struct Block {
    bool read = false;
    std::uint64_t filled = 0;  // bytes read into it: a whole block but at the end
    BlockState state = BlockState::Waiting;
    std::vector<Candidate> candidates;
    std::uint64_t complete_to = 0;  // the candidates are all those before it the picker may need
    std::size_t next = 0;           // the first the picker has not passed
  };
  struct PendingHash {
    std::uint64_t seq;
    std::uint64_t offset;
    std::uint64_t len;
    bool claimed = false;
    std::optional<ChunkHash> hash;
  };
  struct Task {
    enum Kind { None, Read, Search, Hash } kind = None;
    std::uint64_t index = 0;  // block or chunk
    std::uint64_t from = 0;   // file offsets
    std::uint64_t end = 0;
  };
  struct Outcome {
    ssize_t read = 0;
    int err = 0;
    std::vector<Candidate> candidates;
    std::uint64_t complete_to = 0;
    ChunkHash hash;
  };

  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return running_ == 0; });
  }

  std::uint8_t byte(std::uint64_t at) const { return ring_[at % kRingOverlapped]; }
  std::uint64_t block_start(std::uint64_t k) const { return k * kBlock; }
  Block& block(std::uint64_t k) { return blocks_[k - first_block_]; }
  std::uint64_t blocks_end() const { return first_block_ + blocks_.size(); }

  bool done() const { return at_end_ && start_ == read_end_ && hashes_.empty(); }

  // The hash of the 48 bytes before `at`: at the step of byte `at` its
  // tested bits are those of any search that has come that far.
  std::uint64_t warm(std::uint64_t at) const {
    std::uint64_t hash = 0;
    for (std::uint64_t p = at >= kReach ? at - kReach : 0; p < at; ++p) {
      hash = (hash << 1) + fastcdc::kGear[byte(p)];
    }
    return hash;
  }

  std::optional<std::uint64_t> scan(std::uint64_t from, std::uint64_t end, std::uint64_t& hash,
                                    std::uint64_t mask) const {
    return scan_ring({ring_.get(), kRingOverlapped}, from, end, hash, mask);
  }

  // Bytes before this may be read into again: not those of a chunk still to
  // be hashed, nor a block still to be searched and the 48 bytes before it.
  std::uint64_t released() const {
    std::uint64_t k = first_block_;
    for (const Block& b : blocks_) {
      if (b.state != BlockState::Done) break;
      ++k;
    }
    const std::uint64_t unsearched = block_start(k);
    const std::uint64_t kept = hashes_.empty() ? start_ : hashes_.front().offset;
    return std::min(kept, unsearched >= kReach ? unsearched - kReach : 0);
  }

  // A block's search needs the one before it, so it waits for every read
  // before its own.
  bool ready(std::uint64_t k) const {
    return read_end_ >= block_start(k + 1) || (at_end_ && read_end_ > block_start(k));
  }

  // Reads first, while the ring has room for a whole block, so that the
  // others are fed; then the block the picker waits for, then the oldest
  // work.
  Task choose() {
    const std::uint64_t next_read = read_claim_;
    if (!read_stop_ && (positioned_ || reads_running_ == 0) &&
        block_start(next_read + 1) <= released() + kRingOverlapped) {
      ++read_claim_;
      ++reads_running_;
      blocks_.emplace_back();
      return {Task::Read, next_read, block_start(next_read), block_start(next_read + 1)};
    }
    if (auto task = search_task(cursor_ / kBlock)) return *task;
    for (PendingHash& h : hashes_) {
      if (h.claimed) continue;
      h.claimed = true;
      return {Task::Hash, h.seq, h.offset, h.offset + h.len};
    }
    for (std::uint64_t k = first_block_; k < blocks_end(); ++k) {
      if (auto task = search_task(k)) return *task;
    }
    return {};
  }

  // Block k's search, when it is read and not searched yet. The picker has
  // decided every position before its cursor, so the search starts there.
  std::optional<Task> search_task(std::uint64_t k) {
    if (k < first_block_ || k >= blocks_end() || !ready(k)) return std::nullopt;
    Block& b = block(k);
    if (b.state != BlockState::Waiting) return std::nullopt;
    const std::uint64_t end = std::min(block_start(k + 1), read_end_);
    if (end <= cursor_) {
      b.state = BlockState::Done;
      b.complete_to = end;
      return std::nullopt;
    }
    b.state = BlockState::Searching;
    return Task{Task::Search, k, std::max(block_start(k), cursor_), end};
  }

  Outcome run(const Task& task) {
    Outcome out;
    try {
      run(task, out);
    } catch (const std::bad_alloc&) {
      out.err = ENOMEM;
    }
    return out;
  }

  void run(const Task& task, Outcome& out) {
    if (task.kind == Task::Read) {
      // The whole block, unless the file ends first.
      std::uint8_t* const into = ring_.get() + task.from % kRingOverlapped;
      const std::size_t len = task.end - task.from;
      std::size_t got = 0;
      while (got < len) {
        const ssize_t n = positioned_ ? ::pread(file_.get(), into + got, len - got,
                                                static_cast<off_t>(task.from + got))
                                      : ::read(file_.get(), into + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          out.err = errno;
          break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      out.read = static_cast<ssize_t>(got);
    } else if (task.kind == Task::Hash) {
      const std::size_t at = task.from % kRingOverlapped;
      const std::size_t len = task.end - task.from;
      const std::size_t first = std::min(len, kRingOverlapped - at);
      out.hash = ChunkHash::of(Bytes{ring_.get() + at, first}, Bytes{ring_.get(), len - first});
    } else {
      search_block(task.from, task.end, out);
    }
  }

  // Every position of [from, end) whose 48 bytes clear the loose mask.
  void search_block(std::uint64_t from, std::uint64_t end, Outcome& out) const {
    out.complete_to = end;
    std::uint64_t hash = warm(from);
    while (auto at = scan(from, end, hash, fastcdc::kMaskL)) {
      if (out.candidates.size() == kMaxCandidates) {
        out.complete_to = *at;
        return;
      }
      hash = warm(*at + 1);
      out.candidates.push_back({*at, (hash & fastcdc::kMaskS) == 0});
      from = *at + 1;
    }
  }

  void record(const Task& task, Outcome out) {
    if (task.kind == Task::Read) --reads_running_;
    if (out.err != 0) {
      if (!error_) error_ = IoError::from_errno(out.err);
      return;
    }
    if (task.kind == Task::Read) {
      Block& b = block(task.index);
      b.read = true;
      b.filled = static_cast<std::uint64_t>(out.read);
      // A short block is the file's end: no read starts after it.
      if (b.filled < kBlock) read_stop_ = true;
      // What is read without a gap from the start.
      while (!at_end_ && read_end_ / kBlock < blocks_end()) {
        const Block& next = block(read_end_ / kBlock);
        if (!next.read) break;
        read_end_ += next.filled;
        if (next.filled < kBlock) at_end_ = true;
      }
    } else if (task.kind == Task::Hash) {
      hashes_[task.index - hashes_.front().seq].hash = out.hash;
      while (!hashes_.empty() && hashes_.front().hash) {
        manifest_.chunks[hashes_.front().seq].hash = *hashes_.front().hash;
        hashes_.pop_front();
      }
    } else {
      Block& b = block(task.index);
      b.state = BlockState::Done;
      b.candidates = std::move(out.candidates);
      b.complete_to = out.complete_to;
    }
  }

  // Picks every cut point the searched blocks decide.
  void pick() {
    while (pick_one()) {
    }
  }

  bool pick_one() {
    using fastcdc::kAvgSize;
    using fastcdc::kMaxSize;
    using fastcdc::kMinSize;
    while (!blocks_.empty() && blocks_.front().state == BlockState::Done &&
           block_start(first_block_ + 1) <= cursor_) {
      blocks_.pop_front();
      ++first_block_;
    }
    const std::uint64_t have = read_end_ - start_;
    if (at_end_ && have == 0) return false;
    // The window's length, once known: all that is left, up to kMaxSize.
    std::optional<std::uint64_t> window;
    if (at_end_) {
      window = std::min<std::uint64_t>(have, kMaxSize);
    } else if (have >= kMaxSize) {
      window = kMaxSize;
    }
    if (window && *window <= kMinSize) return emit(*window);
    // Positions before `tested_end` are tested whatever the rest of the file
    // holds (the search steps two bytes at a time, so a window's odd last
    // byte is not).
    std::uint64_t tested_end;
    if (window) {
      tested_end = start_ + 2 * (*window / 2);
    } else {
      if (have < kMinSize + 2) return false;
      tested_end = read_end_ - 1;
    }
    if (!exact_done_) {
      const std::uint64_t exact_end = start_ + kMinSize + kReach - 1;
      if (!window && tested_end < exact_end) return false;
      const std::uint64_t end = std::min(exact_end, tested_end);
      std::uint64_t hash = 0;
      for (std::uint64_t p = start_ + kMinSize; p < end; ++p) {
        hash = (hash << 1) + fastcdc::kGear[byte(p)];
        if ((hash & fastcdc::kMaskS) == 0) return emit(p - start_);
      }
      exact_done_ = true;
      cursor_ = end;
    }
    // Stricter mask before the average size, looser after it.
    const std::uint64_t strict_end = start_ + kAvgSize;
    while (cursor_ < tested_end) {
      const std::uint64_t k = cursor_ / kBlock;
      if (k >= blocks_end() || block(k).state != BlockState::Done) return false;
      Block& b = block(k);
      const std::uint64_t upto = std::min(tested_end, block_start(k + 1));
      const std::uint64_t listed = std::clamp(b.complete_to, cursor_, upto);
      while (b.next < b.candidates.size() && b.candidates[b.next].at < cursor_) ++b.next;
      for (; b.next < b.candidates.size() && b.candidates[b.next].at < listed; ++b.next) {
        const Candidate& c = b.candidates[b.next];
        if (c.strict || c.at >= strict_end) return emit(c.at - start_);
      }
      cursor_ = listed;
      if (cursor_ < upto) {
        std::uint64_t hash = warm(cursor_);
        const std::uint64_t strict_to = std::clamp(strict_end, cursor_, upto);
        auto at = scan(cursor_, strict_to, hash, fastcdc::kMaskS);
        if (!at) at = scan(strict_to, upto, hash, fastcdc::kMaskL);
        if (at) return emit(*at - start_);
        cursor_ = upto;
      }
    }
    if (window) return emit(*window);
    return false;
  }

  bool emit(std::uint64_t len) {
    const std::uint64_t seq = manifest_.chunks.size();
    manifest_.chunks.push_back(ChunkRef{ChunkHash(), start_, static_cast<std::uint32_t>(len)});
    hashes_.push_back({seq, start_, len});
    start_ += len;
    manifest_.size = start_;
    cursor_ = start_ + fastcdc::kMinSize;
    exact_done_ = false;
    return true;
  }

  const ostravane_platform::fs::UniqueFd file_;
  const bool positioned_;
  const std::unique_ptr<std::uint8_t[]> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // File offsets throughout.
  std::uint64_t read_end_ = 0;    // everything before it is read
  bool at_end_ = false;           // of the file, at read_end_
  std::uint64_t read_claim_ = 0;  // the next block to read
  int reads_running_ = 0;
  bool read_stop_ = false;
  std::deque<Block> blocks_;  // from first_block_ up to the last one being read
  std::uint64_t first_block_ = 0;
  std::uint64_t start_ = 0;                   // of the chunk being picked
  std::uint64_t cursor_ = fastcdc::kMinSize;  // the picker decided every position before it
  bool exact_done_ = false;
  std::deque<PendingHash> hashes_;  // in file order
  Manifest manifest_ = Manifest::empty();
  int running_ = 0;
  bool closed_ = false;
  std::optional<IoError> error_;
};

// A helper still queued when the file is done holds nothing of it: the ring
// goes with the chunker once the calling thread finished.
boost::asio::awaitable<void> help_on_pool(ostravane_runtime::Runtime& rt,
                                          std::weak_ptr<ParallelChunker> chunker) {
  co_await rt.run_blocking([&chunker] {
    if (auto alive = chunker.lock()) alive->work();
  });
}

// The calling (blocking) thread and a few pool jobs read, search and hash
// together; the calling thread alone finishes when the pool has no thread
// to spare.
std::expected<Manifest, IoError> chunk_overlapped(ostravane_runtime::Runtime& rt,
                                                  const std::filesystem::path& path) {
  ostravane_platform::fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
  auto chunker = std::make_shared<ParallelChunker>(file.release(), regular);
  // On a busy machine, or on few CPUs, threads beyond the idle CPUs add the
  // work of blocks searched ahead and waits for descheduled threads. The
  // CPUs are counted once (the affinity mask takes a few allocations and a
  // system call); the load, one small read, is taken for each file.
  static const unsigned allowed = allowed_cpu_count();
  static const unsigned online = [] {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
  }();
  double load = 0;
  if (::getloadavg(&load, 1) != 1) load = 0;
  const unsigned helpers = chunk_helper_count(allowed, online, load);
  for (unsigned i = 0; i < helpers; ++i) {
    (void)rt.spawn(help_on_pool(rt, std::weak_ptr<ParallelChunker>(chunker)));
  }
  return chunker->finish();
}

}  // namespace

unsigned chunk_helper_count(unsigned allowed_cpus, unsigned online_cpus, double load) {
  const auto busy = static_cast<unsigned>(std::max(load, 0.0) + 0.5);
  const unsigned idle = online_cpus > busy ? online_cpus - busy : 0;
  const unsigned beside_caller = allowed_cpus > 1 ? allowed_cpus - 1 : 0;
  return std::clamp(std::min(beside_caller, idle), 1u, kHelpers);
}

unsigned allowed_cpu_count() {
  // A mask as large as the kernel's own: the fixed cpu_set_t holds 1,024
  // CPUs, so grow it until the call stops refusing it as too small.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int got = ::sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (got == 0) return count > 0 ? static_cast<unsigned>(count) : 1u;
    if (error != EINVAL) break;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1u;
}

std::expected<Manifest, IoError> chunk_file_blocking(const std::filesystem::path& path) {
  ostravane_platform::fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(IoError::from_errno(errno));
  RingChunker ring(file.get(), kRingAlone);
  Manifest manifest = Manifest::empty();
  for (;;) {
    // Each chunk is hashed and released before the next read, so the ring
    // always has room.
    auto piece = ring.next();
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
