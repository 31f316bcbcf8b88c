#pragma once
// The file provider stand-in: the values the system and an extension pass
// each other, the observers an enumeration reports to, and the extension's
// interface (one extension object per domain, made by the host).
//
// Every call of the extension returns at once; its answer comes through a
// completion (or an observer's finish) called exactly once, from any thread.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_platform/content_type.hpp"
#include "ostravane_platform/progress.hpp"
#include "ostravane_platform/provider_error.hpp"

namespace ostravane_platform {

using Bytes = std::vector<std::uint8_t>;

// An item's identifier: a node id, or one of the three containers, whose
// texts start with a dot and so are no node id.
class ItemIdentifier {
 public:
  explicit ItemIdentifier(std::string text) : text_(std::move(text)) {}
  static ItemIdentifier root_container() { return ItemIdentifier(std::string(kRoot)); }
  static ItemIdentifier working_set() { return ItemIdentifier(std::string(kWorkingSet)); }
  static ItemIdentifier trash_container() { return ItemIdentifier(std::string(kTrash)); }

  const std::string& text() const { return text_; }
  // Compared as text: asked for every item of a listing.
  bool is_root() const { return text_ == kRoot; }
  bool is_working_set() const { return text_ == kWorkingSet; }
  bool is_trash() const { return text_ == kTrash; }

  auto operator<=>(const ItemIdentifier&) const = default;

 private:
  static constexpr std::string_view kRoot = ".root-container";
  static constexpr std::string_view kWorkingSet = ".working-set";
  static constexpr std::string_view kTrash = ".trash-container";
  std::string text_;
};

// The two version byte strings the system keeps for an item and hands back.
struct ItemVersion {
  Bytes content_version;
  Bytes metadata_version;
  bool operator==(const ItemVersion&) const = default;
};

// A page token kept between the pages of one listing; a listing starts at
// one of the two initial pages (neither is 8 bytes long).
struct Page {
  Bytes bytes;
  static Page initial_sorted_by_date();
  static Page initial_sorted_by_name();
  bool is_initial() const;
  bool operator==(const Page&) const = default;
};

// The position after which a container's changes are asked for.
struct SyncAnchor {
  Bytes bytes;
  bool operator==(const SyncAnchor&) const = default;
};

// Flag sets: plain numbers, tested with &.
using ItemCapabilities = std::uint32_t;
namespace capability {
inline constexpr ItemCapabilities kAllowsReading = 1;
inline constexpr ItemCapabilities kAllowsContentEnumerating = 1;
inline constexpr ItemCapabilities kAllowsWriting = 2;
inline constexpr ItemCapabilities kAllowsAddingSubItems = 2;
inline constexpr ItemCapabilities kAllowsReparenting = 4;
inline constexpr ItemCapabilities kAllowsRenaming = 8;
inline constexpr ItemCapabilities kAllowsTrashing = 16;
inline constexpr ItemCapabilities kAllowsDeleting = 32;
inline constexpr ItemCapabilities kAllowsEvicting = 64;
inline constexpr ItemCapabilities kAllowsExcludingFromSync = 128;
}  // namespace capability

using ItemFields = std::uint32_t;
namespace item_field {
inline constexpr ItemFields kContents = 1;
inline constexpr ItemFields kFilename = 2;
inline constexpr ItemFields kParentItemIdentifier = 4;
inline constexpr ItemFields kLastUsedDate = 8;
inline constexpr ItemFields kTagData = 16;
inline constexpr ItemFields kFavoriteRank = 32;
inline constexpr ItemFields kCreationDate = 64;
inline constexpr ItemFields kContentModificationDate = 128;
inline constexpr ItemFields kFileSystemFlags = 256;
inline constexpr ItemFields kExtendedAttributes = 512;
}  // namespace item_field

// No flag is defined: a range is handed over as written.
using MaterializationFlags = std::uint32_t;

using CreateItemOptions = std::uint32_t;
using ModifyItemOptions = std::uint32_t;
using DeleteItemOptions = std::uint32_t;
using FetchContentsOptions = std::uint32_t;
namespace item_option {
inline constexpr std::uint32_t kMayAlreadyExist = 1;  // create and modify
inline constexpr std::uint32_t kRecursive = 1;        // delete
}  // namespace item_option

// Seconds since 1970-01-01 00:00 UTC.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// What the system knows of a file or folder. The identifier, the parent and
// the name are required; the other properties have the answers of an item
// that does not give them.
class Item {
 public:
  virtual ~Item() = default;
  virtual ItemIdentifier item_identifier() const = 0;
  virtual ItemIdentifier parent_item_identifier() const = 0;
  virtual std::string filename() const = 0;
  virtual std::optional<ContentType> content_type() const { return std::nullopt; }
  virtual ItemCapabilities capabilities() const { return capability::kAllowsReading; }
  // Nothing for a folder.
  virtual std::optional<std::uint64_t> document_size() const { return std::nullopt; }
  virtual std::optional<Date> content_modification_date() const { return std::nullopt; }
  virtual std::optional<Date> creation_date() const { return std::nullopt; }
  virtual ItemVersion item_version() const { return {}; }
  virtual std::vector<std::string> decorations() const { return {}; }

