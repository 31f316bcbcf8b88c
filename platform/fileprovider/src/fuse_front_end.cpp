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
  bool keep_file = false;  // moved to the unsent folder, or kept for the next start

  // Its record (see "Records of unsent copies"): what it is for, durable
  // beside it while it holds bytes not handed over.
  fs::path record;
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
      fs::remove(path, ec);
      if (!record.empty()) fs::remove(record, ec);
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

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// A name that stays one entry of its folder: not empty, not "." or "..",
// without "/" or NUL (what the extension shows as it is).
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Why a name cannot be made here (0 when it can): the service takes only
// UTF-8, the mount no name over its limit, the extension only plain names.
int refused_name(std::string_view name) {
  if (!is_utf8(name)) return EILSEQ;
  if (name.size() > kNameMax) return ENAMETOOLONG;
  if (!is_plain_name(name)) return EINVAL;
  return 0;
}

// An identifier as one file name: letters, digits, "-" and "_" kept, every
// other byte percent-encoded.
std::string encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The name an item shows under: its own, "/" as ":"; a name the kernel
// cannot list (over the limit, or no plain name) as its encoded
// identifier, so that the folder still lists.
std::string shown_name(std::string name, const ItemIdentifier& id) {
  std::replace(name.begin(), name.end(), '/', ':');
  if (name.size() > kNameMax || !is_plain_name(name)) {
    std::string substitute = encoded(id.text());
    if (substitute.size() > kNameMax) substitute.resize(kNameMax);
    return substitute.empty() ? std::string("_") : substitute;
  }
  return name;
}
std::string shown_name(const Item& item) {
  return shown_name(item.filename(), item.item_identifier());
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

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex_of(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int a = hex_digit(hex[i]);
    const int b = hex_digit(hex[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(a * 16 + b));
  }
  return out;
}

std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int a = hex_digit(text[i + 1]);
    const int b = hex_digit(text[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return out;
}

std::string record_text(const DomainIdentifier& domain, const Intent& intent) {
  std::string out(kRecordMagic);
  out += '\n';
  const auto line = [&](std::string_view key, std::string_view value) {
    out.append(key).append(" ").append(value).append("\n");
  };
  line("domain", encoded(domain.text()));
  line("kind", intent.create ? "create" : "modify");
  line("parent", encoded(intent.parent.text()));
  line("name", encoded(intent.name));
  if (!intent.create) line("item", encoded(intent.item.text()));
  if (intent.base) {
    line("content", hex_of(intent.base->content_version));
    line("metadata", hex_of(intent.base->metadata_version));
  }
  line("order", std::to_string(intent.order));
  char check[17];
  std::snprintf(check, sizeof check, "%016llx", static_cast<unsigned long long>(fnv1a(out)));
  line("check", check);
  return out;
}

// A record's domain and intent; nothing when it is damaged.
std::optional<std::pair<std::string, Intent>> parse_record(std::string_view text) {
  const auto at = text.rfind("check ");
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n')) return std::nullopt;
  char check[17];
  std::snprintf(check, sizeof check, "%016llx",
                static_cast<unsigned long long>(fnv1a(text.substr(0, at))));
  if (text.substr(at) != "check " + std::string(check) + "\n") return std::nullopt;
  std::map<std::string, std::string, std::less<>> fields;
  std::string_view rest = text.substr(0, at);
  bool first = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (first) {
      if (line != kRecordMagic) return std::nullopt;
      first = false;
      continue;
    }
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    fields.emplace(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
  }
  const auto field = [&](std::string_view key) -> std::optional<std::string> {
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  };
  auto domain = field("domain").and_then(decoded);
  auto kind = field("kind");
  auto parent = field("parent").and_then(decoded);
  auto name = field("name").and_then(decoded);
  auto order = field("order");
  if (!domain || !kind || !parent || !name || !order || (*kind != "create" && *kind != "modify")) {
    return std::nullopt;
  }
  Intent intent;
  intent.create = *kind == "create";
  intent.parent = ItemIdentifier(*parent);
  intent.name = *name;
  if (!intent.create) {
    auto item = field("item").and_then(decoded);
    if (!item || item->empty()) return std::nullopt;
    intent.item = ItemIdentifier(*item);
  }
  if (auto content = field("content")) {
    auto c = bytes_of_hex(*content);
    auto m = bytes_of_hex(field("metadata").value_or(""));
    if (!c || !m) return std::nullopt;
    intent.base = ItemVersion{*c, *m};
  }
  const auto [end, ec] =
      std::from_chars(order->data(), order->data() + order->size(), intent.order);
  if (ec != std::errc() || end != order->data() + order->size()) return std::nullopt;
  if (refused_name(intent.name) != 0 && intent.create) return std::nullopt;
  return std::pair{std::move(*domain), std::move(intent)};
}

// A small file's bytes (a record).
std::string read_small(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether two files hold the same bytes.
bool same_file_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size_a = fs::file_size(a, ec);
  if (ec) return false;
  const auto size_b = fs::file_size(b, ec);
  if (ec || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  std::vector<char> buf_a(1 << 16), buf_b(1 << 16);
  for (;;) {
    in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
    in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
    const auto n = in_a.gcount();
    if (n != in_b.gcount()) return false;
    if (n == 0) return in_a.eof() && in_b.eof();
    if (std::memcmp(buf_a.data(), buf_b.data(), static_cast<std::size_t>(n)) != 0) return false;
  }
}

// Writes all of `data` at the descriptor's offset.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// A name no other process and no later run takes: random, made with
// O_EXCL (a clash tries another).
std::string unique_suffix() {
  static thread_local std::mt19937_64 random{
      std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(random()));
  return buf;
}

int open_unique(const fs::path& dir, std::string_view prefix, fs::path& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = dir / (std::string(prefix) + unique_suffix());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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
  void set_aside(const fs::path& file, const std::string& why);
  struct Landed {
    bool yes = false;   // the service holds these bytes: `item`
    bool gone = false;  // where they were to go is gone
    ItemPtr item;
  };
  // Whether a copy an earlier run left was handed over before that run
  // ended (its record outlived the hand-over).
  std::expected<Landed, ProviderError> landed_already(const Intent& intent,
                                                      const fs::path& copy_path);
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

  void post(std::move_only_function<void()> work) { workers_.post(std::move(work)); }
  void notify(std::vector<Invalidation> list);
  std::expected<void, ProviderError> ensure_listed(fuse_ino_t dir, fuse_req_t req);
  std::expected<void, ProviderError> fetch_whole(fuse_ino_t ino, fuse_req_t req);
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
  // flush (each close) and fsync: written bytes are durable when answered.
  void flush(Reply reply, fuse_ino_t ino) {
    auto kept = persist(ino);
    reply.err(kept ? 0 : kept.error());
  }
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
  const std::string name = shown_name(*item);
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
  const std::string name = shown_name(*item);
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
    std::string text = shown_name(std::move(listed.name), listed.id);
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
  // Copies an earlier run left for this folder show in it until handed
  // over (a name the folder shows already waits). Also one handed over
  // since: the listing may have been read before it landed.
  std::erase_if(unplaced_, [&](fuse_ino_t ino) {
    Node* n = node(ino);
    if (!n || !n->copy || n->shown_by == mark || n->parent != 0) return true;
    if (n->copy->parent_id != dir.id) return false;
    if (!names.try_emplace(n->name, ino).second) return false;
    n->parent = dir.ino;
    shown.push_back(ino);
    entries->push_back({ino, n->name, n->folder});
    n->shown_by = mark;
    return true;
  });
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
        o_.log("left out \"" + shown_name(*item) + "\" (" + item->item_identifier().text() +
               "): the folder shows another item of that name");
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
  copy->fd = open_unique(o_.copies, "c-", copy->path);
  if (copy->fd < 0) return nullptr;
  copy->record = copy->path.string() + std::string(kRecordSuffix);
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
  if (!ec) {
    n.copy->keep_file = true;
    // Kept aside, not sent: its record goes.
    if (!n.copy->record.empty()) fs::remove(n.copy->record, ec);
  }
  o_.log("kept the unsent copy of \"" + n.name.str() + "\" as " + target.string());
}

Intent FuseFrontEnd::Impl::intent_of(Node& n) {
  Intent intent;
  intent.create = n.local;
  const Node* dir = n.parent ? node(n.parent) : nullptr;
  intent.parent = dir ? dir->id : n.copy->parent_id.value_or(ItemIdentifier::root_container());
  intent.name = n.item ? n.item->filename() : n.name.str();
  if (!n.local) intent.item = n.id;
  intent.base = n.copy->version;
  intent.order = n.copy->order;
  return intent;
}

std::uint64_t FuseFrontEnd::Impl::next_order() {
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  last_order_ = std::max(last_order_ + 1, now);
  return last_order_;
}

std::expected<void, int> FuseFrontEnd::Impl::persist(fuse_ino_t ino) {
  std::shared_ptr<Copy> copy;
  std::string text;
  std::pair<std::uint64_t, std::uint64_t> stamp;
  const auto written = [&] {
    return copy->recorded && copy->recorded->first >= stamp.first &&
           copy->recorded->second >= stamp.second;
  };
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy || !n->copy->dirty || n->copy->keep_file) return {};
    copy = n->copy;
    stamp = {copy->writes, copy->intent_changes};
    if (written()) return {};
    if (copy->order == 0) copy->order = next_order();
    text = record_text(o_.domain, intent_of(*n));
  }
  std::lock_guard recording(copy->recording);
  bool first = false;       // no record of it on disk yet
  bool bytes_only = false;  // the record on disk still says what it is for
  {
    std::lock_guard lock(mutex_);
    if (written()) return {};  // by another flush meanwhile
    first = !copy->recorded;
    bytes_only = copy->recorded && copy->recorded->second >= stamp.second;
  }
  const auto failed = [&](int e) { return std::unexpected(e ? e : EIO); };
  if (bytes_only) {
    // Written again since: only the bytes are synced.
    if (::fdatasync(copy->fd) != 0) return failed(errno);
    std::lock_guard lock(mutex_);
    if (copy->recorded) copy->recorded->first = std::max(copy->recorded->first, stamp.first);
    return {};
  }
  const std::string temporary = copy->record.string() + ".tmp";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  // A record replacing one is synced before its rename, so that a crash
  // leaves the old or the new one whole. A first record is renamed first
  // and synced with the copy: none of it was answered yet, and the file
  // system then commits the copy, the record and its name at once (a crash
  // before the answer leaves at worst a damaged record, kept aside with
  // its copy).
  // The copy is synced while the record is written, so that the file
  // system can commit both at once.
  int copy_synced = 0;
  const auto sync_copy = [&] { copy_synced = ::fdatasync(copy->fd) == 0 ? 0 : errno; };
  std::optional<std::thread> syncing;
  try {
    syncing.emplace(sync_copy);
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
  }
  bool ok = write_all(fd, text) && (first || ::fdatasync(fd) == 0) &&
            ::rename(temporary.c_str(), copy->record.c_str()) == 0 &&
            (!first || ::fdatasync(fd) == 0);
  int e = errno;
  ::close(fd);
  if (syncing) {
    syncing->join();
  } else {
    sync_copy();
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return failed(e);
  }
  if (copy_synced != 0) return failed(copy_synced);
  if (copies_fd_ >= 0 && ::fsync(copies_fd_) != 0) return failed(errno);
  {
    std::lock_guard lock(mutex_);
    if (copy->dirty && !copy->keep_file) {
      copy->recorded = stamp;
      return {};
    }
  }
  // Handed over (or kept aside) meanwhile: nothing to send.
  ::unlink(copy->record.c_str());
  return {};
}

void FuseFrontEnd::Impl::drop_record(const std::shared_ptr<Copy>& copy) {
  std::lock_guard recording(copy->recording);
  {
    std::lock_guard lock(mutex_);
    if (copy->dirty || copy->keep_file) return;
    copy->recorded.reset();
  }
  ::unlink(copy->record.c_str());
}

void FuseFrontEnd::Impl::set_aside(const fs::path& file, const std::string& why) {
  std::error_code ec;
  const fs::path unsent = o_.copies / "unsent";
  fs::create_directories(unsent, ec);
  fs::path target = unsent / file.filename();
  for (int i = 1; fs::exists(target, ec); ++i) {
    target = unsent / (file.filename().string() + " (" + std::to_string(i) + ")");
  }
  fs::rename(file, target, ec);
  o_.log("kept " + file.filename().string() + " aside as " + target.string() + ": " + why +
         (ec ? " (not moved: " + ec.message() + ")" : ""));
}

// Takes up what an earlier run left in the copies folder: each recorded
// copy becomes a node again, shown in its folder until it is handed over
// (in the order recorded, once the mount is up). A copy whose record is
// damaged, and a record without its copy, are kept aside under "unsent".
// Snapshots, temporary records and copies without a record (contents
// fetched, or written and never reported durable) go. The numbered copies
// of older versions are kept aside too: nothing says whether they held
// changes.
void FuseFrontEnd::Impl::recover() {
  constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;
  std::vector<fs::path> records;
  std::set<fs::path> copies;
  std::vector<fs::path> leftovers;
  std::vector<fs::path> earlier;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(o_.copies, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    const bool numbered = name.size() > 1 && (name[0] == 'c' || name[0] == 'h') &&
                          name.find_first_not_of("0123456789", 1) == std::string::npos;
    if (name.ends_with(kRecordSuffix)) {
      records.push_back(entry.path());
    } else if (name.starts_with("c-") && !name.ends_with(".tmp")) {
      copies.insert(entry.path());
    } else if (numbered && name[0] == 'c') {
      earlier.push_back(entry.path());
    } else if (numbered || name.starts_with("h-") || name.ends_with(".tmp")) {
      leftovers.push_back(entry.path());
    }
  }
  struct Found {
    fs::path copy;
    fs::path record;
    Intent intent;
  };
  std::vector<Found> found;
  for (const auto& record : records) {
    std::string copy_name = record.filename().string();
    copy_name.resize(copy_name.size() - kRecordSuffix.size());
    const fs::path copy = o_.copies / copy_name;
    std::optional<std::pair<std::string, Intent>> parsed;
    const auto size = fs::file_size(record, ec);
    if (!ec && size <= kMaxRecordBytes) parsed = parse_record(read_small(record));
    if (parsed && parsed->first != o_.domain.text()) {
      o_.log("left " + record.string() + " alone: it is a record of another domain");
      copies.erase(copy);
      continue;
    }
    if (!copies.contains(copy)) {
      set_aside(record, "the record's copy is missing");
      continue;
    }
    copies.erase(copy);
    if (!parsed) {
      set_aside(copy, "its record is damaged");
      set_aside(record, "it is damaged");
      continue;
    }
    found.push_back({copy, record, std::move(parsed->second)});
  }
  for (const auto& path : copies) fs::remove(path, ec);
  for (const auto& path : leftovers) fs::remove(path, ec);
  for (const auto& path : earlier) {
    set_aside(path, "a copy of an older version, perhaps with changes that were not sent");
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.intent.order, a.copy) < std::tie(b.intent.order, b.copy);
  });
  std::lock_guard lock(mutex_);
  for (auto& f : found) {
    auto copy = std::make_shared<Copy>();
    copy->path = f.copy;
    copy->record = f.record;
    copy->fd = ::open(f.copy.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (copy->fd < 0 || ::fstat(copy->fd, &st) != 0) {
      copy->keep_file = true;
      o_.log("could not open " + f.copy.string() + ": " + std::strerror(errno) +
             "; it stays for the next start");
      continue;
    }
    copy->size = static_cast<std::uint64_t>(st.st_size);
    copy->complete = true;
    copy->dirty = true;
    copy->version = f.intent.base;
    copy->recorded = std::pair<std::uint64_t, std::uint64_t>{0, 0};
    copy->order = f.intent.order;
    copy->parent_id = f.intent.parent;
    copy->unverified = true;
    last_order_ = std::max(last_order_, f.intent.order);
    const ItemIdentifier id =
        f.intent.create ? ItemIdentifier(".new-" + std::to_string(++next_local_)) : f.intent.item;
    const std::string name = f.intent.create ? f.intent.name : shown_name(f.intent.name, id);
    Node& n = add_node(nullptr, id, 0, Name(name), false);
    n.local = f.intent.create;
    n.copy = std::move(copy);
    n.set_here().mtime = st.st_mtim;
    recovered_.push_back(n.ino);
    unplaced_.push_back(n.ino);
  }
}

