/*
 * Drives replicated extensions, one per domain, and mirrors the items they bring as placeholder
 * files in a folder of the domain. Manager calls run in order on a call queue; a signal goes on to
 * a signal queue, whose enumeration result reaches the domain's listener; the pages of listings
 * are recorded on a page queue. Direct calls ask the extension, wait for its answer with a time
 * limit, and then record what came. The known items, anchors and placeholders are under the host's
 * mutex, which is not held during those waits. A domain's make_mutex is taken before it.
 */
#include "ostravane_platform/provider_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "answer.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_platform {

namespace stdfs = std::filesystem;
using detail::Answer;
using detail::completion_of;

namespace {

// Ends a listing or a change enumeration whose extension keeps naming a next page or more to come:
// past this many rounds it fails with E2BIG.
constexpr int kMaxPages = 100000;
constexpr int kMaxChangeRounds = 100000;

ProviderError not_found() {
  return ProviderError::file_provider(provider_error::kProviderNotFound);
}
ProviderError no_such_item() { return ProviderError::file_provider(provider_error::kNoSuchItem); }
// What the caller gets when the extension claims success but hands over neither a usable result
// nor an error.
ProviderError breach_error() { return ProviderError::posix(EPROTO); }

// An identifier as one file name: letters, digits, "-" and "_" kept, every
// other byte percent-encoded (so "." and ".." and "/" cannot appear).
std::string file_name_of(const std::string& text) {
  // "a/b" gives "a%2Fb" and "." gives "%2E". "%" is itself encoded, as "%25", so two different
  // non-empty texts cannot meet in one name. Empty text falls back to "_".
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the closing NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out.empty() ? "_" : out;
}

// An item's name as one path component: "/" shows as ":", and a name that
// is no component ("", ".", "..", or over a file name's 255 bytes) shows as
// the encoded identifier.
std::string component_of(std::string name, const ItemIdentifier& id) {
  std::replace(name.begin(), name.end(), '/', ':');
  // A NUL inside the name would cut the path short where mkdir and open take it as a C string.
  std::replace(name.begin(), name.end(), '\0', '_');
  if (name.empty() || name == "." || name == ".." || name.size() > 255) {
    return file_name_of(id.text());
  }
  return name;
}

std::string component_of(const Item& item) {
  return component_of(item.filename(), item.item_identifier());
}

// Compares whole components, so "a/bc" is not under "a/b". A path counts as under itself, and
// everything is under an empty prefix, which evict relies on for the root.
bool is_under(const stdfs::path& p, const stdfs::path& prefix) {
  auto [a, b] = std::mismatch(prefix.begin(), prefix.end(), p.begin(), p.end());
  return a == prefix.end();
}

// What the host makes is its owner's alone, whatever the umask.
constexpr mode_t kFolderMode = fs::kPrivateDirMode;
constexpr mode_t kFileMode = fs::kPrivateFileMode;

// An empty file, made (or emptied) with the private mode.
bool write_empty_file(const stdfs::path& full) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so the file a link
  // points to is not emptied.
  const int fd =
      ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Makes one level only, so the parent's placeholder must be there first. What already stands at
// the path keeps its contents.
bool make_placeholder(const stdfs::path& full, bool folder) {
  std::error_code ec;
  const auto status = stdfs::symlink_status(full, ec);
  // An existing entry will do when it is of the wanted kind. The status does not follow links, so
  // a link to a folder is no folder here.
  if (stdfs::exists(status)) return folder == stdfs::is_directory(status);
  if (folder) return ::mkdir(full.c_str(), kFolderMode) == 0;
  return write_empty_file(full);
}

// `dir` and every missing level above it made private; `dir` itself made
// private when it already existed.
std::expected<void, ProviderError> make_private_folder(const stdfs::path& dir) {
  if (auto made = fs::make_private_dir(dir); !made) {
    const auto* io = made.error().io_error();
    // The system's own error number when there is one, else EIO, so the caller gets an error with
    // a non-zero code either way.
    const int err = io && io->os_code && *io->os_code > 0 ? *io->os_code : EIO;
    return std::unexpected(ProviderError::from(std::error_code(err, std::generic_category())));
  }
  return {};
}

// Joins the two ways a call can fail: the outer error is the wait's own, the inner one is what the
// extension answered.
template <class T>
std::expected<T, ProviderError> flatten(
    std::expected<std::expected<T, ProviderError>, ProviderError> r) {
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

// What an observer shares: the answer it delivers into once, at its finish;
// calls after the finish, a second finish and an observer let go without
// one are breaches.
template <class Result>
class OnceObserver {
 public:
  explicit OnceObserver(std::shared_ptr<Answer<Result>> answer) : answer_(std::move(answer)) {}

 protected:
  // Protected and not virtual: an observer is destroyed as its own type, not through this base.
  // The answer is told after a finish too.
  ~OnceObserver() { answer_->dropped(); }

  // Runs `step` on the result, unless the finish came already; `step`
  // names a breach of its own, or gives nullptr.
  template <class F>
  void step(const char* call, F&& apply) {
    std::unique_lock lock(mutex_);
    if (finished_) {
      // The lock goes before the report, which runs code outside this class and may take other
      // locks.
      lock.unlock();
      answer_->report(std::string(call) + " after the finish");
      return;
    }
    const char* breach = apply(result_);
    lock.unlock();
    if (breach) answer_->report(breach);
  }

  template <class F>
  void finish(F&& set) {
    std::unique_lock lock(mutex_);
    if (finished_) {
      lock.unlock();
      answer_->report("finish called twice");
      return;
    }
    // Set before the result is moved out, so a call that waited for the lock finds the finish done
    // and does not touch the emptied result. The first finish wins.
    finished_ = true;
    set(result_);
    Result result = std::move(result_);
    lock.unlock();
    answer_->deliver(std::move(result));
  }

 private:
  std::shared_ptr<Answer<Result>> answer_;
  std::mutex mutex_;
  bool finished_ = false;
  Result result_;
};

// What one page brought. list_pages looks at the error first and then drops the page's items; with
// no error and no `next`, the listing is over.
struct PageResult {
  std::vector<ItemPtr> items;
  std::optional<Page> next;
  std::optional<ProviderError> error;
};

// The observer of one listing page: at most one did_enumerate.
class PageObserver final : public EnumerationObserver, OnceObserver<PageResult> {
 public:
  using OnceObserver::OnceObserver;

  void did_enumerate(std::vector<ItemPtr> items) override {
    step("did_enumerate", [&](PageResult& r) -> const char* {
      if (r.items.empty()) {
        r.items = std::move(items);
      } else {
        r.items.insert(r.items.end(), std::make_move_iterator(items.begin()),
                       std::make_move_iterator(items.end()));
      }
      // The items of a second call were added above all the same; the call is only named as a
      // breach.
      return std::exchange(enumerated_, true) ? "did_enumerate called twice" : nullptr;
    });
  }
  void finish_enumerating(std::optional<Page> next_page) override {
    finish([&](PageResult& r) { r.next = std::move(next_page); });
  }
  void finish_enumerating_with_error(ProviderError error) override {
    finish([&](PageResult& r) { r.error = error; });
  }

 private:
  bool enumerated_ = false;  // under the base's lock
};

struct ChangeResult {
  std::vector<ItemPtr> updated;
  std::vector<ItemIdentifier> deleted;
  SyncAnchor anchor;
  // Asks for another round that starts from `anchor`.
  bool more_coming = false;
  std::optional<ProviderError> error;
};

// The observer of one change enumeration: updates before deletions.
class ChangesObserver final : public ChangeObserver, OnceObserver<ChangeResult> {
 public:
  using OnceObserver::OnceObserver;

  void did_update(std::vector<ItemPtr> items) override {
    step("did_update", [&](ChangeResult& r) -> const char* {
      r.updated.insert(r.updated.end(), items.begin(), items.end());
      // The late updates are kept. enumerate_changes applies a round's updates before its
      // deletions whatever order they came in, so an ordinary item named in both ends up deleted.
      return deleted_ ? "deletions before updates" : nullptr;
    });
  }
  void did_delete_items(std::vector<ItemIdentifier> identifiers) override {
    step("did_delete_items", [&](ChangeResult& r) -> const char* {
      deleted_ = true;
      r.deleted.insert(r.deleted.end(), identifiers.begin(), identifiers.end());
      return nullptr;
    });
  }
  void finish_enumerating_changes(SyncAnchor anchor, bool more_coming) override {
    finish([&](ChangeResult& r) {
      r.anchor = std::move(anchor);
      r.more_coming = more_coming;
    });
  }
  void finish_enumerating_with_error(ProviderError error) override {
    finish([&](ChangeResult& r) { r.error = error; });
  }

 private:
  bool deleted_ = false;  // under the base's lock
};

}  // namespace

// One thread running posted work in order; drains what is posted before it
// stops.
class ProviderHost::SerialQueue {
 public:
  SerialQueue() : thread_([this] { run(); }) {}
  ~SerialQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(work));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      // Lives for one round of the loop, so what the work captured is released before the thread
      // waits for more.
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        // Stopping alone does not end the thread: it leaves once the queue is empty, so work that
        // queued work adds during the stop runs as well.
        if (tasks_.empty()) return;
        work = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run without the lock, so that work may post to its own queue.
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  // Declared last: the thread starts in the constructor and uses the mutex, the condition and the
  // queue at once, so they must exist before it.
  std::thread thread_;
};

