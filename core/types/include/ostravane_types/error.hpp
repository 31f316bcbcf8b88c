#pragma once
// The core's one error type and the service's error body.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::error {

// The service's description of a failure.
struct ErrorBody {
  std::string code;
  std::string message;
  bool operator==(const ErrorBody&) const = default;
};

// The body of every error reply of the REST interface and the block gateway.
struct ErrorEnvelope {
  ErrorBody error;
  bool operator==(const ErrorEnvelope&) const = default;
};

// Both are only read: json::read<ErrorEnvelope>(body).
constexpr auto json_record(const ErrorBody*) {
  return json::record<ErrorBody>("ErrorBody", json::field<&ErrorBody::code>("code"),
                                 json::field<&ErrorBody::message>("message"));
}
constexpr auto json_record(const ErrorEnvelope*) {
  return json::record<ErrorEnvelope>("ErrorEnvelope", json::field<&ErrorEnvelope::error>("error"));
}

// An operating-system I/O failure, owned by the error that carries it.
struct IoError {
  std::string description;     // the system's message, or a free description
  std::optional<int> os_code;  // errno, when the failure came from the system

  static IoError from_errno(int err);
  static IoError from_error_code(const std::error_code& ec);
  static IoError custom(std::string description);
  // "{message} (os error {n})" when there is an error number, else the text.
  std::string to_string() const;
  bool operator==(const IoError&) const = default;
};

class CoreError {
 public:
  enum class Kind : std::uint8_t {
    NotSignedIn = 0,
    Unauthorized = 1,
    NotFound = 2,
    PermissionDenied = 3,
    Conflict = 4,
    PreconditionFailed = 5,
    InvalidRequest = 6,
    Server = 7,
    Network = 8,
    Io = 9,
    LocalDatabase = 10,
    Integrity = 11,
    Cancelled = 12,
    Other = 13,
  };

  static CoreError not_signed_in() { return CoreError(Kind::NotSignedIn); }
  static CoreError unauthorized(std::string m) { return {Kind::Unauthorized, std::move(m)}; }
  static CoreError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static CoreError permission_denied(std::string m) {
    return {Kind::PermissionDenied, std::move(m)};
  }
  static CoreError conflict(std::string m) { return {Kind::Conflict, std::move(m)}; }
  static CoreError precondition_failed(std::string m) {
    return {Kind::PreconditionFailed, std::move(m)};
  }
  static CoreError invalid_request(std::string m) { return {Kind::InvalidRequest, std::move(m)}; }
  static CoreError server(std::uint16_t status, std::string code, std::string message);
  static CoreError network(std::string m) { return {Kind::Network, std::move(m)}; }
  static CoreError io(IoError e);
  static CoreError local_database(std::string m) { return {Kind::LocalDatabase, std::move(m)}; }
  static CoreError integrity(std::string m) { return {Kind::Integrity, std::move(m)}; }
  static CoreError cancelled() { return CoreError(Kind::Cancelled); }
  static CoreError other(std::string m) { return {Kind::Other, std::move(m)}; }

  // A JSON reading or writing error converted by the component itself:
  // InvalidRequest with "json: {text}".
  static CoreError from_json_error(std::string_view json_error_text);

  // The error for a non-success reply; `body` is the reply's ErrorEnvelope
  // body when the whole body could be read and parsed, nothing otherwise.
  static CoreError from_http(std::uint16_t status, const std::optional<ErrorBody>& body);

  Kind kind() const { return kind_; }
  // The message payload (for Server: the service's message; for Io: the
  // I/O error's text; empty for NotSignedIn and Cancelled).
  const std::string& message() const { return message_; }
  // Server only.
  std::uint16_t status() const { return status_; }
  const std::string& code() const { return code_; }
  // Io only.
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // The display text users and the log see.
  std::string to_string() const;

  bool operator==(const CoreError&) const = default;

 private:
  explicit CoreError(Kind k) : kind_(k) {}
  CoreError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}

  Kind kind_;
  std::string message_;
  std::uint16_t status_ = 0;
  std::string code_;
  std::optional<IoError> io_;
};

std::ostream& operator<<(std::ostream& os, const CoreError& e);
// The kind's name as written in code ("NotFound").
std::string_view kind_name(CoreError::Kind k);

}  // namespace ostravane_types::error

namespace ostravane_types {
using error::CoreError;
// Every fallible call of the core returns this: a std::expected that a
// caller cannot ignore (the build makes an unused result an error). To drop
// one on purpose, cast it to void beside a comment that says why.
// g++ 12 does not see a dropped `co_await f();`: keep those in a named
// local, checked or cast to void, as everywhere else.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, CoreError> {
  using Base = std::expected<T, CoreError>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}

  // Compared as the std::expected it is, whose own comparisons find a class
  // derived from it ambiguous: with another result, an error
  // (std::unexpected) or a value.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <typename U>
  friend bool operator==(const Result& a, const U& other) {
    return static_cast<const Base&>(a) == other;
  }
};
}  // namespace ostravane_types
