#include "ostravane_platform/fuse_front_end.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ostravane_platform/file_locations.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ostravane_platform;
using namespace std::chrono_literals;
using ostravane_testing::eventually;

// --- The errno table (no mount) ---

TEST(FuseErrnoTest, ExtensionErrorsMapToTheirErrno) {
  namespace pe = provider_error;
  const struct {
    ProviderError error;
    int expected;
  } cases[] = {
      {ProviderError::file_provider(pe::kNoSuchItem), ENOENT},
      {ProviderError::file_provider(pe::kFilenameCollision), EEXIST},
      {ProviderError::file_provider(pe::kNotAuthenticated), EACCES},
      {ProviderError::cocoa(pe::kNoPermissionToWrite), EACCES},
      {ProviderError::file_provider(pe::kServerUnreachable), EIO},
      {ProviderError::file_provider(pe::kCannotSynchronize), EIO},
      {ProviderError::cocoa(pe::kUserCancelled), EINTR},
      {ProviderError::cocoa(pe::kFeatureUnsupported), EPERM},
      {ProviderError::posix(ENOSPC), ENOSPC},
      {ProviderError::posix(EDQUOT), EDQUOT},
      // Anything else is an input/output error, never success.
      {ProviderError::file_provider(pe::kSyncAnchorExpired), EIO},
      {ProviderError::cocoa(4), EIO},
      {ProviderError::posix(0), EIO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errno_of(c.error), c.expected) << c.error.describe();
  }
}

// --- A small extension over an in-memory store ---

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Entry {
  std::string parent;
  std::string name;
  bool folder = false;
  std::string data;
  // A large file's bytes are made, not kept: byte i is pattern(i).
  std::uint64_t pattern_size = 0;
  int version = 1;
  ItemCapabilities caps = 0xff;
};

char pattern(std::uint64_t i) { return static_cast<char>((i * 7 + i / 4096) & 0xff); }

struct Store {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  std::uint64_t seq = 1;
  std::vector<std::pair<std::uint64_t, std::string>> changed;  // seq, id
  int next_id = 100;
  fs::path scratch;

  // What the front end asked for.
  std::vector<std::string> calls;
  std::vector<std::optional<fs::path>> fetch_executables;
  std::vector<ByteRange> ranges;
  std::vector<Bytes> modify_bases;
  std::map<std::string, std::optional<std::string>> created_contents;  // name: contents
  int fail_modifies = 0;
  // Calls of these kinds ("list", "lookup", "fetch", "partial", "create",
  // "modify", "delete") fail as an unreachable service does.
  std::set<std::string> failing;
  inline static const ProviderError kUnreachable =
      ProviderError::file_provider(provider_error::kServerUnreachable);
  bool expire_anchor = false;
  // A fetch of this id is held until cancelled, or let go with what the
  // store held when it was asked (`let_go`).
  std::string hold;
  std::atomic<int> held{0};
  std::atomic<int> cancelled{0};
  std::function<void()> let_go;

  std::string file_of(const std::string& id) { return id.empty() ? "" : id; }

  ItemPtr item(const std::string& id) {
    const Entry& e = entries.at(id);
    auto item = std::make_shared<BasicItem>();
    item->identifier = ItemIdentifier(id);
    item->parent = e.parent.empty() ? ItemIdentifier::root_container() : ItemIdentifier(e.parent);
    item->name = e.name;
    item->type = e.folder ? ContentType::folder() : ContentType::data();
    item->caps = e.caps;
    if (!e.folder) item->size = e.pattern_size ? e.pattern_size : e.data.size();
    item->version.content_version = bytes_of(id + "@" + std::to_string(e.version));
    return item;
  }
  void touch(const std::string& id) { changed.emplace_back(++seq, id); }
  std::string add(const std::string& parent, const std::string& name, bool folder,
                  std::string data = {}) {
    const std::string id = "n" + std::to_string(next_id++);
    entries[id] = Entry{parent, name, folder, std::move(data)};
    touch(id);
    return id;
  }
  std::string read(const fs::path& file) { return ostravane_testing::read_file(file); }
  fs::path write(const std::string& data) {
    const fs::path file = scratch / ("f" + std::to_string(++seq));
    ostravane_testing::write_file(file, data);
    return file;
  }
};

SyncAnchor anchor_at(std::uint64_t seq) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(seq >> (8 * (7 - i)));
  return SyncAnchor{b};
}
std::uint64_t seq_of(const SyncAnchor& a) {
  std::uint64_t s = 0;
  for (auto b : a.bytes) s = (s << 8) | b;
  return s;
}

