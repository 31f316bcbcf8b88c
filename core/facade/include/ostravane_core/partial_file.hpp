#pragma once
// The file a partial read hands to the host: `bytes` at their own offset
// `start`, nothing before them (a hole) and nothing after `end`.

#include <cstdint>
#include <span>
#include <string>

#include "ostravane_types/error.hpp"

namespace ostravane_core {

// Opens `path` for writing, creating it when missing (mode 0666 before the
// process's mask) and truncating it; sets its length to `end`; writes
// `bytes` at `start`; closes it. Blocks on the disk: for the blocking pool.
// Io with the system's message when a step fails.
ostravane_types::Result<void> write_partial_file(const std::string& path, std::uint64_t start,
                                                 std::uint64_t end,
                                                 std::span<const std::uint8_t> bytes);

}  // namespace ostravane_core
