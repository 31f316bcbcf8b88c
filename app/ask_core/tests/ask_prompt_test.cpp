// The texts put before a model: the system prompt, the question about an
// attachment, the turn messages, the agent prompt and a failed tool's
// summary.

#include "ostravane_app/ask_prompt.hpp"

#include <gtest/gtest.h>

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;

// 12:00 UTC on Monday 5 January 2026.
const AskTime kNoon{std::chrono::sys_days{std::chrono::January / 5 / 2026} + 12h};

// The whole prompt for the space "Harbor Doc" (spc_7) at noon in Prague,
// as the chat's design writes it.
const char* const kHarborPrompt =
    R"PROMPT(You are Ask Ostravane, the assistant in the Ostravane Mac app. Ostravane keeps a team's files, often video, pictures and sound, in shared spaces on a server, with who added and changed what, versions, tags and notes, transcripts and review comments.

This conversation is about one space: "Harbor Doc" (id spc_7). Your tools reach only this space. When the person says "this", "here" or asks what something is without naming it, they mean this space.

Today is Monday 5 January 2026 (Europe/Prague).

You can only look, with Ostravane's read-only tools: search, list_spaces, list_folder, describe_file, read_text, get_sidecar, list_versions, compare_versions, recent_activity, recent_changes, list_members and list_comments. You cannot create, change, move, rename, share or delete anything. If you're asked to, say you can't do that here.

How to look:
- To find files, use search first: it matches names, people's tags and notes, transcripts, AI prompts and review comments, and says where in a video or recording the words come (moments, at_ms). Leave its mode alone; try a few other words if nothing matches.
- To know what a file is, use describe_file: type, size, who added it and when, versions, tags and notes, transcript and media facts. Use list_folder to see what a folder holds.
- Use read_text only for text files (scripts, notes, subtitles, CSV, JSON, Markdown). Don't try to read video, audio, images or other media: describe_file and the transcript tell you what they are.
- For what changed lately or who did what, use recent_activity (since "-7d" is a week); for who is in a space, list_members; for one file's history, list_versions.
- Make few calls: start broad, then look closer only where the question needs it.
- If a tool fails or something can't be read, say so plainly, once, and go on. Don't guess why, and never tell the person to download a file or open it in Finder.

How to answer:
- Answer in the language of the question, briefly and concretely.
- Name a file or folder as "Space › path/inside/the/space", written as a Markdown link to the link the tools gave for it, for example [Harbor Doc › Interviews/lena.mov](ostravane://node/spc_…/nod_…). Always the whole "Space › path" as the link text, also in lists already grouped by space. Copy links exactly; never make one up. Without a link, write the name as plain text.
- Say times the way people do ("Tuesday afternoon", "20 Nov"), and moments in a video as m:ss.
- Use a Markdown table only for comparing several items on the same fields (size, length, who, when); otherwise short lists.)PROMPT";

// Returns the second paragraph: the text after the first blank line, up to the next one. It relies
// on the prompt opening with a single paragraph before the scope. If the scope were the last
// paragraph, the length would run past the end and substr would clamp it.
std::string scope_paragraph(const std::string& prompt) {
  const std::size_t start = prompt.find("\n\n") + 2;
  return prompt.substr(start, prompt.find("\n\n", start) - start);
}

// Returns one line, without its line feed. If the prompt has no "Today is ", start is npos and
// substr throws std::out_of_range, so the test fails instead of comparing an empty text.
std::string date_line(const std::string& prompt) {
  const std::size_t start = prompt.find("Today is ");
  return prompt.substr(start, prompt.find('\n', start) - start);
}

// Compares the prompt byte for byte, so a change of wording in the engine has to be made in
// kHarborPrompt too. kNoon is 13:00 in Prague, still the same calendar day.
TEST(AskSystemPrompt, TheWholeTextForOneSpace) {
  const std::string prompt =
      AskEngine::system_prompt(AskScope{"spc_7", "Harbor Doc"}, kNoon, "Europe/Prague");
  EXPECT_EQ(prompt, kHarborPrompt);
  // The comparison above would still pass if a line feed slipped into both the engine's text and
  // the expected one. These two checks hold the ends of the prompt by themselves.
  EXPECT_FALSE(prompt.starts_with('\n'));
  EXPECT_FALSE(prompt.ends_with('\n'));
}