class StoreEnumerator final : public Enumerator {
 public:
  StoreEnumerator(std::shared_ptr<Store> store, ItemIdentifier container)
      : store_(std::move(store)), container_(std::move(container)) {}
  void invalidate() override {}
  void enumerate_items(std::shared_ptr<EnumerationObserver> observer, Page) override {
    std::vector<ItemPtr> items;
    {
      std::unique_lock lock(store_->mutex);
      if (store_->failing.contains("list")) {
        lock.unlock();
        observer->finish_enumerating_with_error(Store::kUnreachable);
        return;
      }
      const std::string parent = container_.is_root() ? "" : container_.text();
      for (const auto& [id, e] : store_->entries) {
        if (e.parent == parent && !id.starts_with(".")) items.push_back(store_->item(id));
      }
    }
    observer->did_enumerate(std::move(items));
    observer->finish_enumerating(std::nullopt);
  }
  void enumerate_changes(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override {
    std::vector<ItemPtr> updated;
    std::vector<ItemIdentifier> deleted;
    std::uint64_t now;
    {
      std::lock_guard lock(store_->mutex);
      if (std::exchange(store_->expire_anchor, false)) {
        observer->finish_enumerating_with_error(
            ProviderError::file_provider(provider_error::kSyncAnchorExpired));
        return;
      }
      std::set<std::string> ids;
      for (const auto& [seq, id] : store_->changed) {
        if (seq > seq_of(anchor)) ids.insert(id);
      }
      for (const auto& id : ids) {
        if (store_->entries.contains(id)) {
          updated.push_back(store_->item(id));
        } else {
          deleted.emplace_back(id);
        }
      }
      now = store_->seq;
    }
    if (!updated.empty()) observer->did_update(std::move(updated));
    if (!deleted.empty()) observer->did_delete_items(std::move(deleted));
    observer->finish_enumerating_changes(anchor_at(now), false);
  }
  void current_sync_anchor(std::function<void(std::optional<SyncAnchor>)> completion) override {
    std::uint64_t now;
    {
      std::lock_guard lock(store_->mutex);
      now = store_->seq;
    }
    completion(anchor_at(now));
  }

 private:
  std::shared_ptr<Store> store_;
  ItemIdentifier container_;
};

const ProviderError kNoSuchItem = ProviderError::file_provider(provider_error::kNoSuchItem);

class StoreExtension final : public ReplicatedExtension {
 public:
  explicit StoreExtension(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  void invalidate() override {}
  std::expected<std::shared_ptr<Enumerator>, ProviderError> enumerator(
      const ItemIdentifier& container, const Request&) override {
    return std::make_shared<StoreEnumerator>(store_, container);
  }
  std::shared_ptr<Progress> item(const ItemIdentifier& id, const Request&,
                                 Completion<ItemPtr> completion) override {
    std::unique_lock lock(store_->mutex);
    if (store_->failing.contains("lookup")) {
      lock.unlock();
      completion(std::unexpected(Store::kUnreachable));
    } else if (!store_->entries.contains(id.text())) {
      lock.unlock();
      completion(std::unexpected(kNoSuchItem));
    } else {
      auto item = store_->item(id.text());
      lock.unlock();
      completion(item);
    }
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> fetch_contents(const ItemIdentifier& id,
                                           const std::optional<ItemVersion>&,
                                           const Request& request,
                                           Completion<FetchedContents> completion) override {
    auto progress = std::make_shared<Progress>(1);
    std::unique_lock lock(store_->mutex);
    store_->calls.push_back("fetch " + id.text());
    store_->fetch_executables.push_back(request.requesting_executable);
    if (store_->failing.contains("fetch")) {
      lock.unlock();
      completion(std::unexpected(Store::kUnreachable));
      return progress;
    }
    if (id.text() == store_->hold) {
      // Held until the system cancels it.
      auto shared = std::make_shared<Completion<FetchedContents>>(std::move(completion));
      auto answered = std::make_shared<std::atomic<bool>>(false);
      if (store_->entries.contains(id.text())) {
        FetchedContents then{store_->write(store_->entries.at(id.text()).data),
                             store_->item(id.text())};
        store_->let_go = [shared, answered, then] {
          if (!answered->exchange(true)) (*shared)(then);
        };
      }
      progress->set_cancellation_handler([store = store_, shared, answered] {
        if (answered->exchange(true)) return;
        ++store->cancelled;
        (*shared)(std::unexpected(ProviderError::cocoa(provider_error::kUserCancelled)));
      });
      ++store_->held;
      return progress;
    }
    if (!store_->entries.contains(id.text())) {
      lock.unlock();
      completion(std::unexpected(kNoSuchItem));
      return progress;
    }
    FetchedContents fetched{store_->write(store_->entries.at(id.text()).data),
                            store_->item(id.text())};
    lock.unlock();
    completion(std::move(fetched));
    return progress;
  }
  std::shared_ptr<Progress> create_item(ItemPtr item, ItemFields,
                                        const std::optional<fs::path>& contents, CreateItemOptions,
                                        const Request&,
                                        Completion<ItemResult> completion) override {
    std::unique_lock lock(store_->mutex);
    store_->calls.push_back("create " + item->filename());
    if (store_->failing.contains("create")) {
      lock.unlock();
      completion(std::unexpected(Store::kUnreachable));
      return std::make_shared<Progress>(1);
    }
    const std::string parent =
        item->parent_item_identifier().is_root() ? "" : item->parent_item_identifier().text();
    std::optional<std::string> data;
    if (contents) data = store_->read(*contents);
    store_->created_contents[item->filename()] = data;
    const std::string id =
        store_->add(parent, item->filename(), item->is_folder(), data.value_or(""));
    ItemResult result{store_->item(id)};
    lock.unlock();
    completion(std::move(result));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> modify_item(ItemPtr item, const ItemVersion& base, ItemFields fields,
                                        const std::optional<fs::path>& contents, ModifyItemOptions,
                                        const Request&,
                                        Completion<ItemResult> completion) override {
    std::unique_lock lock(store_->mutex);
    const std::string id = item->item_identifier().text();
    store_->calls.push_back("modify " + id);
    if (store_->fail_modifies > 0 || store_->failing.contains("modify")) {
      if (store_->fail_modifies > 0) --store_->fail_modifies;
      lock.unlock();
      completion(std::unexpected(ProviderError::file_provider(provider_error::kServerUnreachable)));
      return std::make_shared<Progress>(1);
    }
    if (!store_->entries.contains(id)) {
      lock.unlock();
      completion(std::unexpected(kNoSuchItem));
      return std::make_shared<Progress>(1);
    }
    store_->modify_bases.push_back(base.content_version);
    Entry& e = store_->entries[id];
    if (fields & item_field::kFilename) e.name = item->filename();
    if (fields & item_field::kParentItemIdentifier) {
      e.parent =
          item->parent_item_identifier().is_root() ? "" : item->parent_item_identifier().text();
    }
    if ((fields & item_field::kContents) && contents) {
      e.data = store_->read(*contents);
      ++e.version;
    }
    store_->touch(id);
    ItemResult result{store_->item(id)};
    lock.unlock();
    completion(std::move(result));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> delete_item(const ItemIdentifier& id, const ItemVersion&,
                                        DeleteItemOptions, const Request&,
                                        Completion<void> completion) override {
    std::unique_lock lock(store_->mutex);
    store_->calls.push_back("delete " + id.text());
    if (store_->failing.contains("delete")) {
      lock.unlock();
      completion(std::unexpected(Store::kUnreachable));
      return std::make_shared<Progress>(1);
    }
    const bool known = store_->entries.erase(id.text()) > 0;
    if (known) store_->touch(id.text());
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
    completion(std::nullopt);
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> fetch_partial_contents(
      const ItemIdentifier& id, const std::optional<ItemVersion>&, const Request&, ByteRange range,
      std::uint64_t, FetchContentsOptions, Completion<PartialContents> completion) override {
    std::unique_lock lock(store_->mutex);
    store_->calls.push_back("partial " + id.text());
    store_->ranges.push_back(range);
    if (store_->failing.contains("partial")) {
      lock.unlock();
      completion(std::unexpected(Store::kUnreachable));
      return std::make_shared<Progress>(1);
    }
    const Entry& e = store_->entries.at(id.text());
    // The file holds the range at its own offset.
    const fs::path file = store_->scratch / ("p" + std::to_string(++store_->seq));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string chunk(static_cast<std::size_t>(range.length), '\0');
    for (std::int64_t i = 0; i < range.length; ++i) {
      chunk[static_cast<std::size_t>(i)] = pattern(static_cast<std::uint64_t>(range.location + i));
    }
    EXPECT_EQ(::pwrite(fd, chunk.data(), chunk.size(), range.location),
              static_cast<ssize_t>(chunk.size()));
    ::close(fd);
    (void)e;
    PartialContents partial{file, store_->item(id.text()), range, 0};
    lock.unlock();
    completion(std::move(partial));
    return std::make_shared<Progress>(1);
  }

 private:
  std::shared_ptr<Store> store_;
};

// --- Running programs against the mount ---

struct Ran {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Ran run(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(argv, fds[1]);
  ::close(fds[1]);
  Ran ran;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    ran.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ran.status = pid > 0 ? reap(pid) : -1;
  return ran;
}

Ran sh(const std::string& script) { return run({"sh", "-c", script}); }

// A file's bytes by open and read alone, as a program that never stats
// reads them (cat's fstat would have the kernel ask for the size anew).
std::string read_through(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<open: " + std::string(std::strerror(errno)) + ">";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

const DomainIdentifier kSpace("space-1");

// Mounts a domain of the store in a temporary folder; skipped where FUSE
// cannot mount. The mount goes (lazily) in teardown, whatever happened.
class FuseMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    ::close(fd);
    store->scratch = dir.path() / "scratch";
    fs::create_directories(store->scratch);
    docs = add("", "Docs", true);
    a_txt = add(docs, "a.txt", false, "alpha");
    b_txt = add("", "b.txt", false, "bravo");
    timer = std::make_shared<ManualTimer>();
    host = ProviderHost::start(
        {dir.path() / "host",
         [this](const Domain&) { return std::make_shared<StoreExtension>(store); },
         std::chrono::milliseconds(10000), nullptr, timer});
    std::promise<std::expected<void, ProviderError>> added;
    ProviderManager::add({kSpace, "Team"}, [&](auto r) { added.set_value(r); });
    ASSERT_TRUE(added.get_future().get());
    manager = ProviderManager::for_domain({kSpace, ""});
    mnt = dir.path() / "mnt";
    fs::create_directories(mnt);
    mount_it();
  }
  void mount_it() {
    auto mounted = FuseFrontEnd::mount({host, kSpace, mnt, dir.path() / "copies", 2000ms, 1000ms,
                                        4000ms, 4, [this](const std::string& line) {
                                          std::lock_guard lock(log_mutex);
                                          log.push_back(line);
                                        }});
    if (!mounted && (mounted.error().code == EPERM || mounted.error().code == EACCES)) {
      GTEST_SKIP() << "mounting is not allowed here: " << mounted.error().describe();
    }
    ASSERT_TRUE(mounted) << mounted.error().describe();
    front = std::move(*mounted);
  }
  void TearDown() override { front.reset(); }

  std::string add(const std::string& parent, const std::string& name, bool folder,
                  std::string data = {}) {
    std::lock_guard lock(store->mutex);
    return store->add(parent, name, folder, std::move(data));
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(store->mutex);
    return store->calls;
  }
  bool called(const std::string& call) {
    auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }
  std::string data_of(const std::string& id) {
    std::lock_guard lock(store->mutex);
    auto it = store->entries.find(id);
    return it == store->entries.end() ? "<none>" : it->second.data;
  }
  std::string id_named(const std::string& name) {
    std::lock_guard lock(store->mutex);
    for (const auto& [id, e] : store->entries) {
      if (e.name == name) return id;
    }
    return "";
  }
  // Runs a signalled working-set enumeration and waits until the front end
  // told the kernel.
  void signal_working_set() {
    const int before = front->changes_applied();
    std::promise<std::expected<void, ProviderError>> done;
    manager->signal_enumerator(ItemIdentifier::working_set(), [&](auto r) { done.set_value(r); });
    ASSERT_TRUE(done.get_future().get());
    ASSERT_TRUE(eventually([&] { return front->changes_applied() > before; }));
  }
  // The kernel sends a release after close returned: waits until the
  // front end scheduled `count` hand-overs on the timer.
  void await_released(int count = 1) {
    ASSERT_TRUE(eventually([&] { return timer->pending() >= count; }));
  }
  bool logged(const std::string& part) {
    std::lock_guard lock(log_mutex);
    for (const auto& line : log) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  ostravane_testing::TempDir dir{"fuse-front-end"};
  std::shared_ptr<Store> store = std::make_shared<Store>();
  std::shared_ptr<ManualTimer> timer;
  std::shared_ptr<ProviderHost> host;
  std::shared_ptr<ProviderManager> manager;
  std::unique_ptr<FuseFrontEnd> front;
  fs::path mnt;
  std::string docs, a_txt, b_txt;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

TEST_F(FuseMountTest, ListsReadsAndShowsItemsWhereTheyAre) {
  add("", "b.txt", false, "the other b");  // a second item of one name

  auto ls = run({"ls", "-1", mnt.string()});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.out, "Docs\nb.txt\n");
  EXPECT_TRUE(logged("left out \"b.txt\""));
  EXPECT_EQ(run({"ls", "-1", (mnt / "Docs").string()}).out, "a.txt\n");

  auto cat = run({"cat", (mnt / "Docs" / "a.txt").string()});
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(cat.out, "alpha");
  {
    std::lock_guard lock(store->mutex);
    ASSERT_EQ(store->fetch_executables.size(), 1u);
    ASSERT_TRUE(store->fetch_executables[0]);
    EXPECT_EQ(store->fetch_executables[0]->filename(), "cat");
  }
  // Read again from the local copy, not fetched anew.
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).out, "alpha");
  const auto all = calls();
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](const auto& c) { return c.starts_with("fetch"); }),
      1);

  struct stat st {};
  ASSERT_EQ(::stat((mnt / "Docs" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(run({"cat", (mnt / "nothing").string()}).status, 1);

  // Modes come from the capabilities, the root's from its item.
  front.reset();
  {
    std::lock_guard lock(store->mutex);
    store->entries[".root-container"] = Entry{"", "", true};
    store->entries[".root-container"].caps = capability::kAllowsContentEnumerating;
    store->entries[docs].caps = capability::kAllowsContentEnumerating;
    store->entries[a_txt].caps = capability::kAllowsReading;
  }
  mount_it();
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  };
  EXPECT_TRUE(eventually([&] { return mode(mnt) == (S_IFDIR | 0500); }));
  EXPECT_EQ(mode(mnt / "Docs"), S_IFDIR | 0500u);
  EXPECT_EQ(mode(mnt / "Docs" / "a.txt"), S_IFREG | 0400u);
  EXPECT_EQ(mode(mnt / "b.txt"), S_IFREG | 0600u);

  std::promise<std::expected<fs::path, ProviderError>> url;
  manager->user_visible_url(ItemIdentifier(a_txt), [&](auto r) { url.set_value(r); });
  auto path = url.get_future().get();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, mnt / "Docs" / "a.txt");
}

TEST_F(FuseMountTest, ALargeFileIsReadInWindowsTwoAhead) {
  constexpr std::uint64_t kSize = 4 * FuseFrontEnd::kWindow + 1000;
  std::string big;
  {
    std::lock_guard lock(store->mutex);
    big = store->add("", "big.bin", false);
    store->entries[big].pattern_size = kSize;
    store->entries[store->add("", "big2.bin", false)].pattern_size = kSize;
  }
  const int fd = ::open((mnt / "big.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const off_t at = static_cast<off_t>(FuseFrontEnd::kWindow) + 12345;
  char buf[64];
  ASSERT_EQ(::pread(fd, buf, sizeof buf, at), static_cast<ssize_t>(sizeof buf));
  for (std::size_t i = 0; i < sizeof buf; ++i) {
    ASSERT_EQ(buf[i], pattern(static_cast<std::uint64_t>(at) + i)) << i;
  }
  // The window read and the two after it; never the whole file.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(store->mutex);
    return store->ranges.size() == 3;
  }));
  const auto ranges_fetched = [&] {
    std::lock_guard lock(store->mutex);
    auto ranges = store->ranges;
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.location < b.location; });
    return ranges;
  };
  const auto window = [](std::int64_t i) {
    constexpr auto kW = static_cast<std::int64_t>(FuseFrontEnd::kWindow);
    return ByteRange{i * kW, kW};
  };
  const ByteRange tail{static_cast<std::int64_t>(4 * FuseFrontEnd::kWindow), 1000};
  EXPECT_EQ(ranges_fetched(), (std::vector<ByteRange>{window(1), window(2), window(3)}));
  // A read past them fetches its own window.
  ASSERT_EQ(::pread(fd, buf, 10, static_cast<off_t>(kSize - 10)), 10);
  EXPECT_EQ(buf[9], pattern(kSize - 1));
  ::close(fd);
  EXPECT_EQ(ranges_fetched(), (std::vector<ByteRange>{window(1), window(2), window(3), tail}));
  EXPECT_FALSE(called("fetch " + big));

