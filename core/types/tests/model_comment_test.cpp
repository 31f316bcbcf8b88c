// Comments: threads of replies read within the nesting budget and walked
// without recursion.
#include <pthread.h>

#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/comment.hpp"
#include "ostravane_types/model/envelope.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::Comment;

// The author is an object of its own inside each comment, which costs one more nesting level; the
// budget test below depends on that.
const nlohmann::json kAuthor = {
    {"id", kUser}, {"email", "ann@example.com"}, {"display_name", "Ann"}};

// Returns a JSON value rather than text, so that one comment can be placed in the replies of
// another. Keys in extra are laid over the base and those in drop are taken out.
nlohmann::json comment_obj(const std::string& id,
                           const nlohmann::json& extra = nlohmann::json::object(),
                           std::initializer_list<std::string> drop = {}) {
  return edited({{"id", id},
                 {"space_id", kSpace},
                 {"node_id", kNode},
                 {"author", kAuthor},
                 {"body", "Cut here"},
                 {"resolved", false},
                 {"created_at", "2024-03-05T14:00:00Z"}},
                extra, drop);
}

// Gives c0, c1 and so on, so that a comment's id tells its level when the walk is checked.
std::string id_of(std::size_t d) {
  std::string id = "c";
  id += std::to_string(d);
  return id;
}

// A comment whose replies nest `depth` levels below it, one reply a level.
std::string chain(std::size_t depth) {
  // The text is joined piece by piece, without recursion. For depth 1 it is c0 without its closing
  // brace, then ,"replies":[ and c1 without its brace, then } to close c1 and ]} to close the list
  // and c0. The result holds depth + 1 comments.
  std::string text;
  for (std::size_t d = 0; d <= depth; ++d) {
    std::string one = json::dump(comment_obj(id_of(d)));
    one.pop_back();  // the closing brace
    text += one;
    if (d < depth) text += ",\"replies\":[";
  }
  text += '}';
  for (std::size_t d = 0; d < depth; ++d) text += "]}";
  return text;
}

TEST(CommentJson, ReadsAThread) {
  // Only r1 carries a parent_id; r2 and r3 still land in their places, because the thread's shape
  // comes from how replies are nested. The region mixes integers and fractions, and both read as
  // floating point.
  auto c = json::read<Comment>(json::dump(comment_obj(
      "cmt 1", {{"version_id", kVersion},
                {"guest_name", "Reviewer"},
                {"share_id", "no prefix"},
                {"at_ms", 65000},
                {"until_ms", 70000},
                {"region", {{"x", 0}, {"y", 0.25}, {"w", 1}, {"h", 0.5}}},
                {"resolved", true},
                {"edited_at", "2024-03-05T15:00:00.5+00:00"},
                {"replies",
                 {comment_obj("r1", {{"parent_id", "cmt 1"}, {"replies", {comment_obj("r2")}}}),
                  comment_obj("r3", {{"body", "<script>alert(1)</script>"}})}}})));
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->id, "cmt 1");
  EXPECT_EQ(c->version_id->str(), kVersion);
  EXPECT_EQ(c->author.display_name, "Ann");
  EXPECT_EQ(c->guest_name, "Reviewer");
  EXPECT_EQ(c->share_id, "no prefix");
  EXPECT_EQ(c->at_ms, 65000u);
  EXPECT_EQ(c->until_ms, 70000u);
  EXPECT_EQ(c->region, (model::Region{0.0, 0.25, 1.0, 0.5}));
  EXPECT_TRUE(c->resolved);
  EXPECT_EQ(c->edited_at->to_rfc3339_z(), "2024-03-05T15:00:00.500Z");
  ASSERT_EQ(c->replies.size(), 2u);
  EXPECT_EQ(c->replies[0].parent_id, "cmt 1");
  EXPECT_EQ(c->replies[0].replies[0].id, "r2");
  EXPECT_EQ(c->replies[1].body, "<script>alert(1)</script>");  // kept as sent
  // Writing and reading again must give an equal value, nested replies included.
  EXPECT_EQ(json::read<Comment>(json::to_text(*c)), c);

  // Absent and null optional fields read alike; no replies is an empty list.
  nlohmann::json nulls = comment_obj("c");
  // The replies key is not in this list because a null there is refused, as the next test shows;
  // only an absent key or an empty array means no replies.
  for (const char* k : {"version_id", "parent_id", "guest_name", "share_id", "at_ms", "until_ms",
                        "region", "edited_at"}) {
    nulls[k] = nullptr;
  }
  for (const std::string& text :
       {json::dump(comment_obj("c")), json::dump(nulls),
        json::dump(comment_obj("c", {{"replies", nlohmann::json::array()}}))}) {
    auto plain = json::read<Comment>(text);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->version_id, std::nullopt);
    EXPECT_EQ(plain->guest_name, std::nullopt);
    EXPECT_EQ(plain->region, std::nullopt);
    EXPECT_TRUE(plain->replies.empty());
  }
}

