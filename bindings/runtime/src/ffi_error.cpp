/*
 * Reads, writes and describes FfiError. On the wire an error is a 32-bit case number from 1 to 10
 * followed by its message, except that NotSignedIn has no message. read, write and describe each
 * make that exception and must keep doing so together.
 */
#include <cstdio>

#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings {
namespace {

// Indexed by case number minus one, so the order must match the enum: case 3 is "NotFound".
constexpr const char* kCaseNames[] = {"NotSignedIn", "Unauthorized", "NotFound", "Forbidden",
                                      "Conflict",    "Invalid",      "Network",  "Server",
                                      "Io",          "Other"};

// `text` as a double-quoted literal: quotes, backslashes and the control
// characters escaped, everything else as it stands.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

bool Converter<FfiError>::read(ByteReader& r, FfiError& v) {
  std::int32_t index = 0;
  if (!r.readInt(index)) return false;
  // Checked before the cast, since describe uses the case as an array index.
  if (index < 1 || index > 10) {
    return r.fail(InternalError::Case::unexpectedEnumCase);
  }
  const auto c = static_cast<FfiError::Case>(index);
  // Reading on for a message here would consume bytes that belong to the next value.
  if (c == FfiError::Case::NotSignedIn) {
    v = FfiError::not_signed_in();
    return true;
  }
  std::string message;
  if (!r.readText(message)) return false;
  v = FfiError(c, std::move(message));
  return true;
}

void Converter<FfiError>::write(ostravane_ffi::wire::Writer& w, const FfiError& v) {
  w.i32(static_cast<std::int32_t>(v.kind()));
  if (v.kind() != FfiError::Case::NotSignedIn) w.text(v.message());
}

// An error that cannot be encoded ends the process, as there is no way to return that failure.
ByteBuffer Converter<FfiError>::lower(const FfiError& v) {
  auto bytes = v.lower();
  if (!bytes) fatal(bytes.error().message);
  return buffer::from(*bytes);
}

std::string describe(const FfiError& e) {
  std::string out = "OstravaneCore.FfiError.";
  out += kCaseNames[static_cast<int>(e.kind()) - 1];
  if (e.kind() != FfiError::Case::NotSignedIn) {
    // The result looks like OstravaneCore.FfiError.NotFound(message: "gone").
    out += "(message: " + quoted(e.message()) + ")";
  }
  return out;
}

}  // namespace ostravane_bindings
