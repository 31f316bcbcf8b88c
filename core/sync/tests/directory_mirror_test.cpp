// The directory mirror against real folders, links and the engine's
// database.

#include "ostravane_sync/directory_mirror.hpp"

#include <sys/stat.h>

#include <fstream>

#include "engine_support.hpp"
#include "ostravane_localdb/mirror.hpp"

namespace ostravane_sync::testing {
namespace {

using model::NodeInfo;
using model::NodeKind;
using Strings = std::vector<std::string>;

// The two questions are separate: safe_name asks whether a name can be one path component, ignored
// whether the mirror should pass it over. Every ignored name in the table is safe, and every
// unsafe one is not ignored.
TEST(MirrorPaths, SafeAndIgnoredNames) {
  struct Case {
    std::string name;
    bool safe, ignored;
  };
  // The name with a NUL needs its length, 3, or the string would end after "a". Near misses mark
  // the edges: "Icon" without the carriage return, "thumbs.db" in lower case, "a.swpx" with a
  // longer ending, and "...", which is an ordinary name, unlike "." and "..".
  const Case cases[] = {
      {"a.txt", true, false},     {"", false, false},       {".", false, false},
      {"..", false, false},       {"a/b", false, false},    {std::string("a\0b", 3), false, false},
      {"...", true, false},       {"._a", true, true},      {".ostravane-part", true, true},
      {"~$doc.docx", true, true}, {"x.swp", true, true},    {"x~", true, true},
      {".DS_Store", true, true},  {".Trashes", true, true}, {"Thumbs.db", true, true},
      {"Icon\r", true, true},     {"Icon", true, false},    {"thumbs.db", true, false},
      {"a.swpx", true, false},    {"_a", true, false},
  };
  for (const auto& c : cases) {
    // escape_debug keeps names with a NUL or a carriage return readable in a failure message.
    EXPECT_EQ(safe_name(c.name), c.safe) << id::escape_debug(c.name);
    EXPECT_EQ(ignored(c.name), c.ignored) << id::escape_debug(c.name);
  }
  // Depth counts the separators, so "a/b/c" gives 2 and a top-level name 0.
  EXPECT_EQ(depth("a/b/c"), 2u);
  EXPECT_EQ(depth("a"), 0u);
  EXPECT_TRUE(under("a/b", "a"));
  // Being under a folder goes by whole components: "ab" merely begins with "a". A path is not
  // under itself either.
  EXPECT_FALSE(under("ab", "a"));
  EXPECT_FALSE(under("a", "a"));
  EXPECT_EQ(name_of("a/b/c"), "c");
  EXPECT_EQ(name_of("c"), "c");
  EXPECT_EQ(parent_of("a/b/c"), "a/b");
  // A top-level name has the empty path as its parent, and abs("") gives the mirror's root.
  EXPECT_EQ(parent_of("c"), "");
}

class DirectoryMirrorTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  fs::path root = tmp / "mirror";
  // Must stay below engine and root, as it is built from both. The root folder is not created
  // here, so a test can start without one.
  DirectoryMirror mirror{id::SpaceId::from_stored("s1"), root, engine};

