#include "ostravane_app/copy_into.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ostravane_app {

namespace fs = std::filesystem;

namespace {

// Copies a file's bytes to `target`, which must not exist yet.
std::error_code copy_file_exclusive(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {errno, std::system_category()};
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const int e = errno;
    ::close(in);
    return {e, std::system_category()};
  }
  const int out =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return {e, std::system_category()};
  }
  std::error_code failed;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = {errno, std::system_category()};
      break;
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        failed = {errno, std::system_category()};
        break;
      }
      put += wrote;
    }
    if (failed) break;
  }
  ::close(in);
  if (::close(out) != 0 && !failed) failed = {errno, std::system_category()};
  // A half-made copy is ours (we created it) and is not left behind.
  if (failed) ::unlink(target.c_str());
  return failed;
}

// Copies a file or a whole folder to `target` without ever replacing an
// item: the file, or the folder's top, is created exclusively.
std::error_code copy_exclusive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const auto status = fs::symlink_status(source, ec);
  if (ec) return ec;
  if (fs::is_directory(status)) {
    // The folder's own mode, as a copied file keeps its own: never more
    // open to others than the original, whatever the umask.
    const auto mode = static_cast<mode_t>(status.permissions()) & 0777;
    if (::mkdir(target.c_str(), mode | S_IRWXU) != 0) return {errno, std::system_category()};
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // The folder is ours (made above): a half-made copy is not left behind.
    if (ec) {
      std::error_code ignored;
      fs::remove_all(target, ignored);
    }
    return ec;
  }
  if (fs::is_symlink(status)) {
    fs::copy_symlink(source, target, ec);
    return ec;
  }
  return copy_file_exclusive(source, target);
}

}  // namespace

fs::path item_name(const fs::path& path) {
  return path.has_filename() ? path.filename() : path.parent_path().filename();
}

fs::path numbered_name(const fs::path& name, int n) {
  std::string out = name.stem().string() + " " + std::to_string(n);
  if (const auto ext = name.extension().string(); !ext.empty() && ext != ".") out += ext;
  return out;
}

std::expected<fs::path, std::error_code> copy_into(
    const fs::path& source, const fs::path& folder,
    const std::function<void(const fs::path&)>& before_copy) {
  const fs::path name = item_name(source);
  fs::path target = folder / name;
  // Bounded: a folder holding this many numbered copies takes no more.
  constexpr int kLastNumber = 100000;
  for (int n = 2; n <= kLastNumber + 1; ++n) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) {
      if (before_copy) before_copy(target);
      const auto failed = copy_exclusive(source, target);
      if (!failed) return target;
      if (failed != std::errc::file_exists) return std::unexpected(failed);
    }
    target = folder / numbered_name(name, n);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace ostravane_app