std::expected<FuseFrontEnd::Impl::Landed, ProviderError> FuseFrontEnd::Impl::landed_already(
    const Intent& intent, const fs::path& copy_path) {
  const auto no_such = ProviderError::file_provider(provider_error::kNoSuchItem);
  const auto holds_copy = [&](const ItemIdentifier& id) -> std::expected<Landed, ProviderError> {
    auto fetched = with_call(nullptr, [&](const CallOptions& c) {
      return o_.host->fetch_contents(o_.domain, id, std::nullopt, c);
    });
    if (!fetched) {
      if (fetched.error() == no_such) return Landed{};
      return std::unexpected(fetched.error());
    }
    Landed landed;
    landed.yes = same_file_bytes(fetched->file, copy_path);
    landed.item = fetched->item;
    return landed;
  };
  if (intent.create) {
    auto items = with_call(nullptr, [&](const CallOptions& c) {
      return o_.host->list_described(o_.domain, intent.parent, c);
    });
    if (!items) {
      if (items.error() == no_such) return Landed{false, true, nullptr};
      return std::unexpected(items.error());
    }
    for (const auto& listed : *items) {
      if (listed.folder || listed.name != intent.name || !listed.item) continue;
      auto landed = holds_copy(listed.id);
      if (!landed || landed->yes) return landed;
    }
    return Landed{};
  }
  auto item = with_call(
      nullptr, [&](const CallOptions& c) { return o_.host->lookup(o_.domain, intent.item, c); });
  if (!item) {
    if (item.error() == no_such) return Landed{false, true, nullptr};
    return std::unexpected(item.error());
  }
  if (!*item) return Landed{false, true, nullptr};
  if (intent.base && (*item)->item_version().content_version == intent.base->content_version) {
    return Landed{};  // still the version the change was made on
  }
  auto landed = holds_copy(intent.item);
  if (landed && !landed->yes) landed->item = nullptr;
  return landed;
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
  // A change applied while a fetch runs is newer than what the fetch
  // started from, and the fetch may bring older contents and an older item
  // (a new file's empty first state): then the fetch is made again, never
  // the older item put back. A few times at most; after that the copy is
  // kept with the node's newer item, and the next open fetches anew.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    ItemIdentifier id("");
    ItemPtr known;
    {
      std::lock_guard lock(mutex_);
      Node* n = node(ino);
      if (!n || n->gone) return std::unexpected(ProviderError::posix(ENOENT));
      if (n->copy &&
          (n->copy->dirty || (n->copy->complete && same_contents(n->copy->version, n->item)))) {
        return {};
      }
      id = n->id;
      known = n->item;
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
      if (n->copy && (n->copy->dirty ||
                      (n->copy->complete && same_contents(n->copy->version, fetched->item)))) {
        return {};  // another open was first
      }
      const bool overtaken =
          n->item != known && n->item && n->item->item_version() != fetched->item->item_version();
      if (overtaken && attempt < kAttempts) continue;
      const int opens = n->copy ? n->copy->opens : 0;
      copy->opens = opens;
      n->copy = copy;
      if (!overtaken) {
        if (n->item && n->item->item_version() != fetched->item->item_version()) {
          out.push_back({ino, ""});
        }
        n->item = fetched->item;
      }
    }
    notify(std::move(out));
    return {};
  }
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
  ItemIdentifier old_id("");
  std::optional<Intent> unverified;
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
    Node* dir = n->parent ? node(n->parent) : nullptr;
    item->identifier = n->id;
    item->parent = dir ? dir->id : copy->parent_id.value_or(ItemIdentifier::root_container());
    item->name = n->name;
    item->type = ContentType::data();
    item->size = copy->size;
    if (n->item) {
      item->caps = n->item->capabilities();
      item->version = n->item->item_version();
      item->name = n->item->filename();
    }
    // The change is made on the version the copy holds.
    if (copy->version) item->version = *copy->version;
    item->modified = Date(std::chrono::duration<double>(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())));
    if (copy->unverified) unverified = intent_of(*n);
  }
  std::expected<ItemResult, ProviderError> result = std::unexpected(ProviderError::posix(EIO));
  // A copy an earlier run left may have been handed over just before that
  // run ended: the service is asked first, so that it lands once.
  bool landed = false;
  bool gone = false;
  bool send = !unverified;
  if (unverified) {
    auto check = landed_already(*unverified, copy->path);
    if (!check) {
      result = std::unexpected(check.error());
    } else if (check->gone) {
      gone = true;
    } else if (check->yes) {
      landed = true;
      result = ItemResult{check->item};
    } else {
      send = true;
      std::lock_guard lock(mutex_);
      copy->unverified = false;
    }
  }
  if (send) {
    // The bytes handed over are a snapshot: the copy may be written again
    // while the extension reads.
    fs::path snapshot;
    const int out = open_unique(o_.copies, "h-", snapshot);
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
    if (out >= 0) fs::remove(snapshot, ec);
  }
  std::vector<Invalidation> inval;
  bool clean = false;
  bool rerecord = false;
  {
    std::lock_guard lock(mutex_);
    copy->handing = false;
    Node* n = node(ino);
    const auto unplace = [&] { std::erase(unplaced_, ino); };
    if (gone) {
      if (n && n->copy == copy) {
        o_.log("\"" + relative_path(*n) + "\" was not sent: where it was to go is gone");
        unplace();
        detach(*n, inval);  // kept under "unsent"
      }
    } else if (landed && n && n->copy == copy && n->parent == 0 && copy->writes == writes) {
      // Already at the service, which shows it by its item.
      unplace();
      copy->dirty = false;
      detach(*n, inval);
    } else if (result && result->item) {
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
        copy->unverified = false;
        if (copy->writes == writes) {
          copy->dirty = false;
          copy->complete = true;
          clean = true;
        } else {
          // Written again meanwhile: what is left goes to the item as it
          // now is (a new file is now a change of it).
          ++copy->intent_changes;
          rerecord = copy->recorded.has_value();
          if (copy->opens == 0) schedule_hand_over(*n, o_.hand_over_delay);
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
  if (clean) drop_record(copy);
  if (rerecord) {
    if (auto kept = persist(ino); !kept) {
      o_.log("the record of \"" + item->name +
             "\" was not renewed: " + std::strerror(kept.error()));
    }
  }
  notify(std::move(inval));
  ++hand_overs_done_;
}

// --- Requests ---

void FuseFrontEnd::Impl::lookup(Reply reply, fuse_ino_t parent, std::string name) {
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return reply.err(ENOENT);
    if (!dir->folder) return reply.err(ENOTDIR);
    if (dir->listed) {
      Node* n = child(*dir, name);
      if (!n) return reply.err(ENOENT);
      auto e = entry_of(*n);
      reply.entry(e);
      return;
    }
  }
  post([this, reply = std::move(reply), parent, name]() mutable {
    if (auto listed = ensure_listed(parent, reply.req()); !listed) {
      return reply.err(errno_of(listed.error()));
    }
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    Node* n = dir ? child(*dir, name) : nullptr;
    if (!n) return reply.err(ENOENT);
    auto e = entry_of(*n);
    reply.entry(e);
  });
}

void FuseFrontEnd::Impl::getattr(Reply reply, fuse_ino_t ino) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n) return reply.err(ENOENT);
  struct stat st;
  fill(*n, st);
  reply.attr(st);
}

