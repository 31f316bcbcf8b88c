// Downloads and uploads of a file's chunks: a bounded number of chunk tasks
// at once, the first failure ending the whole transfer.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include <boost/system/system_error.hpp>

#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_blockclient/chunk_source.hpp"
#include "ostravane_blockclient/rate.hpp"
#include "ostravane_runtime/channel.hpp"

namespace ostravane_blockclient {

namespace asio = boost::asio;
using ostravane_runtime::Task;

namespace {

// A chunk task's messages to the loop that runs it: `released` once it no
// longer needs its transfer slot (it keeps running), then its result.
struct Done {
  std::size_t index = 0;
  bool released = false;
  Result<void> result;
};

// Handed to each chunk task: gives its transfer slot back early, so that the
// next transfer starts while this task finishes local work.
class Slot {
 public:
  Slot(std::size_t index, ostravane_runtime::Sender<Done> done)
      : index_(index), done_(std::move(done)) {}
  asio::awaitable<void> release() {
    Done message{index_, true, Result<void>{}};
    co_await done_.send(std::move(message));
  }

 private:
  std::size_t index_;
  ostravane_runtime::Sender<Done> done_;
};

using Job = std::function<asio::awaitable<Result<void>>(std::size_t, Slot)>;

asio::awaitable<void> report(asio::awaitable<Result<void>> work, std::size_t index,
                             ostravane_runtime::Sender<Done> done) {
  Result<void> result;
  try {
    result = co_await std::move(work);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    result = std::unexpected(CoreError::other(std::string("chunk task failed: ") + e.what()));
  } catch (const std::exception& e) {
    result = std::unexpected(CoreError::other(std::string("chunk task failed: ") + e.what()));
  }
  Done message{index, false, std::move(result)};
  co_await done.send(std::move(message));
}

// Runs job(0) … job(n - 1), each as its own task, started in index order,
// with at most `width` of them holding a transfer slot and at most
// `width + after` running at all: a task that releases its slot (the
// transfer is over, local work remains) lets the next one start, while
// `after` bounds how many run on without one, and with them what they hold
// in memory. The first failure aborts the others, waits until they have
// unwound, and is returned; nothing further starts. When the caller is
// cancelled, the running tasks are aborted too.
asio::awaitable<Result<void>> run_bounded(ostravane_runtime::Runtime& rt, std::size_t n,
                                          std::size_t width, std::size_t after, Job job) {
  if (n == 0) co_return Result<void>{};
  width = std::max<std::size_t>(width, 1);
  // Two messages per task at most, so no task ever waits for room.
  auto channel = ostravane_runtime::channel<Done>(2 * n);
  auto& tx = channel.first;
  auto& rx = channel.second;
  struct Running {
    struct Entry {
      Task<void> task;
      bool released = false;
    };
    std::map<std::size_t, Entry> tasks;
    ~Running() {
      for (auto& [i, t] : tasks) t.task.abort();
    }
  } running;
  std::size_t next = 0;
  std::size_t holding = 0;  // running tasks that still hold their slot
  auto start_more = [&] {
    while (next < n && holding < width && running.tasks.size() < width + after) {
      auto i = next++;
      ++holding;
      running.tasks.emplace(i, Running::Entry{rt.spawn(report(job(i, Slot(i, tx)), i, tx))});
    }
  };
  start_more();
  while (!running.tasks.empty()) {
    auto done = co_await rx.recv();
    if (!done) co_return std::unexpected(CoreError::other("chunk task vanished"));
    auto found = running.tasks.find(done->index);
    if (found == running.tasks.end()) continue;
    if (done->released) {
      if (!found->second.released) {
        found->second.released = true;
        --holding;
      }
      start_more();
      continue;
    }
    if (!found->second.released) --holding;
    Task<void> task = std::move(found->second.task);
    running.tasks.erase(found);
    if (!done->result) {
      auto others = std::move(running.tasks);
      running.tasks.clear();
      for (auto& [i, t] : others) t.task.abort();
      for (auto& [i, t] : others) co_await t.task.join();
      co_return std::unexpected(std::move(done->result.error()));
    }
    start_more();
  }
  co_return Result<void>{};
}

std::uint64_t total_of(const std::vector<ChunkRef>& chunks) {
  std::uint64_t total = 0;
  for (const auto& c : chunks) total += c.len;
  return total;
}

struct Tally {
  std::atomic<std::uint64_t> done{0};
  std::uint64_t total = 0;
  Progress progress;