// One domain's state. Calls hold it by shared_ptr, so a call under way when its domain is removed
// goes on with a state that is no longer in the host's list.
struct ProviderHost::DomainState {
  explicit DomainState(Domain d) : domain(std::move(d)) {}
  Domain domain;
  stdfs::path folder;     // placeholders
  stdfs::path temporary;  // files handed over
  // Makes first calls that come together share one extension. It is locked before the host's
  // mutex, never while that one is held, or two threads could wait for each other.
  std::mutex make_mutex;
  std::shared_ptr<ReplicatedExtension> extension;  // under make_mutex
  // The rest under the host's mutex.
  std::map<ItemIdentifier, SyncAnchor> anchors;
  // The latest item per identifier, with what placing it needs (asked of
  // the item once, when it comes).
  struct Known {
    ItemPtr item;
    ItemIdentifier parent{""};
    // The name as the item gave it; component_of turns it into a path component when the
    // placeholder is placed.
    std::string name;
    // Listings are numbered from 1 within the domain, so 0 marks an item that no listing has
    // brought yet.
    std::uint64_t listing = 0;          // the last listing that had it
    std::optional<stdfs::path> placed;  // its placeholder, relative to folder
  };
  std::unordered_map<ItemIdentifier, Known> items;
  // How many known items name each parent (the root's own entry aside),
  // kept with `items`: a listing that brought as many of a folder's
  // children as are known left none behind, and need not look through
  // every known item for the ones it lacks.
  std::unordered_map<ItemIdentifier, std::size_t> children_known;
  // Each change of an item's parent in `items` needs its count and uncount here: list_into trusts
  // this number when it decides whether to look for children that are gone.
  void count_child(const ItemIdentifier& id, const ItemIdentifier& parent) {
    if (!id.is_root()) ++children_known[parent];
  }
  void uncount_child(const ItemIdentifier& id, const ItemIdentifier& parent) {
    if (id.is_root()) return;
    if (auto it = children_known.find(parent); it != children_known.end() && --it->second == 0) {
      children_known.erase(it);
    }
  }
  std::size_t known_children(const ItemIdentifier& parent) const {
    auto it = children_known.find(parent);
    return it == children_known.end() ? 0 : it->second;
  }
  // The placeholder of a known item, or nullptr.
  stdfs::path* placed(const ItemIdentifier& id) {
    // The pointer reaches into the table's entry. It stays good while other items are added, but
    // not once this entry is erased or loses its placeholder.
    auto it = items.find(id);
    return it == items.end() || !it->second.placed ? nullptr : &*it->second.placed;
  }
  const stdfs::path* placed(const ItemIdentifier& id) const {
    // The cast is harmless because the other overload only looks the item up; the const return
    // type keeps the caller from changing it.
    return const_cast<DomainState*>(this)->placed(id);
  }
  template <class F>
  bool any_placed(F&& f) const {
    return std::any_of(items.begin(), items.end(),
                       [&](const auto& e) { return e.second.placed && f(*e.second.placed); });
  }
  std::set<ItemIdentifier> kept;  // placeholders holding fetched contents
  std::uint64_t listings = 0;
  // Fetches under way; fetch_ended empties `temporary` when this comes back to 0.
  int fetching = 0;
};

// What an extension holds to call back into the host. The weak pointer lets the host go while
// managers are still around; after that a call fails with "provider not found", on the caller's
// own thread and not through the queue. An empty completion is allowed.
class ProviderHost::Manager final : public ProviderManager {
 public:
  Manager(std::weak_ptr<ProviderHost> host, DomainIdentifier domain)
      : host_(std::move(host)), domain_(std::move(domain)) {}

  void signal_enumerator(const ItemIdentifier& container, DoneCompletion completion) override {
    if (auto host = host_.lock()) return host->signal(domain_, container, std::move(completion));
    if (completion) completion(std::unexpected(not_found()));
  }
  void user_visible_url(const ItemIdentifier& identifier,
                        Completion<stdfs::path> completion) override {
    if (auto host = host_.lock()) {
      return host->user_visible_url(domain_, identifier, std::move(completion));
    }
    if (completion) completion(std::unexpected(not_found()));
  }
  void evict_item(const ItemIdentifier& identifier, DoneCompletion completion) override {
    if (auto host = host_.lock()) return host->evict(domain_, identifier, std::move(completion));
    if (completion) completion(std::unexpected(not_found()));
  }
  std::expected<stdfs::path, ProviderError> temporary_directory_url() override {
    if (auto host = host_.lock()) return host->temporary_directory(domain_);
    return std::unexpected(not_found());
  }

 private:
  std::weak_ptr<ProviderHost> host_;
  DomainIdentifier domain_;
};

ProviderHost::ProviderHost(Options options) : options_(std::move(options)) {
  if (!options_.timer) options_.timer = std::make_shared<ThreadTimer>();
}

void ProviderHost::set_change_listener(const DomainIdentifier& domain, ChangeListener listener) {
  std::lock_guard lock(mutex_);
  if (listener) {
    change_listeners_.insert_or_assign(domain, std::move(listener));
  } else {
    change_listeners_.erase(domain);
  }
}

void ProviderHost::set_visible_paths(const DomainIdentifier& domain, VisiblePaths paths) {
  std::lock_guard lock(mutex_);
  if (paths) {
    visible_paths_.insert_or_assign(domain, std::move(paths));
  } else {
    visible_paths_.erase(domain);
  }
}

std::shared_ptr<ProviderHost> ProviderHost::start(Options options) {
  // Held by a shared_ptr from the start, since weak_from_this needs an owner. A folder that cannot
  // be made here does not stop the start: add makes the domain's own folders with any missing
  // level above, and reports a failure.
  std::shared_ptr<ProviderHost> host(new ProviderHost(std::move(options)));
  (void)make_private_folder(host->options_.root / "domains");
  (void)make_private_folder(host->options_.root / "tmp");
  host->call_queue_ = std::make_unique<SerialQueue>();
  host->signal_queue_ = std::make_unique<SerialQueue>();
  host->page_queue_ = std::make_unique<SerialQueue>();
  // Comes after the queues, because a manager call posts to them as soon as the host can be found.
  ProviderSystem::install(host);
  return host;
}

ProviderHost::~ProviderHost() {
  // Pending manager calls still complete; then the signals they started.
  call_queue_.reset();
  signal_queue_.reset();
  // Last of the three: a signalled enumeration may list its container anew, and list_into waits
  // for work it posted to this queue.
  page_queue_.reset();
  // The folders stay on disk; remove and remove_all_domains are what delete them.
  for (auto& d : take_domains()) drop(*d, false);
}

std::vector<std::shared_ptr<ProviderHost::DomainState>> ProviderHost::take_domains() {
  std::lock_guard lock(mutex_);
  // Emptied in one step under the lock, so that the caller can drop the domains without it.
  return std::exchange(domains_, {});
}

void ProviderHost::drop(DomainState& d, bool remove_folders) {
  std::shared_ptr<ReplicatedExtension> ext;
  {
    std::lock_guard lock(d.make_mutex);
    // Taken out under the lock but invalidated outside it, since invalidate is the extension's
    // code and may take its time or call back.
    ext = std::move(d.extension);
  }
  if (ext) ext->invalidate();
  if (!remove_folders) return;
  std::error_code ec;
  stdfs::remove_all(d.folder, ec);
  stdfs::remove_all(d.temporary, ec);
}