void FuseFrontEnd::Impl::setattr(Reply reply, fuse_ino_t ino, struct stat* attr, int to_set) {
  if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
    // Every file belongs to the mounting user.
    if ((to_set & FUSE_SET_ATTR_UID && attr->st_uid != uid_) ||
        (to_set & FUSE_SET_ATTR_GID && attr->st_gid != gid_)) {
      return reply.err(EPERM);
    }
  }
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return reply.err(ENOENT);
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
      reply.attr(st);
      return;
    }
    if (n->folder) return reply.err(EISDIR);
  }
  truncate(std::move(reply), ino, attr->st_size);
}

// A truncate is a change of contents: on the whole copy (fetched first
// unless nothing is kept), handed over like a write.
void FuseFrontEnd::Impl::truncate(Reply reply, fuse_ino_t ino, off_t size) {
  auto finish = [this, ino, size](Reply reply) {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy) return reply.err(ENOENT);
    if (::ftruncate(n->copy->fd, size) != 0) return reply.err(errno);
    n->copy->size = static_cast<std::uint64_t>(size);
    n->copy->complete = true;
    n->copy->dirty = true;
    ++n->copy->writes;
    if (n->copy->opens == 0) schedule_hand_over(*n, o_.hand_over_delay);
    struct stat st;
    fill(*n, st);
    reply.attr(st);
  };
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return reply.err(ENOENT);
    if (n->copy && (n->copy->complete || n->copy->dirty)) {
      // Fall through to finish outside the lock.
    } else if (size == 0) {
      if (!replace_with_empty(*n)) return reply.err(EIO);
    } else {
      post([this, reply = std::move(reply), ino, finish]() mutable {
        if (auto fetched = fetch_whole(ino, reply.req()); !fetched) {
          return reply.err(errno_of(fetched.error()));
        }
        finish(std::move(reply));
      });
      return;
    }
  }
  finish(std::move(reply));
}

