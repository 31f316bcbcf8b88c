#include "ostravane_kit/thumbnails.hpp"

#include <QImageWriter>
#include <QSaveFile>
#include <QUuid>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ostravane_kit {

using ostravane_platform::ContentType;
using ostravane_platform::ThumbnailGenerator;

namespace {

// Removes the rendered PNG however the upload ends.
class Removed {
 public:
  explicit Removed(std::filesystem::path path) : path_(std::move(path)) {}
  ~Removed() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  Removed(const Removed&) = delete;
  Removed& operator=(const Removed&) = delete;

 private:
  std::filesystem::path path_;
};

using Clock = std::chrono::steady_clock;
using Job = std::move_only_function<void()>;

// The threads that render, apart from the host's pool (which runs every
// request of the extension and every asynchronous core call): a few
// threads, a bounded queue, and a watch that ends the wait for a picture
// past its time limit. Made once and never destroyed: its threads are
// detached, so a render still hung at exit holds nothing up, and no job runs
// after the statics it may use are gone.
class RenderQueue {
 public:
  RenderQueue(unsigned threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { render(); }).detach();
    std::thread([this] { watch(); }).detach();
  }
  ~RenderQueue() = delete;
  RenderQueue(const RenderQueue&) = delete;
  RenderQueue& operator=(const RenderQueue&) = delete;

  // False when the queue is full: the job is not taken.
  bool submit(Job& job) {
    {
      std::lock_guard guard(lock_);
      if (jobs_.size() >= max_waiting_) return false;
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
  }

  // Runs `ring` on the watch's thread at `when`, unless disarmed first.
  std::uint64_t arm(Clock::time_point when, Job ring) {
    std::uint64_t id = 0;
    {
      std::lock_guard guard(lock_);
      id = ++last_alarm_;
      alarms_.emplace(id, Alarm{when, std::move(ring)});
    }
    changed_.notify_all();
    return id;
  }
  void disarm(std::uint64_t id) {
    Job gone;
    std::lock_guard guard(lock_);
    if (auto it = alarms_.find(id); it != alarms_.end()) {
      gone = std::move(it->second.ring);
      alarms_.erase(it);
    }
  }

 private:
  struct Alarm {
    Clock::time_point when;
    Job ring;
  };

  void render() {
    std::unique_lock guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return !jobs_.empty(); });
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job();
      job = nullptr;
      guard.lock();
    }
  }

  void watch() {
    std::unique_lock guard(lock_);
    for (;;) {
      auto first = alarms_.end();
      for (auto it = alarms_.begin(); it != alarms_.end(); ++it) {
        if (first == alarms_.end() || it->second.when < first->second.when) first = it;
      }
      if (first == alarms_.end()) {
        changed_.wait(guard);
        continue;
      }
      if (const Clock::time_point when = first->second.when; Clock::now() < when) {
        changed_.wait_until(guard, when);
        continue;
      }
      Job ring = std::move(first->second.ring);
      alarms_.erase(first);
      guard.unlock();
      ring();
      ring = nullptr;
      guard.lock();
    }
  }

  const std::size_t max_waiting_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::map<std::uint64_t, Alarm> alarms_;
  std::uint64_t last_alarm_ = 0;
};

RenderQueue& render_queue() {
  static auto* queue = new RenderQueue(Thumbnails::kRenderThreads, Thumbnails::kMaxWaitingRenders);
  return *queue;
}

// An upload waiting for its picture: resumed once, by the render's end or
// by its time limit, whichever comes first.
class Awaiting {
 public:
  using Resume = std::move_only_function<void(std::optional<std::filesystem::path>)>;
  explicit Awaiting(Resume resume) : resume_(std::move(resume)) {}

  bool finished() {
    std::lock_guard guard(lock_);
    return !resume_;
  }

  // False when the upload was resumed already.
  bool finish(std::optional<std::filesystem::path> png) {
    Resume resume;
    {
      std::lock_guard guard(lock_);
      if (!resume_) return false;
      resume = std::move(resume_);
      resume_ = nullptr;
    }
    resume(std::move(png));
    return true;
  }

 private:
  std::mutex lock_;
  Resume resume_;
};

