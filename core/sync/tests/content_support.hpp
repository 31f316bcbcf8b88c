/*
 * Builds the ground the download tests stand on: one space with its root folder in the engine's
 * database, and a gateway that serves chunks and tickets. content() makes random chunks, stores
 * them on the gateway and registers their manifest; the Content it returns gives file() its
 * version id and put_in_cache() its bytes. Neither the manifest nor the chunks reach the engine
 * through content(), so each test decides what is already local. The counters then show how much
 * the engine asked the gateway for.
 */
#pragma once
// What the content path's tests share: an engine signed in to the service
// double, whose gateway holds the versions' chunks and answers download
// tickets, and a space mirrored with the files the tests add.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_support.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_sync/transactions.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/random_bytes.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_sync::testing {

using ostravane_localdb::SpaceRow;
using ostravane_localdb::TransferRow;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Gateway;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;

using ostravane_testing::random_bytes;

// 24 characters; a prefix such as "nod_" and a two-character tail such as "N0" complete an id, so
// ids in a test differ in their tail alone.
inline const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0S";
inline id::NodeId node_id(std::string_view tail) {
  return id::NodeId::from_stored("nod_" + kU + std::string(tail));
}
inline id::VersionId version_id(std::string_view tail) {
  return id::VersionId::from_stored("ver_" + kU + std::string(tail));
}

// A version's content cut into chunks of the given lengths.
struct Content {
  id::VersionId version;
  std::vector<std::string> chunks;  // bytes
  // The chunks joined in order, which is the whole file's content.
  std::string all;
  Manifest manifest;

  // at() throws on an index past the last chunk, so a wrong index fails the test instead of
  // reading outside the vector.
  const ChunkRef& chunk(std::size_t i) const { return manifest.chunks.at(i); }
};

class ContentTest : public EngineTest {
 protected:
  // Members are built in the order declared: gateway takes routes, so routes has to stay above it.
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  id::SpaceId space = id::SpaceId::from_stored("spc_" + kU + "T1");
  id::NodeId root = node_id("N0");

  ContentTest() {
    sign_in(*tokens);
    ok(engine->db().with([this](LocalDb& db) {
      return db.spaces().upsert(
          SpaceRow{.id = space, .name = "Film", .root_node_id = root, .journal_seq = 0});
    }));
    // The root has an empty name and no parent_id; file() and folder() hang their nodes below it
    // unless given another parent.
    model::NodeInfo r{.id = root, .space_id = space, .name = ""};
    r.kind = model::NodeKind::dir;
    ok(transactions::node_row(engine->db(), r, 1));
  }

  // A version of chunks of these lengths, on the gateway and known to the
  // ticket route.
  Content content(std::string_view version_tail, const std::vector<std::size_t>& lens,
                  unsigned seed) {
    Content c{version_id(version_tail), {}, {}, Manifest::empty()};
    std::vector<std::string> hexes;
    for (std::size_t i = 0; i < lens.size(); ++i) {
      // Each chunk gets its own seed: seed 2 with three lengths uses 2000, 2001 and 2002. Versions
      // with different seeds share no chunk seed as long as each has at most 1000 chunks.
      c.chunks.push_back(random_bytes(lens[i], seed * 1000 + static_cast<unsigned>(i)));
      hexes.push_back(gateway.store(c.chunks.back()));
      c.all += c.chunks.back();
    }
    auto m = gateway.manifest_of(hexes);
    gateway.add_version(space.str(), c.version.str(), m);
    // Parsed from the same JSON that was registered on the gateway, so comparing a fetched
    // manifest with this one also covers the reading of it.
    c.manifest = ostravane_types::json::read<Manifest>(m.dump()).value();
    return c;
  }
  // A file node under `parent` whose head is `version` (none: no content).
  model::NodeInfo file(std::string_view tail, std::optional<id::VersionId> version,
                       std::optional<id::NodeId> parent = std::nullopt) {
    model::NodeInfo n{.id = node_id(tail),
                      .space_id = space,
                      .parent_id = parent.value_or(root),
                      .name = "file-" + std::string(tail)};
    n.head_version_id = std::move(version);
    ok(transactions::node_row(engine->db(), n, 1));
    return n;
  }
  model::NodeInfo folder(std::string_view tail, std::optional<id::NodeId> parent = std::nullopt) {
    model::NodeInfo n{.id = node_id(tail),
                      .space_id = space,
                      .parent_id = parent.value_or(root),
                      .name = "folder-" + std::string(tail)};
    n.kind = model::NodeKind::dir;
    ok(transactions::node_row(engine->db(), n, 1));
    return n;
  }
  // The key is the hash of the bytes themselves, so a chunk from Content::chunks is found under
  // the hash its manifest entry carries.
  void put_in_cache(const std::string& bytes) {
    ok(engine->cache()->put(
        ChunkHash::of(bytes),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  std::size_t ticket_requests() const {
    return gateway.route_calls(Gateway::Route::DownloadTickets);
  }
  // Ticket calls are not among these: a first download of three chunks expects 3 here and 1 from
  // ticket_requests().
  std::size_t chunk_gets() const { return gateway.count("GET"); }
  std::vector<TransferRow> transfers() {
    return ok(engine->db().with([](LocalDb& db) { return db.transfers().list(0, 0); }));
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace ostravane_sync::testing
