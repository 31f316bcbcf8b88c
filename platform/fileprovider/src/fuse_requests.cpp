/*
 * Answers the kernel's low-level FUSE requests for a mounted tree whose items are kept by
 * `o_.host`. The handlers in the operations table wrap a request in a `Reply` and hand it to the
 * front end, which answers from its node table when it can and otherwise posts a job that lists,
 * fetches or calls the host. `mutex_` guards nodes, copies and listings and is not held during the
 * host calls made here, so a job carries inode numbers and looks its nodes up again after each
 * wait. Written contents stay in a local copy marked unsent, and closing the last handle schedules
 * their hand-over.
 */
#include "fuse_front_end_impl.hpp"

namespace ostravane_platform {

namespace {

// The path is read from the caller's `/proc/<pid>/exe` link, so pid 4242 gives the target of
// `/proc/4242/exe`. An unusable pid or an unreadable link, as when the process has exited, gives
// no path and does not fail the request.
std::optional<stdfs::path> executable_of(fuse_req_t req) {
  const fuse_ctx* ctx = fuse_req_ctx(req);
  if (!ctx || ctx->pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = stdfs::read_symlink("/proc/" + std::to_string(ctx->pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace

// --- Host calls of a request ---

FuseFrontEnd::Impl::Call::Call(Impl& i, fuse_req_t r) : impl(i), req(r) {
  {
    std::lock_guard lock(impl.calls_mutex_);
    // Numbered under the lock, so calls running at once get different tokens. The interrupt
    // handler is given this number and not a pointer to the call: an interrupt that comes late
    // finds no entry in `calls_` instead of a destroyed object.
    token = ++impl.next_call_;
  }
  // A call may have no request behind it, as when windows are read ahead, and then there is no
  // executable to name.
  if (req) options.request.requesting_executable = executable_of(req);
  // The callback captures `this`, so the `Call` has to outlive the host call that was given these
  // options.
  options.on_progress = [this](const std::shared_ptr<Progress>& progress) {
    {
      std::lock_guard lock(impl.calls_mutex_);
      impl.calls_[token] = progress;
    }
    // Progress that is first reported while the front end is stopping is cancelled at once.
    if (impl.stopping_) progress->cancel();
    // Must come after the progress is stored and with `calls_mutex_` released: if the request was
    // already interrupted, libfuse runs `on_interrupt` from inside this very call, and that takes
    // the mutex and looks the token up.
    if (req) fuse_req_interrupt_func(req, &Impl::on_interrupt, reinterpret_cast<void*>(token));
  };
}

// Has to run before the request is answered, since libfuse frees a request with its reply and
// `req` is used here.
FuseFrontEnd::Impl::Call::~Call() {
  // Done before taking `calls_mutex_`. libfuse runs the interrupt function with the request's own
  // lock held, and that function takes `calls_mutex_`; taking the two in the opposite order here
  // could deadlock.
  if (req) fuse_req_interrupt_func(req, nullptr, nullptr);
  std::lock_guard lock(impl.calls_mutex_);
  impl.calls_.erase(token);
}

// `data` is the token of the call, carried in the pointer's bits; it is not to be dereferenced.
void FuseFrontEnd::Impl::on_interrupt(fuse_req_t req, void* data) {
  auto* impl = static_cast<Impl*>(fuse_req_userdata(req));
  std::shared_ptr<Progress> progress;
  {
    std::lock_guard lock(impl->calls_mutex_);
    auto it = impl->calls_.find(reinterpret_cast<std::uintptr_t>(data));
    if (it != impl->calls_.end()) progress = it->second;
  }
  // Cancelled outside the lock, so whatever the cancel sets off may take `calls_mutex_`. The
  // shared pointer copied above keeps the progress alive if the call ends in between.
  if (progress) progress->cancel();
}

// --- Requests ---

void FuseFrontEnd::Impl::lookup(Reply reply, fuse_ino_t parent, std::string name) {
  {
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return reply.err(ENOENT);
    if (!dir->folder) return reply.err(ENOTDIR);
    // Once a folder is listed its children are taken as complete: an unknown name is ENOENT at
    // once, without asking the host.
    if (dir->listed) {
      Node* n = child(*dir, name);
      if (!n) return reply.err(ENOENT);
      auto e = entry_of(*n);
      reply.entry(e);
      return;
    }
  }
  // The first listing may wait on the host, so it is posted. The job owns the reply and the name,
  // because the kernel's buffer is gone when the handler returns.
  post([this, reply = std::move(reply), parent, name]() mutable {
    if (auto listed = ensure_listed(parent, reply.req()); !listed) {
      return reply.err(errno_of(listed.error()));
    }
    std::lock_guard lock(mutex_);
    // The lock was free during the listing, so the folder found before it may no longer be there.
    Node* dir = node(parent);
    Node* n = dir ? child(*dir, name) : nullptr;
    if (!n) return reply.err(ENOENT);
    auto e = entry_of(*n);
    reply.entry(e);
  });
}

// Answered from the node table alone. Nodes marked `gone` are not refused, so a removed file that
// is still open can be examined.
void FuseFrontEnd::Impl::getattr(Reply reply, fuse_ino_t ino) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n) return reply.err(ENOENT);
  struct stat st;
  fill(*n, st);
  reply.attr(st);
}

void FuseFrontEnd::Impl::setattr(Reply reply, fuse_ino_t ino, struct stat* attr, int to_set) {
  // Checked before anything is stored, so a refused change of owner leaves mode and times as they
  // were. Naming the present owner passes, which lets tools restore the ownership they saw.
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
      // Mode and times are kept on the node and no host call is made for them.
      SetHere& set = n->set_here();
      // Drops the file type bits: 0100644 is kept as 0644.
      if (to_set & FUSE_SET_ATTR_MODE) set.mode = attr->st_mode & 07777;
      // The kernel sends the plain flag along with the `_NOW` flag when it wants the current time,
      // so `_NOW` has to be tested first or the time in `attr` would be used instead.
      if (to_set & FUSE_SET_ATTR_ATIME_NOW)
        set.atime = now;
      else if (to_set & FUSE_SET_ATTR_ATIME)
        set.atime = attr->st_atim;
      if (to_set & FUSE_SET_ATTR_MTIME_NOW)
        set.mtime = now;
      else if (to_set & FUSE_SET_ATTR_MTIME)
        set.mtime = attr->st_mtim;
    }
    // Without a new size the request ends here. With one, the reply is left to `truncate`, so that
    // it is answered once.
    if (!(to_set & FUSE_SET_ATTR_SIZE)) {
      struct stat st;
      fill(*n, st);
      reply.attr(st);
      return;
    }
    if (n->folder) return reply.err(EISDIR);
  }
  // Called after the block above has released `mutex_`, which `truncate` takes itself.
  truncate(std::move(reply), ino, attr->st_size);
}

// A truncate is a change of contents: on the whole copy (fetched first
// unless nothing is kept), handed over like a write.
void FuseFrontEnd::Impl::truncate(Reply reply, fuse_ino_t ino, off_t size) {
  // The last step of each successful path. It captures values and finds the node again, since it
  // may run much later in a posted job.
  auto finish = [this, ino, size](Reply reply) {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy) return reply.err(ENOENT);
    // The file is cut before the fields change, so a failure leaves the recorded size true.
    // Growing works too: going from 10 to 100 bytes makes the 90 new ones read as zeros.
    if (::ftruncate(n->copy->fd, size) != 0) return reply.err(errno);
    n->copy->size = static_cast<std::uint64_t>(size);
    n->copy->complete = true;
    n->copy->mark_unsent();
    ++n->copy->writes;
    // With no handle open there is no `release` to come that would schedule the hand-over. With
    // one open, it is left to the last `release`.
    if (n->copy->opens == 0) schedule_hand_over(*n, o_.hand_over_delay);
    struct stat st;
    fill(*n, st);
    reply.attr(st);
  };
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return reply.err(ENOENT);
    if (n->copy && (n->copy->complete || n->copy->unsent())) {
      // Fall through to finish outside the lock.
    } else if (size == 0) {
      // Cutting to nothing needs none of the old bytes, so an empty copy stands in for a fetch.
      if (!replace_with_empty(*n)) return reply.err(EIO);
    } else {
      post([this, reply = std::move(reply), ino, finish]() mutable {
        // Keeping the first `size` bytes, or extending the file, needs the real contents in place
        // first. If the fetch fails, nothing has been changed.
        auto fetched = fetch_whole(ino, reply.req());
        if (!fetched) return reply.err(errno_of(fetched.error()));
        notify(std::move(*fetched));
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
    // Taken inside the answer, which `when_listed` calls without the lock.
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return reply.err(ENOENT);
    listing->self = ino;
    // A node with no parent, the root, is its own "..".
    listing->parent = n->parent ? n->parent : ino;
    // The open listing shares this vector, so reading the folder in several pieces shows one fixed
    // set of children even if files come and go meanwhile.
    listing->children = entries_of(*n);
    info.fh = ++next_listing_;
    info.keep_cache = 0;
    // Stored before the reply, as the kernel may send a `readdir` with this handle as soon as it
    // has the answer.
    listings_.emplace(info.fh, std::move(listing));
    // When the reply fails the kernel has no handle and will send no `releasedir`, so the listing
    // is dropped here or it would stay for good.
    if (reply.open(info) != 0) listings_.erase(info.fh);
  };
  // `fi` is valid during the handler alone, so the job gets a copy of it.
  when_listed(std::move(reply), ino,
              [answer, info = *fi](Reply reply) { answer(std::move(reply), info); });
}

// Shared by every opendir until the children change, so opening a big
// folder again copies nothing.
const std::shared_ptr<const std::vector<DirEntry>>& FuseFrontEnd::Impl::entries_of(Node& dir) {
  Children& children = dir.children();
  // The caller must hold `mutex_`, for the cache as well as for the reference returned.
  if (!children.entries) {
    auto entries = std::make_shared<std::vector<DirEntry>>();
    entries->reserve(children.order.size());
    for (auto c : children.order) {
      // A child whose inode no longer resolves is left out, so the result can be shorter than
      // `order`.
      if (Node* cn = node(c)) entries->push_back({c, cn->name, cn->folder});
    }
    // Replaces the pointer and leaves any earlier vector untouched; listings still open keep
    // theirs.
    children.entries = std::move(entries);
  }
  return children.entries;
}

// Runs `then` once the folder's children are known: directly if they already are, else in a posted
// job after listing. Either way `then` is called without `mutex_` and has to check the folder
// again; on failure it is not called and the reply carries the error.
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
  // Refused before the parent is looked at, so a bad name gives the same error whatever the folder
  // holds.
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
      // Asked a second time: the folder may have been unlisted at the first check, and another
      // request may have taken the name since.
      if (child(*dir, name)) return reply.err(EEXIST);
    }
    auto folder = std::make_shared<BasicItem>();
    folder->identifier = ItemIdentifier("");
    folder->parent = parent_id;
    folder->name = name;
    folder->type = ContentType::folder();
    // `nullopt` stands for no contents, and the name is the one field marked as set.
    auto made = with_call(reply.req(), [&](const CallOptions& c) {
      return o_.host->create(o_.domain, folder, std::nullopt, item_field::kFilename, c);
    });
    if (!made) return reply.err(errno_of(made.error()));
    // Without an item there is no identifier to build a node on, so success with nothing returned
    // counts as a failure.
    if (!made->item) return reply.err(EIO);
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir) return reply.err(ENOENT);
    Node* n = nullptr;
    // The table may have learned of the new item while the host was at work. Its node is then
    // reused, which keeps one inode for each identifier.
    if (auto it = by_id_.find(made->item->item_identifier()); it != by_id_.end()) {
      n = node(it->second);
      n->item = made->item;
    } else {
      n = &add_node(made->item, parent, name);
      add_child(*dir, *n);
    }
    // Marking it listed lets the first lookup inside be answered without a host call.
    n->listed = true;  // a new folder is empty
    (void)mode;
    auto e = entry_of(*n);
    reply.entry(e);
  });
}

