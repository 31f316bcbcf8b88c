// Enumeration over FakeCore: the enumerator per container, listings in
// pages (through ProviderHost, which checks the observer rules, and page by
// page with the tokens' bytes), the working set's changes from each anchor
// form with the drain of the deletions after stopped creates, and the
// current sync anchor.

#include "ostravane_fileprovider/enumerator.hpp"

#include <limits>

#include "fixture.hpp"
#include "ostravane_fileprovider/item.hpp"

namespace ostravane_fileprovider::testing {
namespace {

namespace pe = op::provider_error;

// Ids are padded to six digits, so the node at index i is readable from its id: a page starting at
// offset 500 of an untouched listing must begin with nod_000500. The tests below lean on this to
// tell which offset, and which version of the list, a page came from.
std::vector<FfiNode> children(std::size_t n, const std::string& parent = kRoot) {
  std::vector<FfiNode> nodes;
  nodes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "nod_%06zu", i);
    nodes.push_back(file_node(id, std::string("f") + id, parent));
  }
  return nodes;
}

class EnumeratorTest : public ExtensionTest {
 protected:
  // The handler goes through the maker because the core may not exist until a request needs it. It
  // ignores the parent it is asked for, so tests that care about the parent look at the recorded
  // calls instead.
  EnumeratorTest() {
    maker_.prepare([this](FakeCore& c) {
      script(c);
      c.ops.list_children.handle(
          [this](const std::string& space, const std::string&) -> CallResult<std::vector<FfiNode>> {
            EXPECT_EQ(space, kSpace);
            // The lock pairs with the one taken wherever a test swaps nodes_ while the extension
            // may be listing. The handler returns a copy, so a later swap can't change a listing
            // already handed out.
            std::lock_guard lock(mu_);
            return *nodes_;
          });
    });
  }

  // A listing of `n` children under any parent.
  void give_children(std::size_t n) {
    // The nodes are built before the lock is taken, so the lock covers just the pointer swap. The
    // vector is const and gets replaced as a whole, never edited in place.
    auto nodes = std::make_shared<const std::vector<FfiNode>>(children(n));
    std::lock_guard lock(mu_);
    nodes_ = std::move(nodes);
  }

  // Starts as an empty vector rather than a null pointer, since the handler dereferences it even
  // in tests that never call give_children.
  std::shared_ptr<const std::vector<FfiNode>> nodes_ =
      std::make_shared<const std::vector<FfiNode>>();

  // The helpers below dereference the result directly, so they are for containers the extension
  // accepts while signed in. A test that signs out must take its enumerator beforehand.
  std::shared_ptr<op::Enumerator> enumerator(const op::ItemIdentifier& container) {
    auto e = ext_->enumerator(container, {});
    EXPECT_TRUE(e.has_value());
    return e ? *e : nullptr;
  }

  // A page from `e`, or from a new enumerator of `container`.
  static std::shared_ptr<PageRecorder> page(op::Enumerator& e, op::Page token) {
    // The recorder's fields are read after wait() returns, because the answer may arrive after
    // enumerate_items does. Checking breaches_ here applies the observer rules to each page a test
    // asks for through this helper.
    auto recorder = std::make_shared<PageRecorder>();
    e.enumerate_items(recorder, std::move(token));
    recorder->wait();
    EXPECT_EQ(recorder->breaches_, 0);
    return recorder;
  }
  // Uses a fresh enumerator per call, so nothing kept by an earlier page can help: the token alone
  // has to carry the position. Tests of the kept children hold one enumerator and use the overload
  // above.
  std::shared_ptr<PageRecorder> page(const op::ItemIdentifier& container, op::Page token) {
    return page(*enumerator(container), std::move(token));
  }

  std::shared_ptr<ChangeRecorder> changes(const op::ItemIdentifier& container,
                                          op::SyncAnchor anchor) {
    auto recorder = std::make_shared<ChangeRecorder>();
    // The temporary pointer is released at the end of this statement, before the wait. The answer
    // therefore has to arrive even though this caller no longer holds the enumerator.
    enumerator(container)->enumerate_changes(recorder, std::move(anchor));
    recorder->wait();
    EXPECT_EQ(recorder->breaches_, 0);
    return recorder;
  }

