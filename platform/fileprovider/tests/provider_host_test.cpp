/*
 * Runs a ProviderHost against an extension whose answers are closures set by the tests, then
 * checks the files on disk, the stored anchors, the errors and the recorded breaches of the
 * calling rules. A test fills a hook in the shared Script and calls the host or the manager; the
 * host calls the scripted extension, which forwards to the hook, and the hook answers through an
 * observer or a completion. The fixture starts a host over a temporary directory with one domain
 * added, and its teardown fails a test that left an unexpected breach. A hook has to be set before
 * the call that reaches it. The tests at the end do without the fixture: one lets its host go
 * halfway, the others check two timers alone.
 */
#include "ostravane_platform/provider_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/umask.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostravane_platform;

// --- A scripted extension: each call does what the test's hook says. ---

struct Script {
  // The hooks start empty, apart from thumbnails, and calling an empty std::function throws
  // std::bad_function_call. The anchor hook is the one tested before it is called. Hooks are
  // looked up at the moment of the call, so a test can replace one between two calls to the same
  // extension.
  std::function<void(const ItemIdentifier&, std::shared_ptr<EnumerationObserver>, Page)> items;
  std::function<void(const ItemIdentifier&, std::shared_ptr<ChangeObserver>, SyncAnchor)> changes;
  std::function<std::optional<SyncAnchor>(const ItemIdentifier&)> anchor;
  std::function<void(const ItemIdentifier&, Completion<ItemPtr>)> item;
  std::function<void(const ItemIdentifier&, Completion<FetchedContents>)> fetch;
  std::function<void(ItemPtr, Completion<ItemResult>)> create;
  std::function<void(ItemPtr, const ItemVersion&, Completion<ItemResult>)> modify;
  std::function<void(const ItemIdentifier&, const ItemVersion&, Completion<void>)> remove;
  std::function<void(const ItemIdentifier&, ByteRange, Completion<PartialContents>)> partial;
  std::optional<std::filesystem::path> offered;  // the last partial fetch's destination
  // Answers each identifier with two bytes, then completes; a test may
  // answer otherwise.
  std::function<void(const std::vector<ItemIdentifier>&,
                     std::function<void(const ItemIdentifier&, std::optional<Bytes>,
                                        std::optional<ProviderError>)>,
                     std::function<void(std::optional<ProviderError>)>)>
      thumbnails = [](const auto& ids, auto per_thumbnail, auto completion) {
        for (const auto& id : ids) per_thumbnail(id, Bytes{1, 2}, std::nullopt);
        completion(std::nullopt);
      };
  // Atomic because the extension can be called on a thread other than the test's, as the signal
  // test below checks.
  std::atomic<int> invalidated{0};
  std::atomic<int> anchors_asked{0};
};

