// The demo mode seen from a plain client: sign in with the e-mail code, the
// two spaces with their files, notifications and the shelf, and a file's
// bytes through a download ticket.

#include "ostravane_testing/demo.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "form_encoded.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "test_socket.hpp"

namespace ostravane_testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

// A plain HTTP client. An empty bearer sends no Authorization header; once set, each request
// carries it.
struct Client {
  std::uint16_t port;
  std::string bearer;

  // Opens a new connection per call and closes it on return, so calls share nothing but the port
  // and the bearer. A null body, the default, means a request without content.
  http::response<http::string_body> send(http::verb verb, const std::string& target,
                                         const json& body = nullptr) const {
    asio::io_context io;
    auto sock = connect_to(io, port);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
    if (!body.is_null()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body.dump();
    }
    // Comes after the body is set, as it derives Content-Length from it.
    req.prepare_payload();
    http::write(sock, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res;
  }
  // A bad status is recorded with its body and the test goes on. The parse doesn't throw either: a
  // body that isn't JSON comes back as a discarded value.
  json get(const std::string& target) const {
    auto res = send(http::verb::get, target);
    EXPECT_EQ(res.result_int(), 200u) << target << ": " << res.body();
    return json::parse(res.body(), nullptr, false);
  }
};

TEST(DemoTest, ASignedInAccountWithTwoSpacesOfFiles) {
  ServiceDouble service;
  Demo demo(service);
  Client client{service.port(), {}};

  // A wrong code first: it must be refused, and the sign-in that follows shows that the refusal
  // doesn't block the right one.
  auto wrong = client.send(http::verb::post, "/v1/auth/email/verify",
                           {{"email", Demo::kEmail},
                            {"code", "000000"},
                            {"device_name", "test"},
                            {"platform", "linux"}});
  EXPECT_EQ(wrong.result_int(), 400u);
  auto signed_in = client.send(http::verb::post, "/v1/auth/email/verify",
                               {{"email", Demo::kEmail},
                                {"code", AuthRoutes::kCode},
                                {"device_name", "test"},
                                {"platform", "linux"}});
  ASSERT_EQ(signed_in.result_int(), 200u) << signed_in.body();
  const json pair = json::parse(signed_in.body());
  EXPECT_EQ(pair["user"]["email"], Demo::kEmail);
  client.bearer = pair["access_token"];

  const json spaces = client.get("/v1/spaces");
  ASSERT_TRUE(spaces.contains("items")) << spaces.dump();
  ASSERT_EQ(spaces["items"].size(), 2u);
  std::map<std::string, json> by_name;
  for (const auto& s : spaces["items"]) by_name[s["name"]] = s;
  // Asserted before the lookups below, because operator[] on an absent name would add a null,
  // whose org_id reads as null and would let the personal check pass.
  ASSERT_TRUE(by_name.contains("My Space"));
  ASSERT_TRUE(by_name.contains("Design Team"));
  EXPECT_TRUE(by_name["My Space"]["org_id"].is_null());
  EXPECT_FALSE(by_name["Design Team"]["org_id"].is_null());

  // The personal space's files by name, with their types.
  const json snapshot = client.get("/v1/spaces/" + demo.personal_space() + "/snapshot");
  std::map<std::string, json> files;
  for (const auto& n : snapshot["nodes"]) files[n["name"]] = n;
  for (const char* name :
       {"Welcome.txt", "Roadmap.md", "Logo.png", "Quarterly report.pdf", "Projects", "Notes.md"}) {
    EXPECT_TRUE(files.contains(name)) << name;
  }
  EXPECT_EQ(files["Projects"]["kind"], "dir");

  // The team's journal holds the teammate's changes (the activity).
  const json journal = client.get("/v1/spaces/" + demo.team_space() + "/journal");
  bool by_teammate = false;
  for (const auto& e : journal["entries"]) {
    // Searches the whole entry as text, so the id counts in whatever field it stands.
    if (e.dump().find("usr_01J0DEM0M1RA00000000000000") != std::string::npos) by_teammate = true;
  }
  EXPECT_TRUE(by_teammate) << journal.dump();

  // The route refuses a request without a limit of 1 to 100 and an explicit unread; unread=false
  // lists read and unread alike.
  const json notifications = client.get("/v1/notifications?limit=50&unread=false");
  EXPECT_EQ(notifications["items"].size(), 2u) << notifications.dump();
  const json shelf = client.get("/v1/spaces/" + demo.team_space() + "/shelf");
  ASSERT_EQ(shelf["items"].size(), 1u);
  EXPECT_EQ(shelf["items"][0]["text"], "Review the new home page before Friday");

  // The PNG's bytes through a download ticket, and a real image.
  const json& logo = files["Logo.png"];
  // logo is const, where operator[] on an absent key is undefined, so the key is asserted first.
  ASSERT_TRUE(logo.contains("head_version_id")) << logo.dump();
  auto ticket =
      client.send(http::verb::post, "/v1/spaces/" + demo.personal_space() + "/download-tickets",
                  {{"version_id", logo["head_version_id"]}});
  ASSERT_EQ(ticket.result_int(), 200u) << ticket.body();
  const json t = json::parse(ticket.body());
  const std::string gw = t["blockgw_url"];
  // The ticket's URL is absolute and send() takes a path, so the base is checked and then cut off.
  const std::string prefix = "http://127.0.0.1:" + std::to_string(service.port());
  ASSERT_TRUE(gw.starts_with(prefix)) << gw;
  // This client has no bearer, so the ticket in the query must be enough by itself. It is encoded
  // so that its characters can't be read as query syntax.
  auto bytes = Client{service.port(), {}}.send(
      http::verb::get, gw.substr(prefix.size()) + "/files/" +
                           logo["head_version_id"].get<std::string>() +
                           "?t=" + form_encoded(t["ticket"].get<std::string>()));
  ASSERT_EQ(bytes.result_int(), 200u);
  // The same arguments must give the same bytes: width and height first, then the colour.
  EXPECT_EQ(bytes.body(), demo_files::png(64, 64, 47, 107, 255));
}

// What one device saves in the demo, another reads: the new version is
// listed and journaled, and its bytes come through a ticket.
TEST(DemoTest, ASavedFileIsWhatTheNextClientReads) {
  ServiceDouble service;
  Demo demo(service);
  Client client{service.port(), ApiRoutes::kAccessToken};
  const std::string at = "/v1/spaces/" + demo.personal_space();
  json welcome;
  const json snapshot = client.get(at + "/snapshot");
  for (const auto& n : snapshot["nodes"]) {
    if (n["name"] == "Welcome.txt") welcome = n;
  }
  ASSERT_TRUE(welcome.is_object());
  const std::string node = welcome["id"];
  // Taken before the save, so that after=seq below returns what the save added and nothing older.
  const std::uint64_t seq = client.get(at + "/journal")["last_seq"];

  const std::string bytes = "Edited on another device.\n";
  // The session is opened with the hash of the chunk to come; the upload below names the same hash
  // in its path.
  const json session = json::parse(
      client
          .send(http::verb::post, at + "/upload-sessions", {{"hashes", {Gateway::hash_hex(bytes)}}})
          .body());
  // The gateway's URL as the ticket gives it, without the double's base.
  const std::string base = "http://127.0.0.1:" + std::to_string(service.port());
  const std::string gw = session["blockgw_url"].get<std::string>().substr(base.size());
  const std::string upload = gw + "/chunks/" + Gateway::hash_hex(bytes) +
                             "?t=" + form_encoded(session["ticket"].get<std::string>());
  {
    // Done by hand because Client sends JSON bodies, while a chunk is raw bytes.
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), service.port()});
    http::request<http::string_body> put{http::verb::put, upload, 11};
    put.set(http::field::host, "127.0.0.1");
    put.body() = bytes;
    put.prepare_payload();
    http::write(sock, put);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    ASSERT_EQ(res.result_int(), 201u) << res.body();
  }
  // One chunk covers the whole file: offset 0 and len 26, equal to size. The extra braces make
  // chunks an array holding one object; with a pair fewer it would be a plain object.
  const json manifest = {
      {"algo", "fastcdc-v1"},
      {"size", bytes.size()},
      {"chunks", {{{"hash", Gateway::hash_hex(bytes)}, {"offset", 0}, {"len", bytes.size()}}}}};
  auto committed =
      client.send(http::verb::post, at + "/nodes/" + node + "/versions",
                  {{"manifest", manifest}, {"base_version_id", welcome["head_version_id"]}});
  ASSERT_EQ(committed.result_int(), 200u) << committed.body();
  const std::string version = json::parse(committed.body())["version"]["id"];

  const json versions = client.get(at + "/nodes/" + node + "/versions");
  // Two versions with the new one at index 1, so the list runs oldest first.
  ASSERT_EQ(versions["items"].size(), 2u) << versions.dump();
  EXPECT_EQ(versions["items"][1]["id"], version);
  const json journal = client.get(at + "/journal?after=" + std::to_string(seq));
  // A single entry means that the commit is journaled and the chunk upload isn't.
  ASSERT_EQ(journal["entries"].size(), 1u) << journal.dump();
  EXPECT_EQ(journal["entries"][0]["op"], "version.created");
  EXPECT_EQ(journal["entries"][0]["node"]["head_version_id"], version);

  auto ticket = client.send(http::verb::post, at + "/download-tickets", {{"version_id", version}});
  ASSERT_EQ(ticket.result_int(), 200u) << ticket.body();
  const json t = json::parse(ticket.body());
  auto read = Client{service.port(), {}}.send(
      http::verb::get,
      gw + "/files/" + version + "?t=" + form_encoded(t["ticket"].get<std::string>()));
  ASSERT_EQ(read.result_int(), 200u);
  EXPECT_EQ(read.body(), bytes);
  EXPECT_TRUE(demo.disagreements().empty()) << ::testing::PrintToString(demo.disagreements());
}