void FuseFrontEnd::Impl::create(Reply reply, fuse_ino_t parent, std::string name, mode_t mode,
                                fuse_file_info* fi) {
  if (const int refused = refused_name(name)) return reply.err(refused);
  // The host is not called to create a file. The node is marked `local` and the file goes out with
  // its first hand-over, so programs that create, write and rename cause no half-made items there.
  auto make = [this, parent, name, mode](Reply reply, fuse_file_info info) {
    auto copy = new_copy(0);
    if (!copy) return reply.err(EIO);
    std::lock_guard lock(mutex_);
    Node* dir = node(parent);
    if (!dir || dir->gone) return reply.err(ENOENT);
    if (child(*dir, name)) return reply.err(EEXIST);
    auto item = std::make_shared<BasicItem>();
    // A made-up identifier until the host gives one: with the counter at 6 the next file is
    // ".new-7".
    item->identifier = ItemIdentifier(".new-" + std::to_string(++next_local_));
    item->parent = dir->id;
    item->name = name;
    item->type = ContentType::data();
    item->caps = capability::kAllowsReading | capability::kAllowsWriting |
                 capability::kAllowsRenaming | capability::kAllowsReparenting |
                 capability::kAllowsDeleting;
    item->size = 0;
    Node& n = add_node(item, parent, name);
    // The item served to build the node. With none set, later code sees that the host knows no
    // version of this file.
    n.item = nullptr;  // nothing known of it but what is here
    n.local = true;
    n.set_here().mode = mode & 07777;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    n.set_here().mtime = now;
    // An empty file is complete as it stands. It is marked unsent so that it is handed over even
    // if nothing is written to it.
    copy->complete = true;
    copy->mark_unsent();
    // Creating also opens: this counts the handle given in the reply, which a `release` will take
    // back.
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

// Serves both unlink and rmdir, told apart by `folder`, and a node of the other kind is refused.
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
    // Identifier and inode are copied out because the node may be gone by the time the job runs.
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
      // A node that vanished meanwhile is no error: the item is removed, which is what was asked.
      if (Node* n = node(ino)) {
        std::vector<Invalidation> ignored;  // the kernel drops the entry itself
        // `release` schedules a hand-over for unsent copies, so without this, closing a handle
        // still open would send contents for the deleted item.
        if (n->copy && n->copy->unsent()) n->copy->mark_clean();  // deleted on purpose
        detach(*n, ignored);
      }
    }
    reply.err(0);
  });
}

