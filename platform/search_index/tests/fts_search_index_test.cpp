// The index over a real SQLite file in a temporary folder: writes, deletes,
// reopening, and searches (case, diacritics, prefixes, every term, query
// syntax taken as text, bounds).

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/main_executor_asio.hpp"
#include "ostravane_platform/search_index.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using ostravane_platform::FtsSearchIndex;
using ostravane_platform::MainAsioExecutor;
using ostravane_platform::SearchIndexItem;
using ostravane_platform::SearchIndexMeta;
using ostravane_platform::SearchIndexResult;
using ostravane_platform::ThreadMainExecutor;
using Ids = std::vector<std::string>;

// Builds an item whose identifier is "space.node" and whose folders go into both the keywords and
// the description. With the folders Clients and Acme the description is "Ostravane · Design ›
// Clients › Acme". Each item has the keyword "Ostravane", so a search for it lists whatever the
// index holds.
SearchIndexItem item(std::string space, std::string node, std::string name,
                     std::vector<std::string> folders = {}) {
  SearchIndexItem i;
  i.identifier = space + "." + node;
  i.domain = space;
  i.content_type = "text/plain";
  i.title = name;
  i.display_name = name;
  i.keywords = {"Ostravane", "Design"};
  i.description = "Ostravane · Design";
  for (auto& f : folders) {
    // The description copies the folder name before the next line moves it away.
    i.description += " › " + f;
    i.keywords.push_back(std::move(f));
  }
  i.modified = 2.5;
  i.size = 12;
  return i;
}

// Gives each test its own folder and main executor. The tests hold the index in a local variable,
// so it is closed before the folder goes.
class FtsSearchIndexTest : public testing::Test {
 protected:
  std::unique_ptr<FtsSearchIndex> open(std::filesystem::path file = {}) {
    // The default lies in a "data" folder that no test creates, so opening the index has to create
    // it.
    if (file.empty()) file = dir_ / "data" / "search-index.sqlite";
    return std::make_unique<FtsSearchIndex>(FtsSearchIndex::Options{.file = file, .main = main_});
  }

  // Awaits `op` in a task on the main executor; the task must resume there.
  SearchIndexResult await(boost::asio::awaitable<SearchIndexResult> op) {
    // The executor and operation are parameters, not captures: a coroutine keeps its parameters in
    // its own frame, while captures stay in the lambda object.
    auto task = [](ThreadMainExecutor& main, boost::asio::awaitable<SearchIndexResult> op)
        -> boost::asio::awaitable<SearchIndexResult> {
      auto result = co_await std::move(op);
      EXPECT_TRUE(main.is_current());
      co_return result;
    };
    // Blocks the test's thread until the task ends, which works only because the task runs on the
    // main executor's own thread.
    return boost::asio::co_spawn(MainAsioExecutor(*main_), task(*main_, std::move(op)),
                                 boost::asio::use_future)
        .get();
  }

  static FtsSearchIndex::Ids search(FtsSearchIndex& index, Ids terms,
                                    std::optional<Ids> within = std::nullopt) {
    // The callback refers to this local promise. That holds because the function doesn't return
    // before the callback has delivered the answer.
    std::promise<FtsSearchIndex::Ids> promise;
    index.search(std::move(terms), std::move(within),
                 [&](FtsSearchIndex::Ids ids) { promise.set_value(std::move(ids)); });
    return promise.get_future().get();
  }
  // Sorted, so that tests can compare which items were found without depending on the ranking.
  // Tests of the ranking call search() directly.
  static Ids found(FtsSearchIndex& index, Ids terms) {
    auto ids = search(index, std::move(terms));
    EXPECT_TRUE(ids) << ids.error().message;
    if (!ids) return {};
    std::sort(ids->begin(), ids->end());
    return *ids;
  }
  static std::vector<SearchIndexMeta> describe(FtsSearchIndex& index, Ids ids) {
    std::promise<FtsSearchIndex::Metas> promise;
    index.describe(std::move(ids),
                   [&](FtsSearchIndex::Metas metas) { promise.set_value(std::move(metas)); });
    auto metas = promise.get_future().get();
    EXPECT_TRUE(metas) << metas.error().message;
    return metas ? *metas : std::vector<SearchIndexMeta>{};
  }
  // Keeps the order in which the index answered, so tests can check it.
  static Ids described_ids(FtsSearchIndex& index, Ids ids) {
    Ids out;
    for (const auto& m : describe(index, std::move(ids))) out.push_back(m.identifier);
    return out;
  }

