/*
 * Two overloads of ok() turn a failed result into an exception, and the id builders give short,
 * readable ids to the fixture below. The fixture opens a core in a fresh temporary directory as
 * its members are initialised, so a test body starts with an empty setup to fill. Rows go in
 * through db(), which runs a callable on the connection of the core's own engine; exec, put_space,
 * put and present all build on it. Spaces should be stored before the nodes and presence that
 * refer to them.
 */
#pragma once
// A core object over a real data directory whose state.db the test fills
// through the engine's own connection: spaces, nodes, teammates' presence,
// queued uploads and transfer-board rows. Nothing reaches the network.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/clocks.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core::testing {

namespace fs = std::filesystem;
namespace model = ostravane_types::model;
using ostravane_localdb::LocalDb;

// Unwraps by moving the value out of the by-value parameter. For a void result the if constexpr
// drops the return, so the same template also serves calls that yield nothing. The throw ends the
// test with the error's text instead of letting it run on with missing data.
template <typename T>
T ok(ostravane_types::Result<T> r) {
  if (!r) throw std::runtime_error("unexpected error: " + r.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <typename T>
T ok(Outcome<T> r) {
  if (!r) throw std::runtime_error("unexpected error: " + r.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Ids whose text parses: a fixed ULID stem and two characters of the
// test's choice (Crockford base 32: no I, L, O or U).
inline const std::string kStem = "01HZY3J5W6KQ9X8M2N4P7R0S";
// The stem has 24 characters, so exactly two more make the 26 of a ULID: "A1" gives "spc_" + stem
// + "A1". With text that does not parse, value() throws.
inline id::SpaceId space_id(const std::string& two) {
  return id::SpaceId::from_str("spc_" + kStem + two).value();
}
inline id::NodeId node_id(const std::string& two) {
  return id::NodeId::from_str("nod_" + kStem + two).value();
}
inline id::UserId user_id(const std::string& two) {
  return id::UserId::from_str("usr_" + kStem + two).value();
}
inline id::VersionId version_id(const std::string& two) {
  return id::VersionId::from_str("ver_" + kStem + two).value();
}

// Members are initialised in declaration order and destroyed in reverse. core must stay last,
// because make_core reads runtime, store, delegate and wall_ahead, and the core is handed a plain
// pointer to runtime.
class LocalCoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<ostravane_runtime::ManualClock> clock =
      std::make_shared<ostravane_runtime::ManualClock>();
  ostravane_runtime::Runtime runtime{
      ostravane_runtime::RuntimeOptions{.worker_threads = 2, .clock = clock}};
  ostravane_testing::TempDir tmp{"ostravane-local-ops"};
  fs::path dir = tmp / "data";
  std::shared_ptr<RecordingTokenStore> store = std::make_shared<RecordingTokenStore>();
  std::shared_ptr<RecordingHostDelegate> delegate = std::make_shared<RecordingHostDelegate>();
  // The system's wall clock moved on by `wall_ahead` milliseconds.
  std::shared_ptr<std::atomic<std::int64_t>> wall_ahead =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<OstravaneCore> core = make_core(dir);

  // Also callable from a test, for a second core on the same or another directory; it shares the
  // runtime, token store, delegate and wall offset with the first.
  std::shared_ptr<OstravaneCore> make_core(const fs::path& data_dir) {
    // Port 9 (discard): nothing here may reach the network.
    auto made = OstravaneCore::make("http://127.0.0.1:9", data_dir.string(), store, delegate,
                                    {.runtime = &runtime, .wall_ms = [ahead = wall_ahead] {
                                       // The lambda holds its own shared_ptr to the offset, read
                                       // afresh on each call: storing 60000 puts the core one
                                       // minute ahead. A negative offset wraps in the cast and, by
                                       // modular addition, moves the time back. The runtime's
                                       // clock is not affected.
                                       return ostravane_sync::now_ms() +
                                              static_cast<std::uint64_t>(ahead->load());
                                     }});
    if (!made) throw std::runtime_error("core: " + made.error().to_string());
    return *made;
  }

  // Always works on the fixture's core member, not on another core a test has made. The callable
  // must return a result type that ok() accepts; its value, if it has one, is passed back.
  template <class F>
  auto db(F f) {
    return ok(core->engine()->db().with(f));
  }
  void exec(const std::string& sql) {
    db([&](LocalDb& conn) -> ostravane_types::Result<void> {
      auto r = conn.connection().execute(sql);
      // The SQL layer has its own error type, so it is converted to the one db() can unwrap and
      // report.
      if (!r) return std::unexpected(ostravane_localdb::sql::to_core_error(r.error()));
      return {};
    });
  }

  // A space with its root folder "{two}R" stored.
  void put_space(const std::string& two, const std::string& name, std::int64_t seq = 0) {
    // The root's id takes just the first character of the space's: space "A1" gets root "AR".
    // Spaces in one test therefore need different first characters, or they would share a root
    // node.
    db([&](LocalDb& conn) {
      return conn.spaces().upsert(
          ostravane_localdb::SpaceRow{.id = space_id(two),
                                      .name = name,
                                      .role = model::Role::editor,
                                      .root_node_id = node_id(two[0] + std::string("R")),
                                      .journal_seq = seq});
    });
    // The root has an empty name and no parent, and is stored at sequence 0 whatever journal_seq
    // the space was given.
    put(model::NodeInfo{.id = node_id(two[0] + std::string("R")),
                        .space_id = space_id(two),
                        .name = "",
                        .kind = model::NodeKind::dir},
        0);
  }
  static model::NodeInfo file(const std::string& space, const std::string& two,
                              const std::string& parent, const std::string& name) {
    // The head version reuses the node's two characters, so file "A1" has version "A1" under the
    // "ver_" prefix. Nothing is stored until the value is passed to put(), which lets a test alter
    // fields first.
    return model::NodeInfo{.id = node_id(two),
                           .space_id = space_id(space),
                           .parent_id = node_id(parent),
                           .name = name,
                           .kind = model::NodeKind::file,
                           .head_version_id = version_id(two),
                           .size = 10,
                           .mtime = ostravane_types::DateTime::from_unix(1'700'000'000)};
  }
  static model::NodeInfo folder(const std::string& space, const std::string& two,
                                const std::string& parent, const std::string& name) {
    auto n = file(space, two, parent, name);
    n.kind = model::NodeKind::dir;
    // A folder starts as a file, so the version and size that belong to file content are cleared;
    // the fixed mtime stays.
    n.head_version_id.reset();
    n.size = 0;
    return n;
  }
  void put(const model::NodeInfo& node, std::uint64_t seq) {
    db([&](LocalDb& conn) { return conn.nodes().upsert(node, seq); });
  }
  // A teammate on a file from one device, until far ahead.
  void present(const std::string& space, const std::string& node, const std::string& user,
               const std::string& name, model::PresenceState state,
               const std::string& device = "dev-1") {
    db([&](LocalDb& conn) {
      return conn.presence().set(
          model::Presence{.space_id = space_id(space),
                          .node_id = node_id(node),
                          .user_id = user_id(user),
                          .user_name = name,
                          .device_id = device,
                          .state = state,
                          .expires_at = ostravane_types::DateTime::from_unix(4'000'000'000)});
    });
  }
};

}  // namespace ostravane_core::testing
