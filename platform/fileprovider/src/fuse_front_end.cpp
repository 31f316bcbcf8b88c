#include "fuse_front_end_impl.hpp"

namespace ostravane_platform {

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

std::expected<void, ProviderError> FuseFrontEnd::Impl::start() {
  std::error_code ec;
  stdfs::create_directories(o_.copies, ec);
  if (ec) return std::unexpected(ProviderError::from(ec));
  stdfs::permissions(o_.copies, stdfs::perms::owner_all, ec);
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
    if (!gate->impl) return std::optional<stdfs::path>();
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
          if (!n || !n->copy || !n->copy->unsent()) continue;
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
    const stdfs::path abort =
        "/sys/fs/fuse/connections/" + std::to_string(minor(device_)) + "/abort";
    std::error_code ec;
    if (device_ != 0 && stdfs::exists(abort, ec)) {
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
      if (n.copy && n.copy->unsent() && !n.copy->keep_file) unsent.push_back(ino);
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

const stdfs::path& FuseFrontEnd::mount_point() const { return impl_->o_.mount_point; }

int FuseFrontEnd::unsent() const {
  std::lock_guard lock(impl_->mutex_);
  int count = 0;
  for (const auto& [ino, n] : impl_->nodes_) {
    if (n.copy && n.copy->unsent()) ++count;
  }
  return count;
}

int FuseFrontEnd::hand_overs_done() const { return impl_->hand_overs_done_; }
int FuseFrontEnd::changes_applied() const { return impl_->changes_applied_; }

}  // namespace ostravane_platform
