#pragma once
// FileProviderItem: how the extension describes one node of a space to the
// system. A snapshot made from what the core reported; it never asks the
// core anything and never changes, so any thread may read it at any time.
//
// Identifiers: the space's root folder is the root container both ways;
// every other node is its id. The content version is the version id's bytes
// ("empty-" and the node id when the node names none); the metadata version
// is the metadata revision (8 bytes, most significant first) followed by who
// views or edits the file, sorted, so that the same teammates in another
// order give the same bytes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_ffi/records.hpp"
#include "ostravane_platform/file_provider.hpp"

namespace ostravane_fileprovider {

// The name a node without a name and without a parent (a space's root)
// shows as.
inline constexpr std::string_view kRootFolderName = "Ostravane";
// What a content version begins with when the node names no version.
inline constexpr std::string_view kNoVersionPrefix = "empty-";

// The decoration of a file a teammate is editing: the bundle identifier
// followed by ".editing" (".editing" alone without one). Made once.
const std::string& editing_decoration_identifier();

// Whether a node's name can stand as a file name: not empty, not "." or
// "..", without "/" or NUL. The front end shows names as path components.
bool is_safe_name(std::string_view name);

class FileProviderItem final : public ostravane_platform::Item {
 public:
  // `version_id` is the version the item's contents are (nothing: none to
  // name) and `size` the bytes shown for a file. A node whose non-empty name
  // is no safe file name is shown under its id, and logged.
  FileProviderItem(ostravane_ffi::FfiNode node, std::string root_node_id, bool can_edit,
                   std::optional<std::string> version_id, std::uint64_t size);

  const ostravane_ffi::FfiNode& node() const { return node_; }
  const std::string& root_node_id() const { return root_node_id_; }
  bool can_edit() const { return can_edit_; }
  const std::optional<std::string>& version_id() const { return version_id_; }
  std::uint64_t size() const { return size_; }

  ostravane_platform::ItemIdentifier item_identifier() const override;
  ostravane_platform::ItemIdentifier parent_item_identifier() const override;
  std::string filename() const override;
  // Worked out on the first read, once, from the MIME type or the name.
  std::optional<ostravane_platform::ContentType> content_type() const override;
  // A folder node's type is the folder type, and no other node's is.
  bool is_folder() const override { return node_.is_dir; }
  ostravane_platform::ItemCapabilities capabilities() const override;
  std::optional<std::uint64_t> document_size() const override;
  std::optional<ostravane_platform::Date> content_modification_date() const override;
  std::optional<ostravane_platform::Date> creation_date() const override;
  ostravane_platform::ItemVersion item_version() const override;
  std::vector<std::string> decorations() const override;

 private:
  ostravane_ffi::FfiNode node_;
  std::string root_node_id_;
  bool can_edit_;
  std::optional<std::string> version_id_;
  std::uint64_t size_;
  bool safe_name_;  // the node's name can be shown as it is
  // Worked out once; read without a lock after that. (No std::call_once:
  // glibc's wakes waiters with a system call every first time, and a
  // listing asks each of thousands of new items once.)
  mutable std::mutex type_mutex_;
  mutable std::atomic<bool> type_known_{false};
  mutable std::optional<ostravane_platform::ContentType> type_;
};

// The version id a content version names (the bytes the system hands back),
// or nothing for the empty text and for one beginning with "empty-". Bytes
// that are no UTF-8 read with the replacement character in their place.
std::optional<std::string> version_id_of(const ostravane_platform::Bytes& content_version);

}  // namespace ostravane_fileprovider
