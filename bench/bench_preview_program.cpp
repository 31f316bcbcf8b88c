// The preview program's first frame on a mounted file that is not
// downloaded, beside gst-launch-1.0. A timed command, not a Google
// Benchmark.
//
// The FUSE front end mounts a space of ProviderHost in a temporary folder;
// the host's extension is FileProviderExtension over the real core, signed
// in through the token store on the file backend; the service double runs
// in a forked child. The space holds a video whose proxy the service is
// still making: only its opening seconds exist (a 3 s VP8 WebM clip made
// by gst-launch-1.0 at the start). Each round starts `ostravane-preview` on
// the mounted file (offscreen) and times it from its start to its "first
// frame" line: the whole ladder (the mount's attributes, the session, the
// node, the poster's lookup, the ticket, the stream, the Qt player). The
// reference, in the same round: `gst-launch-1.0 souphttpsrc location=<the
// stream URL, with a ticket of its own> ! decodebin ! fakesink
// num-buffers=1`, from its start to its end. Rounds alternate which goes
// first. Goal: at most 2x.
//
//   ostravane_bench_preview_program [--rounds N]   (default 7)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench_child.hpp"
#include "bench_extension.hpp"
#include "bench_partial_clip.hpp"
#include "bench_util.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_platform/child_process.hpp"
#include "ostravane_platform/file_locations.hpp"
#include "ostravane_platform/fuse_front_end.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using ostravane_bench::check;
using ostravane_bench::median;
using Steady = std::chrono::steady_clock;

constexpr const char* kName = "take.webm";

using Setup = ostravane_bench::PartialClip;

[[noreturn]] void serve(int out, int in) {
  ostravane_bench::serve_partial_clip(out, in, "ostravane-bench-preview-program", kName);
}

// Seconds from the program's start to its "first frame" line.
double program_round(const fs::path& file) {
  op::ProcessSpec spec;
  spec.path = OSTRAVANE_PREVIEW_PROGRAM;
  spec.arguments = {file.string()};
  spec.output = op::ProcessSpec::Output::pipe;
  const auto start = Steady::now();
  auto child = op::ChildProcess::spawn(spec);
  check(child.has_value(), "ostravane-preview's start");
  bool seen = false;
  while (auto line = child->read_line(4096)) {
    if (*line == "first frame") {
      seen = true;
      break;
    }
  }
  const double secs = ostravane_bench::seconds_since(start);
  check(seen, "ostravane-preview's first frame");
  child->terminate();
  child->wait();
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
  }
  {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      std::perror("/dev/fuse");
      return 1;
    }
    ::close(fd);
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const Setup s = ostravane_bench::read_partial_clip(served->from);
  check(!s.node.empty(), "the double (the clip needs gst-launch-1.0)");

  const ostravane_bench::ExtensionProcess process(s.base);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("OSTRAVANE_PREVIEW_FIRST_FRAME", "1", 1);

  ostravane_testing::TempDir root("ostravane-bench-preview-program");
  const fs::path mnt = root.path() / "mnt";
  fs::create_directories(mnt);
  auto host = op::ProviderHost::start({root.path() / "host",
                                       ostravane_fileprovider::FileProviderExtension::factory(),
                                       std::chrono::minutes(2), nullptr});
  std::promise<std::expected<void, op::ProviderError>> added;
  host->add(op::Domain{op::DomainIdentifier(s.space), "Film"},
            [&](std::expected<void, op::ProviderError> r) { added.set_value(r); });
  check(added.get_future().get().has_value(), "domain");
  check(host->list(op::DomainIdentifier(s.space), op::ItemIdentifier::root_container()).has_value(),
        "root listing");
  auto mounted =
      op::FuseFrontEnd::mount({host, op::DomainIdentifier(s.space), mnt, root.path() / "copies"});
  if (!mounted) {
    std::cerr << "mount: " << mounted.error().describe() << '\n';
    return 1;
  }
  const fs::path file = mnt / kName;
  check(fs::exists(file), "the mounted file");

  // The reference's URLs, from a core of the bench's own.
  auto core = ostravane_bindings::OstravaneCore::make(
      s.base, (root.path() / "reference-core").string(), ostravane_bench::signed_in_store(),
      std::make_shared<ostravane_bench::Quiet>());
  check(core.has_value(), "the reference's core");
  boost::asio::thread_pool pool(1);
  check(boost::asio::co_spawn(pool, (*core)->pull(s.space), boost::asio::use_future)
            .get()
            .has_value(),
        "the reference core's pull");
  const auto reference_round = [&] {
    auto stream =
        boost::asio::co_spawn(pool, (*core)->preview_stream(s.space, s.node, std::nullopt),
                              boost::asio::use_future)
            .get();
    check(stream && *stream && (**stream).partial, "a partial stream for the reference");
    return ostravane_bench::gst_first_buffer_seconds((**stream).url);
  };

  const auto rounds_run = ostravane_bench::alternate_rounds(
      rounds, [&] { return program_round(file); }, reference_round,
      [](int round, double m, double t) {
        std::printf("  round %d: ostravane-preview %.3f s, gst-launch-1.0 %.3f s\n", round, m, t);
        std::fflush(stdout);
      });
  const std::vector<double>& mine = rounds_run.first;
  const std::vector<double>& theirs = rounds_run.second;
  // Streamed, never read through the mount: the file is still not here.
  const auto location = op::XattrFileLocations().identify(file);
  check(location && !location->content_current, "the file still not downloaded");
  std::printf(
      "first frame of a mounted file not downloaded: ostravane-preview %.0f ms from its start, "
      "gst-launch-1.0 souphttpsrc ! decodebin ! fakesink num-buffers=1 %.0f ms; ratio %.2f "
      "(goal <= 2)\n",
      median(mine) * 1e3, median(theirs) * 1e3, median(mine) / median(theirs));
  mounted->reset();
  core->reset();
  host.reset();
  ::close(served->to);
  return 0;
}
