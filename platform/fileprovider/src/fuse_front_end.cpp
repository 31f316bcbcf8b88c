#define FUSE_USE_VERSION 312
#include "ostravane_platform/fuse_front_end.hpp"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace ostravane_platform {

namespace fs = std::filesystem;

int errno_of(const ProviderError& error) {
  namespace pe = provider_error;
  switch (error.domain) {
    case ErrorDomain::posix:
      return error.code > 0 ? error.code : EIO;
    case ErrorDomain::file_provider:
      switch (error.code) {
        case pe::kNoSuchItem:
          return ENOENT;
        case pe::kFilenameCollision:
          return EEXIST;
        case pe::kNotAuthenticated:
          return EACCES;
        default:
          return EIO;  // unreachable, cannot synchronize and the rest
      }
    case ErrorDomain::cocoa:
      switch (error.code) {
        case pe::kNoPermissionToWrite:
          return EACCES;
        case pe::kUserCancelled:
          return EINTR;
        case pe::kFeatureUnsupported:
          return EPERM;
        default:
          return EIO;
      }
  }
  return EIO;
}

namespace {

// The kernel keeps entries and attributes until the front end invalidates
// them.
constexpr double kCacheSeconds = 24 * 3600.0;

// A serial or parallel queue of work on threads of its own.
class Workers {
 public:
  explicit Workers(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Workers() { stop(); }
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_one();
  }
  // Runs what is queued, then ends the threads.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// An item's contents on local disk: whole, or the windows fetched so far of
// one version (a sparse file).
struct Copy {
  fs::path path;
  int fd = -1;
  bool complete = false;
  std::set<std::uint64_t> windows;
  std::set<std::uint64_t> windows_fetching;
  std::optional<ItemVersion> version;  // of the item the bytes are
  std::uint64_t size = 0;
  bool dirty = false;        // written and not handed over
  std::uint64_t writes = 0;  // counts changes, so a hand-over knows it is still current
  int opens = 0;
  std::uint64_t generation = 0;  // of the latest scheduled hand-over
  std::chrono::milliseconds retry{0};
  bool handing = false;
  bool keep_file = false;  // moved to the unsent folder

  ~Copy() {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!keep_file) fs::remove(path, ec);
  }
};

// A name shown in the mount, shared (never changed) by its node, its
// folder's index and the listings handed to opendir, which keep it after the
// node took another name or went. A listing of thousands makes each once.
class Name {
 public:
  Name() : text_(empty()) {}
  explicit Name(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  Name& operator=(std::string text) {
    text_ = std::make_shared<const std::string>(std::move(text));
    return *this;
  }
  operator const std::string&() const { return *text_; }
  const std::string& str() const { return *text_; }
  std::string_view view() const { return *text_; }
  friend bool operator==(const Name& a, const Name& b) {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend bool operator==(const Name& a, std::string_view b) { return *a.text_ == b; }

 private:
  static const std::shared_ptr<const std::string>& empty() {
    static const auto none = std::make_shared<const std::string>();
    return none;
  }
  std::shared_ptr<const std::string> text_;
};

// Lookups by the text of a name, without making one.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
  std::size_t operator()(const Name& name) const { return (*this)(name.view()); }
};
struct NameEqual {
  using is_transparent = void;
  static std::string_view view_of(const Name& name) { return name.view(); }
  static std::string_view view_of(std::string_view text) { return text; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view_of(a) == view_of(b);
  }
};

// A child as a folder's listing shows it.
struct DirEntry {
  fuse_ino_t ino = 0;
  Name name;
  bool folder = false;
};

// What only a folder has: its children shown, in the listing's order, and
// by name (a folder of many children is looked up in without a walk).
// Changed only through add_child and remove_child (or rebuilt whole by a
// listing).
struct Children {
  std::vector<fuse_ino_t> order;
  std::unordered_map<Name, fuse_ino_t, NameHash, NameEqual> names;
  // What opendir hands out, made once after each change of the children.
  std::shared_ptr<const std::vector<DirEntry>> entries;
};

// What was set on a node here (a create, setattr, a write), shown in place of
// the item's own.
struct SetHere {
  std::optional<mode_t> mode;
  std::optional<timespec> atime;
  std::optional<timespec> mtime;
};

struct Node {
  fuse_ino_t ino = 0;
  ItemIdentifier id{""};
  ItemPtr item;
  fuse_ino_t parent = 0;
  Name name;
  std::uint64_t lookups = 0;
  std::uint64_t shown_by = 0;  // the last listing of its folder that showed it
  // A folder's children, made when it first has some: a listing of
  // thousands of files makes that many nodes, none of them with children.
  std::unique_ptr<Children> contents;
  Children& children() {
    if (!contents) contents = std::make_unique<Children>();
    return *contents;
  }
  bool has_children() const { return contents && !contents->order.empty(); }
  std::shared_ptr<Copy> copy;
  // Made on the first change here: a listing's nodes have none.
  std::unique_ptr<SetHere> set;
  SetHere& set_here() {
    if (!set) set = std::make_unique<SetHere>();
    return *set;
  }
  bool folder = false;
  bool local = false;  // created here, not handed over yet
  bool gone = false;   // out of the tree; kept while the kernel knows it
  bool listed = false;
};

// A folder's entries as opendir found them, read through by readdir: "."
// and "..", then the children.
struct DirListing {
  fuse_ino_t self = 0;
  fuse_ino_t parent = 0;
  std::shared_ptr<const std::vector<DirEntry>> children;
  std::size_t size() const { return 2 + (children ? children->size() : 0); }
};

// What the kernel is to forget, sent from the front end's own thread.
struct Invalidation {
  fuse_ino_t ino = 0;
  std::string name;  // an entry of `ino` when not empty, else its attributes and data
};

std::string shown_name(std::string name) {
  std::replace(name.begin(), name.end(), '/', ':');
  return name;
}

bool same_contents(const std::optional<ItemVersion>& a, const ItemPtr& item) {
  return a && item && a->content_version == item->item_version().content_version;
}

timespec to_timespec(const std::optional<Date>& date) {
  timespec ts{};
  if (!date) return ts;
  const double s = date->time_since_epoch().count();
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  return ts;
}

std::optional<fs::path> executable_of(fuse_req_t req) {
  const fuse_ctx* ctx = fuse_req_ctx(req);
  if (!ctx || ctx->pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/" + std::to_string(ctx->pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::expected<void, int> copy_file_into(const fs::path& from, int to_fd, std::uint64_t& size) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno);
  if (::ftruncate(to_fd, 0) != 0) {
    const int e = errno;
    ::close(in);
    return std::unexpected(e);
  }
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(in);
      return std::unexpected(e);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(to_fd, buf.data() + done, static_cast<std::size_t>(n - done),
                                 static_cast<off_t>(total) + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int e = errno;
        ::close(in);
        return std::unexpected(e);
      }
      done += w;
    }
    total += static_cast<std::uint64_t>(n);
  }
  ::close(in);
  size = total;
  return {};
}

}  // namespace

class FuseFrontEnd::Impl {
 public:
  explicit Impl(Options options) : o_(std::move(options)), workers_(std::max(2, o_.workers)) {
    if (!o_.log) o_.log = [](const std::string& line) { std::cerr << line << '\n'; };
    Node& root = nodes_[FUSE_ROOT_ID];
    root.ino = FUSE_ROOT_ID;
    root.id = ItemIdentifier::root_container();
    root.folder = true;
    root.lookups = 1;
    by_id_.emplace(root.id, FUSE_ROOT_ID);
    uid_ = ::getuid();
    gid_ = ::getgid();
  }

  std::expected<void, ProviderError> start();
  void stop();
  // Ends the mount so that the loop's threads return; the device stays
  // open until they did.
  void unmount();

  // The gate every callback from the host or the timer passes: closed when
  // the front end goes.
  struct Gate {
    std::mutex mutex;
    Impl* impl = nullptr;
  };

  Options o_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  fuse_session* se_ = nullptr;
  std::thread loop_;
  dev_t device_ = 0;
  Workers workers_;
  Workers notifier_{1};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  // Signalled (with mutex_) when a window's fetch ends.
  std::condition_variable window_fetched_;
  // By inode, each node in its entry. The entries come from a pool of
  // large blocks: a listing of thousands adds as many nodes at once, and
  // one allocation each grew the heap a page at a time. Freed entries are
  // reused; the blocks go with the front end.
  std::pmr::unsynchronized_pool_resource node_pool_;
  std::pmr::map<fuse_ino_t, Node> nodes_{&node_pool_};
  std::unordered_map<ItemIdentifier, fuse_ino_t> by_id_;
  fuse_ino_t next_ino_ = FUSE_ROOT_ID + 1;
  std::uint64_t listings_applied_ = 0;
  // Open folders by handle: the kernel may still hold some at unmount.
  std::map<std::uint64_t, std::shared_ptr<const DirListing>> listings_;
  std::uint64_t next_listing_ = 0;
  std::uint64_t next_local_ = 0;
  std::uint64_t next_copy_ = 0;
  uid_t uid_;
  gid_t gid_;
  std::atomic<int> hand_overs_done_{0};
  std::atomic<int> changes_applied_{0};