TEST(CommentJson, RefusesAndArrayForm) {
  // Both prefixes are left without their closing bracket so that cases can extend them. The first
  // ends after the author, element 6, and the second after edited_at, element 15.
  const std::string six =
      R"(["c",")" + kSpace + R"(",")" + kNode + R"(",null,null,)" + json::dump(kAuthor);
  const std::string fifteen =
      six + R"(,"g","s","body",1,2,[0,0,1,1],true,"2024-03-05T14:00:00Z",null)";
  // Six and seven elements both report length 8. guest_name and share_id, elements 7 and 8, may be
  // absent, so the read fails only at body, which has eight elements before it. The number is thus
  // the position where a required element was not found, not a count of those sent.
  const Case cases[] = {
      {json::dump(comment_obj("c", {}, {"resolved"})), "missing field `resolved`"},
      {json::dump(comment_obj("c", {}, {"body", "resolved", "created_at"})),
       "missing field `body`"},
      {json::dump(comment_obj("c", {}, {"author", "id"})), "missing field `id`"},
      {json::dump(comment_obj("c", {{"replies", nullptr}})),
       "invalid type: null, expected a sequence"},
      {json::dump(comment_obj("c", {{"at_ms", -1}})), "invalid value: integer `-1`, expected u64"},
      {json::dump(comment_obj("c", {{"until_ms", 1.5}})),
       "invalid type: floating point `1.5`, expected u64"},
      {json::dump(comment_obj("c", {{"version_id", kNode}})), "invalid ver_ id: \"" + kNode + "\""},
      {json::dump(comment_obj("c", {{"edited_at", "now"}})), "input contains invalid characters"},
      {json::dump(comment_obj("c", {{"region", {{"x", 0}, {"y", 0}, {"w", 1}}}})),
       "missing field `h`"},
      {json::dump(comment_obj("c", {{"author", {{"id", kUser}, {"email", ""}}}})),
       "missing field `display_name`"},
      // A fault deep in a thread fails the whole comment.
      {json::dump(comment_obj(
           "c",
           {{"replies", {comment_obj("r1", {{"replies", {comment_obj("r2", {}, {"body"})}}})}}})),
       "missing field `body`"},
      {six + "]", "invalid length 8, expected struct Comment with 16 elements"},
      {six + R"(,"guest"])", "invalid length 8, expected struct Comment with 16 elements"},
      {fifteen + ",[],1]", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Comment>(c.text), c.expect) << c.text;

  auto arr = json::read<Comment>(fifteen + "]");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->guest_name, "g");
  EXPECT_EQ(arr->share_id, "s");
  EXPECT_EQ(arr->region, (model::Region{0, 0, 1, 1}));
  EXPECT_TRUE(arr->replies.empty());
  // The sixteenth element is the list of replies, and a reply inside an array-form comment may
  // itself be in object form.
  auto sixteen = json::read<Comment>(fifteen + ",[" + json::dump(comment_obj("r")) + "]]");
  ASSERT_TRUE(sixteen.has_value()) << sixteen.error();
  EXPECT_EQ(sixteen->replies.at(0).id, "r");
}