  void add(std::uint32_t len) {
    auto sum = done.fetch_add(len) + len;
    if (progress) progress(sum, total);
  }
};

asio::awaitable<Result<void>> download_chunk(BlockClient client,
                                             std::shared_ptr<ostravane_cache::Cache> cache,
                                             ChunkRef chunk, std::shared_ptr<TicketHolder> holder,
                                             std::shared_ptr<Tally> tally, Slot slot) {
  AttemptFn<Bytes> attempt = [client, chunk](BlockTicket ticket) {
    return client.get_chunk(std::move(ticket), chunk);
  };
  auto bytes = co_await client.with_retry<Bytes>(holder, std::move(attempt));
  if (!bytes) co_return std::unexpected(bytes.error());
  // The transfer is over: the next one starts while this chunk's file is
  // written and synced.
  co_await slot.release();
  // get_chunk has just checked these very bytes against the hash.
  auto stored = co_await client.runtime().run_blocking(
      [&] { return cache->put_verified(chunk.hash, std::span(bytes->data(), bytes->size())); });
  if (!stored) co_return std::unexpected(stored.error());
  tally->add(chunk.len);
  co_return Result<void>{};
}

// The staged file, open for positional reads by every chunk task.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The chunk's bytes from the file, checked against its hash (blocking).
Result<Bytes> read_chunk(int fd, const ChunkRef& chunk) {
  auto bytes = read_at(fd, chunk.offset, chunk.len);
  if (!bytes) return bytes;
  if (ChunkHash::of(std::span(bytes->data(), bytes->size())) != chunk.hash) {
    return std::unexpected(CoreError::integrity("file changed while uploading"));
  }
  return bytes;
}

asio::awaitable<Result<void>> upload_chunk(BlockClient client, std::shared_ptr<OpenFile> file,
                                           ChunkRef chunk, std::shared_ptr<TicketHolder> holder,
                                           std::shared_ptr<Tally> tally) {
  Result<Bytes> bytes = std::unexpected(CoreError::other(""));
  try {
    bytes = co_await client.runtime().run_blocking([&] { return read_chunk(file->fd, chunk); });
  } catch (const std::exception& e) {
    co_return std::unexpected(CoreError::other(e.what()));
  }
  if (!bytes) co_return std::unexpected(bytes.error());
  co_await client.limits()->wait_unpaused();
  co_await client.limits()->upload.pace_sending(chunk.len);
  auto shared = std::make_shared<const Bytes>(std::move(*bytes));
  auto hash = chunk.hash;
  // Named, not a temporary of the co_await: g++ 12 destroys captures of
  // such temporaries twice.
  AttemptFn<std::monostate> attempt = [client, hash, shared](BlockTicket ticket) {
    return client.put_chunk(std::move(ticket), hash, shared);
  };
  auto sent = co_await client.with_retry<std::monostate>(holder, std::move(attempt));
  if (!sent) co_return std::unexpected(sent.error());
  tally->add(chunk.len);
  co_return Result<void>{};
}

// What the chunk tasks of one download or upload share.
struct Batch {
  std::shared_ptr<const std::vector<ChunkRef>> chunks;
  std::shared_ptr<TicketHolder> holder;
  std::shared_ptr<Tally> tally;

