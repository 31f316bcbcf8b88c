/*
 * Turns error values into a common form and into readable text, and defines the two starting pages
 * and the folder test. System error codes enter through from(), and describe() prints the domain,
 * the number and, where one is known, a short text. Error texts are looked up by domain first,
 * because a code has meaning only within its domain. Starting pages are recognised purely by
 * comparing bytes.
 */
#include <cstring>
#include <string>

#include "ostravane_platform/file_provider.hpp"
#include "ostravane_platform/provider_error.hpp"

namespace ostravane_platform {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Returns null for a code without a text here, and describe() then prints the number alone.
const char* code_text(const ProviderError& e) {
  namespace pe = provider_error;
  if (e.domain == ErrorDomain::file_provider) {
    switch (e.code) {
      case pe::kNotAuthenticated:
        return "not authenticated";
      case pe::kFilenameCollision:
        return "filename collision";
      case pe::kSyncAnchorExpired:
        return "sync anchor expired";
      case pe::kServerUnreachable:
        return "server unreachable";
      case pe::kNoSuchItem:
        return "no such item";
      case pe::kProviderNotFound:
        return "no file provider host or domain";
      case pe::kCannotSynchronize:
        return "cannot synchronize";
      default:
        return nullptr;
    }
  }
  if (e.domain == ErrorDomain::cocoa) {
    switch (e.code) {
      case pe::kNoPermissionToWrite:
        return "no permission to write";
      case pe::kUserCancelled:
        return "user cancelled";
      case pe::kFeatureUnsupported:
        return "feature unsupported";
      default:
        return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

ProviderError ProviderError::from(const std::error_code& ec) {
  // Only these two categories carry errno values on POSIX. Codes from other categories, such as a
  // library's own, follow a different numbering, so they become the general cannot-synchronize
  // error and lose their number.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return posix(ec.value());
  }
  return file_provider(provider_error::kCannotSynchronize);
}

std::string ProviderError::describe() const {
  std::string out;
  switch (domain) {
    case ErrorDomain::file_provider:
      out = "file provider ";
      break;
    case ErrorDomain::cocoa:
      out = "cocoa ";
      break;
    case ErrorDomain::posix:
      out = "errno ";
      break;
  }
  out += std::to_string(code);
  // For posix code 2 on Linux this gives "errno 2 (No such file or directory)".
  const char* text = domain == ErrorDomain::posix ? std::strerror(code) : code_text(*this);
  if (text) out += std::string(" (") + text + ")";
  return out;
}

// Neither initial page is 8 bytes long, so no page token is one of them.
Page Page::initial_sorted_by_date() { return Page{bytes_of("initial-page-by-date")}; }
Page Page::initial_sorted_by_name() { return Page{bytes_of("initial-page-by-name")}; }
bool Page::is_initial() const {
  return *this == initial_sorted_by_date() || *this == initial_sorted_by_name();
}

bool Item::is_folder() const {
  // An item may have no content type, and it then counts as not a folder.
  const auto type = content_type();
  return type && type->conforms(ContentType::folder());
}

}  // namespace ostravane_platform
