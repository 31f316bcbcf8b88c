// A space mounted as a folder, used by ordinary programs. A timed command,
// not a Google Benchmark.
//
// The FUSE front end mounts a domain of ProviderHost in a temporary folder;
// the host's extension is FileProviderExtension over the real core
// (OstravaneCore over libostravane_core.so, signed in through the token
// store on the file backend); the service double and its block gateway run
// in a forked child, seeded through their own API: a folder of 10,000 files
// and, for each round, a 256 MiB file of chunks no other file has.
//
//   1. `cat` of a cold 256 MiB file (no chunk of it here, nothing of it in
//      the kernel's cache) to /dev/null, against `curl` of the same chunks
//      from the gateway (one command, a file per chunk, the ticket had
//      beforehand). Goal: at most 3x.
//   2. `ls -f` of the folder of 10,000: the first after a fresh mount (the
//      front end lists the folder through the extension) and repeated,
//      against `ls -f` of a local folder of the same names. The extension's
//      share of the first is measured by wrapping it: the time from each
//      page asked for to its answer. Goals: the repeated listing within 2x;
//      the first, less the extension's enumeration, within 2x.
//
// Each round mounts anew. Before the first, the host lists the folder once,
// so that the space's first pull from the double is in no round.
//
// Options: --rounds N (default 3), --repeats N (listings per round, default 7).

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_child.hpp"
#include "bench_extension.hpp"
#include "bench_util.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_platform/fuse_front_end.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kChunk = 2 << 20;
constexpr std::size_t kFileChunks = 128;  // 256 MiB
constexpr int kChildren = 10'000;
constexpr const char* kFolder = "Rushes";

int g_rounds = 3;
int g_repeats = 7;

std::string child_name(int i) { return "Interview take " + std::to_string(i) + ".mov"; }
std::string cold_name(int r) { return "Cold " + std::to_string(r) + ".mov"; }

using File = ostravane_bench::ChunkedFile;

struct Setup {
  std::string base;
  std::string gateway;
  std::string space;
  std::string folder;
  std::vector<File> cold;
};

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  ostravane_testing::Gateway gateway(service, api);
  const std::string space = model.add_space("Bench");
  const std::string folder = model.create(space, model.root(space), kFolder, "dir");
  for (int i = 0; i < kChildren; ++i) {
    model.create(space, folder, child_name(i), "file", {}, "video/quicktime");
  }
  std::ostringstream setup;
  setup << service.base_url() << '\n' << gateway.url() << '\n' << space << '\n' << folder << '\n';
  std::mt19937_64 rng(61);
  for (int r = 0; r < g_rounds; ++r) {
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < kFileChunks; ++i) {
      hashes.push_back(gateway.store(ostravane_bench::random_bytes(rng, kChunk)));
    }
    const auto f =
        ostravane_bench::add_chunked_file(model, gateway, space, cold_name(r), r, hashes);
    setup << f.node << ' ' << f.version << '\n';
  }
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.base);
  std::getline(in, s.gateway);
  std::getline(in, s.space);
  std::getline(in, s.folder);
  File f;
  while (in >> f.node >> f.version) s.cold.push_back(f);
  return s;
}

// --- The extension, wrapped to time its enumeration ---

// Nanoseconds from each page asked for to its answer, summed.
std::atomic<std::int64_t> g_enumeration_ns{0};

class TimedObserver final : public op::EnumerationObserver {
 public:
  TimedObserver(std::shared_ptr<op::EnumerationObserver> inner, Steady::time_point start)
      : inner_(std::move(inner)), start_(start) {}
  void did_enumerate(std::vector<op::ItemPtr> items) override {
    inner_->did_enumerate(std::move(items));
  }
  void finish_enumerating(std::optional<op::Page> next_page) override {
    count();
    inner_->finish_enumerating(std::move(next_page));
  }
  void finish_enumerating_with_error(op::ProviderError error) override {
    count();
    inner_->finish_enumerating_with_error(std::move(error));
  }

 private:
  void count() {
    g_enumeration_ns +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start_).count();
  }
  std::shared_ptr<op::EnumerationObserver> inner_;
  Steady::time_point start_;
};