void FuseFrontEnd::Impl::opendir(Reply reply, fuse_ino_t ino, fuse_file_info* fi) {
  auto answer = [this, ino](Reply reply, fuse_file_info info) {
    auto listing = std::make_shared<DirListing>();
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return reply.err(ENOENT);
    listing->self = ino;
    listing->parent = n->parent ? n->parent : ino;
    listing->children = entries_of(*n);
    info.fh = ++next_listing_;
    info.keep_cache = 0;
    listings_.emplace(info.fh, std::move(listing));
    if (reply.open(info) != 0) listings_.erase(info.fh);
  };
  when_listed(std::move(reply), ino,
              [answer, info = *fi](Reply reply) { answer(std::move(reply), info); });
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

void FuseFrontEnd::Impl::when_listed(Reply reply, fuse_ino_t dir, Then then) {
  {
    std::lock_guard lock(mutex_);
    Node* n = node(dir);
    if (!n || n->gone) return reply.err(ENOENT);
    if (!n->folder) return reply.err(ENOTDIR);
    if (!n->listed) {
      post([this, reply = std::move(reply), dir, then = std::move(then)]() mutable {
        if (auto listed = ensure_listed(dir, reply.req()); !listed) {
          return reply.err(errno_of(listed.error()));
        }
        then(std::move(reply));
      });
      return;
    }
  }
  then(std::move(reply));
}

void FuseFrontEnd::Impl::mkdir(Reply reply, fuse_ino_t parent, std::string name, mode_t mode) {
  if (const int refused = refused_name(name)) return reply.err(refused);
  ItemIdentifier parent_id("");
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return reply.err(ENOENT);
    if (!dir->listed) {
      // Listed first (below), so a taken name is known.
    } else if (child(*dir, name)) {
      return reply.err(EEXIST);
    }
    parent_id = dir->id;
  }
  post([this, reply = std::move(reply), parent, parent_id, name, mode]() mutable {
    if (auto listed = ensure_listed(parent, reply.req()); !listed) {
      return reply.err(errno_of(listed.error()));
    }
    {
      std::lock_guard lock(mutex_);
      Node* dir = node(parent);
      if (!dir) return reply.err(ENOENT);
      if (child(*dir, name)) return reply.err(EEXIST);
    }
    auto folder = std::make_shared<BasicItem>();
    folder->identifier = ItemIdentifier("");
    folder->parent = parent_id;
    folder->name = name;
    folder->type = ContentType::folder();
    auto made = with_call(reply.req(), [&](const CallOptions& c) {
      return o_.host->create(o_.domain, folder, std::nullopt, item_field::kFilename, c);
    });
    if (!made) return reply.err(errno_of(made.error()));
    if (!made->item) return reply.err(EIO);
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir) return reply.err(ENOENT);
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
    reply.entry(e);
  });
}