  ostravane_testing::TempDir dir_{"search-index"};
  std::shared_ptr<ThreadMainExecutor> main_ = std::make_shared<ThreadMainExecutor>();
};

TEST_F(FtsSearchIndexTest, WritesReplaceByIdentifierDeletesAndReopening) {
  const auto file = dir_ / "data" / "Ostravane" / "search-index.sqlite";
  {
    auto index = open(file);
    ASSERT_TRUE(index->available()) << index->open_error();
    // Other people on the machine can't read the names.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(await(index->index({item("spc_A", "n1", "plan.md"), item("spc_A", "n2", "b"),
                                    item("spc_B", "n3", "c"), item("spc_B", "n4", "d")})));
    // The same identifier again replaces the item, in the text index too.
    auto renamed = item("spc_A", "n1", "budget.md");
    renamed.description = "Ostravane · Design › Clients";
    ASSERT_TRUE(await(index->index({renamed})));
    const auto metas = describe(*index, {"spc_A.n1"});
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_EQ(metas[0], (SearchIndexMeta{"spc_A.n1", "budget.md", "Ostravane · Design › Clients",
                                         "text/plain"}));
    // The old name must be gone from the text index as well; a leftover entry would still find the
    // item by "plan".
    EXPECT_EQ(found(*index, {"plan"}), Ids{});
    EXPECT_EQ(found(*index, {"budget"}), Ids{"spc_A.n1"});
    EXPECT_EQ(found(*index, {"ostravane"}), (Ids{"spc_A.n1", "spc_A.n2", "spc_B.n3", "spc_B.n4"}));

    // An unknown identifier in the list is not an error, and the known one beside it is still
    // deleted.
    ASSERT_TRUE(await(index->delete_ids({"spc_A.n2", "spc_Z.none"})));
    EXPECT_EQ(found(*index, {"ostravane"}), (Ids{"spc_A.n1", "spc_B.n3", "spc_B.n4"}));
    // Removes n3 and n4 together, by their domain and not by identifier.
    ASSERT_TRUE(await(index->delete_domains({"spc_B"})));
    EXPECT_EQ(found(*index, {"ostravane"}), Ids{"spc_A.n1"});
  }
  {
    // The first index was closed at the end of its block, so what is found here was read back from
    // the file.
    auto index = open(file);
    ASSERT_TRUE(index->available());
    EXPECT_EQ(found(*index, {"budget"}), Ids{"spc_A.n1"});
    ASSERT_TRUE(await(index->delete_all()));
    EXPECT_EQ(found(*index, {"ostravane"}), Ids{});
    // The details that describe() reads must go too, not just the searchable text.
    EXPECT_EQ(describe(*index, {"spc_A.n1"}), std::vector<SearchIndexMeta>{});
  }
}

// Work handed over without waiting runs in the order it was handed over.
TEST_F(FtsSearchIndexTest, CallsRunInOrder) {
  auto index = open();
  // Starts the operation without waiting, so that several are pending at once.
  auto spawn = [&](boost::asio::awaitable<SearchIndexResult> op) {
    return boost::asio::co_spawn(MainAsioExecutor(*main_), std::move(op), boost::asio::use_future);
  };
  std::vector<std::future<SearchIndexResult>> done;
  done.push_back(spawn(index->index({item("spc_A", "n1", "first")})));
  done.push_back(spawn(index->delete_all()));
  done.push_back(spawn(index->index({item("spc_A", "n2", "second")})));
  done.push_back(spawn(index->delete_domains({"spc_A"})));
  done.push_back(spawn(index->index({item("spc_A", "n3", "third")})));
  for (auto& d : done) EXPECT_TRUE(d.get());
  // Only n3 can be left: n1 is wiped by delete_all, n2 goes with its domain, and n3 is written
  // after both. Any deletion running late would empty the index, and any running early would leave
  // n1 or n2.
  EXPECT_EQ(found(*index, {"ostravane"}), Ids{"spc_A.n3"});
}

