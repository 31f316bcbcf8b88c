// Listing a big folder through the file provider extension. A timed command,
// not a Google Benchmark.
//
// ProviderHost lists a folder of 10,000 and one of 100,000 files, every page,
// through FileProviderExtension over the real core (OstravaneCore over
// libostravane_core.so, signed in through the token store on the file
// backend), each folder the only content of its own space, filled at the
// service double in a forked child. The first listing of a space pulls the
// whole space from the double; the listings after it pull nothing new and
// read the children list once, on the first page (the pages after it come
// from that read). The reference is the sqlite3 command running the engine's
// children query once over the same rows of the same state.db. Time and
// peak memory (the process's high-water mark, reset before each measure;
// the command's own). Goal: the listing after the first within 10x of the
// reference at 10,000; the 100,000 figure is recorded. "one list_children"
// and "one pull" are the two core calls of a listing's first page, timed
// alone.
//
// Options: --rounds N (default 3), --only N (list only the folder of N).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench_child.hpp"
#include "bench_extension.hpp"
#include "bench_util.hpp"
#include "ostravane_fileprovider/enumerator.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using Steady = std::chrono::steady_clock;

const std::vector<std::size_t> kCounts{10'000, 100'000};

struct Folder {
  std::size_t count = 0;
  std::string space;
  std::string folder;
};

struct Setup {
  std::string base;
  std::vector<Folder> folders;
};

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  std::ostringstream setup;
  setup << service.base_url() << '\n';
  for (std::size_t count : kCounts) {
    const std::string space = model.add_space("Bench " + std::to_string(count));
    const std::string folder = model.create(space, model.root(space), "Rushes", "dir");
    for (std::size_t i = 0; i < count; ++i) {
      model.create(space, folder, "Interview take " + std::to_string(i) + ".mov", "file", {},
                   "video/quicktime");
    }
    setup << count << ' ' << space << ' ' << folder << '\n';
  }
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.base);
  Folder f;
  while (in >> f.count >> f.space >> f.folder) s.folders.push_back(f);
  return s;
}

// The process's peak resident memory since the last reset, in MiB.
double peak_mib() { return std::max(0L, ostravane_bench::status_kib("VmHWM")) / 1024.0; }
using ostravane_bench::reset_peak;

struct Command {
  double secs = 0;
  double peak_mib = 0;
  bool ok = false;
};

// The reference command runs from a small process forked before anything
// big: a process started from this one would report this one's peak memory
// as its own (the high-water mark survives exec).
class Runner {
 public:
  Runner() {
    int to_child[2], to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) std::exit(1);
    if (::fork() == 0) {
      ::close(to_child[1]);
      ::close(to_parent[0]);
      serve(to_child[0], to_parent[1]);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    to_ = to_child[1];
    from_ = ::fdopen(to_parent[0], "r");
  }
  ~Runner() { ::close(to_); }

  // sqlite3 -readonly <db> <query>, its output to /dev/null.
  Command sqlite(const std::string& db, const std::string& query) {
    const std::string request = db + '\t' + query + '\n';
    if (::write(to_, request.data(), request.size()) < 0) return {};
    Command c;
    int ok = 0;
    if (std::fscanf(from_, "%lf %lf %d", &c.secs, &c.peak_mib, &ok) != 3) return {};
    c.ok = ok != 0;
    return c;
  }

