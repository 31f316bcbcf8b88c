// Files the directory mirror placed on disk.

#include <algorithm>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::model::NodeKind;
using testing::node;
using testing::ok;
using testing::space;
using testing::version;

// Exercises the table of mirrored files, whose rows are told apart by space and relative path.
// Rows built here differ in path and size alone, so the tests can put them, list them per space
// and compare. The removal test refills the table with paths that look alike before each case, to
// show which neighbours a tree removal must spare.
MirrorRow mirror(std::string path, std::int64_t size = 1) {
  return MirrorRow{std::move(path),           node('A'), NodeKind::file, version('A'),
                   1'700'000'000'123'456'789, size};
}

class Mirror : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());
  // Sorted by bytes, so expected lists must be too: '%' comes before '/', and '/' before letters.
  std::vector<std::string> paths(char s = 'A') {
    std::vector<std::string> out;
    for (const auto& m : ok(db.mirror().files(space(s)))) out.push_back(m.rel_path);
    std::sort(out.begin(), out.end());
    return out;
  }
  void fill() {
    for (const char* p : {"", "/x", "a", "a/", "a//b", "a/b", "a/b/c/d", "a/bc", "a%b", "b"}) {
      ok(db.mirror().put(space('A'), mirror(p)));
    }
    // The same path in a second space shows that a removal stays within its own space.
    ok(db.mirror().put(space('B'), mirror("a/b")));
  }
};

TEST_F(Mirror, PutReplacesAndReadsBack) {
  ok(db.mirror().put(space('A'), mirror("a/b", 1)));
  auto second = mirror("a/b", 2);
  second.kind = NodeKind::dir;
  second.version_id = std::nullopt;
  ok(db.mirror().put(space('A'), second));
  // One row equal to the second shows that the path was not added twice and that its old version
  // was cleared.
  EXPECT_EQ(ok(db.mirror().files(space('A'))), std::vector<MirrorRow>{second});
  EXPECT_TRUE(ok(db.mirror().files(space('B'))).empty());

  ASSERT_TRUE(db.connection().execute("UPDATE mirror_files SET kind = 'folder'"));
  // The row held a dir, so file comes from the unknown word in the column. A size that is not a
  // number instead fails the whole listing.
  EXPECT_EQ(ok(db.mirror().files(space('A')))[0].kind, NodeKind::file);
  ASSERT_TRUE(db.connection().execute("UPDATE mirror_files SET size = 'big'"));
  EXPECT_FALSE(db.mirror().files(space('A')));
}

TEST_F(Mirror, RemovingTrees) {
  struct Case {
    const char* tree;
    std::vector<std::string> left;
  };
  // A tree is the path itself and whatever follows it after a slash: "a/b" takes "a/b/c/d" but
  // leaves "a/bc". The empty tree is no wildcard, taking just "" and "/x", and the percent sign in
  // "a%" is matched literally.
  const Case cases[] = {
      {"a/b", {"", "/x", "a", "a%b", "a/", "a//b", "a/bc", "b"}},
      {"", {"a", "a%b", "a/", "a//b", "a/b", "a/b/c/d", "a/bc", "b"}},
      {"a/", {"", "/x", "a", "a%b", "a/b", "a/b/c/d", "a/bc", "b"}},
      {"a", {"", "/x", "a%b", "b"}},
      {"a%", {"", "/x", "a", "a%b", "a/", "a//b", "a/b", "a/b/c/d", "a/bc", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    fill();
    ok(db.mirror().remove_tree(space('A'), c.tree));
    EXPECT_EQ(paths(), c.left);
    EXPECT_EQ(paths('B'), std::vector<std::string>{"a/b"});
    ASSERT_TRUE(db.connection().execute("DELETE FROM mirror_files"));
  }
  fill();
  ok(db.mirror().remove(space('A'), "a/b"));
  ok(db.mirror().remove(space('A'), "missing"));
  // Ten paths less "a/b" leave nine: remove does not touch "a/b/c/d" below it, and a missing path
  // is no error.
  EXPECT_EQ(paths().size(), 9u);
  EXPECT_EQ(paths('B'), std::vector<std::string>{"a/b"});
}

}  // namespace
}  // namespace ostravane_localdb