  std::mutex calls_mutex_;
  std::map<std::uintptr_t, std::shared_ptr<Progress>> calls_;
  std::uintptr_t next_call_ = 0;

  // --- The table (under mutex_) ---

  Node* node(fuse_ino_t ino) {
    auto it = nodes_.find(ino);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  Node* child(const Node& dir, std::string_view name) {
    if (!dir.contents) return nullptr;
    const auto& names = dir.contents->names;
    auto it = names.find(name);
    return it == names.end() ? nullptr : node(it->second);
  }
  // Shows `n` in `dir` under its name (which no other child has).
  static void add_child(Node& dir, const Node& n) {
    Children& c = dir.children();
    c.order.push_back(n.ino);
    c.names.insert_or_assign(n.name, n.ino);
    c.entries.reset();
  }
  // Takes `n` out of `dir`'s children, before its name or parent change.
  static void remove_child(Node& dir, const Node& n) {
    if (!dir.contents) return;
    Children& c = *dir.contents;
    if (auto it = c.names.find(n.name); it != c.names.end() && it->second == n.ino) {
      c.names.erase(it);
    }
    std::erase(c.order, n.ino);
    c.entries.reset();
  }
  const std::shared_ptr<const std::vector<DirEntry>>& entries_of(Node& dir);
  void fill(const Node& n, struct stat& st) const;
  fuse_entry_param entry_of(Node& n) {
    fuse_entry_param e{};
    e.ino = n.ino;
    e.generation = 1;
    fill(n, e.attr);
    e.attr_timeout = kCacheSeconds;
    e.entry_timeout = kCacheSeconds;
    ++n.lookups;
    return e;
  }
  std::optional<fs::path> path_of(const ItemIdentifier& id);
  std::string relative_path(const Node& n);
  Node& add_node(ItemPtr item, fuse_ino_t parent, std::string name) {
    return add_node(item, item->item_identifier(), parent, Name(std::move(name)),
                    item->is_folder());
  }
  Node& add_node(ItemPtr item, ItemIdentifier id, fuse_ino_t parent, Name name, bool folder);
  // The same, without its entry by identifier.
  Node& make_node(ItemPtr item, ItemIdentifier id, fuse_ino_t parent, Name name, bool folder);
  // False when the item is left out for a name another child holds.
  bool update_item(Node& n, const ItemPtr& item, std::vector<Invalidation>& out);
  bool place_changed(const ItemPtr& item, std::vector<Invalidation>& out);
  void detach(Node& n, std::vector<Invalidation>& out);
  void apply_listing(Node& dir, std::vector<ProviderHost::ListedItem> items,
                     std::vector<Invalidation>& out);
  void apply_changes(const ItemIdentifier& container,
                     const std::expected<ProviderHost::Changes, ProviderError>& changes);
  std::shared_ptr<Copy> new_copy(std::uint64_t size);
  std::shared_ptr<Copy> make_copy(std::uint64_t size);  // under mutex_
  // An empty whole copy in place of the node's, for contents replaced whole.
  bool replace_with_empty(Node& n) {
    auto copy = make_copy(0);
    if (!copy) return false;
    copy->complete = true;
    if (n.item) copy->version = n.item->item_version();
    if (n.copy) copy->opens = n.copy->opens;
    n.copy = copy;
    return true;
  }
  // Runs `then` once the folder is listed: at once when it is, else on a
  // worker after the listing (the request answered with its error).
  void when_listed(fuse_req_t req, fuse_ino_t dir, std::function<void()> then);
  void keep_unsent(Node& n);
  // A copy of older contents that holds nothing unsent goes; while files
  // are open on it, it stays for them until the next open fetches anew.
  void drop_clean_copy(Node& n) {
    if (n.copy && !n.copy->dirty && !same_contents(n.copy->version, n.item) && n.copy->opens == 0) {
      n.copy.reset();
    }
  }
  void forget(fuse_ino_t ino, std::uint64_t count);

  // --- Work ---

  // Options of a host call: the caller's executable, and its progress
  // registered so that an interrupt (or the unmount) cancels it.
  struct Call {
    Impl& impl;
    fuse_req_t req;
    std::uintptr_t token;
    CallOptions options;
    Call(Impl& i, fuse_req_t r);
    ~Call();
  };
  static void on_interrupt(fuse_req_t req, void* data);
  // Runs one host call; the request's interrupt hook is gone when it
  // returns, so the caller may answer the request.
  template <class F>
  auto with_call(fuse_req_t req, F&& f) {
    Call call(*this, req);
    return f(call.options);
  }

  void post(std::function<void()> work) {
    workers_.post([this, work = std::move(work)] { work(); });
  }
  void notify(std::vector<Invalidation> list);
  std::expected<void, ProviderError> ensure_listed(fuse_ino_t dir, fuse_req_t req);
  std::expected<void, ProviderError> fetch_whole(fuse_ino_t ino, fuse_req_t req);
  std::expected<void, ProviderError> fetch_window(fuse_ino_t ino, std::uint64_t window,
                                                  fuse_req_t req);
  void schedule_hand_over(Node& n, std::chrono::milliseconds delay);
  void hand_over(fuse_ino_t ino, std::uint64_t generation);
  void after(std::chrono::milliseconds delay, std::function<void(Impl&)> work);

  // --- Requests ---
  void lookup(fuse_req_t req, fuse_ino_t parent, std::string name);
  void getattr(fuse_req_t req, fuse_ino_t ino);
  void setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set);
  void truncate(fuse_req_t req, fuse_ino_t ino, off_t size);
  void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
  std::shared_ptr<const DirListing> listing(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto it = listings_.find(handle);
    return it == listings_.end() ? nullptr : it->second;
  }
  void close_listing(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    listings_.erase(handle);
  }
  void mkdir(fuse_req_t req, fuse_ino_t parent, std::string name, mode_t mode);
  void create(fuse_req_t req, fuse_ino_t parent, std::string name, mode_t mode, fuse_file_info* fi);
  void unlink(fuse_req_t req, fuse_ino_t parent, std::string name, bool folder);
  void rename(fuse_req_t req, fuse_ino_t parent, std::string name, fuse_ino_t new_parent,
              std::string new_name, unsigned flags);
  void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
  void opened(fuse_req_t req, fuse_ino_t ino, fuse_file_info fi);
  void read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off);
  void write(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t off);
  void release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
};

// --- The table ---

void FuseFrontEnd::Impl::fill(const Node& n, struct stat& st) const {
  st = {};
  st.st_ino = n.ino;
  st.st_uid = uid_;
  st.st_gid = gid_;
  ItemCapabilities caps =
      n.item     ? n.item->capabilities()
      : n.folder ? (capability::kAllowsContentEnumerating | capability::kAllowsAddingSubItems)
                 : (capability::kAllowsReading | capability::kAllowsWriting);
  mode_t perm = 0;
  if (n.folder) {
    if (caps & capability::kAllowsContentEnumerating) perm |= 0500;
    if (caps & capability::kAllowsAddingSubItems) perm |= 0200;
    st.st_mode = S_IFDIR;
    st.st_nlink = 2;
  } else {
    if (caps & capability::kAllowsReading) perm |= 0400;
    if (caps & capability::kAllowsWriting) perm |= 0200;
    st.st_mode = S_IFREG;
    st.st_nlink = 1;
  }
  const SetHere none;
  const SetHere& set = n.set ? *n.set : none;
  st.st_mode |= set.mode ? (*set.mode & 07777) : perm;
  std::uint64_t size = 0;
  if (n.copy && (n.copy->dirty || n.local)) {
    size = n.copy->size;
  } else if (n.item && n.item->document_size()) {
    size = *n.item->document_size();
  } else if (n.copy && n.copy->complete) {
    size = n.copy->size;
  }
  st.st_size = static_cast<off_t>(size);
  st.st_blksize = 4096;
  st.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  const timespec modified =
      set.mtime ? *set.mtime
                : to_timespec(n.item ? n.item->content_modification_date() : std::nullopt);
  st.st_mtim = modified;
  st.st_atim = set.atime ? *set.atime : modified;
  const auto created = n.item ? n.item->creation_date() : std::nullopt;
  st.st_ctim = created ? to_timespec(created) : modified;
}

std::string FuseFrontEnd::Impl::relative_path(const Node& n) {
  std::vector<std::string> parts;
  for (const Node* at = &n; at && at->ino != FUSE_ROOT_ID; at = node(at->parent)) {
    parts.push_back(at->name);
  }
  fs::path out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out /= *it;
  return out.string();
}

std::optional<fs::path> FuseFrontEnd::Impl::path_of(const ItemIdentifier& id) {
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  Node* n = node(it->second);
  if (!n || n->gone) return std::nullopt;
  if (n->ino == FUSE_ROOT_ID) return o_.mount_point;
  return o_.mount_point / relative_path(*n);
}