void FuseFrontEnd::Impl::create(Reply reply, fuse_ino_t parent, std::string name, mode_t mode,
                                fuse_file_info* fi) {
  if (const int refused = refused_name(name)) return reply.err(refused);
  auto make = [this, parent, name, mode](Reply reply, fuse_file_info info) {
    auto copy = new_copy(0);
    if (!copy) return reply.err(EIO);
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return reply.err(ENOENT);
    if (child(*dir, name)) return reply.err(EEXIST);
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
    reply.create(e, info);
  };
  when_listed(std::move(reply), parent,
              [make, info = *fi](Reply reply) { make(std::move(reply), info); });
}

void FuseFrontEnd::Impl::unlink(Reply reply, fuse_ino_t parent, std::string name, bool folder) {
  ItemIdentifier id("");
  fuse_ino_t ino = 0;
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    Node* n = dir ? child(*dir, name) : nullptr;
    if (!n) return reply.err(ENOENT);
    if (folder && !n->folder) return reply.err(ENOTDIR);
    if (!folder && n->folder) return reply.err(EISDIR);
    if (n->local) {
      // Never handed over: nothing to tell the extension.
      std::vector<Invalidation> ignored;
      n->copy.reset();
      detach(*n, ignored);
      return reply.err(0);
    }
    id = n->id;
    ino = n->ino;
  }
  post([this, reply = std::move(reply), ino, id, folder]() mutable {
    if (folder) {
      // The extension would trash the whole folder: refused while the
      // front end knows children.
      if (auto listed = ensure_listed(ino, reply.req()); !listed) {
        return reply.err(errno_of(listed.error()));
      }
      std::lock_guard lock(mutex_);
      Node* n = node(ino);
      if (n && n->has_children()) return reply.err(ENOTEMPTY);
    }
    auto removed = with_call(
        reply.req(), [&](const CallOptions& c) { return o_.host->remove_item(o_.domain, id, c); });
    if (!removed) return reply.err(errno_of(removed.error()));
    {
      std::lock_guard lock(mutex_);
      if (Node* n = node(ino)) {
        std::vector<Invalidation> ignored;                      // the kernel drops the entry itself
        if (n->copy && n->copy->dirty) n->copy->dirty = false;  // deleted on purpose
        detach(*n, ignored);
      }
    }
    reply.err(0);
  });
}

