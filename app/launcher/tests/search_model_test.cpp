// The launcher's search model over FakeCore, the manual scheduler and the
// recording seams: the two stages of a run, stale answers, the merge and
// the selection, the service's state, kinds, posters and file locations,
// and what the model does with the selected hit.

#include "ostravane_app/search_model.hpp"

#include <QImage>
#include <fstream>
#include <mutex>

#include "launcher_test_support.hpp"
#include "ostravane_kit/search_results.hpp"

namespace ostravane_app::testing {
namespace {

using Kind = ostravane_kit::SearchResults::Kind;
using Hit = ostravane_ffi::FfiSearchHit;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_ffi::FfiError;
using ostravane_testing::pump_until;
using Hits = std::vector<Hit>;

// The one failure the scripted calls give: both searches, a rendition lookup and ensure_item
// return it through std::unexpected, so the tests tell failing from finding nothing.
CallError network_down() { return FfiError(FfiError::Case::Network, "unreachable"); }

// A hit whose other fields follow from its id: "n_png" gets the head version "ver_n_png", which
// the poster test's handler answers by. The version is built from h.node.id because id has been
// moved from by then. A file without a version, or a folder, is made by resetting the field
// afterwards.
Hit file_hit(std::string id, std::string name, std::string space = "sp_1") {
  Hit h = hit(std::move(id), std::move(name));
  h.node.space_id = std::move(space);
  h.node.head_version_id = "ver_" + h.node.id;
  h.matched = {"name"};
  return h;
}

// Keeps the order of the hits, so comparing the result checks the merge order as well as which
// nodes are there.
std::vector<std::string> node_ids(const Hits& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.node.id);
  return out;
}

// Scripts the core's two searches from tables keyed by query and replaces the lookup of an item's
// location, so a test decides what each stage of a run finds. The model works on the application
// model of the base fixture, its manual scheduler and its recording workspace.
class SearchModelTest : public LauncherTest {
 protected:
  // The model goes first, then the core maker, both in the body: the tables and the mutex that the
  // handlers use through this are destroyed right after it, before the base fixture's destructor
  // runs.
  ~SearchModelTest() override {
    search_model_.reset();
    // The handlers read this fixture's tables.
    maker_.retire();
  }

  // The base's handlers go in first. Both searches ignore space, kind and limit when they answer;
  // local_calls() and service_calls() check those from the recorded calls instead.
  void script(ostravane_bindings::FakeCore& core) override {
    LauncherTest::script(core);
    // Looked up by the exact string the model passes, so a table key has to be the trimmed query:
    // " \nab" followed by a space separator is found under "\nab". A query without an entry
    // succeeds with no hits; only local_fails_ makes the call fail.
    core.ops.search_local.handle([this](const std::string& query, const std::optional<std::string>&,
                                        const std::optional<std::string>&,
                                        const std::uint32_t&) -> CallResult<Hits> {
      std::lock_guard lock(mu_);
      if (local_fails_) return std::unexpected(network_down());
      auto found = local_.find(query);
      return found == local_.end() ? Hits{} : found->second;
    });
    core.ops.search.handle([this](const std::string& query, const std::optional<std::string>&,
                                  const std::optional<std::string>&,
                                  const std::uint32_t&) -> CallResult<Hits> {
      std::lock_guard lock(mu_);
      if (service_fails_) return std::unexpected(network_down());
      auto found = service_.find(query);
      return found == service_.end() ? Hits{} : found->second;
    });
    // Knows just the nodes in the local table, whichever query they are under. A node set for the
    // service alone gives nullopt, as one the mirror hasn't got.
    core.ops.item.handle(
        [this](const std::string& id) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          std::lock_guard lock(mu_);
          for (const auto& [query, hits] : local_) {
            for (const auto& h : hits) {
              if (h.node.id == id) return h.node;
            }
          }
          return std::nullopt;
        });
  }

  // Made on first use, so a test can start the application first or leave it without a session.
  // After search_model_.reset() the next call makes a new model, which the lifetime test relies
  // on.
  CoreSearchModel& search_model() {
    if (!search_model_) {
      search_model_ = std::make_unique<CoreSearchModel>(
          app(), SearchModelServices{
                     .workspace = workspace_,
                     .scheduler = scheduler_,
                     .item_url = [this](std::string space, std::string node, std::string root) {
                       return item_url(std::move(space), std::move(node), std::move(root));
                     }});
    }
    return *search_model_;
  }

