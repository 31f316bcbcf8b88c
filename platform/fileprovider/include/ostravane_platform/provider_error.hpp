#pragma once
// The errors of the file provider stand-in: a domain and a code, with no
// further information, so that two errors compare equal exactly when the
// system would treat them alike.

#include <cstdint>
#include <string>
#include <system_error>

namespace ostravane_platform {

enum class ErrorDomain {
  file_provider,  // the provider's own codes (negative)
  cocoa,          // the foundation's file codes
  posix,          // the file system's errno values
};

namespace provider_error {
// ErrorDomain::file_provider
inline constexpr int kNotAuthenticated = -1000;
inline constexpr int kFilenameCollision = -1001;
inline constexpr int kSyncAnchorExpired = -1002;
inline constexpr int kServerUnreachable = -1004;
inline constexpr int kNoSuchItem = -1005;
// No host is running in this process, or it has no such domain.
inline constexpr int kProviderNotFound = -2001;
inline constexpr int kCannotSynchronize = -2005;
// ErrorDomain::cocoa
inline constexpr int kNoPermissionToWrite = 513;
inline constexpr int kUserCancelled = 3072;
inline constexpr int kFeatureUnsupported = 3328;
}  // namespace provider_error

struct ProviderError {
  ErrorDomain domain = ErrorDomain::file_provider;
  int code = 0;

  static ProviderError file_provider(int code) { return {ErrorDomain::file_provider, code}; }
  static ProviderError cocoa(int code) { return {ErrorDomain::cocoa, code}; }
  static ProviderError posix(int error_number) { return {ErrorDomain::posix, error_number}; }
  // An error code of the system category as the file system's error; any
  // other category as the file provider's "cannot synchronize".
  static ProviderError from(const std::error_code& ec);

  bool is(ErrorDomain d, int c) const { return domain == d && code == c; }
  // The domain's name and the code, with a short text for the known codes:
  // "file provider -1005 (no such item)".
  std::string describe() const;

  bool operator==(const ProviderError&) const = default;
};

}  // namespace ostravane_platform
