// The local mirror's queries over a hand-filled state.db: nodes, spaces,
// folder listings, the tree of a space, paths, the local search, display
// names and the pull lock.

#include <barrier>
#include <thread>

#include "engine_support.hpp"

namespace ostravane_sync::testing {
namespace {

using model::NodeInfo;
using model::NodeKind;
using ostravane_localdb::SpaceRow;
using ostravane_types::DateTime;

// These 23 characters are the shared middle of the ids built here: a prefix such as "nod_" goes
// before them and a three-character tag after them, so ids differ only in prefix and tag.
const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0";
id::SpaceId space_id(const std::string& tag) { return id::SpaceId::from_stored("spc_" + kU + tag); }
// Built from kU while the program starts up, so kU has to stay above this line: globals of one
// source file are initialised in the order they are written.
const id::SpaceId kSpace = space_id("SPA");
const id::NodeId kRoot = id::NodeId::from_stored("nod_" + kU + "ROT");

// Each test gets its own engine, with one space and that space's root folder already stored. Tests
// add rows straight to the database through the helpers and then ask the engine, so what a query
// returns depends on those rows and the order they were written in.
class MirrorTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  // Counts the nodes made by add(). It supplies both the id tag and the mtime, so a later node has
  // a distinct id and is also newer.
  int next = 0;

  // The engine member is initialised before this body runs, so its database can be filled here.
  // The root has no parent and an empty name, and the space row points to it by id.
  MirrorTest() {
    ok(engine->db().with([](LocalDb& db) {
      return db.spaces().upsert(
          SpaceRow{.id = kSpace, .name = "Film", .root_node_id = kRoot, .journal_seq = 9});
    }));
    put_node(NodeInfo{.id = kRoot, .space_id = kSpace, .name = "", .kind = NodeKind::dir});
  }

  // Writes a row exactly as given, under seq 1. Since the rows share that seq, order of writing is
  // what separates them in a read by seq. Writing an id again replaces the row, which a later test
  // uses to rename the root.
  void put_node(const NodeInfo& n) {
    ok(engine->db().with([&n](LocalDb& db) { return db.nodes().upsert(n, 1); }));
  }
  // A node under `parent` with a fresh id; mtime rises with each one.
  NodeInfo add(const id::NodeId& parent, std::string name, NodeKind kind = NodeKind::file,
               std::optional<std::string> mime = std::nullopt, bool deleted = false) {
    // Raised before use, so the first node gets tag "001" and an mtime of 1700000001, the second
    // "002" and 1700000002.
    ++next;
    char tag[8];
    std::snprintf(tag, sizeof tag, "%03d", next);
    NodeInfo n{.id = id::NodeId::from_stored("nod_" + kU + tag),
               .space_id = kSpace,
               .parent_id = parent,
               .name = std::move(name),
               .kind = kind,
               .mime = std::move(mime),
               .deleted = deleted,
               .mtime = DateTime::from_unix(1'700'000'000 + next)};
    put_node(n);
    return n;
  }
  NodeInfo folder(const id::NodeId& parent, std::string name, bool deleted = false) {
    return add(parent, std::move(name), NodeKind::dir, std::nullopt, deleted);
  }

  std::vector<std::string> names(const std::vector<NodeInfo>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
  }
  // Keeps the order in which the engine lists the tree, so comparing the result checks sorting as
  // well as content.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& [path, node] : ok(engine->tree(kSpace))) out.push_back(path);
    return out;
  }
  std::vector<std::string> search(std::string query, std::optional<std::string> type = std::nullopt,
                                  std::uint32_t limit = 50) {
    std::vector<std::string> out;
    for (const auto& [node, folder] : ok(engine->search_local(query, kSpace, type, limit))) {
      // A hit directly under the root has an empty folder path and is shown by name alone;
      // otherwise the folder is put in front, as in "x folder/x clip".
      out.push_back(folder.empty() ? node.name : folder + "/" + node.name);
    }
    return out;
  }
};

using Names = std::vector<std::string>;

// A deleted row can still be fetched by its id, with name and flag intact, while listing, path
// lookup and tree pass over it. An id with no row gives an empty result, not an error.
TEST_F(MirrorTest, TombstonesComeOnlyFromNode) {
  const NodeInfo a = folder(kRoot, "A");
  const NodeInfo gone = add(a.id, "gone.txt", NodeKind::file, std::nullopt, true);

  auto found = ok(engine->node(gone.id));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->deleted);
  EXPECT_EQ(found->name, "gone.txt");
  EXPECT_EQ(ok(engine->node(id::NodeId::from_stored("nod_" + kU + "XXX"))), std::nullopt);
  EXPECT_EQ(names(ok(engine->list_children(kSpace, a.id))), Names{});
  EXPECT_EQ(ok(engine->resolve_path(kSpace, "A/gone.txt")), std::nullopt);
  EXPECT_EQ(paths(), Names{"A"});
}

// The queries differ on a space with no row: space(), tree() and resolve_path() return errors, but
// journal_seq() succeeds with 0. A caller therefore can't tell an unknown space from one at
// position 0 by the number alone.
TEST_F(MirrorTest, AnUnknownSpaceIsNotFoundAndAtPositionZero) {
  const id::SpaceId other = space_id("ZZZ");
  auto row = engine->space(other);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().kind(), Kind::NotFound);
  EXPECT_EQ(row.error().to_string(), CoreError::not_found("space " + other.str()).to_string());
  EXPECT_EQ(ok(engine->journal_seq(other)), 0u);
  EXPECT_EQ(ok(engine->journal_seq(kSpace)), 9u);
  EXPECT_EQ(ok(engine->space(kSpace)).name, "Film");
  EXPECT_FALSE(engine->tree(other));
  EXPECT_FALSE(engine->resolve_path(other, ""));
}