void FuseFrontEnd::Impl::rename(Reply reply, fuse_ino_t parent, std::string name,
                                fuse_ino_t new_parent, std::string new_name, unsigned flags) {
  if (flags & RENAME_EXCHANGE) return reply.err(EINVAL);
  if (const int refused = refused_name(new_name)) return reply.err(refused);
  // A written copy whose purpose the rename changed: its record is
  // rewritten before the rename is answered.
  fuse_ino_t rerecord = 0;
  const auto answer_renamed = [this, &reply, &rerecord] {
    if (rerecord) {
      if (auto kept = persist(rerecord); !kept) {
        o_.log(std::string("the record of a renamed copy was not written: ") +
               std::strerror(kept.error()));
      }
    }
    reply.err(0);
  };
  fuse_ino_t src = 0;
  fuse_ino_t dst = 0;
  bool renamed_here = false;
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    Node* to_dir = node(new_parent);
    Node* s = dir ? child(*dir, name) : nullptr;
    if (!s || !to_dir || to_dir->gone) return reply.err(ENOENT);
    if (!to_dir->folder) return reply.err(ENOTDIR);
    if (!to_dir->listed) return reply.err(EIO);  // looked up by the kernel first
    Node* d = child(*to_dir, new_name);
    if (d == s) return reply.err(0);
    if (d && (flags & RENAME_NOREPLACE)) return reply.err(EEXIST);
    if (d && d->folder && !s->folder) return reply.err(EISDIR);
    if (d && !d->folder && s->folder) return reply.err(ENOTDIR);
    if (s->folder) {
      for (Node* up = to_dir; up; up = up->ino == FUSE_ROOT_ID ? nullptr : node(up->parent)) {
        if (up == s) return reply.err(EINVAL);  // into itself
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
      ++copy.intent_changes;
      copy.version = target_item ? std::optional(target_item->item_version()) : std::nullopt;
      if (copy.opens == 0) schedule_hand_over(*s, o_.hand_over_delay);
      if (copy.recorded) rerecord = s->ino;
      renamed_here = true;
    } else if (s->local && (!d || d->local)) {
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
      if (s->copy) {
        ++s->copy->intent_changes;
        if (s->copy->recorded) rerecord = s->ino;
      }
      renamed_here = true;
    } else {
      if (d && d->folder && d->listed && d->has_children()) {
        return reply.err(ENOTEMPTY);  // (one not listed is asked on a worker)
      }
      src = s->ino;
      dst = d ? d->ino : 0;
    }
  }
  // Answered outside the table's lock, once the record says where it goes.
  if (renamed_here) return answer_renamed();
  post([this, reply = std::move(reply), src, dst, new_parent, new_name]() mutable {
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
      if (auto listed =
              dst_local ? std::expected<void, ProviderError>{} : ensure_listed(dst, reply.req());
          !listed && listed.error() != ProviderError::posix(ENOTDIR)) {
        return reply.err(errno_of(listed.error()));
      }
      {
        std::lock_guard lock(mutex_);
        Node* d = node(dst);
        if (d && d->folder && d->has_children()) return reply.err(ENOTEMPTY);
      }
      if (!dst_local) {
        auto removed = with_call(reply.req(), [&](const CallOptions& c) {
          return o_.host->remove_item(o_.domain, dst_id, c);
        });
        if (!removed &&
            removed.error() != ProviderError::file_provider(provider_error::kNoSuchItem)) {
          return reply.err(errno_of(removed.error()));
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
      if (!s || !to_dir || !s->item) return reply.err(ENOENT);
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
    auto result = with_call(reply.req(), [&](const CallOptions& c) {
      return o_.host->modify(o_.domain, changed, fields, std::nullopt, c);
    });
    if (!result) return reply.err(errno_of(result.error()));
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
    reply.err(0);
  });
}

void FuseFrontEnd::Impl::open(Reply reply, fuse_ino_t ino, fuse_file_info* fi) {
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  const bool truncating = writing && (fi->flags & O_TRUNC);
  bool whole = false;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || n->gone) return reply.err(ENOENT);
    if (n->folder) return reply.err(EISDIR);
    const bool have = n->copy && (n->copy->complete || n->copy->dirty);
    if (have && (n->copy->dirty || n->local || same_contents(n->copy->version, n->item))) {
      fi->keep_cache = truncating ? 0 : 1;
    } else if (truncating) {
      // Replaced whole: nothing to fetch.
      if (!replace_with_empty(*n)) return reply.err(EIO);
    } else {
      const std::uint64_t size =
          n->item && n->item->document_size() ? *n->item->document_size() : 0;
      if (size <= kWindow || writing) {
        whole = true;  // an older copy is replaced once fetched
      } else if (!n->copy || n->copy->complete || !same_contents(n->copy->version, n->item)) {
        // Read in windows of one version into a sparse copy.
        auto copy = make_copy(size);
        if (!copy) return reply.err(EIO);
        copy->version = n->item->item_version();
        if (n->copy) copy->opens = n->copy->opens;
        n->copy = copy;
      }
    }
  }
  if (!whole) return opened(std::move(reply), ino, *fi);
  post([this, reply = std::move(reply), ino, info = *fi]() mutable {
    if (auto fetched = fetch_whole(ino, reply.req()); !fetched) {
      return reply.err(errno_of(fetched.error()));
    }
    opened(std::move(reply), ino, info);
  });
}