Node& FuseFrontEnd::Impl::add_node(ItemPtr item, ItemIdentifier id, fuse_ino_t parent, Name name,
                                   bool folder) {
  Node& n = make_node(std::move(item), std::move(id), parent, std::move(name), folder);
  by_id_.insert_or_assign(n.id, n.ino);
  return n;
}

Node& FuseFrontEnd::Impl::make_node(ItemPtr item, ItemIdentifier id, fuse_ino_t parent, Name name,
                                    bool folder) {
  // Inodes only grow: each new one goes at the end.
  const fuse_ino_t ino = next_ino_++;
  Node& n = nodes_
                .emplace_hint(nodes_.end(), std::piecewise_construct, std::forward_as_tuple(ino),
                              std::forward_as_tuple())
                ->second;
  n.ino = ino;
  n.id = std::move(id);
  n.item = std::move(item);
  n.parent = parent;
  n.name = std::move(name);
  n.folder = folder;
  return n;
}

// A newer item for a node: new contents drop a clean copy; a rename or a
// move changes the entries shown.
bool FuseFrontEnd::Impl::update_item(Node& n, const ItemPtr& item, std::vector<Invalidation>& out) {
  const bool contents_changed =
      !n.item || n.item->item_version().content_version != item->item_version().content_version ||
      n.item->document_size() != item->document_size();
  n.item = item;
  if (contents_changed) drop_clean_copy(n);
  out.push_back({n.ino, ""});
  const std::string name = shown_name(item->filename());
  auto parent_it = by_id_.find(item->parent_item_identifier());
  const fuse_ino_t parent = parent_it == by_id_.end() ? 0 : parent_it->second;
  if (parent == n.parent && name == n.name && !n.gone) return true;
  if (Node* old = node(n.parent)) {
    remove_child(*old, n);
    out.push_back({old->ino, n.name});
    out.push_back({old->ino, ""});
  }
  Node* dir = parent ? node(parent) : nullptr;
  if (!dir || !dir->listed || child(*dir, name)) {
    // Moved where nothing is shown (or onto a shown name): out of the tree.
    n.gone = true;
    n.parent = parent;
    n.name = name;
    return !dir || !dir->listed;
  }
  n.parent = parent;
  n.name = name;
  n.gone = false;
  add_child(*dir, n);
  out.push_back({dir->ino, name});
  out.push_back({dir->ino, ""});
  return true;
}

// A changed item into the table: a known one updated, a new one added when
// its folder is listed (else it is listed when looked at). The mount's own
// folder (its item names itself as its parent) only takes the new item for
// its modes: it is nobody's child.
bool FuseFrontEnd::Impl::place_changed(const ItemPtr& item, std::vector<Invalidation>& out) {
  if (item->item_identifier().is_root()) {
    if (Node* root = node(FUSE_ROOT_ID); root && item->is_folder()) root->item = item;
    out.push_back({FUSE_ROOT_ID, ""});
    return true;
  }
  auto it = by_id_.find(item->item_identifier());
  if (it != by_id_.end()) {
    Node* n = node(it->second);
    return !n || update_item(*n, item, out);
  }
  auto parent = by_id_.find(item->parent_item_identifier());
  Node* dir = parent == by_id_.end() ? nullptr : node(parent->second);
  if (!dir || !dir->listed) return true;
  const std::string name = shown_name(item->filename());
  if (child(*dir, name)) return false;
  Node& n = add_node(item, dir->ino, name);
  add_child(*dir, n);
  out.push_back({dir->ino, name});
  out.push_back({dir->ino, ""});
  return true;
}

// Takes the node and what is under it out of the tree.
void FuseFrontEnd::Impl::detach(Node& n, std::vector<Invalidation>& out) {
  if (Node* dir = node(n.parent); dir && !n.gone) {
    remove_child(*dir, n);
    out.push_back({dir->ino, n.name});
    out.push_back({dir->ino, ""});
  }
  std::vector<fuse_ino_t> under;
  if (n.contents) under = std::move(n.contents->order);
  n.contents.reset();
  n.listed = false;
  for (auto ino : under) {
    if (Node* c = node(ino)) {
      c->gone = true;  // its parent's entry goes, so its own need not
      detach(*c, out);
    }
  }
  if (n.copy && n.copy->dirty) keep_unsent(n);
  n.copy.reset();
  if (auto it = by_id_.find(n.id); it != by_id_.end() && it->second == n.ino) by_id_.erase(it);
  n.gone = true;
  if (n.lookups == 0) nodes_.erase(n.ino);
}

void FuseFrontEnd::Impl::apply_listing(Node& dir, std::vector<ProviderHost::ListedItem> items,
                                       std::vector<Invalidation>& out) {
  // The nodes this listing shows are marked with its number.
  const std::uint64_t mark = ++listings_applied_;
  auto kept = [&](const Node& n) { return n.shown_by == mark; };
  std::vector<fuse_ino_t> shown;
  std::unordered_map<Name, fuse_ino_t, NameHash, NameEqual> names;
  // What opendir hands out, made on the way.
  auto entries = std::make_shared<std::vector<DirEntry>>();
  shown.reserve(items.size());
  names.reserve(items.size());
  entries->reserve(items.size());
  by_id_.reserve(by_id_.size() + items.size());
  for (auto& listed : items) {
    const ItemPtr& item = listed.item;
    if (!item || listed.parent != dir.id) continue;
    std::string text = shown_name(std::move(listed.name));
    if (text.empty() || text == "." || text == "..") continue;
    if (names.contains(std::string_view(text))) {
      o_.log("left out \"" + text + "\" (" + listed.id.text() +
             "): the folder shows another item of that name");
      continue;
    }
    auto [known, fresh] = by_id_.try_emplace(listed.id, 0);
    Node* n = fresh ? nullptr : node(known->second);
    if (n) {
      const bool moved = n->parent != dir.ino || n->name != text;
      if (moved) {
        if (Node* old = node(n->parent); old && old != &dir) {
          remove_child(*old, *n);
          out.push_back({old->ino, n->name});
          out.push_back({old->ino, ""});
        }
        n->parent = dir.ino;
        n->name = Name(std::move(text));
      }
      n->gone = false;
      const bool changed =
          !n->item ||
          n->item->item_version().content_version != item->item_version().content_version ||
          n->item->document_size() != item->document_size();
      n->item = item;
      if (changed) {
        drop_clean_copy(*n);
        out.push_back({n->ino, ""});
      }
    } else {
      n = &make_node(std::move(listed.item), std::move(listed.id), dir.ino, Name(std::move(text)),
                     listed.folder);
      known->second = n->ino;
    }
    names.emplace(n->name, n->ino);
    shown.push_back(n->ino);
    entries->push_back({n->ino, n->name, n->folder});
    n->shown_by = mark;
  }
  // Files made here and not handed over yet stay.
  Children& children = dir.children();
  for (auto ino : children.order) {
    Node* n = node(ino);
    if (!n || kept(*n)) continue;
    if (n->local && names.try_emplace(n->name, ino).second) {
      shown.push_back(ino);
      entries->push_back({ino, n->name, n->folder});
      n->shown_by = mark;
    }
  }
  const auto previous = std::exchange(children.order, std::move(shown));
  children.names = std::move(names);
  children.entries = std::move(entries);
  for (auto ino : previous) {
    Node* n = node(ino);
    if (!n || kept(*n)) continue;
    if (n->parent == dir.ino) {
      out.push_back({dir.ino, n->name});
      n->gone = true;
      detach(*n, out);
    }
  }
  dir.listed = true;
}

void FuseFrontEnd::Impl::apply_changes(
    const ItemIdentifier& container,
    const std::expected<ProviderHost::Changes, ProviderError>& changes) {
  std::vector<Invalidation> out;
  {
    std::lock_guard lock(mutex_);
    if (!changes) {
      o_.log("changes of " + container.text() + " not enumerated: " + changes.error().describe());
    } else {
      if (changes->listed_anew) {
        // The anchor had expired: every folder is listed again when next
        // looked at, and the kernel forgets what it was shown.
        for (auto& [ino, n] : nodes_) {
          if (!n.folder || n.gone) continue;
          n.listed = false;
          if (n.contents) {
            for (auto c : n.contents->order) {
              if (Node* cn = node(c)) out.push_back({ino, cn->name});
            }
          }
          out.push_back({ino, ""});
        }
      }
      // An item left out for a name another item holds is tried again once
      // the rest is applied: that one may have moved away or gone (two
      // names swapped, a file deleted and made anew under its name).
      std::vector<ItemPtr> waiting;
      for (const auto& item : changes->updated) {
        if (item && !place_changed(item, out)) waiting.push_back(item);
      }
      std::unordered_set<ItemIdentifier> deleted;
      for (const auto& id : changes->deleted) {
        deleted.insert(id);
        auto it = by_id_.find(id);
        if (it == by_id_.end() || it->second == FUSE_ROOT_ID) continue;
        if (Node* n = node(it->second)) detach(*n, out);
      }
      std::erase_if(waiting,
                    [&](const ItemPtr& item) { return deleted.contains(item->item_identifier()); });
      for (bool placed = true; placed && !waiting.empty();) {
        placed = false;
        std::erase_if(waiting, [&](const ItemPtr& item) {
          const bool now = place_changed(item, out);
          placed = placed || now;
          return now;
        });
      }
      for (const auto& item : waiting) {
        o_.log("left out \"" + shown_name(item->filename()) + "\" (" +
               item->item_identifier().text() + "): the folder shows another item of that name");
      }
    }
  }
  notify(std::move(out));
  // Counted once the kernel was told (the notifier is serial).
  notifier_.post([this] { ++changes_applied_; });
}