// Plain byte order would put "A2" and "C" before "a1". "Ä" comes last because its UTF-8 bytes are
// above the ASCII range and it is not folded to "a".
TEST_F(MirrorTest, ChildrenByNameWithAsciiCaseIgnored) {
  const NodeInfo a = folder(kRoot, "a");
  for (const char* name : {"b", "A2", "C", "a1", "Ä"}) add(a.id, name);
  const NodeInfo file = add(kRoot, "file.txt");

  EXPECT_EQ(names(ok(engine->list_children(kSpace, a.id))), (Names{"a1", "A2", "b", "C", "Ä"}));
  // A file, an unknown id and a folder asked for under the wrong space all give an empty list
  // without an error.
  EXPECT_EQ(names(ok(engine->list_children(kSpace, file.id))), Names{});
  EXPECT_EQ(names(ok(engine->list_children(kSpace, id::NodeId::from_stored("nod_x")))), Names{});
  EXPECT_EQ(names(ok(engine->list_children(space_id("ZZZ"), a.id))), Names{});
}

// A node is listed when its chain of parents leads to the root through live rows. The siblings are
// written with b.txt before a.txt, so the expected order comes from sorting by path and not from
// insertion.
TEST_F(MirrorTest, TreeLeavesOutRootTombstonesAndWhatLiesUnderThem) {
  const NodeInfo docs = folder(kRoot, "docs");
  add(docs.id, "b.txt");
  add(docs.id, "a.txt");
  const NodeInfo deep = folder(docs.id, "deep");
  add(deep.id, "z.txt");
  const NodeInfo old = folder(kRoot, "old", /*deleted=*/true);
  const NodeInfo stale = folder(old.id, "stale");  // live, under a tombstone
  add(stale.id, "lost.txt");
  add(kRoot, "Doc");
  add(kRoot, "doc");
  add(kRoot, "gone", NodeKind::file, std::nullopt, true);
  // A parent cycle that never reaches the root, and a node whose parent is
  // no row at all.
  const id::NodeId x = id::NodeId::from_stored("nod_" + kU + "CYX");
  const id::NodeId y = id::NodeId::from_stored("nod_" + kU + "CYY");
  put_node(
      NodeInfo{.id = x, .space_id = kSpace, .parent_id = y, .name = "x", .kind = NodeKind::dir});
  put_node(
      NodeInfo{.id = y, .space_id = kSpace, .parent_id = x, .name = "y", .kind = NodeKind::dir});
  add(id::NodeId::from_stored("nod_" + kU + "MIS"), "orphan");

  EXPECT_EQ(paths(), (Names{"Doc", "doc", "docs", "docs/a.txt", "docs/b.txt", "docs/deep",
                            "docs/deep/z.txt"}));
  auto entries = ok(engine->tree(kSpace));
  // Index 6 is the last of the seven entries. Its node still carries its own name and parent id;
  // the full path is held beside it in the pair.
  EXPECT_EQ(entries[6].second.name, "z.txt");
  EXPECT_EQ(entries[6].second.parent_id, deep.id);
}

