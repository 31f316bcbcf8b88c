/*
 * Checks the texts and kinds of CoreError. One table pairs named constructors with the text they
 * must print, another pairs an HTTP status and optional response body with the kind and text made
 * from them. Both ways of printing, to_string and the stream operator, are held to the same text.
 * The last test passes an error through Result, as a return value instead of an exception.
 */
#include "ostravane_types/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace {
using ostravane_types::error::CoreError;
using ostravane_types::error::ErrorBody;
using ostravane_types::error::IoError;
using Kind = CoreError::Kind;

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError e;
    std::string text;
  };
  // The exact texts count, separators included. "{}%s" must come out unchanged, so a message may
  // not be used as a format string. ENOENT gives the system's wording followed by its number.
  const Case cases[] = {
      {CoreError::not_signed_in(), "not signed in"},
      {CoreError::unauthorized("expired"), "unauthorized: expired"},
      {CoreError::not_found("no such node"), "not found: no such node"},
      {CoreError::permission_denied("viewer"), "permission denied: viewer"},
      {CoreError::conflict("head moved"), "conflict: head moved"},
      {CoreError::precondition_failed("etag"), "precondition failed: etag"},
      {CoreError::invalid_request("bad name"), "invalid request: bad name"},
      {CoreError::server(503, "unavailable", "try later"),
       "server error 503: unavailable: try later"},
      {CoreError::network("connection refused"), "network: connection refused"},
      {CoreError::io(IoError::from_errno(ENOENT)), "io: No such file or directory (os error 2)"},
      {CoreError::io(IoError::custom("short read")), "io: short read"},
      {CoreError::local_database("disk I/O error"), "local database: disk I/O error"},
      {CoreError::integrity("hash mismatch"), "integrity: hash mismatch"},
      {CoreError::cancelled(), "cancelled"},
      {CoreError::other("read cancelled"), "read cancelled"},
      {CoreError::from_json_error("expected value at line 1 column 1"),
       "invalid request: json: expected value at line 1 column 1"},
      {CoreError::not_found("{}%s"), "not found: {}%s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.to_string(), c.text);
    std::ostringstream os;
    os << c.e;
    EXPECT_EQ(os.str(), c.text);
  }
  // The errno stays readable as a number, so a caller need not take it from the text.
  EXPECT_EQ(CoreError::io(IoError::from_errno(EACCES)).io_error()->os_code, EACCES);
}

TEST(CoreError, FromHttp) {
  struct Case {
    std::uint16_t status;
    std::optional<ErrorBody> body;
    Kind kind;
    std::string text;
  };
  ErrorBody full{"node_locked", "the node is locked"};
  ErrorBody code_only{"missing", ""};
  ErrorBody neither{"", ""};
  // 400 and 422 share InvalidRequest; 401, 403, 404, 409 and 412 have kinds of their own; the
  // other statuses here, even 302, become Server. The named kinds show the body's message, or its
  // code when the message is empty, so 404 with code_only gives "not found: missing". With
  // neither, the text ends after the separator.
  const Case cases[] = {
      {400, full, Kind::InvalidRequest, "invalid request: the node is locked"},
      {401, full, Kind::Unauthorized, "unauthorized: the node is locked"},
      {403, full, Kind::PermissionDenied, "permission denied: the node is locked"},
      {404, code_only, Kind::NotFound, "not found: missing"},
      {404, std::nullopt, Kind::NotFound, "not found: "},
      {409, full, Kind::Conflict, "conflict: the node is locked"},
      {412, neither, Kind::PreconditionFailed, "precondition failed: "},
      {422, full, Kind::InvalidRequest, "invalid request: the node is locked"},
      {500, full, Kind::Server, "server error 500: node_locked: the node is locked"},
      {503, std::nullopt, Kind::Server, "server error 503: : "},
      {429, code_only, Kind::Server, "server error 429: missing: "},
      {402, std::nullopt, Kind::Server, "server error 402: : "},
      {405, full, Kind::Server, "server error 405: node_locked: the node is locked"},
      {410, std::nullopt, Kind::Server, "server error 410: : "},
      {302, std::nullopt, Kind::Server, "server error 302: : "},
  };
  for (const auto& c : cases) {
    CoreError e = CoreError::from_http(c.status, c.body);
    EXPECT_EQ(e.kind(), c.kind) << c.status;
    EXPECT_EQ(e.to_string(), c.text) << c.status;
    // Server keeps status, code and message apart. An absent body counts as two empty texts, which
    // is why 503 prints "server error 503: : ".
    if (c.kind == Kind::Server) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.code(), c.body ? c.body->code : "");
      EXPECT_EQ(e.message(), c.body ? c.body->message : "");
    }
  }
}

TEST(CoreError, ResultCarriesErrorsAsValues) {
  auto f = [](bool ok) -> ostravane_types::Result<int> {
    // std::unexpected marks the value as the error side; the plain 7 below converts to the success
    // side.
    if (!ok) return std::unexpected(CoreError::not_found("x"));
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  EXPECT_EQ(f(false).error().kind(), Kind::NotFound);
}

}  // namespace