std::shared_ptr<Copy> FuseFrontEnd::Impl::new_copy(std::uint64_t size) {
  std::lock_guard lock(mutex_);
  return make_copy(size);
}

std::shared_ptr<Copy> FuseFrontEnd::Impl::make_copy(std::uint64_t size) {
  auto copy = std::make_shared<Copy>();
  copy->path = o_.copies / ("c" + std::to_string(++next_copy_));
  copy->fd = ::open(copy->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (copy->fd < 0) return nullptr;
  if (size > 0 && ::ftruncate(copy->fd, static_cast<off_t>(size)) != 0) return nullptr;
  copy->size = size;
  return copy;
}

// A written copy that will not be handed over any more stays on disk under
// "unsent", at the path it had in the mount.
void FuseFrontEnd::Impl::keep_unsent(Node& n) {
  if (!n.copy) return;
  fs::path target = o_.copies / "unsent" / relative_path(n);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  for (int i = 1; fs::exists(target, ec); ++i) {
    target = target.parent_path() / (n.name.str() + " (" + std::to_string(i) + ")");
  }
  fs::rename(n.copy->path, target, ec);
  if (!ec) n.copy->keep_file = true;
  o_.log("kept the unsent copy of \"" + n.name.str() + "\" as " + target.string());
}

void FuseFrontEnd::Impl::forget(fuse_ino_t ino, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || ino == FUSE_ROOT_ID) return;
  n->lookups = n->lookups > count ? n->lookups - count : 0;
  if (n->lookups == 0 && n->gone && !(n->copy && n->copy->opens > 0)) nodes_.erase(ino);
}

// --- Work ---

FuseFrontEnd::Impl::Call::Call(Impl& i, fuse_req_t r) : impl(i), req(r) {
  {
    std::lock_guard lock(impl.calls_mutex_);
    token = ++impl.next_call_;
  }
  if (req) options.request.requesting_executable = executable_of(req);
  options.on_progress = [this](const std::shared_ptr<Progress>& progress) {
    {
      std::lock_guard lock(impl.calls_mutex_);
      impl.calls_[token] = progress;
    }
    if (impl.stopping_) progress->cancel();
    if (req) fuse_req_interrupt_func(req, &Impl::on_interrupt, reinterpret_cast<void*>(token));
  };
}

FuseFrontEnd::Impl::Call::~Call() {
  if (req) fuse_req_interrupt_func(req, nullptr, nullptr);
  std::lock_guard lock(impl.calls_mutex_);
  impl.calls_.erase(token);
}

void FuseFrontEnd::Impl::on_interrupt(fuse_req_t req, void* data) {
  auto* impl = static_cast<Impl*>(fuse_req_userdata(req));
  std::shared_ptr<Progress> progress;
  {
    std::lock_guard lock(impl->calls_mutex_);
    auto it = impl->calls_.find(reinterpret_cast<std::uintptr_t>(data));
    if (it != impl->calls_.end()) progress = it->second;
  }
  if (progress) progress->cancel();
}

void FuseFrontEnd::Impl::notify(std::vector<Invalidation> list) {
  if (list.empty()) return;
  // Never inside a request: the kernel may need a request answered first.
  notifier_.post([this, list = std::move(list)] {
    if (!se_) return;
    for (const auto& inv : list) {
      if (inv.name.empty()) {
        fuse_lowlevel_notify_inval_inode(se_, inv.ino, 0, 0);
      } else {
        fuse_lowlevel_notify_inval_entry(se_, inv.ino, inv.name.c_str(), inv.name.size());
      }
    }
  });
}

std::expected<void, ProviderError> FuseFrontEnd::Impl::ensure_listed(fuse_ino_t dir,
                                                                     fuse_req_t req) {
  ItemIdentifier id("");
  {
    std::lock_guard lock(mutex_);
    Node* n = node(dir);
    if (!n || n->gone) return std::unexpected(ProviderError::posix(ENOENT));
    if (!n->folder) return std::unexpected(ProviderError::posix(ENOTDIR));
    if (n->listed) return {};
    id = n->id;
  }
  auto items = with_call(
      req, [&](const CallOptions& c) { return o_.host->list_described(o_.domain, id, c); });
  if (!items) return std::unexpected(items.error());
  std::vector<Invalidation> out;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(dir);
    if (!n || n->gone) return std::unexpected(ProviderError::posix(ENOENT));
    apply_listing(*n, std::move(*items), out);
  }
  notify(std::move(out));
  return {};
}

std::expected<void, ProviderError> FuseFrontEnd::Impl::fetch_whole(fuse_ino_t ino, fuse_req_t req) {
  ItemIdentifier id("");
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || n->gone) return std::unexpected(ProviderError::posix(ENOENT));
    if (n->copy &&
        (n->copy->dirty || (n->copy->complete && same_contents(n->copy->version, n->item)))) {
      return {};
    }
    id = n->id;
  }
  auto fetched = with_call(req, [&](const CallOptions& c) {
    return o_.host->fetch_contents(o_.domain, id, std::nullopt, c);
  });
  if (!fetched) return std::unexpected(fetched.error());
  auto copy = new_copy(0);
  if (!copy) return std::unexpected(ProviderError::posix(errno ? errno : EIO));
  std::uint64_t size = 0;
  if (auto copied = copy_file_into(fetched->file, copy->fd, size); !copied) {
    return std::unexpected(ProviderError::posix(copied.error()));
  }
  copy->size = size;
  copy->complete = true;
  copy->version = fetched->item->item_version();
  std::vector<Invalidation> out;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || n->gone) return std::unexpected(ProviderError::posix(ENOENT));
    if (n->copy &&
        (n->copy->dirty || (n->copy->complete && same_contents(n->copy->version, fetched->item)))) {
      return {};  // another open was first
    }
    const int opens = n->copy ? n->copy->opens : 0;
    copy->opens = opens;
    n->copy = copy;
    if (n->item && n->item->item_version() != fetched->item->item_version()) {
      out.push_back({ino, ""});
    }
    n->item = fetched->item;
  }
  notify(std::move(out));
  return {};
}

std::expected<void, ProviderError> FuseFrontEnd::Impl::fetch_window(fuse_ino_t ino,
                                                                    std::uint64_t window,
                                                                    fuse_req_t req) {
  ItemIdentifier id("");
  std::shared_ptr<Copy> copy;
  ByteRange range;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      Node* n = node(ino);
      if (!n || !n->copy) return std::unexpected(ProviderError::posix(ENOENT));
      copy = n->copy;
      if (copy->complete || copy->dirty || copy->windows.contains(window)) return {};
      if (window * kWindow >= copy->size) return {};
      if (!copy->windows_fetching.contains(window)) break;
      // Under way already (the kernel reads ahead in parallel): a read waits
      // for that fetch, and fetches itself only when it failed; a fetch
      // ahead leaves it.
      if (!req) return {};
      window_fetched_.wait(lock);
    }
    Node* n = node(ino);
    id = n->id;
    range.location = static_cast<std::int64_t>(window * kWindow);
    range.length =
        static_cast<std::int64_t>(std::min<std::uint64_t>(kWindow, copy->size - window * kWindow));
    copy->windows_fetching.insert(window);
  }
  auto partial = with_call(req, [&](const CallOptions& c) {
    return o_.host->fetch_partial(o_.domain, id, range, kWindow, copy->version, c);
  });
  // Written outside the table's lock: the copy stays while held here, and
  // no other fetch writes this window.
  std::expected<void, ProviderError> written;
  if (!partial) {
    written = std::unexpected(partial.error());
  } else if (partial->data_location > range.location ||
             partial->data_location + static_cast<std::int64_t>(partial->data.size()) <
                 range.location + range.length) {
    written = std::unexpected(ProviderError::posix(EIO));
  } else {
    const auto* data = partial->data.data();
    std::size_t left = partial->data.size();
    off_t at = static_cast<off_t>(partial->data_location);
    while (left > 0) {
      const ssize_t w = ::pwrite(copy->fd, data, left, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        written = std::unexpected(ProviderError::posix(w < 0 ? errno : EIO));
        break;
      }
      data += w;
      left -= static_cast<std::size_t>(w);
      at += w;
    }
  }
  {
    std::lock_guard lock(mutex_);
    copy->windows_fetching.erase(window);
    if (written) copy->windows.insert(window);
  }
  window_fetched_.notify_all();
  return written;
}

