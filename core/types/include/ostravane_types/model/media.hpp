#pragma once
// Renditions of a version (derived files such as a thumbnail or a streaming
// proxy) and where the service is with a version's previews.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/hash.hpp"
#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/manifest.hpp"

namespace ostravane_types::model {

// A rendition stored for a version: the reply of uploading one.
struct Rendition {
  std::string kind;  // "thumb", "proxy", ...
  std::string mime;
  hash::ChunkHash manifest_hash;  // of its content's manifest
  std::uint64_t size = 0;         // bytes
  bool operator==(const Rendition&) const = default;
};

constexpr auto json_record(const Rendition*) {
  using namespace json;
  return record<Rendition>(
      "Rendition", field<&Rendition::kind>("kind"), field<&Rendition::mime>("mime"),
      field<&Rendition::manifest_hash>("manifest_hash"), field<&Rendition::size>("size"));
}

// Body of uploading a rendition whose chunks were sent already: both keys
// always, `mime` also when empty.
struct PutRenditionRequest {
  manifest::Manifest manifest;
  std::string mime;
  bool operator==(const PutRenditionRequest&) const = default;
};

constexpr auto json_record(const PutRenditionRequest*) {
  using namespace json;
  return record<PutRenditionRequest>("PutRenditionRequest",
                                     field<&PutRenditionRequest::manifest>("manifest"),
                                     field<&PutRenditionRequest::mime>("mime"));
}

// Where the service is with a version's previews.  Only `state` is
// required; the array form may end after any element.
struct MediaStatus {
  std::string state;  // "none", "queued", "running", "done", "failed", "skipped"; any text
  std::optional<std::string> stage;     // what a running job is making ("proxy", "poster", ...)
  std::optional<double> progress;       // 0 to 1 of the whole job, when known
  std::optional<std::uint64_t> eta_s;   // seconds until the whole proxy is ready, when known
  std::uint64_t ahead = 0;              // jobs ahead in the queue
  std::vector<std::string> renditions;  // the renditions the version has, by kind
  std::optional<nlohmann::json> media;  // media facts as the service gives them; null: none

  // The text under the key "dynamic_range" of `media` when `media` is an
  // object holding a string there ("HDR10"); nothing otherwise.
  std::optional<std::string> dynamic_range() const;
  // Whether some entry of `renditions` is exactly `kind`.
  bool has(std::string_view kind) const;

  bool operator==(const MediaStatus&) const = default;
};

constexpr auto json_record(const MediaStatus*) {
  using namespace json;
  return record<MediaStatus>("MediaStatus", field<&MediaStatus::state>("state"),
                             field<&MediaStatus::stage>("stage", optional_tail),
                             field<&MediaStatus::progress>("progress", optional_tail),
                             field<&MediaStatus::eta_s>("eta_s", optional_tail),
                             field<&MediaStatus::ahead>("ahead", defaulted),
                             field<&MediaStatus::renditions>("renditions", defaulted),
                             field<&MediaStatus::media>("media", optional_tail));
}

}  // namespace ostravane_types::model