void ProviderHost::report(const std::string& breach) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    breaches_.push_back(breach);
    // The hook is copied and called after the lock is gone, so it may ask the host for its
    // breaches without blocking on this mutex.
    hook = options_.on_breach;
  }
  if (hook) hook(breach);
}

std::shared_ptr<ProviderHost::DomainState> ProviderHost::find(const DomainIdentifier& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& d : domains_) {
    if (d->domain.identifier == id) return d;
  }
  return nullptr;
}

std::expected<
    std::pair<std::shared_ptr<ProviderHost::DomainState>, std::shared_ptr<ReplicatedExtension>>,
    ProviderError>
ProviderHost::extension_of(const DomainIdentifier& id) {
  auto d = find(id);
  if (!d) return std::unexpected(not_found());
  // Held across the factory call, so a second caller waits and then gets the same extension. The
  // factory must not lead back here for the same domain on this thread, as the mutex is not
  // recursive.
  std::lock_guard make_lock(d->make_mutex);
  if (!d->extension) {
    // A copy made under the host's mutex, because add may change the display name of a domain
    // already known.
    Domain domain = [&] {
      std::lock_guard lock(mutex_);
      return d->domain;
    }();
    // Without a factory, or when it gives nothing, the domain answers as not found; nothing is
    // remembered, so the next call tries again.
    d->extension = options_.factory ? options_.factory(domain) : nullptr;
    if (!d->extension) return std::unexpected(not_found());
    std::lock_guard lock(mutex_);
    ++extensions_made_;
  }
  return std::pair{d, d->extension};
}

// --- Manager calls ---

std::optional<ProviderError> ProviderHost::begin_call(ManagerCallKind kind, std::string domain,
                                                      std::string detail) {
  std::lock_guard lock(mutex_);
  // Counted before the record is made, so the number stored with a call includes the call itself:
  // 1 means that no other was open.
  ++open_calls_;
  max_open_ = std::max(max_open_, open_calls_);
  calls_.push_back({kind, std::move(domain), std::move(detail), open_calls_});
  auto it = faults_.find(kind);
  if (it == faults_.end()) return std::nullopt;
  // Taken out as it is used, so one fault fails one call. The caller must still pair this with
  // end_call, fault or not.
  ProviderError error = it->second;
  faults_.erase(it);
  return error;
}

void ProviderHost::end_call() {
  std::lock_guard lock(mutex_);
  --open_calls_;
}

namespace {

template <class T>
void finish_call(const std::function<void(std::expected<T, ProviderError>)>& completion,
                 std::expected<T, ProviderError> result) {
  if (completion) completion(std::move(result));
}

}  // namespace

// Runs `work` on the host's thread (or fails with the switched fault) and
// then calls the completion, the call counted open until just before that.
template <class T>
void ProviderHost::run_call(ManagerCallKind kind, std::string domain, std::string detail,
                            std::function<void(std::expected<T, ProviderError>)> completion,
                            std::function<std::expected<T, ProviderError>()> work) {
  // Counted on the caller's thread, before the queue: calls are recorded in the order they were
  // made, and one that waits in the queue is already open.
  auto fault = begin_call(kind, std::move(domain), std::move(detail));
  call_queue_->post([this, fault, completion = std::move(completion), work = std::move(work)] {
    // With a fault the work is not run at all, so the call leaves the host's domains and files as
    // they were.
    std::expected<T, ProviderError> result =
        fault ? std::expected<T, ProviderError>(std::unexpected(*fault)) : work();
    // Ahead of the completion, so that a call made from inside it does not count as overlapping
    // this one.
    end_call();
    finish_call<T>(completion, std::move(result));
  });
}

void ProviderHost::get_domains(Completion<std::vector<Domain>> completion) {
  run_call<std::vector<Domain>>(ManagerCallKind::get_domains, "", "", completion,
                                [this]() -> std::expected<std::vector<Domain>, ProviderError> {
                                  std::lock_guard lock(mutex_);
                                  std::vector<Domain> out;
                                  for (const auto& d : domains_) out.push_back(d->domain);
                                  return out;
                                });
}

void ProviderHost::add(const Domain& domain, DoneCompletion completion) {
  run_call<void>(ManagerCallKind::add, domain.identifier.text(), domain.display_name, completion,
                 [this, domain]() -> std::expected<void, ProviderError> {
                   if (domain.identifier.text().empty()) {
                     return std::unexpected(ProviderError::posix(EINVAL));
                   }
                   std::lock_guard lock(mutex_);
                   for (auto& d : domains_) {
                     // Adding a known identifier again is a success that takes over the new
                     // display name and leaves the folders, the items and the extension alone.
                     if (d->domain.identifier == domain.identifier) {
                       d->domain.display_name = domain.display_name;
                       return {};
                     }
                   }
                   auto d = std::make_shared<DomainState>(domain);
                   const std::string name = file_name_of(domain.identifier.text());
                   d->folder = options_.root / "domains" / name;
                   d->temporary = options_.root / "tmp" / name;
                   // Both folders are made before the domain joins the list, so a failure leaves
                   // no listed domain without them.
                   if (auto made = make_private_folder(d->folder); !made) return made;
                   if (auto made = make_private_folder(d->temporary); !made) return made;
                   domains_.push_back(std::move(d));
                   return {};
                 });
}

void ProviderHost::remove(const Domain& domain, DomainRemovalMode mode,
                          Completion<std::optional<stdfs::path>> completion) {
  run_call<std::optional<stdfs::path>>(
      ManagerCallKind::remove, domain.identifier.text(), std::to_string(static_cast<int>(mode)),
      completion,
      [this, id = domain.identifier]() -> std::expected<std::optional<stdfs::path>, ProviderError> {
        std::shared_ptr<DomainState> d;
        {
          std::lock_guard lock(mutex_);
          auto it = std::find_if(domains_.begin(), domains_.end(),
                                 [&](const auto& s) { return s->domain.identifier == id; });
          if (it == domains_.end()) return std::unexpected(not_found());
          // Out of the list first, under the lock: from here find no longer gives the domain to
          // new calls. The drop then runs without the lock, as it calls the extension.
          d = *it;
          domains_.erase(it);
        }
        drop(*d, true);
        // Nothing here is unsynced or kept for the person: every mode
        // leaves no folder behind.
        return std::optional<stdfs::path>();
      });
}

void ProviderHost::remove_all_domains(DoneCompletion completion) {
  run_call<void>(ManagerCallKind::remove_all_domains, "", "", completion,
                 [this]() -> std::expected<void, ProviderError> {
                   for (auto& d : take_domains()) drop(*d, true);
                   return {};
                 });
}

std::shared_ptr<ProviderManager> ProviderHost::manager_for(const Domain& domain) {
  // Answered on the caller's thread, since the result is returned and not completed. The call
  // still goes into the record and can use up a fault.
  const auto fault = begin_call(ManagerCallKind::for_domain, domain.identifier.text(), "");
  end_call();
  if (fault || !find(domain.identifier)) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (no_manager_.contains(domain.identifier)) return nullptr;
  }
  return std::make_shared<Manager>(weak_from_this(), domain.identifier);
}

void ProviderHost::signal(const DomainIdentifier& domain, const ItemIdentifier& container,
                          DoneCompletion completion) {
  run_call<void>(ManagerCallKind::signal_enumerator, domain.text(), container.text(), completion,
                 ([this, domain, container]() -> std::expected<void, ProviderError> {
                   if (!find(domain)) return std::unexpected(not_found());
                   // The completion reports that the signal was taken, not that changes were read.
                   // The enumeration waits for the extension, so it has a queue of its own, where
                   // signals keep their order without holding up manager calls.
                   signal_queue_->post([this, domain, container] {
                     auto changes = enumerate_changes(domain, container);
                     ChangeListener listener;
                     {
                       std::lock_guard lock(mutex_);
                       if (auto it = change_listeners_.find(domain);
                           it != change_listeners_.end()) {
                         listener = it->second;
                       }
                     }
                     // Called for failures as well, and without the host's mutex, so a listener
                     // may call the host.
                     if (listener) listener(container, changes);
                     std::lock_guard lock(mutex_);
                     // Counted after the listener returned: whoever sees the number rise knows
                     // that the listener has had these changes.
                     ++signalled_;
                   });
                   return {};
                 }));
}