// There are three ways through: a local file moved over an item of the host becomes a save of that
// item, any other move of a local file stays in the table, and the rest goes to the host in a job.
void FuseFrontEnd::Impl::rename(Reply reply, fuse_ino_t parent, std::string name,
                                fuse_ino_t new_parent, std::string new_name, unsigned flags) {
  if (flags & RENAME_EXCHANGE) return reply.err(EINVAL);
  if (const int refused = refused_name(new_name)) return reply.err(refused);
  // A written copy whose purpose the rename changed: its record is
  // rewritten before the rename is answered.
  fuse_ino_t rerecord = 0;
  // A record that cannot be written is logged and the rename still succeeds, because the table
  // already shows the new name.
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
    // Both names lead to the same node, which rename(2) counts as success with nothing done.
    if (d == s) return reply.err(0);
    if (d && (flags & RENAME_NOREPLACE)) return reply.err(EEXIST);
    if (d && d->folder && !s->folder) return reply.err(EISDIR);
    if (d && !d->folder && s->folder) return reply.err(ENOTDIR);
    if (s->folder) {
      // Climbs from the target folder to the root looking for the source. Moving `/a` into `/a/b`
      // visits `b`, then `a`, and is refused; otherwise the folder would hang below itself, cut
      // off from the root.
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
      // Its unsent bytes must not be handed over later on top of the save.
      if (d->copy) d->copy->mark_clean();  // replaced by the save
      detach(*d, ignored);
      remove_child(*dir, *s);
      // Erased just when the entry still leads to this inode, so another node's entry is left
      // alone.
      if (auto it = by_id_.find(s->id); it != by_id_.end() && it->second == s->ino) {
        by_id_.erase(it);
      }
      s->id = target_id;
      s->item = target_item;
      s->local = false;
      s->parent = new_parent;
      s->name = new_name;
      // The identifier now leads to the surviving inode. If inode 12 (".new-3") is moved over
      // inode 9 (item X), X leads to 12 and ".new-3" to nothing.
      by_id_.insert_or_assign(target_id, s->ino);
      add_child(*to_dir, *s);
      auto& copy = *s->copy;
      // The bytes are the same but they now belong to another item, so the copy counts as changed
      // even if it had been marked clean.
      copy.mark_unsent();
      ++copy.writes;
      ++copy.intent_changes;
      // The save is based on the version it replaces; if the target had no item there is none to
      // name.
      copy.version = target_item ? std::optional(target_item->item_version()) : std::nullopt;
      if (copy.opens == 0) schedule_hand_over(*s, o_.hand_over_delay);
      // Noted here and written by `answer_renamed`, after `mutex_` is released.
      if (copy.recorded) rerecord = s->ino;
      renamed_here = true;
    } else if (s->local && (!d || d->local)) {
      // Not handed over yet: it goes there under its new name.
      std::vector<Invalidation> ignored;
      // The target was not handed over either, so dropping its copy is all it takes to replace it.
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
      // From here on inode numbers are passed, not pointers, which would not survive the time
      // without the lock. Zero means there is no target to replace.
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
      // Listing tells whether a target folder is empty. ENOTDIR is let through, as it means the
      // target is a file, and a local target needs no listing.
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
        // An item the host no longer has is as good as removed, so the rename goes on.
        if (!removed &&
            removed.error() != ProviderError::file_provider(provider_error::kNoSuchItem)) {
          return reply.err(errno_of(removed.error()));
        }
      }
      std::lock_guard lock(mutex_);
      if (Node* d = node(dst)) {
        std::vector<Invalidation> ignored;
        if (d->copy) d->copy->mark_clean();
        detach(*d, ignored);
      }
    }
    // Filled from the known item so that unchanged fields keep their values; `fields` names the
    // ones that differ. Moving `a.txt` to another folder under the same name marks the parent
    // alone.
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
        // Taken from the parent the node has now, which may differ from the one in the request if
        // it was moved during the host call.
        if (Node* old = node(s->parent)) remove_child(*old, *s);
        s->parent = new_parent;
        s->name = new_name;
        // If the host returns no item, the known one is kept.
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
  // Set when an older copy that reads were served from is replaced: the
  // kernel forgets the size and pages it had from it first.
  bool replaced = false;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || n->gone) return reply.err(ENOENT);
    if (n->folder) return reply.err(EISDIR);
    const bool have = n->copy && (n->copy->complete || n->copy->unsent());
    // A complete copy is good while it has the item's version. An unsent or local one is newer
    // than anything at the host, so its version is not compared.
    if (have && (n->copy->unsent() || n->local || same_contents(n->copy->version, n->item))) {
      // The kernel's cached pages still match this copy, unless the open is about to empty it.
      fi->keep_cache = truncating ? 0 : 1;
    } else if (truncating) {
      // Replaced whole: nothing to fetch.
      if (!replace_with_empty(*n)) return reply.err(EIO);
    } else {
      // An unknown size counts as zero, which leads to fetching the file whole.
      const std::uint64_t size =
          n->item && n->item->document_size() ? *n->item->document_size() : 0;
      // Small files are simplest to fetch at once. Writers need every byte whatever the size,
      // since `write` refuses a copy that has just some of its windows.
      if (size <= kWindow || writing) {
        whole = true;  // an older copy is replaced once fetched
      } else if (!n->copy || n->copy->complete || !same_contents(n->copy->version, n->item)) {
        // Read in windows of one version into a sparse copy.
        auto copy = make_copy(size);
        if (!copy) return reply.err(EIO);
        // There is an item here: without one the size would be zero and the branch above taken.
        // Recording the version ties the windows to one state of the contents.
        copy->version = n->item->item_version();
        // Handles already open now use this copy and will be released against it, so their count
        // moves along.
        if (n->copy) copy->opens = n->copy->opens;
        replaced = n->copy != nullptr;
        n->copy = copy;
      }
    }
  }
  if (replaced) {
    return notify({{ino, ""}}, [this, reply = std::move(reply), ino, info = *fi]() mutable {
      opened(std::move(reply), ino, info);
    });
  }
  // Either the copy in place will do or it was just replaced; nothing has to be fetched.
  if (!whole) return opened(std::move(reply), ino, *fi);
  post([this, reply = std::move(reply), ino, info = *fi]() mutable {
    auto fetched = fetch_whole(ino, reply.req());
    if (!fetched) return reply.err(errno_of(fetched.error()));
    notify(std::move(*fetched), [this, reply = std::move(reply), ino, info]() mutable {
      opened(std::move(reply), ino, info);
    });
  });
}