  // Takes its strings by value so that they live in the coroutine's frame. The call is recorded
  // before the lookup, so a node without a path still counts as asked for: "n_nowhere" adds a call
  // and gets nullopt.
  boost::asio::awaitable<std::optional<std::filesystem::path>> item_url(std::string space,
                                                                        std::string node,
                                                                        std::string root) {
    item_url_calls_.push_back(space + " " + node + " " + root);
    auto found = item_paths_.find(node);
    co_return found == item_paths_.end() ? std::nullopt : std::optional(found->second);
  }

  // Replaces the whole list for the query. It takes the same mutex as the handlers, so it must not
  // be called with mu_ held.
  void set_local(const std::string& query, Hits hits) {
    std::lock_guard lock(mu_);
    local_[query] = std::move(hits);
  }
  void set_service(const std::string& query, Hits hits) {
    std::lock_guard lock(mu_);
    service_[query] = std::move(hits);
  }
  void set_service_fails(bool fails) {
    std::lock_guard lock(mu_);
    service_fails_ = fails;
  }

  // The core's searches so far, as "query|kind".
  std::vector<std::string> local_calls() {
    std::vector<std::string> out;
    // Also checks on each recorded call that the limit is 50 and no space is given. A call without
    // a kind reads "red|-", one narrowed to videos "red|video".
    for (const auto& [q, space, kind, limit] : core().ops.search_local.calls()) {
      EXPECT_EQ(limit, 50u);
      EXPECT_FALSE(space);
      out.push_back(q + "|" + kind.value_or("-"));
    }
    return out;
  }
  std::vector<std::string> service_calls() {
    std::vector<std::string> out;
    for (const auto& [q, space, kind, limit] : core().ops.search.calls()) {
      EXPECT_EQ(limit, 50u);
      EXPECT_FALSE(space);
      out.push_back(q + "|" + kind.value_or("-"));
    }
    return out;
  }

  // Past the service stage's wait, until its answer is in.
  void settle_search() {
    // The clock is manual, so the service stage starts only through this advance. The pump then
    // ends on a failed answer as well as a good one, since either clears searching().
    scheduler_->advance(CoreSearchModel::kServiceDelay);
    ASSERT_TRUE(pump_until([&] { return !search_model().searching(); }));
  }

  // Drops what run() returns; the tests read the outcome from the model's posters() and urls().
  template <class T>
  void await(boost::asio::awaitable<T> operation) {
    run(std::move(operation));
  }

  // Guards the two tables and the two failure flags, which the core's handlers read. It isn't
  // recursive: a test that sets a flag directly has to release it before it makes the model
  // search.
  std::mutex mu_;
  std::map<std::string, Hits> local_, service_;
  bool local_fails_ = false;
  bool service_fails_ = false;
  std::map<std::string, std::filesystem::path> item_paths_;
  std::vector<std::string> item_url_calls_;
  std::unique_ptr<CoreSearchModel> search_model_;
};

// ---- Runs --------------------------------------------------------------------

