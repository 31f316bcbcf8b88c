// Journal entries and pages, snapshot pages, and the feed rows of entries.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/activity.hpp"
#include "ostravane_types/model/journal.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::ActorKind;
using model::JournalEntry;
using model::JournalOp;
using model::JournalPage;
using model::SnapshotPage;

// Reads journal entries, journal pages and snapshot pages from JSON, then turns read entries into
// feed rows. The inputs grow from one valid node: it is nested in a valid entry, and entries or
// nodes are nested in pages, with a case changing or dropping keys at the level it is about.
// Successful reads are checked field by field or as a whole; refusals compare the error message
// without its position, so the length of the generated text does not matter. The last test takes
// the whole path, from page text to the rows kept for the feed.
nlohmann::json node_value(const nlohmann::json& extra = nlohmann::json::object()) {
  return edited(kNodeObj, extra);
}

// The base entry leaves out `version_id`, `actor_kind`, `actor_via` and `device_id`, the keys an
// object may lack. A key in `extra` replaces the old value whole and is not merged, so a changed
// node has to be passed as a complete `node_value`. Drops come last: a key both set and dropped is
// gone.
nlohmann::json entry_value(const nlohmann::json& extra = nlohmann::json::object(),
                           std::initializer_list<std::string> drop = {}) {
  return edited({{"seq", 42},
                 {"op", "node.created"},
                 {"node_id", kNode},
                 {"actor_id", kUser},
                 {"ts", "2024-03-05T14:07:09Z"},
                 {"node", node_value()}},
                extra, drop);
}
std::string entry_json(const nlohmann::json& extra = nlohmann::json::object(),
                       std::initializer_list<std::string> drop = {}) {
  return json::dump(entry_value(extra, drop));
}

TEST(JournalEntryJson, ReadsEveryField) {
  auto e = json::read<JournalEntry>(entry_json({{"version_id", kVersion},
                                                {"actor_kind", "agent"},
                                                {"actor_via", "Claude via MCP"},
                                                {"device_id", kDevice},
                                                {"ts", "2024-03-05T16:07:09.5+02:00"},
                                                {"path", "/a/b"}}));
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->seq, 42u);
  EXPECT_EQ(e->op, JournalOp::node_created);
  EXPECT_EQ(e->node_id.str(), kNode);
  EXPECT_EQ(e->version_id->str(), kVersion);
  EXPECT_EQ(e->actor_id.str(), kUser);
  EXPECT_EQ(e->actor_kind, ActorKind::agent);
  EXPECT_EQ(e->actor_via, "Claude via MCP");
  EXPECT_EQ(e->device_id->str(), kDevice);
  // The offset is taken off, 16:07 at +02:00 being 14:07 UTC, and the half second is written with
  // three digits.
  EXPECT_EQ(e->ts.to_rfc3339_z(), "2024-03-05T14:07:09.500Z");
  EXPECT_EQ(e->node.name, "Cut.mov");

  // Absent and null read alike for the optional fields.
  for (const std::string& text :
       {entry_json(),
        entry_json({{"version_id", nullptr}, {"actor_via", nullptr}, {"device_id", nullptr}})}) {
    auto bare = json::read<JournalEntry>(text);
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->version_id, std::nullopt);
    EXPECT_EQ(bare->actor_via, std::nullopt);
    EXPECT_EQ(bare->device_id, std::nullopt);
    // An absent actor kind means human. The second text does not set it to null, because null is
    // refused for this field, unlike for the three optional ones.
    EXPECT_EQ(bare->actor_kind, ActorKind::human);
  }
}

