#include "fuse_front_end_impl.hpp"

namespace ostravane_platform {

namespace fuse_internal {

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

}  // namespace fuse_internal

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
  if (n.copy && (n.copy->unsent() || n.local)) {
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
  stdfs::path out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out /= *it;
  return out.string();
}

std::optional<stdfs::path> FuseFrontEnd::Impl::path_of(const ItemIdentifier& id) {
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
  if (n.copy && n.copy->unsent()) keep_unsent(n);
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

void FuseFrontEnd::Impl::forget(fuse_ino_t ino, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || ino == FUSE_ROOT_ID) return;
  n->lookups = n->lookups > count ? n->lookups - count : 0;
  if (n->lookups == 0 && n->gone && !(n->copy && n->copy->opens > 0)) nodes_.erase(ino);
}

void FuseFrontEnd::Impl::notify(std::vector<Invalidation> list) {
  if (list.empty()) return;
  notify(std::move(list), nullptr);
}

void FuseFrontEnd::Impl::notify(std::vector<Invalidation> list,
                                std::move_only_function<void()> then) {
  // Never inside a request: the kernel may need a request answered first.
  notifier_.post([this, list = std::move(list), then = std::move(then)]() mutable {
    if (se_) {
      for (const auto& inv : list) {
        if (inv.name.empty()) {
          fuse_lowlevel_notify_inval_inode(se_, inv.ino, 0, 0);
        } else {
          fuse_lowlevel_notify_inval_entry(se_, inv.ino, inv.name.c_str(), inv.name.size());
        }
      }
    }
    if (then) then();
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

}  // namespace ostravane_platform