// Last step of a successful open: it empties the copy if asked, counts the handle and replies.
// `release` is its counterpart.
void FuseFrontEnd::Impl::opened(Reply reply, fuse_ino_t ino, fuse_file_info fi) {
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || !n->copy) return reply.err(ENOENT);
  const bool writing = (fi.flags & O_ACCMODE) != O_RDONLY;
  if (writing && (fi.flags & O_TRUNC) && n->copy->size > 0) {
    if (::ftruncate(n->copy->fd, 0) != 0) return reply.err(errno);
    n->copy->size = 0;
    n->copy->mark_unsent();
    ++n->copy->writes;
  } else if (writing && (fi.flags & O_TRUNC)) {
    // Already empty, so there is nothing to cut, but opening with O_TRUNC still counts as a write
    // and gets handed over.
    n->copy->mark_unsent();
    ++n->copy->writes;
  }
  ++n->copy->opens;
  // A failed reply means no handle and no later `release`, so the count is taken back; otherwise
  // it would stay above zero and hold up the hand-over.
  if (reply.open(fi) != 0) --n->copy->opens;
}

void FuseFrontEnd::Impl::read(Reply reply, fuse_ino_t ino, std::size_t size, off_t off) {
  auto answer = [this, ino, size, off](Reply reply) {
    std::shared_ptr<Copy> copy;
    {
      std::lock_guard lock(mutex_);
      Node* n = node(ino);
      if (!n || !n->copy) return reply.err(EIO);
      // Sharing the copy keeps it alive while the reply reads from its descriptor without the
      // lock, even if the node is given another one.
      copy = n->copy;
    }
    // Cuts the read at the end of the file. With 100 bytes, 50 asked at 80 give end 100 and count
    // 20; at 120 the count is 0, which the reader sees as end of file.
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
  std::vector<std::uint64_t> ahead;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n || !n->copy) return reply.err(EIO);
    const auto& copy = *n->copy;
    if (!copy.complete && !copy.unsent() && size > 0 &&
        static_cast<std::uint64_t>(off) < copy.size) {
      // The last byte wanted, not one past it. A read of one window's length starting halfway into
      // window 0 ends inside window 1 and needs both. The checks above make sure the subtraction
      // cannot go below zero.
      const std::uint64_t last = std::min<std::uint64_t>(copy.size, off + size) - 1;
      for (std::uint64_t w = off / kWindow; w <= last / kWindow; ++w) {
        if (!copy.windows.contains(w)) missing.push_back(w);
      }
      // Windows ahead, fetched while this one is.
      for (std::uint64_t next = last / kWindow + 1; next <= last / kWindow + kWindowsAhead;
           ++next) {
        // Windows starting past the end, already here or on their way are left out.
        if (next * kWindow < copy.size && !copy.windows.contains(next) &&
            !copy.windows_fetching.contains(next)) {
          ahead.push_back(next);
        }
      }
    }
  }
  if (!missing.empty()) {
    post([this, reply = std::move(reply), ino, missing, answer]() mutable {
      for (auto w : missing) {
        // The first window that fails answers the whole read with its error; windows fetched
        // before it are not asked for again.
        if (auto fetched = fetch_window(ino, w, reply.req()); !fetched) {
          return reply.err(errno_of(fetched.error()));
        }
      }
      answer(std::move(reply));
    });
  }
  // Posted after the reader's own windows. Errors are dropped because a read that needs the window
  // will fetch it and report its own failure, and with no request there is nothing to interrupt.
  for (auto next : ahead) post([this, ino, next] { (void)fetch_window(ino, next, nullptr); });
  // The job above copied `missing`, so it still tells whether the reply was handed to that job.
  if (missing.empty()) answer(std::move(reply));
}