  // Read whole by a program (the kernel asks for several parts of a window
  // at once): every byte right, each window fetched once.
  {
    std::lock_guard lock(store->mutex);
    store->ranges.clear();
  }
  std::string expected(kSize, '\0');
  for (std::uint64_t i = 0; i < kSize; ++i) expected[i] = pattern(i);
  ostravane_testing::write_file(dir.path() / "expected", expected);
  EXPECT_EQ(run({"cmp", (dir.path() / "expected").string(), (mnt / "big2.bin").string()}).status,
            0);
  EXPECT_EQ(ranges_fetched(),
            (std::vector<ByteRange>{window(0), window(1), window(2), window(3), tail}));
}

TEST_F(FuseMountTest, ASaveThroughATemporaryFileLandsAsOneChangeAfterTheLastRelease) {
  const Bytes base = bytes_of(a_txt + "@1");
  ASSERT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).out, "alpha");
  auto saved = sh("printf 'alpha, edited' > " + (mnt / "Docs" / ".a.txt.swp").string() + " && mv " +
                  (mnt / "Docs" / ".a.txt.swp").string() + " " + (mnt / "Docs" / "a.txt").string());
  ASSERT_EQ(saved.status, 0);
  // Nothing is handed over before the pause, and the mount shows the save.
  // (Not opened here: a reader's release, sent late, would put the
  // hand-over after it.)
  EXPECT_EQ(front->unsent(), 1);
  struct stat st {};
  ASSERT_EQ(::stat((mnt / "Docs" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 13);
  EXPECT_EQ(data_of(a_txt), "alpha");

  await_released();
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 1; }));
  EXPECT_EQ(data_of(a_txt), "alpha, edited");
  EXPECT_EQ(front->unsent(), 0);
  {
    std::lock_guard lock(store->mutex);
    ASSERT_EQ(store->modify_bases.size(), 1u);
    EXPECT_EQ(store->modify_bases[0], base);  // the target kept its identity and versions
    EXPECT_TRUE(store->created_contents.empty());
  }
  EXPECT_EQ(run({"ls", "-1a", (mnt / "Docs").string()}).out, ".\n..\na.txt\n");
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).out, "alpha, edited");

  // New files: one with contents, one empty; a folder is made at once.
  ASSERT_EQ(sh("echo hi > " + (mnt / "new.txt").string() + " && touch " + (mnt / "empty").string() +
               " && mkdir " + (mnt / "Made").string())
                .status,
            0);
  EXPECT_TRUE(called("create Made"));
  EXPECT_FALSE(called("create new.txt"));
  await_released(2);
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 3; }));
  {
    std::lock_guard lock(store->mutex);
    EXPECT_EQ(store->created_contents["new.txt"], std::optional<std::string>("hi\n"));
    EXPECT_EQ(store->created_contents["empty"], std::nullopt);
  }
  // Links are refused.
  EXPECT_NE(::symlink("a.txt", (mnt / "link").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
}

// A save made on one version and handed over after another device's newer
// version came in names the version it was made on: the service keeps both
// and tells the saver, instead of taking the save as made on the newer one.
TEST_F(FuseMountTest, ASaveHandedOverAfterANewerVersionCameInNamesTheVersionItWasMadeOn) {
  signal_working_set();  // the anchor the remote change is enumerated from
  ASSERT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).out, "alpha");
  ASSERT_EQ(sh("printf 'alpha, mine' > " + (mnt / "Docs" / "a.txt").string()).status, 0);
  await_released();
  {
    std::lock_guard lock(store->mutex);
    store->entries[a_txt].data = "alpha, theirs";
    ++store->entries[a_txt].version;
    store->touch(a_txt);
  }
  signal_working_set();
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 1; }));
  std::lock_guard lock(store->mutex);
  ASSERT_EQ(store->modify_bases.size(), 1u);
  EXPECT_EQ(store->modify_bases[0], bytes_of(a_txt + "@1"));
  EXPECT_EQ(store->entries[a_txt].data, "alpha, mine");
}