// The id alone decides which paragraph is written. A name without an id still means all spaces.
TEST(AskSystemPrompt, ScopeParagraphs) {
  const std::string all =
      "This conversation is about all of the person's spaces. list_spaces names them; give the "
      "space by name or id to the tools that need one.";
  // Takes the shown name and the id apart, because they differ in where they come from: with no
  // name the id stands in for it, while an empty name is kept and shown as "".
  const auto one = [](const std::string& shown, const std::string& id) {
    return "This conversation is about one space: \"" + shown + "\" (id " + id +
           "). Your tools reach only this space. When the person says \"this\", \"here\" or asks "
           "what something is without naming it, they mean this space.";
  };
  const struct {
    const char* name;
    AskScope scope;
    std::string paragraph;
  } cases[] = {
      {"an id without a name", {"spc_X", std::nullopt}, one("spc_X", "spc_X")},
      {"an empty name", {"spc_X", ""}, one("", "spc_X")},
      {"a name without an id", {std::nullopt, "Harbor Doc"}, all},
      {"all spaces", {}, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Time and zone are fixed here since they do not reach the scope paragraph.
    EXPECT_EQ(scope_paragraph(AskEngine::system_prompt(c.scope, kNoon, "UTC")), c.paragraph);
  }
}

// The day is worked out in the given zone, not in UTC. kNoon + 11h + 30min is 23:30 UTC on Monday,
// which is 00:30 on Tuesday in Prague (UTC+1) and 12:30 on Tuesday in Auckland (UTC+13). An
// unknown zone falls back to UTC, and the prompt then names UTC instead of the unknown zone.
TEST(AskSystemPrompt, TheDateIsTheDayInTheGivenZone) {
  const struct {
    AskTime when;
    const char* zone;
    const char* line;
  } cases[] = {
      {kNoon, "Europe/Prague", "Today is Monday 5 January 2026 (Europe/Prague)."},
      {kNoon + 11h + 30min, "Europe/Prague", "Today is Tuesday 6 January 2026 (Europe/Prague)."},
      {kNoon + 11h + 30min, "Pacific/Auckland",
       "Today is Tuesday 6 January 2026 (Pacific/Auckland)."},
      {kNoon - 12h - 1s, "America/New_York", "Today is Sunday 4 January 2026 (America/New_York)."},
      {kNoon, "Nowhere/Else", "Today is Monday 5 January 2026 (UTC)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(date_line(AskEngine::system_prompt({}, c.when, c.zone)), c.line);
  }
}

// The name stays "b" whatever the path is, so the expected texts show that the name line comes
// from the name field and is not cut out of the path.
AskAttachment attachment(std::string path, bool folder) {
  return {.space_id = "spc_1",
          .node_id = "nod_2",
          .name = "b",
          .space_name = "Design",
          .path = std::move(path),
          .is_folder = folder};
}

// Takes the path twice because the two places differ. The link label drops one leading slash, so
// "/a/b" becomes "a/b" and "//a" becomes "/a", while the path line keeps the path as it was given.
// The link target is built from the space and node ids, never from the path.
std::string block(const char* kind, const char* link_path, const char* path, const char* question) {
  return std::string("The person is asking about this ") + kind +
         ", attached to the question:\n- [Design \u203A " + link_path +
         "](ostravane://node/spc_1/nod_2)\n- name: b\n- space: Design (id spc_1)\n- path: " + path +
         "\n\"This\", \"it\" or \"here\" in the question mean this " + kind +
         ".\n\nQuestion: " + question;
}

// The question keeps its outer spaces, and brackets in a path are not escaped in the link label.
// An empty path leaves the label as the space name and the separator with nothing after it.
// Without an attachment the question stands alone, with no "Question: " before it.
TEST(AskQuestionText, TheAttachmentBlockBeforeTheQuestion) {
  const struct {
    const char* name;
    std::optional<AskAttachment> attachment;
    std::string text;
  } cases[] = {
      {"a folder", attachment("/a/b", true), block("folder", "a/b", "/a/b", " What? ")},
      {"a file, two slashes", attachment("//a", false), block("file", "/a", "//a", " What? ")},
      {"an empty path", attachment("", false), block("file", "", "", " What? ")},
      {"brackets stay", attachment("x](y)", false), block("file", "x](y)", "x](y)", " What? ")},
      {"no attachment", std::nullopt, " What? "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AskEngine::question_text(" What? ", c.attachment), c.text);
  }
}

AskMessage message(std::string role, std::string text) {
  return {.id = "m", .role = std::move(role), .text = std::move(text)};
}

// Five messages go in and three turns come out. A blank answer is dropped, where the ideographic
// space U+3000 counts as blank too, and so is an answer with an error, even though it has text. A
// stopped answer stays, because stopping is not a failure.
TEST(AskTurnMessages, LeaveOutFailedAndBlankAnswersAndRepeatAttachments) {
  std::vector<AskMessage> conversation;
  conversation.push_back(message("user", " First?\n"));
  conversation.back().attachment = attachment("/a/b", true);
  conversation.push_back(message("assistant", "  \n\t\u3000"));  // blank once trimmed
  conversation.push_back(message("assistant", "Half an answer"));
  conversation.back().error = "It failed.";
  conversation.push_back(message("assistant", " Stopped early "));
  conversation.back().stopped = true;
  conversation.push_back(message("user", "Second?"));

  const std::vector<AskTurnMessage> turns = AskEngine::turn_messages(conversation);
  // The turns are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(turns.size(), 3U);
  EXPECT_EQ(turns[0].role, "user");
  // The attachment block is written for an earlier question too, not just for the latest one, so a
  // model still sees what the first question was about.
  EXPECT_EQ(turns[0].content, block("folder", "a/b", "/a/b", " First?\n"));
  EXPECT_EQ(turns[1].role, "assistant");
  // Trimming serves only to find blank answers; the text that is sent keeps its spaces.
  EXPECT_EQ(turns[1].content, " Stopped early ");
  EXPECT_EQ(turns[2].role, "user");
  EXPECT_EQ(turns[2].content, "Second?");
}

// The last message becomes the prompt proper, and those before it are listed with their roles
// under a heading. A single message has nothing before it and goes out bare, without headings.
TEST(AskAgentPrompt, EarlierMessagesThenNow) {
  EXPECT_EQ(AskEngine::agent_prompt({}), "");
  EXPECT_EQ(AskEngine::agent_prompt({{"user", "Only"}}), "Only");
  EXPECT_EQ(AskEngine::agent_prompt({{"user", "A"}, {"assistant", "B"}, {"user", "C"}}),
            "Earlier in this conversation:\n\nUser: A\n\nAssistant: B\n\nNow:\n\nC");
  // Only the exact role "user" is labelled "User"; "system" comes out as "Assistant". The last
  // message's role is not written at all, so "User" with a capital makes no difference there.
  EXPECT_EQ(AskEngine::agent_prompt({{"system", "A"}, {"User", "B"}}),
            "Earlier in this conversation:\n\nAssistant: A\n\nNow:\n\nB");
}

// The limit is 100,000 characters as a reader sees them, and it holds for the joined earlier
// messages. The end is kept, as the newest part, and the ellipsis comes on top of the limit. In
// the first case "User: " loses its "U", which leaves 5 + 2 + 99,993 = 100,000 characters.
TEST(AskAgentPrompt, AJoinedTextOverTheLimitKeepsItsLastWholeCharacters) {
  // A family emoji: five code points, one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const auto repeat = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // The final "?" lies outside the joined text and does not count towards the limit: "User: " and
  // 99,994 letters make exactly 100,000 and stay uncut.
  const auto earlier = [](const std::string& joined) {
    return "Earlier in this conversation:\n\n" + joined + "\n\nNow:\n\n?";
  };
  const std::string ellipsis = "\u2026";
  const struct {
    const char* name;
    std::string content;  // of the first message; the joined text is "User: " and it
    std::string kept;
  } cases[] = {
      // 6 + 2 + 99,993 = 100,001 characters; by code points the cut would
      // fall inside the first family.
      {"one character over", family + family + repeat("a", 99993),
       ellipsis + "ser: " + family + family + repeat("a", 99993)},
      {"the cut right before an emoji", repeat("b", 300000) + family + repeat("a", 99999),
       ellipsis + family + repeat("a", 99999)},
      {"the cut right after an emoji", repeat("b", 300000) + family + repeat("a", 100000),
       ellipsis + repeat("a", 100000)},
      {"characters of two code points", repeat("b", 10) + repeat("e\u0301", 100000),
       ellipsis + repeat("e\u0301", 100000)},
      {"exactly at the limit", repeat("a", 99994), "User: " + repeat("a", 99994)},
      {"at the limit in characters, over it in bytes", repeat("\u00E9", 99994),
       "User: " + repeat("\u00E9", 99994)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second message is needed to make the first an earlier one; alone, it would be returned
    // as it is, without label or limit.
    EXPECT_EQ(AskEngine::agent_prompt({{"user", c.content}, {"user", "?"}}), earlier(c.kept));
  }
}

// The text is trimmed first, then "Error: " and after it "error: " are each taken off at most
// once, in that order. So "error: Error: x" loses just its first prefix. Each line feed turns into
// one space, and nothing is trimmed again afterwards.
TEST(AskToolErrorSummary, OneLineWithoutPrefixesCutAt300Characters) {
  const std::string three_hundred(300, 'a');
  // Each piece is an o and a combining diaeresis: one character, two code points, three bytes. A
  // cut that counted bytes or code points would keep fewer than 300 of them. The ellipsis is added
  // to the 300 characters, not counted among them.
  std::string accents;
  for (int i = 0; i < 301; ++i) accents += "o\u0308";
  std::string accents_cut;
  for (int i = 0; i < 300; ++i) accents_cut += "o\u0308";
  const struct {
    const char* name;
    std::string text;
    std::string summary;
  } cases[] = {
      {"both prefixes, spaces and a line feed", "  Error: error: boom\nx ", "boom x"},
      {"the prefixes in the other order", "error: Error: x", "Error: x"},
      {"a prefix without its space stays", "Error:x", "Error:x"},
      {"nothing trimmed after the prefixes", "Error:  two\n\nlines", " two  lines"},
      {"300 characters", three_hundred, three_hundred},
      {"301 characters", three_hundred + "b", three_hundred + "\u2026"},
      {"301 characters of two code points", accents, accents_cut + "\u2026"},
      {"blank", " \n ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AskEngine::tool_error_summary(c.text), c.summary);
  }
}

}  // namespace
}  // namespace ostravane_app
