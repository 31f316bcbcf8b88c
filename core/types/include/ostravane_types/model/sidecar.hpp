#pragma once
// Sidecar documents: structured metadata the service keeps beside a version
// of a file under a namespace (user tags, AI generation details, media
// facts, transcripts and the like).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

struct Sidecar {
  std::string namespace_;                  // which document this is, such as "ai.generation"
  nlohmann::json doc;                      // the document; null is a document too
  std::uint32_t schema_version = 0;        // the version of the document's layout
  std::optional<nlohmann::json> producer;  // what produced it; null reads as none
  DateTime updated_at;
  bool operator==(const Sidecar&) const = default;
};

// The array form has all five elements (`producer` may be null).
constexpr auto json_record(const Sidecar*) {
  using namespace json;
  return record<Sidecar>(
      "Sidecar", field<&Sidecar::namespace_>("namespace"), field<&Sidecar::doc>("doc"),
      field<&Sidecar::schema_version>("schema_version"),
      field<&Sidecar::producer>("producer", optional), field<&Sidecar::updated_at>("updated_at"));
}

}  // namespace ostravane_types::model
