// The teamwork texts, table by table: pipeline lines, time codes, scopes in
// words, fork change summaries, comment moment labels and run statuses; and
// the flattening of comment threads, deep ones included.

#include "ostravane_core/team_texts.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_types/json.hpp"

namespace ostravane_core {
namespace {

namespace model = ostravane_types::model;

TEST(TeamTexts, AppliesTo) {
  struct Case {
    std::string glob, mime, line;
  } cases[] = {
      {"/Ep01/**", "video/", "Videos matching /Ep01/**"},
      {"/**", "video/mp4", "Videos anywhere"},
      {"", "", "Files anywhere"},
      {"**", "image/png", "Images anywhere"},
      {"/**", "audio/", "Audio files anywhere"},
      {"*.pdf", "application/pdf", "application/pdf files matching *.pdf"},
      {"", "application/pdf", "application/pdf files"},
      {"", "video", "video files"},                  // no slash: not the video subject
      {"/**", "text/", "text/ files matching /**"},  // "/**" is anywhere only for the four
      {"*.mov", "", "Files matching *.mov"},
  };
  for (const auto& c : cases) EXPECT_EQ(applies_to(c.glob, c.mime), c.line) << c.glob << c.mime;
}

// The parts are read from the right as seconds, minutes and hours, so "1:02:05" is 3600 + 120 + 5
// = 3725 seconds, or 3'725'000 ms. The first part has no upper limit, the later ones must stay
// below 60, and only the seconds may have a fraction. Overflow is a refusal, not a wrap:
// "18446744073709551.616" is exactly 2^64 ms, one more than fits.
TEST(TeamTexts, ParseTimecode) {
  using O = std::optional<std::uint64_t>;
  struct Case {
    std::string text;
    // Empty when the text is refused, which keeps a bad entry apart from a real position.
    O ms;
  } cases[] = {
      {"65", 65000},
      {" 1:05 ", 65000},
      {"1:05.5", 65500},
      {"1.5", 1500},
      {"1:02:05", 3'725'000},
      {"90:00", 5'400'000},  // minutes first: no upper bound
      {"0:59.9996", 60000},  // rounds up although below 60 s
      {"0.0005", 1},         // halves away from zero
      {" 1 : 05 ", 65000},   // each part trimmed
      {"\u00a01:05\u3000", 65000},
      {"+5", 5000},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a:b", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"1:60", std::nullopt},
      {"1:2.5:00", std::nullopt},
      {"1.5:00", std::nullopt},
      {"1:-5", std::nullopt},
      {"-1", std::nullopt},
      {"1:", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1:60:00", std::nullopt},
      // Beyond 64 bits of milliseconds.
      {"18446744073709551.616", std::nullopt},
      {"18446744073709", 18'446'744'073'709'000ULL},
      {"18446744073709552", std::nullopt},
      {"307445734561826:00", std::nullopt},
      {"5124095576030431:00:00", std::nullopt},
      {"1e300", std::nullopt},
      {"99999999999999999999999:00", std::nullopt},
      // Read as exact decimals: a double would give 4000.4999... and 500.4999...
      {"4.0005", 4001},
      {"0.5005", 501},
      {"5.", 5000},
      {".5", 500},
      // Digits and a point only.
      {"1e3", std::nullopt},
      {"1:1e1", std::nullopt},
      {"0x10", std::nullopt},
      {"Infinity", std::nullopt},
      {"-0", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  // The text is quoted in the message because several rows differ only in blanks.
  for (const auto& c : cases) EXPECT_EQ(parse_timecode(c.text), c.ms) << "\"" << c.text << "\"";
}

// The phrases come in a fixed order whatever the order of the scopes, and only the first starts
// with a capital. Reading and changing files merge into one phrase as soon as files:write is
// present. Scopes without a phrase are counted at the end: {"files:write", "comments:write", "x",
// "y"} gives two phrases and "2 more".
TEST(TeamTexts, ScopesInWords) {
  using V = std::vector<std::string>;
  struct Case {
    V scopes;
    std::string line;
  } cases[] = {
      {{}, "Nothing yet"},
      {{"admin"}, "1 more"},
      {{"files:read", "files:write"}, "Read and change files"},
      {{"files:read"}, "Read files"},
      {{"files:write", "comments:write", "x", "y"}, "Read and change files, comment, 2 more"},
      // A narrowed scope gives its phrase and is counted as well.
      {{"files:read:spc_1"}, "Read files, 1 more"},
      {{"events:read", "runs:write", "sidecars:write", "comments:write"},
       "Comment, run AI actions, write metadata, follow changes"},
      // Only ":" narrows: "files:reader" is another scope.
      {{"files:reader"}, "1 more"},
  };
  for (const auto& c : cases) EXPECT_EQ(scopes_in_words(c.scopes), c.line) << c.line;
}

// The kind selects the words, and an unknown kind is shown as it came, even when empty. A conflict
// adds its own clause, followed by the reason if there is one. The path shown is the change's own,
// but a deleted entry with an empty path falls back on origin_path, so "" with "/b.mov" shows
// "/b.mov".
TEST(TeamTexts, ForkChangeSummariesAndPaths) {
  struct Case {
    // node_kind is matched exactly: "dir" is a directory, while "Dir" and "folder" are not.
    std::string kind, node_kind, path;
    // Where the entry was before. It goes into the summary of a move and stands in for the missing
    // path of a deletion.
    std::optional<std::string> origin;
    bool conflict;
    std::optional<std::string> why;
    std::string summary, shown_path;
    bool is_dir;
  } cases[] = {
      {"added", "file", "/a", {}, false, {}, "Added", "/a", false},
      {"modified", "dir", "/d", {}, false, {}, "Changed", "/d", true},
      {"metadata", "Dir", "/a", {}, false, {}, "Metadata changed", "/a", false},
      {"moved",
       "file",
       "/b",
       "/Cuts/a.mov",
       false,
       {},
       "Moved or renamed (was /Cuts/a.mov)",
       "/b",
       false},
      {"moved", "folder", "/b", {}, false, {}, "Moved or renamed", "/b", false},
      {"deleted", "file", "", "/b.mov", false, {}, "Deleted", "/b.mov", false},
      {"deleted", "file", "", {}, false, {}, "Deleted", "", false},
      {"modified",
       "file",
       "/a",
       {},
       true,
       "both edited",
       "Changed; also changed in the original: both edited",
       "/a",
       false},
      {"modified",
       "file",
       "/a",
       {},
       true,
       {},
       "Changed; also changed in the original",
       "/a",
       false},
      {"copied", "file", "/a", {}, false, {}, "copied", "/a", false},
      {"", "file", "/a", {}, false, {}, "", "/a", false},
  };
  for (const auto& c : cases) {
    model::ForkChange fc;
    fc.kind = c.kind;
    fc.node_kind = c.node_kind;
    fc.path = c.path;
    fc.origin_path = c.origin;
    fc.conflict = c.conflict;
    fc.why = c.why;
    auto out = change(fc);
    EXPECT_EQ(out.summary, c.summary) << c.kind;
    EXPECT_EQ(out.path, c.shown_path) << c.kind;
    EXPECT_EQ(out.is_dir, c.is_dir) << c.node_kind;
    // The raw kind and the conflict flag go through unchanged beside the text, so a caller need
    // not read them out of the summary.
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.conflict, c.conflict);
    // Without the extra arguments the record describes a change that nobody has tried to apply, so
    // it has neither a result nor an error.
    EXPECT_EQ(out.result, std::nullopt);
    EXPECT_EQ(out.error, std::nullopt);
  }
  model::ForkChange fc;
  fc.kind = "added";
  // The longer form serves the answers to applying a fork: the same record with the outcome of
  // that one change added.
  auto applied = change(fc, "failed", "disk full");
  EXPECT_EQ(applied.result, "failed");
  EXPECT_EQ(applied.error, "disk full");
}

// Milliseconds are cut off, not rounded: 999 is still "0:00" and 3'599'999 still "59:59". The hour
// appears from 3'600'000 on, and the minutes then take two digits. Hours do not roll over into
// days: 90'061 seconds are 25 hours, 1 minute and 1 second, so "25:01:01".
TEST(TeamTexts, CommentLabelsAroundTheHour) {
  struct Case {
    std::uint64_t ms;
    std::string label;
  } cases[] = {
      {0, "0:00"},
      {999, "0:00"},
      {5000, "0:05"},
      {7000, "0:07"},
      {65000, "1:05"},
      {3'599'999, "59:59"},
      {3'600'000, "1:00:00"},
      {3'725'000, "1:02:05"},
      {90'061'000, "25:01:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(at_label(c.ms), c.label) << c.ms;
}

// The state is matched exactly, and one that is not known reads as waiting and unfinished. Someone
// polling until finished would therefore go on polling at such a state. The share is added only to
// a running run, and a failed run without a reason still gets a full sentence.
TEST(TeamTexts, RunStatuses) {
  struct Case {
    std::string state;
    // Absent and 0.0 are different: the first gives plain "Running", the second "Running, 0%".
    std::optional<float> progress;
    std::optional<std::string> error;
    bool cached;
    std::string status;
    bool finished;
  } cases[] = {
      {"running", 0.4f, {}, false, "Running, 40%", false},
      {"running", {}, {}, false, "Running", false},
      {"running", 0.0f, {}, false, "Running, 0%", false},
      {"running", 1.0f, {}, false, "Running, 100%", false},
      {"running", 0.123f, {}, false, "Running, 12%", false},
      {"queued", {}, {}, false, "Waiting to start", false},
      {"failed", {}, {}, false, "Failed: no reason given", true},
      {"failed", {}, "out of credits", false, "Failed: out of credits", true},
      {"done", {}, {}, false, "Done", true},
      {"done", {}, {}, true, "Done (from an earlier run on the same bytes)", true},
      {"canceled", {}, {}, false, "Canceled", true},
      {"cancelled", {}, {}, false, "Waiting to start", false},  // misspelt: unknown
      {"Done", {}, {}, false, "Waiting to start", false},       // matched exactly
  };
  for (const auto& c : cases) {
    model::Run run;
    run.id = "r1";
    run.action = "transcribe";
    run.state = c.state;
    run.progress = c.progress;
    run.error = c.error;
    run.cached = c.cached;
    auto out = run_record(run);
    EXPECT_EQ(out.status, c.status) << c.state;
    EXPECT_EQ(out.finished, c.finished) << c.state;
    // The state as the service sent it survives, even where the status text falls back to the
    // words for waiting.
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.progress, c.progress);
    EXPECT_EQ(out.error, c.error);
  }
}

// An empty list accepts anything, a missing type included. A list with entries needs a type that
// starts with at least one of them, so a file of unknown type is refused. Letter case counts:
// "VIDEO/MP4" does not start with "video/".
TEST(TeamTexts, AcceptsByPrefix) {
  using V = std::vector<std::string>;
  using M = std::optional<std::string>;
  struct Case {
    V accepted;
    M mime;
    bool takes;
  } cases[] = {
      {{}, {}, true},
      {{}, "video/mp4", true},
      {{"video/"}, {}, false},
      {{"video/"}, "video/mp4", true},
      {{"video/mp4"}, "video/mp4", true},
      {{"audio/"}, "video/mp4", false},
      {{"video/"}, "VIDEO/MP4", false},
      {{"audio/", "video/"}, "video/mp4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts(c.accepted, c.mime), c.takes);
}

// The number goes before the last point, so "archive.tar.gz" becomes "archive.tar 2.gz". A point
// at the very start opens no extension: ".env" becomes ".env 2". Counting starts at 2 and goes on
// until the lookup reports a name as free.
TEST(TeamTexts, ShelfNamesAreNumberedPastTakenOnes) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name;
    V existing;  // compared without regard to ASCII case, as the mirror does
    std::string chosen;
  } cases[] = {
      {"clip.mov", {}, "clip.mov"},
      {"clip.mov", {"clip.mov"}, "clip 2.mov"},
      {"clip.mov", {"clip.mov", "clip 2.mov"}, "clip 3.mov"},
      {"clip.mov", {"Clip.MOV", "CLIP 2.mov"}, "clip 3.mov"},
      {".env", {".env"}, ".env 2"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      {"README", {"readme"}, "README 2"},
      {"a.", {"a."}, "a 2."},
  };
  // Only A to Z are folded, so the result does not depend on the locale.
  auto lower = [](std::string s) {
    for (auto& ch : s) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Stands in for the lookup: true means the name is taken. The names asked for are recorded so
    // that the number of lookups can be checked.
    auto chosen = free_name(c.name, [&](const std::string& n) -> ostravane_types::Result<bool> {
      asked.push_back(n);
      for (const auto& e : c.existing) {
        if (lower(e) == lower(n)) return true;
      }
      return false;
    });
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(*chosen, c.chosen) << c.name;
    // In each row the existing names are exactly the candidates that come first, so each costs one
    // lookup and the free name one more. With "clip.mov" and "clip 2.mov" taken there are three.
    EXPECT_EQ(asked.size(), c.existing.size() + 1) << c.name;
  }

  // A lookup that fails is no free name: the choice fails with it.
  int calls = 0;
  auto failed = free_name("clip.mov", [&](const std::string&) -> ostravane_types::Result<bool> {
    // The first lookup says "clip.mov" is taken, and the second, for the next candidate, fails.
    if (++calls == 2)
      return std::unexpected(ostravane_types::CoreError::local_database("poisoned"));
    return true;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ostravane_types::CoreError::Kind::LocalDatabase);
  // No third lookup: the search stops at the error and does not try further numbers.
  EXPECT_EQ(calls, 2);
}

TEST(TeamTexts, BlankIsUnicodeWhiteSpace) {
  EXPECT_TRUE(blank(""));
  EXPECT_TRUE(blank(" \t\r\n"));
  EXPECT_TRUE(blank("\u00a0\u2003\u3000"));
  EXPECT_FALSE(blank(" x "));
  // A byte that is not valid UTF-8 counts as content, so such a text is not blank.
  EXPECT_FALSE(blank("\xff"));
  EXPECT_FALSE(blank("\u200b"));  // zero width space is not White_Space
}

// A comment as the service writes it, with replies.
std::string comment_json(const std::string& id, const std::string& replies,
                         const std::string& extra = "") {
  // The pieces are joined without escaping. extra has to begin with its own comma, since it
  // follows created_at directly, and replies is the inside of an array, with commas between the
  // comments and none around them.
  return R"({"id":")" + id +
         R"(","space_id":"spc_01HZY3J5W6KQ9X8M2N4P7R0S01","node_id":"nod_01HZY3J5W6KQ9X8M2N4P7R0S03",)"
         R"("author":{"id":"usr_01HZY3J5W6KQ9X8M2N4P7R0S05","email":"ana@example.test","display_name":"Ana"},)"
         R"("body":"b","resolved":false,"created_at":"2024-03-05T14:07:09.250Z")" +
         extra + R"(,"replies":[)" + replies + "]}";
}

std::vector<std::string> ids(const std::vector<ostravane_ffi::FfiComment>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

TEST(TeamTexts, FlattenKeepsThreadOrderAndFillsTheRecord) {
  // A: B (answered by C), D; then E.
  const std::string a =
      comment_json("A", comment_json("B", comment_json("C", "")) + "," + comment_json("D", ""),
                   R"(,"guest_name":"Reviewer","at_ms":3725000)");
  const std::string e = comment_json("E", "", R"(,"guest_name":"","parent_id":"X")");
  // The flag tells the shape of the answer: true for an object with an "items" list, false for a
  // single comment.
  auto flat = flatten_answer(R"({"items":[)" + a + "," + e + "]}", true);
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(ids(*flat), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  const auto& first = (*flat)[0];
  // A guest name that is not empty replaces the name shown, while the author record keeps the
  // account's own name.
  EXPECT_EQ(first.author_name, "Reviewer");
  EXPECT_EQ(first.author.display_name, "Ana");
  EXPECT_EQ(first.at_ms, 3725000u);
  EXPECT_EQ(first.at_label, "1:02:05");
  // 14:07:09.250 on 2024-03-05, with the fraction kept: 1709647629 seconds and 250 ms.
  EXPECT_EQ(first.created_ms, 1709647629250);
  // No at_ms in the comment means no label, and not "0:00".
  EXPECT_EQ((*flat)[1].at_label, std::nullopt);
  EXPECT_EQ((*flat)[4].author_name, "Ana");  // an empty guest name
  EXPECT_EQ((*flat)[4].parent_id, "X");      // as the service sent it

  // The same threads through the record form.
  auto threads = ostravane_types::json::read<model::Comment>(a);
  ASSERT_TRUE(threads);
  std::vector<ostravane_ffi::FfiComment> out;
  flatten(*threads, out);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"A", "B", "C", "D"}));

  // No text at all, a missing list, an array in place of the object, a list of the wrong type, and
  // a comment without its required fields. The reader's own detail is not passed on: they share
  // one network error.
  for (const char* bad : {"", "{}", "[]", R"({"items":{}})", R"({"items":[{"id":"x"}]})"}) {
    auto failed = flatten_answer(bad, true);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().to_string(), "network: error decoding response body") << bad;
  }
}

TEST(TeamTexts, FlattenReadsThreadsDeeperThanTheReadersBudget) {
  // 300 levels, each comment with a second reply: the slow road keeps the
  // same order.
  std::string text;
  // Built from the inside out: the text made so far becomes the first reply of the next comment,
  // so counting down leaves c0 outermost.
  for (int i = 299; i >= 0; --i) {
    const std::string id = std::to_string(i);
    // On the first turn there is no text yet, and c299 gets s299 as its only reply. Each later
    // comment gets the chain first and its own s reply second.
    text = comment_json("c" + id, text.empty() ? comment_json("s" + id, "")
                                               : text + "," + comment_json("s" + id, ""));
  }
  auto flat = flatten_answer(R"({"items":[)" + text + "]}", true);
  ASSERT_TRUE(flat) << flat.error();
  // 300 levels with two comments each.
  ASSERT_EQ(flat->size(), 600u);
  // c0 c1 … c299 s299 s298 … s0
  EXPECT_EQ((*flat)[0].id, "c0");
  // A comment comes before its replies, so the first replies fill places 0 to 299. The second
  // replies follow as the walk climbs back: the one of level i stands at 300 + (299 - i), which
  // puts s299 at 300 and s0 at 599.
  EXPECT_EQ((*flat)[299].id, "c299");
  EXPECT_EQ((*flat)[300].id, "s299");
  EXPECT_EQ((*flat)[599].id, "s0");

  auto one = flatten_answer(text, false);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->front().id, "c0");
  // A bad comment deep down fails the whole answer.
  std::string broken = comment_json("c0", R"({"id":"bad"})");
  // 200 good comments are wrapped around one that has only an id, so the fault lies far below the
  // level where reading begins.
  for (int i = 0; i < 200; ++i) broken = comment_json("p", broken);
  EXPECT_FALSE(flatten_answer(broken, false));
}

}  // namespace
}  // namespace ostravane_core
