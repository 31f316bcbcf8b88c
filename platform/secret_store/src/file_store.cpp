// One file per item in a folder open to its owner only. An item's file is
// named by a hash of its query, written whole as a 0600 temporary file and
// renamed over the old one (a reader sees the old or the new data, never a
// mix), and opened without following a link planted in its place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <atomic>
#include <cerrno>
#include <mutex>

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
    Fd fd(::open(item_path(query).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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
    struct stat st {};
    if (::fstatat(d.get(), file_name(query).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? kItemNotFound : status_of_errno(errno);
    }
    return replace(d.get(), file_name(query), data);
  }

  SecretStatus add(const SecretQuery& query, std::string_view data, bool) override {
    auto dir = open_folder();
    if (!dir) return dir.error();
    Fd d(*dir);
    struct stat st {};
    if (::fstatat(d.get(), file_name(query).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return kDuplicateItem;
    }
    if (errno != ENOENT) return status_of_errno(errno);
    return replace(d.get(), file_name(query), data);
  }

  SecretStatus remove(const SecretQuery& query) override {
    Fd d(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.get() < 0) {
      return errno == ENOENT || errno == ENOTDIR ? kItemNotFound : status_of_errno(errno);
    }
    if (::unlinkat(d.get(), file_name(query).c_str(), 0) != 0) {
      return errno == ENOENT ? kItemNotFound : status_of_errno(errno);
    }
    return kSuccess;
  }

 private:
  // The item's path; the last query's is kept, since a process asks for
  // the same item again and again (the core loads its tokens before every
  // request).
  std::string item_path(const SecretQuery& query) {
    std::lock_guard lock(last_mutex_);
    if (!last_path_.empty() && last_query_ == query) return last_path_;
    last_path_ = (folder_ / file_name(query)).string();
    last_query_ = query;
    return last_path_;
  }

  // The query's fields with their lengths, so that no two queries share a
  // name ("a" + "bc" and "ab" + "c" differ).
  static std::string file_name(const SecretQuery& q) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto field = [&](std::string_view text) {
      auto size = std::to_string(text.size()) + ":";
      hash.addData(QByteArrayView(size.data(), static_cast<qsizetype>(size.size())));
      hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    };
    field(q.service);
    field(q.account);
    field(q.group ? "g" + *q.group : std::string("-"));
    field(q.server);
    return hash.result().toHex().toStdString();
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
};

}  // namespace

std::filesystem::path default_secrets_folder() { return xdg_data_home() / "Ostravane" / "secrets"; }

std::shared_ptr<SecretStore> make_file_secret_store(std::filesystem::path folder) {
  return std::make_shared<FileSecretStore>(std::move(folder));
}

}  // namespace ostravane_platform
