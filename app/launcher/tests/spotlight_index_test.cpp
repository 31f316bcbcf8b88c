// The desktop search index's passes over FakeCore's index feed, scripted as
// a feed whose position moves only when a batch is confirmed, and the
// recording sink: when a pass runs, requests during a pass, the feed's
// restart, gone spaces, batches, the items, reset, and a reset while a
// write waits.

#include "ostravane_app/spotlight_index.hpp"

#include <algorithm>
#include <deque>

#include "../../model/tests/app_model_fixture.hpp"
#include "ostravane_platform/search_index_fakes.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiIndexBatch;
using ostravane_ffi::FfiIndexItem;
using ostravane_ffi::FfiNode;
using ostravane_platform::RecordingSearchIndexSink;
using SinkCall = ostravane_platform::RecordingSearchIndexSink::Kind;

// The space and node ids are what the tests later see joined as the item identifier: "sp" and "n1"
// give "sp.n1". The space name is fixed to "Design", which the expected descriptions and keywords
// rely on. An empty folder stands for the root of the space.
FfiIndexItem entry(std::string space, std::string node, std::string name, std::string folder = "",
                   bool is_dir = false) {
  FfiIndexItem e;
  e.node.id = std::move(node);
  e.node.space_id = std::move(space);
  e.node.name = std::move(name);
  e.node.is_dir = is_dir;
  e.node.size = is_dir ? 0 : 42;
  e.node.mtime_ms = 1'000;
  e.space_name = "Design";
  e.folder = std::move(folder);
  return e;
}

// Removals are bare node ids, and the batch's own space supplies the prefix: "n7" in a batch of
// "sp" is deleted as "sp.n7".
FfiIndexBatch batch(std::string space, std::string cursor, std::vector<FfiIndexItem> upserts,
                    std::vector<std::string> removes = {}) {
  FfiIndexBatch b;
  b.space_id = std::move(space);
  b.cursor = std::move(cursor);
  b.upserts = std::move(upserts);
  b.removes = std::move(removes);
  return b;
}

// Holds the scripted feed and the sink that the index under test works between. Tests fill feed_
// after connecting, which works because the handlers read feed_ and position_ through this at each
// call instead of copying them.
class SpotlightTest : public AppModelTest {
 protected:
  // The index goes first, while the model it is connected to still exists. The maker is retired
  // here and not left to the base class, because the scripted handlers reach feed_ and position_
  // through this, and those members are gone once this destructor has finished.
  ~SpotlightTest() override {
    spotlight_.reset();
    maker_.retire();
  }

  // The core's feed: the batch at the position, until the end; a batch's
  // confirmation with its cursor moves the position on, a reset moves it to
  // the start.
  void script(ostravane_bindings::FakeCore& core) override {
    AppModelTest::script(core);
    // Handing out a batch does not move the position, so asking again without a confirmation in
    // between returns the same batch. That is how an unfinished batch comes back in a later pass.
    core.ops.index_changes.handle(
        [this](const std::string& feed,
               const std::uint32_t& limit) -> CallResult<std::optional<FfiIndexBatch>> {
          EXPECT_EQ(feed, "spotlight");
          EXPECT_EQ(limit, 500u);
          if (changes_fail_) return std::unexpected(failure("feed broken"));
          // A position equal to the feed's size means that everything is confirmed. The empty
          // optional is a success, not an error, and it ends the pass.
          if (position_ >= feed_.size()) {
            calls_.note("changes: none");
            return std::nullopt;
          }
          calls_.note("changes: " + feed_[position_].cursor);
          return feed_[position_];
        });
    // The position moves by one, and only if the cursor equals that of the batch at the position.
    // A changed or outdated cursor is still noted but leaves the feed where it was, so the same
    // batch would show up again in the log.
    core.ops.index_done.handle([this](const std::string& feed, const std::string& space,
                                      const std::string& cursor) -> CallResult<void> {
      EXPECT_EQ(feed, "spotlight");
      calls_.note("done " + space + " " + cursor);
      if (position_ < feed_.size() && feed_[position_].cursor == cursor) ++position_;
      return {};
    });
    // The call is noted before the failure is decided, so a failed attempt also appears in the
    // log. On failure the position stays as it is.
    core.ops.index_reset.handle([this](const std::string& feed) -> CallResult<void> {
      EXPECT_EQ(feed, "spotlight");
      calls_.note("reset");
      if (reset_fails_) return std::unexpected(failure("locked"));
      position_ = 0;
      return {};
    });
  }

