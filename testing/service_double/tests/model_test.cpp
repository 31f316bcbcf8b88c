// The double's one model seen from a plain client: what the REST routes
// write is what the snapshot, journal, versions, realtime and gateway
// routes give; node ids stay unique; the check over the model; and an
// upload that waits for "100 Continue".

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "form_encoded.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "test_socket.hpp"

namespace ostravane_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// One kept-alive connection, signed in as the double's session.
struct KeptClient {
  explicit KeptClient(std::uint16_t port) : sock(connect_to(io, port)) {}

  http::response<http::string_body> send(
      http::verb verb, const std::string& target, const std::string& body = {},
      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + ApiRoutes::kAccessToken);
    for (const auto& [k, v] : headers) req.set(k, v);
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(sock, req);
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res;
  }
  // The JSON answer, which must have `status`.
  json call(http::verb verb, const std::string& target, const json& body = nullptr,
            unsigned status = 200, const std::vector<std::pair<std::string, std::string>>& h = {}) {
    auto res = send(verb, target, body.is_null() ? std::string() : body.dump(), h);
    EXPECT_EQ(res.result_int(), status) << target << ": " << res.body();
    return json::parse(res.body(), nullptr, false);
  }

  asio::io_context io;
  tcp::socket sock;
  beast::flat_buffer buf;
};

// The realtime socket's frames as a client receives them.
struct Realtime {
  explicit Realtime(std::uint16_t port) : ws(connect_to(io, port)) {
    ws.handshake("127.0.0.1", "/v1/ws");
  }
  json next() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) return nullptr;
    return json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
  }

  asio::io_context io;
  websocket::stream<tcp::socket> ws;
};

// Route tables made and let go before the double stops: their handlers
// keep what they read, and answer as before.
TEST(RouteTables, HandlersOutliveTheTablesThatMadeThem) {
  ServiceDouble service;
  std::string space;
  {
    ApiRoutes api{service};
    SpaceModel model{service, api};
    AccountRoutes account{service, api, model};
    Gateway gateway{service, api};
    space = model.add_space("Film");
  }
  KeptClient client{service.port()};
  // The space model's list, the account's plan and the gateway's upload
  // session, each behind the bearer check of the routes let go.
  const json spaces = client.call(http::verb::get, "/v1/spaces");
  ASSERT_TRUE(spaces.dump().find(space) != std::string::npos) << spaces.dump();
  const json plan = client.call(http::verb::get, "/v1/spaces/" + space + "/plan");
  EXPECT_TRUE(plan.is_object()) << plan.dump();
  const json session = client.call(http::verb::post, "/v1/spaces/" + space + "/upload-sessions",
                                   {{"hashes", {Gateway::hash_hex("bytes")}}});
  EXPECT_TRUE(session.contains("ticket")) << session.dump();
}

class ModelTest : public ::testing::Test {
 protected:
  ServiceDouble service;
  ApiRoutes api{service};
  SpaceModel model{service, api};
  AccountRoutes account{service, api, model};
  Gateway gateway{service, api};
  const std::string space = model.add_space("Film");
  const std::string root = model.root(space);
  const std::string at = "/v1/spaces/" + space;
  KeptClient client{service.port()};