TEST_F(FuseMountTest, AFailedHandOverIsKeptAndTriedAgainThenSentAfterARestart) {
  {
    std::lock_guard lock(store->mutex);
    store->fail_modifies = 2;
  }
  ASSERT_EQ(sh("printf changed > " + (mnt / "b.txt").string()).status, 0);
  await_released();
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 1; }));
  EXPECT_TRUE(logged("\"b.txt\" not saved"));
  EXPECT_EQ(front->unsent(), 1);
  timer->advance(999ms);
  EXPECT_EQ(front->hand_overs_done(), 1);
  timer->advance(1ms);  // the first pause
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 2; }));
  timer->advance(1999ms);
  EXPECT_EQ(front->hand_overs_done(), 2);
  timer->advance(1ms);  // doubled
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 3; }));
  EXPECT_EQ(data_of(b_txt), "changed");
  EXPECT_EQ(front->unsent(), 0);

  // A truncate is a change of contents (of the whole file, fetched
  // first); a mode and times are kept here.
  ASSERT_EQ(run({"truncate", "-s", "2", (mnt / "Docs" / "a.txt").string()}).status, 0);
  ASSERT_EQ(::chmod((mnt / "Docs" / "a.txt").c_str(), 0640), 0);
  EXPECT_EQ(ostravane_testing::file_mode(mnt / "Docs" / "a.txt"), 0640u);
  {
    // Only the times (touch would open the file for writing).
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (mnt / "Docs" / "a.txt").c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat((mnt / "Docs" / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  }
  await_released();
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 4; }));
  EXPECT_EQ(data_of(a_txt), "al");

  // A copy not handed over when the mount ends is kept and sent at the
  // next start, shown in its folder until then.
  ASSERT_EQ(sh("printf unsent > " + (mnt / "Docs" / "late.txt").string()).status, 0);
  front.reset();
  EXPECT_TRUE(logged("\"Docs/late.txt\" is not sent yet"));
  EXPECT_EQ(id_named("late.txt"), "");
  mount_it();
  EXPECT_EQ(run({"ls", (mnt / "Docs" / "late.txt").string()}).status, 0);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 1; }));
  EXPECT_EQ(data_of(id_named("late.txt")), "unsent");
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "late.txt").string()}).out, "unsent");
  EXPECT_EQ(front->unsent(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "copies" / "unsent"));
}

