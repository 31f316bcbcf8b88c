/*
 * Maps core errors onto the interface's smaller set of cases and writes them as bytes. from()
 * picks the case and keeps the core's text, except for the not-signed-in case, which carries none.
 * lower() sizes the value with measure() and fills it with write(), so those two must agree.
 */
#include "ostravane_ffi/error.hpp"

namespace ostravane_ffi {

using ostravane_types::CoreError;

// A message given with NotSignedIn is dropped, as write() sends none for that case.
FfiError::FfiError(Case c, std::string message)
    : case_(c), message_(c == Case::NotSignedIn ? std::string() : std::move(message)) {}

FfiError FfiError::from(const CoreError& e) {
  using Kind = CoreError::Kind;
  switch (e.kind()) {
    case Kind::NotSignedIn:
      return not_signed_in();
    case Kind::Unauthorized:
      return {Case::Unauthorized, e.to_string()};
    case Kind::NotFound:
      return {Case::NotFound, e.to_string()};
    case Kind::PermissionDenied:
      return {Case::Forbidden, e.to_string()};
    case Kind::Conflict:
    case Kind::PreconditionFailed:
      return {Case::Conflict, e.to_string()};
    case Kind::InvalidRequest:
      return {Case::Invalid, e.to_string()};
    case Kind::Server:
      return {Case::Server, e.to_string()};
    case Kind::Network:
      return {Case::Network, e.to_string()};
    case Kind::Io:
    case Kind::LocalDatabase:
      return {Case::Io, e.to_string()};
    case Kind::Integrity:
    case Kind::Cancelled:
    case Kind::Other:
      return {Case::Other, e.to_string()};
  }
  // Reached only when the kind is none of the values listed above.
  return {Case::Other, e.to_string()};
}

std::string FfiError::to_string() const {
  return case_ == Case::NotSignedIn ? "not signed in" : message_;
}

Lowered FfiError::lower() const { return wire::lower(*this); }

std::ostream& operator<<(std::ostream& os, const FfiError& e) { return os << e.to_string(); }

namespace wire {

void write(Writer& w, const FfiError& e) {
  w.i32(static_cast<std::int32_t>(e.kind()));
  if (e.kind() != FfiError::Case::NotSignedIn) w.text(e.message());
}

// Must match write(): NotSignedIn takes 4 bytes, a case with the message "gone" takes 4 + 4 + 4 =
// 12.
void measure(Sizer& s, const FfiError& e) {
  s.bytes += 4;
  if (e.kind() != FfiError::Case::NotSignedIn) s.bytes += 4 + e.message().size();
}

}  // namespace wire

}  // namespace ostravane_ffi