// Holds nothing but the shared script and the container it was made for. The container is passed
// to each hook, so one hook can answer differently for different folders.
class ScriptedEnumerator final : public Enumerator {
 public:
  ScriptedEnumerator(std::shared_ptr<Script> script, ItemIdentifier container)
      : script_(std::move(script)), container_(std::move(container)) {}
  void invalidate() override {}
  void enumerate_items(std::shared_ptr<EnumerationObserver> observer, Page page) override {
    script_->items(container_, std::move(observer), std::move(page));
  }
  void enumerate_changes(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override {
    script_->changes(container_, std::move(observer), std::move(anchor));
  }
  // Counts the question before answering, so a test can tell a host that reused its stored anchor
  // from one that asked again. Without an anchor hook the answer is nullopt.
  void current_sync_anchor(std::function<void(std::optional<SyncAnchor>)> completion) override {
    ++script_->anchors_asked;
    completion(script_->anchor ? script_->anchor(container_) : std::nullopt);
  }

 private:
  std::shared_ptr<Script> script_;
  ItemIdentifier container_;
};

// Forwards calls to the script's hooks. A hook runs before the Progress is returned, so an answer
// given inside the hook reaches the host before the host holds the Progress for that call.
class ScriptedExtension final : public ReplicatedExtension {
 public:
  explicit ScriptedExtension(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void invalidate() override { ++script_->invalidated; }
  // Makes a new enumerator for each request and reports no error, so a listing can fail only from
  // what the items or changes hook does afterwards.
  std::expected<std::shared_ptr<Enumerator>, ProviderError> enumerator(
      const ItemIdentifier& container, const Request&) override {
    return std::make_shared<ScriptedEnumerator>(script_, container);
  }
  std::shared_ptr<Progress> item(const ItemIdentifier& id, const Request&,
                                 Completion<ItemPtr> completion) override {
    script_->item(id, std::move(completion));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> fetch_contents(const ItemIdentifier& id,
                                           const std::optional<ItemVersion>&, const Request&,
                                           Completion<FetchedContents> completion) override {
    script_->fetch(id, std::move(completion));
    return std::make_shared<Progress>(1);
  }
  // The hook sees the template item alone; the fields, the contents path and the options are
  // dropped here, so a test of those would need a wider hook.
  std::shared_ptr<Progress> create_item(ItemPtr item, ItemFields, const std::optional<fs::path>&,
                                        CreateItemOptions, const Request&,
                                        Completion<ItemResult> completion) override {
    script_->create(std::move(item), std::move(completion));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> modify_item(ItemPtr item, const ItemVersion& base, ItemFields,
                                        const std::optional<fs::path>&, ModifyItemOptions,
                                        const Request&,
                                        Completion<ItemResult> completion) override {
    // The base version is passed by reference. A hook that wants it after returning has to copy
    // it, as the modify hook in the placeholder test does.
    script_->modify(std::move(item), base, std::move(completion));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> delete_item(const ItemIdentifier& id, const ItemVersion& base,
                                        DeleteItemOptions, const Request&,
                                        Completion<void> completion) override {
    script_->remove(id, base, std::move(completion));
    return std::make_shared<Progress>(1);
  }
  std::shared_ptr<Progress> fetch_thumbnails(
      const std::vector<ItemIdentifier>& ids, ImageSize,
      std::function<void(const ItemIdentifier&, std::optional<Bytes>, std::optional<ProviderError>)>
          per_thumbnail,
      std::function<void(std::optional<ProviderError>)> completion) override {
    script_->thumbnails(ids, std::move(per_thumbnail), std::move(completion));
    // The cast is needed because size() is unsigned and the braces-free constructor is given a
    // signed 64-bit count here.
    return std::make_shared<Progress>(static_cast<std::int64_t>(ids.size()));
  }
  std::shared_ptr<Progress> fetch_partial_contents(
      const ItemIdentifier& id, const std::optional<ItemVersion>&, const Request& request,
      ByteRange range, std::uint64_t, FetchContentsOptions,
      Completion<PartialContents> completion) override {
    // Stored before the hook runs, because a hook may read it to learn where to write. It is
    // overwritten on each call, with nullopt too, so it always speaks of the latest partial fetch
    // and not of an earlier one.
    script_->offered = request.partial_destination;
    script_->partial(id, range, std::move(completion));
    return std::make_shared<Progress>(1);
  }

 private:
  std::shared_ptr<Script> script_;
};

// --- Values ---

ItemPtr item_of(const std::string& id, const std::string& parent, const std::string& name,
                bool folder = false) {
  // An empty parent stands for the root. The content version is made of the identifier's own
  // bytes, so item "new" has version "new" whatever its name or parent: renaming or moving an item
  // through this helper leaves its version as it was.
  auto item = std::make_shared<BasicItem>();
  item->identifier = ItemIdentifier(id);
  item->parent = parent.empty() ? ItemIdentifier::root_container() : ItemIdentifier(parent);
  item->name = name;
  item->type = folder ? ContentType::folder() : ContentType::data();
  item->version.content_version = Bytes(id.begin(), id.end());
  return item;
}

// Eight bytes with n in the last one, so anchors with different n compare unequal, and a hook can
// get n back from bytes[7].
SyncAnchor anchor_of(std::uint8_t n) { return SyncAnchor{Bytes{0, 0, 0, 0, 0, 0, 0, n}}; }
Page page_of(std::uint8_t n) { return Page{Bytes{0, 0, 0, 0, 0, 0, 0, n}}; }

// Returns the whole file byte for byte. A file that cannot be opened also gives an empty string,
// so a comparison with "" would not tell a missing file from an empty one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary, so it is flushed and closed before the function returns. An existing
// file is truncated in place and stays the same file, which lets a descriptor opened earlier see
// the new text.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Waits for an asynchronous manager call's completion.
template <class T>
std::expected<T, ProviderError> await(
    const std::function<void(std::function<void(std::expected<T, ProviderError>)>)>& call) {
  // The promise lives on this stack frame and the callback refers to it, which holds because get()
  // does not return until the callback has set a value. A completion that is never called
  // therefore blocks the test, and a second call would be an error. It must not be used on the
  // thread that has to deliver the answer.
  std::promise<std::expected<T, ProviderError>> promise;
  auto future = promise.get_future();
  call([&promise](std::expected<T, ProviderError> r) { promise.set_value(std::move(r)); });
  return future.get();
}

const DomainIdentifier kSpace("space-1");
const ProviderError kNoSuchItem = ProviderError::file_provider(provider_error::kNoSuchItem);
const ProviderError kExpired = ProviderError::file_provider(provider_error::kSyncAnchorExpired);
// Expected in two cases: a domain the host does not hold, and a manager call made when no host is
// running.
const ProviderError kNotFound = ProviderError::file_provider(provider_error::kProviderNotFound);

// Gives each test its own host, rooted in its own directory, with the domain "space-1" added under
// the name "Team". The script's hooks are still empty at the end of SetUp, so starting the host
// and adding a domain must not call one that has no default.
class ProviderHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory hands the extension to the host and keeps a weak pointer, so the fixture does
    // not prolong its life and a test can see when the host has let it go.
    host = ProviderHost::start({dir.path(), [this](const Domain& d) {
                                  domains_made.push_back(d);
                                  auto ext = std::make_shared<ScriptedExtension>(script);
                                  last_extension = ext;
                                  return ext;
                                }});
    ASSERT_TRUE(add({kSpace, "Team"}));
    // The display name is left empty on purpose: the domain was added as "Team", and the lookup
    // has to find it by identifier.
    manager = ProviderManager::for_domain({kSpace, ""});
    ASSERT_TRUE(manager);
  }
  void TearDown() override {
    // Unless a test sets breaches_expected, one breach recorded at any point fails it, even if the
    // call that caused it returned the right result.
    if (!breaches_expected) {
      EXPECT_EQ(host->breaches(), std::vector<std::string>{});
    }
  }

  // Blocks until the manager has answered, so the domain d, taken by reference, outlives the call.
  std::expected<void, ProviderError> add(const Domain& d) {
    return await<void>([&](auto done) { ProviderManager::add(d, done); });
  }
  std::expected<std::vector<Domain>, ProviderError> domains() {
    return await<std::vector<Domain>>([](auto done) { ProviderManager::get_domains(done); });
  }
  // Asks through the manager kept from SetUp, not through the host, so it also shows what an old
  // manager answers once its domain has been removed.
  std::expected<fs::path, ProviderError> visible(const ItemIdentifier& id) {
    return await<fs::path>([&](auto done) { manager->user_visible_url(id, done); });
  }
  fs::path folder() const { return host->domain_folder(kSpace); }

  // The root lists these items in one page.
  void root_holds(std::vector<ItemPtr> children) {
    // The container and the page are ignored, so the same children are given for whichever
    // container is listed; some tests use this to list the folder "d". The children are copied
    // into the hook because it outlives this call.
    script->items = [children](const ItemIdentifier&, std::shared_ptr<EnumerationObserver> o,
                               Page) {
      o->did_enumerate(children);
      o->finish_enumerating(std::nullopt);
    };
  }

  // The order of these members matters. They are destroyed in reverse, so the manager and the
  // fixture's hold on the host go first, while the directory, the script and what the factory
  // writes to still exist.
  ostravane_testing::TempDir dir;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::vector<Domain> domains_made;
  std::weak_ptr<ScriptedExtension> last_extension;
  std::shared_ptr<ProviderHost> host;
  std::shared_ptr<ProviderManager> manager;
  bool breaches_expected = false;
};

// Three pages follow one another: the initial page hands out token 2, page 2 hands out token 3,
// and the third ends the listing with nullopt. The four items come from pages of two, one and one.
TEST_F(ProviderHostTest, ListsPageByPagePassingEachTokenBack) {
  std::vector<Page> pages;
  script->items = [&](const ItemIdentifier& container, std::shared_ptr<EnumerationObserver> o,
                      Page page) {
    EXPECT_TRUE(container.is_root());
    pages.push_back(page);
    if (page.is_initial()) {
      o->did_enumerate({item_of("a", "", "a.txt"), item_of("d", "", "docs", true)});
      o->finish_enumerating(page_of(2));
    } else if (page == page_of(2)) {
      // The parent of "b" is the folder "d", which came on the page before, so a listing of the
      // root can bring items that lie deeper than the root's own children. The file is expected at
      // docs/b.txt.
      o->did_enumerate({item_of("b", "d", "b.txt")});
      o->finish_enumerating(page_of(3));
    } else {
      o->did_enumerate({item_of("c", "", "c.txt")});
      o->finish_enumerating(std::nullopt);
    }
  };
  auto listed = host->list(kSpace, ItemIdentifier::root_container());
  ASSERT_TRUE(listed) << listed.error().describe();
  EXPECT_EQ(listed->size(), 4u);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], Page::initial_sorted_by_name());
  EXPECT_EQ(pages[1], page_of(2));
  EXPECT_EQ(pages[2], page_of(3));
  EXPECT_TRUE(fs::is_regular_file(folder() / "a.txt"));
  EXPECT_TRUE(fs::is_directory(folder() / "docs"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "docs" / "b.txt"));
  // One extension served all three pages; the same count after the second listing shows that the
  // domain keeps using it.
  EXPECT_EQ(host->extensions_made(), 1);

