#pragma once
// The handshakes before chunks travel to or from the block gateway: the
// upload session and the download ticket, and the notice that somebody
// saved over this user's version.
//
// SECRETS.  A ticket is a credential of the service: it is held in memory
// for the transfers that use it, sent only to the block gateway, and never
// printed or logged; the stream operators below leave it out.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/manifest.hpp"
#include "ostravane_types/model/user.hpp"

namespace ostravane_types::model {

// Body of asking which chunks the service lacks: {"hashes":[...]}, in list
// order ("[]" when empty).
struct UploadSessionRequest {
  std::vector<hash::ChunkHash> hashes;
  bool operator==(const UploadSessionRequest&) const = default;
};

constexpr auto json_record(const UploadSessionRequest*) {
  return json::record<UploadSessionRequest>("UploadSessionRequest",
                                            json::field<&UploadSessionRequest::hashes>("hashes"));
}

// The answer: exactly the chunks to upload, and the ticket that lets them in.
struct UploadSession {
  std::vector<hash::ChunkHash> missing;  // empty: nothing to upload
  std::string ticket;                    // secret
  std::string blockgw_url;               // the block gateway's base address
  DateTime expires_at;                   // when the ticket stops being accepted
  bool operator==(const UploadSession&) const = default;
};

constexpr auto json_record(const UploadSession*) {
  using namespace json;
  return record<UploadSession>("UploadSession", field<&UploadSession::missing>("missing"),
                               field<&UploadSession::ticket>("ticket"),
                               field<&UploadSession::blockgw_url>("blockgw_url"),
                               field<&UploadSession::expires_at>("expires_at"));
}

// Body of asking for a download ticket: {"rendition"?, "stream"?, "version_id"}.
struct DownloadTicketRequest {
  id::VersionId version_id;
  std::optional<std::string> rendition;  // a rendition ("proxy", "thumb") instead of the content
  bool stream = false;                   // a ticket for a streaming address; sent only when true
  bool operator==(const DownloadTicketRequest&) const = default;
};

constexpr auto json_record(const DownloadTicketRequest*) {
  using namespace json;
  return record<DownloadTicketRequest>(
      "DownloadTicketRequest", field<&DownloadTicketRequest::version_id>("version_id"),
      field<&DownloadTicketRequest::rendition>("rendition", optional, skip_if_absent),
      field<&DownloadTicketRequest::stream>("stream", defaulted, skip_if_false));
}

// The answer: the ticket and the manifest of the content asked for.
struct DownloadTicket {
  std::string ticket;           // secret
  manifest::Manifest manifest;  // of the version or rendition asked for
  std::string blockgw_url;      // the block gateway's base address
  DateTime expires_at;          // when the ticket stops being accepted
  bool operator==(const DownloadTicket&) const = default;
};

constexpr auto json_record(const DownloadTicket*) {
  using namespace json;
  return record<DownloadTicket>("DownloadTicket", field<&DownloadTicket::ticket>("ticket"),
                                field<&DownloadTicket::manifest>("manifest"),
                                field<&DownloadTicket::blockgw_url>("blockgw_url"),
                                field<&DownloadTicket::expires_at>("expires_at"));
}

// Somebody saved over a version this user had saved (the payload of a
// "version.superseded" notification).
struct SupersedeInfo {
  id::SpaceId space_id;
  id::NodeId node_id;             // the file
  std::string name;               // the file's name, for the notice
  id::VersionId your_version_id;  // the version this user saved
  id::VersionId new_version_id;   // the version saved over it
  User by;                        // who made the new version
  bool operator==(const SupersedeInfo&) const = default;
};

constexpr auto json_record(const SupersedeInfo*) {
  using namespace json;
  return record<SupersedeInfo>(
      "SupersedeInfo", field<&SupersedeInfo::space_id>("space_id"),
      field<&SupersedeInfo::node_id>("node_id"), field<&SupersedeInfo::name>("name"),
      field<&SupersedeInfo::your_version_id>("your_version_id"),
      field<&SupersedeInfo::new_version_id>("new_version_id"), field<&SupersedeInfo::by>("by"));
}

// Debug forms without the ticket.
inline std::ostream& operator<<(std::ostream& os, const UploadSession& s) {
  return os << "UploadSession{missing: " << s.missing.size()
            << " chunks, ticket: <redacted>, blockgw_url: " << s.blockgw_url
            << ", expires_at: " << s.expires_at << '}';
}

inline std::ostream& operator<<(std::ostream& os, const DownloadTicket& t) {
  return os << "DownloadTicket{ticket: <redacted>, manifest: " << t.manifest.size << " bytes in "
            << t.manifest.chunks.size() << " chunks, blockgw_url: " << t.blockgw_url
            << ", expires_at: " << t.expires_at << '}';
}

}  // namespace ostravane_types::model