  std::optional<op::SyncAnchor> current(const op::ItemIdentifier& container) {
    std::promise<std::optional<op::SyncAnchor>> got;
    // The callback writes to a promise on this stack frame, which stays valid because get() below
    // blocks until the value is set. The callback must run exactly once: a second set_value would
    // throw, and no call at all would hang the test.
    enumerator(container)->current_sync_anchor(
        [&](std::optional<op::SyncAnchor> a) { got.set_value(std::move(a)); });
    return got.get_future().get();
  }
};

TEST_F(EnumeratorTest, EachContainerGetsItsEnumerator) {
  make_extension();
  EXPECT_TRUE(std::dynamic_pointer_cast<EmptyEnumerator>(
      enumerator(op::ItemIdentifier::trash_container())));
  for (const auto& container :
       {op::ItemIdentifier::working_set(), op::ItemIdentifier::root_container(),
        op::ItemIdentifier("nod_f")}) {
    auto e = std::dynamic_pointer_cast<FileProviderEnumerator>(enumerator(container));
    ASSERT_TRUE(e) << container.text();
    EXPECT_EQ(e->container(), container);
  }

  // The trash answers at once, without the core.
  auto trash = enumerator(op::ItemIdentifier::trash_container());
  auto listed = page(op::ItemIdentifier::trash_container(), op::Page::initial_sorted_by_name());
  // The trash finishes without handing over even an empty batch, unlike a page past the end of a
  // folder, which does report an empty one.
  EXPECT_FALSE(listed->enumerated_);
  EXPECT_FALSE(listed->next_);
  // An arbitrary anchor, to show that the trash hands back whatever it was given instead of
  // substituting its own.
  auto given = short_anchor(42);
  auto trashed = changes(op::ItemIdentifier::trash_container(), given);
  EXPECT_EQ(trashed->anchor_, given);
  EXPECT_EQ(trashed->updated_calls_ + trashed->deleted_calls_, 0);
  EXPECT_EQ(current(op::ItemIdentifier::trash_container()), trash_anchor());
  EXPECT_EQ(core().ops.list_children.count() + core().ops.pull.count(), 0u);
}

