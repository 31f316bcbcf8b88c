// The MCP client over loopback against the service double's MCP endpoint.

#include "ostravane_app/ask_mcp.hpp"

#include <QString>
#include <QTextBoundaryFinder>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/mcp_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;
using ostravane_testing::ApiRoutes;
using ostravane_testing::AuthRoutes;
using ostravane_testing::McpRoutes;
using ostravane_testing::ServiceDouble;

// What the user reads after a 401. Other failing statuses expect a sentence with the number
// instead, such as "Ostravane answered HTTP 404."
constexpr const char* kRefusedAccess =
    "Ostravane refused the chat's access. Sign in again, or try once more.";
// Expected both for an empty body and for one larger than the client accepts.
constexpr const char* kUnreadable = "Ostravane's answer couldn't be read.";

// Keeps the order of the tools, so comparing the result also checks the order in which they were
// listed.
std::vector<std::string> names(const std::vector<AskMCP::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

std::vector<std::string> read_tool_names() {
  return {AskMCP::read_tools.begin(), AskMCP::read_tools.end()};
}

// Counts grapheme clusters, what a reader sees as one character, and neither bytes nor code
// points. An emoji joined from several code points counts once, and an empty text gives 0.
std::size_t characters(const std::string& text) {
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  std::size_t n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

// The order of the members matters. Each set of routes takes references to the ones declared above
// it, so they are built from the service down and destroyed the other way round. The token comes
// last because deriving it needs the auth routes.
class AskMcpTest : public ::testing::Test {
 protected:
  ServiceDouble service;
  ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  McpRoutes mcp{service, auth};
  ostravane_platform::HttpClient http;
  AuthRoutes::Derived token = auth.derive(std::nullopt);

  // Without an argument the address is the MCP endpoint of the double. Tests of refused addresses
  // pass their own, and the token is the same valid one either way, so a failure comes from the
  // address.
  AskAccess access(std::string url = {}) {
    if (url.empty()) url = service.base_url() + "/mcp";
    return AskAccess{
        .mcp_url = QUrl(QString::fromStdString(url)), .token = token.secret, .scope = {}};
  }
  std::vector<McpRoutes::Call> calls() const { return mcp.calls(); }
};

// ---- Messages --------------------------------------------------------------

TEST_F(AskMcpTest, IdsAndSessionHeaderOfEveryMessage) {
  struct Case {
    const char* name;
    bool sessions;
    std::optional<std::string> expected;  // on every message after initialize
  };
  const Case cases[] = {{"a session handed out", true, "mcp-session-1"},
                        {"none handed out", false, std::nullopt}};
  for (const auto& c : cases) {
    // These hide the members of the fixture on purpose. With a double of its own, each case starts
    // with an empty call log and with session numbers from 1.
    ServiceDouble service;
    ApiRoutes routes{service};
    AuthRoutes auth{service, routes};
    McpRoutes mcp{service, auth};
    // Set before the client exists, since the session is handed out in answer to its first
    // message.
    mcp.issue_sessions(c.sessions);
    const auto bearer = auth.derive(std::nullopt);
    AskMCP client(AskAccess{.mcp_url = QUrl(QString::fromStdString(service.base_url() + "/mcp")),
                            .token = bearer.secret,
                            .scope = {}},
                  &http);
    // Listing the tools is the first use of this client, so it also sends initialize and the
    // initialized notification. With the call below that makes the four messages checked in the
    // log.
    auto tools = client.tools();
    ASSERT_TRUE(tools.has_value()) << c.name << ": " << shown_text(tools.error());
    auto called = client.call("search", {{"query", "logo"}});
    EXPECT_FALSE(called.is_error) << c.name << ": " << called.text;
    // The last id used, not the next free one: initialize took 1, the listing 2 and the call 3. A
    // client that has sent nothing reports 0.
    EXPECT_EQ(client.next_id(), 3);
    EXPECT_EQ(client.session_id(), c.expected) << c.name;

    const auto log = mcp.calls();
    ASSERT_EQ(log.size(), 4u) << c.name;
    // value() puts null where a message has no id, so the notification shows up in the list as
    // null.
    const std::vector<json> ids = {log[0].body.value("id", json()), log[1].body.value("id", json()),
                                   log[2].body.value("id", json()),
                                   log[3].body.value("id", json())};
    // A JSON-RPC notification carries no id and gets no reply, so it must not use up a number
    // either.
    EXPECT_EQ(ids, (std::vector<json>{1, nullptr, 2, 3})) << c.name;
    EXPECT_EQ(log[0].body["params"],
              json({{"protocolVersion", "2025-06-18"},
                    {"capabilities", json::object()},
                    {"clientInfo", {{"name", "ostravane-mac-ask"}, {"version", "1"}}}}));
    // The whole body is compared here, which also rules out an id or empty params on the
    // notification.
    EXPECT_EQ(log[1].body, json({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    // The listing sends params as an empty object and doesn't leave the key out.
    EXPECT_EQ(log[2].body["params"], json::object());
    EXPECT_EQ(log[3].body["params"],
              json({{"name", "search"}, {"arguments", {{"query", "logo"}}}}));
    // The first message can't name a session, as the service assigns one only in its reply.
    EXPECT_EQ(log[0].request.header("mcp-session-id"), std::nullopt) << c.name;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const auto& r = log[i].request;
      if (i > 0) {
        // In the case without sessions both sides are nullopt, so the header has to be absent and
        // not merely empty.
        EXPECT_EQ(r.header("mcp-session-id"), c.expected) << c.name << " " << i;
      }
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.header("content-type"), "application/json");
      EXPECT_EQ(r.header("accept"), "application/json, text/event-stream");
      EXPECT_EQ(r.header("authorization"), "Bearer " + bearer.secret);
    }
  }
}

// ---- Replies ---------------------------------------------------------------

TEST_F(AskMcpTest, ReplyFromJsonBodyOrTheLastMatchingDataLine) {
  struct Case {
    const char* name;
    McpRoutes::Form form;
  };
  // A single JSON body is taken as the reply even if its id is another one, since nothing else
  // could be meant. In an event stream the id decides, and if it occurs twice the later line wins.
  // The CR LF case checks that a CR left at the end of a data line doesn't spoil the JSON.
  const Case cases[] = {
      {"a JSON body", {}},
      {"a JSON body with another id", {.other_id = true}},
      {"an event stream, other ids first", {.event_stream = true}},
      {"an event stream with CR LF", {.event_stream = true, .trailing_cr = true}},
      {"the same id twice: the later", {.event_stream = true, .same_id_twice = true}},
  };
  for (const auto& c : cases) {
    // Applies to the replies from here on, so initialize, the listing and the call all arrive in
    // this form.
    mcp.reply_form(c.form);
    AskMCP client(access(), &http);
    auto tools = client.tools();
    ASSERT_TRUE(tools.has_value()) << c.name << ": " << shown_text(tools.error());
    EXPECT_EQ(names(*tools), read_tool_names()) << c.name;
    // The decoy of the same id carries a result of its own.
    auto searched = client.call("search", json::object());
    EXPECT_FALSE(searched.is_error) << c.name;
    // With no scripted answer, the double names the tool it ran in its text, which shows that the
    // reply belongs to this call.
    EXPECT_EQ(json::parse(searched.text)["tool"], "search") << c.name;
  }
}

// ---- The tool filter -------------------------------------------------------

TEST_F(AskMcpTest, ToolFilter) {
  // What a kept tool gets when its entry has no usable schema: an object without properties.
  const json empty_schema = {{"type", "object"}, {"properties", json::object()}};
  const json read_only = {{"readOnlyHint", true}};
  struct Case {
    const char* name;
    json entry;
    // Empty if the entry must be dropped.
    std::optional<json> kept;  // {"description", "schema"} of the tool kept
  };
  // Two kinds of defect are treated differently. A bad schema or description is replaced by a
  // default and the tool is kept. A missing hint, a hint that isn't the boolean true, or a name
  // outside the list drops the tool, so the text "true" isn't enough to get in.
  const std::vector<Case> cases = {
      {"no schema, no description",
       {{"name", "search"}, {"annotations", read_only}},
       json{{"description", ""}, {"schema", empty_schema}}},
      {"schema and description",
       {{"name", "read_text"},
        {"description", "Reads"},
        {"inputSchema", {{"type", "object"}, {"required", {"node_id"}}}},
        {"annotations", read_only}},
       json{{"description", "Reads"}, {"schema", {{"type", "object"}, {"required", {"node_id"}}}}}},
      {"a schema that is no object",
       {{"name", "search"}, {"inputSchema", "x"}, {"description", 3}, {"annotations", read_only}},
       json{{"description", ""}, {"schema", empty_schema}}},
      {"no annotations", {{"name", "search"}}, std::nullopt},
      {"hint false",
       {{"name", "search"}, {"annotations", {{"readOnlyHint", false}}}},
       std::nullopt},
      {"hint not a boolean",
       {{"name", "search"}, {"annotations", {{"readOnlyHint", "true"}}}},
       std::nullopt},
      {"annotations not an object", {{"name", "search"}, {"annotations", true}}, std::nullopt},
      {"a name outside the list",
       {{"name", "fork_changes"}, {"annotations", read_only}},
       std::nullopt},
      {"a name that is no text", {{"name", 7}, {"annotations", read_only}}, std::nullopt},
  };
  const auto allowed = AskMCP::allowed_tools();
  for (const auto& c : cases) {
    auto tool = AskMCP::read_only_tool(c.entry, allowed);
    // ASSERT, because the checks below read c.kept and would dereference an empty optional if the
    // two disagreed.
    ASSERT_EQ(tool.has_value(), c.kept.has_value()) << c.name;
    if (tool) {
      EXPECT_EQ(tool->name, c.entry["name"]) << c.name;
      EXPECT_EQ(tool->description, (*c.kept)["description"]) << c.name;
      EXPECT_EQ(tool->schema, (*c.kept)["schema"]) << c.name;
    }
  }

  // Listed: the service's order, the three without the hint left out; a
  // list that is not an array of objects gives none.
  json listed = McpRoutes::default_tools();
  // Reversed so that the order of the service differs from that of the client's own list. A client
  // that returned its own list would otherwise pass.
  std::reverse(listed.begin(), listed.end());
  mcp.set_tools(listed);
  AskMCP client(access(), &http);
  auto tools = client.tools();
  ASSERT_TRUE(tools.has_value());
  auto reversed = read_tool_names();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(names(*tools), reversed);
  // A plain text in place of the list, and an array with a number among its entries. Neither is an
  // error: the listing succeeds and has no tools.
  for (const json& odd : {json("tools"), json::array({listed[0], 3})}) {
    mcp.set_tools(odd);
    AskMCP again(access(), &http);
    auto none = again.tools();
    ASSERT_TRUE(none.has_value()) << odd.dump();
    EXPECT_TRUE(none->empty()) << odd.dump();
  }
}

// ---- Calls -----------------------------------------------------------------

TEST_F(AskMcpTest, CallResults) {
  // This test doesn't list the tools first, so the client has no session to send, and the double
  // is told not to ask for one.
  mcp.check_session(false);
  AskMCP client(access(), &http);

  // Taken as a baseline to show that the refused call never reaches the service.
  const auto before = calls().size();
  auto refused = client.call("fork_changes", {{"space_id", "s"}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "fork_changes isn't available here: this chat can only look.");
  EXPECT_EQ(calls().size(), before);
  // The name is checked before an id is assigned, so a refused call leaves no gap in the
  // numbering.
  EXPECT_EQ(client.next_id(), 0);

  struct Case {
    const char* name;
    McpRoutes::ToolAnswer answer;
    std::string text;
    bool is_error;
  };
  // Text elements are joined with LF, and an image or a text that isn't a string is passed over,
  // giving "first\nsecond". An element that is no object at all voids the whole content: the "a"
  // beside it is lost as well, and the text is empty. isError counts only as the boolean true, so
  // "yes" reads as no error.
  const std::vector<Case> cases = {
      {"text elements joined, others skipped",
       {.text = {},
        .is_error = false,
        .rpc_error = std::nullopt,
        .content = json::array({{{"type", "text"}, {"text", "first"}},
                                {{"type", "image"}, {"data", "AAAA"}},
                                {{"type", "text"}, {"text", 5}},
                                {{"type", "text"}, {"text", "second"}}})},
       "first\nsecond",
       false},
      {"isError true", {.text = "boom", .is_error = true}, "boom", true},
      {"isError not a boolean", {.text = "fine", .is_error = "yes"}, "fine", false},
      {"no content",
       {.text = {}, .is_error = false, .rpc_error = {}, .content = json()},
       "",
       false},
      {"content holding a non-object",
       {.text = {},
        .is_error = false,
        .rpc_error = {},
        .content = json::array({{{"type", "text"}, {"text", "a"}}, "b"})},
       "",
       false},
  };
  for (const auto& c : cases) {
    // Replaces the answer scripted by the case before, so one client can run through all of them.
    mcp.script_tool("describe_file", c.answer);
    auto result = client.call("describe_file", {{"node_id", "n"}});
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.is_error, c.is_error) << c.name;
  }
}

// ---- Errors ----------------------------------------------------------------

TEST_F(AskMcpTest, FailuresOfListingAndCalling) {
  struct Case {
    const char* name;
    // Empty for the cases where the transport works and the tool itself answers with a JSON-RPC
    // error.
    std::string method;  // the faulted method
    McpRoutes::Fault fault;
    std::optional<json> rpc_error;  // a JSON-RPC error of the tool instead
    std::string text;
  };
  // A fault hits one method only, so a case on "tools/call" still gets through initialize and the
  // listing. The oversized body is 20 << 20 bytes, which is 20 MB. A JSON-RPC error shows its own
  // message, and a fixed sentence if it has none.
  const std::vector<Case> cases = {
      {"500 on list", "tools/list", {.status = 500}, {}, "Ostravane answered HTTP 500."},
      {"500 on call", "tools/call", {.status = 500}, {}, "Ostravane answered HTTP 500."},
      {"401", "tools/call", {.status = 401}, {}, kRefusedAccess},
      {"404", "tools/call", {.status = 404}, {}, "Ostravane answered HTTP 404."},
      {"an empty body", "tools/call", {.empty_body = true}, {}, kUnreadable},
      {"a body past the bound", "tools/call", {.body_size = 20u << 20}, {}, kUnreadable},
      {"a JSON-RPC error",
       "",
       {},
       json{{"code", -32000}, {"message", "no such node"}},
       "no such node"},
      {"a JSON-RPC error without a message",
       "",
       {},
       json{{"code", -32000}},
       "Ostravane refused the request."},
  };
  for (const auto& c : cases) {
    // A new double for each case, so a fault set for one can't reach the next and the session is
    // number 1 again.
    ServiceDouble service;
    ApiRoutes routes{service};
    AuthRoutes auth{service, routes};
    McpRoutes mcp{service, auth};
    const auto bearer = auth.derive(std::nullopt);
    if (!c.method.empty()) mcp.fault(c.method, c.fault);
    if (c.rpc_error) {
      mcp.script_tool("search", {.text = {}, .is_error = false, .rpc_error = c.rpc_error});
    }
    AskMCP client(AskAccess{.mcp_url = QUrl(QString::fromStdString(service.base_url() + "/mcp")),
                            .token = bearer.secret,
                            .scope = {}},
                  &http);
    auto tools = client.tools();
    // A failed listing comes back as an error value, unlike a failed call. AskError marks it as an
    // answer of the service; AskPlatformError is what a refused address gives in the test below.
    // Without tools there is nothing to call, so the case ends here.
    if (c.method == "tools/list") {
      ASSERT_FALSE(tools.has_value()) << c.name;
      EXPECT_EQ(shown_text(tools.error()), c.text) << c.name;
      ASSERT_TRUE(std::holds_alternative<AskError>(tools.error())) << c.name;
      continue;
    }
    ASSERT_TRUE(tools.has_value()) << c.name;
    // A failed call isn't an error value but an ordinary result with is_error set, and its text
    // says what went wrong.
    auto result = client.call("search", {{"query", "x"}});
    EXPECT_TRUE(result.is_error) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    // The session stays as it was, and the client goes on.
    EXPECT_EQ(client.session_id(), "mcp-session-1") << c.name;
    // The failed call has used its id 3, so the next message would carry 4.
    EXPECT_EQ(client.next_id(), 3) << c.name;
  }
}

// The token goes only over https, or plain http to this machine: another
// address fails before a connection, and the double sees nothing.
TEST_F(AskMcpTest, TokenIsNeverSentInClearToAnotherMachine) {
  // Plain http to another host, this machine written as an IPv4-mapped IPv6 address, and a scheme
  // other than http. The second uses the port of the double, so a request let through could show
  // up in its log.
  for (const std::string& url :
       {std::string("http://files.example.com/mcp"),
        "http://[::ffff:127.0.0.1]:" + std::to_string(service.port()) + "/mcp",
        std::string("ftp://127.0.0.1/mcp")}) {
    AskMCP client(access(url), &http);
    auto tools = client.tools();
    ASSERT_FALSE(tools.has_value()) << url;
    // The failure is of the platform kind, as no service has answered.
    EXPECT_TRUE(std::holds_alternative<AskPlatformError>(tools.error())) << url;
    // Calling without a listing must fail as well, so that the check can't be passed by skipping
    // tools().
    auto result = client.call("search", json::object());
    EXPECT_TRUE(result.is_error);
  }
  // Not even initialize was sent, and it would have carried the token too.
  EXPECT_TRUE(calls().empty());
}

// ---- Limits ----------------------------------------------------------------

TEST_F(AskMcpTest, LongToolTextIsCutAtWholeCharacters) {
  mcp.check_session(false);
  // 45,000 characters, every tenth an emoji of several code points (a
  // woman at a computer: three code points, eleven bytes).
  const std::string emoji = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";
  // Every tenth character is the emoji, so a text of 40,000 ends exactly on one. It has 80,000
  // bytes and 48,000 code points, so a limit counted in either of those would cut it at a
  // different place, possibly within an emoji.
  const auto pattern = [&](std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += (i % 10 == 9) ? emoji : std::string("a");
    return s;
  };
  const std::string text = pattern(45000);
  // Makes sure that Qt counts the emoji as one character; otherwise the lengths in the cases below
  // would be wrong.
  ASSERT_EQ(characters(text), 45000u);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The limit applies to the text without the note. For 40,001 characters one "a" is dropped and
  // the ten bytes of the note are added, so the result is longer than the original.
  const std::vector<Case> cases = {
      {"45,000 cut to 40,000", text, pattern(40000) + "\n… (cut)"},
      {"40,000 kept", pattern(40000), pattern(40000)},
      {"40,001 cut", pattern(40001), pattern(40000) + "\n… (cut)"},
  };
  AskMCP client(access(), &http);
  for (const auto& c : cases) {
    mcp.script_tool("read_text", {.text = c.text});
    auto result = client.call("read_text", json::object());
    EXPECT_FALSE(result.is_error) << c.name;
    // The size is compared first because it gives a short message. The contents are compared
    // inside EXPECT_TRUE so that a mismatch doesn't print two texts of 80,000 bytes.
    EXPECT_EQ(result.text.size(), c.expected.size()) << c.name;
    EXPECT_TRUE(result.text == c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ostravane_app
