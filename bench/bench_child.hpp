#pragma once
// The pipe between a benchmark and the forked child that serves the service
// double: the child writes its set-up text and serves until the parent
// closes its end; the parent reads the text whole.

#include <unistd.h>

#include <cstdlib>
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

}  // namespace ostravane_bench