TEST_F(SearchModelTest, TrimmingDropsSpaceSeparatorsAtTheEndsOnly) {
  struct Case {
    std::string in, out;
  };
  // Trimming goes inwards from both ends and stops at the first character that isn't a space
  // separator or a tab. In " \n " that is the line break from either side, so "\n" is left. The
  // row ending in an accented letter checks that only the space after it goes and both bytes of
  // the letter stay.
  const Case cases[] = {
      {" \t red car \t ", "red car"},
      {"\xC2\xA0\xE3\x80\x80red\xE2\x80\xAF", "red"},  // no-break, ideographic, narrow no-break
      {"\xE2\x80\x80\xE2\x80\x8A\xE2\x81\x9F\xE1\x9A\x80x", "x"},
      {"\nred\r\n", "\nred\r\n"},  // line breaks stay
      {" \n ", "\n"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // a zero-width space is no space separator
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \t\xC2\xA0 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_spaces(c.in), c.out) << c.in;
}

TEST_F(SearchModelTest, TypingRunsTheLocalSearchAtOnceAndTheServiceOnceSettled) {
  started(true);
  set_local("a", {file_hit("n_a", "a.mov")});
  set_local("ab", {file_hit("n_ab", "ab.mov")});
  set_local("abc", {file_hit("n_abc", "abc.mov")});
  set_service("abc", {file_hit("n_s", "served.mov")});
  auto& m = search_model();
  // The started application may have timers of its own, so the model's are counted from this
  // baseline.
  const auto timers = scheduler_->pending();

  // Three keys 30 ms apart: each shows its own local hits at once.
  for (const std::string q : {"a", "ab", "abc"}) {
    m.set_query(q);
    EXPECT_EQ(node_ids(m.hits()), std::vector<std::string>{"n_" + q}) << q;
    EXPECT_TRUE(m.searching());
    // The keys fall at 0, 30 and 60 ms and the loop ends at 90 ms, which is 30 ms after the last
    // key. That is why the next advance takes 30 off the 150, and one more for the moment just
    // before the wait ends.
    scheduler_->advance(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(local_calls(), (std::vector<std::string>{"a|-", "ab|-", "abc|-"}));
  EXPECT_EQ(scheduler_->pending(), timers + 1);  // the first two waits went with their runs
  // 150 ms after the last key, and not before, one service search.
  scheduler_->advance(std::chrono::milliseconds(150 - 30 - 1));
  // Gives queued tasks a chance to run; without it the empty list below would hold even if a
  // service search had been started too early.
  pump_until([] { return true; });
  EXPECT_TRUE(service_calls().empty());
  scheduler_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pump_until([&] { return !m.searching(); }));
  EXPECT_EQ(service_calls(), std::vector<std::string>{"abc|-"});
  // The service's hits come first, then the local ones it didn't return.
  EXPECT_EQ(node_ids(m.hits()), (std::vector<std::string>{"n_s", "n_abc"}));
  EXPECT_EQ(scheduler_->pending(), timers);
}

TEST_F(SearchModelTest, QueriesThatSearchNothingAndTheSameQueryAgain) {
  started(true);
  set_local("abc", {file_hit("n_1", "abc.mov")});
  set_local("\nab", {file_hit("n_2", "ab.mov")});
  auto& m = search_model();
  m.set_query("abc");
  settle_search();
  // The baseline is taken once "abc" has settled, so a run started by the repeated query would
  // show as one more local search.
  const auto locals = core().ops.search_local.count();

  // The same query again: no run, and browsing stays.
  m.set_browsing(true);
  m.set_query("abc");
  EXPECT_TRUE(m.browsing());
  EXPECT_EQ(core().ops.search_local.count(), locals);

  struct Case {
    std::string query;
    std::optional<std::string> searched;  // none: no core call
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      {"  ", std::nullopt, {}},
      {"\t", std::nullopt, {}},
      {" \xC2\xA0\t", std::nullopt, {}},
      {" \nab\xE3\x80\x80", "\nab", {"n_2"}},  // a line break is kept and searched for
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto before_local = core().ops.search_local.count();
    const auto before_service = core().ops.search.count();
    m.set_query(c.query);
    EXPECT_FALSE(m.browsing());
    EXPECT_EQ(node_ids(m.hits()), c.hits);
    EXPECT_EQ(m.searching(), c.searched.has_value());
    if (c.searched) settle_search();
    // Well past the service stage's wait, so that a search left waiting by a blank query would be
    // counted below.
    scheduler_->advance(std::chrono::seconds(1));
    pump_until([] { return true; });
    EXPECT_EQ(core().ops.search_local.count() - before_local, c.searched ? 1u : 0u);
    EXPECT_EQ(core().ops.search.count() - before_service, c.searched ? 1u : 0u);
    if (c.searched) EXPECT_EQ(std::get<0>(core().ops.search.calls().back()), *c.searched);
    // Back to a query with hits. Each row then starts from the same settled state, and the empty
    // list of a blank row comes from clearing real hits. The counters are read again at the top of
    // the loop, so this run isn't counted.
    m.set_query("abc");
    settle_search();
  }
}

TEST_F(SearchModelTest, WithoutASessionNothingIsSearchedOrLookedUp) {
  // Not started: the application has no session.
  app().set_spaces({space("sp_1", "Studio")});
  auto& m = search_model();
  m.set_query("abc");
  scheduler_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(m.hits().empty());
  EXPECT_FALSE(m.searching());
  // Without a session no entry is made at all, not even the empty one that a lookup finding
  // nothing leaves in posters().
  await(m.load_poster(file_hit("n_1", "a.png")));
  // The hit's space is listed above, so it is the absent session that stops this, not an unknown
  // space.
  await(m.resolve_url(file_hit("n_1", "a.png")));
  EXPECT_TRUE(m.posters().empty());
  EXPECT_TRUE(m.urls().empty());
  EXPECT_EQ(maker_.core(), nullptr);  // no core was ever made
}

TEST_F(SearchModelTest, AStaleServiceAnswerWritesNothing) {
  started(true);
  set_local("ab", {file_hit("n_ab", "ab.mov")});
  set_local("abc", {file_hit("n_abc", "abc.mov")});
  set_service("ab", {file_hit("n_stale", "stale.mov")});
  set_service("abc", {file_hit("n_s", "served.mov")});
  auto& m = search_model();
  // Holds the service's answers only; the local stage still answers at once, so "abc" shows its
  // own hits while "ab" is held.
  core().ops.search.gate().close();
  m.set_query("ab");
  scheduler_->advance(CoreSearchModel::kServiceDelay);
  ASSERT_TRUE(pump_until([&] { return core().ops.search.gate().waiting() == 1; }));

  // "abc" typed while "ab"'s answer is on its way; then the answer comes.
  // The task of "ab" holds the session until it has taken its answer.
  m.set_query("abc");
  const auto session = app().session();
  // Counts the copy taken here too, so the count falls by exactly one when the task of "ab" ends.
  // A dropped answer changes nothing in the model that could be waited for, hence the wait on this
  // count.
  const auto holders = session.use_count();
  // Subscribed after "abc" was set, so the notices of that run aren't counted and the only ones
  // that could arrive would come from the stale answer.
  int changes = 0;
  auto token = m.changes().subscribe([&] { ++changes; });
  core().ops.search.gate().open();
  ASSERT_TRUE(pump_until([&] { return session.use_count() == holders - 1; }));
  EXPECT_EQ(node_ids(m.hits()), std::vector<std::string>{"n_abc"});
  // The clock hasn't moved since "abc" was typed, so its own service stage is still waiting.
  EXPECT_TRUE(m.searching());
  EXPECT_EQ(changes, 0);

  // "abc"'s own answer is taken (the stale one resumed before it was asked).
  settle_search();
  EXPECT_EQ(node_ids(m.hits()), (std::vector<std::string>{"n_s", "n_abc"}));
  EXPECT_EQ(service_calls(), (std::vector<std::string>{"ab|-", "abc|-"}));
}

TEST_F(SearchModelTest, TheMergeKeepsTheSelectionOnItsNodeAndShowsEachNodeOnce) {
  started(true);
  set_local("take", {file_hit("n_1", "take 1.mov"), file_hit("n_2", "take 2.mov"),
                     file_hit("n_3", "take 3.mov")});
  Hit served = file_hit("n_3", "take 3.mov");
  served.matched = {"name", "transcripts"};
  served.snippet = "the third take";
  ostravane_ffi::FfiMoment moment;
  moment.at_ms = 1500;
  moment.text = "take three";
  moment.source = "transcript";
  served.moments = {moment};
  set_service("take", {served, file_hit("n_9", "other.mov"), file_hit("n_1", "take 1.mov")});
  auto& m = search_model();
  m.set_query("take");
  // Index 2 is "n_3" in the local order. The service lists n_3, n_9, n_1 and the leftover local
  // n_2 goes last, so the same node is at index 0 after the merge and the selection has to follow
  // it there.
  m.set_selected(2);
  ASSERT_EQ(m.current()->node.id, "n_3");

  settle_search();
  EXPECT_EQ(node_ids(m.hits()), (std::vector<std::string>{"n_3", "n_9", "n_1", "n_2"}));
  EXPECT_EQ(m.selected(), 0);
  // Compares the whole hit: where both stages have a node, the service's version replaces the
  // local one.
  EXPECT_EQ(m.current(), served);  // the service's matched, snippet and moments

  // set_hits itself: on the same node, else the first.
  m.set_selected(3);
  m.set_hits({file_hit("n_2", "take 2.mov"), file_hit("n_1", "take 1.mov")});
  EXPECT_EQ(m.selected(), 0);
  // Index 1 is "n_1", which the next list lacks, so the selection falls back to the first hit.
  m.set_selected(1);
  m.set_hits({file_hit("n_7", "x.mov"), file_hit("n_8", "y.mov")});
  EXPECT_EQ(m.selected(), 0);
  m.set_selected(5);  // out of range: nothing selected
  EXPECT_FALSE(m.current());
  m.set_hits({file_hit("n_8", "y.mov")});
  EXPECT_EQ(m.selected(), 0);
}

TEST_F(SearchModelTest, AFailedServiceSearchKeepsTheLocalHitsUntilOneSucceeds) {
  started(true);
  set_local("red", {file_hit("n_1", "red.mov")});
  set_local("blue", {file_hit("n_2", "blue.mov")});
  set_service("blue", {file_hit("n_3", "navy.mov")});
  auto& m = search_model();
  set_service_fails(true);
  m.set_query("red");
  settle_search();
  EXPECT_TRUE(m.server_down());
  EXPECT_EQ(node_ids(m.hits()), std::vector<std::string>{"n_1"});

  // A blank query leaves the state as it was.
  m.set_query("   ");
  // The state tells how the last service search ended. A blank query asks nothing, so it has no
  // answer to change it with.
  EXPECT_TRUE(m.server_down());
  EXPECT_FALSE(m.searching());

  set_service_fails(false);
  m.set_query("blue");
  EXPECT_TRUE(m.server_down());  // until the service answers
  settle_search();
  EXPECT_FALSE(m.server_down());
  EXPECT_EQ(node_ids(m.hits()), (std::vector<std::string>{"n_3", "n_2"}));

  // A failing local search counts as no local hits.
  {
    // The block releases the mutex before the query is set. The local search's handler locks it
    // too, and would block for good if this scope were still open.
    std::lock_guard lock(mu_);
    local_fails_ = true;
  }
  m.set_query("red");
  // The local error isn't shown as the service being down; the run goes on to its service stage,
  // so the model is still searching.
  EXPECT_TRUE(m.hits().empty());
  EXPECT_TRUE(m.searching());
}

TEST_F(SearchModelTest, AKindNarrowsBothSearchesAndTheSameKindRunsNothing) {
  started(true);
  auto& m = search_model();
  m.set_query("red");
  settle_search();
  m.set_kind(Kind::video);
  settle_search();
  // The change to folders follows without settling and would cancel a waiting service search, so a
  // needless run here would show in the local list, as a second "red|video".
  m.set_kind(Kind::video);
  m.set_kind(Kind::folder);
  settle_search();
  m.set_kind(Kind::any);
  settle_search();
  // Five changes, four runs. Kind::any is passed to the core as no kind, so the last run reads
  // like the first.
  EXPECT_EQ(local_calls(), (std::vector<std::string>{"red|-", "red|video", "red|folder", "red|-"}));
  EXPECT_EQ(service_calls(),
            (std::vector<std::string>{"red|-", "red|video", "red|folder", "red|-"}));
}

// ---- Posters and locations -----------------------------------------------------

TEST_F(SearchModelTest, APosterIsAReadablePicturesPathLookedUpOncePerNode) {
  started(true);
  const auto dir = xdg_.root() / "renditions";
  std::filesystem::create_directories(dir);
  const auto png = dir / "thumb.png";
  // A real picture, written as PNG, since the model stores a path only if it can be read as an
  // image; the text file and the missing one below have paths but no poster.
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(png.string()), "PNG"));
  const auto text = dir / "thumb.txt";
  std::ofstream(text) << "not a picture";
  core().ops.rendition_file.handle(
      [&](const std::string&, const std::string& version,
          const std::string& kind) -> CallResult<std::optional<std::string>> {
        EXPECT_EQ(kind, "thumb");
        if (version == "ver_n_png") return png.string();
        if (version == "ver_n_text") return text.string();
        if (version == "ver_n_gone") return (dir / "missing.png").string();
        if (version == "ver_n_fail") return std::unexpected(network_down());
        return std::nullopt;
      });
  auto& m = search_model();

  // Neither a folder nor a file without a head version has anything to look up, so the core isn't
  // asked and posters() gets no entry.
  Hit folder = file_hit("n_dir", "Rushes");
  folder.node.is_dir = true;
  folder.node.head_version_id.reset();
  Hit empty = file_hit("n_empty", "new.txt");
  empty.node.head_version_id.reset();
  struct Case {
    Hit hit;
    bool looked_up;
    std::optional<std::filesystem::path> poster;
  };
  // An absent poster and an unasked one differ: after a lookup that finds nothing or fails, the
  // node has an entry holding nullopt, and that entry is what keeps it from being asked again.
  const Case cases[] = {
      {folder, false, std::nullopt},
      {empty, false, std::nullopt},
      {file_hit("n_png", "a.png"), true, png},
      {file_hit("n_text", "b.png"), true, std::nullopt},
      {file_hit("n_gone", "c.png"), true, std::nullopt},
      {file_hit("n_none", "d.mov"), true, std::nullopt},
      {file_hit("n_fail", "e.mov"), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hit.node.id);
    const auto before = core().ops.rendition_file.count();
    await(m.load_poster(c.hit));
    EXPECT_EQ(core().ops.rendition_file.count() - before, c.looked_up ? 1u : 0u);
    EXPECT_EQ(m.posters().contains(c.hit.node.id), c.looked_up);
    if (c.looked_up) EXPECT_EQ(m.posters().at(c.hit.node.id), c.poster);
    // Never asked again, found or not.
    await(m.load_poster(c.hit));
    EXPECT_EQ(core().ops.rendition_file.count() - before, c.looked_up ? 1u : 0u);
  }
  const auto lookups = core().ops.rendition_file.calls();
  // The first two rows never reach the core, so the first recorded call is that of "n_png".
  EXPECT_EQ(std::get<0>(lookups[0]), "sp_1");
  EXPECT_EQ(std::get<1>(lookups[0]), "ver_n_png");

  // Two rows asking at once: one lookup.
  core().ops.rendition_file.gate().close();
  const auto before = core().ops.rendition_file.count();
  bool first_done = false;
  // The model and the flag are passed as parameters, not captured: the lambda is a temporary, gone
  // when the coroutine resumes, while parameters live in its frame. Both referents outlast the
  // task because the test waits for first_done.
  spawn_main(*main_, [](CoreSearchModel& m, bool& done) -> boost::asio::awaitable<void> {
    co_await m.load_poster(file_hit("n_twice", "f.png"));
    done = true;
  }(m, first_done));
  ASSERT_TRUE(pump_until([&] { return core().ops.rendition_file.gate().waiting() == 1; }));
  // Asked while the first lookup is held at the gate, and done before the gate opens: the second
  // caller neither starts a lookup nor waits for the first one's answer.
  await(m.load_poster(file_hit("n_twice", "f.png")));
  core().ops.rendition_file.gate().open();
  ASSERT_TRUE(pump_until([&] { return first_done; }));
  EXPECT_EQ(core().ops.rendition_file.count() - before, 1u);
  EXPECT_TRUE(m.posters().contains("n_twice"));
}

