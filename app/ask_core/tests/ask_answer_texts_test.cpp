// What an answer's drawing reads besides its blocks: the file links in its
// text, each tool step's label, call line and elapsed time, and a tool
// result's text.

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_app/ask_file_links.hpp"
#include "ostravane_app/ask_step_labels.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using nlohmann::json;

// Builds an expected reference from its parts in the order space, node, label, url.
AskFileRef ref(std::string space, std::string node, std::string label, std::string url) {
  return {std::move(space), std::move(node), std::move(label), std::move(url)};
}

// Each case compares the whole list, so the order, the labels and the urls all count. A link is
// taken only with the exact lower-case scheme and host and two path parts; one trailing slash is
// allowed, and a query or fragment stays in the url without becoming part of the node. When two
// links name the same node, the later one is dropped even if its url differs.
TEST(AskFileLinks, ReferencesInAnAnswer) {
  const struct {
    const char* name;
    std::string text;
    std::vector<AskFileRef> refs;
  } cases[] = {
      {"no link", "Nothing here.", {}},
      {"a web link", "[site](https://example.com/node/a/b)", {}},
      {"two links to one node: the first wins",
       "See [Design \u203A a.png](ostravane://node/spc_1/nod_1) and "
       "[a](ostravane://node/spc_1/nod_1?v=2).",
       {ref("spc_1", "nod_1", "Design \u203A a.png", "ostravane://node/spc_1/nod_1")}},
      {"two nodes, in text order",
       "[b](ostravane://node/s/n2)\n- [a](ostravane://node/s/n1)",
       {ref("s", "n2", "b", "ostravane://node/s/n2"),
        ref("s", "n1", "a", "ostravane://node/s/n1")}},
      {"angle brackets",
       "[a](<ostravane://node/s/n1>)",
       {ref("s", "n1", "a", "ostravane://node/s/n1")}},
      {"a title after the target", "[a](ostravane://node/s/n1 \"Title\")", {}},
      {"an escaped ]",
       "[a\\]b\\\\c](ostravane://node/s/n1)",
       {ref("s", "n1", "a]bc", "ostravane://node/s/n1")}},
      {"a bare [ before the label",
       "[x [y](ostravane://node/s/n1)",
       {ref("s", "n1", "y", "ostravane://node/s/n1")}},
      {"a bare ] in the label", "[a]b](ostravane://node/s/n1)", {}},
      {"one path part", "[a](ostravane://node/s)", {}},
      {"three path parts", "[a](ostravane://node/s/n/x)", {}},
      {"a trailing /", "[a](ostravane://node/s/n/)", {ref("s", "n", "a", "ostravane://node/s/n/")}},
      {"a query, kept in url",
       "[a](ostravane://node/s/n?version=3#t)",
       {ref("s", "n", "a", "ostravane://node/s/n?version=3#t")}},
      {"the scheme in capitals", "[a](Ostravane://node/s/n)", {}},
      {"the host in capitals", "[a](ostravane://Node/s/n)", {}},
      {"a target with a space", "[a](ostravane://node/s /n)", {}},
      {"a long answer of text around a link",
       std::string(200000, 'x') + "[a](ostravane://node/s/n)" + std::string(200000, ']'),
       {ref("s", "n", "a", "ostravane://node/s/n")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two rows are easy to misread. The text [a\]b\\c] gives the label a]bc, so the doubled
    // backslash disappears completely instead of becoming one. In [x [y] the label starts at the
    // inner bracket and is just y. The long row puts 200,000 characters on either side of a link,
    // which a pattern that recurses or backtracks along the text would not survive.
    EXPECT_EQ(AskFileRef::refs(c.text), c.refs);
  }
  // The one pattern serves threads at once.
  std::string many;
  // The nodes run from n0 to n199, all different, so none is dropped as a duplicate and each
  // reader must find 200.
  for (int i = 0; i < 200; ++i)
    many += "[f" + std::to_string(i) + "](ostravane://node/s/n" + std::to_string(i) + ") ";
  std::vector<std::thread> readers;
  std::vector<std::size_t> found(4);
  for (std::size_t t = 0; t < found.size(); ++t) {
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // The index t is captured by value because the loop goes on changing it.
    readers.emplace_back([&, t] { found[t] = AskFileRef::refs(many).size(); });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(found, std::vector<std::size_t>(4, 200));

  // node_link takes a bare target without the Markdown around it, and follows the same strict
  // rules on case and spaces.
  EXPECT_EQ(AskFileRef::node_link("ostravane://node/spc_1/nod_2"),
            (AskFileRef::NodeLink{"spc_1", "nod_2"}));
  EXPECT_EQ(AskFileRef::node_link("ostravane://Node/spc_1/nod_2"), std::nullopt);
  EXPECT_EQ(AskFileRef::node_link("OSTRAVANE://node/spc_1/nod_2"), std::nullopt);
  EXPECT_EQ(AskFileRef::node_link("ostravane://node/a/b c"), std::nullopt);  // strict
}

TEST(AskFileLinks, PathAndLocationOfALabel) {
  const struct {
    const char* label;
    const char* path;
    const char* location;
  } cases[] = {
      {"Design \u203A /Brand/Logos/mark.svg", "Brand/Logos/mark.svg",
       "Design \u203A Brand \u203A Logos"},
      {"Design \u203A mark.svg", "mark.svg", "Design"},
      {"Design > Brand/mark.svg/", "Brand/mark.svg", "Design \u203A Brand"},
      {"A > B \u203A C/d.txt", "C/d.txt", "A > B \u203A C"},
      {"Design\u203Aa/b.txt", "a/b.txt", "Design \u203A a"},
      {" Brand//Logos/mark.svg ", "Brand//Logos/mark.svg", "Brand \u203A Logos"},
      {"mark.svg", "mark.svg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only the label varies; the space, node and url are fixed because path and location are
    // expected to come from the label alone.
    const AskFileRef r = ref("s", "n", c.label, "ostravane://node/s/n");
    EXPECT_EQ(r.path(), c.path);
    EXPECT_EQ(r.location(), c.location);
  }
}

// Maps a space id to the name shown for it. The label cases use the id listed here, an id that is
// not listed, and a plain name that needs no lookup.
const AskStep::SpaceNames kSpaces{{"spc_7AbCdE", "Harbor Doc"}};

// One tool call with its expected English labels, while it runs and after it has ended. The
// arguments are raw text, not parsed JSON, so that malformed input can be a case too.
struct LabelCase {
  const char* tool;
  std::string arguments;
  std::string running;
  std::string ended;
};

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Shared by the English and the Chinese test. Arguments that are not JSON, not an object, or of
// the wrong type fall back to a general label. A listed space id becomes its name, an unlisted one
// is left out, and a plain name is shown as given. Search by meaning is worded as such only when
// no space is shown. A path is cut to its last part, so "/Brand/Logos/" gives Logos, while "/"
// gives the space name.
std::vector<LabelCase> label_cases() {
  return {
      {"search", R"({"query": "  harbour \n"})", "Searching \u201Charbour\u201D\u2026",
       "Searched \u201Charbour\u201D"},
      {"search", json{{"query", repeat("e\u0301", 120)}}.dump(),
       "Searching \u201C" + repeat("e\u0301", 80) + "\u201D\u2026",
       "Searched \u201C" + repeat("e\u0301", 80) + "\u201D"},
      {"search", R"({"query": "x", "space": "spc_7AbCdE"})",
       "Searching \u201Cx\u201D in Harbor Doc\u2026", "Searched \u201Cx\u201D in Harbor Doc"},
      {"search", R"({"query": "x", "space": "spc_unknown1", "mode": "meaning"})",
       "Searching by meaning for \u201Cx\u201D\u2026", "Searched by meaning for \u201Cx\u201D"},
      {"search", R"({"query": "x", "space": "Harbor", "mode": "meaning"})",
       "Searching \u201Cx\u201D in Harbor\u2026", "Searched \u201Cx\u201D in Harbor"},
      {"search", R"({"query": "x", "mode": "exact"})", "Searching \u201Cx\u201D\u2026",
       "Searched \u201Cx\u201D"},
      {"search", R"({"query": 5})", "Searching your files\u2026", "Searched your files"},
      {"search", "not json", "Searching your files\u2026", "Searched your files"},
      {"list_spaces", "{}", "Listing your spaces\u2026", "Listed your spaces"},
      {"list_folder", R"({"path": "/Brand/Logos/", "space": "Harbor"})", "Listing Logos\u2026",
       "Listed Logos"},
      {"list_folder", R"({"path": "/", "space": "spc_7AbCdE"})", "Listing Harbor Doc\u2026",
       "Listed Harbor Doc"},
      {"list_folder", "{}", "Listing a folder\u2026", "Listed a folder"},
      {"describe_file", R"({"path": "a/b.mov"})", "Looking at b.mov\u2026", "Looked at b.mov"},
      {"describe_file", "[1]", "Looking at a file\u2026", "Looked at a file"},
      {"read_text", R"({"path": "notes.txt"})", "Reading notes.txt\u2026", "Read notes.txt"},
      {"read_text", R"({"path": ""})", "Reading a text file\u2026", "Read a text file"},
      {"get_sidecar", R"({"path": "x.mov", "namespace": "transcript.en"})",
       "Reading the details of x.mov\u2026", "Read the transcript of x.mov"},
      {"get_sidecar", R"({"namespace": "transcript"})", "Reading the details of a file\u2026",
       "Read the transcript of a file"},
      {"get_sidecar", R"({"path": "x.mov", "namespace": "user"})",
       "Reading the details of x.mov\u2026", "Read the tags and notes of x.mov"},
      {"get_sidecar", R"({"path": "x.mov", "namespace": "media"})",
       "Reading the details of x.mov\u2026", "Read the media facts of x.mov"},
      {"get_sidecar", R"({"path": "x.mov", "namespace": "ai.generation"})",
       "Reading the details of x.mov\u2026", "Read the AI prompt of x.mov"},
      {"get_sidecar", R"({"path": "x.mov", "namespace": "Transcript"})",
       "Reading the details of x.mov\u2026", "Read the details of x.mov"},
      {"list_versions", R"({"path": "x.mov"})", "Looking at the versions of x.mov\u2026",
       "Looked at the versions of x.mov"},
      {"compare_versions", "{}", "Comparing versions of a file\u2026",
       "Compared versions of a file"},
      {"list_comments", R"({"path": "x.mov"})", "Reading the comments on x.mov\u2026",
       "Read the comments on x.mov"},
      {"recent_activity", R"({"space": "spc_7AbCdE"})",
       "Looking at recent activity in Harbor Doc\u2026", "Looked at recent activity in Harbor Doc"},
      {"recent_activity", "{}", "Looking at recent activity\u2026", "Looked at recent activity"},
      {"recent_changes", R"({"space": "Harbor"})", "Looking at recent changes in Harbor\u2026",
       "Looked at recent changes in Harbor"},
      {"recent_changes", "{}", "Looking at recent changes\u2026", "Looked at recent changes"},
      {"list_members", R"({"space": "Harbor"})", "Looking at who is in Harbor\u2026",
       "Looked at who is in Harbor"},
      {"list_members", "{}", "Looking at who is in the space\u2026",
       "Looked at who is in the space"},
      {"shell", R"({"command": "ls"})", "Running a command\u2026", "Ran a command"},
      {"mcp__other__do_thing", "{}", "Using do thing\u2026", "Used do thing"},
      {"my-tool", "{}", "Using my tool\u2026", "Used my tool"},
      {"Search", "{}", "Using Search\u2026", "Used Search"},
  };
}

class AskStepTexts : public ::testing::Test {
 protected:
  // The locale belongs to the process, not to the test, so it is set before each test to keep the
  // expected English independent of the machine's language. The destructor sets it again, even
  // after the test that ends in Chinese.
  AskStepTexts() { ostravane_platform::set_text_locale("en"); }
  ~AskStepTexts() override { ostravane_platform::set_text_locale(""); }
};

// For get_sidecar the running label always speaks of details, and only the ended one names the
// kind. The namespace is matched with its case, so "Transcript" stays with details, while
// "transcript.en" counts as a transcript. A tool without a label of its own shows its name, with
// the mcp and server prefix removed and underscores and hyphens turned into spaces.
TEST_F(AskStepTexts, LabelsOfEveryToolRowRunningAndEnded) {
  for (const LabelCase& c : label_cases()) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(AskStep::label(c.tool, c.arguments, true, kSpaces), c.running);
    EXPECT_EQ(AskStep::label(c.tool, c.arguments, false, kSpaces), c.ended);
  }
}

TEST_F(AskStepTexts, CallLineElapsedTimeAndResultText) {
  // Empty arguments, whether an empty object or no text at all, add nothing after the tool's name.
  EXPECT_EQ(AskStep::call_text("search", "{}"), "search");
  EXPECT_EQ(AskStep::call_text("search", ""), "search");
  EXPECT_EQ(AskStep::call_text("search", R"({"query":"x"})"), R"(search {"query":"x"})");

  // The time is rounded to whole seconds before it is split into minutes: 59.5 becomes 60 and so
  // "1 min 0 s", while 59.4 stays "59 s". There is no unit above minutes, so 7200 gives 120 min.
  // Negative and non-finite values read as zero.
  const struct {
    double seconds;
    const char* text;
  } elapsed[] = {
      {59.4, "59 s"},
      {59.5, "1 min 0 s"},
      {125, "2 min 5 s"},
      {-3, "0 s"},
      {7200, "120 min 0 s"},
      {std::nan(""), "0 s"},
      {std::numeric_limits<double>::infinity(), "0 s"},
      {0.49, "0 s"},
  };
  for (const auto& c : elapsed) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(AskStep::elapsed_text(c.seconds), c.text);
  }
  // The value is finite, so a check for infinity does not catch it, yet it fits no built-in
  // integer type. Only a non-empty text is required, not a particular one.
  EXPECT_FALSE(AskStep::elapsed_text(1e300).empty());  // bounded, not undefined

  // A string is shown as it is. An array joins the string texts of its objects with newlines, but
  // a single element that is not an object empties the whole result. In an object a string message
  // wins over content; otherwise content is read by these same rules, so a message of 3 is passed
  // over and the text t inside content is found.
  const struct {
    const char* name;
    std::optional<json> value;
    const char* text;
  } results[] = {
      {"a string", json("plain\ntext"), "plain\ntext"},
      {"two text items", json::parse(R"([{"type": "text", "text": "a"}, {"text": "b"}])"), "a\nb"},
      {"items without text are skipped",
       json::parse(R"([{"text": 1}, {"image": "x"}, {"text": "c"}])"), "c"},
      {"an array holding other than objects", json::parse(R"([{"text": "a"}, "b"])"), ""},
      {"message and content", json::parse(R"({"message": "m", "content": "c"})"), "m"},
      {"content only", json::parse(R"({"content": "c"})"), "c"},
      {"content read again", json::parse(R"({"message": 3, "content": [{"text": "t"}]})"), "t"},
      {"an object without either", json::parse(R"({"x": "y"})"), ""},
      {"a number", json(5), ""},
      {"absent", std::nullopt, ""},
  };
  for (const auto& c : results) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AskStep::result_text(c.value), c.text);
  }

  // Content nested 100,000 deep, built in place (a copy would recurse).
  std::optional<json> deep(std::in_place);
  json* at = &*deep;
  // Indexing a null value turns it into an object and adds the key with a null value, so each pass
  // goes one level deeper. The text at the bottom is reached only if result_text descends without
  // using up the stack, which one nested call per level would risk.
  for (int i = 0; i < 100000; ++i) at = &(*at)["content"];
  *at = "deep";
  EXPECT_EQ(AskStep::result_text(deep), "deep");
}

