#pragma once
// Shared helpers of the local database tests: identifiers, the sqlite3
// command-line tool and unwrapping results (temporary folders and child
// processes come from the shared fixtures).

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "ostravane_localdb/local_db.hpp"
#include "ostravane_testing/child.hpp"
#include "ostravane_testing/ids.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_localdb::testing {

using ostravane_testing::Child;
using ostravane_testing::Signal;
using ostravane_testing::TempDir;

// Identifiers that end in one letter: space('A') is
// "spc_01HZY3J5W6KQ9X8M2N4P7R0STA".
inline id::SpaceId space(char c) { return ostravane_testing::test_id<id::SpaceId>({&c, 1}); }
inline id::NodeId node(char c) { return ostravane_testing::test_id<id::NodeId>({&c, 1}); }
inline id::VersionId version(char c) { return ostravane_testing::test_id<id::VersionId>({&c, 1}); }
inline id::UserId user(char c) { return ostravane_testing::test_id<id::UserId>({&c, 1}); }

// A node record with what every node test names: its id, place, name and kind.
inline ostravane_types::model::NodeInfo node_record(id::NodeId node_id,
                                                    std::optional<id::NodeId> parent,
                                                    std::string name,
                                                    ostravane_types::model::NodeKind kind,
                                                    id::SpaceId space_id) {
  ostravane_types::model::NodeInfo n;
  n.id = std::move(node_id);
  n.space_id = std::move(space_id);
  n.parent_id = std::move(parent);
  n.name = std::move(name);
  n.kind = kind;
  return n;
}

// Runs the sqlite3 command-line tool on `db` with `sql` and returns what it
// prints.
inline std::string sqlite3_cli(const std::string& db, const std::string& sql) {
  std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\" 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Unwraps a Result in a test; a failure throws, which fails the test with
// the error's text.
struct NotOk : std::runtime_error {
  using std::runtime_error::runtime_error;
};
inline std::string describe(const sql::SqlError& e) { return e.text; }
template <typename E>
std::string describe(const E& e) {
  return e.to_string();
}
template <typename T, typename E>
T ok(std::expected<T, E> r) {
  if (!r) throw NotOk("unexpected error: " + describe(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace ostravane_localdb::testing