  // Listed again without "c": the root's child goes, the folder's stays.
  root_holds({item_of("a", "", "a.txt"), item_of("d", "", "docs", true)});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  EXPECT_FALSE(fs::exists(folder() / "c.txt"));
  // Both sides are checked, the file on disk and the host's record of the item, since dropping one
  // without the other would leave them out of step.
  EXPECT_FALSE(host->known_item(kSpace, ItemIdentifier("c")));
  EXPECT_TRUE(fs::exists(folder() / "docs" / "b.txt"));
  EXPECT_EQ(host->extensions_made(), 1);
}

// A listing of a folder drops the known children it lacks; one that brings
// all of them need not look further. What counts as a folder's child
// follows moves, deletions and an item listed twice.
TEST_F(ProviderHostTest, AFolderListedAgainDropsExactlyTheChildrenItLacks) {
  std::map<std::string, std::vector<ItemPtr>> listings;
  script->items = [&](const ItemIdentifier& container, std::shared_ptr<EnumerationObserver> o,
                      Page) {
    // The subscript adds an empty list for a container without an entry, so listing such a
    // container brings no children and is not an error.
    o->did_enumerate(listings[container.text()]);
    o->finish_enumerating(std::nullopt);
  };
  ItemPtr looked_up;
  script->item = [&](const ItemIdentifier&, Completion<ItemPtr> done) { done(looked_up); };
  // Sets what a container holds and lists it in one step, returning whether the listing succeeded.
  // The map entry stays for later listings until it is replaced.
  auto list = [&](const std::string& container, std::vector<ItemPtr> items) {
    listings[container] = std::move(items);
    return host
        ->list(kSpace,
               container.empty() ? ItemIdentifier::root_container() : ItemIdentifier(container))
        .has_value();
  };
  auto known = [&](const std::string& id) {
    return host->known_item(kSpace, ItemIdentifier(id)) != nullptr;
  };
  // The hook looks listings up by the container's own text, so the root has to be passed under the
  // text of its identifier; an entry stored under "" would not be found.
  const std::string root = ItemIdentifier::root_container().text();
  ASSERT_TRUE(list(root, {item_of("d", "", "docs", true), item_of("a", "", "a.txt")}));
  ASSERT_TRUE(list("d", {item_of("b", "d", "b.txt"), item_of("c", "d", "c.txt")}));

  // "c" moved to the root (as a lookup tells): the folder lacks it, and it
  // stays; so does the root's "a", which no listing of the folder names.
  looked_up = item_of("c", "", "c.txt");
  // The lookup answer gives "c" the root as its parent, and the host has to take that over at
  // once. If it still counted "c" under "d", the next listing of "d" would drop it.
  ASSERT_TRUE(host->lookup(kSpace, ItemIdentifier("c")));
  ASSERT_TRUE(list("d", {item_of("b", "d", "b.txt")}));
  EXPECT_TRUE(known("b"));
  EXPECT_TRUE(known("c"));
  EXPECT_TRUE(known("a"));

  // "a" moves into the folder by its listing; the root's next listing
  // lacks it and keeps it, and drops "c".
  ASSERT_TRUE(list("d", {item_of("b", "d", "b.txt"), item_of("a", "d", "a.txt")}));
  // "c" has been a child of the root since the lookup, and this listing does not name it, so it
  // goes. "a" was a child of the root at first but was moved by the listing of "d" just above.
  ASSERT_TRUE(list(root, {item_of("d", "", "docs", true)}));
  EXPECT_TRUE(known("a"));
  EXPECT_FALSE(known("c"));

  // Listed twice, "b" is one child: "a" is lacked and goes.
  ASSERT_TRUE(list("d", {item_of("b", "d", "b.txt"), item_of("b", "d", "b.txt")}));
  EXPECT_TRUE(known("b"));
  EXPECT_FALSE(known("a"));

  // Named in the folder and then in the root by one listing, "b" is the
  // root's now, and is no child the listing brought: "x" is lacked and goes.
  ASSERT_TRUE(list("d", {item_of("b", "d", "b.txt"), item_of("x", "d", "x.txt")}));
  // The folder knew "b" and "x", and three entries arrive for it. The later entry for "b" wins and
  // takes it to the root, so the only child brought for "d" is "z", and "x" has to go even though
  // as many entries came as before.
  ASSERT_TRUE(list(
      "d", {item_of("b", "d", "b.txt"), item_of("b", "", "b.txt"), item_of("z", "d", "z.txt")}));
  EXPECT_FALSE(known("x"));
  EXPECT_TRUE(known("b"));
  EXPECT_TRUE(known("z"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "b.txt"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "docs" / "z.txt"));

  // A listing that fails on a later page drops nothing.
  ASSERT_TRUE(list("d", {item_of("z", "d", "z.txt"), item_of("w", "d", "w.txt")}));
  // The first page brings "z" alone, and the request for the second page fails. "w" is missing
  // from what arrived, but that proves nothing until the last page is in, so both items and their
  // files must stay.
  script->items = [](const ItemIdentifier&, std::shared_ptr<EnumerationObserver> o, Page page) {
    if (!page.is_initial()) return o->finish_enumerating_with_error(kNoSuchItem);
    o->did_enumerate({item_of("z", "d", "z.txt")});
    o->finish_enumerating(page_of(2));
  };
  EXPECT_EQ(host->list(kSpace, ItemIdentifier("d")).error(), kNoSuchItem);
  EXPECT_TRUE(known("z"));
  EXPECT_TRUE(known("w"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "docs" / "w.txt"));
}

TEST_F(ProviderHostTest, ChangeEnumerationStoresItsAnchorAndPassesItNextTime) {
  // Records the anchors the host passes in. The whole run is 5, 6, 7: the extension's current
  // anchor is 5, the first call goes on to 6 and stores 7, and the second call starts from the
  // stored 7 and stores 8.
  std::vector<SyncAnchor> given;
  script->anchor = [](const ItemIdentifier&) { return anchor_of(5); };
  script->changes = [&](const ItemIdentifier&, std::shared_ptr<ChangeObserver> o, SyncAnchor a) {
    given.push_back(a);
    if (a == anchor_of(5)) {
      o->did_update({item_of("x", "", "x.txt"), item_of("f", "", "folder", true),
                     item_of("y", "f", "y.txt")});
      // The flag true says that more changes are waiting, so the host asks again from anchor 6
      // within the same call. That is why a single call reports three updates and ends with anchor
      // 7, not 6.
      o->finish_enumerating_changes(anchor_of(6), true);
    } else if (a == anchor_of(6)) {
      o->finish_enumerating_changes(anchor_of(7), false);
    } else {
      o->did_update({item_of("x", "f", "renamed.txt")});
      // "f2" is an identifier the host has never seen. Deleting it does no harm and it is still
      // reported, so the second call counts two deletions although one file goes. Updates are sent
      // first because deletions before updates would be recorded as a breach.
      o->did_delete_items({ItemIdentifier("f2"), ItemIdentifier("y")});
      o->finish_enumerating_changes(anchor_of(8), false);
    }
  };
  const auto ws = ItemIdentifier::working_set();
  EXPECT_FALSE(host->stored_anchor(kSpace, ws));
  auto first = host->enumerate_changes(kSpace, ws);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(first->updated.size(), 3u);
  EXPECT_FALSE(first->listed_anew);
  // The anchor kept is the one from the last round. Had 6 been stored, the second call would fetch
  // the same round again.
  EXPECT_EQ(host->stored_anchor(kSpace, ws), anchor_of(7));
  EXPECT_TRUE(fs::is_regular_file(folder() / "folder" / "y.txt"));

  auto second = host->enumerate_changes(kSpace, ws);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->deleted.size(), 2u);
  EXPECT_EQ(host->stored_anchor(kSpace, ws), anchor_of(8));
  ASSERT_EQ(given.size(), 3u);
  EXPECT_EQ(given[0], anchor_of(5));
  EXPECT_EQ(given[1], anchor_of(6));
  EXPECT_EQ(given[2], anchor_of(7));
  // The current anchor is asked for only when none is stored, here once at the first call.
  EXPECT_EQ(script->anchors_asked.load(), 1);
  // The update moved the file into the folder; the deletion removed the other.
  EXPECT_FALSE(fs::exists(folder() / "x.txt"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "folder" / "renamed.txt"));
  EXPECT_FALSE(fs::exists(folder() / "folder" / "y.txt"));
  EXPECT_EQ(visible(ItemIdentifier("y")), std::unexpected(kNoSuchItem));
}

