// Tree queries and the local name search over the node store.

#include <algorithm>
#include <set>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::DateTime;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;
using testing::ok;
using testing::space;

// Node ids from a short label, so that tests can name nodes "a", "b12".
id::NodeId nid(std::string_view label) {
  // The id is the prefix "nod_" and 26 characters: the label in capitals, filled up with zeros on
  // the left.
  std::string tail(label);
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Crockford's alphabet has no I, L, O or U.
  for (char& c : tail) {
    // The swap is not one-to-one: labels that differ just in I, L, O, U or Z give the same id
    // ("top" ends in "TZP"), so a test must not rely on such a pair being two nodes.
    if (c == 'I' || c == 'L' || c == 'O' || c == 'U') c = 'Z';
  }
  // A label may have at most 26 characters, because the subtraction is unsigned. "b12" gives 23
  // zeros and "B12". With equal lengths, ids sort as their padded labels do, which the paging test
  // relies on for "x" before "y".
  std::string id = "nod_" + std::string(26 - tail.size(), '0') + tail;
  return ok(id::NodeId::from_str(id));
}

// GoogleTest builds a new fixture for each test, so every test starts from its own empty in-memory
// database.
class Tree : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());

  // Writes one row and returns the record as written, so that a test can pass it on to
  // folder_path. The parent need not have a row yet: the cycle and the missing-folder tests depend
  // on that.
  NodeInfo put(std::string_view id, std::optional<std::string_view> parent, std::string name,
               NodeKind kind = NodeKind::file, std::uint64_t seq = 1, bool deleted = false,
               std::optional<std::string> mime = std::nullopt, std::int64_t mtime = 0,
               char s = 'A') {
    // A node without a parent is a root, which the searches and folder paths below treat
    // differently from other folders.
    NodeInfo n = testing::node_record(nid(id), parent ? std::optional(nid(*parent)) : std::nullopt,
                                      std::move(name), kind, space(s));
    n.mime = std::move(mime);
    n.deleted = deleted;
    n.mtime = DateTime::from_unix(mtime);
    ok(db.nodes().upsert(n, seq));
    return n;
  }
  // Keeps the order of the query result, so comparing the names also checks the sorting.
  static std::vector<std::string> names(const std::vector<NodeInfo>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
  }
};

// Besides the four names that are listed, the folder's id is the parent of a tombstone and of a
// row in another space, and one child has a child of its own. The listing must leave out those
// three.
TEST_F(Tree, ChildrenByNameWithoutCase) {
  put("r", std::nullopt, "root", NodeKind::dir);
  put("c1", "r", "b");
  put("c2", "r", "A");
  put("c3", "r", "a");
  put("c4", "r", "B2", NodeKind::file, 1, /*deleted=*/true);
  put("c5", "r", "_under");
  put("x1", "c1", "grandchild");
  put("x2", "r", "z other space", NodeKind::file, 1, false, std::nullopt, 0, 'B');

  // Counted after the rows are written, so that the statements used by put are already in the
  // number.
  const auto cached_before = db.connection().cached_statements();
  auto listed = names(ok(db.tree().children(space('A'), nid("r"))));
  ASSERT_EQ(listed.size(), 4u);
  // NOCASE folds the ASCII capitals to small letters and compares the rest
  // byte for byte: "_" sorts before the letters.
  EXPECT_EQ(listed[0], "_under");
  // "A" and "a" compare as equal, so the name order does not say which comes first. Positions 1
  // and 2 are therefore compared as a set.
  std::set<std::string> equal_names(listed.begin() + 1, listed.begin() + 3);
  EXPECT_EQ(equal_names, (std::set<std::string>{"A", "a"}));
  EXPECT_EQ(listed[3], "b");
  // The same order on every call while rows do not change.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(names(ok(db.tree().children(space('A'), nid("r")))), listed);
  // A node without children gives an empty list, not an error.
  EXPECT_TRUE(ok(db.tree().children(space('A'), nid("c2"))).empty());
  // Listing prepares its statement once, through the connection's cache.
  EXPECT_EQ(db.connection().cached_statements(), cached_before + 1);
}

