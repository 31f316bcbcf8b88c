/*
 * Serves a profile's file provider domains from this process and keeps the FUSE mounts in step
 * with them. Calls that change or list the domains are posted as tasks to one worker thread, which
 * takes the profile's lock, starts the host, forwards each call and then brings the mounts in
 * line. The lock, host and mounts are filled and emptied on that worker under the mutex, so that
 * other threads can read them at the same time. A task that finds no host, as after stop(),
 * completes with a provider-not-found error.
 */
#include "ostravane_mount/mounting_system.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <utility>

namespace ostravane_mount {

namespace fs = std::filesystem;
namespace op = ostravane_platform;

namespace {

op::ProviderError no_host() {
  return op::ProviderError::file_provider(op::provider_error::kProviderNotFound);
}

// Waits for a host call that completes on the host's own thread.
template <class T, class Call>
std::expected<T, op::ProviderError> wait_for(Call call) {
  // Shared with the callback, because the host's thread may still be inside set_value() when get()
  // below returns and this frame goes away.
  auto got = std::make_shared<std::promise<std::expected<T, op::ProviderError>>>();
  auto answer = got->get_future();
  call([got](std::expected<T, op::ProviderError> result) { got->set_value(std::move(result)); });
  // Blocks until the host has answered, so it must not be called on the thread the host completes
  // on: the answer could never arrive.
  return answer.get();
}

}  // namespace

// One thread running the tasks in the order posted; on its end it runs
// what is still queued.
class MountingSystem::Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      // Passing the wait with an empty queue can only mean ending_ is set. With ending_ set and
      // tasks left, the loop goes on until the queue is drained.
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Released while the task runs, so that other threads, and the task itself, can post without
      // blocking on a task that may be waiting for the host.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool ending_ = false;
  // Declared last: members are initialised in this order, and run() uses the mutex, the queue and
  // the flag as soon as the thread starts.
  std::thread thread_;
};

// get_future() works only once per promise, so the shared futures are made here and stop() can
// hand a copy to each caller.
MountingSystem::MountingSystem(Options options)
    : options_(std::move(options)),
      started_(started_promise_.get_future().share()),
      stopped_future_(stopped_promise_.get_future().share()) {}

std::shared_ptr<MountingSystem> MountingSystem::start(Options options) {
  std::shared_ptr<MountingSystem> system(new MountingSystem(std::move(options)));
  // Made before install(): once the system is installed, a call from another thread may post at
  // once.
  system->worker_ = std::make_unique<Worker>();
  // Read before install() replaces it; set_up() puts it back when the lock is refused.
  system->previous_ = op::ProviderSystem::installed();
  op::ProviderSystem::install(system);
  system->post([raw = system.get()] { raw->set_up(); });
  return system;
}

// Queues the tear-down unless stop() already did, then waits for the worker. The tasks use a plain
// this pointer, so the worker has to end here in the body, while the members still exist.
MountingSystem::~MountingSystem() {
  (void)stop();
  // Runs what is queued (the stop among it), then ends.
  worker_.reset();
}

void MountingSystem::log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "ostravane: %s\n", line.c_str());
  }
}

void MountingSystem::post(std::function<void()> task) { worker_->post(std::move(task)); }

