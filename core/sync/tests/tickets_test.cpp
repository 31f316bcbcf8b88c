// The engine's ticket providers against the service double: what each
// sends, what it keeps, and a chunk source renewing through one.

#include "ostravane_sync/tickets.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_blockclient/chunk_source.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_sync {
namespace {

using ostravane_apiclient::ApiClient;
using ostravane_apiclient::MemoryTokenStore;
using ostravane_apiclient::StoredTokens;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Gateway;
using ostravane_testing::ServiceDouble;
using ostravane_types::CoreError;
namespace id = ostravane_types::id;
namespace sample = ostravane_testing::sample;

// The members depend on their order of declaration: the routes and the gateway need the service,
// the client needs the runtime, the service's address and the token store, and hex needs both the
// gateway and bytes.
class ProviderTest : public ::testing::Test {
 protected:
  ServiceDouble service;
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  ostravane_runtime::Runtime rt;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  ApiClient api{rt, service.base_url(), store};
  id::SpaceId space = id::SpaceId::from_str(sample::kSpace).value();
  id::VersionId version = id::VersionId::from_str(sample::kVersion).value();
  id::NodeId node = id::NodeId::from_str(sample::kNode).value();
  std::string bytes = std::string(5000, 'v');
  std::string hex = gateway.store(bytes);

  // The client already exists when this body runs. It shares the store, so tokens saved here are
  // still the ones it finds.
  ProviderTest() {
    StoredTokens tokens;
    tokens.access_token = ApiRoutes::kAccessToken;
    tokens.refresh_token = ApiRoutes::kRefreshToken;
    // An expiry in the future spares the client a token refresh, which would otherwise add a
    // request to those the tests inspect.
    tokens.access_expires_at = ostravane_apiclient::now() + 3600;
    tokens.user.id = id::UserId::from_str(sample::kUser).value();
    tokens.device_id = id::DeviceId::from_str(sample::kDevice).value();
    store->save(tokens);
    // The version and its thumbnail are both made of the same single chunk of 5000 bytes.
    gateway.add_version(sample::kSpace, sample::kVersion, gateway.manifest_of({hex}));
    gateway.add_rendition(sample::kSpace, sample::kVersion, "thumb", gateway.manifest_of({hex}));
  }

  // Runs the provider's coroutine to its end on the runtime and blocks the test meanwhile, so a
  // reference to the provider is enough.
  Result<BlockTicket> renew(TicketProvider& p) { return rt.block_on(p.renew()); }
};

TEST_F(ProviderTest, EachProviderSendsItsRequestAndKeepsTicketAndGatewayUrl) {
  struct Row {
    const char* name;
    std::shared_ptr<TicketProvider> provider;
    std::string path;
    // Null stands for a request without any body, as the incoming provider sends it.
    nlohmann::json body;
  };
  const std::string base = "/v1/spaces/" + sample::kSpace;
  // The fixture registers no incoming content, and without it the last row would get NotFound.
  gateway.set_incoming(sample::kSpace, sample::kNode, gateway.manifest_of({hex}));
  const Row rows[] = {
      {"upload",
       provider(api, space, std::nullopt),
       base + "/upload-sessions",
       {{"hashes", nlohmann::json::array()}}},
      {"version",
       provider(api, space, version),
       base + "/download-tickets",
       {{"version_id", sample::kVersion}}},
      {"rendition",
       rendition_provider(api, space, version, "thumb"),
       base + "/download-tickets",
       {{"rendition", "thumb"}, {"version_id", sample::kVersion}}},
      {"incoming", std::make_shared<IncomingTicketProvider>(api, space, node),
       base + "/nodes/" + sample::kNode + "/incoming/download-ticket", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Counted before the renewal, so that the check below proves one ticket per call and not
    // merely that some exist.
    auto issued = gateway.tickets_issued();
    auto ticket = renew(*row.provider);
    ASSERT_TRUE(ticket) << ticket.error();
    EXPECT_EQ(ticket->url, gateway.url());
    EXPECT_EQ(gateway.tickets_issued(), issued + 1);
    auto sent = service.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, row.path);
    if (row.body.is_null()) {
      EXPECT_TRUE(sent.body.empty()) << sent.body;
    } else {
      // Compared as text, which works because nlohmann::json keeps object keys sorted: "rendition"
      // comes before "version_id" in both.
      EXPECT_EQ(sent.body, row.body.dump());  // exactly these keys: no "stream"
    }
    // Each renewal asks anew.
    auto again = renew(*row.provider);
    ASSERT_TRUE(again);
    // A provider that handed out its previous ticket again would fail here.
    EXPECT_NE(again->ticket, ticket->ticket);
  }
}

TEST_F(ProviderTest, WhatTheServiceDoesNotHaveIsNotFound) {
  // Nothing was set as incoming for this node in this test, so the service has nothing to issue a
  // ticket for.
  auto incoming = std::make_shared<IncomingTicketProvider>(api, space, node);
  auto none = renew(*incoming);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), CoreError::Kind::NotFound);
  // The fixture adds only the "thumb" rendition, so the version exists but this rendition of it
  // does not.
  auto unknown = rendition_provider(api, space, version, "proxy");
  auto missing = renew(*unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  // A failing service has to stay distinct from a missing item: one 503 gives Server, not
  // NotFound.
  gateway.fail_route(Gateway::Route::DownloadTickets, 503, 1);
  auto failed = renew(*provider(api, space, version));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Server);
}

