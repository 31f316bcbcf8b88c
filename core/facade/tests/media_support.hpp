#pragma once
// A core object against the double's space model, its block gateway (with
// the ticket routes) and its media routes: files whose versions and
// renditions hold real chunks, and reads of what the core left on disk.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops_support.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/media_routes.hpp"
#include "ostravane_testing/random_bytes.hpp"

namespace ostravane_core::testing {

using ostravane_testing::Gateway;
using ostravane_testing::MediaRoutes;

using ostravane_testing::random_bytes;

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MediaOpsTest : public OpsTest {
 protected:
  Gateway gateway{service, routes};
  MediaRoutes media{service, routes, gateway};
  std::string space = model.add_space("Film");
  std::string root = model.root(space);

  // Content on the gateway: the pieces as chunks laid end to end.
  struct Stored {
    nlohmann::json manifest;
    std::string bytes;
    std::vector<std::string> hashes;
  };
  Stored stored(const std::vector<std::size_t>& lens, unsigned seed) {
    Stored s;
    for (std::size_t i = 0; i < lens.size(); ++i) {
      auto piece = random_bytes(lens[i], seed * 100 + static_cast<unsigned>(i));
      s.hashes.push_back(gateway.store(piece));
      s.bytes += piece;
    }
    s.manifest = gateway.manifest_of(s.hashes);
    return s;
  }

  // A file in the space; with content, a new head version that the ticket
  // route serves. Gives the node id and (with content) the version id.
  struct File {
    std::string node;
    std::string version;
  };
  File file(const std::string& parent, const std::string& name,
            const std::optional<Stored>& content = std::nullopt,
            const std::optional<std::string>& mime = std::nullopt) {
    File f{model.create(space, parent, name, "file", {}, mime), {}};
    if (content) {
      f.version = id::VersionId::make().str();
      gateway.add_version(space, f.version, content->manifest);
      model.set_head(space, f.node, f.version, content->bytes.size());
    }
    return f;
  }
  std::string folder(const std::string& parent, const std::string& name) {
    return model.create(space, parent, name, "dir");
  }

  void pull_mirror() {
    auto pulled = core->pull(space).wait();
    ASSERT_TRUE(pulled) << pulled.error();
  }

  bool pinned(const std::string& node) {
    auto state = core->engine()->db().with([&](ostravane_localdb::LocalDb& db) {
      return db.local_state().get(id::NodeId::from_stored(node));
    });
    return state && state->pinned;
  }
  bool cached(const Stored& s) {
    for (const auto& hex : s.hashes) {
      auto hash = ostravane_types::hash::ChunkHash::from_str(hex);
      if (!hash || !core->engine()->cache()->has(*hash)) return false;
    }
    return true;
  }
  std::size_t ticket_requests() const {
    return gateway.route_calls(Gateway::Route::DownloadTickets);
  }
};

}  // namespace ostravane_core::testing