// A walk follows at most 257 parents whose paths are not known yet. The
// chain is written deepest first and rows of one seq are read in the order
// written, so the first walk to reach the root starts 257 levels down; the
// levels below it never get a path. Two siblings of one name keep the
// order of the read.
TEST_F(MirrorTest, TreeWalksAtMost257LevelsAndKeepsEqualPathsInReadOrder) {
  auto level = [](int k) { return id::NodeId::from_stored("nod_level_" + std::to_string(k)); };
  // Level k hangs under level k - 1 and level 1 under the root. From level 257 the parents are
  // levels 256 to 1 plus the root, exactly 257 steps; level 258 would need 258. Writing levels 1
  // upwards instead would let paths already known shorten the later walks, and the limit would not
  // show.
  for (int k = 300; k >= 1; --k) {
    put_node(NodeInfo{.id = level(k),
                      .space_id = kSpace,
                      .parent_id = k == 1 ? kRoot : level(k - 1),
                      .name = "d",
                      .kind = NodeKind::dir});
  }
  const NodeInfo first = add(kRoot, "same");
  const NodeInfo second = add(kRoot, "same");

  auto entries = ok(engine->tree(kSpace));
  // Levels 258 to 300 are missing, which leaves the 257 reachable ones and the two siblings.
  ASSERT_EQ(entries.size(), 257u + 2u);
  std::string path = "d";
  // The expected path grows by one piece per round: "d" for level 1, "d/d" for level 2.
  for (int k = 1; k <= 257; ++k, path += "/d") {
    EXPECT_EQ(entries[k - 1].first, path);
    EXPECT_EQ(entries[k - 1].second.id, level(k));
  }
  // "same" sorts after the paths starting with "d", so the two siblings take the last two places,
  // in the order they were written.
  EXPECT_EQ(entries[257].second.id, first.id);
  EXPECT_EQ(entries[258].second.id, second.id);
}

TEST_F(MirrorTest, ResolvePathSkipsEmptyPiecesAndIgnoresAsciiCase) {
  const NodeInfo a = folder(kRoot, "Alpha");
  const NodeInfo b = add(a.id, "Beta.txt");
  const NodeInfo dot = add(a.id, "..");  // a name like any other

  struct Row {
    const char* path;
    std::optional<id::NodeId> want;
  };
  // "." and ".." have no special meaning. "Alpha/./Beta.txt" fails because Alpha has no child
  // called ".", and "Alpha/.." finds the stored file of that name instead of climbing to the root.
  // "Beta.txt" alone fails because the search starts at the root and goes one level per piece.
  const Row rows[] = {
      {"Alpha/Beta.txt", b.id},
      {"/Alpha/Beta.txt", b.id},
      {"Alpha//Beta.txt/", b.id},
      {"alpha/BETA.TXT", b.id},
      {"", kRoot},
      {"///", kRoot},
      {"Alpha", a.id},
      {"Alpha/./Beta.txt", {}},
      {"Alpha/../Alpha", {}},
      {"Alpha/..", dot.id},
      {"Alpha/missing", {}},
      {"Beta.txt", {}},
  };
  for (const auto& row : rows) {
    auto found = ok(engine->resolve_path(kSpace, row.path));
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, row.want) << row.path;
  }

  // The space row stays and still names the root, but the node is gone. That is an error even for
  // the empty path, unlike a missing piece further down, which gives an empty result.
  exec(engine->db(), "DELETE FROM nodes WHERE node_id = '" + kRoot.str() + "'");
  for (const char* path : {"", "Alpha"}) {
    auto r = engine->resolve_path(kSpace, path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().to_string(), CoreError::not_found("space root").to_string());
  }
}