// A batch holding a bad item is refused whole: nothing of it is written.
TEST_F(FtsSearchIndexTest, BadItemsWriteNothing) {
  auto index = open();
  auto nameless = item("spc_A", "n2", "b");
  nameless.identifier.clear();
  // The good item comes first, so writing items one by one until the bad one would leave n1 behind
  // and fail the last check.
  auto result = await(index->index({item("spc_A", "n1", "a"), nameless}));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("identifier"), std::string::npos);
  EXPECT_EQ(found(*index, {"ostravane"}), Ids{});
}

// Covers two failures: a parent that is a plain file, so the folder can't be made, and a file
// whose content is not a database. Opening doesn't throw; the index reports the reason, and later
// calls still answer, with an error.
TEST_F(FtsSearchIndexTest, UnopenableFileIsUnavailable) {
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // index opens.
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  std::ofstream(dir_ / "garbage.sqlite") << std::string(8192, 'x');
  for (const auto& file : {dir_ / "plain" / "search-index.sqlite", dir_ / "garbage.sqlite"}) {
    SCOPED_TRACE(file);
    auto index = open(file);
    EXPECT_FALSE(index->available());
    EXPECT_FALSE(index->open_error().empty());
    EXPECT_FALSE(await(index->index({item("spc_A", "n1", "a")})));
    EXPECT_FALSE(await(index->delete_all()));
    EXPECT_FALSE(search(*index, {"a"}));
  }
}

TEST_F(FtsSearchIndexTest, TermsMatchWordStartsOfEveryColumnAndAllAreRequired) {
  auto index = open();
  // Several names hold characters or words that mean something in an FTS query, such as quotes,
  // OR, NEAR, a minus, a colon and a star. A term passed on unquoted would fail or find the wrong
  // items.
  ASSERT_TRUE(await(index->index({
      item("s", "cafe", "Café Menu.pdf", {"Clients", "Acme"}),
      item("s", "plan", "Plan de budget.xlsx", {"Clients"}),
      item("s", "munich", "München Fotos", {"Reisen"}),
      item("s", "quote", "a\" OR b notes"),
      item("s", "near", "NEAR(x) notes"),
      item("s", "dash", "-x draft"),
      item("s", "title", "title: page"),
      item("s", "star", "star * notes"),
      item("s", "other", "zebra"),
  })));
  struct Case {
    Ids terms;
    Ids expect;
  };
  // Some answers need a closer look. "-x" finds s.plan because "budget.xlsx" splits at the dot and
  // "xlsx" starts with x. "NOT" is a word start of "notes", which the zebra item lacks, so that
  // pair finds nothing. A term without letters or digits, such as a lone quote, is left out when
  // another term remains, and finds nothing when it stands alone.
  const Case cases[] = {
      // Case and diacritics are ignored, both ways; terms are word starts.
      {{"cafe"}, {"s.cafe"}},
      {{"CAFÉ"}, {"s.cafe"}},
      {{"munchen"}, {"s.munich"}},
      {{"MÜN"}, {"s.munich"}},
      {{"bud"}, {"s.plan"}},
      {{"udget"}, {}},
      // Folder names (keywords and description).
      {{"acme"}, {"s.cafe"}},
      {{"clients"}, {"s.cafe", "s.plan"}},
      // Every term is required.
      {{"clients", "menu"}, {"s.cafe"}},
      {{"clients", "zebra"}, {}},
      // Query syntax inside a term is only text.
      {{"a\" OR b"}, {"s.quote"}},
      {{"NEAR(x"}, {"s.near"}},
      {{"-x"}, {"s.dash", "s.near", "s.plan"}},  // a word "x…", not a negation
      {{"title:"}, {"s.title"}},
      {{"title:", "page"}, {"s.title"}},
      {{"OR"}, {"s.quote"}},
      {{"NOT", "zebra"}, {}},
      {{"*"}, {}},
      {{"\"", "zebra"}, {"s.other"}},
      {{"star*"}, {"s.star"}},
      // Nothing to search for.
      {{}, {}},
      {{""}, {}},
  };
  for (const Case& c : cases) {
    std::string label;
    // The brackets show where each term ends, so one term with a space looks different from two
    // terms.
    for (const auto& t : c.terms) label += "[" + t + "]";
    EXPECT_EQ(found(*index, c.terms), c.expect) << label;
  }
}