 private:
  [[noreturn]] static void serve(int in, int out) {
    FILE* requests = ::fdopen(in, "r");
    char* line = nullptr;
    std::size_t size = 0;
    while (::getline(&line, &size, requests) > 0) {
      std::string request(line);
      request.pop_back();
      const auto tab = request.find('\t');
      const std::string db = request.substr(0, tab), query = request.substr(tab + 1);
      const auto start = Steady::now();
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execlp("sqlite3", "sqlite3", "-readonly", db.c_str(), query.c_str(), nullptr);
        std::_Exit(127);
      }
      int status = 0;
      rusage usage{};
      ::wait4(pid, &status, 0, &usage);
      const std::string answer = std::to_string(ostravane_bench::seconds_since(start)) + ' ' +
                                 std::to_string(static_cast<double>(usage.ru_maxrss) / 1024.0) +
                                 ' ' + (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "1" : "0") +
                                 '\n';
      if (::write(out, answer.data(), answer.size()) < 0) break;
    }
    std::_Exit(0);
  }

  int to_ = -1;
  FILE* from_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::size_t only = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (std::string(argv[i]) == "--only") only = std::stoul(argv[i + 1]);
  }
  Runner runner;
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const Setup s = read_setup(served->from);
  if (s.folders.size() != kCounts.size()) return 1;

  const ostravane_bench::ExtensionProcess process(s.base);
  const fs::path db = ostravane_kit::OstravaneConfig::data_directory() / "state.db";

  ostravane_testing::TempDir root("ostravane-bench-fp");
  auto host = op::ProviderHost::start(
      {root.path(), ostravane_fileprovider::FileProviderExtension::factory(),
       std::chrono::minutes(10),
       [](const std::string& breach) { std::cerr << "breach: " << breach << '\n'; }});

  for (const auto& f : s.folders) {
    if (only != 0 && f.count != only) continue;
    std::promise<std::expected<void, op::ProviderError>> added;
    host->add(op::Domain{op::DomainIdentifier(f.space), "Bench"},
              [&](std::expected<void, op::ProviderError> r) { added.set_value(r); });
    if (!added.get_future().get()) return 1;
    const op::DomainIdentifier domain(f.space);
    const op::ItemIdentifier folder(f.folder);

    auto list = [&](double& secs, double& peak) {
      reset_peak();
      const auto start = Steady::now();
      auto items = host->list(domain, folder);
      secs = ostravane_bench::seconds_since(start);
      peak = peak_mib();
      if (!items || items->size() != f.count) {
        std::cerr << "listing failed: "
                  << (items ? std::to_string(items->size()) + " items" : items.error().describe())
                  << '\n';
        std::exit(1);
      }
    };
    double first_secs = 0, first_peak = 0;
    list(first_secs, first_peak);

    const std::string query =
        "SELECT node_id, space_id, parent_id, name, kind, head_version_id, size, mime, meta_rev, "
        "deleted, mtime, incoming FROM nodes WHERE space_id = '" +
        f.space + "' AND parent_id = '" + f.folder +
        "' AND deleted = 0 ORDER BY name COLLATE NOCASE";
    // One read of the children through the host class, for the breakdown:
    // a listing is one read per page.
    auto reader = ostravane_fileprovider::FileProviderExtension::make(
        op::Domain{op::DomainIdentifier(f.space), "Bench"});
    if (!reader->session()) return 1;
    std::vector<double> reads, pulls;
    boost::asio::thread_pool pool(1);
    std::vector<double> ours, theirs, our_peaks, their_peaks;
    for (int r = 0; r < rounds; ++r) {
      double secs = 0, peak = 0;
      list(secs, peak);
      ours.push_back(secs);
      our_peaks.push_back(peak);
      const auto ref = runner.sqlite(db.string(), query);
      if (!ref.ok) {
        std::cerr << "sqlite3 failed\n";
        return 1;
      }
      theirs.push_back(ref.secs);
      their_peaks.push_back(ref.peak_mib);
      const auto start = Steady::now();
      auto children = reader->session()->core().list_children(f.space, f.folder);
      reads.push_back(ostravane_bench::seconds_since(start));
      if (!children || children->size() != f.count) return 1;
      const auto pull_start = Steady::now();
      auto pulled = boost::asio::co_spawn(pool, reader->session()->core().pull(f.space),
                                          boost::asio::use_future)
                        .get();
      if (!pulled) return 1;
      pulls.push_back(ostravane_bench::seconds_since(pull_start));
    }
    const double m = ostravane_bench::median(ours), t = ostravane_bench::median(theirs);
    std::printf(
        "%zu children, %zu pages: first listing (pulls the space) %.2f s, peak %.0f MiB; "
        "listing %.3f s, peak %.0f MiB; sqlite3 query %.3f s, peak %.1f MiB; ratio %.1fx%s; "
        "one list_children %.3f s, one pull %.3f s\n",
        f.count,
        (f.count + ostravane_fileprovider::kPageSize - 1) / ostravane_fileprovider::kPageSize,
        first_secs, first_peak, m, ostravane_bench::median(our_peaks), t,
        ostravane_bench::median(their_peaks), m / t, f.count == 10'000 ? " (goal <= 10x)" : "",
        ostravane_bench::median(reads), ostravane_bench::median(pulls));
    std::fflush(stdout);
  }
  host.reset();
  ::close(served->to);
  return 0;
}