class TimedEnumerator final : public op::Enumerator {
 public:
  explicit TimedEnumerator(std::shared_ptr<op::Enumerator> inner) : inner_(std::move(inner)) {}
  void invalidate() override { inner_->invalidate(); }
  void enumerate_items(std::shared_ptr<op::EnumerationObserver> observer, op::Page page) override {
    inner_->enumerate_items(std::make_shared<TimedObserver>(std::move(observer), Steady::now()),
                            std::move(page));
  }
  void enumerate_changes(std::shared_ptr<op::ChangeObserver> observer,
                         op::SyncAnchor anchor) override {
    inner_->enumerate_changes(std::move(observer), std::move(anchor));
  }
  void current_sync_anchor(std::function<void(std::optional<op::SyncAnchor>)> completion) override {
    inner_->current_sync_anchor(std::move(completion));
  }

 private:
  std::shared_ptr<op::Enumerator> inner_;
};

class TimedExtension final : public op::ReplicatedExtension {
 public:
  explicit TimedExtension(std::shared_ptr<op::ReplicatedExtension> inner)
      : inner_(std::move(inner)) {}
  void invalidate() override { inner_->invalidate(); }
  std::expected<std::shared_ptr<op::Enumerator>, op::ProviderError> enumerator(
      const op::ItemIdentifier& container, const op::Request& request) override {
    auto made = inner_->enumerator(container, request);
    if (!made || !*made) return made;
    return std::make_shared<TimedEnumerator>(std::move(*made));
  }
  std::shared_ptr<op::Progress> item(const op::ItemIdentifier& id, const op::Request& request,
                                     op::Completion<op::ItemPtr> completion) override {
    return inner_->item(id, request, std::move(completion));
  }
  std::shared_ptr<op::Progress> fetch_contents(
      const op::ItemIdentifier& id, const std::optional<op::ItemVersion>& version,
      const op::Request& request, op::Completion<op::FetchedContents> completion) override {
    return inner_->fetch_contents(id, version, request, std::move(completion));
  }
  std::shared_ptr<op::Progress> create_item(op::ItemPtr item, op::ItemFields fields,
                                            const std::optional<fs::path>& contents,
                                            op::CreateItemOptions options,
                                            const op::Request& request,
                                            op::Completion<op::ItemResult> completion) override {
    return inner_->create_item(std::move(item), fields, contents, options, request,
                               std::move(completion));
  }
  std::shared_ptr<op::Progress> modify_item(op::ItemPtr item, const op::ItemVersion& base,
                                            op::ItemFields fields,
                                            const std::optional<fs::path>& contents,
                                            op::ModifyItemOptions options,
                                            const op::Request& request,
                                            op::Completion<op::ItemResult> completion) override {
    return inner_->modify_item(std::move(item), base, fields, contents, options, request,
                               std::move(completion));
  }
  std::shared_ptr<op::Progress> delete_item(const op::ItemIdentifier& id,
                                            const op::ItemVersion& base,
                                            op::DeleteItemOptions options,
                                            const op::Request& request,
                                            op::Completion<void> completion) override {
    return inner_->delete_item(id, base, options, request, std::move(completion));
  }
  std::shared_ptr<op::Progress> fetch_thumbnails(
      const std::vector<op::ItemIdentifier>& ids, op::ImageSize size,
      std::function<void(const op::ItemIdentifier&, std::optional<op::Bytes>,
                         std::optional<op::ProviderError>)>
          per_thumbnail,
      std::function<void(std::optional<op::ProviderError>)> completion) override {
    return inner_->fetch_thumbnails(ids, size, std::move(per_thumbnail), std::move(completion));
  }
  std::shared_ptr<op::Progress> fetch_partial_contents(
      const op::ItemIdentifier& id, const std::optional<op::ItemVersion>& version,
      const op::Request& request, op::ByteRange range, std::uint64_t alignment,
      op::FetchContentsOptions options, op::Completion<op::PartialContents> completion) override {
    return inner_->fetch_partial_contents(id, version, request, range, alignment, options,
                                          std::move(completion));
  }

 private:
  std::shared_ptr<op::ReplicatedExtension> inner_;
};

// --- Programs ---

// Runs `argv` with standard output to `out` (a path); its wall time in
// seconds, or stops the benchmark when it fails.
double timed(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Steady::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ostravane_bench::check(spawned == 0, argv[0].c_str());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double took = ostravane_bench::seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "failed: " << argv[0] << ' ' << argv.back() << '\n';
    std::exit(1);
  }
  return took;
}