TEST_F(EnumeratorTest, ListingsThroughTheHostComeInPagesOfAtMost500) {
  start_host();
  // The counts sit on both sides of the page limit: 500 fits one page, 501 needs a second with one
  // item, 1000 fills two exactly and 1001 needs a third. An off-by-one at the limit would lose an
  // item, repeat one or ask for a page too many.
  for (const std::size_t count : {0, 1, 500, 501, 1000, 1001}) {
    SCOPED_TRACE(count);
    // On the first round the core may not have been made yet, so its counters are taken as zero.
    // Later rounds share one core, hence the differences below.
    const auto lists_before = maker_.core() ? core().ops.list_children.count() : 0;
    const auto pulls_before = maker_.core() ? core().ops.pull.count() : 0;
    give_children(count);
    auto items = host_->list(domain(), op::ItemIdentifier::root_container());
    ASSERT_TRUE(items.has_value()) << items.error().describe();
    ASSERT_EQ(items->size(), count);
    if (count > 0) {
      EXPECT_EQ((*items)[0]->item_identifier().text(), "nod_000000");
      EXPECT_EQ((*items)[count - 1]->parent_item_identifier(),
                op::ItemIdentifier::root_container());
    }
    // The pages after the first come from the children the first one read.
    EXPECT_EQ(core().ops.list_children.count() - lists_before, 1u);
    EXPECT_EQ(core().ops.pull.count() - pulls_before, 1u) << "only the first page pulls";
    // The root container's children are those of the space's root node.
    EXPECT_EQ(std::get<1>(core().ops.list_children.calls().back()), kRoot);
  }
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

TEST_F(EnumeratorTest, PageTokensNameTheNextOffset) {
  make_extension();
  give_children(501);
  const auto folder = op::ItemIdentifier("nod_f");

  auto first = page(folder, op::Page::initial_sorted_by_date());
  ASSERT_EQ(first->items_.size(), 500u);
  ASSERT_TRUE(first->next_);
  // The first page covers indexes 0 to 499, so the next offset is 500, which is 0x01F4 (256 +
  // 244), written as eight bytes with the most significant first.
  EXPECT_EQ(first->next_->bytes, (op::Bytes{0, 0, 0, 0, 0, 0, 0x01, 0xF4}));
  EXPECT_EQ(std::get<1>(core().ops.list_children.calls().back()), "nod_f");

  auto second = page(folder, *first->next_);
  ASSERT_EQ(second->items_.size(), 1u);
  EXPECT_EQ(second->items_[0]->item_identifier().text(), "nod_000500");
  EXPECT_FALSE(second->next_);
  EXPECT_EQ(core().ops.pull.count(), 1u) << "a later page reads the local view only";

  // At or past the count, however large: an empty page and no token.
  for (std::uint64_t offset : {std::uint64_t{501}, std::uint64_t{502}, std::uint64_t{1} << 63,
                               std::numeric_limits<std::uint64_t>::max()}) {
    // 501 is the count itself, the first offset with nothing behind it. The huge values catch
    // arithmetic that wraps: the largest offset plus a page of 500 would come out as 499 and look
    // like a valid range.
    SCOPED_TRACE(offset);
    auto past = page(folder, page_at(offset));
    EXPECT_TRUE(past->enumerated_);
    EXPECT_TRUE(past->items_.empty());
    EXPECT_FALSE(past->next_);
    EXPECT_FALSE(past->error_);
  }
  EXPECT_EQ(core().ops.pull.count(), 1u);
}

// One enumerator lists the children its first page read: a child removed
// meanwhile hides no other. Without them (invalidated, or another listing's
// page) a page reads the children anew.
TEST_F(EnumeratorTest, LaterPagesComeFromTheFirstPagesRead) {
  make_extension();
  give_children(1001);
  const auto folder = op::ItemIdentifier("nod_f");
  // One enumerator serves the whole test, as the kept children belong to it and not to the
  // extension.
  auto listing = enumerator(folder);
  auto first = page(*listing, op::Page::initial_sorted_by_name());
  ASSERT_EQ(first->items_.size(), 500u);
  ASSERT_TRUE(first->next_);
  EXPECT_EQ(core().ops.list_children.count(), 1u);

  // nod_000003 goes: read anew, nod_000500 would move to the first page.
  auto fewer = children(1001);
  fewer.erase(fewer.begin() + 3);
  {
    std::lock_guard lock(mu_);
    nodes_ = std::make_shared<const std::vector<FfiNode>>(std::move(fewer));
  }
  auto second = page(*listing, *first->next_);
  ASSERT_EQ(second->items_.size(), 500u);
  // In the shortened list nod_000500 has moved to index 499, so offset 500 would give nod_000501.
  // Seeing nod_000500 proves that this page came from the list the first page read.
  EXPECT_EQ(second->items_.front()->item_identifier().text(), "nod_000500");
  ASSERT_TRUE(second->next_);
  EXPECT_EQ(second->next_->bytes, page_at(1000).bytes);
  auto third = page(*listing, *second->next_);
  ASSERT_EQ(third->items_.size(), 1u);
  EXPECT_EQ(third->items_[0]->item_identifier().text(), "nod_001000");
  EXPECT_FALSE(third->next_);
  EXPECT_EQ(core().ops.list_children.count(), 1u);
  EXPECT_EQ(core().ops.pull.count(), 1u);

  // The kept children went with the last page: asked again, a page reads
  // the children as they are now.
  auto again = page(*listing, page_at(500));
  ASSERT_EQ(again->items_.size(), 500u);
  // The list now has 1000 nodes without nod_000003, so offset 500 holds nod_000501. The same
  // offset gave nod_000500 while the first page's children were kept.
  EXPECT_EQ(again->items_.front()->item_identifier().text(), "nod_000501");
  EXPECT_EQ(core().ops.list_children.count(), 2u);

  // Invalidated mid-listing, an enumerator lets them go as well.
  give_children(1001);
  auto restarted = page(*listing, op::Page::initial_sorted_by_date());
  EXPECT_EQ(core().ops.list_children.count(), 3u);
  // Invalidating drops the kept children but does not stop the enumerator from answering: the next
  // page still succeeds, at the cost of a fourth read.
  listing->invalidate();
  auto after = page(*listing, *restarted->next_);
  EXPECT_EQ(after->items_.front()->item_identifier().text(), "nod_000500");
  EXPECT_EQ(core().ops.list_children.count(), 4u);

  // A page that is not the one the kept listing waits for reads anew and
  // leaves it; a new first page replaces it.
  page(*listing, op::Page::initial_sorted_by_name());
  auto skipped = page(*listing, page_at(1000));
  EXPECT_EQ(skipped->items_.size(), 1u);
  // The fifth read was the new first page and the sixth this jump to offset 1000. The kept listing
  // still waits for offset 500, so the request that follows is served without a seventh.
  EXPECT_EQ(core().ops.list_children.count(), 6u);
  EXPECT_EQ(page(*listing, page_at(500))->items_.front()->item_identifier().text(), "nod_000500");
  give_children(600);
  page(*listing, op::Page::initial_sorted_by_name());
  auto last = page(*listing, page_at(500));
  // 600 children less the first 500 leave 100. Had the older listing of 1001 survived the new
  // first page, this page would have held 500.
  EXPECT_EQ(last->items_.size(), 100u);
  EXPECT_FALSE(last->next_);
  EXPECT_EQ(core().ops.list_children.count(), 7u);
}

TEST_F(EnumeratorTest, InitialPagesAndTokensOfOtherLengthsStartAtZeroAndPull) {
  make_extension();
  give_children(3);
  // Eight bytes is the length read as an offset. The 7 and 9 byte tokens are filled with ones so
  // that reading them as a number would land far past three children and give an empty page.
  const std::vector<op::Page> starts{op::Page::initial_sorted_by_date(),
                                     op::Page::initial_sorted_by_name(), op::Page{},
                                     op::Page{op::Bytes(7, 1)}, op::Page{op::Bytes(9, 1)}};
  std::size_t pulls = 0;
  for (const auto& start : starts) {
    auto listed = page(op::ItemIdentifier::root_container(), start);
    ASSERT_EQ(listed->items_.size(), 3u);
    EXPECT_EQ(listed->items_[0]->item_identifier().text(), "nod_000000");
    EXPECT_FALSE(listed->next_);
    EXPECT_EQ(core().ops.pull.count(), ++pulls);
  }
}

TEST_F(EnumeratorTest, ListingFailuresReachTheObserverMapped) {
  make_extension();
  give_children(2);
  // An answer set this way serves one call and takes precedence over the standing behaviour, so
  // the pull in the next step succeeds again.
  core().ops.pull.answer(std::unexpected(CallError(core_error(FfiError::Case::Network))));
  auto pulled = page(op::ItemIdentifier::root_container(), op::Page::initial_sorted_by_name());
  EXPECT_EQ(pulled->error_, fp_error(pe::kServerUnreachable));
  // The two children are there to be listed, yet a failed pull ends the first page with the error
  // and no items.
  EXPECT_FALSE(pulled->enumerated_);

  // Here the pull succeeds and the read after it fails, so the error comes from the second step of
  // a first page.
  core().ops.list_children.answer(std::unexpected(CallError(core_error(FfiError::Case::NotFound))));
  auto listed = page(op::ItemIdentifier("nod_gone"), op::Page::initial_sorted_by_name());
  EXPECT_EQ(listed->error_, fp_error(pe::kNoSuchItem));

  // Both the known spaces and the refreshed list are empty, so refreshing can't find the space
  // either, and even the root container counts as missing.
  set_spaces({});
  core().ops.refresh_spaces.answer(std::vector<FfiSpace>{});
  auto no_space = page(op::ItemIdentifier::root_container(), op::Page::initial_sorted_by_name());
  EXPECT_EQ(no_space->error_, fp_error(pe::kNoSuchItem));
}

TEST_F(EnumeratorTest, TheWorkingSetListsNothingYetFailsWhenSignedOut) {
  start_host();
  auto listed = host_->list(domain(), op::ItemIdentifier::working_set());
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(core().ops.list_children.count(), 0u);
  EXPECT_EQ(core().ops.pull.count(), 0u);

  // An enumerator made while signed in, asked after signing out.
  auto working_set = hosted()->enumerator(op::ItemIdentifier::working_set(), {});
  ASSERT_TRUE(working_set.has_value());
  // Sign-in is checked when items are asked for, not just when the enumerator is made, so one
  // obtained earlier must fail too.
  signed_in_ = false;
  auto recorder = std::make_shared<PageRecorder>();
  (*working_set)->enumerate_items(recorder, op::Page::initial_sorted_by_name());
  recorder->wait();
  EXPECT_EQ(recorder->error_, fp_error(pe::kNotAuthenticated));
  // And the enumerator choice.
  EXPECT_EQ(host_->list(domain(), op::ItemIdentifier::working_set()).error(),
            fp_error(pe::kNotAuthenticated));
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

TEST_F(EnumeratorTest, AFoldersChangesAreTheShortAnchorAfterThePull) {
  start_host();
  // Eight different bytes, so that a wrong byte order in the resulting anchor would show.
  pull_anchor_ = 0x0102030405060708;
  auto changed = host_->enumerate_changes(domain(), op::ItemIdentifier("nod_f"));
  ASSERT_TRUE(changed.has_value()) << changed.error().describe();
  EXPECT_TRUE(changed->updated.empty());
  EXPECT_TRUE(changed->deleted.empty());
  EXPECT_EQ(changed->anchor, (op::SyncAnchor{op::Bytes{1, 2, 3, 4, 5, 6, 7, 8}}));
  EXPECT_EQ(core().ops.changes_since.count(), 0u);
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

TEST_F(EnumeratorTest, TheWorkingSetReportsChangesFromFullAndShortAnchors) {
  make_extension();
  // The pulled anchor must be no lower than the space part of the anchors given below, or they
  // would expire before changes are asked for.
  pull_anchor_ = 20;
  auto edited = file_node("nod_a", "a.txt");
  core().ops.changes_since.handle(
      [&](const std::string&, std::uint64_t,
          const std::optional<std::uint64_t>&) -> CallResult<ostravane_ffi::FfiChangeBatch> {
        return ostravane_ffi::FfiChangeBatch{{edited}, {"nod_b", kRoot}, 21, 9};
      });

  struct Case {
    op::SyncAnchor given;
    std::uint64_t space;
    std::optional<std::uint64_t> presence;
  };
  // The full anchor carries a presence part and passes 5 on. The short one has none, so the core
  // is asked with no presence value rather than with 0. Both get a full anchor back.
  for (const auto& c : {Case{full_anchor(20, 5), 20, 5}, Case{short_anchor(3), 3, std::nullopt}}) {
    SCOPED_TRACE(c.given.bytes.size());
    auto got = changes(op::ItemIdentifier::working_set(), c.given);
    ASSERT_FALSE(got->error_);
    const auto call = core().ops.changes_since.calls().back();
    EXPECT_EQ(call, std::make_tuple(std::string(kSpace), c.space, c.presence));
    ASSERT_EQ(got->updated_.size(), 1u);
    EXPECT_EQ(got->updated_[0]->item_identifier().text(), "nod_a");
    // The root's id is the root container.
    std::set<op::ItemIdentifier> deleted(got->deleted_.begin(), got->deleted_.end());
    EXPECT_EQ(deleted, (std::set<op::ItemIdentifier>{op::ItemIdentifier("nod_b"),
                                                     op::ItemIdentifier::root_container()}));
    EXPECT_EQ(got->anchor_, full_anchor(21, 9));
    EXPECT_FALSE(got->more_);
  }

  // Nothing changed: only the finish.
  core().ops.changes_since.answer(ostravane_ffi::FfiChangeBatch{{}, {}, 20, 9});
  auto quiet = changes(op::ItemIdentifier::working_set(), full_anchor(20, 9));
  EXPECT_EQ(quiet->updated_calls_ + quiet->deleted_calls_, 0);
  EXPECT_EQ(quiet->anchor_, full_anchor(20, 9));
}

TEST_F(EnumeratorTest, UndecodableAnchorsAndAnchorsAheadOfTheSpaceExpire) {
  make_extension();
  pull_anchor_ = 20;
  // Lengths 0, 12 and 17 match neither the 8 byte nor the 16 byte form. The last two anchors
  // decode, but name a position beyond the 20 that the pull returns, the first of them by just
  // one.
  const std::vector<op::SyncAnchor> expired{
      op::SyncAnchor{},
      trash_anchor(),
      op::SyncAnchor{op::Bytes(12, 0)},
      op::SyncAnchor{op::Bytes(17, 0)},
      full_anchor(21, 0),
      short_anchor(std::numeric_limits<std::uint64_t>::max())};
  for (const auto& anchor : expired) {
    SCOPED_TRACE(anchor.bytes.size());
    auto got = changes(op::ItemIdentifier::working_set(), anchor);
    EXPECT_EQ(got->error_, fp_error(pe::kSyncAnchorExpired));
  }
  // The expiry is decided before the core is asked for any changes.
  EXPECT_EQ(core().ops.changes_since.count(), 0u);
  // At the space's anchor exactly: no expiry.
  core().ops.changes_since.answer(ostravane_ffi::FfiChangeBatch{{}, {}, 20, 0});
  EXPECT_FALSE(changes(op::ItemIdentifier::working_set(), full_anchor(20, 0))->error_);
}

TEST_F(EnumeratorTest, DeletionsAfterCreatesAreDrainedOnceWithTheBatch) {
  make_extension();
  // The two answers are used in order: the first enumeration gets the failure, the second the
  // batch.
  core().ops.changes_since.answer(
      std::unexpected(CallError(core_error(FfiError::Case::Server, "down"))));
  core().ops.changes_since.answer(ostravane_ffi::FfiChangeBatch{{}, {"nod_x", "nod_y"}, 8, 0});
  // nod_x is also in the batch's deletions, nod_z is known from this set alone, and the root's id
  // has to come out as the root container.
  ext_->add_delete_after_create("nod_x");
  ext_->add_delete_after_create("nod_z");
  ext_->add_delete_after_create(kRoot);

  // A failure before the drain leaves the set as it was.
  auto failed = changes(op::ItemIdentifier::working_set(), full_anchor(1, 0));
  EXPECT_EQ(failed->error_, fp_error(pe::kCannotSynchronize));

  auto drained = changes(op::ItemIdentifier::working_set(), full_anchor(1, 0));
  // A multiset, because a plain set would hide nod_x being reported twice, once from the batch and
  // once from the drained set.
  std::multiset<op::ItemIdentifier> deleted(drained->deleted_.begin(), drained->deleted_.end());
  EXPECT_EQ(deleted, (std::multiset<op::ItemIdentifier>{
                         op::ItemIdentifier("nod_x"), op::ItemIdentifier("nod_y"),
                         op::ItemIdentifier("nod_z"), op::ItemIdentifier::root_container()}));
  EXPECT_TRUE(ext_->take_delete_after_create().empty());

  // A folder's change enumeration never drains.
  ext_->add_delete_after_create("nod_w");
  auto folder = changes(op::ItemIdentifier("nod_f"), short_anchor(1));
  EXPECT_EQ(folder->deleted_calls_, 0);
  // nod_w stays waiting for the next working set enumeration. Taking the set here also empties it.
  EXPECT_EQ(ext_->take_delete_after_create(), std::set<std::string>{"nod_w"});
}

TEST_F(EnumeratorTest, TheCurrentSyncAnchor) {
  make_extension();
  for (const auto& container :
       {op::ItemIdentifier::working_set(), op::ItemIdentifier::root_container()}) {
    // The answers are queued anew for each container, since each call for the current anchor uses
    // up one of both. The space's value fills the first eight bytes and the presence value the
    // last eight.
    core().ops.anchor.answer(0x0A0B);
    core().ops.presence_anchor.answer(3);
    EXPECT_EQ(current(container),
              (op::SyncAnchor{op::Bytes{0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0, 3}}));
  }
  EXPECT_EQ(core().ops.pull.count(), 0u) << "no pull";

  // Presence unreadable: 0.
  core().ops.anchor.answer(5);
  core().ops.presence_anchor.answer(std::unexpected(CallError(core_error(FfiError::Case::Io))));
  // Losing the presence value still leaves a usable anchor, whereas losing the space's own value,
  // as below, leaves nothing to report.
  EXPECT_EQ(current(op::ItemIdentifier::root_container()), full_anchor(5, 0));
  // The space's anchor unreadable: none.
  core().ops.anchor.answer(std::unexpected(CallError(core_error(FfiError::Case::Io))));
  EXPECT_EQ(current(op::ItemIdentifier::root_container()), std::nullopt);
  // Signed out: none.
  auto e = enumerator(op::ItemIdentifier::root_container());
  signed_in_ = false;
  // The promise is spelled out because current() would ask the extension for a new enumerator, and
  // this check needs the one made before signing out.
  std::promise<std::optional<op::SyncAnchor>> got;
  e->current_sync_anchor([&](std::optional<op::SyncAnchor> a) { got.set_value(std::move(a)); });
  EXPECT_EQ(got.get_future().get(), std::nullopt);
}

}  // namespace
}  // namespace ostravane_fileprovider::testing