TEST_F(FtsSearchIndexTest, BoundsOfQueriesAndAnswers) {
  auto index = open();
  std::vector<SearchIndexItem> items;
  // 120 items exceed both the 50 search answers and the 100 described items, so each cap is
  // reached.
  for (int i = 0; i < 120; ++i) items.push_back(item("s", "n" + std::to_string(i), "report"));
  const std::string long_name(300, 'a');
  items.push_back(item("s", "long", long_name + "é"));
  ASSERT_TRUE(await(index->index(items)));

  // At most 50 answers.
  auto reports = search(*index, {"report"});
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->size(), FtsSearchIndex::kMaxResults);
  // Terms after the 16th are dropped: the 17th would match nothing.
  Ids seventeen(16, "report");
  // Since every term is required, keeping this one would empty the answer.
  seventeen.push_back("nothing");
  EXPECT_EQ(search(*index, seventeen)->size(), FtsSearchIndex::kMaxResults);
  // A term is cut to 256 bytes (whole characters): its start still matches.
  EXPECT_EQ(found(*index, {std::string(400, 'a')}), Ids{"s.long"});
  // 255 letters and the two bytes of "é" make 257 bytes, so a cut at 256 would fall inside "é".
  // Dropping the whole character leaves 255 letters, which start the long name.
  EXPECT_EQ(found(*index, {std::string(255, 'a') + "é"}), Ids{"s.long"});
  // At most 100 items described a call; too long or unknown ids are skipped.
  Ids many;
  for (int i = 0; i < 120; ++i) many.push_back("s.n" + std::to_string(i));
  EXPECT_EQ(describe(*index, many).size(), FtsSearchIndex::kMaxMetas);
  // The answer follows the order of the request, n7 before n3, not the order of writing.
  EXPECT_EQ(described_ids(*index, {std::string(600, 'x'), "s.none", "s.n7", "s.n3"}),
            (Ids{"s.n7", "s.n3"}));
}

TEST_F(FtsSearchIndexTest, BestFirstAndWithinEarlierResults) {
  auto index = open();
  // "budget" occurs once here, in a long description. The strong item has it in the name, the
  // keywords and the description, and the third only in its name, so the ranking has a clear first
  // and last.
  auto weak = item("s", "weak", "notes");
  weak.description = "a long description that mentions the budget once among many other words";
  auto strong = item("s", "strong", "budget", {"budget"});
  ASSERT_TRUE(await(index->index({weak, strong, item("s", "third", "budget 2027")})));
  auto ids = search(*index, {"budget"});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ(ids->front(), "s.strong");
  EXPECT_EQ(ids->back(), "s.weak");
  // Within earlier results: only those among them.
  EXPECT_EQ(search(*index, {"budget"}, Ids{"s.weak", "s.third", "s.gone"}),
            (Ids{"s.third", "s.weak"}));
  // An empty list of earlier results allows nothing; it doesn't mean an unrestricted search.
  EXPECT_EQ(search(*index, {"budget"}, Ids{}), Ids{});
}

}  // namespace