  // Whether the item is a folder (its type conforms to the folder type).
  // An item that knows it without working out its type answers directly;
  // the answer agrees with `content_type`.
  virtual bool is_folder() const;
};

using ItemPtr = std::shared_ptr<const Item>;

// An item made of plain values: the template of a create, or what a test
// hands the system.
struct BasicItem final : Item {
  ItemIdentifier identifier{""};
  ItemIdentifier parent = ItemIdentifier::root_container();
  std::string name;
  std::optional<ContentType> type;
  ItemCapabilities caps = capability::kAllowsReading;
  std::optional<std::uint64_t> size;
  std::optional<Date> modified;
  ItemVersion version;

  ItemIdentifier item_identifier() const override { return identifier; }
  ItemIdentifier parent_item_identifier() const override { return parent; }
  std::string filename() const override { return name; }
  std::optional<ContentType> content_type() const override { return type; }
  ItemCapabilities capabilities() const override { return caps; }
  std::optional<std::uint64_t> document_size() const override { return size; }
  std::optional<Date> content_modification_date() const override { return modified; }
  std::optional<Date> creation_date() const override { return modified; }
  ItemVersion item_version() const override { return version; }
};

struct Request {
  // The program that asked for the item, when the system knows it.
  std::optional<std::filesystem::path> requesting_executable;
  // For a partial fetch: the system's own copy of the file. An extension
  // may write the requested bytes into it at their own offsets, changing no
  // other byte, and answer with this path; the bytes then land once.
  std::optional<std::filesystem::path> partial_destination;
};

// A byte range; location and length as the system passes them (signed).
struct ByteRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct ImageSize {
  double width = 0;
  double height = 0;
};

// The observer of one listing page: at most one did_enumerate, then exactly
// one finish.
class EnumerationObserver {
 public:
  virtual ~EnumerationObserver() = default;
  virtual void did_enumerate(std::vector<ItemPtr> items) = 0;
  // The next page, or nothing when the listing is complete.
  virtual void finish_enumerating(std::optional<Page> next_page) = 0;
  virtual void finish_enumerating_with_error(ProviderError error) = 0;
};

// The observer of one change enumeration: updates before deletions, then
// exactly one finish.
class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  virtual void did_update(std::vector<ItemPtr> items) = 0;
  virtual void did_delete_items(std::vector<ItemIdentifier> identifiers) = 0;
  virtual void finish_enumerating_changes(SyncAnchor anchor, bool more_coming) = 0;
  virtual void finish_enumerating_with_error(ProviderError error) = 0;
};

