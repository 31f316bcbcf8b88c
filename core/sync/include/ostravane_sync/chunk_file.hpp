#pragma once
// Cutting a local file into content-defined chunks and describing it as a
// manifest: the first step of every upload.

#include <expected>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "ostravane_types/error.hpp"
#include "ostravane_types/manifest.hpp"

namespace ostravane_runtime {
class Runtime;
}

namespace ostravane_sync {

using ostravane_types::Result;
using ostravane_types::manifest::Manifest;

// The file's manifest: algo "fastcdc-v1", the number of bytes read, and one
// reference per chunk (BLAKE3 hash, offset, length) in file order. Runs on
// the runtime's blocking pool and is awaited. A file that cannot be opened or
// read gives the io error with the system's error (a missing file: ENOENT);
// a failure of the blocking job itself the plain-message error.
boost::asio::awaitable<Result<Manifest>> chunk_file(ostravane_runtime::Runtime& rt,
                                                    std::filesystem::path path);

// The blocking body of chunk_file, for callers already on a blocking thread.
// Memory stays at the 1 MiB read buffer and the 8 MiB window whatever the
// file's size.
std::expected<Manifest, ostravane_types::error::IoError> chunk_file_blocking(
    const std::filesystem::path& path);

// How many pool helpers join the thread that chunks a file: one at least, so
// that the work overlaps; more only as far as the CPUs this process may run
// on (`allowed_cpus`, the calling thread's among them) and the machine's idle
// CPUs (`online_cpus` less the rounded `load`) both leave room, and at most 3.
unsigned chunk_helper_count(unsigned allowed_cpus, unsigned online_cpus, double load);

// The CPUs the calling thread may run on (its affinity, which `taskset` and a
// container's cpuset narrow), at least 1.
unsigned allowed_cpu_count();

}  // namespace ostravane_sync