void FuseFrontEnd::Impl::write(Reply reply, fuse_ino_t ino, const char* buf, std::size_t size,
                               off_t off) {
  // Held through the write itself, so that size, write count and unsent mark change together with
  // the bytes.
  std::lock_guard lock(mutex_);
  Node* n = node(ino);
  if (!n || !n->copy) return reply.err(EIO);
  auto& copy = *n->copy;
  // A copy read in windows has holes, and handing it over would send them as contents.
  if (!copy.complete && !copy.unsent()) return reply.err(EBADF);
  if (auto put = fs::write_all_at(copy.fd, std::string_view(buf, size), off); !put) {
    return reply.err(errno_from(put.error()));
  }
  // Grows and does not shrink: with 10 bytes, writing 4 at 20 makes 24, and writing 4 at 2 leaves
  // 10.
  copy.size = std::max<std::uint64_t>(copy.size, static_cast<std::uint64_t>(off) + size);
  copy.mark_unsent();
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
      // Waits for the last handle, so a file open several times is not handed over while one of
      // them may still write.
      if (n->copy->opens == 0 && n->copy->unsent()) schedule_hand_over(*n, o_.hand_over_delay);
      // A removed node was kept for its open handles. When those and the kernel's lookups are used
      // up it is erased, and `n` must not be touched after that.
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
  // The offset is an index: 0 is ".", 1 is "..", and child k sits at k + 2. Each entry carries the
  // index after its own, so if entries 0 to 4 fitted, the kernel comes back with 5, which is child
  // 3.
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
    // libfuse reports the space an entry needs and writes nothing if it does not fit, so stopping
    // here leaves whole entries in the buffer.
    if (need > size - used) break;
    used += need;
  }
  // An empty answer tells the kernel the folder has ended; an unknown handle gives the same.
  reply.buf(buf.data(), used);
}

