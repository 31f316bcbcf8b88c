#pragma once
// The one error the user interface ever sees.
//
// Every core error becomes one of ten cases at the core object's boundary
// (FfiError::from).  All cases but NotSignedIn carry the core error's whole
// text, its kind's prefix included ("not found: nod_..."), and the user
// interface shows that text as it comes.

#include <cstdint>
#include <ostream>
#include <string>

#include "ostravane_ffi/wire.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_ffi {

class FfiError {
 public:
  // In wire order: the number is the case's index on the wire.
  enum class Case : std::int32_t {
    NotSignedIn = 1,
    Unauthorized = 2,
    NotFound = 3,
    Forbidden = 4,
    Conflict = 5,
    Invalid = 6,
    Network = 7,
    Server = 8,
    Io = 9,
    Other = 10,
  };

  // NotSignedIn carries no message; one given to it is dropped.
  FfiError(Case c, std::string message);
  static FfiError not_signed_in() { return FfiError(Case::NotSignedIn, {}); }

  // The case the core error's kind maps to, with the core error's display
  // text as the message (NotSignedIn: none).
  static FfiError from(const ostravane_types::CoreError& e);

  Case kind() const { return case_; }
  // Empty for NotSignedIn.
  const std::string& message() const { return message_; }

  // "not signed in" for NotSignedIn, otherwise the message as it stands.
  std::string to_string() const;

  // The error buffer of a failed call: the case's index as a signed 32-bit
  // number, then the message as a text for every case but NotSignedIn.
  Lowered lower() const;

  bool operator==(const FfiError&) const = default;

 private:
  Case case_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const FfiError& e);

namespace wire {
// The error buffer's bytes (FfiError::lower), written like any other value.
void write(Writer& w, const FfiError& e);
void measure(Sizer& s, const FfiError& e);
}  // namespace wire

}  // namespace ostravane_ffi
