/*
 * Puts the bindings' errors into words. An InternalError has two forms: description() is a
 * sentence for a reader, while name() is the short identifier the callback slots send to the core
 * when a lift fails. A CallError holds either an FfiError or an InternalError, and describe picks
 * the text of the one it holds.
 */
#include "ostravane_bindings/errors.hpp"

#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings {

// The texts are fixed except for corePanic, which returns the message it was made with. The switch
// has no default, so a compiler can warn about a new case; the line after it serves values outside
// the enum.
std::string InternalError::description() const {
  switch (case_) {
    case Case::bufferOverflow:
      return "Reading the requested value would read past the end of the buffer";
    case Case::incompleteData:
      return "The buffer still has data after lifting its containing value";
    case Case::unexpectedOptionalTag:
      return "Unexpected optional tag; should be 0 or 1";
    case Case::unexpectedEnumCase:
      return "Raw enum value doesn't match any cases";
    case Case::unexpectedNullPointer:
      return "Raw pointer value was null";
    case Case::unexpectedCallStatusCode:
      return "Unexpected call status code; the core and the host disagree on the interface";
    case Case::unexpectedCoreCallError:
      return "CALL_ERROR but no errorClass specified";
    case Case::unexpectedStaleHandle:
      return "The object in the handle map has been dropped already";
    case Case::corePanic:
      return message_;
  }
  return "unknown internal error";
}

// A new case must be added both here and in description(), or it comes out as "unknown".
const char* InternalError::name() const {
  switch (case_) {
    case Case::bufferOverflow:
      return "bufferOverflow";
    case Case::incompleteData:
      return "incompleteData";
    case Case::unexpectedOptionalTag:
      return "unexpectedOptionalTag";
    case Case::unexpectedEnumCase:
      return "unexpectedEnumCase";
    case Case::unexpectedNullPointer:
      return "unexpectedNullPointer";
    case Case::unexpectedCallStatusCode:
      return "unexpectedCallStatusCode";
    case Case::unexpectedCoreCallError:
      return "unexpectedCoreCallError";
    case Case::unexpectedStaleHandle:
      return "unexpectedStaleHandle";
    case Case::corePanic:
      return "corePanic";
  }
  return "unknown";
}

std::ostream& operator<<(std::ostream& os, const InternalError& e) { return os << e.description(); }

std::string describe(const CallError& e) {
  if (const auto* f = std::get_if<FfiError>(&e)) return describe(*f);
  // std::get throws if the variant holds anything else, so a third alternative would need its own
  // branch above.
  return std::get<InternalError>(e).description();
}

std::ostream& operator<<(std::ostream& os, const CallError& e) { return os << describe(e); }

}  // namespace ostravane_bindings
