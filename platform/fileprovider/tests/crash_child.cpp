// The program the crash tests start, stop and kill: the FUSE front end
// over an extension whose "service" is a folder on disk, so that what
// reached it outlives the process.
//
//   ostravane_fuse_crash_child MOUNT_POINT COPIES SERVICE HOST_ROOT
//
// Prints "ready" once mounted (or "refused <why>" and exits 77 where FUSE
// cannot mount) and runs until SIGTERM, then unmounts and exits 0.
//
// The service folder holds `items/<id>` (the parent's id, the name and
// the version, one line each) and `data/<id>`, each written to a temporary
// file and renamed, the data before the item.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "ostravane_platform/fuse_front_end.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostravane_platform;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary file sits beside the target, so the rename stays within one file system and
// replaces the target in a single step. A process killed at any point leaves either the old file
// or the new one under the real name, plus perhaps a leftover ".tmp".
void write_renamed(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.string() + ".tmp";
  {
    // The inner scope closes the stream, which flushes it, before the rename. Otherwise the real
    // name could appear while bytes were still in the buffer.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::rename(temporary, path);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The methods don't lock the mutex themselves: callers hold it across a whole operation, so
// several steps see one state. Locking inside a method would deadlock, as the mutex isn't
// recursive.
struct Disk {
  fs::path root;
  std::mutex mutex;

  struct Meta {
    std::string parent;  // "" for the root
    std::string name;
    int version = 0;
  };
  // Gives nothing when the file is absent or has fewer than three lines. An empty first line is
  // valid and means the root: "", "report.txt", "3" on three lines is version 3 of report.txt at
  // the top level.
  std::optional<Meta> meta(const std::string& id) {
    std::ifstream in(root / "items" / id);
    Meta m;
    std::string version;
    if (!in || !std::getline(in, m.parent) || !std::getline(in, m.name) ||
        !std::getline(in, version)) {
      return std::nullopt;
    }
    m.version = std::stoi(version);
    return m;
  }
  ItemPtr item(const std::string& id, const Meta& m) {
    auto item = std::make_shared<BasicItem>();
    item->identifier = ItemIdentifier(id);
    item->parent = m.parent.empty() ? ItemIdentifier::root_container() : ItemIdentifier(m.parent);
    item->name = m.name;
    item->type = ContentType::data();
    item->caps = 0xff;
    std::error_code ec;
    item->size = fs::file_size(root / "data" / id, ec);
    // The number rises on each modify, a plain rename included, so the content version changes
    // even when the bytes don't.
    item->version.content_version = bytes_of(id + "@" + std::to_string(m.version));
    return item;
  }
  std::string new_id() {
    // The generator is shared and relies on the caller holding the mutex. It is seeded afresh in
    // each process, so a restart over the same folder doesn't replay earlier ids.
    static std::mt19937_64 random{std::random_device{}()};
    // Needs 18 bytes: the letter, 16 hex digits and the terminator.
    char buf[20];
    std::snprintf(buf, sizeof buf, "n%016llx", static_cast<unsigned long long>(random()));
    return buf;
  }
  // The items file is what makes an item exist, so it is written last: a kill between the two
  // writes of a new item leaves unseen data, not an item without data. Missing contents store an
  // empty file. The contents may be the item's own data file, because it is read in full before
  // being replaced.
  void save(const std::string& id, const Meta& m, const std::optional<fs::path>& contents) {
    write_renamed(root / "data" / id, contents ? read_all(*contents) : std::string());
    write_renamed(root / "items" / id,
                  m.parent + "\n" + m.name + "\n" + std::to_string(m.version) + "\n");
  }
};

class DiskEnumerator final : public Enumerator {
 public:
  DiskEnumerator(std::shared_ptr<Disk> disk, ItemIdentifier container)
      : disk_(std::move(disk)), container_(std::move(container)) {}
  void invalidate() override {}
  // Delivers everything as one page, whatever page is asked for. The list is built under the lock
  // but handed over after it is released, so an observer can call back into the extension without
  // deadlock.
  void enumerate_items(std::shared_ptr<EnumerationObserver> observer, Page) override {
    std::vector<ItemPtr> items;
    {
      std::lock_guard lock(disk_->mutex);
      // On disk the root is an empty parent, whatever text its identifier has.
      const std::string parent = container_.is_root() ? "" : container_.text();
      for (const auto& entry : fs::directory_iterator(disk_->root / "items")) {
        const std::string id = entry.path().filename().string();
        // Writers hold the same mutex, so a temporary file seen here was left by a process that
        // died before its rename.
        if (id.ends_with(".tmp")) continue;
        auto m = disk_->meta(id);
        if (m && m->parent == parent) items.push_back(disk_->item(id, *m));
      }
    }
    observer->did_enumerate(std::move(items));
    observer->finish_enumerating(std::nullopt);
  }
  // Reports no changes and returns the anchor it was given. This fits current_sync_anchor, whose
  // value is constant, so changes in the folder show up only by enumerating again.
  void enumerate_changes(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override {
    observer->finish_enumerating_changes(anchor, false);
  }
  void current_sync_anchor(std::function<void(std::optional<SyncAnchor>)> completion) override {
    completion(SyncAnchor{Bytes(8, 0)});
  }

 private:
  std::shared_ptr<Disk> disk_;
  ItemIdentifier container_;
};

const ProviderError kNoSuchItem = ProviderError::file_provider(provider_error::kNoSuchItem);

// Each operation that touches the disk works under the lock, releases it and then calls the
// completion, which may therefore start another operation. Completions run before the method
// returns, so the returned progress belongs to work already finished.
class DiskExtension final : public ReplicatedExtension {
 public:
  explicit DiskExtension(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}
  void invalidate() override {}
  std::expected<std::shared_ptr<Enumerator>, ProviderError> enumerator(
      const ItemIdentifier& container, const Request&) override {
    return std::make_shared<DiskEnumerator>(disk_, container);
  }
  std::shared_ptr<Progress> item(const ItemIdentifier& id, const Request&,
                                 Completion<ItemPtr> completion) override {
    std::unique_lock lock(disk_->mutex);
    auto m = disk_->meta(id.text());
    std::expected<ItemPtr, ProviderError> result = std::unexpected(kNoSuchItem);
    if (m) result = disk_->item(id.text(), *m);
    lock.unlock();
    completion(std::move(result));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> fetch_contents(const ItemIdentifier& id,
                                           const std::optional<ItemVersion>&, const Request&,
                                           Completion<FetchedContents> completion) override {
    std::unique_lock lock(disk_->mutex);
    auto m = disk_->meta(id.text());
    std::expected<FetchedContents, ProviderError> result = std::unexpected(kNoSuchItem);
    if (m) {
      // The caller gets its own copy, which later saves can't alter. Copying under the same lock
      // as the metadata read keeps bytes and version in step. The name must be new, since
      // copy_file fails on an existing target.
      const fs::path file = disk_->root / "scratch" / disk_->new_id();
      fs::copy_file(disk_->root / "data" / id.text(), file);
      result = FetchedContents{file, disk_->item(id.text(), *m)};
    }
    lock.unlock();
    completion(std::move(result));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> create_item(ItemPtr item, ItemFields,
                                        const std::optional<fs::path>& contents, CreateItemOptions,
                                        const Request&,
                                        Completion<ItemResult> completion) override {
    std::unique_lock lock(disk_->mutex);
    const auto& parent = item->parent_item_identifier();
    Disk::Meta m{parent.is_root() ? "" : parent.text(), item->filename(), 1};
    // The id is chosen here and the one on the incoming item is ignored, so callers must take it
    // from the result. Existing names aren't checked: the same create sent twice yields two items.
    const std::string id = disk_->new_id();
    disk_->save(id, m, contents);
    ItemResult result{disk_->item(id, m)};
    lock.unlock();
    completion(std::move(result));
    return std::make_shared<Progress>(1);
  }
  // Applies only the filename and the contents, and ignores the base version, so the last writer
  // wins. The version goes up whichever fields are set.
  std::shared_ptr<Progress> modify_item(ItemPtr item, const ItemVersion&, ItemFields fields,
                                        const std::optional<fs::path>& contents, ModifyItemOptions,
                                        const Request&,
                                        Completion<ItemResult> completion) override {
    std::unique_lock lock(disk_->mutex);
    const std::string id = item->item_identifier().text();
    auto m = disk_->meta(id);
    std::expected<ItemResult, ProviderError> result = std::unexpected(kNoSuchItem);
    if (m) {
      if (fields & item_field::kFilename) m->name = item->filename();
      std::optional<fs::path> data = contents;
      // save() always rewrites the data and treats missing contents as empty, so unchanged
      // contents are passed as the item's current data file. Renaming an item at version 3 thus
      // writes the same bytes back and stores version 4.
      if (!(fields & item_field::kContents) || !contents) data = disk_->root / "data" / id;
      ++m->version;
      disk_->save(id, *m, data);
      result = ItemResult{disk_->item(id, *m)};
    }
    lock.unlock();
    completion(std::move(result));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> delete_item(const ItemIdentifier& id, const ItemVersion&,
                                        DeleteItemOptions, const Request&,
                                        Completion<void> completion) override {
    std::unique_lock lock(disk_->mutex);
    std::error_code ec;
    // Removing the items file alone makes the item vanish from lookups and listings; its data file
    // stays. A missing file and a failed removal both return false here, so a second delete
    // reports no such item.
    const bool known = fs::remove(disk_->root / "items" / id.text(), ec);
    lock.unlock();
    if (known) {
      completion({});
    } else {
      completion(std::unexpected(kNoSuchItem));
    }
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> fetch_thumbnails(
      const std::vector<ItemIdentifier>&, ImageSize,
      std::function<void(const ItemIdentifier&, std::optional<Bytes>,
                         std::optional<ProviderError>)>,
      std::function<void(std::optional<ProviderError>)> completion) override {
    // Succeeds at once without calling the per-item callback.
    completion(std::nullopt);
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> fetch_partial_contents(
      const ItemIdentifier&, const std::optional<ItemVersion>&, const Request&, ByteRange,
      std::uint64_t, FetchContentsOptions, Completion<PartialContents> completion) override {
    // Refusing ranges leaves fetch_contents as the way to get bytes.
    completion(std::unexpected(ProviderError::cocoa(provider_error::kFeatureUnsupported)));
    return std::make_shared<Progress>(1);
  }

 private:
  std::shared_ptr<Disk> disk_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s MOUNT_POINT COPIES SERVICE HOST_ROOT\n", argv[0]);
    return 64;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  // Threads inherit the signal mask, so this must come before anything that may start one. A
  // thread with SIGTERM unblocked would take its default action and end the process without
  // unmounting.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto disk = std::make_shared<Disk>();
  disk->root = argv[3];
  // Existing folders are kept, so a restarted process continues with the items an earlier one
  // stored.
  for (const char* sub : {"items", "data", "scratch"}) fs::create_directories(disk->root / sub);
  const DomainIdentifier space("space-1");
  // Every extension instance shares the one Disk, and with it the mutex.
  auto host = ProviderHost::start(
      {argv[4], [disk](const Domain&) { return std::make_shared<DiskExtension>(disk); }});
  std::promise<std::expected<void, ProviderError>> added;
  // The call goes to the installed system, so the host must have started. Waiting on the future
  // keeps the promise, captured by reference, in scope until the result arrives.
  ProviderManager::add({space, "Team"}, [&](auto r) { added.set_value(r); });
  if (!added.get_future().get()) {
    std::fprintf(stderr, "the domain was not added\n");
    return 1;
  }
  FuseFrontEnd::Options options;
  options.host = host;
  options.domain = space;
  options.mount_point = argv[1];
  options.copies = argv[2];
  options.log = [](const std::string& line) {
    std::fprintf(stderr, "front end: %s\n", line.c_str());
  };
  auto mounted = FuseFrontEnd::mount(std::move(options));
  if (!mounted) {
    std::printf("refused %s\n", mounted.error().describe().c_str());
    std::fflush(stdout);
    return 77;
  }
  std::printf("ready\n");
  // Output to a pipe is fully buffered, so without the flush a parent waiting for the line would
  // not see it while this process sleeps in sigwait.
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  // The front end was given the host to work with, so it goes first.
  mounted->reset();
  host.reset();
  return 0;
}
