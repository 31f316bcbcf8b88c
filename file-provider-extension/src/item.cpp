/*
 * Presents a node of the core as an item of the system: its identifiers, name, type, capabilities,
 * dates and version are worked out from the node and a few values given at construction. The item
 * is a snapshot, so a changed node needs a new item. The mapping runs both ways in places: the
 * space's root node becomes the root container, and version_id_of reads back the content version
 * that item_version writes. Apart from the type, which is found on first use and kept under a
 * lock, the item's methods change nothing.
 */
#include "ostravane_fileprovider/item.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "internal.hpp"
#include "ostravane_bindings/text.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_fileprovider {

namespace op = ostravane_platform;
using ostravane_ffi::FfiNode;

// "a.tar.gz" gives "gz", while ".profile", "name." and "name" give nothing. The result is a view
// into `name` and lives no longer than that text.
std::string_view path_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  const auto ext = name.substr(dot + 1);
  // The length 2 is spelled out because the text contains a NUL; without it the view would stop
  // after the "/".
  if (ext.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return {};
  return ext;
}

const std::string& editing_decoration_identifier() {
  static const std::string identifier = op::BundleInfo::identifier() + ".editing";
  return identifier;
}

bool is_safe_name(std::string_view name) { return op::is_plain_file_name(name); }

namespace {

// Whether a node's unsafe name is reported for the first time in this
// process: an item is built for the node on every page and lookup, and one
// line says it all.
bool first_report_of(const std::string& node_id) {
  static std::mutex mutex;
  static std::unordered_set<std::string> reported;
  std::lock_guard lock(mutex);
  // insert says whether the id was new, so test and mark are one step under the lock. Ids stay in
  // the set until the process ends.
  return reported.insert(node_id).second;
}

}  // namespace

// safe_name_ is worked out from node_.name, as the parameter `node` has been moved from by then.
// Members are initialised in the order of their declaration, so node_ must stay declared before
// safe_name_.
FileProviderItem::FileProviderItem(FfiNode node, std::string root_node_id, bool can_edit,
                                   std::optional<std::string> version_id, std::uint64_t size)
    : node_(std::move(node)),
      root_node_id_(std::move(root_node_id)),
      can_edit_(can_edit),
      version_id_(std::move(version_id)),
      size_(size),
      safe_name_(is_safe_name(node_.name)) {
  // An empty name is not logged: filename has an answer of its own for it.
  if (!node_.name.empty() && !safe_name_ && first_report_of(node_.id)) {
    extension_log().error("unsafe name " + ostravane_types::id::escape_debug(node_.name) + " in " +
                          ostravane_types::id::escape_debug(node_.parent_id.value_or("")));
  }
}

// The system knows the top folder by a fixed identifier, not by its node id. node_id_of in the
// requests turns it back.
op::ItemIdentifier FileProviderItem::item_identifier() const {
  if (node_.id == root_node_id_) return op::ItemIdentifier::root_container();
  return op::ItemIdentifier(node_.id);
}

// Two cases end at the root container: a node without a parent, which includes the root itself,
// and a direct child of the root node.
op::ItemIdentifier FileProviderItem::parent_item_identifier() const {
  if (!node_.parent_id || *node_.parent_id == root_node_id_) {
    return op::ItemIdentifier::root_container();
  }
  return op::ItemIdentifier(*node_.parent_id);
}

std::string FileProviderItem::filename() const {
  // The empty name is settled first: with a parent the node id stands in, without one it is the
  // root folder and gets the fixed name.
  if (node_.name.empty()) return node_.parent_id ? node_.id : std::string(kRootFolderName);
  // The service's name stays as it is; only what the file system shows
  // changes.
  if (!safe_name_) return node_.id;
  return node_.name;
}

namespace {

// A node's type: a folder, else from its MIME type, else from its name.
op::ContentType type_of(const FfiNode& node) {
  if (node.is_dir) return op::ContentType::folder();
  static const auto data = op::ContentType::data();
  if (node.mime) {
    auto by_mime = op::ContentType::from_mime(*node.mime, data);
    // A MIME type that leads only to the generic data type says nothing about the contents, so the
    // name's extension gets its turn. With neither, the item is plain data.
    if (by_mime && *by_mime != data) return std::move(*by_mime);
  }
  const auto ext = path_extension(node.name);
  if (!ext.empty()) {
    if (auto by_name = op::ContentType::from_extension(ext, data)) return std::move(*by_name);
  }
  return data;
}

}  // namespace

