// The FUSE front end's own declarations, shared by its parts: the inode
// table (fuse_table.cpp), the copies (fuse_copies.cpp), the requests
// (fuse_requests.cpp) and the mount's start and stop (fuse_front_end.cpp).
#pragma once

#define FUSE_USE_VERSION 312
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
#include <cassert>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostravane_platform/file_locations.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/fuse_front_end.hpp"

extern char** environ;

namespace ostravane_platform {

namespace stdfs = std::filesystem;

namespace fuse_internal {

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
  void post(std::move_only_function<void()> work) {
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
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The one answer a request gets. Each way of answering uses it up, and one
// let go unanswered answers EIO: whatever path a request takes, on the
// loop's thread or a worker's, the kernel hears back exactly once.
class Reply {
 public:
  Reply() = default;
  explicit Reply(fuse_req_t req) : req_(req) {}
  Reply(Reply&& other) noexcept : req_(std::exchange(other.req_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      unanswered();
      req_ = std::exchange(other.req_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { unanswered(); }

  // The request, for what it carries (the caller, its interrupt), until
  // answered.
  fuse_req_t req() const { return req_; }

  void err(int error) { fuse_reply_err(take(), error); }
  void none() { fuse_reply_none(take()); }
  void entry(const fuse_entry_param& e) { fuse_reply_entry(take(), &e); }
  void attr(const struct stat& st) { fuse_reply_attr(take(), &st, kCacheSeconds); }
  // These fail when the kernel no longer waits (the request interrupted):
  // the caller then undoes what the answer handed out.
  int open(const fuse_file_info& fi) { return fuse_reply_open(take(), &fi); }
  int create(const fuse_entry_param& e, const fuse_file_info& fi) {
    return fuse_reply_create(take(), &e, &fi);
  }
  void write(std::size_t count) { fuse_reply_write(take(), count); }
  void buf(const char* data, std::size_t size) { fuse_reply_buf(take(), data, size); }
  void data(fuse_bufvec& buf) { fuse_reply_data(take(), &buf, FUSE_BUF_SPLICE_MOVE); }
  void statfs(const struct statvfs& st) { fuse_reply_statfs(take(), &st); }
  void xattr(std::size_t count) { fuse_reply_xattr(take(), count); }

 private:
  fuse_req_t take() {
    assert(req_ && "a request is answered once");
    return std::exchange(req_, nullptr);
  }
  void unanswered() {
    if (req_) fuse_reply_err(std::exchange(req_, nullptr), EIO);
  }
  fuse_req_t req_ = nullptr;
};

// Where a copy's bytes stand against the service. A hand-over is under way
// only of unsent bytes; a write meanwhile leaves it under way (the
// hand-over then finds `writes` moved on and is scheduled again).
enum class Sending {
  clean,    // as fetched, or handed over: nothing to send
  unsent,   // written here, not handed over
  handing,  // unsent, and a hand-over of it under way
};

// An item's contents on local disk: whole, or the windows fetched so far of
// one version (a sparse file).
struct Copy {
  stdfs::path path;
  int fd = -1;
  bool complete = false;
  std::set<std::uint64_t> windows;
  std::set<std::uint64_t> windows_fetching;
  std::optional<ItemVersion> version;  // of the item the bytes are
  std::uint64_t size = 0;

  // Its hand-over: the state and its counters.
  Sending sending = Sending::clean;
  std::uint64_t writes = 0;  // counts changes, so a hand-over knows it is still current
  int opens = 0;
  std::uint64_t generation = 0;  // of the latest scheduled hand-over
  std::chrono::milliseconds retry{0};
  bool unsent() const { return sending != Sending::clean; }
  // Written here: unsent, or still being handed over.
  void mark_unsent() {
    if (sending == Sending::clean) sending = Sending::unsent;
  }
  // Nothing to send any more (handed over, deleted or replaced on purpose).
  void mark_clean() { sending = Sending::clean; }
  // A hand-over ended: what is left unsent waits for the next one.
  void end_hand_over() {
    if (sending == Sending::handing) sending = Sending::unsent;
  }
  bool keep_file = false;  // moved to the unsent folder, or kept for the next start

  // Its record (see "Records of unsent copies"): what it is for, durable
  // beside it while it holds bytes not handed over.
  stdfs::path record;
  std::mutex recording;  // one writer of the record at a time
  // {writes, intent_changes} when the record was last written.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> recorded;
  // Changes of what it is for: a rename before its hand-over, a hand-over
  // while it was written again (a new file is then a change of its item).
  std::uint64_t intent_changes = 0;
  std::uint64_t order = 0;  // when first recorded
  // Of a copy a run before left: the folder it goes to until its node is
  // placed, and whether the service may hold its bytes already (looked at
  // before it is handed over, so that it lands once).
  std::optional<ItemIdentifier> parent_id;
  bool unverified = false;

  ~Copy() {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!keep_file) {
      stdfs::remove(path, ec);
      if (!record.empty()) stdfs::remove(record, ec);
    }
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

// The longest name the mount makes or shows, as statfs reports it.
constexpr std::size_t kNameMax = 255;

// The errno of a failed file-system call (EIO when it has none).
inline int errno_from(const ostravane_types::CoreError& error) {
  const auto* io = error.io_error();
  return io && io->os_code && *io->os_code > 0 ? *io->os_code : EIO;
}

// Names (fuse_table.cpp).
bool is_utf8(std::string_view text);
bool is_plain_name(std::string_view name);
int refused_name(std::string_view name);
std::string encoded(std::string_view text);
std::string shown_name(std::string name, const ItemIdentifier& id);
std::string shown_name(const Item& item);
bool same_contents(const std::optional<ItemVersion>& a, const ItemPtr& item);

// --- Records of unsent copies ---
//
// A written copy is made durable before fsync or the close after a write
// answers: the copy synced, and a record beside it (`<copy>.record`) of
// what it is for, written to a temporary file, synced and renamed into
// place. A record is text, one "key value" line each, values
// percent-encoded, ending with a checksum of what comes before it:
//
//   ostravane-copy 1
//   domain <domain>
//   kind create|modify
//   parent <item>          the folder of a new file
//   name <name>
//   item <item>            the file changed
//   content <hex>          the base version's bytes (none for a new file)
//   metadata <hex>
//   order <n>              when first recorded (ns); recovery goes by it
//   check <16 hex digits>  FNV-1a of the lines before

constexpr std::string_view kRecordMagic = "ostravane-copy 1";
constexpr std::string_view kRecordSuffix = ".record";

// What a written copy is for.
struct Intent {
  bool create = false;  // a new file in `parent`; else new contents of `item`
  ItemIdentifier parent{""};
  std::string name;
  ItemIdentifier item{""};
  std::optional<ItemVersion> base;
  std::uint64_t order = 0;
};

fuse_lowlevel_ops make_ops();

}  // namespace fuse_internal

using namespace fuse_internal;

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

  ~Impl() {
    if (copies_fd_ >= 0) ::close(copies_fd_);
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

  // The table: every node, listing and copy's state below (not a copy's
  // bytes on disk). Lock order: the gate before the table; a copy's
  // `recording` before the table; `calls_mutex_` and the workers' queues
  // alone. Never hold the table across a host call or a file's sync: take
  // what the call needs, let go, call, then take it again and look whether
  // the node is still there. The kernel's invalidations go out from the
  // notifier's thread, never under the table or inside a request.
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
  // The copies folder, synced after a record is renamed into it.
  int copies_fd_ = -1;
  std::uint64_t last_order_ = 0;
  // Nodes of copies an earlier run left: in the order they are handed
  // over, and those not yet shown in a folder.
  std::vector<fuse_ino_t> recovered_;
  std::vector<fuse_ino_t> unplaced_;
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
    // The kernel takes a first entry's attributes in after the answer is
    // written, and an invalidation that comes before finds no inode and is
    // lost: a change applied meanwhile would leave the kernel the older
    // size for as long as it caches. So a first entry's attributes count
    // for the moment only; the kernel asks for them again once it holds
    // the inode, where a later invalidation reaches them.
    e.attr_timeout = n.lookups == 0 ? 0.0 : kCacheSeconds;
    e.entry_timeout = kCacheSeconds;
    ++n.lookups;
    return e;
  }
  std::optional<stdfs::path> path_of(const ItemIdentifier& id);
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
  std::shared_ptr<Copy> make_copy(std::uint64_t size);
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
  using Then = std::function<void(Reply)>;
  void when_listed(Reply reply, fuse_ino_t dir, Then then);
  void keep_unsent(Node& n);
  // What the node's written copy is for (under mutex_).
  Intent intent_of(Node& n);
  std::uint64_t next_order();
  // Makes the node's unsent bytes durable with what they are for: the copy
  // synced and its record written (at once when nothing changed since).
  std::expected<void, int> persist(fuse_ino_t ino);
  // The record of a copy that holds nothing unsent any more goes.
  void drop_record(const std::shared_ptr<Copy>& copy);
  void recover();
  void set_aside(const stdfs::path& file, const std::string& why);
  struct Landed {
    bool yes = false;   // the service holds these bytes: `item`
    bool gone = false;  // where they were to go is gone
    ItemPtr item;
  };
  // Whether a copy an earlier run left was handed over before that run
  // ended (its record outlived the hand-over).
  std::expected<Landed, ProviderError> landed_already(const Intent& intent,
                                                      const stdfs::path& copy_path);
  // A copy of older contents that holds nothing unsent goes; while files
  // are open on it, it stays for them until the next open fetches anew.
  void drop_clean_copy(Node& n) {
    if (n.copy && !n.copy->unsent() && !same_contents(n.copy->version, n.item) &&
        n.copy->opens == 0) {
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

  void post(std::move_only_function<void()> work) { workers_.post(std::move(work)); }
  void notify(std::vector<Invalidation> list);
  // The same, then `then` (a request's answer) once the kernel has taken
  // them and every invalidation queued before (the notifier is serial): a
  // reader let go by that answer never meets what they drop.
  void notify(std::vector<Invalidation> list, std::move_only_function<void()> then);
  std::expected<void, ProviderError> ensure_listed(fuse_ino_t dir, fuse_req_t req);
  // Fetches the node's contents whole into a new copy; what the kernel is
  // to forget before the request that asked is answered.
  std::expected<std::vector<Invalidation>, ProviderError> fetch_whole(fuse_ino_t ino,
                                                                      fuse_req_t req);
  std::expected<void, ProviderError> fetch_window(fuse_ino_t ino, std::uint64_t window,
                                                  fuse_req_t req);
  void schedule_hand_over(Node& n, std::chrono::milliseconds delay);
  void hand_over(fuse_ino_t ino, std::uint64_t generation);
  void after(std::chrono::milliseconds delay, std::function<void(Impl&)> work);

  // --- Requests ---
  void lookup(Reply reply, fuse_ino_t parent, std::string name);
  void getattr(Reply reply, fuse_ino_t ino);
  void setattr(Reply reply, fuse_ino_t ino, struct stat* attr, int to_set);
  void truncate(Reply reply, fuse_ino_t ino, off_t size);
  void opendir(Reply reply, fuse_ino_t ino, fuse_file_info* fi);
  void readdir(Reply reply, std::uint64_t handle, std::size_t size, off_t off);
  std::shared_ptr<const DirListing> listing(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto it = listings_.find(handle);
    return it == listings_.end() ? nullptr : it->second;
  }
  void close_listing(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    listings_.erase(handle);
  }
  void mkdir(Reply reply, fuse_ino_t parent, std::string name, mode_t mode);
  void create(Reply reply, fuse_ino_t parent, std::string name, mode_t mode, fuse_file_info* fi);
  void unlink(Reply reply, fuse_ino_t parent, std::string name, bool folder);
  void rename(Reply reply, fuse_ino_t parent, std::string name, fuse_ino_t new_parent,
              std::string new_name, unsigned flags);
  void open(Reply reply, fuse_ino_t ino, fuse_file_info* fi);
  void opened(Reply reply, fuse_ino_t ino, fuse_file_info fi);
  void read(Reply reply, fuse_ino_t ino, std::size_t size, off_t off);
  void write(Reply reply, fuse_ino_t ino, const char* buf, std::size_t size, off_t off);
  void release(Reply reply, fuse_ino_t ino, fuse_file_info* fi);
  // Where an entry is (file_locations.hpp): three read-only attributes from
  // the table, answered on the loop's thread; other names are not kept.
  void getxattr(Reply reply, fuse_ino_t ino, std::string_view name, std::size_t size);
  void listxattr(Reply reply, fuse_ino_t ino, std::size_t size);
  // flush (each close) and fsync: written bytes are durable when answered.
  void flush(Reply reply, fuse_ino_t ino) {
    auto kept = persist(ino);
    reply.err(kept ? 0 : kept.error());
  }
};

}  // namespace ostravane_platform