TEST_F(SearchModelTest, AFilesLocationIsStoredOnlyWhenEveryStepGivesOne) {
  started(true);
  app().set_spaces({space("sp_1", "Studio")});
  // The middle step of three: the application has to list the space, the core has to have the
  // item, and the system has to give its location. The rows below stop one step further on each
  // time, failure and false being treated alike.
  core().ops.ensure_item.handle(
      [](const std::string&, const std::string& node) -> CallResult<bool> {
        if (node == "n_fail") return std::unexpected(network_down());
        return node != "n_unknown";
      });
  item_paths_["n_ok"] = "/home/p/Ostravane/Studio/ok.mov";
  auto& m = search_model();

  struct Case {
    Hit hit;
    bool ensured;      // ensure_item was asked
    bool asked_where;  // the item's location was asked
    std::optional<std::filesystem::path> url;
  };
  const Case cases[] = {
      {file_hit("n_elsewhere", "x.mov", "sp_gone"), false, false, std::nullopt},
      {file_hit("n_unknown", "x.mov"), true, false, std::nullopt},
      {file_hit("n_fail", "x.mov"), true, false, std::nullopt},
      {file_hit("n_nowhere", "x.mov"), true, true, std::nullopt},
      {file_hit("n_ok", "ok.mov"), true, true, "/home/p/Ostravane/Studio/ok.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hit.node.id);
    const auto ensured = core().ops.ensure_item.count();
    const auto asked = item_url_calls_.size();
    await(m.resolve_url(c.hit));
    EXPECT_EQ(core().ops.ensure_item.count() - ensured, c.ensured ? 1u : 0u);
    EXPECT_EQ(item_url_calls_.size() - asked, c.asked_where ? 1u : 0u);
    // Unlike a poster, a location that wasn't found leaves no entry.
    EXPECT_EQ(m.urls().contains(c.hit.node.id), c.url.has_value());
    if (c.url) EXPECT_EQ(m.urls().at(c.hit.node.id), *c.url);
  }
  // The third argument is the space's root node, taken from the listed space; space() names it
  // "root-" and the id.
  EXPECT_EQ(item_url_calls_.back(), "sp_1 n_ok root-sp_1");
  // Once known, never asked again.
  const auto ensured = core().ops.ensure_item.count();
  await(m.resolve_url(file_hit("n_ok", "ok.mov")));
  EXPECT_EQ(core().ops.ensure_item.count(), ensured);
}

// ---- Actions -------------------------------------------------------------------

TEST_F(SearchModelTest, RevealAndOpenHideThePanelThenUseThePathOrTheFallback) {
  open_panel();
  app().set_spaces({space("sp_1", "Studio")});
  core().ops.ensure_item.handle(
      [](const std::string&, const std::string&) -> CallResult<bool> { return true; });
  item_paths_["n_ok"] = "/home/p/Ostravane/Studio/ok.mov";
  // "n_gone" belongs to a space that was not listed above, so it can be selected but gets no path.
  set_local("mov", {file_hit("n_ok", "ok.mov"), file_hit("n_gone", "gone.mov", "sp_gone")});
  auto& m = search_model();

  // Nothing selected: nothing happens.
  m.reveal_selected();
  m.open_selected();
  m.preview_selected();
  EXPECT_EQ(panel_->order_outs, 0);

  m.set_query("mov");
  m.set_selected(0);
  m.reveal_selected();
  // The panel goes first; the file manager is asked from the task.
  EXPECT_EQ(panel_->order_outs, 1);
  EXPECT_TRUE(workspace_->selected.empty());
  ASSERT_TRUE(pump_until([&] { return !workspace_->selected.empty(); }));
  EXPECT_EQ(workspace_->selected[0],
            std::vector<std::filesystem::path>{"/home/p/Ostravane/Studio/ok.mov"});

  m.open_selected();
  EXPECT_EQ(panel_->order_outs, 2);
  ASSERT_TRUE(pump_until([&] { return !workspace_->opened.empty(); }));
  EXPECT_EQ(workspace_->opened[0], QUrl("file:///home/p/Ostravane/Studio/ok.mov"));

  // Without a path: the application's own reveal, which says why.
  for (auto action : {&CoreSearchModel::reveal_selected, &CoreSearchModel::open_selected}) {
    m.set_selected(1);
    // Clears the message of the previous round; otherwise the second action's wait would end at
    // once on the first one's error.
    app().dismiss_error();
    (m.*action)();
    ASSERT_TRUE(pump_until([&] { return app().last_error().has_value(); }));
    EXPECT_EQ(app().last_error(), "That space isn't on this Mac any more.");
  }
  // The fallback passed nothing to the file manager: both lists still hold only the file that had
  // a path.
  EXPECT_EQ(workspace_->selected.size(), 1u);
  EXPECT_EQ(workspace_->opened.size(), 1u);
}

TEST_F(SearchModelTest, PreviewShowsAFolderAndOpensAFilesPreviewWindow) {
  open_panel();
  app().set_spaces({space("sp_1", "Studio")});
  core().ops.ensure_item.handle(
      [](const std::string&, const std::string&) -> CallResult<bool> { return true; });
  Hit folder = file_hit("n_dir", "Rushes");
  folder.node.is_dir = true;
  // Only the folder gets a path. The file's preview window opens without one, under a key made of
  // "preview-" and the node's id.
  item_paths_["n_dir"] = "/home/p/Ostravane/Studio/Rushes";
  set_local("r", {folder, file_hit("n_file", "rush.mov")});
  auto& m = search_model();
  m.set_query("r");

  m.set_selected(0);
  m.preview_selected();
  EXPECT_EQ(panel_->order_outs, 1);
  ASSERT_TRUE(pump_until([&] { return !workspace_->selected.empty(); }));
  EXPECT_EQ(workspace_->selected[0],
            std::vector<std::filesystem::path>{"/home/p/Ostravane/Studio/Rushes"});

  m.set_selected(1);
  m.preview_selected();
  EXPECT_EQ(panel_->order_outs, 2);
  ASSERT_TRUE(pump_until([&] { return !windows_->open_keys.empty(); }));
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"preview-n_file"});
}