TEST_F(FuseMountTest, MovesRemovesAndRefusesToRemoveAFolderWithChildren) {
  ASSERT_EQ(run({"mv", (mnt / "b.txt").string(), (mnt / "Docs" / "c.txt").string()}).status, 0);
  {
    std::lock_guard lock(store->mutex);
    EXPECT_EQ(store->entries[b_txt].parent, docs);
    EXPECT_EQ(store->entries[b_txt].name, "c.txt");
  }
  EXPECT_EQ(run({"ls", "-1", (mnt / "Docs").string()}).out, "a.txt\nc.txt\n");

  // Not onto an existing name when asked not to replace.
  EXPECT_NE(::renameat2(AT_FDCWD, (mnt / "Docs" / "c.txt").c_str(), AT_FDCWD,
                        (mnt / "Docs" / "a.txt").c_str(), RENAME_NOREPLACE),
            0);
  EXPECT_EQ(errno, EEXIST);

  ASSERT_EQ(run({"rm", (mnt / "Docs" / "c.txt").string()}).status, 0);
  EXPECT_TRUE(called("delete " + b_txt));
  EXPECT_EQ(data_of(b_txt), "<none>");

  EXPECT_NE(::rmdir((mnt / "Docs").c_str()), 0);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_FALSE(called("delete " + docs));

  ASSERT_EQ(::mkdir((mnt / "Empty").c_str(), 0755), 0);
  EXPECT_EQ(::rmdir((mnt / "Empty").c_str()), 0);
  EXPECT_TRUE(called("delete " + id_named("Empty")) || id_named("Empty").empty());
  EXPECT_EQ(run({"ls", "-1", mnt.string()}).out, "Docs\n");
}

TEST_F(FuseMountTest, ARemoteChangeIsReadAfterTheSignal) {
  signal_working_set();  // the anchor the next change is enumerated from
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).out, "alpha");
  EXPECT_EQ(run({"ls", "-1", mnt.string()}).out, "Docs\nb.txt\n");
  const int open_before = ::open((mnt / "Docs" / "a.txt").c_str(), O_RDONLY);
  ASSERT_GE(open_before, 0);
  {
    // Another device saves the file longer, adds one and deletes one.
    std::lock_guard lock(store->mutex);
    store->entries[a_txt].data = "omega, longer";
    ++store->entries[a_txt].version;
    store->touch(a_txt);
    store->entries.erase(b_txt);
    store->touch(b_txt);
  }
  add("", "new.txt", false, "fresh");
  {
    // The space's own folder changes too (the extension reports it when
    // its children come and go): it stays the mount, no entry in it.
    std::lock_guard lock(store->mutex);
    store->entries[ItemIdentifier::root_container().text()] = Entry{"", "Team", true};
    store->touch(ItemIdentifier::root_container().text());
  }
  signal_working_set();
  // A file open before the change still reads the bytes it opened.
  char old_bytes[16] = {};
  EXPECT_EQ(::pread(open_before, old_bytes, sizeof old_bytes, 0), 5);
  EXPECT_EQ(std::string(old_bytes), "alpha");
  ::close(open_before);
  // The next open reads the new bytes whole: the kernel forgot the size
  // that the old copy's shorter read left it with (read before any stat
  // could refresh it), and its pages.
  EXPECT_EQ(read_through(mnt / "Docs" / "a.txt"), "omega, longer");
  struct stat st {};
  ASSERT_EQ(::stat((mnt / "Docs" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 13);
  EXPECT_EQ(run({"ls", "-1", mnt.string()}).out, "Docs\nnew.txt\n");
  EXPECT_EQ(run({"cat", (mnt / "b.txt").string()}).status, 1);
  EXPECT_EQ(run({"cat", (mnt / "new.txt").string()}).out, "fresh");

  // A remote rename: the kernel forgets the old name it had looked up.
  {
    std::lock_guard lock(store->mutex);
    store->entries[a_txt].name = "z.txt";
    store->touch(a_txt);
  }
  signal_working_set();
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).status, 1);
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "z.txt").string()}).out, "omega, longer");

  // Changes the enumeration lost: after an expired anchor every folder is
  // listed anew.
  EXPECT_EQ(run({"ls", "-1", (mnt / "Docs").string()}).out, "z.txt\n");
  {
    std::lock_guard lock(store->mutex);
    store->entries["unseen"] = Entry{docs, "unseen.txt", false, "quiet"};
    store->expire_anchor = true;
  }
  signal_working_set();
  EXPECT_EQ(run({"ls", "-1", (mnt / "Docs").string()}).out, "unseen.txt\nz.txt\n");
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "unseen.txt").string()}).out, "quiet");
}