TEST_F(AskStepTexts, EveryTextHasAChineseEntryOfItsOwn) {
  struct Shown {
    std::string english;
    std::string chinese;
  };
  // Holds functions rather than finished strings, because each text has to be made twice, once
  // under each locale.
  std::vector<std::pair<std::string, std::function<std::string()>>> texts;
  for (const LabelCase& c : label_cases()) {
    // The functions run after the vector from label_cases() is gone, so they capture their own
    // copies of these strings.
    const std::string tool = c.tool;
    const std::string args = c.arguments;
    for (bool running : {true, false}) {
      texts.emplace_back(tool + (running ? " running " : " ended ") + args,
                         [=] { return AskStep::label(tool, args, running, kSpaces); });
    }
  }
  // The noun is checked by itself because a label such as "Looked at a file" would differ from the
  // English even if only the words around the noun were translated.
  texts.emplace_back("a file", [] { return ostravane_platform::localized("a file"); });
  // 5 and 125 seconds reach the two formats, one with seconds alone and one with minutes and
  // seconds.
  texts.emplace_back("seconds", [] { return AskStep::elapsed_text(5); });
  texts.emplace_back("minutes", [] { return AskStep::elapsed_text(125); });
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    ostravane_platform::set_text_locale("en");
    const std::string english = text();
    ostravane_platform::set_text_locale("zh-Hans");
    const std::string chinese = text();
    // Equal texts would mean that the change of locale had no effect on this entry.
    EXPECT_NE(chinese, english);
  }
  ostravane_platform::set_text_locale("zh-Hans");
  // A mere difference from English would not reveal a wrong word or a misplaced argument, so two
  // texts are compared in full. Here the query comes first and the space follows at the end, after
  // a full-width comma and colon.
  EXPECT_EQ(AskStep::label("search", R"({"query": "x", "space": "Harbor"})", false, kSpaces),
            "\u5DF2\u641C\u7D22\u201Cx\u201D\uFF0C\u8303\u56F4\uFF1AHarbor");
  EXPECT_EQ(AskStep::elapsed_text(125), "2 \u5206 5 \u79D2");
}

}  // namespace
}  // namespace ostravane_app