TEST(DemoTest, GeneratedFilesAreWellFormed) {
  // The PNG as ImageMagick reads it, when it is installed.
  const std::string png = demo_files::png(300, 250, 1, 2, 3);  // more than one stored block
  const std::string path = ::testing::TempDir() + "/demo.png";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // identify reads it.
  std::ofstream(path, std::ios::binary) << png;
  if (FILE* identify =
          ::popen(("identify -format '%w %h %[pixel:p{5,5}]' " + path + " 2>&1").c_str(), "r")) {
    char out[256] = {};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, identify);
    const int status = ::pclose(identify);
    // A non-zero status, as the shell gives when the tool isn't installed, skips the check.
    if (status == 0) {
      EXPECT_EQ(std::string(out, n), "300 250 srgb(1,2,3)");
    }
  }
  // Parentheses delimit strings in PDF, so the title is expected without them.
  const std::string pdf = demo_files::pdf("Report (draft)");
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  EXPECT_NE(pdf.find("(Report draft) Tj"), std::string::npos);
  // startxref points at the table, and each entry at its object.
  const auto at = pdf.rfind("startxref\n");
  // "startxref" and its newline are 10 characters; stoul stops at the end of the number.
  const std::size_t xref = std::stoul(pdf.substr(at + 10));
  ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  for (int i = 1; i <= 5; ++i) {
    // The "xref" line takes 5 bytes and a subsection line such as "0 6" takes 4, which gives the
    // 9. Entries are 20 bytes long and entry 0 is the free one, so object 1 is at xref + 29. The
    // first 10 digits of an entry are the offset.
    const std::size_t offset = std::stoul(pdf.substr(xref + 9 + 20 * i, 10));
    EXPECT_EQ(pdf.compare(offset, 8, std::to_string(i) + " 0 obj\n"), 0) << i;
  }
}

}  // namespace
}  // namespace ostravane_testing