// The anchor moves from 3 to 4 in the first call, is refused at 4, is replaced by the current
// anchor 9 after a new listing, and moves to 10 in the third call. The last part checks that a
// different error leads to neither a listing nor a new anchor.
TEST_F(ProviderHostTest, ExpiredAnchorListsAnew) {
  const auto root = ItemIdentifier::root_container();
  int listings = 0;
  std::uint8_t current = 3;
  // Captures the variable by reference, so setting current to 9 later changes what the extension
  // answers without a new hook.
  script->anchor = [&](const ItemIdentifier&) { return anchor_of(current); };
  root_holds({item_of("old", "", "old.txt")});
  ASSERT_TRUE(host->list(kSpace, root));
  // Replaces the hook after the first listing, so the counter takes in just the listings caused by
  // enumerating changes. The new listing names "n" and not "old", which lets the test see that the
  // old file is dropped.
  script->items = [&](const ItemIdentifier&, std::shared_ptr<EnumerationObserver> o, Page) {
    ++listings;
    o->did_enumerate({item_of("n", "", "new.txt")});
    o->finish_enumerating(std::nullopt);
  };
  std::vector<SyncAnchor> given;
  script->changes = [&](const ItemIdentifier&, std::shared_ptr<ChangeObserver> o, SyncAnchor a) {
    given.push_back(a);
    if (a == anchor_of(4)) return o->finish_enumerating_with_error(kExpired);
    // Moves the anchor on by one, from 3 to 4 and later from 9 to 10. The cast is needed because
    // adding 1 turns the byte into an int.
    o->finish_enumerating_changes(anchor_of(static_cast<std::uint8_t>(a.bytes[7] + 1)), false);
  };
  ASSERT_TRUE(host->enumerate_changes(kSpace, root));
  EXPECT_EQ(host->stored_anchor(kSpace, root), anchor_of(4));

  // Anchor 4 has expired: the root is listed anew and the anchor after it kept.
  current = 9;
  auto changes = host->enumerate_changes(kSpace, root);
  ASSERT_TRUE(changes) << changes.error().describe();
  EXPECT_TRUE(changes->listed_anew);
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(host->stored_anchor(kSpace, root), anchor_of(9));
  EXPECT_TRUE(fs::exists(folder() / "new.txt"));
  EXPECT_FALSE(fs::exists(folder() / "old.txt"));
  ASSERT_TRUE(host->enumerate_changes(kSpace, root));
  // The third call starts from 9. Starting from 4 again would expire again and list the root on
  // each call.
  EXPECT_EQ(given.back(), anchor_of(9));

  // Any other failure keeps the anchor and lists nothing.
  script->changes = [&](const ItemIdentifier&, std::shared_ptr<ChangeObserver> o, SyncAnchor) {
    o->finish_enumerating_with_error(
        ProviderError::file_provider(provider_error::kNotAuthenticated));
  };
  EXPECT_EQ(host->enumerate_changes(kSpace, root).error().code, provider_error::kNotAuthenticated);
  EXPECT_EQ(listings, 1);
  // 10 is what the third call stored, and the refused call leaves it there, so a later call can go
  // on from the same point.
  EXPECT_EQ(host->stored_anchor(kSpace, root), anchor_of(10));
}

// Each breach of the calling rules is recorded with what broke it; the call
// that saw it still returns.
TEST_F(ProviderHostTest, ReportsEachBreachOfTheCallingRules) {
  // Has to be set before anything goes wrong, since the teardown runs even when an assertion ends
  // the test early.
  breaches_expected = true;
  using Observer = std::shared_ptr<EnumerationObserver>;
  using Changes = std::shared_ptr<ChangeObserver>;
  const auto root = ItemIdentifier::root_container();
  // One way to break the rules: the exact text the host should record, a function that installs
  // the misbehaving hook, and the call that meets it.
  struct Case {
    const char* breach;
    std::function<void(Script&)> script;
    std::function<void(ProviderHost&)> call;
  };
  // The results are thrown away because the record of breaches is what is checked here; what
  // matters about the call is that it returns.
  auto list = [&](ProviderHost& h) { (void)h.list(kSpace, root); };
  auto changes = [&](ProviderHost& h) { (void)h.enumerate_changes(kSpace, root); };
  auto lookup = [&](ProviderHost& h) { (void)h.lookup(kSpace, ItemIdentifier("a")); };
  const Case cases[] = {
      {"list .root-container: finish called twice",
       [](Script& s) {
         s.items = [](const ItemIdentifier&, Observer o, Page) {
           o->finish_enumerating(std::nullopt);
           o->finish_enumerating_with_error(kNoSuchItem);
         };
       },
       list},
      {"list .root-container: did_enumerate called twice",
       [](Script& s) {
         // One did_enumerate for each page is the rule, even if the two calls bring different
         // items.
         s.items = [](const ItemIdentifier&, Observer o, Page) {
           o->did_enumerate({item_of("a", "", "a")});
           o->did_enumerate({item_of("b", "", "b")});
           o->finish_enumerating(std::nullopt);
         };
       },
       list},
      {"list .root-container: did_enumerate after the finish",
       [](Script& s) {
         s.items = [](const ItemIdentifier&, Observer o, Page) {
           o->finish_enumerating(std::nullopt);
           o->did_enumerate({item_of("a", "", "a")});
         };
       },
       list},
      {"list .root-container: completion never called",
       [](Script& s) { s.items = [](const ItemIdentifier&, Observer, Page) {}; }, list},
      {"enumerate_changes .root-container: deletions before updates",
       [](Script& s) {
         // An anchor hook is needed here too, as the host has no stored anchor for the root and
         // must get one before it can ask for changes.
         s.anchor = [](const ItemIdentifier&) { return anchor_of(1); };
         s.changes = [](const ItemIdentifier&, Changes o, SyncAnchor) {
           o->did_delete_items({ItemIdentifier("a")});
           o->did_update({item_of("b", "", "b")});
           o->finish_enumerating_changes(anchor_of(2), false);
         };
       },
       changes},
      {"enumerate_changes .root-container: finish called twice",
       [](Script& s) {
         s.anchor = [](const ItemIdentifier&) { return anchor_of(1); };
         s.changes = [](const ItemIdentifier&, Changes o, SyncAnchor) {
           o->finish_enumerating_changes(anchor_of(2), false);
           o->finish_enumerating_changes(anchor_of(3), false);
         };
       },
       changes},
      {"fetch_contents a: success without an item",
       [](Script& s) {
         // The answer is a success in form, with a path but a null item, so the host has to look
         // inside the result and not just at whether it holds an error.
         s.fetch = [](const ItemIdentifier&, Completion<FetchedContents> done) {
           done(FetchedContents{"/nonexistent", nullptr});
         };
       },
       [](ProviderHost& h) { (void)h.fetch_contents(kSpace, ItemIdentifier("a")); }},
      {"fetch_thumbnails: per-thumbnail answer after the completion",
       [](Script& s) {
         // The completion ends the call, so the answer for the first identifier comes too late,
         // even though it carries neither data nor an error.
         s.thumbnails = [](const auto& ids, auto per_thumbnail, auto completion) {
           completion(std::nullopt);
           per_thumbnail(ids.front(), std::nullopt, std::nullopt);
         };
       },
       [](ProviderHost& h) {
         (void)h.thumbnails(kSpace, {ItemIdentifier("a")}, {64, 64});
       }},
      {"item a: completion called twice",
       [](Script& s) {
         // The first answer is valid and the second is a failure; the breach is the second call
         // itself, whatever it says.
         s.item = [](const ItemIdentifier&, Completion<ItemPtr> done) {
           done(item_of("a", "", "a"));
           done(std::unexpected(kNoSuchItem));
         };
       },
       lookup},
      {"item a: completion never called",
       [](Script& s) { s.item = [](const ItemIdentifier&, Completion<ItemPtr>) {}; }, lookup},
      {"item a: completion never called",
       // Dropped on another thread, later.
       [](Script& s) {
         // The hook returns while its completion is still alive on the other thread, so a missing
         // answer cannot be judged by the hook's return. It shows when the last copy of the
         // completion is destroyed, which setting it to nullptr does. The lambda is mutable
         // because captures are const otherwise.
         s.item = [](const ItemIdentifier&, Completion<ItemPtr> done) {
           std::thread([done = std::move(done)]() mutable { done = nullptr; }).detach();
         };
       },
       lookup},
  };
  // The cases share one host, so breaches pile up and hooks from earlier cases stay until
  // replaced. Comparing the size before and after shows that a case adds exactly one entry, and
  // the last entry is then the one to compare.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breach);
    const auto before = host->breaches().size();
    c.script(*script);
    c.call(*host);
    const auto after = host->breaches();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), c.breach);
  }
}