// Every entry tells where it is through three read-only attributes, from
// the front end's own table.
TEST_F(FuseMountTest, EachEntryTellsItsSpaceItemAndWhetherItsContentIsHere) {
  signal_working_set();  // the anchor the change below is enumerated from
  const auto value = [](const fs::path& path, const char* name) -> std::string {
    char buf[300];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? "errno " + std::to_string(errno) : std::string(buf, static_cast<std::size_t>(n));
  };
  const fs::path file = mnt / "Docs" / "a.txt";
  const struct {
    fs::path path;
    std::string item;
  } entries[] = {{file, a_txt}, {mnt / "Docs", docs}, {mnt, ".root-container"}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.path.string());
    EXPECT_EQ(value(e.path, "user.ostravane.domain"), "space-1");
    EXPECT_EQ(value(e.path, "user.ostravane.item"), e.item);
    EXPECT_EQ(value(e.path, "user.ostravane.content"), "remote");
    char names[200];
    const ssize_t n = ::listxattr(e.path.c_str(), names, sizeof names);
    ASSERT_GT(n, 0);
    EXPECT_EQ(
        std::string(names, static_cast<std::size_t>(n)),
        std::string("user.ostravane.domain\0user.ostravane.item\0user.ostravane.content\0", 65));
    EXPECT_EQ(::listxattr(e.path.c_str(), nullptr, 0), 65);
  }
  // A buffer too small for the value.
  char small[3];
  EXPECT_EQ(::getxattr(file.c_str(), "user.ostravane.item", small, sizeof small), -1);
  EXPECT_EQ(errno, ERANGE);

  // Fetched whole: current; changed elsewhere: remote again.
  EXPECT_EQ(run({"cat", file.string()}).out, "alpha");
  EXPECT_EQ(value(file, "user.ostravane.content"), "current");
  EXPECT_EQ(XattrFileLocations().identify(file), (FileLocation{"space-1", a_txt, true}));
  {
    std::lock_guard lock(store->mutex);
    store->entries[a_txt].data = "omega";
    ++store->entries[a_txt].version;
    store->touch(a_txt);
  }
  signal_working_set();
  EXPECT_EQ(value(file, "user.ostravane.content"), "remote");
  EXPECT_EQ(XattrFileLocations().identify(file), (FileLocation{"space-1", a_txt, false}));

  // Ours can be neither set nor removed; others are not kept.
  EXPECT_EQ(::setxattr(file.c_str(), "user.ostravane.item", "x", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::removexattr(file.c_str(), "user.ostravane.content"), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(value(file, "user.ostravane.item"), a_txt);
  EXPECT_EQ(::setxattr(file.c_str(), "user.other", "x", 1, 0), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_EQ(value(file, "user.other"), "errno " + std::to_string(EOPNOTSUPP));
  // Nothing of this went to the extension.
  for (const auto& call : calls()) EXPECT_FALSE(call.starts_with("modify")) << call;
}

// Names are found through each folder's index of its children: every way
// the children change (renames here and remote, deletions, new files in a
// freed name, a relisting) leaves each name finding the item it shows.
TEST_F(FuseMountTest, NamesFindTheirItemsThroughRenamesDeletionsAndRelisting) {
  constexpr int kMany = 1500;
  const std::string many = add("", "Many", true);
  std::vector<std::string> ids;
  for (int i = 0; i < kMany; ++i) {
    ids.push_back(add(many, "f" + std::to_string(i), false, std::to_string(i)));
  }
  const fs::path dir = mnt / "Many";
  const auto contents = [&](const std::string& name) {
    auto cat = run({"cat", (dir / name).string()});
    return cat.status == 0 ? cat.out : "<" + std::to_string(cat.status) + ">";
  };
  // Every child looked up by name (stat looks each one up).
  auto sizes = run(
      {"sh", "-c", "cd " + dir.string() + " && stat -c %s * | awk '{s+=$1} END {print NR, s}'"});
  ASSERT_EQ(sizes.status, 0);
  std::size_t bytes = 0;
  for (int i = 0; i < kMany; ++i) bytes += std::to_string(i).size();
  EXPECT_EQ(sizes.out, std::to_string(kMany) + " " + std::to_string(bytes) + "\n");
  signal_working_set();  // the anchor the remote changes are enumerated from

  // Here: a rename within the folder, one onto an existing name, a move out
  // and a deletion; then new files in the freed names.
  ASSERT_EQ(run({"mv", (dir / "f1").string(), (dir / "g1").string()}).status, 0);
  ASSERT_EQ(run({"mv", (dir / "f2").string(), (dir / "f3").string()}).status, 0);
  ASSERT_EQ(run({"mv", (dir / "f4").string(), (mnt / "Docs" / "f4").string()}).status, 0);
  ASSERT_EQ(run({"rm", (dir / "f5").string()}).status, 0);
  ASSERT_EQ(sh("printf one > " + (dir / "f1").string() + " && printf five > " +
               (dir / "f5").string() + " && printf two > " + (dir / "f2").string())
                .status,
            0);
  // Remote: two items swap their names, one is renamed, one is deleted and
  // one is added under its name.
  {
    std::lock_guard lock(store->mutex);
    store->entries[ids[10]].name = "swap";
    store->touch(ids[10]);
    store->entries[ids[11]].name = "f10";
    store->touch(ids[11]);
    store->entries[ids[12]].name = "r12";
    store->touch(ids[12]);
    store->entries.erase(ids[13]);
    store->touch(ids[13]);
  }
  add(many, "f13", false, "thirteen, again");
  signal_working_set();

  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"g1", "1"},    {"f1", "one"},     {"f2", "two"}, {"f3", "2"},
      {"f4", "<1>"},  {"f5", "five"},    {"f10", "11"}, {"f11", "<1>"},
      {"swap", "10"}, {"f12", "<1>"},    {"r12", "12"}, {"f13", "thirteen, again"},
      {"f14", "14"},  {"f1499", "1499"},
  };
  for (const auto& c : cases) EXPECT_EQ(contents(c.name), c.expected) << c.name;
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "f4").string()}).out, "4");
  // A name taken is refused, a freed one is free.
  EXPECT_EQ(::mkdir((dir / "g1").c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::mkdir((dir / "f11").c_str(), 0755), 0);
  auto count = run({"sh", "-c", "ls -1 " + dir.string() + " | wc -l"});
  // Less f3 (replaced), f4 (moved out) and f5 (deleted); plus the three
  // new files and the folder.
  EXPECT_EQ(count.out, std::to_string(kMany + 1) + "\n");

  // The new files handed over, then everything listed anew after an
  // expired anchor, from the extension's names alone.
  await_released(3);
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 3; }));
  {
    std::lock_guard lock(store->mutex);
    std::swap(store->entries[ids[20]].name, store->entries[ids[21]].name);
    store->entries.erase(ids[22]);
    store->expire_anchor = true;
  }
  signal_working_set();
  EXPECT_EQ(contents("f20"), "21");
  EXPECT_EQ(contents("f21"), "20");
  EXPECT_EQ(contents("f22"), "<1>");
  EXPECT_EQ(contents("f1"), "one");
  auto listed = run({"ls", "-1", dir.string()});
  std::set<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(names.insert(line).second) << line;
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kMany));
  EXPECT_TRUE(names.contains("swap") && names.contains("r12") && names.contains("f11"));
  EXPECT_FALSE(names.contains("f22") || names.contains("f12") || names.contains("f4"));
}

// An open folder reads on with the children it was opened with while they
// change under it and the folder is listed anew.
TEST_F(FuseMountTest, AnOpenFolderReadsOnAsItWasOpenedWhileItsChildrenChange) {
  const std::string box = add("", "Box", true);
  std::vector<std::string> ids;
  std::multiset<std::string> at_open = {".", ".."};
  for (int i = 0; i < 24; ++i) {
    const std::string name = "a child with a name longer than a short string " + std::to_string(i);
    ids.push_back(add(box, name, false, "x"));
    at_open.insert(name);
  }
  signal_working_set();  // the anchor the remote changes are enumerated from
  const int fd = ::open((mnt / "Box").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::multiset<std::string> read;
  // A few entries at a time: each read is a request of its own.
  const auto read_some = [&] {
    alignas(dirent64) char buf[256];
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      read.insert(d->d_name);
      at += d->d_reclen;
    }
    return n;
  };
  ASSERT_GT(read_some(), 0);
  {
    std::lock_guard lock(store->mutex);
    store->entries[ids[20]].name = "renamed";
    store->touch(ids[20]);
    store->entries.erase(ids[21]);
    store->touch(ids[21]);
  }
  add(box, "added", false, "y");
  signal_working_set();
  const auto shown = run({"ls", "-1", (mnt / "Box").string()}).out;
  EXPECT_NE(shown.find("renamed\n"), std::string::npos) << shown;
  ASSERT_GT(read_some(), 0);
  {
    std::lock_guard lock(store->mutex);
    store->entries[ids[22]].name = "renamed again";
    store->expire_anchor = true;
  }
  signal_working_set();
  EXPECT_NE(run({"ls", "-1", (mnt / "Box").string()}).out.find("renamed again\n"),
            std::string::npos);
  while (read_some() > 0) {
  }
  ::close(fd);
  EXPECT_EQ(read, at_open);
}

TEST_F(FuseMountTest, InterruptingAReadOfAHeldDownloadCancelsIt) {
  {
    std::lock_guard lock(store->mutex);
    store->hold = a_txt;
  }
  const pid_t pid = spawn({"cat", (mnt / "Docs" / "a.txt").string()}, -1);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return store->held == 1; }));
  ::kill(pid, SIGINT);
  EXPECT_EQ(reap(pid), 128 + SIGINT);
  ASSERT_TRUE(eventually([&] { return store->cancelled == 1; }));
  // The mount still answers, and the next open fetches anew.
  {
    std::lock_guard lock(store->mutex);
    store->hold.clear();
  }
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).out, "alpha");
}