  Batch(std::vector<ChunkRef> list, BlockTicket ticket, std::shared_ptr<TicketProvider> provider,
        Progress progress)
      : holder(std::make_shared<TicketHolder>(std::move(ticket), std::move(provider))),
        tally(std::make_shared<Tally>()) {
    tally->total = total_of(list);
    tally->progress = std::move(progress);
    chunks = std::make_shared<const std::vector<ChunkRef>>(std::move(list));
  }
};

asio::awaitable<Result<void>> download_all(BlockClient client,
                                           std::shared_ptr<ostravane_cache::Cache> cache,
                                           Batch batch) {
  Job job = [client, cache, batch](std::size_t i, Slot slot) {
    return download_chunk(client, cache, (*batch.chunks)[i], batch.holder, batch.tally,
                          std::move(slot));
  };
  // As many chunks again may be in the cache's hands (written and synced)
  // while the next ones are fetched.
  auto result = co_await run_bounded(client.runtime(), batch.chunks->size(), client.concurrency,
                                     client.concurrency, std::move(job));
  co_return result;
}

asio::awaitable<Result<void>> upload_all(BlockClient client, std::filesystem::path path,
                                         Batch batch) {
  // Opened once; every chunk task reads it positionally.
  auto file = std::make_shared<OpenFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) {
    co_return std::unexpected(CoreError::io(ostravane_types::error::IoError::from_errno(errno)));
  }
  Job job = [client, file, batch](std::size_t i, Slot) {
    return upload_chunk(client, file, (*batch.chunks)[i], batch.holder, batch.tally);
  };
  auto result = co_await run_bounded(client.runtime(), batch.chunks->size(), client.concurrency, 0,
                                     std::move(job));
  co_return result;
}

}  // namespace

Result<Bytes> read_at(int fd, std::uint64_t offset, std::uint64_t len) {
  Bytes bytes(len);
  std::uint64_t got = 0;
  while (got < len) {
    auto n = ::pread(fd, bytes.data() + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io(ostravane_types::error::IoError::from_errno(errno)));
    }
    if (n == 0) {
      return std::unexpected(
          CoreError::io(ostravane_types::error::IoError::custom("unexpected end of file")));
    }
    got += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

BlockClient::BlockClient(ostravane_runtime::Runtime& rt) : rt_(&rt) {
  ostravane_http::ClientOptions options;
  options.max_idle_connections = 16;
  // A paced body may take far longer than any fixed limit: each attempt
  // has a limit of its own (attempt_limit) that leaves room for the pacer.
  options.request_timeout = std::chrono::milliseconds(0);
  options.max_error_body = 1 << 20;
  http_ = std::make_shared<ostravane_http::Client>(rt, options);
  limits_ = std::make_shared<Limits>(rt.clock_ptr(), rate_from_env(kUploadLimitEnv),
                                     rate_from_env(kDownloadLimitEnv));
}

std::shared_ptr<ChunkSource> BlockClient::chunk_source(
    BlockTicket ticket, std::shared_ptr<TicketProvider> provider) const {
  return std::make_shared<ChunkSource>(
      *this, std::make_shared<TicketHolder>(std::move(ticket), std::move(provider)));
}

asio::awaitable<Result<void>> BlockClient::download(std::shared_ptr<ostravane_cache::Cache> cache,
                                                    std::vector<ChunkRef> chunks,
                                                    BlockTicket ticket,
                                                    std::shared_ptr<TicketProvider> provider,
                                                    Progress progress) const {
  return download_all(
      *this, std::move(cache),
      Batch(std::move(chunks), std::move(ticket), std::move(provider), std::move(progress)));
}

asio::awaitable<Result<void>> BlockClient::upload_from_file(
    std::filesystem::path path, std::vector<ChunkRef> chunks, BlockTicket ticket,
    std::shared_ptr<TicketProvider> provider, Progress progress) const {
  return upload_all(
      *this, std::move(path),
      Batch(std::move(chunks), std::move(ticket), std::move(provider), std::move(progress)));
}

}  // namespace ostravane_blockclient