void ProviderHost::user_visible_url(const DomainIdentifier& domain,
                                    const ItemIdentifier& identifier,
                                    Completion<stdfs::path> completion) {
  run_call<stdfs::path>(ManagerCallKind::user_visible_url, domain.text(), identifier.text(),
                        completion,
                        ([this, domain, identifier]() -> std::expected<stdfs::path, ProviderError> {
                          auto d = find(domain);
                          if (!d) return std::unexpected(not_found());
                          VisiblePaths paths;
                          {
                            std::lock_guard lock(mutex_);
                            if (auto it = visible_paths_.find(domain); it != visible_paths_.end()) {
                              paths = it->second;
                            }
                          }
                          // When the domain has such a function, its answer alone counts and the
                          // placeholders are not looked at. It runs without the host's mutex
                          // because it may take locks of its own.
                          if (paths) {
                            auto shown = paths(identifier);
                            if (!shown) return std::unexpected(no_such_item());
                            return *shown;
                          }
                          std::lock_guard lock(mutex_);
                          auto path = placed_path(*d, identifier);
                          if (!path) return std::unexpected(no_such_item());
                          return *path;
                        }));
}

void ProviderHost::evict(const DomainIdentifier& domain, const ItemIdentifier& identifier,
                         DoneCompletion completion) {
  run_call<void>(ManagerCallKind::evict_item, domain.text(), identifier.text(), completion,
                 ([this, domain, identifier]() -> std::expected<void, ProviderError> {
                   auto d = find(domain);
                   if (!d) return std::unexpected(not_found());
                   std::lock_guard lock(mutex_);
                   if (!identifier.is_root() && !d->placed(identifier)) {
                     return std::unexpected(no_such_item());
                   }
                   // For the root this is the empty path, which holds every placeholder, so
                   // evicting the root empties all kept files. For a file it is the file's own
                   // path, and for a folder everything below it.
                   const stdfs::path under =
                       identifier.is_root() ? stdfs::path() : *d->placed(identifier);
                   for (auto it = d->kept.begin(); it != d->kept.end();) {
                     // An identifier without a placeholder has no file to empty and stays in the
                     // set.
                     const stdfs::path* p = d->placed(*it);
                     if (p && is_under(*p, under)) {
                       // The contents go; the empty placeholder stays.
                       (void)write_empty_file(d->folder / *p);
                       it = d->kept.erase(it);
                     } else {
                       ++it;
                     }
                   }
                   return {};
                 }));
}

std::expected<stdfs::path, ProviderError> ProviderHost::temporary_directory(
    const DomainIdentifier& domain) {
  // Answered at once on the caller's thread, like manager_for, but still recorded and open to a
  // fault.
  const auto fault = begin_call(ManagerCallKind::temporary_directory_url, domain.text(), "");
  end_call();
  if (fault) return std::unexpected(*fault);
  auto d = find(domain);
  if (!d) return std::unexpected(not_found());
  // Made again on each call, as the folder may have been removed since the domain was added.
  if (auto made = make_private_folder(d->temporary); !made) return std::unexpected(made.error());
  return d->temporary;
}

// --- Placeholders ---

std::optional<stdfs::path> ProviderHost::placed_path(const DomainState& d,
                                                     const ItemIdentifier& id) const {
  // The root has no placeholder of its own: the domain's folder stands for it. The caller holds
  // the host's mutex.
  if (id.is_root()) return d.folder;
  const stdfs::path* p = d.placed(id);
  if (!p) return std::nullopt;
  return d.folder / *p;
}

ProviderHost::Incoming ProviderHost::describe(const ItemPtr& item) {
  // `folder` is left at its default here; list_into fills it in when its caller wants the
  // descriptions.
  return {item, item->item_identifier(), item->parent_item_identifier(), item->filename()};
}

void ProviderHost::record_items(DomainState& d, const std::vector<ItemPtr>& items) {
  std::vector<Incoming> incoming;
  incoming.reserve(items.size());
  for (const auto& item : items) {
    if (item) incoming.push_back(describe(item));
  }
  // Listing number 0 means that these items come from no listing, so their last listing number
  // stays. The descriptions are local and may be moved from.
  record_items(d, incoming, 0, false);
}

// Makes each item the latest known one, keeps the child counts right and places what changed. With
// `keep` the descriptions stay whole for the caller; without it they are moved from. The caller
// holds the host's mutex.
std::size_t ProviderHost::record_items(DomainState& d, std::vector<Incoming>& items,
                                       std::uint64_t listing, bool keep,
                                       std::vector<ItemPtr>* released,
                                       const ItemIdentifier* container) {
  // Only items new here or of another name or parent may need their
  // placeholder placed: a listing of a big folder is mostly neither.
  std::vector<ItemPtr> changed;
  // Items of this listing whose parent is now `container`, each once (an
  // item listed twice counts as its last description says).
  std::size_t in_container = 0;
  for (auto& in : items) {
    if (!in.item) continue;
    // A known identifier stays where it is and a new one may be moved into the table, so from here
    // on the key in the table is used and not `in.id`.
    auto [at, fresh] = keep ? d.items.try_emplace(in.id) : d.items.try_emplace(std::move(in.id));
    const ItemIdentifier& id = at->first;
    auto& known = at->second;
    const bool same_parent = !fresh && known.parent == in.parent;
    // An item that has no placeholder yet does not count as in place, even with the same name and
    // parent, so it is tried again each time it comes.
    const bool same_place = same_parent && known.name == in.name && known.placed;
    if (container && listing != 0 && !id.is_root()) {
      // An item seen twice in one listing first takes its earlier count back: 1, then 0, then 1
      // again. If the second time comes on a later page with another parent, this page's count
      // wraps below 0, and the unsigned sum in list_into evens out: 3 + (0 - 1) = 2.
      if (known.listing == listing && known.parent == *container) --in_container;
      if (in.parent == *container) ++in_container;
    }
    if (!same_parent) {
      // Before `known.parent` is overwritten below, as the old parent's count is the one to lower.
      if (!fresh) d.uncount_child(id, known.parent);
      d.count_child(id, in.parent);
    }
    if (released && known.item) released->push_back(std::move(known.item));
    known.item = in.item;
    if (listing != 0) known.listing = listing;
    // The newer item was stored above, so a change of contents or version alone ends here without
    // touching the disk.
    if (same_place) continue;
    if (keep) {
      known.parent = in.parent;
      known.name = in.name;
      changed.push_back(in.item);
    } else {
      known.parent = std::move(in.parent);
      known.name = std::move(in.name);
      changed.push_back(std::move(in.item));
    }
  }
  place_all(d, &changed);
  return in_container;
}

// Places `only` (when given) until nothing moves; every known item when a
// folder was placed or moved on the way, or another item lost its place.
void ProviderHost::place_all(DomainState& d, const std::vector<ItemPtr>* only) {
  bool wider = only == nullptr;
  auto place = [&](const ItemIdentifier& id, DomainState::Known& known) {
    // These three have no placeholder of their own in the domain's folder.
    if (id.is_root() || id.is_working_set() || id.is_trash()) return false;
    const ItemIdentifier& parent = known.parent;
    stdfs::path parent_path;
    if (!parent.is_root()) {
      const stdfs::path* p = d.placed(parent);
      // The parent has no place yet, so this item waits: placing that folder sets `wider`, and a
      // later pass comes back to it. An item that names itself as its parent stays unplaced.
      if (!p || parent == id) return false;
      parent_path = *p;
    }
    const stdfs::path target = parent_path / component_of(known.name, id);
    // Already in place, which is no move. The loops below end when each item gives this or cannot
    // be placed.
    if (known.placed && *known.placed == target) return false;
    const bool folder = known.item->is_folder();
    if (known.placed) {
      // Renamed or moved: the placeholder (and what is under it) follows.
      const stdfs::path old = *known.placed;
      std::error_code ec;
      stdfs::rename(d.folder / old, d.folder / target, ec);
      // Also covers a rename that failed, for example because the old placeholder was gone: the
      // target then gets a new empty one. After a rename that worked, it finds the entry there and
      // leaves its contents alone.
      make_placeholder(d.folder / target, folder);
      // Only this item and what is under it move. Another item placed at
      // the target (two names swapped) lost its placeholder and is placed
      // again; moving it along made two items chase each other's names for
      // ever.
      for (auto& [other, entry] : d.items) {
        if (!entry.placed) continue;
        stdfs::path& p = *entry.placed;
        if (other == id) {
          p = target;
        } else if (p == target) {
          entry.placed.reset();
          wider = true;
        } else if (p != old && is_under(p, old)) {
          // With `old` "a" and `target` "b", a placeholder at "a/x/y" becomes "b/x/y". The rename
          // moved these files already, so only the table has to follow.
          p = target / p.lexically_relative(old);
        }
      }
      // Children that were waiting for this folder, or stand elsewhere, may be placed now.
      if (folder) wider = true;
      return true;
    }
    // A failure leaves the item without a place; it is tried again when it comes next or when all
    // items are gone through.
    if (!make_placeholder(d.folder / target, folder)) return false;
    known.placed = target;
    if (folder) wider = true;  // known children may wait for it
    return true;
  };
  if (only) {
    // Repeated because a child may stand before its folder: with "a/b" listed ahead of "a", the
    // first pass places "a" and the second "a/b".
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& item : *only) {
        if (!item) continue;
        auto it = d.items.find(item->item_identifier());
        if (it != d.items.end() && place(it->first, it->second)) moved = true;
      }
    }
    // New or moved files cannot change where other items belong, so a listing that brought only
    // those stops here instead of walking the whole table.
    if (!wider) return;
  }
  // In the identifiers' order, so that which of two items of one name is
  // placed does not depend on the table's layout.
  std::vector<std::pair<const ItemIdentifier, DomainState::Known>*> all;
  // The pointers stay good through the passes, because placing changes entries but adds and erases
  // none.
  all.reserve(d.items.size());
  for (auto& entry : d.items) all.push_back(&entry);
  std::sort(all.begin(), all.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (bool moved = true; moved;) {
    moved = false;
    for (auto* entry : all) {
      if (place(entry->first, entry->second)) moved = true;
    }
  }
}