// The mount goes even when the benchmark stops on a failure.
fs::path g_mounted;
void unmount_at_exit() {
  if (!g_mounted.empty()) ::umount2(g_mounted.c_str(), MNT_DETACH);
}

double ms(double seconds) { return seconds * 1000; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") g_rounds = std::max(1, std::stoi(argv[i + 1]));
    if (std::string(argv[i]) == "--repeats") g_repeats = std::max(1, std::stoi(argv[i + 1]));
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
  const Setup s = read_setup(served->from);
  ostravane_bench::check(s.cold.size() == static_cast<std::size_t>(g_rounds), "set-up");

  const ostravane_bench::ExtensionProcess process(s.base);

  ostravane_testing::TempDir root("ostravane-bench-mount");
  const fs::path mnt = root.path() / "mnt";
  const fs::path local = root.path() / "local" / kFolder;
  const fs::path curl_out = root.path() / "curl";
  fs::create_directories(mnt);
  fs::create_directories(local);
  fs::create_directories(curl_out);
  for (int i = 0; i < kChildren; ++i) std::ofstream(local / child_name(i));

  auto factory = ostravane_fileprovider::FileProviderExtension::factory();
  auto host = op::ProviderHost::start(
      {root.path() / "host",
       [factory](const op::Domain& d) { return std::make_shared<TimedExtension>(factory(d)); },
       std::chrono::minutes(10),
       [](const std::string& breach) { std::cerr << "breach: " << breach << '\n'; }});
  std::promise<std::expected<void, op::ProviderError>> added;
  host->add(op::Domain{op::DomainIdentifier(s.space), "Bench"},
            [&](std::expected<void, op::ProviderError> r) { added.set_value(r); });
  ostravane_bench::check(added.get_future().get().has_value(), "domain");
  const op::DomainIdentifier domain(s.space);

  // The space's first pull and the host's first placeholders, once.
  const auto prime_start = Steady::now();
  ostravane_bench::check(host->list(domain, op::ItemIdentifier::root_container()).has_value(),
                         "root listing");
  auto primed = host->list(domain, op::ItemIdentifier(s.folder));
  ostravane_bench::check(primed && primed->size() == kChildren, "folder listing");
  std::printf("before the rounds: the space pulled and both folders listed once, %.2f s\n",
              ostravane_bench::seconds_since(prime_start));
  std::fflush(stdout);

  std::vector<double> first, first_less_enum, enums, repeated, locals, host_lists, host_enums;
  std::vector<double> cats, warm_cats, uncached_cats, local_cats, curls;
  // The local reference of a warm read: a file of the same size on this
  // disk, in the kernel's cache.
  const fs::path local_file = root.path() / "local.bin";
  {
    std::ofstream out(local_file, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::mt19937_64 bytes(7);
    for (auto& c : block) c = static_cast<char>(bytes());
    for (std::uint64_t i = 0; i < kFileChunks * kChunk / block.size(); ++i) out << block;
  }
  (void)timed({"cat", local_file.string()});
  atexit(unmount_at_exit);
  for (int r = 0; r < g_rounds; ++r) {
    auto mounted = op::FuseFrontEnd::mount({host, domain, mnt, root.path() / "copies"});
    if (!mounted) {
      std::cerr << "mount: " << mounted.error().describe() << '\n';
      return 1;
    }
    g_mounted = mnt;
    auto front = std::move(*mounted);
    const fs::path folder = mnt / kFolder;

    // 2. Listings: the first after the mount, then repeated, alternating
    // with the local folder.
    g_enumeration_ns = 0;
    const double f = timed({"ls", "-f", folder.string()});
    const double e = static_cast<double>(g_enumeration_ns.load()) / 1e9;
    first.push_back(f);
    enums.push_back(e);
    first_less_enum.push_back(f - e);
    std::vector<double> ours, theirs;
    for (int k = 0; k < g_repeats; ++k) {
      ours.push_back(timed({"ls", "-f", folder.string()}));
      theirs.push_back(timed({"ls", "-f", local.string()}));
    }
    repeated.push_back(ostravane_bench::median(ours));
    locals.push_back(ostravane_bench::median(theirs));
    // The host's own share of a listing: the call less the extension's.
    g_enumeration_ns = 0;
    const auto list_start = Steady::now();
    ostravane_bench::check(host->list(domain, op::ItemIdentifier(s.folder)).has_value(),
                           "host listing");
    host_lists.push_back(ostravane_bench::seconds_since(list_start));
    host_enums.push_back(static_cast<double>(g_enumeration_ns.load()) / 1e9);

    // 1. A cold file through the mount, and its chunks through curl (in
    // turns, which goes first).
    // curl's ticket and the chunks' list, had before it runs.
    const auto reply = ostravane_bench::download_ticket(s.base, s.space, s.cold[r].version);
    ostravane_bench::check(reply.contains("manifest"), "curl's manifest");
    const fs::path config = root.path() / "curl.conf";
    {
      std::ofstream out(config);
      int i = 0;
      for (const auto& chunk : reply["manifest"]["chunks"]) {
        out << "url = \"" << s.gateway << "/chunks/" << chunk["hash"].get<std::string>()
            << "?t=" << ostravane_bench::form_encode(reply["ticket"].get<std::string>())
            << "\"\noutput = \"" << (curl_out / std::to_string(i++)).string() << "\"\n";
      }
    }
    auto run_cat = [&] {
      cats.push_back(timed({"cat", (mnt / cold_name(r)).string()}));
      // Again, every window here: what reading through the mount costs.
      warm_cats.push_back(timed({"cat", (mnt / cold_name(r)).string()}));
      // And once more with the kernel's cached pages of it dropped: every
      // read a request to the front end, served from its copy.
      const int fd = ::open((mnt / cold_name(r)).c_str(), O_RDONLY | O_CLOEXEC);
      ostravane_bench::check(fd >= 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0,
                             "dropping the cached pages");
      ::close(fd);
      uncached_cats.push_back(timed({"cat", (mnt / cold_name(r)).string()}));
      local_cats.push_back(timed({"cat", local_file.string()}));
    };
    auto run_curl = [&] {
      curls.push_back(timed({"curl", "-s", "-f", "--config", config.string()}));
      std::uint64_t bytes = 0;
      for (const auto& entry : fs::directory_iterator(curl_out)) bytes += entry.file_size();
      ostravane_bench::check(bytes == kFileChunks * kChunk, "curl's bytes");
      for (const auto& entry : fs::directory_iterator(curl_out)) fs::remove(entry.path());
    };
    if (r % 2 == 0) {
      run_cat();
      run_curl();
    } else {
      run_curl();
      run_cat();
    }
    std::printf(
        "round %d: ls -f first %.1f ms (extension %.1f ms), repeated %.1f ms, local %.1f ms; "
        "host list %.1f ms (extension %.1f ms); cat %.3f s (again %.3f s, uncached %.3f s, "
        "local %.3f s), curl %.3f s\n",
        r + 1, ms(f), ms(e), ms(repeated.back()), ms(locals.back()), ms(host_lists.back()),
        ms(host_enums.back()), cats.back(), warm_cats.back(), uncached_cats.back(),
        local_cats.back(), curls.back());
    std::fflush(stdout);
    front.reset();
    g_mounted.clear();
    std::error_code ec;
    fs::remove_all(root.path() / "copies", ec);
  }

  using ostravane_bench::median;
  const double local_ms = median(locals);
  std::printf(
      "\nmedians of %d rounds:\n"
      "cat of a cold 256 MiB file %.3f s, curl of its chunks %.3f s: %.2fx (goal <= 1.5x); "
      "cat again %.3f s, local cat %.3f s: %.2fx (goal <= 2x); again with the kernel's "
      "cache dropped %.3f s: %.2fx\n"
      "ls -f of 10,000: repeated %.1f ms, local %.1f ms: %.2fx (goal <= 2x)\n"
      "ls -f of 10,000: first %.1f ms: %.2fx of local (goal <= 5x); the extension's "
      "enumeration %.1f ms, first less it %.1f ms: %.2fx of local\n"
      "the host's own share of a listing: %.1f ms of %.1f ms\n",
      g_rounds, median(cats), median(curls), median(cats) / median(curls), median(warm_cats),
      median(local_cats), median(warm_cats) / median(local_cats), median(uncached_cats),
      median(uncached_cats) / median(local_cats), ms(median(repeated)), ms(local_ms),
      median(repeated) / local_ms, ms(median(first)), median(first) / local_ms, ms(median(enums)),
      ms(median(first_less_enum)), median(first_less_enum) / local_ms,
      ms(median(host_lists) - median(host_enums)), ms(median(host_lists)));
  std::fflush(stdout);

  host.reset();
  ::close(served->to);
  return 0;
}