// The first caller works out the type under the mutex and later ones read it without locking. The
// release store pairs with the acquire load, so whoever sees type_known_ as true also sees the
// finished type_; setting the flag before the type would break that.
std::optional<op::ContentType> FileProviderItem::content_type() const {
  if (!type_known_.load(std::memory_order_acquire)) {
    std::lock_guard lock(type_mutex_);
    if (!type_known_.load(std::memory_order_relaxed)) {
      type_ = type_of(node_);
      type_known_.store(true, std::memory_order_release);
    }
  }
  return type_;
}

op::ItemCapabilities FileProviderItem::capabilities() const {
  namespace cap = op::capability;
  // The order matters: a reader gets reading alone even on the root. An editor may write to a node
  // without a parent, but not move, rename or delete it.
  if (!can_edit_) return cap::kAllowsReading;
  if (!node_.parent_id) return cap::kAllowsReading | cap::kAllowsWriting;
  return cap::kAllowsReading | cap::kAllowsWriting | cap::kAllowsReparenting |
         cap::kAllowsRenaming | cap::kAllowsDeleting;
}

std::optional<std::uint64_t> FileProviderItem::document_size() const {
  // A folder has no size to show. For a file this is the size given at construction, which can
  // belong to an older version than the node's head.
  if (node_.is_dir) return std::nullopt;
  return size_;
}

std::optional<op::Date> FileProviderItem::content_modification_date() const {
  // The node counts milliseconds and the date counts seconds, so 1500 becomes 1.5; dividing as a
  // double keeps the fraction.
  return op::Date(std::chrono::duration<double>(static_cast<double>(node_.mtime_ms) / 1000.0));
}

std::optional<op::Date> FileProviderItem::creation_date() const {
  // The modification time is used here too, so this date moves when the contents change.
  return content_modification_date();
}

// The content version is the bytes of the version id, or a prefix and the node id when there is no
// version. The metadata version is the revision as eight bytes, highest first, followed by who is
// active. A revision of 258 ends in the bytes 1 and 2, and two people may add "u1:e,u2:v".
op::ItemVersion FileProviderItem::item_version() const {
  op::ItemVersion version;
  const std::string content = version_id_ ? *version_id_ : std::string(kNoVersionPrefix) + node_.id;
  version.content_version.assign(content.begin(), content.end());

  auto& meta = version.metadata_version;
  meta.reserve(8);
  for (int shift = 56; shift >= 0; shift -= 8) {
    meta.push_back(static_cast<std::uint8_t>(node_.meta_rev >> shift));
  }
  if (!node_.active.empty()) {
    std::vector<std::string> pieces;
    pieces.reserve(node_.active.size());
    for (const auto& a : node_.active) pieces.push_back(a.user_id + (a.editing ? ":e" : ":v"));
    // Sorting makes the bytes independent of the order in which the core lists people; otherwise
    // the same set could look like a change to the system.
    std::sort(pieces.begin(), pieces.end());
    std::string joined;
    for (const auto& piece : pieces) {
      if (!joined.empty()) joined += ',';
      joined += piece;
    }
    meta.insert(meta.end(), joined.begin(), joined.end());
  }
  return version;
}

// One person editing is enough, and several still give a single decoration. People who only view
// give none.
std::vector<std::string> FileProviderItem::decorations() const {
  const bool editing = std::any_of(node_.active.begin(), node_.active.end(),
                                   [](const ostravane_ffi::FfiActive& a) { return a.editing; });
  if (!editing) return {};
  return {editing_decoration_identifier()};
}

// Reads back what item_version wrote. The bytes come from outside and may not be valid UTF-8, so
// they are repaired before use; an empty text or the no-version prefix means that no version is
// named.
std::optional<std::string> version_id_of(const op::Bytes& content_version) {
  std::string text = ostravane_bindings::repair_utf8(std::string_view(
      reinterpret_cast<const char*>(content_version.data()), content_version.size()));
  if (text.empty() || text.starts_with(kNoVersionPrefix)) return std::nullopt;
  return text;
}

}  // namespace ostravane_fileprovider
