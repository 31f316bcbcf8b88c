#pragma once
// The pipe between a benchmark and the forked child that serves the service
// double: the child writes its set-up text and serves until the parent
// closes its end; the parent reads the text whole.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostravane_bench {

// Writes `text` to `out`, then serves (the double's threads run) until
// `in` reaches its end; never returns.
[[noreturn]] inline void hand_over_and_serve(int out, int in, const std::string& text) {
  if (::write(out, text.data(), text.size()) < 0) std::_Exit(1);
  ::close(out);
  char c;
  while (::read(in, &c, 1) > 0) {
  }
  std::_Exit(0);
}

// Every byte `fd` gives until its end.
inline std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// A forked child serving the double, and the parent's ends of the two
// pipes: `from` gives what the child writes, closing `to` lets it end.
struct ServingChild {
  pid_t pid;
  int from;
  int to;
};

// Forks a child that runs `serve(out, in)` (which does not return) with its
// ends of two pipes; nothing when a pipe or the fork cannot be made.
template <class Serve>
std::optional<ServingChild> fork_serving(Serve serve) {
  int to_parent[2], to_child[2];
  if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    serve(to_parent[1], to_child[0]);
    std::_Exit(0);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  return ServingChild{pid, to_parent[0], to_child[1]};
}

}  // namespace ostravane_bench