  // A started, signed-in model with the spaces, and the index connected.
  SpotlightIndex& connected(std::vector<std::string> spaces = {"sp"}) {
    // The model is started, signed in and given its spaces before the index is connected, so a
    // test's first pass already sees the full list of spaces.
    auto& m = started(true);
    std::vector<ostravane_ffi::FfiSpace> list;
    for (const auto& id : spaces) list.push_back(space(id));
    m.set_spaces(list);
    spotlight().connect(&m);
    return spotlight();
  }
  // Built on first use, so a test can have an index before the model has started. Later calls
  // return the same object, which keeps its state between the passes of one test.
  SpotlightIndex& spotlight() {
    if (!spotlight_) {
      spotlight_ = std::make_unique<SpotlightIndex>(
          SpotlightIndex::Options{.sink = sink_, .prefs = prefs_, .main = main_});
    }
    return *spotlight_;
  }
  void sync_and_wait() { run(spotlight().sync_and_wait()); }
  // Turns of the main thread until nothing runs.
  void settle() {
    // The index still counts as running while a repeat is due, so this returns after the repeat
    // too. A failed assertion leaves only this function, and the calling test goes on.
    ASSERT_TRUE(pump_until([&] { return !spotlight().running(); }));
  }
  std::vector<std::string> identifiers(SinkCall kind) const {
    std::vector<std::string> out;
    for (const auto& c : sink_->calls_of(kind)) {
      out.insert(out.end(), c.names.begin(), c.names.end());
    }
    return out;
  }

  // Shared with the index, so a test can hold or fail its next write and look at the recorded
  // calls afterwards.
  std::shared_ptr<RecordingSearchIndexSink> sink_ = std::make_shared<RecordingSearchIndexSink>();
  std::unique_ptr<SpotlightIndex> spotlight_;
  std::vector<FfiIndexBatch> feed_;
  // Index of the first unconfirmed batch, from 0 up to feed_.size(). Tests also set it directly to
  // pretend that batches were confirmed earlier.
  std::size_t position_ = 0;
  bool changes_fail_ = false;
  bool reset_fails_ = false;
};

TEST_F(SpotlightTest, APassRunsOnlyWhenEnabledAvailableAndSignedIn) {
  feed_ = {batch("sp", "c1", {entry("sp", "n1", "a.txt")})};
  struct Case {
    const char* name;
    std::function<void()> set, undo;
  };
  // Before the model starts it has no session.
  spotlight().connect(&model());
  // Needs no set or undo, since the model has not started yet. It has to be checked before
  // started(true) below, after which this state is gone.
  const Case no_session{"no session", [] {}, [] {}};
  const Case cases[] = {
      {"disabled", [&] { (void)prefs_.set_bool("spotlightEnabled", false); },
       [&] { (void)prefs_.remove("spotlightEnabled"); }},
      {"unavailable", [&] { sink_->is_available = false; }, [&] { sink_->is_available = true; }},
      {"no model", [&] { spotlight().connect(nullptr); }, [&] { spotlight().connect(&model()); }},
      {"signed out", [&] { model().set_user(std::nullopt); }, [&] { model().set_user(user_); }},
  };
  // Tries both ways of asking for a pass. The counts and the sink's calls are not cleared between
  // cases, so a pass set off by an earlier case's undo would also be caught here.
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    c.set();
    spotlight().sync();
    EXPECT_FALSE(spotlight().running());
    sync_and_wait();
    ostravane_testing::pump_until([] { return true; });
    // Before the start no core was made.
    if (maker_.core()) {
      EXPECT_EQ(core().ops.index_changes.count() + core().ops.index_reset.count(), 0u);
    }
    EXPECT_TRUE(sink_->calls.empty());
    c.undo();
  };
  check(no_session);
  started(true);
  for (const auto& c : cases) check(c);
  // A stored value that is not a Boolean counts as on.
  (void)prefs_.set_string("spotlightEnabled", "yes");
  // This pass also shows that the cases above had something to index: the batch was there all
  // along and is written as soon as nothing blocks the pass.
  sync_and_wait();
  EXPECT_EQ(sink_->identifiers(), std::vector<std::string>{"sp.n1"});
}