TEST_F(Tree, ChildByName) {
  put("r", std::nullopt, "root", NodeKind::dir);
  put("c1", "r", "README");
  // In UTF-8 the capital is C3 89 and the small letter C3 A9. The lookup below differs from this
  // name in that one byte, and NOCASE folds ASCII letters alone, so it finds nothing.
  put("c2", "r", "\xC3\x89t\xC3\xA9");  // Été
  put("c3", "r", "gone", NodeKind::file, 1, true);
  EXPECT_EQ(ok(db.tree().child_by_name(space('A'), nid("r"), "readme"))->id, nid("c1"));
  EXPECT_EQ(ok(db.tree().child_by_name(space('A'), nid("r"), "\xC3\xA9t\xC3\xA9")),
            std::nullopt);  // été
  EXPECT_EQ(ok(db.tree().child_by_name(space('A'), nid("r"), "gone")), std::nullopt);
  // The parent's id is not enough for a match: the child must also be in the space asked for.
  EXPECT_EQ(ok(db.tree().child_by_name(space('B'), nid("r"), "readme")), std::nullopt);
}

// Builds a chain one level deeper than the query goes, so that the depth limit can be told apart
// from the row limit.
TEST_F(Tree, DescendantsDownTo256Levels) {
  put("top", std::nullopt, "top", NodeKind::dir);
  std::string parent = "top";
  for (int depth = 1; depth <= 257; ++depth) {
    std::string id = "d";
    id += std::to_string(depth);
    std::string name = "level ";
    name += std::to_string(depth);
    // The tombstone sits near the top: a walk that stopped there would return 2 or 3 nodes instead
    // of 256.
    put(id, parent, name, NodeKind::dir, 1,
        /*deleted=*/depth == 3);
    parent = id;
  }
  // The row limit is far above the 257 rows of the chain, so it is the depth that ends this walk.
  auto all = ok(db.tree().descendants(nid("top"), 10'000));
  std::set<std::string> got;
  for (const auto& n : all) got.insert(n.name);
  // Levels 1 to 256 make 256 names; the starting node "top" is not among them.
  EXPECT_EQ(got.size(), 256u);
  EXPECT_TRUE(got.count("level 3"));  // tombstones and what is below them count
  EXPECT_TRUE(got.count("level 256"));
  EXPECT_FALSE(got.count("level 257"));
  // Here the row limit ends the walk long before the depth does.
  EXPECT_EQ(ok(db.tree().descendants(nid("top"), 2)).size(), 2u);
  EXPECT_TRUE(ok(db.tree().descendants(nid("d257"), 5)).empty());
}

// Two folders are each other's parent, so neither walk meets a root or a leaf that would end it;
// the depth limit has to.
TEST_F(Tree, DescendantsAndFolderPathEndOnACycle) {
  put("c1", "c2", "one", NodeKind::dir);
  put("c2", "c1", "two", NodeKind::dir);
  put("f", "c1", "file");
  std::set<std::string> got;
  for (const auto& n : ok(db.tree().descendants(nid("c1"), 100))) got.insert(n.name);
  // The starting folder appears in its own result, since it is also a child of "two". The set
  // leaves open whether a node is returned more than once.
  EXPECT_EQ(got, (std::set<std::string>{"one", "two", "file"}));
  auto path = ok(db.tree().folder_path(*ok(db.nodes().get(nid("f")))));
  EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 256);  // 257 names, then it stops
  // The path is built upwards from the file: its folder is "one", the folder above is "two", then
  // "one" again. The nearest folder comes last.
  EXPECT_TRUE(path.ends_with("two/one"));
}

// The path holds the names of the folders between the root and the node, without the root's name
// or the node's own.
TEST_F(Tree, FolderPath) {
  auto root = put("r", std::nullopt, "Space root", NodeKind::dir);
  auto a = put("a", "r", "A", NodeKind::dir);
  put("b", "a", "B", NodeKind::dir, 1, /*deleted=*/true);  // a tombstone still lends its name
  auto in_b = put("f1", "b", "file");
  auto in_root = put("f2", "r", "top file");
  auto orphan = put("f3", "m", "lost");  // its folder has no row
  struct Case {
    const char* what;
    NodeInfo node;
    std::string path;
  };
  const Case cases[] = {
      {"the root", root, ""},          {"in the root", in_root, ""},
      {"a folder in the root", a, ""}, {"two folders deep", in_b, "A/B"},
      {"missing folder", orphan, ""},
  };
  // folder_path takes the record, not an id, and starts from the parent named in it.
  for (const auto& c : cases) EXPECT_EQ(ok(db.tree().folder_path(c.node)), c.path) << c.what;

  // Removes the row itself, which a tombstone would not do. The walk from "file" now finds "B" and
  // stops at the missing "A". "B" names a parent, so it is no root and its name stays in the path.
  ok(db.connection().execute("DELETE FROM nodes WHERE node_id = ?1", {nid("a")}));
  EXPECT_EQ(ok(db.tree().folder_path(in_b)), "B");
}

// Two rows share seq 5, which is the case that paging by seq alone would get wrong: a page ending
// at "x" would skip "y".
TEST_F(Tree, PagingAndChanges) {
  put("x", std::nullopt, "x", NodeKind::file, 5);
  put("y", std::nullopt, "y", NodeKind::file, 5, true);
  put("z", std::nullopt, "z", NodeKind::file, 7);
  put("w", std::nullopt, "w", NodeKind::file, 8);
  put("q", std::nullopt, "q", NodeKind::file, 9, false, std::nullopt, 0, 'B');

  // A page continues after the pair of seq and node id, and shows each row as "name@seq".
  auto page = [&](std::uint64_t seq, std::string after, std::int64_t size) {
    std::vector<std::string> out;
    for (const auto& [n, s] : ok(db.tree().nodes_after(space('A'), seq, after, size))) {
      out.push_back(n.name + "@" + std::to_string(s));
    }
    return out;
  };
  // Rows come by seq and then by id. The tombstone "y" is included and "q", in the other space, is
  // not.
  EXPECT_EQ(page(0, "", 10), (std::vector<std::string>{"x@5", "y@5", "z@7", "w@8"}));
  // After (5, x) comes the other row with seq 5; after (5, y) the next is seq 7.
  EXPECT_EQ(page(5, nid("x").str(), 1), std::vector<std::string>{"y@5"});
  EXPECT_EQ(page(5, nid("y").str(), 1), std::vector<std::string>{"z@7"});
  EXPECT_EQ(page(8, nid("w").str(), 1), std::vector<std::string>{});

  // The bound itself is excluded: "z" has seq 7 and is not returned.
  EXPECT_EQ(names(ok(db.tree().changed_since(space('A'), 7))), std::vector<std::string>{"w"});
  // Tombstones count as changes: "y" is the fourth row.
  EXPECT_EQ(names(ok(db.tree().changed_since(space('A'), 4))).size(), 4u);
  auto from5 = names(ok(db.tree().changed_since(space('A'), 5)));
  EXPECT_EQ(from5, (std::vector<std::string>{"z", "w"}));
}

class Search : public Tree {
 protected:
  // Runs before each search test. Names come in pairs that differ where a LIKE pattern would not:
  // "50%" as a pattern would also match "500 items.png", and "a_b" would match "axb.txt".
  void SetUp() override {
    put("r", std::nullopt, "report root", NodeKind::dir);  // a root never matches
    put("s1", "r", "Report q3.pdf", NodeKind::file, 1, false, "application/pdf", 100);
    put("s2", "r", "Old report q3.pdf", NodeKind::file, 1, false, "application/pdf", 900);
    put("s3", "r", "report draft", NodeKind::file, 1, false, std::nullopt, 500);
    put("s4", "r", "reports", NodeKind::dir, 1, false, std::nullopt, 300);
    put("s5", "r", "50% off.png", NodeKind::file, 1, false, "image/png");
    put("s6", "r", "500 items.png", NodeKind::file, 1, false, "IMAGE/PNG");
    put("s7", "r", "a_b.txt", NodeKind::file, 1, false, "text/plain");
    put("s8", "r", "axb.txt", NodeKind::file, 1, false, "text/plain");
    put("s9", "r", "clip.mov", NodeKind::file, 1, false, "video/quicktime");
    put("sa", "r", "song.mp3", NodeKind::file, 1, false, "audio/mpeg");
    put("sb", "r", "back\\slash", NodeKind::file, 1, false, std::nullopt);
    put("sc", "r", "report deleted", NodeKind::file, 1, true);
    put("sd", std::nullopt, "report other root", NodeKind::dir, 1, false, std::nullopt, 0, 'B');
    put("se", "sd", "report in B", NodeKind::file, 1, false, std::nullopt, 50, 'B');
  }
  // Puts the arguments in another order than search_names, so that tests can leave out the rarer
  // ones. Without a space the search covers both.
  std::vector<std::string> search(std::vector<std::string> terms,
                                  std::optional<std::string_view> type = std::nullopt,
                                  std::optional<id::SpaceId> in = std::nullopt,
                                  std::int64_t limit = 50) {
    return names(ok(db.tree().search_names(in, terms, type, limit)));
  }
};

TEST_F(Search, TermsMatchAsPlainText) {
  struct Case {
    std::vector<std::string> terms;
    std::vector<std::string> hits;
  };
  // The two orders of "rep" and "q3" find the same files but rank them differently. "Report
  // q3.pdf" starts with "rep" and so leads, although it is older. Neither name starts with "q3",
  // so there the newer file (900 against 100) leads.
  const Case cases[] = {
      {{"50%"}, {"50% off.png"}},
      {{"a_b"}, {"a_b.txt"}},
      {{"%"}, {"50% off.png"}},
      {{"_"}, {"a_b.txt"}},
      {{"\\"}, {"back\\slash"}},
      {{"AXB"}, {"axb.txt"}},
      {{"rep", "q3"}, {"Report q3.pdf", "Old report q3.pdf"}},
      {{"q3", "rep"}, {"Old report q3.pdf", "Report q3.pdf"}},
      {{"nothing"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.terms, std::nullopt, space('A')), c.hits) << c.terms[0];
  }
}

TEST_F(Search, PrefixHitsFirstThenNewest) {
  // The four names that start with "rep" come by falling time: 500, 300, 100, 50. "Old report
  // q3.pdf" is the newest at 900 but has the term in the middle, so it is last. Roots and the
  // tombstone are missing.
  EXPECT_EQ(search({"rep"}), (std::vector<std::string>{"report draft", "reports", "Report q3.pdf",
                                                       "report in B", "Old report q3.pdf"}));
  // The limit cuts the ranked list, so the best two remain.
  EXPECT_EQ(search({"rep"}, std::nullopt, std::nullopt, 2),
            (std::vector<std::string>{"report draft", "reports"}));
  EXPECT_EQ(search({"rep"}, std::nullopt, space('B')), std::vector<std::string>{"report in B"});
}

TEST_F(Search, TypeWords) {
  struct Case {
    const char* word;
    std::vector<std::string> hits;
  };
  // The term "0" is in the names of the two images alone, so another type word must give an empty
  // list. One of them is stored as "IMAGE/PNG": the type is compared without case.
  const Case cases[] = {
      {"", {"50% off.png", "500 items.png"}},
      {"image", {"50% off.png", "500 items.png"}},
      {"video", {}},
      {"folder", {}},
      {"other", {}},
  };
  for (const auto& c : cases) {
    auto got = search({"0"}, c.word);
    // Both images have the same time and neither starts with "0", so the ranking does not settle
    // their order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.hits) << c.word;
  }
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // PDF and text files belong to no named type and count as "other". In byte order capitals come
  // before small letters.
  EXPECT_EQ(sorted(search({"."}, "other")),
            (std::vector<std::string>{"Old report q3.pdf", "Report q3.pdf", "a_b.txt", "axb.txt"}));
  EXPECT_EQ(search({"s"}, "folder"), std::vector<std::string>{"reports"});
  EXPECT_EQ(search({"."}, "video"), std::vector<std::string>{"clip.mov"});
  EXPECT_EQ(search({"."}, "audio"), std::vector<std::string>{"song.mp3"});
  // Files without a mime type are "other" too, while the folder "reports" is not.
  EXPECT_EQ(sorted(search({"report"}, "other")),
            (std::vector<std::string>{"Old report q3.pdf", "Report q3.pdf", "report draft",
                                      "report in B"}));
}

TEST_F(Search, UnknownTypeWordIsRefused) {
  struct Case {
    std::string word;
    std::string message;
  };
  // The word must match exactly, with no folding of case or trimming of spaces. The message quotes
  // it with the quote mark, backslash and newline escaped.
  const Case cases[] = {
      {"Folder", "type must be video, image, audio, folder or other, not \"Folder\""},
      {" video", "type must be video, image, audio, folder or other, not \" video\""},
      {"a\"b\\c\n", "type must be video, image, audio, folder or other, not \"a\\\"b\\\\c\\n\""},
  };
  for (const auto& c : cases) {
    auto r = db.tree().search_names(std::nullopt, {"report"}, c.word, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidRequest);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Without terms nothing is looked at, not even the type word.
  EXPECT_TRUE(ok(db.tree().search_names(std::nullopt, {}, "Folder", 10)).empty());
}

}  // namespace
}  // namespace ostravane_localdb
