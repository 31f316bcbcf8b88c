// The companion tool's stand-in for the bridge's tests:
//   companion <program> [arguments...]
// runs the program as its child with the arguments and exits with the
// child's status (128 + the signal that ended it).

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s program [arguments...]\n", argv[0]);
    return 64;
  }
  const pid_t child = ::fork();
  if (child < 0) return 70;
  if (child == 0) {
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 70;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