// Adding "space-1" a second time under another name is a rename. It must not restart the domain,
// so the anchor, the placeholder, the known item and the running extension are all checked
// afterwards.
TEST_F(ProviderHostTest, AddingAKnownIdentifierRenamesAndKeepsTheRest) {
  script->anchor = [](const ItemIdentifier&) { return anchor_of(1); };
  script->changes = [](const ItemIdentifier&, std::shared_ptr<ChangeObserver> o, SyncAnchor) {
    o->did_update({item_of("a", "", "a.txt")});
    o->finish_enumerating_changes(anchor_of(2), false);
  };
  ASSERT_TRUE(host->enumerate_changes(kSpace, ItemIdentifier::working_set()));
  ASSERT_TRUE(add({DomainIdentifier("space-2"), "Other"}));
  ASSERT_TRUE(add({kSpace, "Renamed"}));
  auto listed = domains();
  ASSERT_TRUE(listed);
  // The renamed domain keeps its place at the front and is not moved behind "space-2" or listed
  // twice.
  EXPECT_EQ(*listed,
            (std::vector<Domain>{{kSpace, "Renamed"}, {DomainIdentifier("space-2"), "Other"}}));
  EXPECT_EQ(host->stored_anchor(kSpace, ItemIdentifier::working_set()), anchor_of(2));
  EXPECT_TRUE(fs::exists(folder() / "a.txt"));
  EXPECT_TRUE(host->known_item(kSpace, ItemIdentifier("a")));
  // Two domains exist but one extension was made: nothing has been asked of "space-2" yet, so
  // adding a domain alone does not make one.
  EXPECT_EQ(host->extensions_made(), 1);
  EXPECT_EQ(script->invalidated.load(), 0);
}

TEST_F(ProviderHostTest, RemovingInvalidatesAndDropsTheExtension) {
  root_holds({item_of("a", "", "a.txt")});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  // Checked first because a weak pointer that was never set also counts as expired, and the check
  // after the removal would then prove nothing.
  ASSERT_FALSE(last_extension.expired());
  auto removed = await<std::optional<fs::path>>([](auto done) {
    ProviderManager::remove({kSpace, "Team"}, DomainRemovalMode::preserve_dirty_user_data, done);
  });
  ASSERT_TRUE(removed);
  EXPECT_EQ(script->invalidated.load(), 1);
  // Invalidating is not enough: the host must also give up its last reference, or the old
  // extension would live on beside a new one.
  EXPECT_TRUE(last_extension.expired());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(fs::exists(host->temporary_folder(kSpace)));
  EXPECT_EQ(host->manager_calls().back().detail, "1");
  // Gone for every later call, through the old manager too.
  EXPECT_EQ(host->list(kSpace, ItemIdentifier::root_container()).error(), kNotFound);
  EXPECT_EQ(visible(ItemIdentifier::root_container()).error(), kNotFound);
  EXPECT_FALSE(ProviderManager::for_domain({kSpace, ""}));
  auto again = await<std::optional<fs::path>>([](auto done) {
    ProviderManager::remove({kSpace, "Team"}, DomainRemovalMode::remove_all, done);
  });
  EXPECT_EQ(again.error(), kNotFound);

  // A domain added again starts from nothing, with a new extension.
  ASSERT_TRUE(add({kSpace, "Team"}));
  // The identifier is the same as before, but the records went with the removal, so "a" is unknown
  // until it is listed again.
  EXPECT_FALSE(host->known_item(kSpace, ItemIdentifier("a")));
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  EXPECT_EQ(host->extensions_made(), 2);

  ASSERT_TRUE(await<void>([](auto done) { ProviderManager::remove_all_domains(done); }));
  // Counts both extensions: one invalidation from the first removal and one from removing all
  // domains, which has to treat each domain as a single removal does.
  EXPECT_EQ(script->invalidated.load(), 2);
  EXPECT_EQ(domains()->size(), 0u);
}