// Every kind of request that needs the extension is answered, with EIO,
// when the extension fails it, never left waiting; and the same request
// succeeds once the extension answers again.
TEST_F(FuseMountTest, EveryKindOfRequestTheExtensionFailsIsAnsweredWithEio) {
  constexpr std::uint64_t kBig = FuseFrontEnd::kWindow + 100;
  {
    std::lock_guard lock(store->mutex);
    store->entries[store->add("", "big.bin", false)].pattern_size = kBig;
  }
  add("", "Unlisted", true);
  add("", "Unlooked", true);
  add("", "Gone", true);
  add("", "old.txt", false, "to rename");
  add("", "doomed.txt", false, "to remove");
  const auto err = [](int result) { return result < 0 ? errno : 0; };
  const fs::path m = mnt;
  const struct {
    const char* request;
    const char* fails;
    std::function<int()> act;
    int then = 0;  // once the extension answers
  } cases[] = {
      {"opendir of a folder not listed", "list",
       [&] {
         DIR* d = ::opendir((m / "Unlisted").c_str());
         if (!d) return errno;
         ::closedir(d);
         return 0;
       }},
      {"lookup in a folder not listed", "list",
       [&] {
         struct stat st {};
         return err(::stat((m / "Unlooked" / "x").c_str(), &st));
       },
       ENOENT},
      {"open of a file not local", "fetch",
       [&] {
         const int fd = ::open((m / "b.txt").c_str(), O_RDONLY);
         if (fd < 0) return errno;
         ::close(fd);
         return 0;
       }},
      {"truncate of a file not local", "fetch",
       [&] { return err(::truncate((m / "Docs" / "a.txt").c_str(), 2)); }},
      {"read of a window not local", "partial",
       [&] {
         const int fd = ::open((m / "big.bin").c_str(), O_RDONLY);
         if (fd < 0) return errno;
         char c;
         const int e = err(static_cast<int>(::pread(fd, &c, 1, 0)));
         ::close(fd);
         return e;
       }},
      {"mkdir", "create", [&] { return err(::mkdir((m / "New").c_str(), 0755)); }},
      {"rename", "modify",
       [&] { return err(::rename((m / "old.txt").c_str(), (m / "new.txt").c_str())); }},
      {"unlink", "delete", [&] { return err(::unlink((m / "doomed.txt").c_str())); }},
      {"rmdir", "delete", [&] { return err(::rmdir((m / "Gone").c_str())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    {
      std::lock_guard lock(store->mutex);
      store->failing = {c.fails};
    }
    auto failed = std::async(std::launch::async, c.act);
    ASSERT_EQ(failed.wait_for(20s), std::future_status::ready) << "no answer";
    EXPECT_EQ(failed.get(), EIO);
    {
      std::lock_guard lock(store->mutex);
      store->failing.clear();
    }
    EXPECT_EQ(c.act(), c.then);
  }
}

// A fetch that started while the mount knew a new file but not yet its
// first version ends after that version's change was applied: the file is
// served with the newer bytes and size, never put back at the older item.
TEST_F(FuseMountTest, AFetchOvertakenByAChangeNeverPutsTheOlderItemBack) {
  signal_working_set();
  const std::string fresh = add("", "fresh.txt", false);  // made empty first
  signal_working_set();
  struct stat st {};
  ASSERT_EQ(::stat((mnt / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  {
    std::lock_guard lock(store->mutex);
    store->hold = fresh;
  }
  auto cat = std::async(std::launch::async, [&] {
    return run({"cat", (mnt / "fresh.txt").string()});
  });
  ASSERT_TRUE(eventually([&] { return store->held == 1; }));
  {
    // Its first version lands while the fetch of the empty state is out.
    std::lock_guard lock(store->mutex);
    store->entries[fresh].data = "the first version";
    ++store->entries[fresh].version;
    store->touch(fresh);
    store->hold.clear();
  }
  signal_working_set();
  std::function<void()> let_go;
  {
    std::lock_guard lock(store->mutex);
    let_go = std::exchange(store->let_go, nullptr);
  }
  ASSERT_TRUE(let_go);
  let_go();  // the older item and its empty contents
  const Ran ran = cat.get();
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "the first version");
  ASSERT_EQ(::stat((mnt / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 17);
  EXPECT_EQ(run({"cat", (mnt / "fresh.txt").string()}).out, "the first version");
}

// --- Names and copies a run before left ---

int errno_after(int result) { return result == 0 ? 0 : errno; }
int create_errno(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}
int count_of(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// A name the service cannot take is refused when it is written, never
// accepted and lost at the hand-over; one it can take is made.
TEST_F(FuseMountTest, NamesTheServiceCannotTakeAreRefusedWhenWritten) {
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &vfs), 0);
  EXPECT_EQ(vfs.f_namemax, 255u);
  const struct {
    const char* what;
    std::string name;
    int create;  // the errno of a new file, and of a new folder
    int mkdir;
  } cases[] = {
      {"not UTF-8", "\xff\xfe", EILSEQ, EILSEQ},
      {"an ill-formed three-byte sequence", "bad\xe2\x28\xa1.txt", EILSEQ, EILSEQ},
      {"a surrogate", "\xed\xa0\x80", EILSEQ, EILSEQ},
      {"255 bytes", std::string(255, 'm'), 0, 0},
      {"256 bytes", std::string(256, 'm'), ENAMETOOLONG, ENAMETOOLONG},
      {"1,025 bytes", std::string(1025, 'm'), ENAMETOOLONG, ENAMETOOLONG},
      {"..", "..", EEXIST, EEXIST},  // the kernel's own answers
      {"a newline", "two\nlines", 0, 0},
  };
  for (const auto& c : cases) {
    // The file in the mount's folder, the folder in Docs: one name each.
    EXPECT_EQ(create_errno(mnt / c.name), c.create) << c.what;
    EXPECT_EQ(errno_after(::mkdir((mnt / "Docs" / c.name).c_str(), 0755)), c.mkdir) << c.what;
    if (c.create == 0 || c.name == "..") continue;
    // Nor made by a rename or a link.
    EXPECT_EQ(errno_after(::rename((mnt / "b.txt").c_str(), (mnt / c.name).c_str())), c.create)
        << c.what;
    EXPECT_EQ(errno_after(::symlink("b.txt", (mnt / c.name).c_str())), c.create) << c.what;
    EXPECT_EQ(errno_after(::link((mnt / "b.txt").c_str(), (mnt / c.name).c_str())), c.create)
        << c.what;
  }
  await_released(2);
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 2; }));
  const auto all = calls();
  for (const auto& c : cases) {
    // A made name reaches the service twice (the file and the folder); a
    // refused one never.
    EXPECT_EQ(count_of(all, "create " + c.name), c.create == 0 ? 2 : 0) << c.what;
  }
  EXPECT_EQ(data_of(b_txt), "bravo");
  EXPECT_EQ(run({"ls", (mnt / "b.txt").string()}).status, 0);
}

// A teammate's name the kernel cannot list shows under its item's encoded
// identifier, and the folder still lists.
TEST_F(FuseMountTest, ATeammatesNameTheKernelCannotListShowsUnderASubstitute) {
  std::string ten_thousand;
  for (int i = 0; i < 10000; ++i) ten_thousand += "\xc3\xa9";  // é
  const std::string box = add("", "Box", true);
  const std::string huge = add(box, ten_thousand, false, "ten thousand");
  const std::string long_one = add(box, std::string(300, 'y'), false, "three hundred");
  const std::string dots = add(box, "..", false, "dots");
  const std::string plain = add(box, "plain.txt", false, "plain");
  signal_working_set();  // the anchor the rename below is enumerated from

  const auto listed = [&] {
    auto ls = run({"ls", "-1", (mnt / "Box").string()});
    std::set<std::string> names;
    std::istringstream lines(ls.out);
    for (std::string line; std::getline(lines, line);) names.insert(line);
    return std::pair(ls.status, names);
  };
  EXPECT_EQ(listed(), std::pair(0, std::set<std::string>{huge, long_one, dots, "plain.txt"}));
  EXPECT_EQ(run({"cat", (mnt / "Box" / huge).string()}).out, "ten thousand");
  EXPECT_EQ(run({"cat", (mnt / "Box" / long_one).string()}).out, "three hundred");

  // Renamed by a teammate to a name over the limit: listed under its
  // substitute after the change.
  {
    std::lock_guard lock(store->mutex);
    store->entries[plain].name = std::string(256, 'z');
    store->touch(plain);
  }
  signal_working_set();
  EXPECT_EQ(listed(), std::pair(0, std::set<std::string>{huge, long_one, dots, plain}));
  // Renamed here to a name it can have, it shows under that.
  ASSERT_EQ(::rename((mnt / "Box" / huge).c_str(), (mnt / "Box" / "short.txt").c_str()), 0);
  {
    std::lock_guard lock(store->mutex);
    EXPECT_EQ(store->entries[huge].name, "short.txt");
  }
  EXPECT_EQ(run({"cat", (mnt / "Box" / "short.txt").string()}).out, "ten thousand");
}

// What a run left in its copies folder: a copy whose hand-over landed just
// before that run ended is not sent again, one that did not land is shown
// and sent; a damaged record and an older version's copy are kept aside.
TEST_F(FuseMountTest, CopiesARunLeftAreSentOnceAndDamagedOnesKeptAside) {
  const fs::path copies = dir.path() / "copies";
  const fs::path aside = dir.path() / "aside";
  ASSERT_EQ(sh("printf once > " + (mnt / "Docs" / "landed.txt").string() +
               " && printf 'bravo, changed' > " + (mnt / "b.txt").string())
                .status,
            0);
  await_released(2);
  // What a run killed here would leave: the two copies and their records.
  fs::create_directories(aside);
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(copies)) {
    if (!entry.is_regular_file()) continue;
    fs::copy_file(entry.path(), aside / entry.path().filename());
    if (entry.path().extension() == ".record") records.push_back(entry.path().filename());
  }
  ASSERT_EQ(records.size(), 2u);
  timer->advance(2000ms);
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 2; }));
  ASSERT_EQ(data_of(b_txt), "bravo, changed");
  // Then a file not handed over before a clean stop.
  ASSERT_EQ(sh("printf later > " + (mnt / "Docs" / "pending.txt").string()).status, 0);
  front.reset();

  // The run's leftovers back in place, with a damaged record and a copy
  // of an older version.
  for (const auto& entry : fs::directory_iterator(aside)) {
    fs::copy_file(entry.path(), copies / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
  std::string damaged = ostravane_testing::read_file(aside / records[0]);
  damaged[damaged.find("name ") + 5] ^= 1;
  ostravane_testing::write_file(copies / "c-0123456789abcdef.record", damaged);
  ostravane_testing::write_file(copies / "c-0123456789abcdef", "damaged record");
  ostravane_testing::write_file(copies / "c7", "older");
  ostravane_testing::write_file(copies / "h8", "a snapshot");
  ostravane_testing::write_file(copies / "c-fedcba9876543210", "fetched, no record");

  mount_it();
  // Shown until sent (not opened here: an open would hold its hand-over
  // until the release's pause), then sent once; what landed is not sent
  // again.
  EXPECT_EQ(run({"ls", "-1", (mnt / "Docs").string()}).out, "a.txt\nlanded.txt\npending.txt\n");
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 3; }));
  EXPECT_EQ(front->unsent(), 0);
  EXPECT_EQ(data_of(id_named("pending.txt")), "later");
  const auto all = calls();
  EXPECT_EQ(count_of(all, "create landed.txt"), 1);
  EXPECT_EQ(count_of(all, "create pending.txt"), 1);
  EXPECT_EQ(count_of(all, "modify " + b_txt), 1);
  EXPECT_EQ(data_of(b_txt), "bravo, changed");
  EXPECT_EQ(run({"ls", "-1", (mnt / "Docs").string()}).out, "a.txt\nlanded.txt\npending.txt\n");
  EXPECT_EQ(run({"cat", (mnt / "Docs" / "pending.txt").string()}).out, "later");

  // Kept aside, never deleted, each named in the log.
  const fs::path unsent = copies / "unsent";
  EXPECT_EQ(ostravane_testing::read_file(unsent / "c-0123456789abcdef"), "damaged record");
  EXPECT_EQ(ostravane_testing::read_file(unsent / "c-0123456789abcdef.record"), damaged);
  EXPECT_EQ(ostravane_testing::read_file(unsent / "c7"), "older");
  EXPECT_TRUE(logged("kept c-0123456789abcdef aside as " +
                     (unsent / "c-0123456789abcdef").string() + ": its record is damaged"));
  EXPECT_TRUE(logged("kept c7 aside"));
  // Nothing else is left to send or keep.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(copies)) {
    if (entry.is_regular_file()) left.insert(entry.path().extension().string());
  }
  EXPECT_FALSE(left.contains(".record"));
  EXPECT_FALSE(fs::exists(copies / "h8"));
  EXPECT_FALSE(fs::exists(copies / "c-fedcba9876543210"));
}

