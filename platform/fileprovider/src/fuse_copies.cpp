#include "fuse_front_end_impl.hpp"

namespace ostravane_platform {

namespace {

// Replaces what `to_fd` holds with the file `from`; its size.
std::expected<std::uint64_t, int> copy_file_into(const stdfs::path& from, int to_fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno);
  std::expected<std::uint64_t, int> copied = std::unexpected(0);
  if (::ftruncate(to_fd, 0) != 0 || ::lseek(to_fd, 0, SEEK_SET) != 0) {
    copied = std::unexpected(errno);
  } else if (auto count = fs::copy_all(in, to_fd); count) {
    copied = *count;
  } else {
    copied = std::unexpected(errno_from(count.error()));
  }
  ::close(in);
  return copied;
}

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
std::string read_small(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether two files hold the same bytes.
bool same_file_bytes(const stdfs::path& a, const stdfs::path& b) {
  std::error_code ec;
  const auto size_a = stdfs::file_size(a, ec);
  if (ec) return false;
  const auto size_b = stdfs::file_size(b, ec);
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

int open_unique(const stdfs::path& dir, std::string_view prefix, stdfs::path& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = dir / (std::string(prefix) + unique_suffix());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

// --- Copies ---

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
  stdfs::path target = o_.copies / "unsent" / relative_path(n);
  std::error_code ec;
  stdfs::create_directories(target.parent_path(), ec);
  for (int i = 1; stdfs::exists(target, ec); ++i) {
    target = target.parent_path() / (n.name.str() + " (" + std::to_string(i) + ")");
  }
  stdfs::rename(n.copy->path, target, ec);
  if (!ec) {
    n.copy->keep_file = true;
    // Kept aside, not sent: its record goes.
    if (!n.copy->record.empty()) stdfs::remove(n.copy->record, ec);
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
    if (!n || !n->copy || !n->copy->unsent() || n->copy->keep_file) return {};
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
  bool ok = fs::write_all(fd, text).has_value() && (first || ::fdatasync(fd) == 0) &&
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
    if (copy->unsent() && !copy->keep_file) {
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
    if (copy->unsent() || copy->keep_file) return;
    copy->recorded.reset();
  }
  ::unlink(copy->record.c_str());
}

void FuseFrontEnd::Impl::set_aside(const stdfs::path& file, const std::string& why) {
  std::error_code ec;
  const stdfs::path unsent = o_.copies / "unsent";
  stdfs::create_directories(unsent, ec);
  stdfs::path target = unsent / file.filename();
  for (int i = 1; stdfs::exists(target, ec); ++i) {
    target = unsent / (file.filename().string() + " (" + std::to_string(i) + ")");
  }
  stdfs::rename(file, target, ec);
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
  std::vector<stdfs::path> records;
  std::set<stdfs::path> copies;
  std::vector<stdfs::path> leftovers;
  std::vector<stdfs::path> earlier;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(o_.copies, ec)) {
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
    stdfs::path copy;
    stdfs::path record;
    Intent intent;
  };
  std::vector<Found> found;
  for (const auto& record : records) {
    std::string copy_name = record.filename().string();
    copy_name.resize(copy_name.size() - kRecordSuffix.size());
    const stdfs::path copy = o_.copies / copy_name;
    std::optional<std::pair<std::string, Intent>> parsed;
    const auto size = stdfs::file_size(record, ec);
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
  for (const auto& path : copies) stdfs::remove(path, ec);
  for (const auto& path : leftovers) stdfs::remove(path, ec);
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
    copy->mark_unsent();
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
    const Intent& intent, const stdfs::path& copy_path) {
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

std::expected<std::vector<Invalidation>, ProviderError> FuseFrontEnd::Impl::fetch_whole(
    fuse_ino_t ino, fuse_req_t req) {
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
          (n->copy->unsent() || (n->copy->complete && same_contents(n->copy->version, n->item)))) {
        return std::vector<Invalidation>{};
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
    auto copied = copy_file_into(fetched->file, copy->fd);
    if (!copied) return std::unexpected(ProviderError::posix(copied.error()));
    copy->size = *copied;
    copy->complete = true;
    copy->version = fetched->item->item_version();
    std::vector<Invalidation> out;
    {
      std::lock_guard lock(mutex_);
      Node* n = node(ino);
      if (!n || n->gone) return std::unexpected(ProviderError::posix(ENOENT));
      if (n->copy && (n->copy->unsent() ||
                      (n->copy->complete && same_contents(n->copy->version, fetched->item)))) {
        return std::vector<Invalidation>{};  // another open was first
      }
      const bool overtaken =
          n->item != known && n->item && n->item->item_version() != fetched->item->item_version();
      if (overtaken && attempt < kAttempts) continue;
      // A copy of other contents that this one replaces was kept for the
      // files open on it: their reads were served from it, and a read
      // shorter than the size the kernel had been given shortened the
      // kernel's size of the file. The kernel forgets that size and those
      // pages before the new copy is read.
      const bool replaced = n->copy && (!same_contents(n->copy->version, fetched->item) ||
                                        n->copy->size != copy->size);
      const int opens = n->copy ? n->copy->opens : 0;
      copy->opens = opens;
      n->copy = copy;
      bool changed = replaced;
      if (!overtaken) {
        if (n->item && n->item->item_version() != fetched->item->item_version()) changed = true;
        n->item = fetched->item;
      }
      if (changed) out.push_back({ino, ""});
    }
    return out;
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
      if (copy->complete || copy->unsent() || copy->windows.contains(window)) return {};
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
  // The host copies the window straight into the copy (the copy stays
  // while held here, and no other fetch writes this window).
  auto placed = with_call(req, [&](const CallOptions& c) {
    return o_.host->fetch_partial_into(o_.domain, id, range, {copy->fd, copy->path}, kWindow,
                                       copy->version, c);
  });
  std::expected<void, ProviderError> written;
  if (!placed) {
    written = std::unexpected(placed.error());
  } else if (placed->placed.location > range.location ||
             placed->placed.location + placed->placed.length < range.location + range.length) {
    written = std::unexpected(ProviderError::posix(EIO));
  }
  {
    std::lock_guard lock(mutex_);
    copy->windows_fetching.erase(window);
    if (written) {
      copy->windows.insert(window);
      // Every window here is the whole file: later opens keep the kernel's
      // cached pages of it, as for a copy fetched whole.
      if (copy->windows.size() >= (copy->size + kWindow - 1) / kWindow) copy->complete = true;
    }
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
  if (!n.copy || !n.copy->unsent()) return;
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
  std::optional<ItemVersion> base;
  std::optional<Intent> unverified;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || n->gone || !n->copy || !n->copy->unsent()) return;
    copy = n->copy;
    if (copy->generation != generation || copy->opens > 0 || copy->sending == Sending::handing)
      return;
    copy->sending = Sending::handing;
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
    base = copy->version;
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
    stdfs::path snapshot;
    const int out = open_unique(o_.copies, "h-", snapshot);
    std::expected<std::uint64_t, int> copied = std::unexpected(errno);
    if (out >= 0) {
      copied = copy_file_into(copy->path, out);
      ::close(out);
    }
    const std::uint64_t size = copied.value_or(0);
    if (!copied) {
      result = std::unexpected(ProviderError::posix(copied.error()));
    } else {
      Call call(*this, nullptr);
      if (local) {
        std::optional<stdfs::path> contents;
        if (size > 0) contents = snapshot;
        result = o_.host->create(
            o_.domain, item, contents,
            item_field::kContents | item_field::kFilename | item_field::kContentModificationDate,
            call.options);
      } else {
        // Made on the version the copy holds, even when a newer one came
        // in since: the service tells such a save from one made on it.
        call.options.base = base;
        result = o_.host->modify(o_.domain, item,
                                 item_field::kContents | item_field::kContentModificationDate,
                                 snapshot, call.options);
      }
    }
    std::error_code ec;
    if (out >= 0) stdfs::remove(snapshot, ec);
  }
  std::vector<Invalidation> inval;
  bool clean = false;
  bool rerecord = false;
  {
    std::lock_guard lock(mutex_);
    copy->end_hand_over();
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
      copy->mark_clean();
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
          copy->mark_clean();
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
      if (n && n->copy == copy && copy->unsent() && !stopping_) {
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

}  // namespace ostravane_platform