TEST_F(SpotlightTest, RequestsDuringAPassFoldIntoOneMoreAndOnlyTheStarterWaits) {
  auto& index = connected();
  feed_ = {batch("sp", "c1", {entry("sp", "n1", "a.txt")})};
  // Holding the first write stops the pass halfway, so the requests below reliably arrive while it
  // is running.
  sink_->hold_next(SinkCall::index);
  bool waited = false, running_when_waited = true;
  // The coroutine gets its references as parameters and not as captures. The lambda object is a
  // temporary, and captures would be gone by the time the coroutine resumes, while parameters live
  // in its frame.
  spawn_main(
      *main_,
      [](SpotlightIndex& index, bool& waited, bool& running) -> boost::asio::awaitable<void> {
        co_await index.sync_and_wait();
        waited = true;
        // Read at the moment the starter resumes, to show that it was woken after the repeat as
        // well and not between the two passes.
        running = index.running();
      }(index, waited, running_when_waited));
  ASSERT_TRUE(pump_until([&] { return sink_->holding(); }));
  // These five requests and the waiting one below make six, and all of them fold into a single
  // repeat.
  for (int i = 0; i < 5; ++i) index.sync();
  EXPECT_TRUE(index.again());
  // A second waiter only asked for the repeat: it returns at once.
  sync_and_wait();
  EXPECT_FALSE(waited);

  sink_->release();
  ASSERT_TRUE(pump_until([&] { return waited; }));
  EXPECT_FALSE(running_when_waited);
  // The first pass wrote and confirmed the batch; exactly one more pass
  // found the feed up to date.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"changes: c1", "done sp c1", "changes: none",
                                                     "changes: none"}));
  EXPECT_EQ(sink_->identifiers(), std::vector<std::string>{"sp.n1"});
}

TEST_F(SpotlightTest, ANeededResetRestartsTheFeedFirstAndStaysWhenItFails) {
  auto& index = connected();
  feed_ = {batch("sp", "c1", {entry("sp", "n1", "a.txt")})};
  (void)prefs_.set_bool("spotlightNeedsReset", true);
  reset_fails_ = true;
  ::testing::internal::CaptureStderr();
  sync_and_wait();
  const auto logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Ostravane Spotlight: "), std::string::npos) << logged;
  EXPECT_NE(logged.find("locked"), std::string::npos) << logged;
  // The pass ended there, the flag kept.
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"reset"});
  // The kept flag is what makes the next pass try the reset again.
  EXPECT_EQ(prefs_.boolean("spotlightNeedsReset"), true);
  EXPECT_FALSE(index.running());

  reset_fails_ = false;
  // With one batch in the feed, position 1 is the end, and a pass without a reset would find
  // nothing. Seeing c1 again below proves that the feed was restarted before it was read.
  position_ = 1;  // as if the batch had been confirmed before
  sync_and_wait();
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"reset", "changes: c1", "done sp c1", "changes: none"}));
  // The flag is stored as false once the feed's reset succeeds, so the following pass asks for
  // changes straight away.
  EXPECT_EQ(prefs_.boolean("spotlightNeedsReset"), false);
  sync_and_wait();
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"changes: none"});
}

