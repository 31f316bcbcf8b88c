// The redirect decision and URL redaction (url.hpp).

#include "ostravane_http/url.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostravane_http {
namespace {

using ostravane_types::CoreError;

// Checks how follow_redirect builds the next request from a status and a Location, and what
// redact_urls leaves of the URLs inside a text. The redirect test runs one POST through a table of
// accepted and refused targets, then tries PUT, DELETE and HEAD, whose method or lack of a body
// changes the outcome. The redaction test compares whole strings, so the text around a URL counts
// too.
TEST(FollowRedirect, AppliesTheRedirectPolicy) {
  Request post{.method = Method::Post,
               .url = "https://api.example/v1/a/b?t=1",
               .headers = {{"Authorization", "Bearer x"},
                           {"Content-Type", "application/json"},
                           {"Cookie", "c=1"},
                           {"X-Other", "y"}},
               .body = "{}"};
  struct Case {
    std::uint16_t status;
    std::string location;
    std::string url;  // empty: refused
    Method method;
    bool credentials;
    bool body;
  };
  // The relative row resolves against the directory /v1/a/ of the request's path: ".." climbs to
  // /v1/, and the later "./" stays as written. The row with API.example:443 keeps its credentials,
  // so host case and the default https port make no new origin, while port 8443 does.
  for (const auto& c : std::vector<Case>{
           {307, "/v1/c", "https://api.example/v1/c", Method::Post, true, true},
           {308, "../x/./y", "https://api.example/v1/x/./y", Method::Post, true, true},
           {302, "https://API.example:443/v1/d", "https://API.example:443/v1/d", Method::Get, true,
            false},
           {303, "https://other.example/v1/e", "https://other.example/v1/e", Method::Get, false,
            false},
           // Another origin keeps no credentials, and gets no body at all.
           {302, "https://other.example/v1/f", "https://other.example/v1/f", Method::Get, false,
            false},
           {307, "https://api.example:8443/v1/f", "", Method::Post, false, false},
           {308, "https://other.example/v1/f", "", Method::Post, false, false},
           {301, "http://api.example/v1/g", "", Method::Post, false, false},
           {307, "ftp://api.example/v1/h", "", Method::Post, false, false},
       }) {
    SCOPED_TRACE(c.location);
    auto next = follow_redirect(post, c.status, c.location);
    // The method, credentials and body columns of a refused row are never read, because this
    // branch ends with continue.
    if (c.url.empty()) {
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error().kind(), CoreError::Kind::Network);
      // The request's own query holds t=1, so finding it here would mean the error text leaks the
      // query.
      EXPECT_EQ(next.error().message().find("t=1"), std::string::npos) << next.error();
      continue;
    }
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->url, c.url);
    EXPECT_EQ(next->method, c.method);
    auto has = [&](std::string_view name) {
      for (const auto& h : next->headers) {
        if (h.name == name) return true;
      }
      return false;
    };
    EXPECT_EQ(has("Authorization"), c.credentials);
    EXPECT_EQ(has("Cookie"), c.credentials);
    EXPECT_TRUE(has("X-Other"));
    EXPECT_EQ(next->body.has_value(), c.body);
    // Content-Type describes the body, so it must go when the body goes, even where the
    // credentials stay, as in the 302 to the same origin.
    EXPECT_EQ(has("Content-Type"), c.body);
  }
  // A body that a 301 or 302 keeps (any method but POST) stays with its
  // origin too; without a body the request moves on.
  Request put = post;
  put.method = Method::Put;
  EXPECT_FALSE(follow_redirect(put, 301, "https://other.example/v1/i").has_value());
  EXPECT_TRUE(follow_redirect(put, 301, "/v1/i").has_value());
  // No body is set here, so the 308 to another origin that refused the POST is followed, and
  // DELETE is kept.
  Request del{.method = Method::Delete, .url = post.url, .headers = post.headers};
  auto moved = follow_redirect(del, 308, "https://other.example/v1/j");
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->method, Method::Delete);

  // http may go on to https; HEAD stays HEAD after a 303.
  Request head{.method = Method::Head, .url = "http://api.example/v1/a"};
  auto up = follow_redirect(head, 303, "https://api.example/v1/b");
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->method, Method::Head);
}

TEST(RedactUrls, DropsQueriesAndFragments) {
  struct Case {
    std::string in, out;
  };
  // Punctuation that ends a URL belongs to the sentence and survives the cut: "?token=abc:" leaves
  // ":", and "?c=d#e)" leaves ")".
  for (const auto& c : std::vector<Case>{
           {"plain text", "plain text"},
           {"error sending request to https://h/v1/x?token=abc: refused",
            "error sending request to https://h/v1/x: refused"},
           {"see https://h/a?k=v, then https://h/b?k=v.", "see https://h/a, then https://h/b."},
           {"http://h:8080/p?q=1;", "http://h:8080/p;"},
           {"(http://a/b?c=d#e) and ws://x/y#frag", "(http://a/b) and ws://x/y"},
           {"https://h/p", "https://h/p"},
       }) {
    EXPECT_EQ(redact_urls(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace ostravane_http