  std::string create(const std::string& parent, const std::string& name,
                     const std::string& kind = "file") {
    auto made = client.call(http::verb::post, at + "/nodes",
                            {{"parent_id", parent}, {"name", name}, {"kind", kind}}, 201);
    return made.value("id", "");
  }
  // `bytes` uploaded as one chunk and committed on `base`; the commit's answer.
  json commit(const std::string& node, const std::string& bytes, const json& base) {
    const std::string hash = Gateway::hash_hex(bytes);
    const json session =
        client.call(http::verb::post, at + "/upload-sessions", {{"hashes", {hash}}});
    auto put =
        client.send(http::verb::put,
                    "/blockgw/chunks/" + hash + "?t=" + form_encoded(session["ticket"]), bytes);
    EXPECT_EQ(put.result_int(), 201u) << put.body();
    const json manifest = {{"algo", "fastcdc-v1"},
                           {"size", bytes.size()},
                           {"chunks", {{{"hash", hash}, {"offset", 0}, {"len", bytes.size()}}}}};
    return client.call(http::verb::post, at + "/nodes/" + node + "/versions",
                       {{"manifest", manifest}, {"base_version_id", base}});
  }
  // The version's bytes as another device downloads them: a ticket, then
  // each chunk of its manifest.
  std::string download(const std::string& version) {
    KeptClient other{service.port()};
    const json t =
        other.call(http::verb::post, at + "/download-tickets", {{"version_id", version}});
    std::string bytes;
    for (const auto& c : t["manifest"]["chunks"]) {
      auto got = other.send(http::verb::get, "/blockgw/chunks/" + c["hash"].get<std::string>() +
                                                 "?t=" + form_encoded(t["ticket"]));
      EXPECT_EQ(got.result_int(), 200u) << got.body();
      bytes += got.body();
    }
    return bytes;
  }
  std::map<std::string, json> snapshot() {
    std::map<std::string, json> by_name;
    const json page = client.call(http::verb::get, at + "/snapshot");
    for (const auto& n : page["nodes"]) {
      by_name[n["name"]] = n;
    }
    return by_name;
  }
};

TEST_F(ModelTest, RestWritesAreJournaledSignalledAndServedToEveryRoute) {
  Realtime realtime(service.port());
  ASSERT_TRUE(service.wait_for_ws_open(1));

  const std::string cuts = create(root, "Cuts", "dir");
  const std::string file = create(root, "take.txt");
  const json first = commit(file, "first take", nullptr);
  const std::string v1 = first["version"]["id"];
  client.call(http::verb::patch, at + "/nodes/" + file, {{"name", "take 2.txt"}});
  client.call(http::verb::patch, at + "/nodes/" + file, {{"parent_id", cuts}});
  const json second = commit(file, "second take, longer", v1);
  const std::string v2 = second["version"]["id"];
  EXPECT_TRUE(second["superseded"].is_null());
  EXPECT_TRUE(model.disagreements().empty()) << ::testing::PrintToString(model.disagreements());

  // Snapshot: the file as it stands now, where it was moved.
  auto nodes = snapshot();
  ASSERT_TRUE(nodes.contains("take 2.txt"));
  EXPECT_EQ(nodes["take 2.txt"]["parent_id"], cuts);
  EXPECT_EQ(nodes["take 2.txt"]["head_version_id"], v2);
  EXPECT_EQ(nodes["take 2.txt"]["size"], 19);
  // Versions: both commits, in order, whichever route lists them.
  const json versions = client.call(http::verb::get, at + "/nodes/" + file + "/versions");
  ASSERT_EQ(versions["items"].size(), 2u) << versions.dump();
  EXPECT_EQ(versions["items"][0]["id"], v1);
  EXPECT_EQ(versions["items"][1]["id"], v2);
  EXPECT_EQ(versions["items"][1]["seq"], 2);
  // Each committed version downloads by ticket, from another connection.
  EXPECT_EQ(download(v1), "first take");
  EXPECT_EQ(download(v2), "second take, longer");

  client.call(http::verb::delete_, at + "/nodes/" + cuts);
  EXPECT_EQ(snapshot().size(), 1u) << "the root alone is left";

  const std::vector<std::string> ops = {"node.created", "node.created", "version.created",
                                        "node.renamed", "node.moved",   "version.created",
                                        "node.deleted"};
  const json journal = client.call(http::verb::get, at + "/journal?after=0&limit=100");
  std::vector<std::string> got;
  for (const auto& e : journal["entries"]) got.push_back(e["op"]);
  EXPECT_EQ(got, ops);
  EXPECT_EQ(journal["last_seq"], ops.size());
  EXPECT_EQ(journal["entries"][5]["version_id"], v2);
  const json spaces = client.call(http::verb::get, "/v1/spaces");
  EXPECT_EQ(spaces["items"][0]["journal_seq"], ops.size());
  // One signal per change, with the seq it made.
  for (std::size_t seq = 1; seq <= ops.size(); ++seq) {
    const json frame = realtime.next();
    EXPECT_EQ(frame, (json{{"type", "journal"}, {"space_id", space}, {"seq", seq}}));
  }
  EXPECT_TRUE(model.disagreements().empty()) << ::testing::PrintToString(model.disagreements());
}