void FuseFrontEnd::Impl::after(std::chrono::milliseconds delay, std::function<void(Impl&)> work) {
  o_.host->timer().after(delay, [gate = gate_, work = std::move(work)] {
    std::lock_guard lock(gate->mutex);
    if (!gate->impl) return;
    Impl* impl = gate->impl;
    impl->post([impl, work] { work(*impl); });
  });
}

void FuseFrontEnd::Impl::schedule_hand_over(Node& n, std::chrono::milliseconds delay) {
  if (!n.copy || !n.copy->dirty) return;
  const std::uint64_t generation = ++n.copy->generation;
  const fuse_ino_t ino = n.ino;
  after(delay, [ino, generation](Impl& impl) { impl.hand_over(ino, generation); });
}

void FuseFrontEnd::Impl::hand_over(fuse_ino_t ino, std::uint64_t generation) {
  if (stopping_) return;
  std::shared_ptr<Copy> copy;
  bool local = false;
  std::shared_ptr<BasicItem> item = std::make_shared<BasicItem>();
  std::uint64_t writes = 0;
  fs::path snapshot;
  ItemIdentifier old_id("");
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || n->gone || !n->copy || !n->copy->dirty) return;
    copy = n->copy;
    if (copy->generation != generation || copy->opens > 0 || copy->handing) return;
    copy->handing = true;
    writes = copy->writes;
    local = n->local;
    old_id = n->id;
    Node* dir = node(n->parent);
    item->identifier = n->id;
    item->parent = dir ? dir->id : ItemIdentifier::root_container();
    item->name = n->name;
    item->type = ContentType::data();
    item->size = copy->size;
    if (n->item) {
      item->caps = n->item->capabilities();
      item->version = n->item->item_version();
      item->name = n->item->filename();
    }
    item->modified = Date(std::chrono::duration<double>(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())));
    snapshot = o_.copies / ("h" + std::to_string(++next_copy_));
  }
  // The bytes handed over are a snapshot: the copy may be written again
  // while the extension reads.
  std::expected<ItemResult, ProviderError> result = std::unexpected(ProviderError::posix(EIO));
  const int out = ::open(snapshot.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::uint64_t size = 0;
  std::expected<void, int> copied = std::unexpected(errno);
  if (out >= 0) {
    copied = copy_file_into(copy->path, out, size);
    ::close(out);
  }
  if (!copied) {
    result = std::unexpected(ProviderError::posix(copied.error()));
  } else {
    Call call(*this, nullptr);
    if (local) {
      std::optional<fs::path> contents;
      if (size > 0) contents = snapshot;
      result = o_.host->create(
          o_.domain, item, contents,
          item_field::kContents | item_field::kFilename | item_field::kContentModificationDate,
          call.options);
    } else {
      result = o_.host->modify(o_.domain, item,
                               item_field::kContents | item_field::kContentModificationDate,
                               snapshot, call.options);
    }
  }
  std::error_code ec;
  fs::remove(snapshot, ec);
  std::vector<Invalidation> inval;
  {
    std::lock_guard lock(mutex_);
    copy->handing = false;
    Node* n = node(ino);
    if (result && result->item) {
      if (n && n->copy == copy) {
        if (local) {
          if (auto it = by_id_.find(old_id); it != by_id_.end() && it->second == ino) {
            by_id_.erase(it);
          }
          n->id = result->item->item_identifier();
          if (!n->gone) by_id_.insert_or_assign(n->id, ino);
          n->local = false;
        }
        n->item = result->item;
        copy->version = result->item->item_version();
        copy->retry = std::chrono::milliseconds(0);
        if (copy->writes == writes) {
          copy->dirty = false;
          copy->complete = true;
        } else if (copy->opens == 0) {
          schedule_hand_over(*n, o_.hand_over_delay);
        }
        inval.push_back({ino, ""});
      }
    } else {
      const ProviderError error = result ? ProviderError::posix(EIO) : result.error();
      if (n && n->copy == copy && copy->dirty && !stopping_) {
        copy->retry =
            copy->retry.count() == 0 ? o_.retry_first : std::min(copy->retry * 2, o_.retry_limit);
        o_.log("\"" + relative_path(*n) + "\" not saved (" + error.describe() +
               "); trying again in " + std::to_string(copy->retry.count()) + " ms");
        const std::uint64_t next = ++copy->generation;
        after(copy->retry, [ino, next](Impl& impl) { impl.hand_over(ino, next); });
      }
    }
  }
  notify(std::move(inval));
  ++hand_overs_done_;
}

// --- Requests ---

void FuseFrontEnd::Impl::lookup(fuse_req_t req, fuse_ino_t parent, std::string name) {
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return (void)fuse_reply_err(req, ENOENT);
    if (!dir->folder) return (void)fuse_reply_err(req, ENOTDIR);
    if (dir->listed) {
      Node* n = child(*dir, name);
      if (!n) return (void)fuse_reply_err(req, ENOENT);
      auto e = entry_of(*n);
      fuse_reply_entry(req, &e);
      return;
    }
  }
  post([this, req, parent, name] {
    if (auto listed = ensure_listed(parent, req); !listed) {
      return (void)fuse_reply_err(req, errno_of(listed.error()));
    }
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    Node* n = dir ? child(*dir, name) : nullptr;
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    auto e = entry_of(*n);
    fuse_reply_entry(req, &e);
  });
}

void FuseFrontEnd::Impl::getattr(fuse_req_t req, fuse_ino_t ino) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n) return (void)fuse_reply_err(req, ENOENT);
  struct stat st;
  fill(*n, st);
  fuse_reply_attr(req, &st, kCacheSeconds);
}

void FuseFrontEnd::Impl::setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set) {
  if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
    // Every file belongs to the mounting user.
    if ((to_set & FUSE_SET_ATTR_UID && attr->st_uid != uid_) ||
        (to_set & FUSE_SET_ATTR_GID && attr->st_gid != gid_)) {
      return (void)fuse_reply_err(req, EPERM);
    }
  }
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_ATIME_NOW |
                  FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) {
      SetHere& set = n->set_here();
      if (to_set & FUSE_SET_ATTR_MODE) set.mode = attr->st_mode & 07777;
      if (to_set & FUSE_SET_ATTR_ATIME_NOW)
        set.atime = now;
      else if (to_set & FUSE_SET_ATTR_ATIME)
        set.atime = attr->st_atim;
      if (to_set & FUSE_SET_ATTR_MTIME_NOW)
        set.mtime = now;
      else if (to_set & FUSE_SET_ATTR_MTIME)
        set.mtime = attr->st_mtim;
    }
    if (!(to_set & FUSE_SET_ATTR_SIZE)) {
      struct stat st;
      fill(*n, st);
      fuse_reply_attr(req, &st, kCacheSeconds);
      return;
    }
    if (n->folder) return (void)fuse_reply_err(req, EISDIR);
  }
  truncate(req, ino, attr->st_size);
}

// A truncate is a change of contents: on the whole copy (fetched first
// unless nothing is kept), handed over like a write.
void FuseFrontEnd::Impl::truncate(fuse_req_t req, fuse_ino_t ino, off_t size) {
  auto finish = [this, req, ino, size] {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy) return (void)fuse_reply_err(req, ENOENT);
    if (::ftruncate(n->copy->fd, size) != 0) return (void)fuse_reply_err(req, errno);
    n->copy->size = static_cast<std::uint64_t>(size);
    n->copy->complete = true;
    n->copy->dirty = true;
    ++n->copy->writes;
    if (n->copy->opens == 0) schedule_hand_over(*n, o_.hand_over_delay);
    struct stat st;
    fill(*n, st);
    fuse_reply_attr(req, &st, kCacheSeconds);
  };
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    if (n->copy && (n->copy->complete || n->copy->dirty)) {
      // Fall through to finish outside the lock.
    } else if (size == 0) {
      if (!replace_with_empty(*n)) return (void)fuse_reply_err(req, EIO);
    } else {
      post([this, req, ino, finish] {
        if (auto fetched = fetch_whole(ino, req); !fetched) {
          return (void)fuse_reply_err(req, errno_of(fetched.error()));
        }
        finish();
      });
      return;
    }
  }
  finish();
}

void FuseFrontEnd::Impl::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  auto reply = [this, req, ino](fuse_file_info info) {
    auto listing = std::make_shared<DirListing>();
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    listing->self = ino;
    listing->parent = n->parent ? n->parent : ino;
    listing->children = entries_of(*n);
    info.fh = ++next_listing_;
    info.keep_cache = 0;
    listings_.emplace(info.fh, std::move(listing));
    if (fuse_reply_open(req, &info) != 0) listings_.erase(info.fh);
  };
  when_listed(req, ino, [reply, info = *fi] { reply(info); });
}

// Shared by every opendir until the children change, so opening a big
// folder again copies nothing.
const std::shared_ptr<const std::vector<DirEntry>>& FuseFrontEnd::Impl::entries_of(Node& dir) {
  Children& children = dir.children();
  if (!children.entries) {
    auto entries = std::make_shared<std::vector<DirEntry>>();
    entries->reserve(children.order.size());
    for (auto c : children.order) {
      if (Node* cn = node(c)) entries->push_back({c, cn->name, cn->folder});
    }
    children.entries = std::move(entries);
  }
  return children.entries;
}