void ProviderHost::delete_item_locally(DomainState& d, const ItemIdentifier& id) {
  delete_items_locally(d, std::span(&id, 1));
}

// The items, what is under them and what is placed under their
// placeholders: each walk over the known items is made once for all of them.
void ProviderHost::delete_items_locally(DomainState& d, std::span<const ItemIdentifier> ids) {
  std::set<ItemIdentifier> gone;
  for (const auto& id : ids) {
    if (!id.is_root() && !id.is_working_set() && !id.is_trash()) gone.insert(id);
  }
  if (gone.empty()) return;
  // Follows parent links until nothing more is found. The table has no order, so with C in B and B
  // in A, deleting A may find B in one pass and C only in the next.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [other, known] : d.items) {
      if (!gone.contains(other) && gone.contains(known.parent)) {
        gone.insert(other);
        grew = true;
      }
    }
  }
  std::set<stdfs::path> removed;
  // Only the named items are removed on disk, since removing a folder takes what is under it. The
  // root, the working set and the trash are not in `gone` and are passed over.
  for (const auto& id : ids) {
    const stdfs::path* p = gone.contains(id) ? d.placed(id) : nullptr;
    if (!p) continue;
    std::error_code ec;
    stdfs::remove_all(d.folder / *p, ec);
    removed.insert(*p);
  }
  if (!removed.empty()) {
    for (const auto& [other, known] : d.items) {
      if (!known.placed) continue;
      // Looks at the placeholder and each folder above it: "a/b/c", then "a/b", then "a". This
      // finds items whose file went with a removed folder although the parent they name is another
      // one.
      for (stdfs::path at = *known.placed; !at.empty(); at = at.parent_path()) {
        if (removed.contains(at)) {
          gone.insert(other);
          break;
        }
      }
    }
  }
  for (const auto& g : gone) {
    if (auto it = d.items.find(g); it != d.items.end()) {
      // Needs the entry's parent, so it comes before the erase.
      d.uncount_child(it->first, it->second.parent);
      d.items.erase(it);
    }
    d.kept.erase(g);
  }
}

// The caller holds the host's mutex for this and for fetch_ended; FetchScope pairs the two.
void ProviderHost::fetch_started(DomainState& d) { ++d.fetching; }

void ProviderHost::fetch_ended(DomainState& d) {
  if (--d.fetching > 0) return;
  // Nothing is being handed over: whatever is left was not.
  std::error_code ec;
  // Every step takes an error code. This runs from a destructor, where a thrown filesystem error
  // would end the program; instead an error ends the cleaning, and the next last fetch tries
  // again.
  for (stdfs::directory_iterator it(d.temporary, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    stdfs::remove_all(it->path(), rm);
  }
}

std::expected<stdfs::path, ProviderError> ProviderHost::adopt_file(DomainState& d,
                                                                   const ItemPtr& item,
                                                                   const stdfs::path& file) {
  std::error_code ec;
  // The item must have been recorded before, as the file takes the place of its placeholder.
  auto target = placed_path(d, item->item_identifier());
  if (!target || item->is_folder()) {
    // The handed file is used up either way: a refused one is deleted, not left behind.
    stdfs::remove(file, ec);
    return std::unexpected(no_such_item());
  }
  if (file != *target) {
    stdfs::rename(file, *target, ec);
    // A rename cannot cross file systems, so a file from another one is copied over the
    // placeholder and then deleted. A failed copy leaves `ec` set for the check below.
    if (ec == std::errc::cross_device_link) {
      stdfs::copy_file(file, *target, stdfs::copy_options::overwrite_existing, ec);
      std::error_code rm;
      stdfs::remove(file, rm);
    }
    if (ec) {
      std::error_code rm;
      stdfs::remove(file, rm);
      return std::unexpected(ProviderError::from(ec));
    }
  }
  // Marks the placeholder as holding contents, which is what evict looks for.
  d.kept.insert(item->item_identifier());
  return *target;
}

// --- The system's side ---

std::function<void(const std::string&)> ProviderHost::reporter() {
  // The extension may hold an answer longer than the host lives; the weak pointer makes a late
  // report do nothing.
  return [host = weak_from_this()](const std::string& text) {
    if (auto h = host.lock()) h->report(text);
  };
}

namespace {

void show(const CallOptions& options, const std::shared_ptr<Progress>& progress) {
  // A caller that gave no callback, or a call that returned no progress, is passed over.
  if (options.on_progress && progress) options.on_progress(progress);
}

// Each page's items are passed to `took` once the next page was asked for
// (or the listing ended), so that the host's work on them overlaps the
// extension's on the next.
std::expected<std::vector<ItemPtr>, ProviderError> list_pages(
    Enumerator& enumerator, const ItemIdentifier& container, std::chrono::milliseconds timeout,
    const detail::Reporter& reporter, const std::function<void(std::span<const ItemPtr>)>& took) {
  std::vector<ItemPtr> all;
  std::size_t taken = 0;  // items of `all` passed to `took`
  Page page = Page::initial_sorted_by_name();
  for (int n = 0;; ++n) {
    if (n == kMaxPages) return std::unexpected(ProviderError::posix(E2BIG));
    auto answer = std::make_shared<Answer<PageResult>>("list " + container.text(), reporter);
    enumerator.enumerate_items(std::make_shared<PageObserver>(answer), page);
    // On the first round there is nothing to pass. With pages [a, b] and [c], `took` gets nothing,
    // then a and b while the second page is being made, then c at the end. The span points into
    // `all`, which grows afterwards, so `took` must copy what it keeps.
    took(std::span<const ItemPtr>(all).subspan(taken));
    taken = all.size();
    auto result = answer->wait(timeout);
    if (!result) return std::unexpected(result.error());
    // Fails the listing as a whole, though the items of earlier pages were already passed to
    // `took`.
    if (result->error) return std::unexpected(*result->error);
    for (auto& item : result->items) {
      if (item) all.push_back(std::move(item));
    }
    if (!result->next) {
      took(std::span<const ItemPtr>(all).subspan(taken));
      return all;
    }
    page = std::move(*result->next);
  }
}

// Success may carry no anchor at all; enumerate_changes then falls back to a full listing.
std::expected<std::optional<SyncAnchor>, ProviderError> current_anchor(
    Enumerator& enumerator, const ItemIdentifier& container, std::chrono::milliseconds timeout,
    const detail::Reporter& reporter) {
  auto answer = std::make_shared<Answer<std::optional<SyncAnchor>>>(
      "current_sync_anchor " + container.text(), reporter);
  enumerator.current_sync_anchor(completion_of(answer));
  return answer->wait(timeout);
}

}  // namespace

std::expected<std::vector<ItemPtr>, ProviderError> ProviderHost::list(
    const DomainIdentifier& domain, const ItemIdentifier& container, const CallOptions& options) {
  return list_into(domain, container, options, nullptr);
}

std::expected<std::vector<ProviderHost::ListedItem>, ProviderError> ProviderHost::list_described(
    const DomainIdentifier& domain, const ItemIdentifier& container, const CallOptions& options) {
  std::vector<Incoming> described;
  auto items = list_into(domain, container, options, &described);
  if (!items) return std::unexpected(items.error());
  // Holds an entry for each listed item, in the pages' order, with repeated items left in.
  return described;
}

std::expected<std::vector<ItemPtr>, ProviderError> ProviderHost::list_into(
    const DomainIdentifier& domain, const ItemIdentifier& container, const CallOptions& options,
    std::vector<Incoming>* described) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  auto enumerator = ext->enumerator(container, options.request);
  if (!enumerator) return std::unexpected(enumerator.error());
  if (!*enumerator) {
    report("enumerator " + container.text() + ": no enumerator and no error");
    return std::unexpected(breach_error());
  }
  std::uint64_t listing = 0;
  {
    std::lock_guard lock(mutex_);
    // Stamped on each item this listing brings, so that the known children it lacks can be told
    // apart afterwards.
    listing = ++d->listings;
  }
  // The pages are described and kept on the host's page thread, in their
  // order, while the extension makes the next ones; the listing ends once
  // every page it brought was kept. (A listing that fails on the way keeps
  // the pages it had.)
  struct Kept {
    std::vector<Incoming> incoming;  // when described
    // The items the listing replaced, mostly held here only: thousands of
    // them are released after the listing, not while its caller waits.
    std::vector<ItemPtr> released;
    std::size_t listed_children = 0;
  };
  auto kept = std::make_shared<Kept>();
  const bool keep = described != nullptr;
  auto items = list_pages(
      **enumerator, container, options_.call_timeout, reporter(),
      [&](std::span<const ItemPtr> page) {
        // list_pages passes an empty span on its first round.
        if (page.empty()) return;
        page_queue_->post([this, d, kept, listing, keep, container,
                           page = std::vector<ItemPtr>(page.begin(), page.end())]() mutable {
          std::vector<Incoming> incoming;
          incoming.reserve(page.size());
          for (const auto& item : page) {
            // Done before the lock is taken: these are calls into the extension's items, and the
            // other calls need not wait for them.
            incoming.push_back(describe(item));
            if (keep) incoming.back().folder = item->is_folder();
          }
          std::lock_guard lock(mutex_);
          kept->listed_children +=
              record_items(*d, incoming, listing, keep, &kept->released, &container);
          if (!keep) return;
          if (kept->incoming.empty()) {
            kept->incoming = std::move(incoming);
          } else {
            kept->incoming.insert(kept->incoming.end(), std::make_move_iterator(incoming.begin()),
                                  std::make_move_iterator(incoming.end()));
          }
        });
      });
  (*enumerator)->invalidate();
  {
    // The promise lives in the work that fulfils it, not on this stack.
    auto all_kept = std::make_shared<std::promise<void>>();
    // The queue runs its work in order, so once this last piece runs, each page posted before it
    // has been recorded.
    auto done = all_kept->get_future();
    page_queue_->post([kept, all_kept] {
      // Moved out before the promise is fulfilled, as the caller goes on from there. The old items
      // are then destroyed on the queue's thread.
      auto released = std::move(kept->released);
      all_kept->set_value();
      released.clear();
    });
    // Waits without the host's mutex, which the page work needs. For the same reason this must not
    // run on the page queue itself, where it would wait for work behind it.
    done.wait();
  }
  // A listing that failed deletes nothing: a child it lacks may have been on a page that was not
  // read.
  if (!items) return items;
  const std::size_t listed_children = kept->listed_children;
  std::lock_guard lock(mutex_);
  if (described) *described = std::move(kept->incoming);
  // The working set and the trash are left out, so listing them removes no item. Otherwise, with 5
  // children known after recording and 4 listed, one is left over and is looked for below.
  if (!container.is_working_set() && !container.is_trash() &&
      d->known_children(container) != listed_children) {
    // A folder's listing is all its children: the ones it lacks are gone.
    std::vector<ItemIdentifier> gone;
    for (const auto& [id, known] : d->items) {
      if (known.listing != listing && known.parent == container && !id.is_root()) {
        gone.push_back(id);
      }
    }
    delete_items_locally(*d, gone);
  }
  return items;
}