TEST_F(ModelTest, TheLaterOfTwoSavesOnOneBaseIsToldWhatItSuperseded) {
  const std::string file = create(root, "notes.txt");
  const std::string base = commit(file, "base", nullptr)["version"]["id"];
  const json a = commit(file, "from A", base);
  const json b = commit(file, "from B", base);
  EXPECT_TRUE(a["superseded"].is_null());
  EXPECT_EQ(b["superseded"]["version_id"], a["version"]["id"]);
  const json versions = client.call(http::verb::get, at + "/nodes/" + file + "/versions");
  ASSERT_EQ(versions["items"].size(), 3u);
  EXPECT_EQ(versions["items"][2]["superseded_version_id"], a["version"]["id"]);
  EXPECT_EQ(download(a["version"]["id"]), "from A");
  // A restore through the account routes is a version like the others.
  const json restored = client.call(
      http::verb::post, at + "/versions/" + a["version"]["id"].get<std::string>() + "/restore");
  EXPECT_EQ(restored["node"]["head_version_id"], restored["version"]["id"]);
  EXPECT_EQ(download(restored["version"]["id"]), "from A");
  EXPECT_TRUE(model.disagreements().empty()) << ::testing::PrintToString(model.disagreements());
}

TEST_F(ModelTest, TheCheckNamesWhatDisagrees) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> change;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"a rename the journal never heard of",
       [&](const std::string& f) { api.edit_node(f, [](json& n) { n["name"] = "elsewhere"; }); },
       "the journal gives name \"a.txt\""},
      {"a node that appears without an entry",
       [&](const std::string& f) {
         json n = api.node(f);
         n["id"] = "nod_01HZY3J5W6ZZZZZZZZZZZZZZZZ";
         api.put_node(n);
       },
       "is in the snapshot but not in the journal"},
      {"a head that no versions list holds",
       [&](const std::string& f) {
         api.edit_node(f, [](json& n) { n["head_version_id"] = "ver_01HZY3J5W6ZZZZZZZZZZZZZZZZ"; });
         model.touch(space, f, "version.created");
       },
       "but its versions list ends at"},
      {"a node gone without an entry",
       [&](const std::string& f) { api.edit_node(f, [](json& n) { n["deleted"] = true; }); },
       "is live in the journal but not in the snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = create(root, "a.txt");
    commit(file, "bytes", nullptr);
    ASSERT_TRUE(model.disagreements().empty()) << ::testing::PrintToString(model.disagreements());
    c.change(file);
    const auto found = model.disagreements();
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found.front().find(c.reported), std::string::npos) << found.front();
    // The next case starts from a space that agrees again: whatever is
    // there goes, journaled.
    model.remove(space, file);
    for (const auto& [name, n] : snapshot()) {
      if (n["id"] != root) model.remove(space, n["id"]);
    }
  }
}

// More creations than four digits hold, over one connection: every id
// differs and has the service's shape.
// The search's table by query and type, the limit, and one query's answer
// held on a gate while others go through.
TEST_F(ModelTest, SearchAnswersByQueryAndTypeAndOneQueryCanWait) {
  auto item = [](const std::string& id) {
    return json{{"node", {{"id", id}}},
                {"space_name", "Film"},
                {"folder", ""},
                {"matched", {"name"}},
                {"moments", json::array()}};
  };
  account.set_hits(json::array({item("fixed")}));
  account.set_hits_for("red car", "", json::array({item("b"), item("c")}));
  account.set_hits_for("red car", "video", json::array({item("c")}));
  account.set_hits_for("caf\xC3\xA9 & co", "", json::array({item("e")}));
  struct Case {
    std::string target;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"/v1/search?q=red+car&limit=50", {"b", "c"}},
      {"/v1/search?q=red%20car&limit=50&type=video", {"c"}},
      {"/v1/search?q=red+car&limit=1", {"b"}},
      {"/v1/search?q=red+car&limit=50&type=image", {"fixed"}},
      {"/v1/search?q=caf%C3%A9+%26+co&limit=50", {"e"}},
      {"/v1/search?q=other&limit=50", {"fixed"}},
  };
  for (const auto& c : cases) {
    const json answer = client.call(http::verb::get, c.target);
    std::vector<std::string> ids;
    for (const auto& i : answer["items"]) ids.push_back(i["node"]["id"]);
    EXPECT_EQ(ids, c.ids) << c.target;
  }

  account.hold_search("slow", "search");
  const std::size_t before = service.requests().size();
  json held;
  std::thread waiting([&] {
    KeptClient other{service.port()};
    held = other.call(http::verb::get, "/v1/search?q=slow&limit=50");
  });
  ASSERT_TRUE(service.wait_for_request(before + 1));
  // Another query is answered meanwhile.
  EXPECT_EQ(client.call(http::verb::get, "/v1/search?q=red+car&limit=50")["items"].size(), 2u);
  EXPECT_FALSE(service.requests()[before].replied);
  service.open_gate("search");
  waiting.join();
  EXPECT_EQ(held["items"][0]["node"]["id"], "fixed");
}