void FuseFrontEnd::Impl::opened(Reply reply, fuse_ino_t ino, fuse_file_info fi) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || !n->copy) return reply.err(ENOENT);
  const bool writing = (fi.flags & O_ACCMODE) != O_RDONLY;
  if (writing && (fi.flags & O_TRUNC) && n->copy->size > 0) {
    if (::ftruncate(n->copy->fd, 0) != 0) return reply.err(errno);
    n->copy->size = 0;
    n->copy->dirty = true;
    ++n->copy->writes;
  } else if (writing && (fi.flags & O_TRUNC)) {
    n->copy->dirty = true;
    ++n->copy->writes;
  }
  ++n->copy->opens;
  if (reply.open(fi) != 0) --n->copy->opens;
}

void FuseFrontEnd::Impl::read(Reply reply, fuse_ino_t ino, std::size_t size, off_t off) {
  auto answer = [this, ino, size, off](Reply reply) {
    std::shared_ptr<Copy> copy;
    {
      std::lock_guard lock(mutex_);
      Node* n = node(ino);
      if (!n || !n->copy) return reply.err(EIO);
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
    reply.data(buf);
  };
  std::vector<std::uint64_t> missing;
  std::optional<std::uint64_t> ahead;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy) return reply.err(EIO);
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
    post([this, reply = std::move(reply), ino, missing, answer]() mutable {
      for (auto w : missing) {
        if (auto fetched = fetch_window(ino, w, reply.req()); !fetched) {
          return reply.err(errno_of(fetched.error()));
        }
      }
      answer(std::move(reply));
    });
  }
  if (ahead) post([this, ino, next = *ahead] { (void)fetch_window(ino, next, nullptr); });
  if (missing.empty()) answer(std::move(reply));
}

void FuseFrontEnd::Impl::write(Reply reply, fuse_ino_t ino, const char* buf, std::size_t size,
                               off_t off) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || !n->copy) return reply.err(EIO);
  auto& copy = *n->copy;
  if (!copy.complete && !copy.dirty) return reply.err(EBADF);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t w = ::pwrite(copy.fd, buf + done, size - done, off + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return reply.err(errno);
    done += static_cast<std::size_t>(w);
  }
  copy.size = std::max<std::uint64_t>(copy.size, static_cast<std::uint64_t>(off) + size);
  copy.dirty = true;
  ++copy.writes;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  n->set_here().mtime = now;
  reply.write(size);
}

void FuseFrontEnd::Impl::release(Reply reply, fuse_ino_t ino, fuse_file_info*) {
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (n && n->copy) {
      if (n->copy->opens > 0) --n->copy->opens;
      if (n->copy->opens == 0 && n->copy->dirty) schedule_hand_over(*n, o_.hand_over_delay);
      if (n->copy->opens == 0 && n->gone && n->lookups == 0) nodes_.erase(ino);
    }
  }
  reply.err(0);
}

// --- The operations table ---
//
// Each operation has one handler, which hands the request to the front end
// as a `Reply`; the table only names them.

