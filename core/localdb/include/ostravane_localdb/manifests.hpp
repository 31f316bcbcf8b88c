#pragma once
// Content manifests of versions this machine downloaded or uploaded (tables
// `manifests` and `version_manifests`), stored once per manifest hash.

#include <optional>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/manifest.hpp"

namespace ostravane_localdb {

class ManifestsView : public TableView {
 public:
  using TableView::TableView;

  // Stores the manifest's body under its hash (once) and maps the version
  // to it (replacing an earlier mapping).
  Result<void> put(const id::VersionId& version,
                   const ostravane_types::manifest::Manifest& manifest);
  // None when the version has no stored manifest; a body that does not read
  // fails with the invalid-request kind ("json: ...").
  Result<std::optional<ostravane_types::manifest::Manifest>> for_version(
      const id::VersionId& version);
};

}  // namespace ostravane_localdb