class Enumerator {
 public:
  virtual ~Enumerator() = default;
  virtual void invalidate() = 0;
  virtual void enumerate_items(std::shared_ptr<EnumerationObserver> observer, Page page) = 0;
  virtual void enumerate_changes(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) = 0;
  virtual void current_sync_anchor(std::function<void(std::optional<SyncAnchor>)> completion) = 0;
};

// What the completions carry.
struct ItemResult {
  ItemPtr item;
  ItemFields pending_fields = 0;      // fields the system still has to apply
  bool should_fetch_content = false;  // the system is to fetch the contents again
};

struct FetchedContents {
  std::filesystem::path file;  // handed to the system
  ItemPtr item;
};

struct PartialContents {
  std::filesystem::path file;  // handed to the system
  ItemPtr item;
  ByteRange range;  // the bytes written
  MaterializationFlags flags = 0;
};

template <class T>
using Completion = std::function<void(std::expected<T, ProviderError>)>;

// An extension: the object the host makes for one domain and calls on the
// system's behalf. Every call but `invalidate` and `enumerator` answers
// through its completion, once, from any thread, and returns its progress
// at once.
class ReplicatedExtension {
 public:
  virtual ~ReplicatedExtension() = default;

  // The host is done with the object (its domain was removed).
  virtual void invalidate() = 0;

  virtual std::expected<std::shared_ptr<Enumerator>, ProviderError> enumerator(
      const ItemIdentifier& container, const Request& request) = 0;

  virtual std::shared_ptr<Progress> item(const ItemIdentifier& identifier, const Request& request,
                                         Completion<ItemPtr> completion) = 0;

  virtual std::shared_ptr<Progress> fetch_contents(const ItemIdentifier& identifier,
                                                   const std::optional<ItemVersion>& version,
                                                   const Request& request,
                                                   Completion<FetchedContents> completion) = 0;

  virtual std::shared_ptr<Progress> create_item(
      ItemPtr item_template, ItemFields fields,
      const std::optional<std::filesystem::path>& contents, CreateItemOptions options,
      const Request& request, Completion<ItemResult> completion) = 0;

  virtual std::shared_ptr<Progress> modify_item(
      ItemPtr item, const ItemVersion& base_version, ItemFields changed_fields,
      const std::optional<std::filesystem::path>& contents, ModifyItemOptions options,
      const Request& request, Completion<ItemResult> completion) = 0;

  virtual std::shared_ptr<Progress> delete_item(const ItemIdentifier& identifier,
                                                const ItemVersion& base_version,
                                                DeleteItemOptions options, const Request& request,
                                                Completion<void> completion) = 0;

  // `per_thumbnail(identifier, image data or nothing, error or nothing)` for
  // each identifier answered, then `completion(error or nothing)`.
  virtual std::shared_ptr<Progress> fetch_thumbnails(
      const std::vector<ItemIdentifier>& identifiers, ImageSize requested_size,
      std::function<void(const ItemIdentifier&, std::optional<Bytes>, std::optional<ProviderError>)>
          per_thumbnail,
      std::function<void(std::optional<ProviderError>)> completion) = 0;

  virtual std::shared_ptr<Progress> fetch_partial_contents(
      const ItemIdentifier& identifier, const std::optional<ItemVersion>& version,
      const Request& request, ByteRange minimal_range, std::uint64_t alignment,
      FetchContentsOptions options, Completion<PartialContents> completion) = 0;
};

}  // namespace ostravane_platform

// Hashes an identifier as its text. Not noexcept on purpose: libstdc++ then
// keeps each key's hash in its node, and a lookup in a table of thousands
// compares hashes instead of hashing every identifier it passes.
template <>
struct std::hash<ostravane_platform::ItemIdentifier> {
  std::size_t operator()(const ostravane_platform::ItemIdentifier& id) const {
    return std::hash<std::string>()(id.text());
  }
};