void FuseFrontEnd::Impl::when_listed(fuse_req_t req, fuse_ino_t dir, std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    Node* n = node(dir);
    if (!n || n->gone) return (void)fuse_reply_err(req, ENOENT);
    if (!n->folder) return (void)fuse_reply_err(req, ENOTDIR);
    if (!n->listed) {
      post([this, req, dir, then = std::move(then)] {
        if (auto listed = ensure_listed(dir, req); !listed) {
          return (void)fuse_reply_err(req, errno_of(listed.error()));
        }
        then();
      });
      return;
    }
  }
  then();
}

void FuseFrontEnd::Impl::mkdir(fuse_req_t req, fuse_ino_t parent, std::string name, mode_t mode) {
  ItemIdentifier parent_id("");
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return (void)fuse_reply_err(req, ENOENT);
    if (!dir->listed) {
      // Listed first (below), so a taken name is known.
    } else if (child(*dir, name)) {
      return (void)fuse_reply_err(req, EEXIST);
    }
    parent_id = dir->id;
  }
  post([this, req, parent, parent_id, name, mode] {
    if (auto listed = ensure_listed(parent, req); !listed) {
      return (void)fuse_reply_err(req, errno_of(listed.error()));
    }
    {
      std::lock_guard lock(mutex_);
      Node* dir = node(parent);
      if (!dir) return (void)fuse_reply_err(req, ENOENT);
      if (child(*dir, name)) return (void)fuse_reply_err(req, EEXIST);
    }
    auto folder = std::make_shared<BasicItem>();
    folder->identifier = ItemIdentifier("");
    folder->parent = parent_id;
    folder->name = name;
    folder->type = ContentType::folder();
    auto made = with_call(req, [&](const CallOptions& c) {
      return o_.host->create(o_.domain, folder, std::nullopt, item_field::kFilename, c);
    });
    if (!made) return (void)fuse_reply_err(req, errno_of(made.error()));
    if (!made->item) return (void)fuse_reply_err(req, EIO);
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir) return (void)fuse_reply_err(req, ENOENT);
    Node* n = nullptr;
    if (auto it = by_id_.find(made->item->item_identifier()); it != by_id_.end()) {
      n = node(it->second);
      n->item = made->item;
    } else {
      n = &add_node(made->item, parent, name);
      add_child(*dir, *n);
    }
    n->listed = true;  // a new folder is empty
    (void)mode;
    auto e = entry_of(*n);
    fuse_reply_entry(req, &e);
  });
}

void FuseFrontEnd::Impl::create(fuse_req_t req, fuse_ino_t parent, std::string name, mode_t mode,
                                fuse_file_info* fi) {
  auto make = [this, req, parent, name, mode](fuse_file_info info) {
    auto copy = new_copy(0);
    if (!copy) return (void)fuse_reply_err(req, EIO);
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return (void)fuse_reply_err(req, ENOENT);
    if (child(*dir, name)) return (void)fuse_reply_err(req, EEXIST);
    auto item = std::make_shared<BasicItem>();
    item->identifier = ItemIdentifier(".new-" + std::to_string(++next_local_));
    item->parent = dir->id;
    item->name = name;
    item->type = ContentType::data();
    item->caps = capability::kAllowsReading | capability::kAllowsWriting |
                 capability::kAllowsRenaming | capability::kAllowsReparenting |
                 capability::kAllowsDeleting;
    item->size = 0;
    Node& n = add_node(item, parent, name);
    n.item = nullptr;  // nothing known of it but what is here
    n.local = true;
    n.set_here().mode = mode & 07777;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    n.set_here().mtime = now;
    copy->complete = true;
    copy->dirty = true;
    copy->opens = 1;
    n.copy = copy;
    add_child(*dir, n);
    auto e = entry_of(n);
    info.keep_cache = 1;
    fuse_reply_create(req, &e, &info);
  };
  when_listed(req, parent, [make, info = *fi] { make(info); });
}

void FuseFrontEnd::Impl::unlink(fuse_req_t req, fuse_ino_t parent, std::string name, bool folder) {
  ItemIdentifier id("");
  fuse_ino_t ino = 0;
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    Node* n = dir ? child(*dir, name) : nullptr;
    if (!n) return (void)fuse_reply_err(req, ENOENT);
    if (folder && !n->folder) return (void)fuse_reply_err(req, ENOTDIR);
    if (!folder && n->folder) return (void)fuse_reply_err(req, EISDIR);
    if (n->local) {
      // Never handed over: nothing to tell the extension.
      std::vector<Invalidation> ignored;
      n->copy.reset();
      detach(*n, ignored);
      return (void)fuse_reply_err(req, 0);
    }
    id = n->id;
    ino = n->ino;
  }
  post([this, req, ino, id, folder] {
    if (folder) {
      // The extension would trash the whole folder: refused while the
      // front end knows children.
      if (auto listed = ensure_listed(ino, req); !listed) {
        return (void)fuse_reply_err(req, errno_of(listed.error()));
      }
      std::lock_guard lock(mutex_);
      Node* n = node(ino);
      if (n && n->has_children()) return (void)fuse_reply_err(req, ENOTEMPTY);
    }
    auto removed = with_call(
        req, [&](const CallOptions& c) { return o_.host->remove_item(o_.domain, id, c); });
    if (!removed) return (void)fuse_reply_err(req, errno_of(removed.error()));
    {
      std::lock_guard lock(mutex_);
      if (Node* n = node(ino)) {
        std::vector<Invalidation> ignored;                      // the kernel drops the entry itself
        if (n->copy && n->copy->dirty) n->copy->dirty = false;  // deleted on purpose
        detach(*n, ignored);
      }
    }
    fuse_reply_err(req, 0);
  });
}

void FuseFrontEnd::Impl::rename(fuse_req_t req, fuse_ino_t parent, std::string name,
                                fuse_ino_t new_parent, std::string new_name, unsigned flags) {
  if (flags & RENAME_EXCHANGE) return (void)fuse_reply_err(req, EINVAL);
  fuse_ino_t src = 0;
  fuse_ino_t dst = 0;
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    Node* to_dir = node(new_parent);
    Node* s = dir ? child(*dir, name) : nullptr;
    if (!s || !to_dir || to_dir->gone) return (void)fuse_reply_err(req, ENOENT);
    if (!to_dir->folder) return (void)fuse_reply_err(req, ENOTDIR);
    if (!to_dir->listed) return (void)fuse_reply_err(req, EIO);  // looked up by the kernel first
    Node* d = child(*to_dir, new_name);
    if (d == s) return (void)fuse_reply_err(req, 0);
    if (d && (flags & RENAME_NOREPLACE)) return (void)fuse_reply_err(req, EEXIST);
    if (d && d->folder && !s->folder) return (void)fuse_reply_err(req, EISDIR);
    if (d && !d->folder && s->folder) return (void)fuse_reply_err(req, ENOTDIR);
    if (s->folder) {
      for (Node* up = to_dir; up; up = up->ino == FUSE_ROOT_ID ? nullptr : node(up->parent)) {
        if (up == s) return (void)fuse_reply_err(req, EINVAL);  // into itself
      }
    }
    if (d && s->local && !d->folder && !d->local) {
      // An editor's save: the new file not handed over becomes a save of
      // the target, which keeps its identity and versions. The kernel now
      // shows the source's inode under the target's name, so that inode
      // takes the target's item.
      const ItemIdentifier target_id = d->id;
      const ItemPtr target_item = d->item;
      std::vector<Invalidation> ignored;
      if (d->copy) d->copy->dirty = false;  // replaced by the save
      detach(*d, ignored);
      remove_child(*dir, *s);
      if (auto it = by_id_.find(s->id); it != by_id_.end() && it->second == s->ino) {
        by_id_.erase(it);
      }
      s->id = target_id;
      s->item = target_item;
      s->local = false;
      s->parent = new_parent;
      s->name = new_name;
      by_id_.insert_or_assign(target_id, s->ino);
      add_child(*to_dir, *s);
      auto& copy = *s->copy;
      copy.dirty = true;
      ++copy.writes;
      copy.version = target_item ? std::optional(target_item->item_version()) : std::nullopt;
      if (copy.opens == 0) schedule_hand_over(*s, o_.hand_over_delay);
      return (void)fuse_reply_err(req, 0);
    }
    if (s->local && (!d || d->local)) {
      // Not handed over yet: it goes there under its new name.
      std::vector<Invalidation> ignored;
      if (d) {
        d->copy.reset();
        detach(*d, ignored);
      }
      remove_child(*dir, *s);
      s->parent = new_parent;
      s->name = new_name;
      add_child(*to_dir, *s);
      return (void)fuse_reply_err(req, 0);
    }
    if (d && d->folder && (!d->listed || d->has_children())) {
      if (!d->listed) {
        // Known below; asked on a worker.
      } else {
        return (void)fuse_reply_err(req, ENOTEMPTY);
      }
    }
    src = s->ino;
    dst = d ? d->ino : 0;
  }
  post([this, req, src, dst, new_parent, new_name] {
    ItemIdentifier dst_id("");
    bool dst_local = false;
    if (dst) {
      std::lock_guard lock(mutex_);
      Node* d = node(dst);
      if (d) {
        dst_id = d->id;
        dst_local = d->local;
      }
    }
    if (dst) {
      if (auto listed = dst_local ? std::expected<void, ProviderError>{} : ensure_listed(dst, req);
          !listed && listed.error() != ProviderError::posix(ENOTDIR)) {
        return (void)fuse_reply_err(req, errno_of(listed.error()));
      }
      {
        std::lock_guard lock(mutex_);
        Node* d = node(dst);
        if (d && d->folder && d->has_children()) return (void)fuse_reply_err(req, ENOTEMPTY);
      }
      if (!dst_local) {
        auto removed = with_call(
            req, [&](const CallOptions& c) { return o_.host->remove_item(o_.domain, dst_id, c); });
        if (!removed &&
            removed.error() != ProviderError::file_provider(provider_error::kNoSuchItem)) {
          return (void)fuse_reply_err(req, errno_of(removed.error()));
        }
      }
      std::lock_guard lock(mutex_);
      if (Node* d = node(dst)) {
        std::vector<Invalidation> ignored;
        if (d->copy) d->copy->dirty = false;
        detach(*d, ignored);
      }
    }
    std::shared_ptr<BasicItem> changed = std::make_shared<BasicItem>();
    ItemFields fields = 0;
    {
      std::lock_guard lock(mutex_);
      Node* s = node(src);
      Node* to_dir = node(new_parent);
      if (!s || !to_dir || !s->item) return (void)fuse_reply_err(req, ENOENT);
      const Item& it = *s->item;
      changed->identifier = it.item_identifier();
      changed->parent = it.parent_item_identifier();
      changed->name = it.filename();
      changed->type = it.content_type();
      changed->caps = it.capabilities();
      changed->size = it.document_size();
      changed->modified = it.content_modification_date();
      changed->version = it.item_version();
      if (s->parent != new_parent) {
        changed->parent = to_dir->id;
        fields |= item_field::kParentItemIdentifier;
      }
      if (s->name != new_name) {
        changed->name = new_name;
        fields |= item_field::kFilename;
      }
    }
    auto result = with_call(req, [&](const CallOptions& c) {
      return o_.host->modify(o_.domain, changed, fields, std::nullopt, c);
    });
    if (!result) return (void)fuse_reply_err(req, errno_of(result.error()));
    {
      std::lock_guard lock(mutex_);
      Node* s = node(src);
      Node* to_dir = node(new_parent);
      if (s && to_dir) {
        if (Node* old = node(s->parent)) remove_child(*old, *s);
        s->parent = new_parent;
        s->name = new_name;
        if (result->item) s->item = result->item;
        add_child(*to_dir, *s);
      }
    }
    fuse_reply_err(req, 0);
  });
}