// An editor's save (a new file renamed onto the one it replaces) is
// recorded as a change of that file before the rename answers: a run ended
// right after it sends the change, not a new file of the temporary name.
TEST_F(FuseMountTest, ASaveRenamedOntoItsFileIsRecordedAsItsChangeBeforeTheRenameAnswers) {
  const fs::path copies = dir.path() / "copies";
  const fs::path aside = dir.path() / "aside";
  ASSERT_EQ(run({"cat", (mnt / "Docs" / "a.txt").string()}).out, "alpha");
  ASSERT_EQ(sh("printf saved > " + (mnt / "Docs" / ".a.txt.swp").string() + " && mv " +
               (mnt / "Docs" / ".a.txt.swp").string() + " " + (mnt / "Docs" / "a.txt").string())
                .status,
            0);
  // What a run killed here would leave.
  fs::create_directories(aside);
  for (const auto& entry : fs::directory_iterator(copies)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), aside / entry.path().filename());
  }
  front.reset();
  fs::remove_all(copies);
  fs::rename(aside, copies);
  EXPECT_EQ(data_of(a_txt), "alpha");

  mount_it();
  ASSERT_TRUE(eventually([&] { return front->hand_overs_done() == 1; }));
  EXPECT_EQ(data_of(a_txt), "saved");
  EXPECT_FALSE(called("create .a.txt.swp"));
  EXPECT_EQ(run({"ls", "-1a", (mnt / "Docs").string()}).out, ".\n..\na.txt\n");
}

}  // namespace