TEST_F(ProviderTest, AChunkSourceRenewsAnExpiredTicketThroughTheService) {
  ostravane_blockclient::BlockClient client(rt);
  auto first = renew(*provider(api, space, version)).value();
  // The source starts with the ticket already fetched and gets a provider of its own for when that
  // ticket is refused.
  auto source = client.chunk_source(first, provider(api, space, version));
  // Expires the ticket after the source has taken it, so the first read is turned away and must
  // renew.
  gateway.expire_tickets();
  ostravane_types::manifest::ChunkRef chunk{ostravane_types::hash::ChunkHash::of(bytes), 0,
                                            static_cast<std::uint32_t>(bytes.size())};
  // The end is exclusive: 1000 to 1010 gives 10 bytes, matching substr(1000, 10).
  auto got = rt.block_on(source->get_slice(chunk, 1000, 1010));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(got->begin(), got->end()), bytes.substr(1000, 10));
  // One ticket was fetched by hand and one by the source. The two GETs are the refused read and
  // its repeat with the new ticket.
  EXPECT_EQ(gateway.route_calls(Gateway::Route::DownloadTickets), 2u);
  EXPECT_EQ(gateway.count("GET"), 2u);
}

}  // namespace
}  // namespace ostravane_sync

namespace ostravane_sync {
namespace {

// GET `url` with plain libcurl: the status, the body and the Content-Range.
struct Fetched {
  // Must stay a long, because libcurl writes the response code through a pointer to that type.
  long status = 0;
  std::string body;
  std::string content_range;
};

Fetched curl_get(const std::string& url, const std::string& range = {}) {
  Fetched f;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
  // The body may come in several pieces, so each is appended, and returning fewer than n bytes
  // would make libcurl abort the transfer.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, n);
        return n;
      });
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &f.content_range);
  curl_easy_setopt(
      h, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* out) {
        // Header data is not null-terminated, so the string is built from its length.
        std::string line(p, n);
        if (line.rfind("Content-Range: ", 0) == 0)
          *static_cast<std::string*>(out) = line.substr(15, line.find_last_not_of("\r\n") - 14);
        return n;
      });
  // A 404 or 416 still counts as a completed transfer here, so this catches only transport
  // failures and the callers check the status.
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(h);
  return f;
}

// The gateway's "files" route serves what a download ticket was issued
// for, whole or by Range, and only to that ticket and version.
TEST_F(ProviderTest, TheFilesRouteServesTheTicketsVersionWholeAndByRange) {
  // 3003 bytes, which with the 5000 of the first chunk make the 8003 seen in the ranges below.
  std::string second = std::string(3000, 'w') + "end";
  // Registers the fixture's version again, now with two chunks, before the ticket is requested.
  gateway.add_version(sample::kSpace, sample::kVersion,
                      gateway.manifest_of({hex, gateway.store(second)}));
  auto ticket = renew(*provider(api, space, version));
  ASSERT_TRUE(ticket) << ticket.error();
  // The ticket goes into a query string and may hold characters with a meaning there. A length of
  // 0 lets libcurl measure the string, and the result is libcurl's to free once it has been copied
  // into the url.
  char* escaped = curl_easy_escape(nullptr, ticket->ticket.c_str(), 0);
  std::string url = gateway.url() + "/files/" + sample::kVersion + "?t=" + escaped;
  curl_free(escaped);
  const std::string all = bytes + second;

  auto whole = curl_get(url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, all);

  // Range ends are inclusive, so "4998-5001" is four bytes, two from each side of the chunk border
  // at 5000. An end past the file is cut to 8002, while a start at 8003 is one past the last byte
  // and gives 416 with only the total size.
  struct Row {
    const char* range;
    long status;
    std::string body;
    std::string content_range;
  } rows[] = {
      {"4998-5001", 206, all.substr(4998, 4), "bytes 4998-5001/8003"},
      {"8000-", 206, "end", "bytes 8000-8002/8003"},
      {"0-99999", 206, all, "bytes 0-8002/8003"},
      {"8003-", 416, "", "bytes */8003"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.range);
    auto got = curl_get(url, row.range);
    EXPECT_EQ(got.status, row.status);
    // The text sent along with a 416 is left open; its status and Content-Range are still checked.
    if (row.status == 206) {
      EXPECT_EQ(got.body, row.body);
    }
    EXPECT_EQ(got.content_range, row.content_range);
  }

  // Another version with this ticket, or an unknown ticket, gets nothing.
  EXPECT_EQ(curl_get(gateway.url() + "/files/" + sample::kVersion +
                     "x?t=" + url.substr(url.find("?t=") + 3))
                .status,
            404);
  // An unknown ticket is answered with 401, whereas a good ticket used for another version gets
  // the 404 above.
  EXPECT_EQ(curl_get(gateway.url() + "/files/" + sample::kVersion + "?t=nope").status, 401);
}

}  // namespace
}  // namespace ostravane_sync