void FuseFrontEnd::Impl::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  const bool truncating = writing && (fi->flags & O_TRUNC);
  bool whole = false;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || n->gone) return (void)fuse_reply_err(req, ENOENT);
    if (n->folder) return (void)fuse_reply_err(req, EISDIR);
    const bool have = n->copy && (n->copy->complete || n->copy->dirty);
    if (have && (n->copy->dirty || n->local || same_contents(n->copy->version, n->item))) {
      fi->keep_cache = truncating ? 0 : 1;
    } else if (truncating) {
      // Replaced whole: nothing to fetch.
      if (!replace_with_empty(*n)) return (void)fuse_reply_err(req, EIO);
    } else {
      const std::uint64_t size =
          n->item && n->item->document_size() ? *n->item->document_size() : 0;
      if (size <= kWindow || writing) {
        whole = true;  // an older copy is replaced once fetched
      } else if (!n->copy || n->copy->complete || !same_contents(n->copy->version, n->item)) {
        // Read in windows of one version into a sparse copy.
        auto copy = make_copy(size);
        if (!copy) return (void)fuse_reply_err(req, EIO);
        copy->version = n->item->item_version();
        if (n->copy) copy->opens = n->copy->opens;
        n->copy = copy;
      }
    }
  }
  if (!whole) return opened(req, ino, *fi);
  post([this, req, ino, info = *fi] {
    if (auto fetched = fetch_whole(ino, req); !fetched) {
      return (void)fuse_reply_err(req, errno_of(fetched.error()));
    }
    opened(req, ino, info);
  });
}

void FuseFrontEnd::Impl::opened(fuse_req_t req, fuse_ino_t ino, fuse_file_info fi) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || !n->copy) return (void)fuse_reply_err(req, ENOENT);
  const bool writing = (fi.flags & O_ACCMODE) != O_RDONLY;
  if (writing && (fi.flags & O_TRUNC) && n->copy->size > 0) {
    if (::ftruncate(n->copy->fd, 0) != 0) return (void)fuse_reply_err(req, errno);
    n->copy->size = 0;
    n->copy->dirty = true;
    ++n->copy->writes;
  } else if (writing && (fi.flags & O_TRUNC)) {
    n->copy->dirty = true;
    ++n->copy->writes;
  }
  ++n->copy->opens;
  if (fuse_reply_open(req, &fi) != 0) --n->copy->opens;
}

void FuseFrontEnd::Impl::read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off) {
  auto reply = [this, req, ino, size, off]() {
    std::shared_ptr<Copy> copy;
    {
      std::lock_guard lock(mutex_);
      Node* n = node(ino);
      if (!n || !n->copy) return (void)fuse_reply_err(req, EIO);
      copy = n->copy;
    }
    const std::uint64_t end =
        std::min<std::uint64_t>(copy->size, static_cast<std::uint64_t>(off) + size);
    const std::size_t count =
        end > static_cast<std::uint64_t>(off) ? end - static_cast<std::uint64_t>(off) : 0;
    fuse_bufvec buf = FUSE_BUFVEC_INIT(count);
    buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buf.buf[0].fd = copy->fd;
    buf.buf[0].pos = off;
    fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
  };
  std::vector<std::uint64_t> missing;
  std::optional<std::uint64_t> ahead;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy) return (void)fuse_reply_err(req, EIO);
    const auto& copy = *n->copy;
    if (!copy.complete && !copy.dirty && size > 0 && static_cast<std::uint64_t>(off) < copy.size) {
      const std::uint64_t last = std::min<std::uint64_t>(copy.size, off + size) - 1;
      for (std::uint64_t w = off / kWindow; w <= last / kWindow; ++w) {
        if (!copy.windows.contains(w)) missing.push_back(w);
      }
      // One window ahead, fetched while this one is.
      const std::uint64_t next = last / kWindow + 1;
      if (next * kWindow < copy.size && !copy.windows.contains(next) &&
          !copy.windows_fetching.contains(next)) {
        ahead = next;
      }
    }
  }
  if (!missing.empty()) {
    post([this, req, ino, missing, reply] {
      for (auto w : missing) {
        if (auto fetched = fetch_window(ino, w, req); !fetched) {
          return (void)fuse_reply_err(req, errno_of(fetched.error()));
        }
      }
      reply();
    });
  }
  if (ahead) post([this, ino, next = *ahead] { (void)fetch_window(ino, next, nullptr); });
  if (missing.empty()) reply();
}

void FuseFrontEnd::Impl::write(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size,
                               off_t off) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || !n->copy) return (void)fuse_reply_err(req, EIO);
  auto& copy = *n->copy;
  if (!copy.complete && !copy.dirty) return (void)fuse_reply_err(req, EBADF);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t w = ::pwrite(copy.fd, buf + done, size - done, off + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return (void)fuse_reply_err(req, errno);
    done += static_cast<std::size_t>(w);
  }
  copy.size = std::max<std::uint64_t>(copy.size, static_cast<std::uint64_t>(off) + size);
  copy.dirty = true;
  ++copy.writes;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  n->set_here().mtime = now;
  fuse_reply_write(req, size);
}

void FuseFrontEnd::Impl::release(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (n && n->copy) {
      if (n->copy->opens > 0) --n->copy->opens;
      if (n->copy->opens == 0 && n->copy->dirty) schedule_hand_over(*n, o_.hand_over_delay);
      if (n->copy->opens == 0 && n->gone && n->lookups == 0) nodes_.erase(ino);
    }
  }
  fuse_reply_err(req, 0);
}

// --- The operations table ---

