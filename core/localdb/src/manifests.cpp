// Content manifests of versions this machine downloaded or uploaded, stored
// once per manifest hash.

#include "ostravane_localdb/manifests.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::run;
using ostravane_types::manifest::Manifest;

Result<void> ManifestsView::put(const id::VersionId& version, const Manifest& manifest) {
  const std::string hash = manifest.hash().to_hex();
  // The body must be JSON that reads back: text that is not UTF-8 is refused
  // before anything is stored.
  if (auto valid = ostravane_types::json::check_text(manifest); !valid) {
    return std::unexpected(valid.error());
  }
  const std::string body = ostravane_types::json::to_text(manifest);
  if (auto r =
          run(conn_, "INSERT OR IGNORE INTO manifests (hash, body) VALUES (?1, ?2)", {hash, body});
      !r) {
    return r;
  }
  return run(conn_,
             "INSERT OR REPLACE INTO version_manifests (version_id, manifest_hash) VALUES (?1, ?2)",
             {version, hash});
}

Result<std::optional<Manifest>> ManifestsView::for_version(const id::VersionId& version) {
  auto body = conn_.query_first(
      "SELECT m.body FROM version_manifests v JOIN manifests m ON m.hash = v.manifest_hash "
      "WHERE v.version_id = ?1",
      {version}, [](const sql::Row& r) { return r.text(0); });
  if (!body) return std::unexpected(sql::to_core_error(body.error()));
  if (!*body) return std::optional<Manifest>{};
  // A stored body that does not read is an error, not an absent manifest.
  auto manifest = ostravane_types::json::read<Manifest>(**body);
  if (!manifest) return std::unexpected(manifest.error().to_core_error());
  return std::optional<Manifest>(std::move(*manifest));
}

}  // namespace ostravane_localdb
