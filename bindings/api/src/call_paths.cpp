/*
 * Turns C++ arguments into the forms the C entries take, and turns a call status into success, an
 * error value or a stopped process. The lower_arg overloads hand over to the converters, so a
 * macro-made operation body can write the same call for each argument whatever its type. The
 * status checks run once the entry has returned, before its raw result is lifted.
 */
#include "call_paths.hpp"

#include <string>

#include "ostravane_bindings/buffers.hpp"
#include "ostravane_bindings/callbacks.hpp"
#include "ostravane_bindings/objects.hpp"

namespace ostravane_bindings::paths {

ByteBuffer lower_arg(std::string_view text) { return lower_text(text); }

ByteBuffer lower_arg(const std::optional<std::string>& value) {
  return Converter<std::optional<std::string>>::lower(value);
}

ByteBuffer lower_arg(const std::optional<std::uint64_t>& value) {
  return Converter<std::optional<std::uint64_t>>::lower(value);
}

ByteBuffer lower_arg(const std::vector<std::string>& value) {
  return Converter<std::vector<std::string>>::lower(value);
}

ByteBuffer lower_arg(const std::vector<ostravane_ffi::FfiChatMessage>& value) {
  return Converter<std::vector<ostravane_ffi::FfiChatMessage>>::lower(value);
}

ByteBuffer lower_arg(const ostravane_ffi::FfiTransferSettings& value) {
  return Converter<ostravane_ffi::FfiTransferSettings>::lower(value);
}

ByteBuffer lower_arg(const ostravane_ffi::FfiLinkOptions& value) {
  return Converter<ostravane_ffi::FfiLinkOptions>::lower(value);
}

ByteBuffer lower_arg(const ostravane_ffi::FfiFailureReport& value) {
  return Converter<ostravane_ffi::FfiFailureReport>::lower(value);
}

// The converter gets a bare pointer, so the caller's shared_ptr has to hold the object until the
// clone is made; an empty one is passed on as null.
ByteBuffer lower_arg(const std::shared_ptr<FfiCancel>& cancel) {
  return FfiConverterOptionTypeFfiCancel::lower(cancel.get());
}

std::uint64_t lower_arg(const std::shared_ptr<ostravane_ffi::FfiChatListener>& listener) {
  return FfiConverterTypeFfiChatListener::lower(listener);
}

std::expected<void, CallError> check_status(const char* op, CallStatus& status) {
  // Tested first because checkCallStatus is not given the operation's name and so could not put it
  // in a message.
  if (status.code == CALL_CANCELLED) stop_cancelled(op);
  return checkCallStatus(status, &Converter<FfiError>::lift);
}

void check_plain(const char* op, CallStatus& status) {
  if (status.code == CALL_CANCELLED) stop_cancelled(op);
  // No error type is declared, so there is no lifter to pass.
  if (auto ok = checkCallStatus(status, nullptr); !ok) fail_plain(op, ok.error());
}

void fail_plain(const char* op, const CallError& error) {
  fatal(std::string("OstravaneCore.") + op +
        " failed, and it declares no failure: " + describe(error));
}

void stop_cancelled(const char* op) {
  fatal(std::string("OstravaneCore.") + op + ": Cancellation not supported yet");
}

}  // namespace ostravane_bindings::paths
