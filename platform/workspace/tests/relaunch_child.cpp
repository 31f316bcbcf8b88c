// A process that asks for a restart of the executable argv[1] once it has
// ended: it writes its process id to argv[2], starts the restart, lingers
// half a second (a restart that did not wait would start meanwhile) and
// exits.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "ostravane_platform/workspace.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ofstream(argv[2]) << ::getpid();
  if (auto started = ostravane_platform::relaunch_after_exit(argv[1], ::getpid()); !started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return 0;
}