// The routes once made their own node ids, which repeated from the 10,001st
// creation on: the test makes that many. Each batch of requests goes out
// in one write on the kept-alive connection and its answers are read
// after, so that the client and the double work at once instead of taking
// turns for every request.
TEST_F(ModelTest, NodeIdsNeverRepeat) {
  const auto in_shape = [](const std::string& id) {
    static constexpr std::string_view kDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    return id.size() == 30 && id.starts_with("nod_") &&
           id.find_first_not_of(kDigits, 4) == std::string::npos;
  };
  constexpr int kCreations = 10'001;
  constexpr int kBatch = 100;
  const std::string head = "POST /v1/spaces/" + sample::kSpace +
                           "/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           ApiRoutes::kAccessToken +
                           "\r\nContent-Type: application/json\r\nContent-Length: ";
  std::set<std::string> ids;
  for (int first = 0; first < kCreations; first += kBatch) {
    const int end = std::min(kCreations, first + kBatch);
    std::string batch;
    for (int i = first; i < end; ++i) {
      const std::string body = json{
          {"parent_id", sample::kRoot},
          {"name", "n" + std::to_string(i)},
          {"kind", "file"}}.dump();
      batch += head + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    asio::write(client.sock, asio::buffer(batch));
    for (int i = first; i < end; ++i) {
      http::response<http::string_body> res;
      http::read(client.sock, client.buf, res);
      ASSERT_EQ(res.result_int(), 201u) << res.body();
      const std::string id = json::parse(res.body())["id"];
      ASSERT_TRUE(in_shape(id)) << id;
      ASSERT_TRUE(ids.insert(id).second) << "creation " << i << " repeats " << id;
    }
  }
}

// curl -T sends "Expect: 100-continue" and waits for the interim answer
// before its body: the double gives it at once.
TEST_F(ModelTest, AnUploadThatExpectsContinueIsAnsweredBeforeItsBody) {
  const std::string bytes = "chunk bytes";
  const std::string hash = Gateway::hash_hex(bytes);
  const std::string ticket = gateway.issue_ticket();
  asio::io_context io;
  auto sock = connect_to(io, service.port());
  const std::string head =
      "PUT /blockgw/chunks/" + hash + "?t=" + form_encoded(ticket) +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(bytes.size()) +
      "\r\nExpect: 100-continue\r\n\r\n";
  asio::write(sock, asio::buffer(head));
  std::string interim;
  boost::system::error_code ec;
  const std::size_t n = asio::read_until(sock, asio::dynamic_buffer(interim), "\r\n\r\n", ec);
  ASSERT_FALSE(ec) << "no interim answer: " << ec.message();
  EXPECT_TRUE(interim.substr(0, n).starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
  interim.erase(0, n);

  asio::write(sock, asio::buffer(bytes));
  beast::flat_buffer buf;
  buf.commit(asio::buffer_copy(buf.prepare(interim.size()), asio::buffer(interim)));
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  EXPECT_EQ(res.result_int(), 201u) << res.body();
  EXPECT_EQ(gateway.chunk(hash), bytes);
}

}  // namespace
}  // namespace ostravane_testing