// Runs on the worker, which never holds a strong reference to this: the
// owner may let go meanwhile, and the destructor then waits for the worker
// on the owner's thread.
void MountingSystem::set_up() {
  const std::weak_ptr<op::ProviderSystem> self = weak_from_this();
  // The owner let go before the set-up began, so nothing is started. The promise is still
  // fulfilled, as a waiter would otherwise get a broken_promise error once it is destroyed.
  if (self.expired()) {
    started_promise_.set_value();
    return;
  }
  // Taken before the stale mounts are cleared: the record may list the mounts of a host that is
  // still running, and only holding the lock tells those from dead ones.
  auto lock = HostLock::take(options_.data / HostLock::kFileName);
  if (!lock) {
    {
      std::lock_guard guard(mutex_);
      refused_ = lock.error();
    }
    log(lock.error());
    // Whatever served before this one serves on.
    op::ProviderSystem::install_if(self, previous_);
    // Runs on the worker before started_ is ready. A callback that waited here for started_ or for
    // the future of stop() would block for good.
    if (options_.on_refused) options_.on_refused(lock.error());
    started_promise_.set_value();
    return;
  }
  const fs::path record = options_.data / "mount" / "mounted";
  // Comes before Mounts exists, because Mounts later replaces the record with its own list and the
  // old entries would be lost.
  clear_stale_mounts(record, [this](const std::string& line) { log(line); });
  auto host = op::ProviderHost::start({options_.data / "mount" / "host", options_.factory});
  // The host installs itself; the process's system is this one.
  op::ProviderSystem::install_if(std::weak_ptr<op::ProviderSystem>(host), self);
  auto mounts = std::make_shared<Mounts>(
      Mounts::Options{host, options_.root, options_.data / "mount" / "copies",
                      [this](const std::string& line) { log(line); }, options_.front_end, record});
  {
    // Set under one lock, so that whoever sees the host can also get the mounts. remount() reads
    // both members and therefore has to come after this.
    std::lock_guard guard(mutex_);
    lock_ = std::move(*lock);
    host_ = std::move(host);
    mounts_ = std::move(mounts);
  }
  // A call that reached the host directly while it was being installed.
  remount();
  started_promise_.set_value();
}

std::shared_future<void> MountingSystem::stop() {
  {
    std::lock_guard guard(mutex_);
    // Later calls share the first one's future. A second tear-down would call set_value() twice,
    // which throws.
    if (stopped_) return stopped_future_;
    stopped_ = true;
  }
  post([this] {
    tear_down();
    stopped_promise_.set_value();
  });
  return stopped_future_;
}

void MountingSystem::tear_down() {
  op::ProviderSystem::install_if(std::weak_ptr<op::ProviderSystem>(weak_from_this()), {});
  std::shared_ptr<Mounts> mounts;
  std::shared_ptr<op::ProviderHost> host;
  std::optional<HostLock> lock;
  {
    std::lock_guard guard(mutex_);
    // Moved into locals so that host() and mounted() answer with nothing from here on, and the
    // unmounting below runs without mutex_ held.
    mounts = std::move(mounts_);
    host = std::move(host_);
    lock = std::move(lock_);
    // Moving from an optional leaves it engaged with a moved-from value, so it is emptied
    // explicitly.
    lock_.reset();
  }
  if (mounts) {
    // Counted before clear(), after which no front end is left to ask and the count would be 0.
    const int unsent = mounts->unsent();
    mounts->clear();
    if (unsent > 0) log("unsent changes were kept (" + std::to_string(unsent) + ")");
  }
  // Mounts holds the host in its options, so it goes first. The host itself lives on while a
  // caller of host() still keeps it.
  mounts.reset();
  host.reset();
  // The lock goes last: the next host finds nothing of this one mounted.
  lock.reset();
}

// Reads the host's current domains and hands them to Mounts::apply(), which does only what
// differs. It waits for the host, so it belongs in worker tasks.
void MountingSystem::remount() {
  std::shared_ptr<op::ProviderHost> host;
  std::shared_ptr<Mounts> mounts;
  {
    std::lock_guard guard(mutex_);
    host = host_;
    mounts = mounts_;
  }
  // Both are null before the set-up has finished, after a refusal and after the tear-down.
  if (!host || !mounts) return;
  auto domains =
      wait_for<std::vector<op::Domain>>([&](auto done) { host->get_domains(std::move(done)); });
  // A failed read leaves the mounts as they are; taking it for an empty list would unmount
  // everything.
  if (!domains) {
    log("the domains could not be read: " + domains.error().describe());
    return;
  }
  // Nothing to mount and nothing mounted: the mount root is not made.
  if (domains->empty() && mounts->mounted().empty()) return;
  // An empty list gets here only while something is still mounted, and then unmounts it.
  mounts->apply(*domains);
}