// Files handed over become the host's: the fetched file is the item's
// placeholder, a range is read back and deleted, and whatever a failed
// fetch leaves goes too; the temporary folder ends empty each time.
TEST_F(ProviderHostTest, TemporaryFolderIsEmptyAfterFetches) {
  // The folder "d" must be known first, because the items fetched below name it as their parent
  // and their files are expected in docs.
  root_holds({item_of("d", "", "docs", true)});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  auto temporary = manager->temporary_directory_url();
  ASSERT_TRUE(temporary);
  struct stat st {};
  ASSERT_EQ(::stat(temporary->c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode holds as well. 0700
  // leaves the folder to its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The threads are kept so that they can be joined after each fetch; destroying a std::thread
  // that is still joinable ends the program.
  std::vector<std::thread> threads;
  script->fetch = [&](const ItemIdentifier& id, Completion<FetchedContents> done) {
    // Answered from another thread, as an extension's task does.
    threads.emplace_back([this, id, done = std::move(done)] {
      auto file = *manager->temporary_directory_url() / "copy";
      write_file(file, "contents of " + id.text());
      // The file is written before the failure is reported, so a failed fetch does leave something
      // behind for the host to clear.
      if (id.text() == "broken") return done(std::unexpected(kNoSuchItem));
      done(FetchedContents{file, item_of(id.text(), "d", "f.txt")});
    });
  };
  auto fetched = host->fetch_contents(kSpace, ItemIdentifier("f"));
  for (auto& t : threads) t.join();
  threads.clear();
  ASSERT_TRUE(fetched) << fetched.error().describe();
  // "f" was unknown until now. Its place comes from the item in the answer, with parent "d" and
  // name f.txt, and the file has moved there from the temporary folder.
  EXPECT_EQ(fetched->file, folder() / "docs" / "f.txt");
  EXPECT_EQ(read_file(fetched->file), "contents of f");
  EXPECT_TRUE(fs::is_empty(*temporary));

  EXPECT_EQ(host->fetch_contents(kSpace, ItemIdentifier("broken")).error(), kNoSuchItem);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(fs::is_empty(*temporary));

  script->partial = [&](const ItemIdentifier& id, ByteRange range,
                        Completion<PartialContents> done) {
    auto file = *manager->temporary_directory_url() / "range";
    write_file(file, "0123456789");
    // Aligned outwards to 4 bytes, as an extension may.
    const std::int64_t start = range.location / 4 * 4;
    // The returned file is addressed by offsets in the item, not from the start of the range. A
    // request for 4 bytes at 5 gives start 5 / 4 * 4 = 4 and the range {4, 8}; the bytes 5 to 8 of
    // "0123456789" are "5678".
    done(PartialContents{file, item_of(id.text(), "d", "f.txt"), {start, 8}, 0});
  };
  auto partial = host->fetch_partial(kSpace, ItemIdentifier("f"), {5, 4}, 4);
  ASSERT_TRUE(partial) << partial.error().describe();
  EXPECT_EQ(partial->written, (ByteRange{4, 8}));
  EXPECT_EQ(partial->data_location, 5);
  EXPECT_EQ(std::string(partial->data.begin(), partial->data.end()), "5678");
  EXPECT_TRUE(fs::is_empty(*temporary));
  // One byte over the limit is refused with EFBIG; the limit applies to this call, which returns
  // the data in memory.
  EXPECT_EQ(host->fetch_partial(kSpace, ItemIdentifier("f"), {0, ProviderHost::kMaxRangeBytes + 1})
                .error(),
            ProviderError::posix(EFBIG));

  // Into a file: the requested bytes at their own offsets, what the file
  // held around them kept, and the extension's file gone.
  const fs::path into = dir.path() / "into";
  write_file(into, "abcdefghijklmnop");
  const int fd = ::open(into.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor comes with an empty path, so the extension writes its own file and the host
  // copies out of it.
  auto placed = host->fetch_partial_into(kSpace, ItemIdentifier("f"), {5, 4}, {fd, {}}, 4);
  ASSERT_TRUE(placed) << placed.error().describe();
  EXPECT_EQ(placed->written, (ByteRange{4, 8}));
  EXPECT_EQ(placed->placed, (ByteRange{5, 4}));
  // Bytes 5 to 8, "fghi", become "5678". The extension wrote from offset 4, but byte 4 was not
  // asked for, so the "e" there has to stay.
  EXPECT_EQ(read_file(into), "abcde5678jklmnop");
  EXPECT_TRUE(fs::is_empty(*temporary));
  // A destination that cannot be written fails the call with its errno.
  const int read_only = ::open(into.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(
      host->fetch_partial_into(kSpace, ItemIdentifier("f"), {5, 4}, {read_only, {}}, 4).error(),
      ProviderError::posix(EBADF));
  EXPECT_TRUE(fs::is_empty(*temporary));
  ::close(read_only);
  EXPECT_FALSE(script->offered);  // no path given, none offered

  // Offered the file's path, an extension that writes the range there
  // itself: nothing is copied, the file stays, and its other bytes too.
  script->partial = [&](const ItemIdentifier& id, ByteRange, Completion<PartialContents> done) {
    // A failed assertion here leaves the hook but not the test, and drops the completion without
    // an answer.
    ASSERT_TRUE(script->offered);
    // Opened for reading and writing because opening for output alone would truncate the file and
    // lose the bytes around the range.
    std::fstream out(*script->offered, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(4);
    out << "WXYZ";
    // Closed before the answer is given, so the bytes have left the stream's buffer by the time
    // the host looks at the file.
    out.close();
    done(PartialContents{*script->offered, item_of(id.text(), "d", "f.txt"), {4, 4}, 0});
  };
  write_file(into, "abcdefghijklmnop");
  // Asks for bytes 5 to 7, which lie inside the written range 4 to 7. The range reported as placed
  // is the one asked for, while byte 4 changes as well, because the extension wrote it straight
  // into the file.
  placed = host->fetch_partial_into(kSpace, ItemIdentifier("f"), {5, 3}, {fd, into}, 4);
  ASSERT_TRUE(placed) << placed.error().describe();
  EXPECT_EQ(script->offered, into);
  EXPECT_EQ(placed->placed, (ByteRange{5, 3}));
  EXPECT_EQ(read_file(into), "abcdWXYZijklmnop");
  // A path that no longer names the open file: the bytes went elsewhere,
  // and the call fails rather than report them placed.
  const fs::path moved = dir.path() / "moved";
  // The open descriptor follows the renamed file, while the path now leads to a new one. The
  // extension writes to the path, so the host has to compare the two before it can claim that the
  // bytes reached the descriptor's file.
  fs::rename(into, moved);
  write_file(into, "another file");
  EXPECT_EQ(host->fetch_partial_into(kSpace, ItemIdentifier("f"), {5, 3}, {fd, into}, 4).error(),
            ProviderError::posix(EIO));
  // The file at the offered path belongs to the caller, so it must not be cleared away as a
  // leftover of the failed fetch.
  EXPECT_TRUE(fs::exists(into));
  ::close(fd);

  // Uses the script's default hook, which answers in the order asked, so the second entry is for
  // "x". The host need not know that item to ask for its thumbnail.
  auto thumbnails = host->thumbnails(kSpace, {ItemIdentifier("f"), ItemIdentifier("x")}, {64, 64});
  ASSERT_TRUE(thumbnails);
  ASSERT_EQ(thumbnails->size(), 2u);
  EXPECT_EQ((*thumbnails)[1].identifier, ItemIdentifier("x"));
  EXPECT_EQ((*thumbnails)[1].data, (Bytes{1, 2}));
  script->thumbnails = [](const auto&, auto, auto completion) { completion(kNoSuchItem); };
  EXPECT_EQ(host->thumbnails(kSpace, {ItemIdentifier("f")}, {64, 64}).error(), kNoSuchItem);

  // Evicting the folder drops the kept contents; the placeholder stays.
  ASSERT_TRUE(await<void>([&](auto done) { manager->evict_item(ItemIdentifier("d"), done); }));
  // The file stays in place with a length of 0, so the path remains valid while the fetched bytes
  // are gone. Evicting "d" has to reach the item inside it.
  EXPECT_TRUE(fs::exists(folder() / "docs" / "f.txt"));
  EXPECT_EQ(fs::file_size(folder() / "docs" / "f.txt"), 0u);
}

TEST_F(ProviderHostTest, PlaceholdersAndVisibleUrls) {
  // The last three names cannot be used as they are: "a/b" would name a file in another folder,
  // ".." would lead out of the folder, and the empty name would be the folder itself.
  root_holds({item_of("d", "", "docs", true), item_of("s", "", "a/b"), item_of("dots", "", ".."),
              item_of("e", "", "")});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  EXPECT_EQ(visible(ItemIdentifier::root_container()), folder());
  EXPECT_EQ(visible(ItemIdentifier("d")), folder() / "docs");
  // Names that are no file name stay inside the folder.
  EXPECT_EQ(visible(ItemIdentifier("s")), folder() / "a:b");
  // The slash in "a/b" is replaced and the rest kept, but ".." and the empty name have nothing
  // usable left, so the item's identifier takes their place.
  EXPECT_EQ(visible(ItemIdentifier("dots")), folder() / "dots");
  EXPECT_EQ(visible(ItemIdentifier("e")), folder() / "e");
  EXPECT_EQ(visible(ItemIdentifier("nobody")).error(), kNoSuchItem);
  // The working set is a container without a folder of its own, so it has no path, just like an
  // unknown identifier.
  EXPECT_EQ(visible(ItemIdentifier::working_set()).error(), kNoSuchItem);
  // A path a test can remove, as a person would.
  fs::remove(*visible(ItemIdentifier("s")));

  // A file being created shows from the start of its create.
  bool shown_during_create = false;
  // Looks for the file while the create is still unanswered. The lookup of the parent blocks
  // inside the hook, so the manager has to be able to answer during a create.
  script->create = [&](ItemPtr tmpl, Completion<ItemResult> done) {
    auto parent = visible(tmpl->parent_item_identifier());
    shown_during_create = parent && fs::is_regular_file(*parent / tmpl->filename());
    if (tmpl->filename() == "refused.txt") return done(std::unexpected(kNoSuchItem));
    // The template had an empty identifier, and the answer brings the real one, "new". The
    // placeholder made at the start has to be found under that identifier from then on.
    done(ItemResult{item_of("new", "d", tmpl->filename())});
  };
  auto created = host->create(kSpace, item_of("", "d", "new.txt"));
  ASSERT_TRUE(created);
  EXPECT_TRUE(shown_during_create);
  EXPECT_EQ(visible(ItemIdentifier("new")), folder() / "docs" / "new.txt");
  // A failed create takes its placeholder away again.
  shown_during_create = false;
  EXPECT_EQ(host->create(kSpace, item_of("", "d", "refused.txt")).error(), kNoSuchItem);
  // Shows that the file did exist during the failed create; without this, its absence afterwards
  // could mean that it was never made.
  EXPECT_TRUE(shown_during_create);
  EXPECT_FALSE(fs::exists(folder() / "docs" / "refused.txt"));

  // Modify passes the stored version as the base and follows a rename.
  ItemVersion base;
  // Copies the base version out, because the reference need not be valid after the hook returns.
  // The answer puts the item in the root under its new name.
  script->modify = [&](ItemPtr item, const ItemVersion& b, Completion<ItemResult> done) {
    base = b;
    done(ItemResult{item_of(item->item_identifier().text(), "", "moved.txt")});
  };
  ASSERT_TRUE(host->modify(kSpace, item_of("new", "", "moved.txt"),
                           item_field::kFilename | item_field::kParentItemIdentifier));
  EXPECT_EQ(base, host->known_item(kSpace, ItemIdentifier("new"))->item_version());
  // "new" is the version of the item that the create returned, since item_of builds versions from
  // identifiers. The item passed to modify does not have to carry the right base itself.
  EXPECT_EQ(std::string(base.content_version.begin(), base.content_version.end()), "new");
  EXPECT_FALSE(fs::exists(folder() / "docs" / "new.txt"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "moved.txt"));

  // Deleting a folder takes what is under it.
  script->remove = [](const ItemIdentifier&, const ItemVersion&, Completion<void> done) {
    done({});
  };
  // Both items are given for the listing of "d", which then has the child "in". Removing the
  // folder is one call to the extension, so the host has to forget the child on its own.
  root_holds({item_of("d", "", "docs", true), item_of("in", "d", "inner.txt")});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier("d")));
  ASSERT_TRUE(host->remove_item(kSpace, ItemIdentifier("d")));
  EXPECT_FALSE(fs::exists(folder() / "docs"));
  EXPECT_FALSE(host->known_item(kSpace, ItemIdentifier("in")));
}

// The host starts, adds its domain and lays out its placeholders under an
// open umask: nothing it makes is open to other users.
class ProviderHostUnderAnOpenUmask : public ProviderHostTest {
 protected:
  void SetUp() override {
    // Comes before the fixture's SetUp because the host makes its folders there. A umask belongs
    // to the whole process, and with 0 the modes asked for are applied in full.
    mask_.emplace(0);
    ProviderHostTest::SetUp();
  }
  // Undone in the reverse order, so the mask is still in force while the fixture makes its last
  // checks.
  void TearDown() override {
    ProviderHostTest::TearDown();
    mask_.reset();
  }
  std::optional<ostravane_testing::Umask> mask_;
};

// With a umask of 0, a folder made with the common mode 0777 would keep it, and a file made with
// 0666 likewise. The exact 0700 and 0600 are therefore reached only if the host sets the modes
// itself.
TEST_F(ProviderHostUnderAnOpenUmask, FoldersAndPlaceholdersAreTheOwnersAlone) {
  using ostravane_testing::mode_of;
  root_holds({item_of("d", "", "docs", true), item_of("a", "", "a.txt")});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  // Lists the folder "d" as well, so that a placeholder inside a folder is checked and not just
  // one in the root.
  root_holds({item_of("d", "", "docs", true), item_of("f", "d", "f.txt")});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier("d")));
  ASSERT_TRUE(manager->temporary_directory_url());
  const fs::path expected_private[] = {dir / "domains", dir / "tmp", folder(),
                                       *manager->temporary_directory_url(), folder() / "docs"};
  for (const auto& p : expected_private) EXPECT_EQ(mode_of(p.c_str()), 0700u) << p;
  for (const auto& p : {folder() / "a.txt", folder() / "docs" / "f.txt"}) {
    EXPECT_EQ(mode_of(p.c_str()), 0600u) << p;
  }
}

TEST_F(ProviderHostTest, ItemsThatSwapNamesSwapTheirPlaceholders) {
  root_holds({item_of("x", "", "one.txt"), item_of("y", "", "two.txt")});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  // Each item now wants the name the other still holds. Moving "x" straight to two.txt would
  // overwrite the file of "y", so the two paths and the two files are all checked at the end.
  root_holds({item_of("x", "", "two.txt"), item_of("y", "", "one.txt")});
  ASSERT_TRUE(host->list(kSpace, ItemIdentifier::root_container()));
  EXPECT_EQ(visible(ItemIdentifier("x")), folder() / "two.txt");
  EXPECT_EQ(visible(ItemIdentifier("y")), folder() / "one.txt");
  EXPECT_TRUE(fs::is_regular_file(folder() / "one.txt"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "two.txt"));
}

TEST_F(ProviderHostTest, DomainIdentifiersAreOneFileName) {
  const DomainIdentifier odd("../../x y");
  ASSERT_TRUE(add({odd, "Odd"}));
  EXPECT_EQ(host->domain_folder(odd).parent_path(), dir.path() / "domains");
  // Dots, slashes and the space are written as percent codes, so "../" becomes "%2E%2E%2F". The
  // result is a single name, which keeps the folder directly under "domains" however the
  // identifier looks.
  EXPECT_EQ(host->domain_folder(odd).filename(), "%2E%2E%2F%2E%2E%2Fx%20y");
  EXPECT_TRUE(fs::is_directory(host->domain_folder(odd)));
  // An empty identifier would give no folder name at all, so it is refused with EINVAL.
  EXPECT_EQ(add({DomainIdentifier(""), "Empty"}).error(), ProviderError::posix(EINVAL));
}

TEST_F(ProviderHostTest, RecordsManagerCallsAndFaultSwitches) {
  // SetUp has already added a domain and asked for a manager; clearing the record lets the list of
  // calls below start at the first call made here.
  host->clear_record();
  const ProviderError refused = ProviderError::cocoa(provider_error::kNoPermissionToWrite);
  // The switch fails one call of its kind and is then used up, which is why the same add succeeds
  // on the next line. The other kinds are not affected.
  host->fail_next(ManagerCallKind::add, refused);
  EXPECT_EQ(add({DomainIdentifier("space-2"), "Two"}).error(), refused);
  EXPECT_TRUE(add({DomainIdentifier("space-2"), "Two"}));
  host->fail_next(ManagerCallKind::temporary_directory_url, refused);
  EXPECT_EQ(manager->temporary_directory_url().error(), refused);
  EXPECT_TRUE(manager->temporary_directory_url());
  host->fail_next(ManagerCallKind::get_domains, refused);
  EXPECT_EQ(domains().error(), refused);
  // Stays in force until it is turned off, unlike fail_next. The domain is still there, as the
  // lookup after switching it off shows.
  host->set_no_manager(kSpace, true);
  EXPECT_FALSE(ProviderManager::for_domain({kSpace, ""}));
  host->set_no_manager(kSpace, false);
  EXPECT_TRUE(ProviderManager::for_domain({kSpace, ""}));
  EXPECT_FALSE(ProviderManager::for_domain({DomainIdentifier("unknown"), ""}));

  const auto calls = host->manager_calls();
  std::vector<ManagerCallKind> kinds;
  for (const auto& c : calls) kinds.push_back(c.kind);
  using K = ManagerCallKind;
  // Refused calls are recorded too, so add and temporary_directory_url appear twice. The three
  // lookups include the one for the unknown domain.
  EXPECT_EQ(kinds,
            (std::vector<K>{K::add, K::add, K::temporary_directory_url, K::temporary_directory_url,
                            K::get_domains, K::for_domain, K::for_domain, K::for_domain}));
  EXPECT_EQ(calls[0].domain, "space-2");
  EXPECT_EQ(calls[0].detail, "Two");
  // Each call so far was over before the next began, so a single call counts as 1.
  EXPECT_EQ(host->max_open_calls(), 1);

  // Calls made while the host's thread is busy are open together.
  std::promise<void> release;
  std::promise<void> busy;
  // The completion runs on the host's thread and holds it there until release is set. The promise
  // busy tells the test that the thread is really held, so the two calls below are sure to wait.
  ProviderManager::get_domains([&](auto) {
    busy.set_value();
    release.get_future().wait();
  });
  busy.get_future().wait();
  std::atomic<int> done{0};
  ProviderManager::get_domains([&](auto) { ++done; });
  ProviderManager::get_domains([&](auto) { ++done; });
  // The last call counts itself and the one before it. The blocked first call is already in its
  // completion and no longer counts as open, so the number is 2 and not 3.
  EXPECT_EQ(host->manager_calls().back().open_at_start, 2);
  EXPECT_EQ(host->max_open_calls(), 2);
  release.set_value();
  // Waits for both completions, which also keeps the counter they refer to alive until they have
  // used it.
  EXPECT_TRUE(ostravane_testing::eventually([&] { return done.load() == 2; }));
}

TEST_F(ProviderHostTest, SignalEnumeratesChangesOnTheHostsThread) {
  // Starts as the id of no thread. The first check after the enumeration thus shows that the hook
  // ran, the second that it did not run on the test's thread.
  std::atomic<std::thread::id> ran_on{};
  script->anchor = [](const ItemIdentifier&) { return anchor_of(1); };
  script->changes = [&](const ItemIdentifier& container, std::shared_ptr<ChangeObserver> o,
                        SyncAnchor) {
    EXPECT_TRUE(container.is_working_set());
    ran_on = std::this_thread::get_id();
    o->did_delete_items({ItemIdentifier("gone")});
    o->finish_enumerating_changes(anchor_of(2), false);
  };
  ASSERT_TRUE(await<void>(
      [&](auto done) { manager->signal_enumerator(ItemIdentifier::working_set(), done); }));
  // The signal's completion does not say that the enumeration has run, so the test polls the
  // host's counter before it reads what the hook left.
  ASSERT_TRUE(ostravane_testing::eventually([&] { return host->signalled_enumerations() == 1; }));
  EXPECT_NE(ran_on.load(), std::thread::id());
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  EXPECT_EQ(host->stored_anchor(kSpace, ItemIdentifier::working_set()), anchor_of(2));

  // The switch makes the signal itself fail, and the error reaches the caller through the
  // completion.
  host->fail_next(ManagerCallKind::signal_enumerator, kNoSuchItem);
  EXPECT_EQ(await<void>([&](auto done) {
              manager->signal_enumerator(ItemIdentifier::working_set(), done);
            }).error(),
            kNoSuchItem);
}

// A plain test and not one of the fixture, because the fixture's teardown reads from the host,
// which is gone here before the end.
TEST(ProviderManagerTest, StaticsWithoutAHostFailClearly) {
  ostravane_testing::TempDir dir;
  // No extension factory is given. That is enough because adding a domain and looking up its
  // manager do not make an extension.
  auto host = ProviderHost::start({dir.path(), nullptr});
  auto manager = [&] {
    std::promise<void> added;
    ProviderManager::add({kSpace, "Team"}, [&](auto) { added.set_value(); });
    added.get_future().wait();
    return ProviderManager::for_domain({kSpace, ""});
  }();
  ASSERT_TRUE(manager);
  // Lets go of the host while the manager is still held, so both the static calls and a call on a
  // manager left over can be tried without one.
  host.reset();
  EXPECT_EQ(
      await<std::vector<Domain>>([](auto done) { ProviderManager::get_domains(done); }).error(),
      kNotFound);
  EXPECT_EQ(await<void>([](auto done) {
              ProviderManager::add({kSpace, "Team"}, done);
            }).error(),
            kNotFound);
  EXPECT_EQ(await<void>([](auto done) { ProviderManager::remove_all_domains(done); }).error(),
            kNotFound);
  EXPECT_FALSE(ProviderManager::for_domain({kSpace, ""}));
  // A manager that outlived its host fails the same way.
  EXPECT_EQ(manager->temporary_directory_url().error(), kNotFound);
  EXPECT_EQ(kNotFound.describe(), "file provider -2001 (no file provider host or domain)");
}

}  // namespace

