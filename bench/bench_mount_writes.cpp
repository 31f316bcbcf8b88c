// Saving files through a mount: 1,000 files of 64 KiB, each created,
// written, synced and closed, through the FUSE front end and into a local
// folder on the same disk (the same calls, fsync each). A timed command,
// not a Google Benchmark. Goal: at most 3x the local time.
//
// The front end mounts a domain of ProviderHost over a small extension
// that takes each new file at once (its hand-overs run after the usual
// 2 s settle, as they would, alongside the later files). The copies live
// beside the local folder, so both sides sync to one disk. Rounds
// alternate which side goes first.
//
// Options: --rounds N (default 5), --files N (default 1000).

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "ostravane_platform/fuse_front_end.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using Steady = std::chrono::steady_clock;

// Times one write loop against two folders per round and compares the medians. main starts one
// provider host whose factory builds the stub extension, waits until its domain is added, then
// gives each round its own mount, copies folder and plain folder. save_files does not know which
// side it is writing to, so both sides run identical calls with the same bytes. The stub answers
// each request before returning, which keeps provider work small beside the file calls. Teardown
// runs from the mount down to the bench directory.
constexpr std::size_t kFileBytes = 64 << 10;

// Takes new files and lists nothing: the front end's side is measured.
class Taker final : public op::ReplicatedExtension {
 public:
  void invalidate() override {}
  std::expected<std::shared_ptr<op::Enumerator>, op::ProviderError> enumerator(
      const op::ItemIdentifier&, const op::Request&) override {
    class Empty final : public op::Enumerator {
     public:
      void invalidate() override {}
      void enumerate_items(std::shared_ptr<op::EnumerationObserver> observer, op::Page) override {
        // An empty batch followed by a finish with no next page, both inside the call, so a
        // listing ends at once with no items.
        observer->did_enumerate({});
        observer->finish_enumerating(std::nullopt);
      }
      void enumerate_changes(std::shared_ptr<op::ChangeObserver> observer,
                             op::SyncAnchor anchor) override {
        // Hands back the anchor it was given, with no changes reported, so the caller's position
        // never moves.
        observer->finish_enumerating_changes(anchor, false);
      }
      void current_sync_anchor(
          std::function<void(std::optional<op::SyncAnchor>)> completion) override {
        // The anchor is the same eight zero bytes on each call, in keeping with an extension that
        // never reports a change.
        completion(op::SyncAnchor{op::Bytes(8, 0)});
      }
    };
    return std::make_shared<Empty>();
  }
  std::shared_ptr<op::Progress> item(const op::ItemIdentifier&, const op::Request&,
                                     op::Completion<op::ItemPtr> completion) override {
    // Nothing created is remembered, so a lookup fails even for an identifier that create_item has
    // just handed out.
    completion(std::unexpected(op::ProviderError::file_provider(op::provider_error::kNoSuchItem)));
    return std::make_shared<op::Progress>(1);
  }
  std::shared_ptr<op::Progress> fetch_contents(
      const op::ItemIdentifier&, const std::optional<op::ItemVersion>&, const op::Request&,
      op::Completion<op::FetchedContents> completion) override {
    completion(std::unexpected(op::ProviderError::file_provider(op::provider_error::kNoSuchItem)));
    return std::make_shared<op::Progress>(1);
  }
  std::shared_ptr<op::Progress> create_item(op::ItemPtr item, op::ItemFields,
                                            const std::optional<fs::path>&, op::CreateItemOptions,
                                            const op::Request&,
                                            op::Completion<op::ItemResult> completion) override {
    auto made = std::make_shared<op::BasicItem>();
    // The pre-increment makes the first identifier "n1", the next "n2" and so on. Parent, name and
    // size are copied from the template, while the contents path is ignored, so the file's bytes
    // are never read here.
    made->identifier = op::ItemIdentifier("n" + std::to_string(++next_));
    made->parent = item->parent_item_identifier();
    made->name = item->filename();
    made->type = op::ContentType::data();
    made->caps = 0xff;
    made->size = item->document_size();
    made->version.content_version = op::Bytes{1};
    completion(op::ItemResult{made});
    return std::make_shared<op::Progress>(1);
  }
  std::shared_ptr<op::Progress> modify_item(op::ItemPtr item, const op::ItemVersion&,
                                            op::ItemFields, const std::optional<fs::path>&,
                                            op::ModifyItemOptions, const op::Request&,
                                            op::Completion<op::ItemResult> completion) override {
    // Echoes the item it received as the result, so a change is accepted in full without being
    // stored.
    completion(op::ItemResult{item});
    return std::make_shared<op::Progress>(1);
  }
  std::shared_ptr<op::Progress> delete_item(const op::ItemIdentifier&, const op::ItemVersion&,
                                            op::DeleteItemOptions, const op::Request&,
                                            op::Completion<void> completion) override {
    completion({});
    return std::make_shared<op::Progress>(1);
  }
  std::shared_ptr<op::Progress> fetch_thumbnails(
      const std::vector<op::ItemIdentifier>&, op::ImageSize,
      std::function<void(const op::ItemIdentifier&, std::optional<op::Bytes>,
                         std::optional<op::ProviderError>)>,
      std::function<void(std::optional<op::ProviderError>)> completion) override {
    // Only the closing callback runs, with no error; the per-item callback is left unnamed and
    // gets no call for the identifiers asked for.
    completion(std::nullopt);
    return std::make_shared<op::Progress>(1);
  }
  std::shared_ptr<op::Progress> fetch_partial_contents(
      const op::ItemIdentifier&, const std::optional<op::ItemVersion>&, const op::Request&,
      op::ByteRange, std::uint64_t, op::FetchContentsOptions,
      op::Completion<op::PartialContents> completion) override {
    completion(std::unexpected(op::ProviderError::cocoa(op::provider_error::kFeatureUnsupported)));
    return std::make_shared<op::Progress>(1);
  }