std::expected<void, ProviderError> ProviderHost::list_anew(const DomainIdentifier& domain,
                                                           const ItemIdentifier& container,
                                                           Changes& changes) {
  auto items = list(domain, container);
  if (!items) return std::unexpected(items.error());
  // Tells the listener that `updated` now includes a full listing and not just differences. Items
  // that the listing lacked are not added to `deleted`.
  changes.listed_anew = true;
  changes.updated.insert(changes.updated.end(), items->begin(), items->end());
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  // A second enumerator, because the listing has already invalidated its own.
  auto enumerator = ext->enumerator(container, {});
  if (!enumerator) return std::unexpected(enumerator.error());
  if (!*enumerator) return std::unexpected(breach_error());
  auto anchor = current_anchor(**enumerator, container, options_.call_timeout, reporter());
  (*enumerator)->invalidate();
  if (!anchor) return std::unexpected(anchor.error());
  std::lock_guard lock(mutex_);
  // Without an anchor none is stored, so the next signal asks again and, if there still is none,
  // lists again.
  if (*anchor) {
    d->anchors[container] = **anchor;
  } else {
    d->anchors.erase(container);
  }
  changes.anchor = *anchor;
  return {};
}

std::expected<ProviderHost::Changes, ProviderError> ProviderHost::enumerate_changes(
    const DomainIdentifier& domain, const ItemIdentifier& container) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  auto enumerator = ext->enumerator(container, {});
  if (!enumerator) return std::unexpected(enumerator.error());
  if (!*enumerator) {
    report("enumerator " + container.text() + ": no enumerator and no error");
    return std::unexpected(breach_error());
  }
  auto& en = **enumerator;
  // Invalidates the enumerator on each way out, errors included. It is declared after the
  // enumerator and so is destroyed before it.
  struct Invalidate {
    Enumerator& e;
    ~Invalidate() { e.invalidate(); }
  } invalidate{en};

  Changes changes;
  std::optional<SyncAnchor> anchor;
  {
    std::lock_guard lock(mutex_);
    if (auto it = d->anchors.find(container); it != d->anchors.end()) anchor = it->second;
  }
  // No anchor is stored for this container yet, so the enumeration starts from the extension's
  // current one.
  if (!anchor) {
    auto current = current_anchor(en, container, options_.call_timeout, reporter());
    if (!current) return std::unexpected(current.error());
    anchor = *current;
  }
  if (!anchor) {
    // Nothing to start from: what the container holds now, and the anchor
    // after it.
    if (auto listed = list_anew(domain, container, changes); !listed) {
      return std::unexpected(listed.error());
    }
    return changes;
  }
  for (int round = 0;; ++round) {
    if (round == kMaxChangeRounds) return std::unexpected(ProviderError::posix(E2BIG));
    auto answer =
        std::make_shared<Answer<ChangeResult>>("enumerate_changes " + container.text(), reporter());
    en.enumerate_changes(std::make_shared<ChangesObserver>(answer), *anchor);
    auto result = answer->wait(options_.call_timeout);
    if (!result) return std::unexpected(result.error());
    if (result->error) {
      // An anchor the extension no longer accepts is forgotten first, so that it is not used again
      // even if the listing fails. What earlier rounds brought stays in `changes`, and the listing
      // is added to it.
      if (result->error->is(ErrorDomain::file_provider, provider_error::kSyncAnchorExpired)) {
        {
          std::lock_guard lock(mutex_);
          d->anchors.erase(container);
        }
        if (auto listed = list_anew(domain, container, changes); !listed) {
          return std::unexpected(listed.error());
        }
        return changes;
      }
      return std::unexpected(*result->error);
    }
    {
      // Items, deletions and anchor go in under one lock, round by round. If the third round
      // fails, the next enumeration starts from the second round's anchor.
      std::lock_guard lock(mutex_);
      record_items(*d, result->updated);
      delete_items_locally(*d, result->deleted);
      d->anchors[container] = result->anchor;
    }
    // Recording worked on shared pointers, so the items may be moved on here; null ones are
    // dropped.
    for (auto& item : result->updated) {
      if (item) changes.updated.push_back(std::move(item));
    }
    changes.deleted.insert(changes.deleted.end(), result->deleted.begin(), result->deleted.end());
    anchor = result->anchor;
    changes.anchor = anchor;
    if (!result->more_coming) return changes;
  }
}

