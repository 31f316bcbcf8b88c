// The local agents' command lines and their JSON lines read into answer
// events: pure functions, no process.

#include <QUrl>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/local_agent.hpp"

namespace ostravane_app {
namespace {

using LocalAgent::Kind;
using LocalAgent::LineParser;
using nlohmann::json;

// True when `id` has 36 characters, passes is_session_id and holds none of the letters a to f in
// lower case. This tells a fresh identity from the ids the cases supply, such as "tu_1" or "c1".
bool upper_uuid(const std::string& id) {
  return id.size() == 36 && LocalAgent::is_session_id(id) &&
         std::none_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'f'; });
}

// An event as one line of text; a fresh identity reads "<fresh>".
std::string describe(const AskEvent& event) {
  // One generic lambda handles the whole variant; `if constexpr` drops the branches whose members
  // the held type lacks, so it compiles for each alternative. The last branch takes whatever is
  // left, which must have a `text` member, and prints it as a failure.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AskEvent::Text>) {
          return "text:" + e.text;
        } else if constexpr (std::is_same_v<E, AskEvent::ToolStarted>) {
          // A fresh identity differs from run to run, so it is masked to keep the expected string
          // fixed. Ids taken from the agent's line stay readable.
          return "started:" + (upper_uuid(e.id) ? std::string("<fresh>") : e.id) + "|" + e.name +
                 "|" + e.summary;
        } else if constexpr (std::is_same_v<E, AskEvent::ToolFinished>) {
          // The id is not masked here: a finished item without an id shows as
          // "finished:|failed|...", which the Codex cases rely on.
          return "finished:" + e.id + "|" + (e.ok ? "ok" : "failed") + "|" + e.summary;
        } else {
          return "failed:" + e.text;
        }
      },
      event.value);
}

std::vector<std::string> describe(const std::vector<AskEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

using Lines = std::vector<std::string>;

// One parser's whole input with its expected output and end state. The defaults suit a case that
// reports no session and gives no text, so such cases leave the last members out.
struct ParserCase {
  const char* name;
  Lines lines;   // fed in order
  Lines events;  // of every line, in order
  std::optional<std::string> session = std::nullopt;
  bool saw_text = false;
  bool streamed = false;
};

// Gives each case a parser of its own, so nothing carries over between cases, while the lines
// within a case share one. That sharing is what lets a case check that an assistant line is silent
// after deltas, or that a later session replaces an earlier one.
void run_cases(Kind kind, const std::vector<ParserCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineParser parser(kind);
    Lines events;
    for (const auto& line : c.lines) {
      // The loop runs over the temporary vector that describe returns, which lives until the loop
      // ends, so its strings can be moved out. Events are collected in one flat list: a line that
      // gives none leaves no trace in it.
      for (auto& e : describe(parser.parse(line))) events.push_back(std::move(e));
    }
    EXPECT_EQ(events, c.events);
    // The parser's state is compared once, after the last line; what it was in between shows
    // through the events.
    EXPECT_EQ(parser.session, c.session);
    EXPECT_EQ(parser.saw_text, c.saw_text);
    EXPECT_EQ(parser.streamed_this_message, c.streamed);
  }
}