 private:
  // Atomic, so overlapping create_item calls still get different identifiers.
  std::atomic<int> next_{0};
};

// Seconds for `files` files of `bytes` in `folder`: open, write, fsync,
// close each.
double save_files(const fs::path& folder, int files, const std::string& bytes) {
  // The clock also covers building each path and the checks, a cost that is the same on both
  // sides.
  const auto start = Steady::now();
  for (int i = 0; i < files; ++i) {
    const fs::path path = folder / ("Take " + std::to_string(i) + ".wav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ostravane_bench::check(fd >= 0, "open");
    // A short write counts as a failure and is not resumed: anything but the full 65,536 bytes
    // fails the check.
    ostravane_bench::check(
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
    // Synced before the close and once per file, so the time includes waiting for each file in
    // turn and not one flush at the end.
    ostravane_bench::check(::fsync(fd) == 0, "fsync");
    ostravane_bench::check(::close(fd) == 0, "close");
  }
  return ostravane_bench::seconds_since(start);
}

int arg(int argc, char** argv, const char* name, int fallback) {
  // Stopping at i + 1 < argc keeps argv[i + 1] in range, so a name given last without a value
  // falls back to the default. The first match wins: "--files 10 --files 20" gives 10.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = arg(argc, argv, "--rounds", 5);
  const int files = arg(argc, argv, "--files", 1000);
  const fs::path root = ostravane_bench::bench_dir("mount-writes");
  // The fixed seed gives the same payload on each run, and all files on both sides share it.
  std::mt19937_64 rng(7);
  const std::string bytes = ostravane_bench::random_bytes(rng, kFileBytes);

  auto host = op::ProviderHost::start(
      {root / "host", [](const op::Domain&) { return std::make_shared<Taker>(); }});
  const op::DomainIdentifier domain("space-1");
  std::promise<std::expected<void, op::ProviderError>> added;
  op::ProviderManager::add({domain, "Team"}, [&](auto r) { added.set_value(r); });
  // Blocks until the completion has set the promise, so no mount is tried before the domain
  // exists, and the captured promise is still alive when the callback uses it.
  ostravane_bench::check(added.get_future().get().has_value(), "domain added");

  std::vector<double> ours, local;
  for (int r = 0; r < rounds; ++r) {
    // The round number in each folder name means a round starts with no files from an earlier one,
    // so each open creates its file.
    const fs::path mnt = root / ("mnt" + std::to_string(r));
    const fs::path plain = root / ("local" + std::to_string(r));
    fs::create_directories(mnt);
    fs::create_directories(plain);
    op::FuseFrontEnd::Options options;
    options.host = host;
    options.domain = domain;
    options.mount_point = mnt;
    options.copies = root / ("copies" + std::to_string(r));
    options.log = [](const std::string&) {};
    auto mounted = op::FuseFrontEnd::mount(std::move(options));
    if (!mounted) {
      std::fprintf(stderr, "mount: %s\n", mounted.error().describe().c_str());
      return 1;
    }
    const auto run_ours = [&] { ours.push_back(save_files(mnt, files, bytes)); };
    const auto run_local = [&] { local.push_back(save_files(plain, files, bytes)); };
    // With the default five rounds, r = 0, 2 and 4 start with the mount and r = 1 and 3 with the
    // local folder, so neither side always meets the disk in the state the other left.
    if (r % 2 == 0) {
      run_ours();
      run_local();
    } else {
      run_local();
      run_ours();
    }
    // Each lambda appended one time, so back() is this round's figure whichever side ran first.
    std::printf("round %d: mount %.3f s, local %.3f s: %.2fx\n", r + 1, ours.back(), local.back(),
                ours.back() / local.back());
    std::fflush(stdout);
    // The front end is released before its copies and mount point are deleted, since it works on
    // both while it lives.
    mounted->reset();
    std::error_code ec;
    fs::remove_all(plain, ec);
    fs::remove_all(root / ("copies" + std::to_string(r)), ec);
    // Plain remove, not remove_all: it deletes only an empty directory and so cannot descend into
    // files still showing there.
    fs::remove(mnt, ec);
  }
  using ostravane_bench::median;
  // The final figure divides the two medians; it is not the median of the per-round ratios, so it
  // can differ from each ratio printed above.
  std::printf(
      "\nmedians of %d rounds, %d files of 64 KiB each synced and closed:\n"
      "through the mount %.3f s, local folder %.3f s: %.2fx (goal <= 3x)\n",
      rounds, files, median(ours), median(local), median(ours) / median(local));
  // Gives up main's hold on the host before the root, which contains the host's own directory, is
  // deleted. Errors from the deletion go into ec and do not alter the exit status.
  host.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