namespace {

FuseFrontEnd::Impl& impl_of(fuse_req_t req) {
  return *static_cast<FuseFrontEnd::Impl*>(fuse_req_userdata(req));
}

void do_init(void*, fuse_conn_info* conn) {
  // Splicing is asked for if the kernel offers it; `read` answers with a file descriptor, which
  // lets data move without being copied through this process.
  if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
  if (conn->capable & FUSE_CAP_SPLICE_MOVE) conn->want |= FUSE_CAP_SPLICE_MOVE;
  // With the writeback cache the kernel would hold writes back and keep size and modification time
  // itself. Without it each write reaches `write`, which keeps them here.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}
void do_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  impl_of(req).lookup(Reply(req), parent, name);
}
// The kernel expects no answer to a forget; `none` just lets libfuse free the request.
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
// Regular files come through `create`; devices, pipes and sockets have no counterpart here.
void do_mknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { Reply(req).err(EPERM); }
// The extension has no links.
void do_symlink(fuse_req_t req, const char*, fuse_ino_t, const char* name) {
  Reply reply(req);
  if (const int refused = refused_name(name)) return reply.err(refused);
  reply.err(errno_of(ProviderError::cocoa(provider_error::kFeatureUnsupported)));
}
// The name is checked first, so an unusable one gets its own error and not EPERM.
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
// The data-only flag is ignored, so fsync and fdatasync do the same work as a flush.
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

}  // namespace