TEST(JournalEntryJson, OperationsAndActorKinds) {
  struct OpCase {
    // Held as JSON and not as a string because an operation may also arrive as an object.
    nlohmann::json op;
    JournalOp want;
  };
  // Names match exactly, so different case, an empty string or an unknown name reads as `other`
  // and the entry is still accepted. An object with the name as its one key and null as its value
  // reads like the plain name, and an unknown name in that form also falls back to `other`.
  const OpCase ops[] = {
      {"node.created", JournalOp::node_created},
      {"node.renamed", JournalOp::node_renamed},
      {"node.moved", JournalOp::node_moved},
      {"node.deleted", JournalOp::node_deleted},
      {"node.restored", JournalOp::node_restored},
      {"version.created", JournalOp::version_created},
      {"version.labeled", JournalOp::version_labeled},
      {"sidecar.updated", JournalOp::sidecar_updated},
      {"rendition.updated", JournalOp::rendition_updated},
      {"incoming.started", JournalOp::incoming_started},
      {"incoming.stopped", JournalOp::incoming_stopped},
      {"NODE.CREATED", JournalOp::other},
      {"node.teleported", JournalOp::other},
      {"other", JournalOp::other},
      {"", JournalOp::other},
      {{{"node.moved", nullptr}}, JournalOp::node_moved},
      {{{"comment.added", nullptr}}, JournalOp::other},
  };
  for (const auto& c : ops) {
    auto e = json::read<JournalEntry>(entry_json({{"op", c.op}}));
    ASSERT_TRUE(e.has_value()) << c.op << ": " << e.error();
    EXPECT_EQ(e->op, c.want) << c.op;
  }
  // The catch-all is written as "other": the text it came as is not kept.
  EXPECT_EQ(json::to_text(json::read<JournalEntry>(entry_json({{"op", "node.teleported"}}))->op),
            "\"other\"");
  // This gives the bare name, while `to_text` above gives JSON with its quotes.
  EXPECT_EQ(json::enum_text(JournalOp::incoming_stopped), "incoming.stopped");

  struct KindCase {
    nlohmann::json kind;
    ActorKind want;
  };
  // Unknown actor kinds fall back to `other` as operations do, and case matters here too. The
  // object form is not accepted for this field; the refusal table covers it.
  const KindCase kinds[] = {{"human", ActorKind::human},   {"agent", ActorKind::agent},
                            {"plugin", ActorKind::plugin}, {"service", ActorKind::other},
                            {"Human", ActorKind::other},   {"other", ActorKind::other}};
  for (const auto& c : kinds) {
    auto e = json::read<JournalEntry>(entry_json({{"actor_kind", c.kind}}));
    ASSERT_TRUE(e.has_value()) << c.kind << ": " << e.error();
    EXPECT_EQ(e->actor_kind, c.want) << c.kind;
  }
  EXPECT_EQ(json::enum_text(ActorKind::other), "other");
}

