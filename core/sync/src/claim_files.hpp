#pragma once
// The lock files of job claims, for the code that drops queue rows.

#include <cstdint>
#include <filesystem>

namespace ostravane_sync {

// Removes the lock file of a job whose row is gone, whoever holds it: a
// holder's run finds the row gone and ends; a later run that makes the file
// again finds the row gone and does not start. Never fails.
void remove_claim_file(const std::filesystem::path& data_dir, std::int64_t id);

}  // namespace ostravane_sync
