#pragma once
// Shared helpers of the local database tests: temporary folders, child
// processes and the sqlite3 command-line tool.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ostravane_localdb/local_db.hpp"

namespace ostravane_localdb::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostravane-db-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A forked child process running `body` (returning its exit status).  The
// child leaves with _exit, so neither gtest's teardown nor the sanitizers'
// exit handlers run twice.
class Child {
 public:
  template <typename F>
  explicit Child(F&& body) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int status = 97;
      try {
        status = body();
      } catch (...) {
        status = 98;
      }
      ::_exit(status);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !waited_) wait();
  }
  bool started() const { return pid_ > 0; }
  // The child's exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    waited_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

// A pipe for one-byte signals between a parent and its child.
class Signal {
 public:
  Signal() {
    if (::pipe(fds_) != 0) std::abort();
  }
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void send(char c = 'x') { (void)!::write(fds_[1], &c, 1); }
  char receive() {
    char c = 0;
    while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
    return c;
  }

 private:
  int fds_[2]{};
};

// Runs the sqlite3 command-line tool on `db` with `sql` and returns what it
// prints.
inline std::string sqlite3_cli(const std::string& db, const std::string& sql) {
  std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\" 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Unwraps a Result in a test; a failure throws, which fails the test with
// the error's text.
struct NotOk : std::runtime_error {
  using std::runtime_error::runtime_error;
};
inline std::string describe(const sql::SqlError& e) { return e.text; }
template <typename E>
std::string describe(const E& e) {
  return e.to_string();
}
template <typename T, typename E>
T ok(std::expected<T, E> r) {
  if (!r) throw NotOk("unexpected error: " + describe(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace ostravane_localdb::testing