// The PNG rendered on the render queue; nothing when the queue is full or
// the picture is not made within `time_limit` of its queueing (a PNG that
// comes later is removed; a job whose upload stopped waiting while it was
// queued renders nothing).
boost::asio::awaitable<std::optional<std::filesystem::path>> render_queued(
    std::filesystem::path file, std::filesystem::path folder, ThumbnailGenerator generator,
    std::chrono::milliseconds time_limit) {
  using Signature = void(std::optional<std::filesystem::path>);
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), Signature>(
      [](auto handler, std::filesystem::path file, std::filesystem::path folder,
         ThumbnailGenerator generator, std::chrono::milliseconds time_limit) {
        // The upload resumes on its own executor, which keeps work until then.
        auto executor = boost::asio::get_associated_executor(handler);
        auto work = boost::asio::make_work_guard(executor);
        auto awaiting =
            std::make_shared<Awaiting>([handler = std::move(handler), work = std::move(work)](
                                           std::optional<std::filesystem::path> png) mutable {
              auto ex = work.get_executor();
              boost::asio::post(ex, [handler = std::move(handler), png = std::move(png)]() mutable {
                std::move(handler)(std::move(png));
              });
              work.reset();
            });
        RenderQueue& queue = render_queue();
        // Armed now, not when a thread takes the job: renders that hang must
        // not hold the uploads queued behind them past their time.
        const auto alarm = queue.arm(Clock::now() + time_limit,
                                     [awaiting] { (void)awaiting->finish(std::nullopt); });
        Job job = [&queue, alarm, awaiting, file = std::move(file), folder = std::move(folder),
                   generator = std::move(generator)] {
          if (awaiting->finished()) return;
          auto png = Thumbnails::render_png(file, folder, generator);
          queue.disarm(alarm);
          if (!awaiting->finish(png) && png) {
            std::error_code ec;
            std::filesystem::remove(*png, ec);
          }
        };
        if (!queue.submit(job)) {
          queue.disarm(alarm);
          (void)awaiting->finish(std::nullopt);
        }
      },
      boost::asio::use_awaitable, std::move(file), std::move(folder), std::move(generator),
      time_limit);
}

}  // namespace

bool Thumbnails::wanted(const std::optional<ContentType>& type) {
  if (!type) return false;
  for (const ContentType& family : {ContentType::image(), ContentType::audiovisual_content(),
                                    ContentType::pdf(), ContentType::presentation()}) {
    if (type->conforms(family)) return true;
  }
  return false;
}

std::optional<std::filesystem::path> Thumbnails::render_png(const std::filesystem::path& file,
                                                            const std::filesystem::path& folder) {
  return render_png(file, folder, ostravane_platform::ThumbnailGenerator());
}

std::optional<std::filesystem::path> Thumbnails::render_png(
    const std::filesystem::path& file, const std::filesystem::path& folder,
    const ostravane_platform::ThumbnailGenerator& generator) {
  const auto image = generator.best(file, QSize(kMaxPixels, kMaxPixels), 1);
  if (!image) return std::nullopt;
  const std::string name =
      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".png";
  const std::filesystem::path output = folder / name;
  // Written beside its final name and renamed when complete; dropped on any
  // failure, so no partial PNG is ever left behind.
  QSaveFile save(QString::fromStdString(output.string()));
  save.setDirectWriteFallback(false);
  if (!save.open(QIODevice::WriteOnly)) return std::nullopt;
  // The picture waits in a shared temporary folder: no other user may
  // change it before it is uploaded, whatever the umask.
  if (!save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    save.cancelWriting();
    return std::nullopt;
  }
  QImageWriter writer(&save, "png");
  if (!writer.write(*image)) {
    save.cancelWriting();
    return std::nullopt;
  }
  if (!save.commit()) {
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return std::nullopt;
  }
  return output;
}

boost::asio::awaitable<void> Thumbnails::upload(ostravane_bindings::CoreApi& core,
                                                std::string space_id, std::string version_id,
                                                std::filesystem::path file,
                                                std::optional<ContentType> type) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) co_return;
  co_await upload(core, std::move(space_id), std::move(version_id), std::move(file),
                  std::move(type), std::move(folder), ThumbnailGenerator());
}

boost::asio::awaitable<void> Thumbnails::upload(
    ostravane_bindings::CoreApi& core, std::string space_id, std::string version_id,
    std::filesystem::path file, std::optional<ContentType> type, std::filesystem::path folder,
    ThumbnailGenerator generator, std::chrono::milliseconds time_limit) {
  if (!wanted(type)) co_return;
  const auto png =
      co_await render_queued(std::move(file), std::move(folder), std::move(generator), time_limit);
  if (!png) co_return;
  const Removed removed(*png);
  try {
    // A failed upload leaves the version without a thumbnail; nobody is told.
    (void)co_await core.put_rendition(std::move(space_id), std::move(version_id),
                                      std::string(kKind), png->string(), std::string(kMime));
  } catch (const std::exception&) {
    // Nor of a fault on the way: the PNG goes all the same.
  }
}

}  // namespace ostravane_kit