// Each reply level costs two nesting levels, its list and its object, so the comment at level d
// sits at 2d + 1 and its author at 2d + 2. With d = 62 the author is at 126, which reads; with d =
// 63 it is at 128, which does not. The list envelope adds two, so there 61 reads and 62 fails.
TEST(CommentJson, RepliesNestOnlyAsFarAsTheBudget) {
  // One comment: 62 levels of replies read; at 63 the reply's author is
  // the 128th level.
  auto deepest = json::read<Comment>(chain(62));
  ASSERT_TRUE(deepest.has_value()) << deepest.error();
  EXPECT_EQ(outcome<Comment>(chain(63)), "recursion limit exceeded");
  // In a list the envelope takes two levels more.
  EXPECT_TRUE(json::read<model::Items<Comment>>("{\"items\":[" + chain(61) + "]}").has_value());
  EXPECT_EQ(json::read<model::Items<Comment>>("{\"items\":[" + chain(62) + "]}").error().message,
            "recursion limit exceeded");
  // However deep a body nests, the read stops at the budget.
  std::string endless;
  // Nothing is ever closed and no required key is present, so the expected error also shows that
  // the depth check fires before either of those is noticed.
  for (int i = 0; i < 200000; ++i) endless += R"({"replies":[)";
  EXPECT_EQ(outcome<Comment>(endless), "recursion limit exceeded");
  // A parsed thread is held to the same budget.
  EXPECT_TRUE(json::read_value<Comment>(nlohmann::json::parse(chain(62))).has_value());
  EXPECT_EQ(json::read_value<Comment>(nlohmann::json::parse(chain(63))).error().message,
            "recursion limit exceeded");
  // Built from the inside out: each pass wraps the value so far in a new object's replies. Moving
  // it keeps a pass cheap, where a copy would duplicate everything nested so far.
  nlohmann::json endless_value = nlohmann::json::object();
  for (int i = 0; i < 100000; ++i) {
    nlohmann::json reply = nlohmann::json::object();
    reply["replies"] = nlohmann::json::array();
    reply["replies"].push_back(std::move(endless_value));
    endless_value = std::move(reply);
  }
  EXPECT_EQ(json::read_value<Comment>(endless_value).error().message, "recursion limit exceeded");

  // The walk of the deepest readable thread.
  const std::vector<Comment> threads{*deepest};
  // Entries reach their comments through a pointer, so the list is a named vector that lives as
  // long as the order. 62 levels of replies under one comment make 63 entries, with depths 0 to
  // 62.
  const auto order = model::thread_order(threads);
  ASSERT_EQ(order.size(), 63u);
  for (std::size_t d = 0; d < order.size(); ++d) {
    EXPECT_EQ(order[d].depth, d);
    EXPECT_EQ(order[d].comment->id, id_of(d));
  }
}

TEST(CommentThread, ReadingOrder) {
  auto list = json::read<model::Items<Comment>>(json::dump(nlohmann::json{
      {"items",
       {comment_obj("c1",
                    {{"replies",
                      {comment_obj("c2", {{"replies", {comment_obj("c3")}}}), comment_obj("c4")}}}),
        comment_obj("c5")}}}));
  ASSERT_TRUE(list.has_value()) << list.error();
  std::vector<std::pair<std::string, std::size_t>> seen;
  // Each comment is followed by its whole subtree before its next sibling: c3, two levels down,
  // comes before c4, and c5 starts again at depth 0.
  for (const auto& e : model::thread_order(list->items)) seen.emplace_back(e.comment->id, e.depth);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{
                      {"c1", 0}, {"c2", 1}, {"c3", 2}, {"c4", 1}, {"c5", 0}}));
  const std::vector<Comment> none;
  EXPECT_TRUE(model::thread_order(none).empty());
}

// A thread far deeper than any body can carry, walked on a small stack: a
// walk that recursed once per level would overflow it.
TEST(CommentThread, WalkKeepsOffTheCallStack) {
  constexpr std::size_t kDepth = 20000;
  const Comment proto = json::read<Comment>(json::dump(comment_obj("x"))).value();
  std::vector<Comment> threads{proto};
  // The chain grows upwards: the thread so far becomes the only reply of a fresh copy of proto,
  // which has no replies of its own. 19999 passes give 20000 comments, the deepest at depth 19999.
  for (std::size_t d = 1; d < kDepth; ++d) {
    Comment parent = proto;
    parent.replies.push_back(std::move(threads[0]));
    threads[0] = std::move(parent);
  }

  // A thread's entry function takes a single pointer, so input and result travel together in this
  // struct.
  struct Job {
    const std::vector<Comment>* threads;
    std::vector<model::ThreadEntry> order;
  } job{&threads, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 KiB over 20000 levels leaves about 13 bytes a level, too little for a call frame.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->order = model::thread_order(*j->threads);
                  return nullptr;
                },
                &job),
            0);
  // The join must come before job.order is read, since the other thread writes it until it ends.
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(job.order.size(), kDepth);
  EXPECT_EQ(job.order.back().depth, kDepth - 1);

  // Taken apart level by level, so that the test's own clean-up does not
  // recurse either.
  std::vector<Comment> pending = std::move(threads);
  // Each comment hands its replies to pending before it is destroyed, so no destructor meets a
  // nested chain. This ends the life of the comments that job.order refers to, which is why the
  // order is checked first.
  while (!pending.empty()) {
    Comment c = std::move(pending.back());
    pending.pop_back();
    for (auto& r : c.replies) pending.push_back(std::move(r));
    c.replies.clear();
  }
}

}  // namespace