TEST_F(SearchModelTest, TheDesktopsSearchGetsTheTrimmedQueryWhereThereIsOne) {
  open_panel();
  auto& m = search_model();

  m.set_query(" \t ");
  m.search_in_finder();
  // The query trims to nothing, so the desktop isn't asked and the panel stays where it is.
  EXPECT_TRUE(workspace_->searches.empty());
  EXPECT_EQ(panel_->order_outs, 0);

  m.set_query("\xC2\xA0red car\t");
  m.search_in_finder();
  EXPECT_EQ(panel_->order_outs, 1);
  EXPECT_EQ(workspace_->searches, std::vector<std::string>{"red car"});

  // A desktop without such a search: the panel stays up.
  panel_->show();
  // The model has to ask whether the desktop has a search before it hides the panel; hiding first
  // would leave the user with neither.
  workspace_->shows_search = false;
  m.search_in_finder();
  EXPECT_EQ(panel_->order_outs, 1);
  EXPECT_TRUE(panel_->visible());
  EXPECT_EQ(workspace_->searches, std::vector<std::string>{"red car"});
}

// ---- Lifetime ------------------------------------------------------------------

TEST_F(SearchModelTest, AModelDroppedWhileItsServiceSearchWaitsWritesNothing) {
  started(true);
  set_local("red", {file_hit("n_1", "red.mov")});
  set_service("red", {file_hit("n_2", "navy.mov")});
  int changes = 0;

  // Dropped during the answer.
  core().ops.search.gate().close();
  auto token = search_model().changes().subscribe([&] { ++changes; });
  search_model().set_query("red");
  scheduler_->advance(CoreSearchModel::kServiceDelay);
  ASSERT_TRUE(pump_until([&] { return core().ops.search.gate().waiting() == 1; }));
  // Clears the notices of the query itself; from here on a change could come only from the held
  // task.
  changes = 0;
  search_model_.reset();
  core().ops.search.gate().open();
  // Shows only that the call has passed the gate. The pumps after it let the task resume on the
  // main thread, where it finds the model gone, before the changes are counted.
  ASSERT_TRUE(pump_until([&] { return core().ops.search.gate().waiting() == 0; }));
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  EXPECT_EQ(changes, 0);

  // Dropped during the wait: the service is never asked.
  token = search_model().changes().subscribe([&] { ++changes; });
  search_model().set_query("red");
  // Dropped before the clock moves, so the timer of the service stage must go with the model or do
  // nothing when its time comes.
  search_model_.reset();
  changes = 0;
  scheduler_->advance(std::chrono::seconds(1));
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  // The one search is that of the first half; the second model never got as far as asking.
  EXPECT_EQ(core().ops.search.count(), 1u);
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace ostravane_app::testing