void FuseFrontEnd::Impl::readdir(Reply reply, std::uint64_t handle, std::size_t size, off_t off) {
  auto listing = this->listing(handle);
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
    const std::size_t need = fuse_add_direntry(reply.req(), buf.data() + used, size - used, name,
                                               &st, static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  reply.buf(buf.data(), used);
}

namespace {

FuseFrontEnd::Impl& impl_of(fuse_req_t req) {
  return *static_cast<FuseFrontEnd::Impl*>(fuse_req_userdata(req));
}

void do_init(void*, fuse_conn_info* conn) {
  if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
  if (conn->capable & FUSE_CAP_SPLICE_MOVE) conn->want |= FUSE_CAP_SPLICE_MOVE;
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}
void do_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  impl_of(req).lookup(Reply(req), parent, name);
}
void do_forget(fuse_req_t req, fuse_ino_t ino, std::uint64_t n) {
  impl_of(req).forget(ino, n);
  Reply(req).none();
}
void do_forget_multi(fuse_req_t req, std::size_t count, fuse_forget_data* list) {
  for (std::size_t i = 0; i < count; ++i) impl_of(req).forget(list[i].ino, list[i].nlookup);
  Reply(req).none();
}
void do_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  impl_of(req).getattr(Reply(req), ino);
}
void do_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
  impl_of(req).setattr(Reply(req), ino, attr, to_set);
}
void do_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  impl_of(req).opendir(Reply(req), ino, fi);
}
void do_readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t off, fuse_file_info* fi) {
  impl_of(req).readdir(Reply(req), fi->fh, size, off);
}
void do_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  impl_of(req).close_listing(fi->fh);
  Reply(req).err(0);
}
void do_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  impl_of(req).mkdir(Reply(req), parent, name, mode);
}
void do_mknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { Reply(req).err(EPERM); }
// The extension has no links.
void do_symlink(fuse_req_t req, const char*, fuse_ino_t, const char* name) {
  Reply reply(req);
  if (const int refused = refused_name(name)) return reply.err(refused);
  reply.err(errno_of(ProviderError::cocoa(provider_error::kFeatureUnsupported)));
}
void do_link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char* name) {
  Reply reply(req);
  if (const int refused = refused_name(name)) return reply.err(refused);
  reply.err(EPERM);
}
void do_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  impl_of(req).unlink(Reply(req), parent, name, false);
}
void do_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  impl_of(req).unlink(Reply(req), parent, name, true);
}
void do_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned flags) {
  impl_of(req).rename(Reply(req), parent, name, new_parent, new_name, flags);
}
void do_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* fi) {
  impl_of(req).create(Reply(req), parent, name, mode, fi);
}
void do_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  impl_of(req).open(Reply(req), ino, fi);
}
void do_read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info*) {
  impl_of(req).read(Reply(req), ino, size, off);
}
void do_write(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t off,
              fuse_file_info*) {
  impl_of(req).write(Reply(req), ino, buf, size, off);
}
void do_flush(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  impl_of(req).flush(Reply(req), ino);
}
void do_fsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  impl_of(req).flush(Reply(req), ino);
}
void do_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  impl_of(req).release(Reply(req), ino, fi);
}
void do_statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = 4096;
  st.f_frsize = 4096;
  st.f_namemax = kNameMax;
  Reply(req).statfs(st);
}

fuse_lowlevel_ops make_ops() {
  fuse_lowlevel_ops ops{};
  ops.init = do_init;
  ops.lookup = do_lookup;
  ops.forget = do_forget;
  ops.forget_multi = do_forget_multi;
  ops.getattr = do_getattr;
  ops.setattr = do_setattr;
  ops.opendir = do_opendir;
  ops.readdir = do_readdir;
  ops.releasedir = do_releasedir;
  ops.mkdir = do_mkdir;
  ops.mknod = do_mknod;
  ops.symlink = do_symlink;
  ops.link = do_link;
  ops.unlink = do_unlink;
  ops.rmdir = do_rmdir;
  ops.rename = do_rename;
  ops.create = do_create;
  ops.open = do_open;
  ops.read = do_read;
  ops.write = do_write;
  ops.flush = do_flush;
  ops.fsync = do_fsync;
  ops.release = do_release;
  ops.statfs = do_statfs;
  return ops;
}

}  // namespace

std::expected<void, ProviderError> FuseFrontEnd::Impl::start() {
  std::error_code ec;
  fs::create_directories(o_.copies, ec);
  if (ec) return std::unexpected(ProviderError::from(ec));
  fs::permissions(o_.copies, fs::perms::owner_all, ec);
  copies_fd_ = ::open(o_.copies.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copies_fd_ < 0) return std::unexpected(ProviderError::posix(errno ? errno : EIO));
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
  // What an earlier run left is in the table before the kernel's first
  // request is answered.
  recover();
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
  // The copies an earlier run left, handed over in the order recorded, one
  // after the other (a failed one is tried again like any other).
  if (!recovered_.empty()) {
    post([this, inos = recovered_] {
      for (const auto ino : inos) {
        std::uint64_t generation = 0;
        {
          std::lock_guard lock(mutex_);
          Node* n = node(ino);
          if (!n || !n->copy || !n->copy->dirty) continue;
          generation = ++n->copy->generation;
        }
        hand_over(ino, generation);
      }
    });
  }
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
  // What is not handed over stays with its record, sent at the next start.
  std::vector<fuse_ino_t> unsent;
  {
    std::lock_guard lock(mutex_);
    for (auto& [ino, n] : nodes_) {
      if (n.copy && n.copy->dirty && !n.copy->keep_file) unsent.push_back(ino);
    }
  }
  for (const auto ino : unsent) {
    auto kept = persist(ino);
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy) continue;
    if (kept) {
      n->copy->keep_file = true;
      o_.log("\"" + relative_path(*n) + "\" is not sent yet: it is sent at the next start");
    } else {
      keep_unsent(*n);
    }
  }
  {
    std::lock_guard lock(mutex_);
    nodes_.clear();
    listings_.clear();
  }
  if (copies_fd_ >= 0) ::close(copies_fd_);
  copies_fd_ = -1;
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
