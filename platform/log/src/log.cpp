#include "ostravane_platform/log.hpp"

#include <unistd.h>

#include <cerrno>

namespace ostravane_platform {

void Log::write(std::string_view level, std::string_view text) const {
  // One write per line, so that lines of concurrent callers never mix; line
  // breaks inside the text would start lines that name no subsystem.
  std::string line;
  line.reserve(subsystem_.size() + category_.size() + level.size() + text.size() + 8);
  line += subsystem_;
  line += " [";
  line += category_;
  line += "] ";
  line += level;
  line += ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace ostravane_platform