const std::string kStart = R"({"type":"stream_event","event":{"type":"message_start"}})";
std::string delta(const std::string& text) {
  // In nlohmann's initializer lists, a list whose elements are all pairs starting with a string
  // becomes an object, so these nested braces give objects, not arrays.
  return json{
      {"type", "stream_event"},
      {"event",
       {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
      .dump();
}
// Builds an assistant line and merges `extra` into it. The key "model" goes inside the message and
// any other key on the line itself: {"model": "<synthetic>"} ends up as message.model, {"error":
// null} as a top-level member that is present although null.
std::string assistant(json content, json extra = json::object()) {
  json line = {{"type", "assistant"}, {"message", {{"content", std::move(content)}}}};
  for (auto& [k, v] : extra.items()) {
    if (k == "model")
      line["message"]["model"] = v;
    else
      line[k] = v;
  }
  return line.dump();
}
const json kText = json::array({{{"type", "text"}, {"text", "Hello"}}});

// In the first case the two deltas mark the message as streamed, so the "Hello" block of its
// assistant line is dropped, yet the tool use in the same line still starts. Its name loses the
// prefix "mcp__ostravane__" and its input is written with sorted keys, which is why "limit" comes
// before "path". In the second case no delta precedes the first assistant line, so that line
// supplies the text.
TEST(LocalAgentParser, ClaudeCodeLines) {
  // Missing or mistyped members have fixed substitutes: a tool use without an id gets a fresh one,
  // without a name it is called "tool", and an input that is a bare string gives an empty summary.
  // A numeric session_id leaves "s-2" in place. For failed results, `result` comes before
  // `errors`, the errors are joined with a line break, and a list holding a non-string falls back
  // to the fixed text.
  run_cases(
      Kind::claude_code,
      {
          {"deltas give the text; the message's assistant line gives none of it again, but its "
           "tool uses",
           {kStart, delta("Hel"), delta("lo"),
            assistant(json::array({{{"type", "text"}, {"text", "Hello"}},
                                   {{"type", "tool_use"},
                                    {"id", "tu_1"},
                                    {"name", "mcp__ostravane__read_text"},
                                    {"input", {{"path", "a/b"}, {"limit", 3}}}}}))},
           {"text:Hel", "text:lo", R"(started:tu_1|read_text|{"limit":3,"path":"a/b"})"},
           std::nullopt,
           true,
           true},
          {"without deltas the assistant line gives its text; after a new message_start text "
           "comes from deltas only",
           {kStart, assistant(kText), kStart, delta("Next"), assistant(kText)},
           {"text:Hello", "text:Next"},
           std::nullopt,
           true,
           true},
          {"a synthetic message or one with an error member (even null) gives no text",
           {assistant(kText, {{"model", "<synthetic>"}}), assistant(kText, {{"error", nullptr}})},
           {},
           std::nullopt},
          {"a tool use without id, name or prefix",
           {assistant(json::array({{{"type", "tool_use"}, {"name", "other_tool"}},
                                   {{"type", "tool_use"}, {"id", "x"}, {"input", "bare"}}}))},
           {"started:<fresh>|other_tool|", "started:x|tool|"}},
          {"tool results: an error's text without 'Error: ', a success with no summary",
           {json{{"type", "user"},
                 {"message",
                  {{"content",
                    json::array(
                        {{{"type", "tool_result"},
                          {"tool_use_id", "tu_1"},
                          {"is_error", true},
                          {"content",
                           json::array({{{"type", "text"}, {"text", "Error: no such file"}}})}},
                         {{"type", "tool_result"}, {"tool_use_id", "tu_2"}, {"content", "fine"}},
                         {{"type", "text"}, {"text", "ignored"}}})}}}}
                .dump()},
           {"finished:tu_1|failed|no such file", "finished:tu_2|ok|"}},
          {"init lines set the session, a later one replaces it; other subtypes do nothing",
           {R"({"type":"system","subtype":"init","session_id":"s-1"})",
            R"({"type":"system","subtype":"init","session_id":"s-2"})",
            R"({"type":"system","subtype":"other","session_id":"s-3"})",
            R"({"type":"system","subtype":"init","session_id":7})"},
           {},
           "s-2"},
          {"results: is_error alone, errors joined, result text first, not an error",
           {R"({"type":"result","is_error":true})",
            R"({"type":"result","is_error":true,"errors":["a","b"]})",
            R"({"type":"result","is_error":true,"errors":["a"],"result":"Out of credit"})",
            R"({"type":"result","is_error":true,"errors":["a",1]})",
            R"({"type":"result","is_error":false,"result":"done"})"},
           {"failed:Claude Code stopped.", "failed:a\nb", "failed:Out of credit",
            "failed:Claude Code stopped."}},
          {"lines that are not JSON objects, or of another type, change nothing",
           {"", "not json", "[1,2]", "\"text\"", R"({"type":"stream_event"})",
            R"({"type":"unknown","text":"x"})", R"({"no":"type"})"},
           {}},
      });
}

// The `type` parameter is the line's own type, such as "item.completed"; the item carries a second
// `type` that says what was started or completed.
std::string item(const char* type, json item) {
  return json{{"type", type}, {"item", std::move(item)}}.dump();
}

// A command counts as failed when its exit code is present and not zero; c3 has none and is ok.
// The summary of a failure is the output without its leading "error: " and with line breaks turned
// into spaces, so "\nerror: not found\nat all\n" becomes "not found at all". Output of white space
// alone gives "Exited with status 2." instead.
TEST(LocalAgentParser, CodexLines) {
  // A tool call fails on any one of three signs: an error that is not null, the status "failed",
  // or a result flagged isError or is_error. The error's message is preferred to the result's
  // content, which may be a list of blocks or a plain string. The blank line before "Two." depends
  // on text having been given earlier; the message whose text is the number 5 gives no event.
  run_cases(
      Kind::codex,
      {
          {"the thread's id",
           {R"({"type":"thread.started","thread_id":"th-1"})",
            R"({"type":"thread.started","thread_id":3})"},
           {},
           "th-1"},
          {"commands: started, then status 0, 2 with no output, missing, 127 with output",
           {item("item.started",
                 {{"type", "command_execution"}, {"id", "c1"}, {"command", "ls /"}}),
            item("item.started", {{"type", "command_execution"}}),
            item("item.completed", {{"type", "command_execution"},
                                    {"id", "c1"},
                                    {"exit_code", 0},
                                    {"aggregated_output", "x"}}),
            item("item.completed", {{"type", "command_execution"},
                                    {"id", "c2"},
                                    {"exit_code", 2},
                                    {"aggregated_output", "  \n"}}),
            item("item.completed", {{"type", "command_execution"}, {"id", "c3"}}),
            item("item.completed", {{"type", "command_execution"},
                                    {"exit_code", 127},
                                    {"aggregated_output", "\nerror: not found\nat all\n"}})},
           {R"(started:c1|shell|{"command":"ls /"})", R"(started:<fresh>|shell|{"command":""})",
            "finished:c1|ok|", "finished:c2|failed|Exited with status 2.", "finished:c3|ok|",
            "finished:|failed|not found at all"}},
          {"tool calls: started with its arguments, no prefix removed",
           {item("item.started", {{"type", "mcp_tool_call"},
                                  {"id", "m1"},
                                  {"tool", "mcp__ostravane__search"},
                                  {"arguments", {{"q", "x/y"}}}})},
           {R"(started:m1|mcp__ostravane__search|{"q":"x/y"})"}},
          {"tool call results",
           {item("item.completed", {{"type", "mcp_tool_call"},
                                    {"id", "ok"},
                                    {"error", nullptr},
                                    {"result", {{"content", json::array()}}},
                                    {"status", "done"}}),
            item("item.completed",
                 {{"type", "mcp_tool_call"},
                  {"id", "status"},
                  {"status", "failed"},
                  {"result",
                   {{"content", json::array({{{"type", "text"}, {"text", "Error: denied"}}})}}}}),
            item("item.completed", {{"type", "mcp_tool_call"},
                                    {"id", "err"},
                                    {"error", {{"message", "timed out"}}},
                                    {"result", {{"content", "unused"}}}}),
            item("item.completed", {{"type", "mcp_tool_call"},
                                    {"id", "flag"},
                                    {"result", {{"isError", true}, {"content", "bad"}}}}),
            item("item.completed", {{"type", "mcp_tool_call"}, {"result", {{"is_error", true}}}})},
           {"finished:ok|ok|", "finished:status|failed|denied", "finished:err|failed|timed out",
            "finished:flag|failed|bad", "finished:|failed|"}},
          {"agent messages: the second is set off as a new paragraph",
           {item("item.completed", {{"type", "agent_message"}, {"text", "One."}}),
            item("item.completed", {{"type", "agent_message"}, {"text", 5}}),
            item("item.completed", {{"type", "agent_message"}, {"text", "Two."}})},
           {"text:One.", "text:\n\nTwo."},
           std::nullopt,
           true},
          {"failures: the message, the error's message, else the fixed text",
           {R"({"type":"turn.failed","error":{"message":"quota"}})",
            R"({"type":"error","message":"boom"})", R"({"type":"error"})"},
           {"failed:quota", "failed:boom", "failed:Codex stopped."}},
          {"other lines",
           {"{", "[]", item("item.completed", {{"type", "reasoning"}, {"text", "hm"}}),
            R"({"type":"turn.completed"})"},
           {}},
      });
}

TEST(LocalAgentParser, JsonTextIsSortedBareAndBounded) {
  // nlohmann's json keeps object keys sorted, so "a" comes out before "b" although it was added
  // second; the slash stays unescaped.
  EXPECT_EQ(LocalAgent::json_text(json{{"b", "x/y"}, {"a", json::array({1, true, nullptr})}}),
            R"({"a":[1,true,null],"b":"x/y"})");
  for (const auto& scalar : {json("text"), json(3), json(true), json(nullptr)})
    EXPECT_EQ(LocalAgent::json_text(scalar), "") << scalar;
  EXPECT_EQ(LocalAgent::json_text(std::nullopt), "");
  // By default dump() throws on a string that is not valid UTF-8, so json_text has to turn that
  // case into an empty text.
  EXPECT_EQ(LocalAgent::json_text(json::array({std::string("\xff")})), "");  // not UTF-8

  json many = json::array();
  // 5000 elements make 20,001 characters: two brackets, 15,000 for the quoted letters and 4,999
  // commas. Each character is one byte here, so substr cuts at the same place as a bound of 4000
  // characters.
  for (int i = 0; i < 5000; ++i) many.push_back("a");
  const std::string whole = many.dump();
  EXPECT_EQ(LocalAgent::json_text(many), whole.substr(0, 4000));
  // Characters, not bytes: a cut never splits one.
  json wide = json::array();
  for (int i = 0; i < 2000; ++i) wide.push_back("\u00e9");
  const std::string cut = LocalAgent::json_text(wide);
  // Compared with a prefix of the full text of the same length: the cut may drop the end but must
  // change nothing before it.
  EXPECT_EQ(cut, std::string(wide.dump()).substr(0, cut.size()));
  // "[" and 999 of `"é",` (4 characters, 5 bytes each), then `"é"`.
  EXPECT_EQ(cut.size(), 5000u);
}

const QUrl kUrl("https://ostravane.example/mcp/v1");

// Joins the read tools' names with commas in one of two forms. An empty `quote` puts the MCP
// prefix before each name, as in mcp__ostravane__search; otherwise the bare name is set between
// quotes, for the list in Codex's configuration.
std::string joined_tools(const std::string& quote) {
  std::string out;
  for (const auto& t : AskMCP::read_tools) {
    if (!out.empty()) out += ',';
    out += quote.empty() ? "mcp__ostravane__" + std::string(t) : quote + std::string(t) + quote;
  }
  return out;
}

TEST(LocalAgentArguments, ClaudeCodeListsElementByElement) {
  // The part both command lines share, 21 elements. A fresh run adds six and a resume four, which
  // gives the sizes 27 and 25 checked below.
  const std::vector<std::string> head = {
      "-p",
      "--output-format",
      "stream-json",
      "--verbose",
      "--include-partial-messages",
      "--setting-sources",
      "",
      "--strict-mcp-config",
      "--disable-slash-commands",
      "--mcp-config",
      R"({"mcpServers":{"ostravane":{"headers":{"Authorization":"Bearer ${OSTRAVANE_ASK_TOKEN}"},"type":"http","url":"https://ostravane.example/mcp/v1"}}})",
      "--tools",
      "",
      "--allowedTools",
      joined_tools(""),
      "--disallowedTools",
      "mcp__ostravane__list_actions,mcp__ostravane__get_run,mcp__ostravane__fork_changes",
      "--permission-mode",
      "dontAsk",
      "--system-prompt",
      "Be brief."};
  auto fresh = head;
  // The "--" ends the options, so a prompt that starts with a hyphen, here "-rf", is taken as text
  // and not as flags.
  fresh.insert(fresh.end(), {"--session-id", "s-id", "--name", "", "--", "-rf"});
  auto resume = head;
  resume.insert(resume.end(), {"--resume", "s-id", "--", "-rf"});
  const auto got_fresh =
      LocalAgent::arguments(Kind::claude_code, "Be brief.", "s-id", false, "", "-rf", kUrl);
  // The name given here must not show up: the expected resume list has no --name.
  const auto got_resume =
      LocalAgent::arguments(Kind::claude_code, "Be brief.", "s-id", true, "ignored", "-rf", kUrl);
  EXPECT_EQ(got_fresh, fresh);
  EXPECT_EQ(got_fresh.size(), 27u);
  EXPECT_EQ(got_resume, resume);
  EXPECT_EQ(got_resume.size(), 25u);
  // The expected lists are built from AskMCP::read_tools, so this literal pins what the helper
  // makes of it: 22 characters for the first name, a comma and 23 characters of the second.
  EXPECT_EQ(joined_tools("").substr(0, 46), "mcp__ostravane__search,mcp__ostravane__list_sp");
}

TEST(LocalAgentArguments, CodexListsElementByElement) {
  // Takes a quote, a backslash, a tab, a line break, a control character and a non-ASCII letter
  // through the quoting of developer_instructions. The space after \x01 is needed: a hex escape
  // takes as many hex digits as follow, and c, a and f are hex digits.
  const std::string system = "Say \"hi\" \\ now\tand\n\x01 caf\u00e9";
  // Shared by fresh and resumed runs: four flags and ten -c pairs, 24 elements, to which the loop
  // below adds 17 pairs, making 58. Values after "=" are TOML, so strings carry their own quotes
  // while numbers and booleans do not.
  std::vector<std::string> middle = {
      "--json",
      "--skip-git-repo-check",
      "--ignore-user-config",
      "--ignore-rules",
      "-c",
      "sandbox_mode=\"read-only\"",
      "-c",
      "project_doc_max_bytes=0",
      "-c",
      "web_search=\"disabled\"",
      "-c",
      "skills.include_instructions=false",
      "-c",
      "include_apps_instructions=false",
      "-c",
      "developer_instructions=\"Say \\\"hi\\\" \\\\ now\\tand\\n\\u0001 caf\u00e9\"",
      "-c",
      "mcp_servers.ostravane.url=\"https://ostravane.example/mcp/v1\"",
      "-c",
      "mcp_servers.ostravane.bearer_token_env_var=\"OSTRAVANE_ASK_TOKEN\"",
      "-c",
      "mcp_servers.ostravane.enabled_tools=[" + joined_tools("\"") + "]",
      "-c",
      "mcp_servers.ostravane.default_tools_approval_mode=\"approve\""};
  for (const char* f :
       {"shell_tool", "unified_exec", "apps", "plugins", "multi_agent", "image_generation",
        "browser_use", "browser_use_external", "in_app_browser", "computer_use", "goals",
        "skill_search", "tool_suggest", "view_image", "shell_snapshot", "hooks", "memories"}) {
    middle.push_back("-c");
    middle.push_back("features." + std::string(f) + "=false");
  }
  std::vector<std::string> fresh = {"exec"};
  fresh.insert(fresh.end(), middle.begin(), middle.end());
  fresh.insert(fresh.end(), {"--", "-q"});
  std::vector<std::string> resume = {"exec", "resume"};
  resume.insert(resume.end(), middle.begin(), middle.end());
  // A resume names the thread before the prompt, both after "--". A fresh run is given "th-1" as
  // well but leaves it out, and the name "n" is in neither list.
  resume.insert(resume.end(), {"--", "th-1", "-q"});
  const auto got_fresh = LocalAgent::arguments(Kind::codex, system, "th-1", false, "n", "-q", kUrl);
  const auto got_resume = LocalAgent::arguments(Kind::codex, system, "th-1", true, "n", "-q", kUrl);
  EXPECT_EQ(got_fresh, fresh);
  EXPECT_EQ(got_fresh.size(), 61u);
  EXPECT_EQ(got_resume, resume);
  EXPECT_EQ(got_resume.size(), 63u);
}

TEST(LocalAgentArguments, QuotingAndTheTokenStayingOut) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalAgent::quoted(c.in), c.out) << c.in;
    // The same form is a JSON string.
    EXPECT_EQ(json::parse(c.out).get<std::string>(), c.in);
  }
  // Covers both agents, fresh and resumed. An argument may mention the token's variable in two
  // ways: as the reference ${OSTRAVANE_ASK_TOKEN}, or as a setting whose value is the variable's
  // name.
  for (const Kind kind : {Kind::claude_code, Kind::codex}) {
    for (const bool resume : {false, true}) {
      for (const auto& a : LocalAgent::arguments(kind, "s", "id", resume, "n", "p", kUrl)) {
        if (a.find("OSTRAVANE_ASK_TOKEN") != std::string::npos)
          EXPECT_TRUE(a.find("${OSTRAVANE_ASK_TOKEN}") != std::string::npos ||
                      a.ends_with("=\"OSTRAVANE_ASK_TOKEN\""))
              << a;
      }
    }
  }
}

}  // namespace
}  // namespace ostravane_app