namespace {

FuseFrontEnd::Impl& impl_of(fuse_req_t req) {
  return *static_cast<FuseFrontEnd::Impl*>(fuse_req_userdata(req));
}

fuse_lowlevel_ops make_ops() {
  fuse_lowlevel_ops ops{};
  ops.init = [](void*, fuse_conn_info* conn) {
    if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
    if (conn->capable & FUSE_CAP_SPLICE_MOVE) conn->want |= FUSE_CAP_SPLICE_MOVE;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  };
  ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
    impl_of(req).lookup(req, parent, name);
  };
  ops.forget = [](fuse_req_t req, fuse_ino_t ino, std::uint64_t n) {
    impl_of(req).forget(ino, n);
    fuse_reply_none(req);
  };
  ops.forget_multi = [](fuse_req_t req, std::size_t count, fuse_forget_data* list) {
    for (std::size_t i = 0; i < count; ++i) impl_of(req).forget(list[i].ino, list[i].nlookup);
    fuse_reply_none(req);
  };
  ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    impl_of(req).getattr(req, ino);
  };
  ops.setattr = [](fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
    impl_of(req).setattr(req, ino, attr, to_set);
  };
  ops.opendir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    impl_of(req).opendir(req, ino, fi);
  };
  ops.readdir = [](fuse_req_t req, fuse_ino_t, std::size_t size, off_t off, fuse_file_info* fi) {
    auto listing = impl_of(req).listing(fi->fh);
    std::vector<char> buf(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(off); listing && i < listing->size(); ++i) {
      struct stat st {};
      const char* name = ".";
      if (i == 0) {
        st.st_ino = listing->self;
        st.st_mode = S_IFDIR;
      } else if (i == 1) {
        name = "..";
        st.st_ino = listing->parent;
        st.st_mode = S_IFDIR;
      } else {
        const DirEntry& e = (*listing->children)[i - 2];
        name = e.name.str().c_str();
        st.st_ino = e.ino;
        st.st_mode = e.folder ? S_IFDIR : S_IFREG;
      }
      const std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used, name, &st,
                                                 static_cast<off_t>(i + 1));
      if (need > size - used) break;
      used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
  };
  ops.releasedir = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    impl_of(req).close_listing(fi->fh);
    fuse_reply_err(req, 0);
  };
  ops.mkdir = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    impl_of(req).mkdir(req, parent, name, mode);
  };
  ops.mknod = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
    fuse_reply_err(req, EPERM);
  };
  ops.symlink = [](fuse_req_t req, const char*, fuse_ino_t, const char*) {
    // The extension has no links.
    fuse_reply_err(req, errno_of(ProviderError::cocoa(provider_error::kFeatureUnsupported)));
  };
  ops.link = [](fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
    fuse_reply_err(req, EPERM);
  };
  ops.unlink = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
    impl_of(req).unlink(req, parent, name, false);
  };
  ops.rmdir = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
    impl_of(req).unlink(req, parent, name, true);
  };
  ops.rename = [](fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                  const char* new_name, unsigned flags) {
    impl_of(req).rename(req, parent, name, new_parent, new_name, flags);
  };
  ops.create = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                  fuse_file_info* fi) { impl_of(req).create(req, parent, name, mode, fi); };
  ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    impl_of(req).open(req, ino, fi);
  };
  ops.read = [](fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info*) {
    impl_of(req).read(req, ino, size, off);
  };
  ops.write = [](fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t off,
                 fuse_file_info*) { impl_of(req).write(req, ino, buf, size, off); };
  ops.flush = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); };
  ops.fsync = [](fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(req, 0); };
  ops.release = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    impl_of(req).release(req, ino, fi);
  };
  ops.statfs = [](fuse_req_t req, fuse_ino_t) {
    struct statvfs st {};
    st.f_bsize = 4096;
    st.f_frsize = 4096;
    st.f_namemax = 255;
    fuse_reply_statfs(req, &st);
  };
  return ops;
}

}  // namespace

std::expected<void, ProviderError> FuseFrontEnd::Impl::start() {
  std::error_code ec;
  fs::create_directories(o_.copies, ec);
  if (ec) return std::unexpected(ProviderError::from(ec));
  fs::permissions(o_.copies, fs::perms::owner_all, ec);
  {
    std::lock_guard lock(gate_->mutex);
    gate_->impl = this;
  }
  static const fuse_lowlevel_ops ops = make_ops();
  std::vector<std::string> words = {"ostravane", "-o",
                                    "default_permissions,fsname=ostravane,subtype=ostravane"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  se_ = fuse_session_new(&args, &ops, sizeof ops, this);
  fuse_opt_free_args(&args);
  if (!se_) return std::unexpected(ProviderError::posix(EIO));
  errno = 0;
  if (fuse_session_mount(se_, o_.mount_point.c_str()) != 0) {
    const int e = errno ? errno : EPERM;
    fuse_session_destroy(se_);
    se_ = nullptr;
    return std::unexpected(ProviderError::posix(e));
  }
  loop_ = std::thread([this] {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, 0);
    fuse_loop_cfg_set_max_threads(config, 16);
    fuse_session_loop_mt(se_, config);
    fuse_loop_cfg_destroy(config);
  });
  // Answered by the loop once the kernel's first request is.
  struct stat st {};
  if (::stat(o_.mount_point.c_str(), &st) == 0) device_ = st.st_dev;
  o_.host->set_change_listener(
      o_.domain,
      [gate = gate_](const ItemIdentifier& container,
                     const std::expected<ProviderHost::Changes, ProviderError>& changes) {
        std::lock_guard lock(gate->mutex);
        if (!gate->impl) return;
        Impl* impl = gate->impl;
        impl->notifier_.post(
            [impl, container, changes] { impl->apply_changes(container, changes); });
      });
  o_.host->set_visible_paths(o_.domain, [gate = gate_](const ItemIdentifier& id) {
    std::lock_guard lock(gate->mutex);
    if (!gate->impl) return std::optional<fs::path>();
    return gate->impl->path_of(id);
  });
  // The table has no item for the root: asked once, its capabilities
  // become the mount's modes (until then, or when the extension has none,
  // the root may be listed and added to).
  post([this] {
    auto root = with_call(nullptr, [&](const CallOptions& c) {
      return o_.host->lookup(o_.domain, ItemIdentifier::root_container(), c);
    });
    if (!root || !*root || !(*root)->is_folder()) return;
    {
      std::lock_guard lock(mutex_);
      if (Node* n = node(FUSE_ROOT_ID)) n->item = *root;
    }
    notify({{FUSE_ROOT_ID, ""}});
  });
  return {};
}

void FuseFrontEnd::Impl::unmount() {
  const char* at = o_.mount_point.c_str();
  if (::umount2(at, 0) == 0) return;
  if (errno == EBUSY) {
    // In use: detached now, gone when let go. Ending the connection lets
    // the loop's threads return (where the connections are shown).
    (void)::umount2(at, MNT_DETACH);
    const fs::path abort = "/sys/fs/fuse/connections/" + std::to_string(minor(device_)) + "/abort";
    std::error_code ec;
    if (device_ != 0 && fs::exists(abort, ec)) {
      std::ofstream(abort) << "1";
    } else {
      o_.log("the mount at " + o_.mount_point.string() + " is in use; it ends when let go");
    }
    return;
  }
  // Not allowed to unmount: the setuid helper does it.
  const char* argv[] = {"fusermount3", "-u", "-z", at, nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) ==
      0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void FuseFrontEnd::Impl::stop() {
  o_.host->set_change_listener(o_.domain, nullptr);
  o_.host->set_visible_paths(o_.domain, nullptr);
  {
    std::lock_guard lock(gate_->mutex);
    gate_->impl = nullptr;
  }
  stopping_ = true;
  {
    std::lock_guard lock(calls_mutex_);
    for (auto& [token, progress] : calls_) progress->cancel();
  }
  if (se_) {
    fuse_session_exit(se_);
    unmount();
  }
  if (loop_.joinable()) loop_.join();
  workers_.stop();
  notifier_.stop();
  {
    std::lock_guard lock(mutex_);
    for (auto& [ino, n] : nodes_) {
      if (n.copy && n.copy->dirty && !n.copy->keep_file) keep_unsent(n);
    }
    nodes_.clear();
    listings_.clear();
  }
  if (se_) {
    // Closes the device, now that nothing answers through it.
    fuse_session_unmount(se_);
    fuse_session_destroy(se_);
  }
  se_ = nullptr;
}

// --- FuseFrontEnd ---

FuseFrontEnd::FuseFrontEnd(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<FuseFrontEnd>, ProviderError> FuseFrontEnd::mount(Options options) {
  if (!options.host) return std::unexpected(ProviderError::posix(EINVAL));
  auto impl = std::make_unique<Impl>(std::move(options));
  if (auto started = impl->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<FuseFrontEnd>(new FuseFrontEnd(std::move(impl)));
}

FuseFrontEnd::~FuseFrontEnd() { impl_->stop(); }

const fs::path& FuseFrontEnd::mount_point() const { return impl_->o_.mount_point; }

int FuseFrontEnd::unsent() const {
  std::lock_guard lock(impl_->mutex_);
  int count = 0;
  for (const auto& [ino, n] : impl_->nodes_) {
    if (n.copy && n.copy->dirty) ++count;
  }
  return count;
}

int FuseFrontEnd::hand_overs_done() const { return impl_->hand_overs_done_; }
int FuseFrontEnd::changes_applied() const { return impl_->changes_applied_; }

}  // namespace ostravane_platform