std::expected<ItemPtr, ProviderError> ProviderHost::lookup(const DomainIdentifier& domain,
                                                           const ItemIdentifier& identifier,
                                                           const CallOptions& options) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  // The pattern of the calls below: the extension gets a completion that fills the answer, the
  // caller waits for it without a lock, and the item that comes back is recorded under the host's
  // mutex.
  auto answer = std::make_shared<Answer<std::expected<ItemPtr, ProviderError>>>(
      "item " + identifier.text(), reporter());
  show(options, ext->item(identifier, options.request, completion_of(answer)));
  auto item = flatten(answer->wait(options_.call_timeout));
  if (!item) return item;
  if (!*item) {
    answer->report("success without an item");
    return std::unexpected(breach_error());
  }
  std::lock_guard lock(mutex_);
  record_items(*d, {*item});
  return item;
}

// While a fetch runs, the domain's temporary folder is left alone; the last
// fetch to end empties it.
class ProviderHost::FetchScope {
 public:
  FetchScope(ProviderHost& host, DomainState& d) : host_(host), d_(d) {
    std::lock_guard lock(host_.mutex_);
    host_.fetch_started(d_);
  }
  ~FetchScope() {
    std::lock_guard lock(host_.mutex_);
    host_.fetch_ended(d_);
  }
  FetchScope(const FetchScope&) = delete;
  FetchScope& operator=(const FetchScope&) = delete;

 private:
  ProviderHost& host_;
  DomainState& d_;
};

std::expected<FetchedContents, ProviderError> ProviderHost::fetch_contents(
    const DomainIdentifier& domain, const ItemIdentifier& identifier,
    const std::optional<ItemVersion>& version, const CallOptions& options) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  // Declared ahead of the lock further down and so destroyed after it. Its destructor takes the
  // same mutex, and in the other order the thread would block on itself. The temporary folder is
  // also left alone until the file is adopted.
  FetchScope scope(*this, *d);
  auto answer = std::make_shared<Answer<std::expected<FetchedContents, ProviderError>>>(
      "fetch_contents " + identifier.text(), reporter());
  show(options, ext->fetch_contents(identifier, version, options.request, completion_of(answer)));
  auto fetched = flatten(answer->wait(options_.call_timeout));
  if (!fetched) return fetched;
  if (!fetched->item) {
    std::error_code ec;
    stdfs::remove(fetched->file, ec);
    answer->report("success without an item");
    return std::unexpected(breach_error());
  }
  std::lock_guard lock(mutex_);
  // Recorded first, because adopt_file needs the placeholder that this places.
  record_items(*d, {fetched->item});
  auto kept = adopt_file(*d, fetched->item, fetched->file);
  if (!kept) return std::unexpected(kept.error());
  // The caller gets the file's place in the domain's folder; the path the extension gave is no
  // longer valid.
  fetched->file = *kept;
  return fetched;
}

std::expected<PartialContents, ProviderError> ProviderHost::partial_range(
    const DomainIdentifier& domain, const ItemIdentifier& identifier, ByteRange range,
    std::uint64_t alignment, const std::optional<ItemVersion>& version, const CallOptions& options,
    const TakeRange& take) {
  // Refused before the extension is asked, so an oversized range starts no fetch.
  if (range.length > kMaxRangeBytes) return std::unexpected(ProviderError::posix(EFBIG));
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  FetchScope scope(*this, *d);
  auto answer = std::make_shared<Answer<std::expected<PartialContents, ProviderError>>>(
      "fetch_partial_contents " + identifier.text(), reporter());
  show(options, ext->fetch_partial_contents(identifier, version, options.request, range, alignment,
                                            0, completion_of(answer)));
  auto partial = flatten(answer->wait(options_.call_timeout));
  if (!partial) return std::unexpected(partial.error());
  // The requested bytes that were written; the file is the host's and goes.
  const std::int64_t start = std::max({range.location, partial->range.location, std::int64_t{0}});
  const std::int64_t stop = std::min(range.location + std::max<std::int64_t>(range.length, 0),
                                     partial->range.location + partial->range.length);
  // Runs before the file is deleted and without the host's mutex, since it reads or copies the
  // bytes.
  auto taken = take(*partial, start, std::max(start, stop));
  // The system's own file, when the extension wrote into it, stays.
  const auto& offered = options.request.partial_destination;
  if (!offered || partial->file != *offered) {
    std::error_code ec;
    stdfs::remove(partial->file, ec);
  }
  // Looked at after the file was dealt with, so a failed take leaves no file of the extension
  // behind.
  if (!taken) return std::unexpected(taken.error());
  if (!partial->item) {
    answer->report("success without an item");
    return std::unexpected(breach_error());
  }
  std::lock_guard lock(mutex_);
  record_items(*d, {partial->item});
  return partial;
}

std::expected<ProviderHost::PartialRead, ProviderError> ProviderHost::fetch_partial(
    const DomainIdentifier& domain, const ItemIdentifier& identifier, ByteRange range,
    std::uint64_t alignment, const std::optional<ItemVersion>& version,
    const CallOptions& options) {
  PartialRead read;
  auto partial = partial_range(
      domain, identifier, range, alignment, version, options,
      [&](const PartialContents& p, std::int64_t start,
          std::int64_t stop) -> std::expected<void, ProviderError> {
        if (stop > start) {
          std::ifstream in(p.file, std::ios::binary);
          // The bytes stand in the file at their offset in the item, so `start` is the file
          // position as well.
          in.seekg(start);
          read.data.resize(static_cast<std::size_t>(stop - start));
          in.read(reinterpret_cast<char*>(read.data.data()), stop - start);
          // Cut to what was really read: a file shorter than the range it claims gives fewer
          // bytes, or none, and no error.
          read.data.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        }
        read.data_location = start;
        return {};
      });
  if (!partial) return std::unexpected(partial.error());
  read.item = partial->item;
  read.written = partial->range;
  return read;
}

std::expected<ProviderHost::PartialPlaced, ProviderError> ProviderHost::fetch_partial_into(
    const DomainIdentifier& domain, const ItemIdentifier& identifier, ByteRange range,
    const Destination& destination, std::uint64_t alignment,
    const std::optional<ItemVersion>& version, const CallOptions& options) {
  // A copy, so that the offered path does not show in the caller's own options. With an empty path
  // nothing is offered, and the extension uses a file of its own.
  CallOptions offering = options;
  if (!destination.path.empty()) offering.request.partial_destination = destination.path;
  PartialPlaced placed;
  auto partial = partial_range(
      domain, identifier, range, alignment, version, offering,
      [&](const PartialContents& p, std::int64_t start,
          std::int64_t stop) -> std::expected<void, ProviderError> {
        // Length 0 until the bytes are known to be in the destination.
        placed.placed = {start, 0};
        if (!destination.path.empty() && p.file == destination.path) {
          // Written in place: only if the path still names the open file
          // are the bytes where the descriptor reads them.
          struct stat by_fd {
          }, by_path{};
          if (::fstat(destination.fd, &by_fd) != 0 ||
              ::stat(destination.path.c_str(), &by_path) != 0 || by_fd.st_dev != by_path.st_dev ||
              by_fd.st_ino != by_path.st_ino) {
            return std::unexpected(ProviderError::posix(EIO));
          }
          placed.placed.length = std::max<std::int64_t>(stop - start, 0);
          return {};
        }
        if (stop <= start) return {};
        const int in = ::open(p.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return std::unexpected(ProviderError::posix(errno ? errno : EIO));
        // The same offset on both sides: the destination holds each byte where the item has it.
        auto copied =
            fs::copy_range(in, static_cast<off_t>(start), destination.fd, static_cast<off_t>(start),
                           static_cast<std::uint64_t>(stop - start));
        ::close(in);
        if (!copied) {
          const auto* io = copied.error().io_error();
          return std::unexpected(
              ProviderError::posix(io && io->os_code && *io->os_code > 0 ? *io->os_code : EIO));
        }
        // The number of bytes copied, which is what the caller may count on, not the number asked
        // for.
        placed.placed.length = static_cast<std::int64_t>(*copied);
        return {};
      });
  if (!partial) return std::unexpected(partial.error());
  placed.item = partial->item;
  placed.written = partial->range;
  return placed;
}

std::expected<ItemResult, ProviderError> ProviderHost::create(
    const DomainIdentifier& domain, ItemPtr item_template,
    const std::optional<stdfs::path>& contents, ItemFields fields, const CallOptions& options) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  // The new item shows from the start of its create.
  std::optional<stdfs::path> early;
  {
    std::lock_guard lock(mutex_);
    // The early placeholder needs a parent that has a place. Otherwise the create goes on without
    // one.
    const ItemIdentifier parent = item_template->parent_item_identifier();
    std::optional<stdfs::path> parent_path;
    if (parent.is_root()) {
      parent_path = stdfs::path();
    } else if (const stdfs::path* p = d->placed(parent)) {
      parent_path = *p;
    }
    if (parent_path) {
      const stdfs::path target = *parent_path / component_of(*item_template);
      std::error_code ec;
      // Something already at that path is left alone, and `early` stays empty: it is set only when
      // this call made the placeholder, so the clean-up below cannot hit an older file.
      if (!stdfs::exists(stdfs::symlink_status(d->folder / target, ec)) &&
          make_placeholder(d->folder / target, item_template->is_folder())) {
        early = target;
      }
    }
  }
  auto answer = std::make_shared<Answer<std::expected<ItemResult, ProviderError>>>(
      "create_item " + item_template->filename(), reporter());
  show(options, ext->create_item(item_template, fields, contents, 0, options.request,
                                 completion_of(answer)));
  auto created = flatten(answer->wait(options_.call_timeout));
  if (created && !created->item) {
    answer->report("success without an item");
    created = std::unexpected(breach_error());
  }
  std::lock_guard lock(mutex_);
  // If the new item has the template's name and parent, placing it finds the early placeholder and
  // takes it over.
  if (created) record_items(*d, {created->item});
  if (early) {
    // No item stands at the early path when the create failed or the item came back under another
    // name. With "a.txt" asked for and "a 2.txt" given, "a 2.txt" gets its own placeholder and the
    // one at "a.txt" goes.
    const bool claimed = d->any_placed([&](const stdfs::path& p) { return p == *early; });
    if (!claimed) {
      std::error_code ec;
      stdfs::remove(d->folder / *early, ec);  // only an empty one
    }
  }
  return created;
}