namespace {

// The work is handed over out of order, 20 ms before 0 ms, so running it in the order of the calls
// would give 2, 1. The third item is due in an hour and must be dropped, not waited for, when the
// timer is destroyed.
TEST(HostTimerTest, ThreadTimerRunsWorkInOrderOfDueTimeAndDropsWhatIsPendingAtItsEnd) {
  std::mutex mutex;
  std::vector<int> ran;
  auto record = [&](int n) {
    // Takes n by value because the parameter is gone once record returns; the mutex and the list
    // are shared by reference and are declared before the timer, so they outlive it.
    return [&, n] {
      std::lock_guard lock(mutex);
      ran.push_back(n);
    };
  };
  {
    ostravane_platform::ThreadTimer timer;
    timer.after(std::chrono::milliseconds(20), record(2));
    timer.after(std::chrono::milliseconds(0), record(1));
    timer.after(std::chrono::hours(1), record(3));
    // Reads the size under the lock, as the timer's work may still be adding to the list from
    // another thread.
    ASSERT_TRUE(ostravane_testing::eventually([&] {
      std::lock_guard lock(mutex);
      return ran.size() == 2;
    }));
  }
  // Read without the lock: the timer has been destroyed by the closing brace above, and no work is
  // left to run.
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// Time moves only through advance, so the results do not depend on the machine's speed. The
// advances of 99, 51 and 50 ms bring the clock to 99, 150 and 200.
TEST(HostTimerTest, ManualTimerRunsWhatFallsDueIncludingWorkScheduledOnTheWay) {
  ostravane_platform::ManualTimer timer;
  std::vector<int> ran;
  timer.after(std::chrono::milliseconds(100), [&] {
    ran.push_back(1);
    // Scheduled while the clock stands at 100, the due time of the outer work, so it falls due at
    // 150. Counting from the end of the advance, 150, would make it due at 200 instead.
    timer.after(std::chrono::milliseconds(50), [&] { ran.push_back(2); });
  });
  timer.after(std::chrono::milliseconds(200), [&] { ran.push_back(3); });
  timer.advance(std::chrono::milliseconds(99));
  EXPECT_TRUE(ran.empty());
  // One step from 99 to 150 runs the work due at 100 and then the work that it adds for 150. Work
  // due exactly at the end of the step is included.
  timer.advance(std::chrono::milliseconds(51));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // What is left is the work due at 200, which the next step of 50 ms reaches exactly.
  EXPECT_EQ(timer.pending(), 1);
  timer.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(timer.now(), std::chrono::milliseconds(200));
}

}  // namespace