TEST_F(SpotlightTest, GoneSpacesLoseTheirItemsAndTheListFollows) {
  // Gone spaces are the stored ones that the model no longer has: {a, old1, old2} against {a, b}
  // gives old1 and old2. The new space b causes no deletion and only joins the stored list.
  auto& index = connected({"a", "b"});
  (void)prefs_.set_strings("spotlightSpaces", {"a", "old1", "old2"});
  // The map key is the item's identifier, while the deletion of a space goes by the item's domain,
  // which item() sets to the space id.
  sink_->items["old1.n"] = SpotlightIndex::item(entry("old1", "n", "x"));
  sink_->items["a.n"] = SpotlightIndex::item(entry("a", "n", "y"));

  // A failed deletion keeps the old list and ends the pass.
  sink_->fail_next(SinkCall::delete_domains, "disk full");
  sync_and_wait();
  EXPECT_EQ(sink_->calls_of(SinkCall::delete_domains).size(), 1u);
  EXPECT_EQ(prefs_.strings("spotlightSpaces"), (std::vector<std::string>{"a", "old1", "old2"}));
  // Gone spaces are handled before the feed is read, so a failure there means that no batch is
  // asked for.
  EXPECT_EQ(core().ops.index_changes.count(), 0u);

  // The next pass tries it again.
  sync_and_wait();
  const auto deletions = sink_->calls_of(SinkCall::delete_domains);
  // The sink records failed calls too, so this counts the failed attempt and the retry.
  ASSERT_EQ(deletions.size(), 2u);
  EXPECT_EQ(deletions[1].names, (std::vector<std::string>{"old1", "old2"}));
  EXPECT_EQ(sink_->identifiers(), std::vector<std::string>{"a.n"});
  auto stored = prefs_.strings("spotlightSpaces").value_or(std::vector<std::string>{});
  std::ranges::sort(stored);
  EXPECT_EQ(stored, (std::vector<std::string>{"a", "b"}));

  // Nothing gone: no deletion.
  sync_and_wait();
  EXPECT_EQ(sink_->calls_of(SinkCall::delete_domains).size(), 2u);

  // With no space left, every earlier one goes.
  model().set_spaces({});
  sync_and_wait();
  ASSERT_EQ(sink_->calls_of(SinkCall::delete_domains).size(), 3u);
  auto last = sink_->calls_of(SinkCall::delete_domains).back().names;
  std::ranges::sort(last);
  EXPECT_EQ(last, (std::vector<std::string>{"a", "b"}));
  // An empty list is stored here, unlike after a reset, which removes the setting altogether.
  EXPECT_EQ(prefs_.strings("spotlightSpaces"), std::vector<std::string>{});
  EXPECT_FALSE(index.running());
}

TEST_F(SpotlightTest, BatchesAreDeletedWrittenAndConfirmedAndAFailedWriteComesAgain) {
  connected({"sp", "other"});
  // One batch of each shape: removals with writes, nothing at all, removals only and writes only.
  feed_ = {
      batch("sp", "9:n3:4", {entry("sp", "n1", "a.txt"), entry("sp", "n2", "b.txt")}, {"n7", "n8"}),
      batch("sp", "10::4", {}),
      batch("other", "c3", {}, {"n9"}),
      batch("other", "c4", {entry("other", "n5", "c.txt")}),
  };
  // Only n7 is put into the index. The batch also removes n8, which was never there, and that must
  // not end the pass.
  sink_->items["sp.n7"] = SpotlightIndex::item(entry("sp", "n7", "gone.txt"));
  // The last batch's write fails.
  sink_->on_call = [&](const RecordingSearchIndexSink::Call& call) {
    // The failure is armed at the deletion just before the last batch, so it hits the write of n5.
    // Armed at the start, it would have hit the first write, that of n1 and n2.
    if (call.names == std::vector<std::string>{"other.n9"}) {
      sink_->fail_next(SinkCall::index, "disk full");
    }
  };
  sync_and_wait();
  // Deleted, then written in one call, the cursor handed back unchanged.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{
                               "changes: 9:n3:4", "done sp 9:n3:4", "changes: 10::4",
                               "done sp 10::4", "changes: c3", "done other c3", "changes: c4"}));
  ASSERT_EQ(sink_->calls.size(), 4u);
  EXPECT_EQ(sink_->calls[0],
            (RecordingSearchIndexSink::Call{SinkCall::delete_ids, {"sp.n7", "sp.n8"}}));
  EXPECT_EQ(sink_->calls[1], (RecordingSearchIndexSink::Call{SinkCall::index, {"sp.n1", "sp.n2"}}));
  // The empty batch was confirmed without a call; the removals-only one
  // deleted; the failed write left its batch unconfirmed.
  EXPECT_EQ(sink_->calls[2], (RecordingSearchIndexSink::Call{SinkCall::delete_ids, {"other.n9"}}));
  // The third field marks the call as failed.
  EXPECT_EQ(sink_->calls[3], (RecordingSearchIndexSink::Call{SinkCall::index, {"other.n5"}, true}));

  // Position 3 was never confirmed, so the second pass begins at c4 and does not repeat the three
  // batches before it.
  sync_and_wait();
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"changes: c4", "done other c4", "changes: none"}));
  EXPECT_EQ(sink_->identifiers(), (std::vector<std::string>{"other.n5", "sp.n1", "sp.n2"}));
}