namespace {

// An attribute's value handed back whole, or its size when asked for it.
void reply_value(Reply reply, std::string_view value, std::size_t size) {
  // Follows the xattr convention: for a 5-byte value, size 0 answers 5, size 4 gives ERANGE, and
  // size 5 or more gives the bytes.
  if (size == 0) return reply.xattr(value.size());
  if (size < value.size()) return reply.err(ERANGE);
  reply.buf(value.data(), value.size());
}

bool is_location_attribute(std::string_view name) {
  return name == kDomainAttribute || name == kItemAttribute || name == kContentAttribute;
}

// Names other than ours: as before the front end kept any (the kernel
// answers EOPNOTSUPP for a file system without them; ENOSYS here would make
// it stop asking for ours too).
constexpr int kNoSuchAttributes = EOPNOTSUPP;

}  // namespace

void FuseFrontEnd::Impl::getxattr(Reply reply, fuse_ino_t ino, std::string_view name,
                                  std::size_t size) {
  if (!is_location_attribute(name)) return reply.err(kNoSuchAttributes);
  // The value is copied under the lock, so the reply can be sent after it is released.
  std::string value;
  {
    std::lock_guard lock(mutex_);
    Node* n = node(ino);
    if (!n) return reply.err(ENOENT);
    if (name == kDomainAttribute) {
      value = o_.domain.text();
    } else if (name == kItemAttribute) {
      value = n->id.text();
    } else {
      // The whole content of the item's current version: a complete copy of
      // it, or one written here and not handed over yet (the newest there is).
      const bool current = !n->folder && n->copy && n->copy->complete &&
                           (n->copy->unsent() || same_contents(n->copy->version, n->item));
      value = current ? kContentCurrent : kContentRemote;
    }
  }
  reply_value(std::move(reply), value, size);
}