std::expected<ItemResult, ProviderError> ProviderHost::modify(
    const DomainIdentifier& domain, ItemPtr item, ItemFields changed_fields,
    const std::optional<stdfs::path>& contents, const CallOptions& options) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  // The version the change is based on: the caller's own if given, else that of the item known
  // here, else an empty one. A known entry has an item, because null ones are not recorded.
  ItemVersion base;
  if (options.base) {
    base = *options.base;
  } else {
    std::lock_guard lock(mutex_);
    if (auto it = d->items.find(item->item_identifier()); it != d->items.end()) {
      base = it->second.item->item_version();
    }
  }
  auto answer = std::make_shared<Answer<std::expected<ItemResult, ProviderError>>>(
      "modify_item " + item->item_identifier().text(), reporter());
  show(options, ext->modify_item(item, base, changed_fields, contents, 0, options.request,
                                 completion_of(answer)));
  auto modified = flatten(answer->wait(options_.call_timeout));
  if (!modified) return modified;
  if (!modified->item) {
    answer->report("success without an item");
    return std::unexpected(breach_error());
  }
  std::lock_guard lock(mutex_);
  // Also renames or moves the placeholder when the modified item has a new name or parent.
  record_items(*d, {modified->item});
  return modified;
}

std::expected<void, ProviderError> ProviderHost::remove_item(const DomainIdentifier& domain,
                                                             const ItemIdentifier& identifier,
                                                             const CallOptions& options) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  ItemVersion base;
  {
    std::lock_guard lock(mutex_);
    if (auto it = d->items.find(identifier); it != d->items.end()) {
      base = it->second.item->item_version();
    }
  }
  auto answer = std::make_shared<Answer<std::expected<void, ProviderError>>>(
      "delete_item " + identifier.text(), reporter());
  show(options, ext->delete_item(identifier, base, 0, options.request, completion_of(answer)));
  auto deleted = flatten(answer->wait(options_.call_timeout));
  if (!deleted) return deleted;
  std::lock_guard lock(mutex_);
  // Only after the extension has deleted the item: on a failure above, the item and its
  // placeholder stay. For a folder, what is under it goes too.
  delete_item_locally(*d, identifier);
  return {};
}

std::expected<std::vector<ProviderHost::Thumbnail>, ProviderError> ProviderHost::thumbnails(
    const DomainIdentifier& domain, const std::vector<ItemIdentifier>& identifiers, ImageSize size,
    const CallOptions& options) {
  auto de = extension_of(domain);
  if (!de) return std::unexpected(de.error());
  auto& [d, ext] = *de;
  // Shared with both callbacks, which the extension may still hold and call after this function
  // has given up waiting.
  struct Collected {
    std::mutex mutex;
    bool done = false;
    std::vector<Thumbnail> thumbnails;
  };
  auto collected = std::make_shared<Collected>();
  auto answer =
      std::make_shared<Answer<std::optional<ProviderError>>>("fetch_thumbnails", reporter());
  auto per_thumbnail = [collected, answer](const ItemIdentifier& id, std::optional<Bytes> data,
                                           std::optional<ProviderError> error) {
    std::unique_lock lock(collected->mutex);
    if (collected->done) {
      lock.unlock();
      answer->report("per-thumbnail answer after the completion");
      return;
    }
    // An error for one thumbnail is kept beside its identifier and does not fail the call.
    collected->thumbnails.push_back({id, std::move(data), error});
  };
  auto deliver = completion_of(answer);
  auto completion = [collected, deliver](std::optional<ProviderError> error) {
    {
      std::lock_guard lock(collected->mutex);
      // Set before the answer is delivered, so that by the time the waiting caller reads the list,
      // a late thumbnail is reported and no longer added.
      collected->done = true;
    }
    deliver(error);
  };
  show(options, ext->fetch_thumbnails(identifiers, size, per_thumbnail, completion));
  auto finished = answer->wait(options_.call_timeout);
  if (!finished) return std::unexpected(finished.error());
  // An error for the whole call outranks the thumbnails that had already come; they are dropped.
  if (*finished) return std::unexpected(**finished);
  std::lock_guard lock(collected->mutex);
  // Copied, because a callback the extension still holds shares the list.
  return collected->thumbnails;
}

// --- What the host keeps ---

std::optional<SyncAnchor> ProviderHost::stored_anchor(const DomainIdentifier& domain,
                                                      const ItemIdentifier& container) const {
  // find locks the host's mutex itself, so it must come before the lock below. known_item does the
  // same.
  auto d = find(domain);
  if (!d) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = d->anchors.find(container);
  if (it == d->anchors.end()) return std::nullopt;
  return it->second;
}

ItemPtr ProviderHost::known_item(const DomainIdentifier& domain,
                                 const ItemIdentifier& identifier) const {
  auto d = find(domain);
  if (!d) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = d->items.find(identifier);
  return it == d->items.end() ? nullptr : it->second.item;
}

stdfs::path ProviderHost::domain_folder(const DomainIdentifier& domain) const {
  // Worked out from the identifier and not looked up, so it answers for a domain that was not
  // added as well. It must stay the same rule as in add; temporary_folder likewise.
  return options_.root / "domains" / file_name_of(domain.text());
}

stdfs::path ProviderHost::temporary_folder(const DomainIdentifier& domain) const {
  return options_.root / "tmp" / file_name_of(domain.text());
}

int ProviderHost::extensions_made() const {
  std::lock_guard lock(mutex_);
  return extensions_made_;
}

int ProviderHost::signalled_enumerations() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

std::vector<ManagerCall> ProviderHost::manager_calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ProviderHost::max_open_calls() const {
  std::lock_guard lock(mutex_);
  return max_open_;
}

void ProviderHost::clear_record() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  // Calls still open count towards the new maximum, so it starts from their number and not from 0.
  max_open_ = open_calls_;
}

void ProviderHost::fail_next(ManagerCallKind kind, ProviderError error) {
  std::lock_guard lock(mutex_);
  // One fault waits per kind: a second one set before the first was used replaces it.
  faults_.insert_or_assign(kind, error);
}

// Affects managers asked for from now on; one already handed out keeps working.
void ProviderHost::set_no_manager(const DomainIdentifier& domain, bool none) {
  std::lock_guard lock(mutex_);
  if (none) {
    no_manager_.insert(domain);
  } else {
    no_manager_.erase(domain);
  }
}

std::vector<std::string> ProviderHost::breaches() const {
  // A copy of all breaches since the start; clear_record does not empty this list.
  std::lock_guard lock(mutex_);
  return breaches_;
}

}  // namespace ostravane_platform
