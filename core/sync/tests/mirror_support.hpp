#pragma once
// Engines against the service double's space model: a signed-in session,
// a model of spaces with journals, and reads of what the mirror stored.

#include "engine_support.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_testing/space_model.hpp"

namespace ostravane_sync::testing {

using ostravane_testing::ApiRoutes;
using ostravane_testing::SpaceModel;
using Route = ostravane_testing::SpaceModel::Route;

inline void sign_in(ostravane_apiclient::TokenStore& store) {
  ostravane_apiclient::StoredTokens tokens;
  tokens.access_token = ApiRoutes::kAccessToken;
  tokens.refresh_token = ApiRoutes::kRefreshToken;
  tokens.access_expires_at = ostravane_apiclient::now() + 3600;
  tokens.user.id = id::UserId::from_str(sample::kUser).value();
  tokens.device_id = id::DeviceId::from_str(sample::kDevice).value();
  store.save(tokens);
}

// One stored node row as the mirror keeps it.
struct StoredNode {
  std::string id, parent, name;
  bool deleted = false;
  std::uint64_t seq = 0;
  bool operator==(const StoredNode&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const StoredNode& n) {
  return os << "{" << n.id << " " << n.parent << " " << n.name << " deleted=" << n.deleted
            << " seq=" << n.seq << "}";
}

// Every node row of a space, by id, read with the node store's own paging.
inline std::vector<StoredNode> stored_nodes(GuardedDb& db, const id::SpaceId& space) {
  auto rows =
      ok(db.with([&](LocalDb& conn) { return conn.tree().nodes_after(space, 0, "", 1'000'000); }));
  std::vector<StoredNode> out;
  for (const auto& [n, seq] : rows) {
    out.push_back({n.id.str(), n.parent_id ? n.parent_id->str() : "", n.name, n.deleted, seq});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

class ModelEngineTest : public EngineTest {
 protected:
  ApiRoutes routes{service};
  SpaceModel model{service, routes};
  std::shared_ptr<SyncEngine> engine = signed_in_engine();

  std::shared_ptr<SyncEngine> signed_in_engine() {
    sign_in(*tokens);
    return engine_at(dir);
  }
  static id::SpaceId sid(const std::string& s) { return id::SpaceId::from_stored(s); }
  static id::NodeId nid(const std::string& s) { return id::NodeId::from_stored(s); }

  Result<std::vector<model::JournalEntry>> pull(const std::string& space) {
    return rt.block_on(ostravane_sync::pull(engine, sid(space)));
  }
  // The requests the double received for this path (the target before "?").
  std::vector<std::string> targets(const std::string& path_part) {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      if (r.path.find(path_part) != std::string::npos) out.push_back(r.target);
    }
    return out;
  }
  std::size_t space_changes() {
    std::size_t n = 0;
    for (const auto& e : delegate->events()) {
      if (e.kind == RecordingDelegate::Event::Kind::space_changed) ++n;
    }
    return n;
  }
};

}  // namespace ostravane_sync::testing
