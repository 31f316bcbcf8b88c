/*
 * Builds the error values of the library from their various sources, namely errno values, error
 * codes, JSON failures and HTTP replies, and turns them into text. An operating-system error first
 * becomes an IoError, which CoreError::io can wrap; an HTTP status is mapped to a kind by
 * from_http. The kind then decides the prefix that to_string puts before the message.
 */
#include "ostravane_types/error.hpp"

#include <cstring>

namespace ostravane_types::error {

IoError IoError::from_errno(int err) {
  std::error_code ec(err, std::generic_category());
  return IoError{ec.message(), err};
}

// Codes of the generic and system categories are both described through the generic category, so
// the same number reads the same whichever of the two it came with. Other categories number their
// errors in their own way, so no os_code is kept for them.
IoError IoError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return IoError{std::generic_category().message(ec.value()), ec.value()};
  }
  return IoError{ec.message(), std::nullopt};
}

IoError IoError::custom(std::string description) {
  return IoError{std::move(description), std::nullopt};
}

std::string IoError::to_string() const {
  // With a code the text ends in the number, as in "... (os error 2)".
  if (os_code) return description + " (os error " + std::to_string(*os_code) + ")";
  return description;
}

CoreError CoreError::server(std::uint16_t status, std::string code, std::string message) {
  CoreError e(Kind::Server, std::move(message));
  e.status_ = status;
  e.code_ = std::move(code);
  return e;
}

CoreError CoreError::io(IoError err) {
  // The message is taken from `err` before the next line moves it away; swapping the two would
  // describe an emptied error.
  CoreError e(Kind::Io, err.to_string());
  e.io_ = std::move(err);
  return e;
}

CoreError CoreError::from_json_error(std::string_view json_error_text) {
  // JSON failures have no kind of their own: they become invalid requests, with "json: " marking
  // the source.
  return invalid_request("json: " + std::string(json_error_text));
}

CoreError CoreError::from_http(std::uint16_t status, const std::optional<ErrorBody>& body) {
  std::string text;
  // A body with an empty message is represented by its code, so the error still says something.
  // Without a body the text is empty.
  if (body) text = body->message.empty() ? body->code : body->message;
  switch (status) {
    case 400:
    // 400 and 422 share one kind, so the status itself is lost here. The default branch is the one
    // that keeps the number.
    case 422:
      return invalid_request(std::move(text));
    case 401:
      return unauthorized(std::move(text));
    case 403:
      return permission_denied(std::move(text));
    case 404:
      return not_found(std::move(text));
    case 409:
      return conflict(std::move(text));
    case 412:
      return precondition_failed(std::move(text));
    default:
      // Code and message are passed on separately, without the substitution made above, because
      // the text of a server error shows both: "server error 503: busy: down".
      return body ? server(status, body->code, body->message) : server(status, "", "");
  }
}

// NotSignedIn and Cancelled leave the message out, and Other shows it without a prefix.
std::string CoreError::to_string() const {
  switch (kind_) {
    case Kind::NotSignedIn:
      return "not signed in";
    case Kind::Unauthorized:
      return "unauthorized: " + message_;
    case Kind::NotFound:
      return "not found: " + message_;
    case Kind::PermissionDenied:
      return "permission denied: " + message_;
    case Kind::Conflict:
      return "conflict: " + message_;
    case Kind::PreconditionFailed:
      return "precondition failed: " + message_;
    case Kind::InvalidRequest:
      return "invalid request: " + message_;
    case Kind::Server:
      return "server error " + std::to_string(status_) + ": " + code_ + ": " + message_;
    case Kind::Network:
      return "network: " + message_;
    case Kind::Io:
      return "io: " + message_;
    case Kind::LocalDatabase:
      return "local database: " + message_;
    case Kind::Integrity:
      return "integrity: " + message_;
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Other:
      return message_;
  }
  return message_;
}

std::ostream& operator<<(std::ostream& os, const CoreError& e) { return os << e.to_string(); }

// Returns the enumerator's name as a view of a string literal, so it stays valid for the whole
// run. A value outside the enumerators gives "?".
std::string_view kind_name(CoreError::Kind k) {
  switch (k) {
    case CoreError::Kind::NotSignedIn:
      return "NotSignedIn";
    case CoreError::Kind::Unauthorized:
      return "Unauthorized";
    case CoreError::Kind::NotFound:
      return "NotFound";
    case CoreError::Kind::PermissionDenied:
      return "PermissionDenied";
    case CoreError::Kind::Conflict:
      return "Conflict";
    case CoreError::Kind::PreconditionFailed:
      return "PreconditionFailed";
    case CoreError::Kind::InvalidRequest:
      return "InvalidRequest";
    case CoreError::Kind::Server:
      return "Server";
    case CoreError::Kind::Network:
      return "Network";
    case CoreError::Kind::Io:
      return "Io";
    case CoreError::Kind::LocalDatabase:
      return "LocalDatabase";
    case CoreError::Kind::Integrity:
      return "Integrity";
    case CoreError::Kind::Cancelled:
      return "Cancelled";
    case CoreError::Kind::Other:
      return "Other";
  }
  return "?";
}

}  // namespace ostravane_types::error