void FuseFrontEnd::Impl::listxattr(Reply reply, fuse_ino_t ino, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    // The names are the same for each node, so the node is looked up just to refuse an unknown
    // inode.
    if (!node(ino)) return reply.err(ENOENT);
  }
  std::string names;
  for (const auto name : {kDomainAttribute, kItemAttribute, kContentAttribute}) {
    names += name;
    // The list is one run of names, each ended by a NUL, as listxattr(2) defines it, so the last
    // one has its NUL too.
    names += '\0';
  }
  reply_value(std::move(reply), names, size);
}

namespace {

void do_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
  impl_of(req).getxattr(Reply(req), ino, name, size);
}
void do_listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
  impl_of(req).listxattr(Reply(req), ino, size);
}
// Ours are read-only; no others are kept.
void do_setxattr(fuse_req_t req, fuse_ino_t, const char* name, const char*, std::size_t, int) {
  Reply(req).err(is_location_attribute(name) ? EPERM : kNoSuchAttributes);
}
// Follows the same rule as setting: ours cannot be removed, and others are unsupported.
void do_removexattr(fuse_req_t req, fuse_ino_t, const char* name) {
  Reply(req).err(is_location_attribute(name) ? EPERM : kNoSuchAttributes);
}

}  // namespace

fuse_lowlevel_ops fuse_internal::make_ops() {
  // Starts zeroed, and an operation left unset gets libfuse's own default handling.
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
  ops.getxattr = do_getxattr;
  ops.listxattr = do_listxattr;
  ops.setxattr = do_setxattr;
  ops.removexattr = do_removexattr;
  return ops;
}

}  // namespace ostravane_platform