TEST(JournalEntryJson, Refuses) {
  std::string twice = entry_json();
  // The second "seq" is spliced into the text just after the opening brace, since a JSON object
  // value holds a key once and could not express the duplicate.
  twice.insert(1, "\"seq\":42,");
  // With several keys missing, the one named is the first in field order: without `op` and `node`
  // the message names `op`. Identifiers differ here by prefix alone, so these cases show that each
  // field insists on its own kind, down to the space id inside the nested node. The integer
  // timestamp is the same moment as the default "ts" in Unix seconds, and is refused for being a
  // number.
  const Case cases[] = {
      {entry_json({{"actor_kind", nullptr}}), "invalid type: null, expected enum ActorKind"},
      {entry_json({{"actor_kind", {{"human", nullptr}}}}),
       "invalid type: map, expected enum ActorKind"},
      {entry_json({{"actor_kind", 1}}), "invalid type: integer `1`, expected enum ActorKind"},
      {entry_json({{"op", nullptr}}), "expected value"},
      {entry_json({{"op", 5}}), "expected value"},
      {entry_json({{"op", {"node.created"}}}), "expected value"},
      {entry_json({}, {"seq"}), "missing field `seq`"},
      {entry_json({}, {"op", "node"}), "missing field `op`"},
      {entry_json({}, {"node_id"}), "missing field `node_id`"},
      {entry_json({}, {"actor_id", "ts"}), "missing field `actor_id`"},
      {entry_json({}, {"ts"}), "missing field `ts`"},
      {entry_json({}, {"node"}), "missing field `node`"},
      {twice, "duplicate field `seq`"},
      {entry_json({{"ts", 1709647629}}),
       "invalid type: integer `1709647629`, expected an RFC 3339 date-time string"},
      {entry_json({{"seq", -1}}), "invalid value: integer `-1`, expected u64"},
      {entry_json({{"seq", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
      {entry_json({{"node_id", kVersion}}), "invalid nod_ id: \"" + kVersion + "\""},
      {entry_json({{"version_id", kNode}}), "invalid ver_ id: \"" + kNode + "\""},
      {entry_json({{"actor_id", kDevice}}), "invalid usr_ id: \"" + kDevice + "\""},
      {entry_json({{"device_id", kUser}}), "invalid dev_ id: \"" + kUser + "\""},
      {entry_json({{"node", node_value({{"space_id", kNode}})}}),
       "invalid spc_ id: \"" + kNode + "\""},
      {entry_json({{"actor_via", 3}}), "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<JournalEntry>(c.text), c.expect) << c.text;
}

TEST(JournalEntryJson, ArrayForm) {
  const std::string node = json::dump(node_value());
  // seq, op, node_id, version_id, actor_id, actor_kind, actor_via, device_id, ts, node
  const std::vector<std::string> all = {"42",
                                        "\"node.moved\"",
                                        "\"" + kNode + "\"",
                                        "null",
                                        "\"" + kUser + "\"",
                                        "\"plugin\"",
                                        "\"via\"",
                                        "null",
                                        "\"2024-03-05T14:07:09Z\"",
                                        node};
  // Joins the first `n` elements into an array text. `n` must not exceed the ten in `all`, as the
  // index is not checked.
  const auto first = [&](std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + all[i];
    return s + "]";
  };
  auto e = json::read<JournalEntry>(first(10));
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->op, JournalOp::node_moved);
  EXPECT_EQ(e->actor_kind, ActorKind::plugin);
  EXPECT_EQ(e->actor_via, "via");
  EXPECT_EQ(e->node.id.str(), kNode);

  const std::string length = ", expected struct JournalEntry with 10 elements";
  // The length reported is the position of the first element that may not be left out, not the
  // count given. With five elements the array ends after `actor_id`; `actor_kind` and `actor_via`
  // fall back to defaults, and `device_id`, at index 7, is the first one required, hence 7. In
  // array form `device_id` must be written, if just as null, although an object may omit it. The
  // last case swaps the closing bracket for an eleventh element.
  const Case cases[] = {
      {first(5), "invalid length 7" + length},
      {first(6), "invalid length 7" + length},
      {first(7), "invalid length 7" + length},
      {first(8), "invalid length 8" + length},
      {first(9), "invalid length 9" + length},
      {first(4), "invalid length 4" + length},
      {first(10).substr(0, first(10).size() - 1) + ",1]", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<JournalEntry>(c.text), c.expect) << c.text;
}

TEST(JournalPageJson, ReadsAndRefuses) {
  auto empty = json::read<JournalPage>(R"({"entries": [], "last_seq": 12, "has_more": false})");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, (JournalPage{{}, 12, false}));
  // The array form must give the same page as the object form, here compared as whole results.
  EXPECT_EQ(json::read<JournalPage>("[[],12,false]"), empty);

  // The braced pair of entries becomes a JSON array: the library makes an object from a list just
  // when its elements are pairs starting with a string, and these are objects.
  auto page = json::read<JournalPage>(
      json::dump({{"entries", {entry_value(), entry_value({{"seq", 43}, {"op", "node.renamed"}})}},
                  {"last_seq", 43},
                  {"has_more", true}}));
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[1].seq, 43u);
  EXPECT_EQ(page->entries[1].op, JournalOp::node_renamed);
  EXPECT_TRUE(page->has_more);

  // One bad entry refuses the whole page, even after a good one, and 0 is not taken as false.
  const Case cases[] = {
      {R"({"entries":[],"last_seq":12})", "missing field `has_more`"},
      {R"({"entries":[],"has_more":false})", "missing field `last_seq`"},
      {R"({"last_seq":1,"has_more":false})", "missing field `entries`"},
      {R"({"entries":null,"last_seq":1,"has_more":false})",
       "invalid type: null, expected a sequence"},
      {R"({"entries":[],"last_seq":1,"has_more":0})",
       "invalid type: integer `0`, expected a boolean"},
      {json::dump({{"entries", {entry_value(), entry_value({{"actor_kind", nullptr}})}},
                   {"last_seq", 1},
                   {"has_more", false}}),
       "invalid type: null, expected enum ActorKind"},
      {"[[],12]", "invalid length 2, expected struct JournalPage with 3 elements"},
      {R"({"entries":[],"last_seq":12,"has_more":false} x)", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<JournalPage>(c.text), c.expect) << c.text;
}

TEST(SnapshotPageJson, ReadsAndRefuses) {
  const nlohmann::json nodes = {
      node_value(), node_value({{"id", "nod_01HZY3J5W6KQ9X8M2N4P7R0STW"}, {"kind", "dir"}})};
  struct Read {
    std::string text;
    std::size_t count;
    std::uint64_t at_seq;
    std::optional<std::string> cursor;
  };
  // An absent or null cursor reads as none, but an empty string is kept as a present, empty
  // cursor.
  const Read reads[] = {
      {json::dump({{"nodes", nodes}, {"at_seq", 7}, {"next_cursor", "c2"}}), 2, 7, "c2"},
      {json::dump({{"nodes", nodes}, {"at_seq", 7}}), 2, 7, std::nullopt},
      {json::dump({{"nodes", nodes}, {"at_seq", 7}, {"next_cursor", nullptr}}), 2, 7, std::nullopt},
      {"[[],7,null]", 0, 7, std::nullopt},
      {R"([[],7,""])", 0, 7, ""},
  };
  for (const auto& r : reads) {
    auto p = json::read<SnapshotPage>(r.text);
    ASSERT_TRUE(p.has_value()) << r.text << ": " << p.error();
    EXPECT_EQ(p->nodes.size(), r.count);
    EXPECT_EQ(p->at_seq, r.at_seq);
    EXPECT_EQ(p->next_cursor, r.cursor) << r.text;
  }
  // The array form needs its third element even when the cursor is null, unlike the generic
  // `Page`, where it may be left out. A node's kind has no fallback either: "folder" is refused,
  // and with it the page, where an unknown operation or actor kind would read as `other`.
  const Case cases[] = {
      {"[[],7]", "invalid length 2, expected struct SnapshotPage with 3 elements"},
      {json::dump({{"nodes", {node_value(), node_value({{"kind", "folder"}})}}, {"at_seq", 7}}),
       "unknown variant `folder`, expected `file` or `dir`"},
      {json::dump({{"nodes", nodes}}), "missing field `at_seq`"},
      {R"({"at_seq":7})", "missing field `nodes`"},
      {R"({"nodes":{},"at_seq":7})", "invalid type: map, expected a sequence"},
      {R"({"nodes":[],"at_seq":7,"next_cursor":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<SnapshotPage>(c.text), c.expect) << c.text;
}

TEST(JournalActivity, RowsOfAPage) {
  // Five entries, of which the first and last are expected to yield no row: a label change, and an
  // operation that reads as `other`.
  auto page = json::read<JournalPage>(json::dump(
      {{"entries",
        {entry_value({{"seq", 1}, {"op", "version.labeled"}}),
         entry_value({{"seq", 2},
                      {"op", "node.deleted"},
                      {"node", node_value({{"name", "Old.mov"}, {"deleted", true}})}}),
         entry_value({{"seq", 3},
                      {"op", "node.created"},
                      {"actor_kind", "service"},
                      {"node", node_value({{"kind", "dir"}, {"name", "Rushes"}})}}),
         entry_value(
             {{"seq", 4}, {"op", "version.created"}, {"ts", "1970-01-01T00:00:01.999999Z"}}),
         entry_value({{"seq", 5}, {"op", "node.teleported"}})}},
       {"last_seq", 5},
       {"has_more", false}}));
  ASSERT_TRUE(page.has_value()) << page.error();
  std::vector<model::ActivityRow> rows;
  for (const auto& e : page->entries) {
    // An empty result means the entry has no place in the feed, so it is skipped and the rest keep
    // their journal order.
    if (auto row = model::activity_row(e)) rows.push_back(*row);
  }
  // Times are in milliseconds and cut, not rounded: 1.999999 seconds after the epoch gives 1999.
  // The space, the name and the directory flag come from the nested node, a deleted node still
  // gets its row, and the actor kind "service" appears as "other" because its original text was
  // lost on reading.
  const std::vector<model::ActivityRow> want = {
      {kSpace, 2, "node.deleted", kNode, "Old.mov", false, kUser, 1709647629000, "human"},
      {kSpace, 3, "node.created", kNode, "Rushes", true, kUser, 1709647629000, "other"},
      {kSpace, 4, "version.created", kNode, "Cut.mov", false, kUser, 1999, "human"},
  };
  EXPECT_EQ(rows, want);
}

}  // namespace
