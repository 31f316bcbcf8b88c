#pragma once
// What the core's entry points write and read at the boundary with the user
// interface: list results out, lists of texts in.  The error buffer of a
// failed call is FfiError::lower (error.hpp).

#include <span>
#include <string>
#include <vector>

#include "ostravane_ffi/records.hpp"
#include "ostravane_ffi/wire.hpp"

namespace ostravane_ffi {

// Reads a list argument of texts (the paths of `apply_fork`, the node ids of
// `prefetch_previews`).  The buffer is the host's and is consumed whatever
// happens; the first failure drops what was read so far.
std::expected<std::vector<std::string>, WireError> lift_text_list(Bytes buffer);

// A list result: its count as a signed 32-bit number, then each item's fields
// in wire order.  Fails for a list or a text too long for the interface.
template <class T>
Lowered lower_list(std::span<const T> items) {
  wire::Writer w;
  w.reserve(wire::encoded_size(items));
  wire::write(w, items);
  return std::move(w).finish();
}

// The result of the synchronous `transfers`.
Lowered lower_transfer_list(std::span<const FfiTransfer> transfers);
// The result of the synchronous `active_now`.
Lowered lower_active_file_list(std::span<const FfiActiveFile> files);

}  // namespace ostravane_ffi