TEST_F(MirrorTest, SearchSplitsLowerCasesAndCapsWords) {
  const NodeInfo a = folder(kRoot, "Cuts");
  const NodeInfo b = folder(a.id, "Week 2");
  add(b.id, "one two three four five six seven eight.txt");
  add(kRoot, "été à Paris.mov");
  add(kRoot, "Éte");
  add(kRoot, "SUMMER edit");

  // Tabs, a no-break space and an ideographic space all separate words.
  EXPECT_EQ(search("summer\tEDIT"), Names{"SUMMER edit"});
  EXPECT_EQ(search("edit\u00A0summer"), Names{"SUMMER edit"});
  // The query is lower-cased to "été" and "paris". The stored "Paris" still matches, since case is
  // ignored for ASCII letters, and the "été" in the name is already lower case.
  EXPECT_EQ(search("\u3000ÉTÉ  PARIS "), Names{"été à Paris.mov"});
  // Beyond ASCII only the lower-case form of a letter is found.
  EXPECT_EQ(search("éte"), Names{});
  // The hit comes with its own folder path.
  EXPECT_EQ(search("three"), Names{"Cuts/Week 2/one two three four five six seven eight.txt"});
  // Ten words: the last two ("nine", "ten") are not looked for.
  EXPECT_EQ(search("one two three four five six seven eight nine ten").size(), 1u);
  // Here "nine" is the eighth word, so it still counts, and as the file name lacks it there is no
  // hit: all the words used must match.
  EXPECT_EQ(search("one two three four five six seven nine").size(), 0u);
}

TEST_F(MirrorTest, SearchMatchesWildcardsAndBackslashLiterally) {
  // The names come in near pairs. If "_" kept its wildcard meaning, "a_b" would also find "axb";
  // if the backslash acted as an escape, "k\s" would find "backslash", which contains "ks".
  for (const char* name : {"50% off", "500 off", "a_b", "axb", "back\\slash", "backslash"}) {
    add(kRoot, name);
  }
  EXPECT_EQ(search("%"), Names{"50% off"});
  EXPECT_EQ(search("_"), Names{"a_b"});
  EXPECT_EQ(search("a_b"), Names{"a_b"});
  EXPECT_EQ(search("\\"), Names{"back\\slash"});
  EXPECT_EQ(search("k\\s"), Names{"back\\slash"});
}

// The mtimes rise in the order of adding. Among names that begin with the word the newer "Cut new"
// leads "cut old", and only then come the others, again newest first, although "rough cut" is the
// newest of all.
TEST_F(MirrorTest, SearchRanksNamesBeginningWithTheFirstWordThenNewest) {
  add(kRoot, "cut old");    // begins with the word, oldest
  add(kRoot, "final cut");  // contains it
  add(kRoot, "Cut new");    // begins with it, newer
  add(kRoot, "rough cut");  // contains it, newest
  EXPECT_EQ(search("cut"), (Names{"Cut new", "cut old", "rough cut", "final cut"}));
  // The limit cuts the ranked list, so the two best hits remain and not the first two rows
  // written.
  EXPECT_EQ(search("cut", std::nullopt, 2), (Names{"Cut new", "cut old"}));
  EXPECT_EQ(search("cut", std::nullopt, 0), Names{});
}

TEST_F(MirrorTest, SearchTypeWordsAndBlankQueries) {
  const NodeInfo dir = folder(kRoot, "x folder");
  add(dir.id, "x clip", NodeKind::file, "video/mp4");
  add(kRoot, "x still", NodeKind::file, "image/png");
  add(kRoot, "x song", NodeKind::file, "audio/mpeg");
  add(kRoot, "x notes", NodeKind::file, "text/plain");
  add(kRoot, "x raw");
  add(kRoot, "x gone", NodeKind::file, "video/mp4", /*deleted=*/true);

  struct Row {
    std::optional<std::string> type;
    Names want;
  };
  // All the names begin with "x", so the order is by mtime alone. An empty type filters nothing,
  // just like no type. "other" takes files of a different kind as well as files without a mime
  // type, but not folders.
  const Row rows[] = {
      {std::nullopt, {"x raw", "x notes", "x song", "x still", "x folder/x clip", "x folder"}},
      {"", {"x raw", "x notes", "x song", "x still", "x folder/x clip", "x folder"}},
      {"video", {"x folder/x clip"}},
      {"image", {"x still"}},
      {"audio", {"x song"}},
      {"folder", {"x folder"}},
      {"other", {"x raw", "x notes"}},
  };
  for (const auto& row : rows) EXPECT_EQ(search("x", row.type), row.want) << row.type.value_or("-");

  // Type words are matched with their case, so "Video" is refused and quoted back in the message
  // as given.
  auto bad = engine->search_local("x", kSpace, "Video", 50);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::InvalidRequest);
  EXPECT_EQ(
      bad.error().to_string(),
      CoreError::invalid_request("type must be video, image, audio, folder or other, not \"Video\"")
          .to_string());
  // A blank query finds nothing and looks no further, not even at the type.
  for (const char* blank : {"", "   ", "\t\n"}) {
    EXPECT_EQ(ok(engine->search_local(blank, kSpace, "Video", 50)).size(), 0u);
  }
  // The root is never a hit, whatever its name.
  put_node(NodeInfo{.id = kRoot, .space_id = kSpace, .name = "x root", .kind = NodeKind::dir});
  EXPECT_EQ(search("root"), Names{});
  // Without a space, every space is searched.
  EXPECT_EQ(ok(engine->search_local("x raw", std::nullopt, std::nullopt, 50)).size(), 1u);
}

