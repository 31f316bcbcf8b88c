#pragma once
// Signing in (by e-mail code or through the browser) and the devices signed
// in to the account.

#include <optional>
#include <string>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// A device signed in to the account.
struct Device {
  id::DeviceId id;
  std::string name;
  std::string platform;
  std::optional<DateTime> last_seen_at;
  std::optional<DateTime> revoked_at;  // set once the device was revoked
  bool current = false;                // the device that asked
  bool operator==(const Device&) const = default;
};

// The array form has all six elements (the date-times may be null).
constexpr auto json_record(const Device*) {
  using namespace json;
  return record<Device>(
      "Device", field<&Device::id>("id"), field<&Device::name>("name"),
      field<&Device::platform>("platform"), field<&Device::last_seen_at>("last_seen_at", optional),
      field<&Device::revoked_at>("revoked_at", optional), field<&Device::current>("current"));
}

// Body of asking for a sign-in code by e-mail.  The address is sent as
// given.
struct EmailStartRequest {
  std::string email;
  bool operator==(const EmailStartRequest&) const = default;
};

constexpr auto json_record(const EmailStartRequest*) {
  return json::record<EmailStartRequest>("EmailStartRequest",
                                         json::field<&EmailStartRequest::email>("email"));
}

// Body of signing in with the e-mailed code (answered with a token pair).
struct EmailVerifyRequest {
  std::string email;
  std::string code;         // the code from the e-mail
  std::string device_name;  // the name this device registers under
  std::string platform;
  std::optional<std::string> display_name;  // the user's name, for a new account; sent when present
  bool operator==(const EmailVerifyRequest&) const = default;
};

constexpr auto json_record(const EmailVerifyRequest*) {
  using namespace json;
  return record<EmailVerifyRequest>(
      "EmailVerifyRequest", field<&EmailVerifyRequest::email>("email"),
      field<&EmailVerifyRequest::code>("code"),
      field<&EmailVerifyRequest::device_name>("device_name"),
      field<&EmailVerifyRequest::platform>("platform"),
      field<&EmailVerifyRequest::display_name>("display_name", optional, skip_if_absent));
}

// Reply of starting a sign-in in the browser: the client opens `url` and
// polls with `handle` until `expires_at`.
struct DesktopStart {
  std::string url;
  std::string handle;
  DateTime expires_at;
  bool operator==(const DesktopStart&) const = default;
};

constexpr auto json_record(const DesktopStart*) {
  using namespace json;
  return record<DesktopStart>("DesktopStart", field<&DesktopStart::url>("url"),
                              field<&DesktopStart::handle>("handle"),
                              field<&DesktopStart::expires_at>("expires_at"));
}

}  // namespace ostravane_types::model
