#pragma once
// Share links: what lets people who are not members of a space reach one
// file or folder of it.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_types::model {

// What a link lets people do.  Open: any other text reads as `other`
// (its text not kept), written as "other".
enum class ShareMode { view, upload, request, other };

constexpr auto json_enum(const ShareMode*) {
  return json::enumeration<ShareMode>("ShareMode", {{ShareMode::view, "view"},
                                                    {ShareMode::upload, "upload"},
                                                    {ShareMode::request, "request"}})
      .open_with(ShareMode::other, "other");
}

// An existing share, review or upload-request link.
struct Share {
  id::ShareId id;
  id::NodeId node_id;  // the file or folder shared
  ShareMode mode = ShareMode::view;
  bool has_password = false;  // the record never carries the password
  std::optional<DateTime> expires_at;
  id::UserId created_by;
  DateTime created_at;
  bool revoked = false;
  bool can_comment = false;          // a review link
  bool no_download = false;          // watch-only: preview, no download
  std::optional<std::string> title;  // an upload request's title
  std::optional<std::string> message;
  std::uint64_t uploads = 0;  // files sent through the link
  bool require_login = false;
  std::uint64_t opens = 0;
  std::uint64_t downloads = 0;
  std::uint64_t saves = 0;
  std::optional<DateTime> last_opened_at;
  std::uint64_t people = 0;
  std::uint64_t mailed = 0;
  std::optional<std::string> url;  // the link's address, when the service includes it
  bool operator==(const Share&) const = default;
};

// The array form has the first eight elements (`expires_at` may be null)
// and may end anywhere after `revoked`.
constexpr auto json_record(const Share*) {
  using namespace json;
  return record<Share>(
      "Share", field<&Share::id>("id"), field<&Share::node_id>("node_id"),
      field<&Share::mode>("mode"), field<&Share::has_password>("has_password"),
      field<&Share::expires_at>("expires_at", optional), field<&Share::created_by>("created_by"),
      field<&Share::created_at>("created_at"), field<&Share::revoked>("revoked"),
      field<&Share::can_comment>("can_comment", defaulted),
      field<&Share::no_download>("no_download", defaulted),
      field<&Share::title>("title", optional_tail),
      field<&Share::message>("message", optional_tail),
      field<&Share::uploads>("uploads", defaulted),
      field<&Share::require_login>("require_login", defaulted),
      field<&Share::opens>("opens", defaulted), field<&Share::downloads>("downloads", defaulted),
      field<&Share::saves>("saves", defaulted),
      field<&Share::last_opened_at>("last_opened_at", optional_tail),
      field<&Share::people>("people", defaulted), field<&Share::mailed>("mailed", defaulted),
      field<&Share::url>("url", optional_tail));
}

// Body of creating a link.  The flags are sent only when true, the optional
// texts only when present; nothing is ever sent as null.
struct CreateShareRequest {
  id::NodeId node_id;
  ShareMode mode = ShareMode::view;
  bool can_comment = false;
  bool no_download = false;
  bool require_login = false;
  std::optional<std::string> password;  // the password the person typed for this link
  std::optional<DateTime> expires_at;
  std::optional<std::string> title;
  std::optional<std::string> message;
  bool operator==(const CreateShareRequest&) const = default;
};

constexpr auto json_record(const CreateShareRequest*) {
  using namespace json;
  return record<CreateShareRequest>(
      "CreateShareRequest", field<&CreateShareRequest::node_id>("node_id"),
      field<&CreateShareRequest::mode>("mode"),
      field<&CreateShareRequest::can_comment>("can_comment", defaulted, skip_if_false),
      field<&CreateShareRequest::no_download>("no_download", defaulted, skip_if_false),
      field<&CreateShareRequest::require_login>("require_login", defaulted, skip_if_false),
      field<&CreateShareRequest::password>("password", optional, skip_if_absent),
      field<&CreateShareRequest::expires_at>("expires_at", optional, skip_if_absent),
      field<&CreateShareRequest::title>("title", optional, skip_if_absent),
      field<&CreateShareRequest::message>("message", optional, skip_if_absent));
}

// A debug form that never shows the password.
inline std::ostream& operator<<(std::ostream& os, const CreateShareRequest& r) {
  return os << "CreateShareRequest{node_id: " << r.node_id << ", mode: " << json::enum_text(r.mode)
            << ", password: " << (r.password ? "<redacted>" : "none") << '}';
}

// Reply of creating a link; the link's full address is returned only here.
struct CreateShareResponse {
  Share share;
  std::string token;
  std::string url;  // the address to hand out
  bool operator==(const CreateShareResponse&) const = default;
};

constexpr auto json_record(const CreateShareResponse*) {
  using namespace json;
  return record<CreateShareResponse>(
      "CreateShareResponse", field<&CreateShareResponse::share>("share"),
      field<&CreateShareResponse::token>("token"), field<&CreateShareResponse::url>("url"));
}

}  // namespace ostravane_types::model
