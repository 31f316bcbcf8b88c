/*
 * Reads and writes whole lists for the interface: the text list fails on leftover bytes, and both
 * lowered lists go through lower_list.
 */
#include "ostravane_ffi/boundary.hpp"

namespace ostravane_ffi {

std::expected<std::vector<std::string>, WireError> lift_text_list(Bytes buffer) {
  return wire::lift<std::vector<std::string>>(buffer);
}

Lowered lower_transfer_list(std::span<const FfiTransfer> transfers) {
  return lower_list(transfers);
}

Lowered lower_active_file_list(std::span<const FfiActiveFile> files) { return lower_list(files); }

}  // namespace ostravane_ffi