  void SetUp() override {
    ok(engine->db().with([&](LocalDb& db) {
      return db.spaces().upsert({id::SpaceId::from_stored("s1"), "One", model::Role::editor,
                                 id::NodeId::from_stored("root"), 0});
    }));
    put("root", "", "", NodeKind::dir);
  }
  // An empty parent leaves parent_id unset, which is how SetUp stores the root node.
  void put(const std::string& id, const std::string& parent, const std::string& name,
           NodeKind kind = NodeKind::file) {
    NodeInfo n;
    n.id = id::NodeId::from_stored(id);
    n.space_id = id::SpaceId::from_stored("s1");
    if (!parent.empty()) n.parent_id = id::NodeId::from_stored(parent);
    n.name = name;
    n.kind = kind;
    ok(engine->db().with([&](LocalDb& db) { return db.nodes().upsert(n, 1); }));
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // scan or stat can read its size.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

// Node names come from the service and may hold anything, while each has to become a single path
// component here. A skipped folder takes everything below it out of the tree as well, even nodes
// whose own names are fine.
TEST_F(DirectoryMirrorTest, RemoteTreeLeavesUnsafeNamesOut) {
  put("d", "root", "Docs", NodeKind::dir);
  put("f", "d", "a.txt");
  put("dot", "root", ".", NodeKind::dir);
  put("under-dot", "dot", "x.txt");
  put("empty", "root", "");
  put("slash", "root", "a.txt/../../etc");  // would read as several components
  put("fake", "d", "b.txt");
  put("fake2", "root", "Docs/b.txt");  // would land on fake's path
  // A folder whose name holds "/": what it holds would sit inside the real
  // "Docs", one of its files on another node's path.
  put("slashed", "root", "Docs/sub", NodeKind::dir);
  put("in-slashed", "slashed", "a.txt");
  put("deep", "slashed", "deeper", NodeKind::dir);
  put("in-deep", "deep", "c.txt");
  put("real-sub", "d", "sub", NodeKind::dir);
  put("real-a", "real-sub", "a.txt");
  std::vector<std::string> warnings;
  auto tree = ok(mirror.remote_tree(&warnings));
  Strings paths;
  for (const auto& [p, n] : tree) paths.push_back(p);
  // Of the 14 nodes put above, five remain and five have names that are skipped. The other four
  // (under-dot, in-slashed, deep and in-deep) lie below skipped folders.
  EXPECT_EQ(paths, (Strings{"Docs", "Docs/a.txt", "Docs/b.txt", "Docs/sub", "Docs/sub/a.txt"}));
  // Two nodes would claim this path. The one that is really named "b.txt" inside "Docs" has it,
  // not the one named "Docs/b.txt" under the root.
  EXPECT_EQ(tree.at("Docs/b.txt").id.str(), "fake");
  EXPECT_EQ(tree.at("Docs/sub").id.str(), "real-sub");
  EXPECT_EQ(tree.at("Docs/sub/a.txt").id.str(), "real-a");
  // One warning for each skipped name, none for what lies below it.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (Strings{"\"\": name not allowed on this computer; skipped",
                               "\".\": name not allowed on this computer; skipped",
                               "\"Docs/b.txt\": name not allowed on this computer; skipped",
                               "\"Docs/sub\": name not allowed on this computer; skipped",
                               "\"a.txt/../../etc\": name not allowed on this computer; skipped"}));
  // The list of warnings is optional; without it the same names are still left out.
  EXPECT_EQ(ok(mirror.remote_tree()).size(), 5u);
}

// abs turns a path relative to the mirror into a real one and has to keep the result inside the
// root. It refuses a path it cannot place there instead of mending it.
TEST_F(DirectoryMirrorTest, AbsRefusesUnsafeComponentsAndLinksOnTheWay) {
  EXPECT_EQ(ok(mirror.abs("")), root);
  EXPECT_EQ(ok(mirror.abs("/")), root);
  // Empty components between slashes are dropped.
  EXPECT_EQ(ok(mirror.abs("a//b")), root / "a" / "b");
  // ".." is refused and not resolved, so "a/../b" does not quietly become "b".
  auto up = mirror.abs("a/../b");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().kind(), CoreError::Kind::InvalidRequest);
  EXPECT_EQ(up.error().message(), "unsafe name \"..\" in \"a/../b\"");

  fs::create_directories(root / "real");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", root / "link");
  // The link stands before the last component, so the file would land in tmp/elsewhere, outside
  // the mirror.
  auto through = mirror.abs("link/x.txt");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().message(), "\"link/x.txt\" goes through a symbolic link");
  EXPECT_EQ(ok(mirror.abs("link")), root / "link");  // the last component may be one
  // Neither "new" nor the file exists yet. Components that do not exist are accepted, as a
  // download needs the path before its folders are made.
  EXPECT_EQ(ok(mirror.abs("real/new/x.txt")), root / "real" / "new" / "x.txt");
}