TEST_F(SpotlightTest, MainThreadWorkRunsBetweenTwoBatches) {
  connected();
  feed_ = {batch("sp", "c1", {entry("sp", "n1", "a.txt")}),
           batch("sp", "c2", {entry("sp", "n2", "b.txt")})};
  std::optional<std::size_t> writes_seen;
  // The first write posts a task that counts the writes made by the time it runs. Setting
  // writes_seen to 0 first keeps the second write from posting another one.
  sink_->on_call = [&](const RecordingSearchIndexSink::Call& call) {
    if (call.kind != SinkCall::index || writes_seen) return;
    writes_seen = 0;
    main_->post([&] { writes_seen = sink_->calls_of(SinkCall::index).size(); });
  };
  sync_and_wait();
  // If the pass kept the main thread through both batches, the task would run after the second
  // write and count 2.
  EXPECT_EQ(writes_seen, 1u);
  EXPECT_EQ(sink_->identifiers(), (std::vector<std::string>{"sp.n1", "sp.n2"}));
}

TEST(SpotlightItemTest, EachNodeBecomesOneItem) {
  struct Case {
    const char* name;
    FfiIndexItem entry;
    std::string description;
    std::vector<std::string> keywords;
  };
  const std::vector<std::string> base = {"Ostravane", "Design"};
  // The folder path is split at slashes and empty parts are dropped: "a//b/" leaves just a and b.
  // The same parts extend both the description and the keywords, after the application and space
  // names.
  const Case cases[] = {
      {"in Clients/Acme",
       entry("spc_A", "nod_1", "brief.pdf", "Clients/Acme"),
       "Ostravane · Design › Clients › Acme",
       {"Ostravane", "Design", "Clients", "Acme"}},
      {"in a//b/",
       entry("spc_A", "nod_1", "x", "a//b/"),
       "Ostravane · Design › a › b",
       {"Ostravane", "Design", "a", "b"}},
      {"at the root", entry("spc_A", "nod_1", "x"), "Ostravane · Design", base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = SpotlightIndex::item(c.entry);
    EXPECT_EQ(item.identifier, "spc_A.nod_1");
    EXPECT_EQ(item.domain, "spc_A");
    EXPECT_EQ(item.title, c.entry.node.name);
    EXPECT_EQ(item.display_name, c.entry.node.name);
    EXPECT_EQ(item.description, c.description);
    EXPECT_EQ(item.keywords, c.keywords);
  }

  auto with = [](FfiIndexItem e, auto change) {
    change(e.node);
    return SpotlightIndex::item(e);
  };
  const auto mtime = with(entry("s", "n", "x"), [](FfiNode& n) { n.mtime_ms = 2'500; });
  // Milliseconds become seconds with the fraction kept: 2500 gives 2.5.
  EXPECT_DOUBLE_EQ(mtime.modified, 2.5);
  struct Type {
    const char* name;
    FfiIndexItem entry;
    std::string type;
    std::optional<std::uint64_t> size;
  };
  auto typed = [](std::string name, std::optional<std::string> mime, bool dir) {
    auto e = entry("s", "n", std::move(name), "", dir);
    e.node.mime = std::move(mime);
    return e;
  };
  // The order of precedence is folder, known MIME type, file extension, then the generic type. So
  // clip.MOV marked as image/png stays image/png, while "no/such" falls back to the extension,
  // whose case does not matter. A folder has no size at all, although its node says 0.
  const Type types[] = {
      {"a folder", typed("Clients", std::nullopt, true), "inode/directory", std::nullopt},
      {"by MIME type", typed("clip.MOV", "image/png", false), "image/png", 42u},
      {"clip.MOV without MIME type", typed("clip.MOV", std::nullopt, false), "video/quicktime",
       42u},
      {"an unknown MIME type", typed("clip.MOV", "no/such", false), "video/quicktime", 42u},
      {"no MIME type, no extension", typed("README", std::nullopt, false),
       "application/octet-stream", 42u},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.name);
    const auto item = SpotlightIndex::item(t.entry);
    EXPECT_EQ(item.content_type, t.type);
    EXPECT_EQ(item.size, t.size);
  }
}

TEST_F(SpotlightTest, ResetRunsItsStepsInOrderAndLogsAFailedClearing) {
  auto& index = connected();
  (void)prefs_.set_strings("spotlightSpaces", {"sp"});
  sink_->items["sp.n"] = SpotlightIndex::item(entry("sp", "n", "x"));
  std::vector<std::string> seen;
  // Reads the settings at the moment the index is cleared. Both must already be changed by then,
  // so that a clearing that fails still leaves the next pass with a feed to restart.
  sink_->on_call = [&](const RecordingSearchIndexSink::Call& call) {
    if (call.kind != SinkCall::delete_all) return;
    seen.push_back(prefs_.boolean("spotlightNeedsReset") == true ? "needs reset" : "-");
    seen.push_back(prefs_.strings("spotlightSpaces") ? "spaces kept" : "spaces removed");
  };
  run(index.reset());
  EXPECT_EQ(seen, (std::vector<std::string>{"needs reset", "spaces removed"}));
  EXPECT_TRUE(sink_->items.empty());
  // No core call.
  EXPECT_EQ(core().ops.index_reset.count(), 0u);

  (void)prefs_.set_bool("spotlightNeedsReset", false);
  (void)prefs_.set_strings("spotlightSpaces", {"sp"});
  // Both settings were put back just above, so the checks below show that this second reset
  // changed them again despite the failure.
  sink_->fail_next(SinkCall::delete_all, "disk gone");
  ::testing::internal::CaptureStderr();
  run(index.reset());
  const auto logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Ostravane Spotlight: clearing failed: disk gone"), std::string::npos)
      << logged;
  EXPECT_EQ(prefs_.boolean("spotlightNeedsReset"), true);
  EXPECT_EQ(prefs_.strings("spotlightSpaces"), std::nullopt);
}

// A reset while a batch's write waits: the pass writes and confirms nothing
// more, and its repeat starts the feed over; after a sign-out there is no
// repeat and the index keeps nothing of the account.
TEST_F(SpotlightTest, AResetWhileAWriteWaitsStopsThePass) {
  auto& index = connected();
  // Both rounds use the same index, so the feed, the sink and the call log are put back by hand at
  // the start of each.
  for (bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "sign-out" : "rebuild");
    feed_ = {batch("sp", "c1", {entry("sp", "n1", "a.txt")}),
             batch("sp", "c2", {entry("sp", "n2", "b.txt")})};
    position_ = 0;
    sink_->items.clear();
    sink_->calls.clear();
    calls_.take();
    sink_->hold_next(SinkCall::index);
    // Started without waiting, because the pass cannot finish while its write is held.
    index.sync();
    ASSERT_TRUE(pump_until([&] { return sink_->holding(); }));
    if (sign_out) model().set_user(std::nullopt);
    // The reset completes although the pass is still stuck in its write, so it does not wait for
    // the pass. In the sign-out round the user is already gone, which leaves the pass no session
    // to repeat with.
    run(index.reset());
    sink_->release();
    settle();
    if (sign_out) {
      // The batch in hand was not confirmed and nothing followed.
      EXPECT_EQ(calls_.take(), std::vector<std::string>{"changes: c1"});
      // The held write was released after the clearing, and still n1 must not remain in the index.
      EXPECT_TRUE(sink_->items.empty());
      EXPECT_EQ(prefs_.boolean("spotlightNeedsReset"), true);
      // Signed in again, the next pass starts the feed over.
      model().set_user(user_);
      sync_and_wait();
      EXPECT_EQ(calls_.take(),
                (std::vector<std::string>{"reset", "changes: c1", "done sp c1", "changes: c2",
                                          "done sp c2", "changes: none"}));
    } else {
      // No "done sp c1" follows the first "changes: c1", as the interrupted pass does not confirm
      // its batch. The repeat then resets the feed and delivers both batches from the start.
      EXPECT_EQ(calls_.take(),
                (std::vector<std::string>{"changes: c1", "reset", "changes: c1", "done sp c1",
                                          "changes: c2", "done sp c2", "changes: none"}));
    }
    // Written again under the same identifiers, nothing doubled.
    EXPECT_EQ(sink_->identifiers(), (std::vector<std::string>{"sp.n1", "sp.n2"}));
    // Cleared by the pass that restarted the feed, which also lets the next round begin without a
    // pending reset.
    EXPECT_EQ(prefs_.boolean("spotlightNeedsReset"), false);
  }
}

}  // namespace
}  // namespace ostravane_app