std::shared_ptr<op::ProviderHost> MountingSystem::host() const {
  std::lock_guard guard(mutex_);
  return host_;
}

std::map<std::string, fs::path> MountingSystem::mounted() const {
  std::shared_ptr<Mounts> mounts;
  {
    std::lock_guard guard(mutex_);
    mounts = mounts_;
  }
  return mounts ? mounts->mounted() : std::map<std::string, fs::path>{};
}

std::optional<std::string> MountingSystem::refused() const {
  std::lock_guard guard(mutex_);
  return refused_;
}

void MountingSystem::get_domains(op::Completion<std::vector<op::Domain>> completion) {
  // The completion runs on the worker. It must not block on another call that goes through the
  // queue, as that task can only run after this one returns.
  post([this, completion = std::move(completion)] {
    auto host = this->host();
    if (!host) return completion(std::unexpected(no_host()));
    completion(
        wait_for<std::vector<op::Domain>>([&](auto done) { host->get_domains(std::move(done)); }));
  });
}

void MountingSystem::add(const op::Domain& domain, op::DoneCompletion completion) {
  // The domain is copied, since the caller's reference may be gone by the time the task runs.
  post([this, domain, completion = std::move(completion)] {
    auto host = this->host();
    if (!host) return completion(std::unexpected(no_host()));
    auto added = wait_for<void>([&](auto done) { host->add(domain, std::move(done)); });
    // Mounted before the completion, so that the caller can use the folder as soon as it is told.
    // A mount that fails is only logged; the completion carries the host's answer.
    if (added) remount();
    completion(added);
  });
}

void MountingSystem::remove(const op::Domain& domain, op::DomainRemovalMode mode,
                            op::Completion<std::optional<fs::path>> completion) {
  post([this, domain, mode, completion = std::move(completion)] {
    auto host = this->host();
    if (!host) return completion(std::unexpected(no_host()));
    // Unmounted first, so that no front end hands over to a domain that
    // goes.
    std::shared_ptr<Mounts> mounts;
    {
      std::lock_guard guard(mutex_);
      mounts = mounts_;
    }
    auto domains =
        wait_for<std::vector<op::Domain>>([&](auto done) { host->get_domains(std::move(done)); });
    if (domains && mounts) {
      // Applying the list without this domain unmounts it while the host still has it registered.
      // If the list could not be read, the removal goes ahead and the remount() after it catches
      // up.
      std::erase_if(*domains,
                    [&](const op::Domain& d) { return d.identifier == domain.identifier; });
      mounts->apply(*domains);
    }
    auto removed = wait_for<std::optional<fs::path>>(
        [&](auto done) { host->remove(domain, mode, std::move(done)); });
    // Run even when the removal failed: a domain that is still registered is mounted again.
    remount();
    completion(std::move(removed));
  });
}

void MountingSystem::remove_all_domains(op::DoneCompletion completion) {
  post([this, completion = std::move(completion)] {
    auto host = this->host();
    if (!host) return completion(std::unexpected(no_host()));
    std::shared_ptr<Mounts> mounts;
    {
      std::lock_guard guard(mutex_);
      mounts = mounts_;
    }
    if (mounts) mounts->clear();
    auto removed = wait_for<void>([&](auto done) { host->remove_all_domains(std::move(done)); });
    // The domains that stayed (on a failure) are mounted again.
    remount();
    completion(std::move(removed));
  });
}

// Answers on the calling thread without going through the worker, and gives null while there is no
// host.
std::shared_ptr<op::ProviderManager> MountingSystem::manager_for(const op::Domain& domain) {
  auto host = this->host();
  return host ? host->manager_for(domain) : nullptr;
}

}  // namespace ostravane_mount