TEST_F(DirectoryMirrorTest, ScanSkipsIgnoredNamesAndLinks) {
  // A root that does not exist counts as an empty mirror, not as an error.
  EXPECT_TRUE(ok(mirror.scan()).empty());  // no root yet
  write(root / "a.txt", "abc");
  write(root / "sub" / "b.txt", "hello");
  for (std::string n : {".DS_Store", ".Trashes", "Thumbs.db", "Icon\r", "._a.txt", "x~", "y.swp"}) {
    write(root / n, "x");
  }
  fs::create_directories(tmp / "outside");
  write(tmp / "outside" / "secret", "s");
  // If the scan followed this link, "dirlink/secret" would turn up in the result.
  fs::create_directory_symlink(tmp / "outside", root / "dirlink");
  // A link is skipped even when its target is an ordinary file inside the mirror.
  fs::create_symlink(root / "a.txt", root / "filelink");
  // The byte 0xff occurs in no valid UTF-8 text; such a name must not appear in the result.
  write(root / std::string("bad\xff"), "x");

  auto found = ok(mirror.scan());
  Strings paths;
  for (const auto& [p, s] : found) paths.push_back(p);
  // Folders are entries of their own, so "sub" is listed beside the file in it.
  EXPECT_EQ(paths, (Strings{"a.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(found.at("a.txt").size, 3);
  EXPECT_FALSE(found.at("a.txt").is_dir);
  EXPECT_GT(found.at("a.txt").mtime_ns, 0);
  EXPECT_TRUE(found.at("sub").is_dir);
  // A folder's size is given as 0, not as whatever the file system reports for the directory.
  EXPECT_EQ(found.at("sub").size, 0);
  EXPECT_EQ(found.at("sub/b.txt").size, 5);
}

// Moves a finished part file to its place in the mirror, making the folders on the way, and writes
// the row that records it.
TEST_F(DirectoryMirrorTest, FinishDownloadMakesPrivateFoldersAndRecordsTheFile) {
  write(tmp / "dl" / "part", "content");
  ok(mirror.finish_download("New/Deep/f.txt", tmp / "dl" / "part", id::NodeId::from_stored("f"),
                            id::VersionId::from_stored("ver_1")));
  EXPECT_FALSE(fs::exists(tmp / "dl" / "part"));
  ASSERT_TRUE(fs::exists(root / "New" / "Deep" / "f.txt"));
  // The leading :: and the struct keyword pick the system's type, since stat is also the name of a
  // function, and the mirror has a stat() of its own that is used below.
  struct ::stat st {};
  ASSERT_EQ(::stat((root / "New").c_str(), &st), 0);
  // The mask removes the file type bits. Both new levels must be open to their owner alone; a
  // plain mkdir under the usual umask would give 0755.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root / "New" / "Deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto rows = ok(engine->db().with(
      [](LocalDb& db) { return db.mirror().files(id::SpaceId::from_stored("s1")); }));
  // One row for the file; the two folders made on the way get none.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rel_path, "New/Deep/f.txt");
  EXPECT_EQ(rows[0].node_id.str(), "f");
  EXPECT_EQ(rows[0].kind, NodeKind::file);
  EXPECT_EQ(rows[0].version_id, id::VersionId::from_stored("ver_1"));
  // "content" is 7 bytes long.
  EXPECT_EQ(rows[0].size, 7);
  // The recorded time equals that of the file in its final place.
  EXPECT_EQ(rows[0].mtime_ns, ok(stat(root / "New" / "Deep" / "f.txt")).mtime_ns);

  // A path through a link is refused before anything moves.
  write(tmp / "dl" / "part2", "x");
  fs::create_directory_symlink(tmp / "dl", root / "out");
  auto refused = mirror.finish_download("out/f.txt", tmp / "dl" / "part2",
                                        id::NodeId::from_stored("g"), std::nullopt);
  ASSERT_FALSE(refused);
  // The part file is untouched after the refusal, so the downloaded bytes are not lost.
  EXPECT_TRUE(fs::exists(tmp / "dl" / "part2"));
  EXPECT_FALSE(stat(root / "nothing"));
}

}  // namespace
}  // namespace ostravane_sync::testing
