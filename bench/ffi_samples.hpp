/*
 * Derives file-tree nodes from a plain index and turns them into JSON, so that two encodings can
 * be compared over equal data. Ids, times and optional parts depend on the index alone, with no
 * clock or randomness, so each run sees the same nodes. Optionals left empty by the builder become
 * null in the JSON.
 */
#pragma once
// Realistic nodes for the benchmarks of the interface's byte form, and the
// same data as a JSON tree for the reference.

#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ostravane_ffi/records.hpp"

namespace ostravane_bench {

// The index is cut to six digits, so ids repeat after a million. A three-letter prefix gives 30
// characters; one longer than 12 would lose the end of the id.
inline std::string ffi_id(const char* prefix, int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s_01HZY3J5W6KQ9X8M2N4P%06d", prefix, i % 1000000);
  return buf;
}

template <class T>
nlohmann::json ffi_opt(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// The i-th node of a folder listing: a folder every 20, an upload running
// every 10, two teammates on every fourth.
inline ostravane_ffi::FfiNode sample_node(int i) {
  ostravane_ffi::FfiNode n;
  n.id = ffi_id("nod", i);
  n.space_id = ffi_id("spc", 1);
  n.parent_id = ffi_id("nod", i / 20);
  n.name = "Interview take " + std::to_string(i) + ".mov";
  n.is_dir = i % 20 == 0;
  if (!n.is_dir) {
    n.head_version_id = ffi_id("ver", i);
    n.size = 1'000'000 + static_cast<std::uint64_t>(i);
    n.mime = "video/quicktime";
  }
  n.meta_rev = static_cast<std::uint64_t>(i);
  n.mtime_ms = 1'709'647'629'250 + i;
  // No node has both an upload and teammates, as the first needs an odd index and the second an
  // even one: 21 is uploading, 22 has teammates.
  if (i % 10 == 1) n.uploading = ostravane_ffi::FfiUploading{"Ann", 1'200'000, 5'000'000};
  if (i % 4 == 2) {
    n.active = {{ffi_id("usr", 1), "Ann", true}, {ffi_id("usr", 2), "Bob", false}};
  }
  return n;
}

inline nlohmann::json to_json(const ostravane_ffi::FfiNode& n) {
  using nlohmann::json;
  // Starts as an array so that a node without teammates gives [] and not null.
  json active = json::array();
  for (const auto& a : n.active) {
    active.push_back({{"user_id", a.user_id}, {"user_name", a.user_name}, {"editing", a.editing}});
  }
  json uploading = nullptr;
  if (n.uploading) {
    uploading = {{"by_name", n.uploading->by_name},
                 {"done", n.uploading->done},
                 {"total", n.uploading->total}};
  }
  return json{{"id", n.id},
              {"space_id", n.space_id},
              {"parent_id", ffi_opt(n.parent_id)},
              {"name", n.name},
              {"is_dir", n.is_dir},
              {"head_version_id", ffi_opt(n.head_version_id)},
              {"size", n.size},
              {"mime", ffi_opt(n.mime)},
              {"meta_rev", n.meta_rev},
              {"mtime_ms", n.mtime_ms},
              {"uploading", uploading},
              {"active", active}};
}

}  // namespace ostravane_bench