// A poisoned lock must surface as an error, never as an ordinary empty answer. journal_seq() may
// not fall back to 0, and even the blank search fails, although it would otherwise return no hits
// whatever its type.
TEST_F(MirrorTest, ReadsFailPoisonedOnAPoisonedLock) {
  poison(engine->db());
  EXPECT_EQ(error_text(engine->space(kSpace)), error_text(engine->spaces()));
  for (const auto& text :
       {error_text(engine->journal_seq(kSpace)), error_text(engine->tree(kSpace)),
        error_text(engine->list_children(kSpace, kRoot)),
        error_text(engine->resolve_path(kSpace, "a")),
        error_text(engine->search_local("", kSpace, std::nullopt, 5))}) {
    EXPECT_EQ(text, CoreError::local_database("poisoned").to_string());
  }
}

TEST_F(MirrorTest, DisplayNameFallsBackFromNameToNodeToPathToFile) {
  const NodeInfo n = add(kRoot, "Stored.mov");
  const auto missing = id::NodeId::from_stored("nod_" + kU + "NON");
  struct Row {
    std::optional<id::NodeId> node;
    std::optional<std::string> name;
    fs::path path;
    std::string want;
  };
  // The first source that is present wins, and a given name counts even when empty. An unknown
  // node falls through to the last piece of the path, where a byte that is not valid UTF-8 becomes
  // U+FFFD. "/" and "" have no last piece and end at "file".
  const Row rows[] = {
      {n.id, "Given.mov", "/s/up-1", "Given.mov"},
      {n.id, "", "/s/up-1", ""},
      {n.id, std::nullopt, "/s/up-1", "Stored.mov"},
      {missing, std::nullopt, "/s/Cut.mov", "Cut.mov"},
      {std::nullopt, std::nullopt, "/s/bad\xff.mov", "bad\xEF\xBF\xBD.mov"},
      {missing, std::nullopt, "/", "file"},
      {std::nullopt, std::nullopt, "", "file"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(engine->display_name(row.node, row.name, row.path), row.want) << row.path;
  }
}

// The barrier releases both threads together, so that their first requests for the same new space
// are likely to overlap. Each writes to its own slot, and the slots are read after both joins.
TEST_F(MirrorTest, TwoThreadsGetOneNewSpacesPullLock) {
  const id::SpaceId fresh = space_id("NEW");
  std::shared_ptr<ostravane_runtime::AsyncMutex> got[2];
  std::barrier start(2);
  std::thread a([&] {
    start.arrive_and_wait();
    got[0] = engine->pull_lock(fresh);
  });
  std::thread b([&] {
    start.arrive_and_wait();
    got[1] = engine->pull_lock(fresh);
  });
  a.join();
  b.join();
  // Checked before the comparison, because two null pointers would also be equal.
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(engine->pull_lock(fresh), got[0]);
  EXPECT_NE(engine->pull_lock(kSpace), got[0]);
}

TEST(SearchWords, SplitAtUnicodeWhiteSpaceInLowerCase) {
  struct Row {
    std::string query;
    std::vector<std::string> want;
  };
  // At most eight words are kept, so "i" and "j" are dropped. U+2003 and U+2028 separate words
  // just as a blank does, and a byte that is not valid UTF-8 stays in its word unchanged.
  const Row rows[] = {
      {"", {}},
      {" \t\n\u2003", {}},
      {"One  TWO", {"one", "two"}},
      {"\u00C9T\u00C9\u2028x", {"\u00E9t\u00E9", "x"}},
      // Full mapping: one capital may become two code points.
      {"\u0130", {"i\u0307"}},
      {"a b c d e f g h i j", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"bad\xff byte", {"bad\xff", "byte"}},
  };
  for (const auto& row : rows) EXPECT_EQ(search_words(row.query), row.want) << row.query;
}

}  // namespace
}  // namespace ostravane_sync::testing
