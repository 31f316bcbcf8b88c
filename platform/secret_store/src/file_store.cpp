// One file per item in a folder open to its owner only. An item's file is
// named by a hash of its service and account, a dash and a hash of its whole
// query; it is written whole as a 0600 temporary file and renamed over the
// old one (a reader sees the old or the new data, never a mix), and opened
// without following a link planted in its place. Files named by the hash of
// the whole query alone (written before names had the first part) are still
// read, and take the new name when read or written.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/secret_store.hpp"

namespace ostravane_platform {
namespace {

using namespace secret_status;

constexpr std::size_t kMaxItemBytes = 64 * 1024;

SecretStatus status_of_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kWritePermission;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    default:
      return kIo;
  }
}

using Fd = fs::UniqueFd;

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::string_view backend() const override { return "file"; }

  std::expected<std::string, SecretStatus> copy(const SecretQuery& query) override {
    const auto [path, old_path] = item_paths(query);
    int opened = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0 && errno == ENOENT) {
      opened = ::open(old_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      // Read under its former name, the item takes its new one (unless a
      // writer made that meanwhile), so that removing the account's items
      // finds it.
      if (opened >= 0) {
        (void)::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
      }
    }
    Fd fd(opened);
    if (fd.get() < 0) {
      return std::unexpected(errno == ENOENT || errno == ENOTDIR ? kItemNotFound : kIo);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(kIo);
    if (static_cast<std::size_t>(st.st_size) > kMaxItemBytes) return std::unexpected(kDecode);
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(kIo);
      got += static_cast<std::size_t>(n);
      // A short read of a regular file is its end.
      if (n == 0 || got < data.size()) break;
    }
    // The file grew past its size while being read: another writer, which
    // renames and never writes in place, or a file that is not ours.
    if (got > static_cast<std::size_t>(st.st_size)) return std::unexpected(kDecode);
    data.resize(got);
    return data;
  }

  SecretStatus update(const SecretQuery& query, std::string_view data) override {
    auto dir = open_folder();
    if (!dir) return dir.error();
    Fd d(*dir);
    auto found = exists(d.get(), query);
    if (!found) return found.error();
    if (!*found) return kItemNotFound;
    return write(d.get(), query, data);
  }

  SecretStatus add(const SecretQuery& query, std::string_view data, bool) override {
    auto dir = open_folder();
    if (!dir) return dir.error();
    Fd d(*dir);
    auto found = exists(d.get(), query);
    if (!found) return found.error();
    if (*found) return kDuplicateItem;
    return write(d.get(), query, data);
  }

  SecretStatus remove(const SecretQuery& query) override {
    Fd d(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.get() < 0) {
      return errno == ENOENT || errno == ENOTDIR ? kItemNotFound : status_of_errno(errno);
    }
    bool removed = false;
    for (const auto& name : {file_name(query), old_file_name(query)}) {
      if (::unlinkat(d.get(), name.c_str(), 0) == 0) {
        removed = true;
      } else if (errno != ENOENT) {
        return status_of_errno(errno);
      }
    }
    return removed ? kSuccess : kItemNotFound;
  }

  SecretStatus remove_all(std::string_view service, std::string_view account) override {
    Fd d(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.get() < 0) {
      return errno == ENOENT || errno == ENOTDIR ? kItemNotFound : status_of_errno(errno);
    }
    // The listing reads a copy of the descriptor; the names are removed
    // after it, through the folder's own.
    DIR* listing = ::fdopendir(::dup(d.get()));
    if (!listing) return status_of_errno(errno);
    const std::string start = owner_digest(service, account) + "-";
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      std::string_view name(entry->d_name);
      if (name.starts_with(start) && name.size() == start.size() + kDigestChars) {
        names.emplace_back(name);
      }
    }
    ::closedir(listing);
    SecretStatus status = kItemNotFound;
    for (const auto& name : names) {
      if (::unlinkat(d.get(), name.c_str(), 0) == 0) {
        if (status == kItemNotFound) status = kSuccess;
      } else if (errno != ENOENT) {
        status = status_of_errno(errno);
      }
    }
    return status;
  }

 private:
  static constexpr std::size_t kDigestChars = 64;

  // The item's path and its former path; the last query's are kept, since
  // a process asks for the same item again and again (the core loads its
  // tokens before every request).
  std::pair<std::string, std::string> item_paths(const SecretQuery& query) {
    std::lock_guard lock(last_mutex_);
    if (!last_path_.empty() && last_query_ == query) return {last_path_, last_old_path_};
    last_path_ = (folder_ / file_name(query)).string();
    last_old_path_ = (folder_ / old_file_name(query)).string();
    last_query_ = query;
    return {last_path_, last_old_path_};
  }

  // Each field with its length, so that no two lists of fields share a
  // digest ("a" + "bc" and "ab" + "c" differ).
  static void add_field(QCryptographicHash& hash, std::string_view text) {
    auto size = std::to_string(text.size()) + ":";
    hash.addData(QByteArrayView(size.data(), static_cast<qsizetype>(size.size())));
    hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  }

  static std::string owner_digest(std::string_view service, std::string_view account) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    add_field(hash, service);
    add_field(hash, account);
    return hash.result().toHex().toStdString();
  }

  // The name items had first: the digest of the whole query.
  static std::string old_file_name(const SecretQuery& q) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    add_field(hash, q.service);
    add_field(hash, q.account);
    add_field(hash, q.group ? "g" + *q.group : std::string("-"));
    add_field(hash, q.server);
    return hash.result().toHex().toStdString();
  }

  static std::string file_name(const SecretQuery& q) {
    return owner_digest(q.service, q.account) + "-" + old_file_name(q);
  }

  // Whether the item has a file under its name or its former one.
  static std::expected<bool, SecretStatus> exists(int dir, const SecretQuery& query) {
    for (const auto& name : {file_name(query), old_file_name(query)}) {
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
      if (errno != ENOENT) return std::unexpected(status_of_errno(errno));
    }
    return false;
  }

  // The data under the item's name; a file under its former name goes.
  static SecretStatus write(int dir, const SecretQuery& query, std::string_view data) {
    const SecretStatus status = replace(dir, file_name(query), data);
    if (status == kSuccess) ::unlinkat(dir, old_file_name(query).c_str(), 0);
    return status;
  }

  // The folder, created 0700 where missing and made 0700 where it exists.
  std::expected<int, SecretStatus> open_folder() const {
    if (auto made = fs::make_private_dir(folder_); !made) {
      auto code = made.error().io_error() ? made.error().io_error()->os_code : std::nullopt;
      return std::unexpected(status_of_errno(code.value_or(EIO)));
    }
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(status_of_errno(errno));
    return fd;
  }

  static SecretStatus replace(int dir, const std::string& name, std::string_view data) {
    static std::atomic<unsigned> counter{0};
    std::string temp = "." + name + "." + std::to_string(::getpid()) + "." +
                       std::to_string(counter.fetch_add(1)) + ".tmp";
    Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   fs::kPrivateFileMode));
    if (fd.get() < 0) return status_of_errno(errno);
    auto fail = [&](int err) {
      ::unlinkat(dir, temp.c_str(), 0);
      return status_of_errno(err);
    };
    if (::fchmod(fd.get(), fs::kPrivateFileMode) != 0) return fail(errno);
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (auto synced = fs::full_sync(fd.get()); !synced) return fail(EIO);
    if (::close(fd.release()) != 0) return fail(errno);
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(errno);
    ::fsync(dir);
    return kSuccess;
  }

  std::filesystem::path folder_;
  std::mutex last_mutex_;
  SecretQuery last_query_;
  std::string last_path_;
  std::string last_old_path_;
};

}  // namespace

std::filesystem::path default_secrets_folder() { return xdg_data_home() / "Ostravane" / "secrets"; }

std::shared_ptr<SecretStore> make_file_secret_store(std::filesystem::path folder) {
  return std::make_shared<FileSecretStore>(std::move(folder));
}

}  // namespace ostravane_platform
