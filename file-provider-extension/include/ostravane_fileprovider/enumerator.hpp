#pragma once
// The enumerators the extension hands the system, and the two byte formats
// the system keeps for it: the page token (the offset of the next page's
// first child, 8 bytes, most significant first) and the sync anchor.
//
// Sync anchors come in three forms: full (16 bytes: the space anchor, then
// the presence anchor), short (8 bytes: the space anchor; the changes of the
// root or a folder) and the trash's single zero byte. Only the working set
// reports changes; a folder's listing is its children in the core's order,
// at most 500 a page, and only a listing's first page pulls the space.
//
// A listing's first page reads the children once; when more than a page's
// worth remain, the enumerator keeps them for the pages after it, so one
// listing is one read and shows the folder as it was at its first page (a
// child added or removed meanwhile reaches the system through the working
// set's changes, and shifts nothing). An enumerator keeps one such listing:
// a new first page replaces it, and it goes once its last page is answered
// or the enumerator is invalidated. A later page without it (another
// enumerator's token, or one asked again) reads the children anew.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_platform/file_provider.hpp"

namespace ostravane_fileprovider {

// The most items one page holds, whatever the system suggests.
inline constexpr std::uint64_t kPageSize = 500;

// The offset a page token names: 0 for the initial pages and any token not
// 8 bytes long.
std::uint64_t page_offset(const ostravane_platform::Page& page);
ostravane_platform::Page page_at(std::uint64_t offset);

struct AnchorParts {
  std::uint64_t space = 0;
  std::optional<std::uint64_t> presence;  // only in the full form
};
// The parts of a full or short anchor; nothing for any other length.
std::optional<AnchorParts> read_anchor(const ostravane_platform::SyncAnchor& anchor);
ostravane_platform::SyncAnchor full_anchor(std::uint64_t space, std::uint64_t presence);
ostravane_platform::SyncAnchor short_anchor(std::uint64_t space);
ostravane_platform::SyncAnchor trash_anchor();

// The enumerator of the working set, the root container and every folder.
// Each call starts one task on the host's background pool and returns; the
// task answers the observer (or completion) exactly once.
class FileProviderEnumerator final : public ostravane_platform::Enumerator,
                                     public std::enable_shared_from_this<FileProviderEnumerator> {
 public:
  FileProviderEnumerator(std::shared_ptr<FileProviderExtension> ext,
                         ostravane_platform::ItemIdentifier container);

  const ostravane_platform::ItemIdentifier& container() const { return container_; }

  // Lets go of the children kept for a listing's later pages.
  void invalidate() override;
  void enumerate_items(std::shared_ptr<ostravane_platform::EnumerationObserver> observer,
                       ostravane_platform::Page page) override;
  void enumerate_changes(std::shared_ptr<ostravane_platform::ChangeObserver> observer,
                         ostravane_platform::SyncAnchor anchor) override;
  void current_sync_anchor(
      std::function<void(std::optional<ostravane_platform::SyncAnchor>)> completion) override;

 private:
  // The children a listing's first page read, kept for the pages after it.
  struct Listing {
    std::vector<ostravane_ffi::FfiNode> children;
    std::uint64_t next = 0;  // the offset of the page that takes the next slice
  };
  // A page's children and the count of the listing they belong to.
  struct Slice {
    std::vector<ostravane_ffi::FfiNode> children;
    std::uint64_t count = 0;
  };
  // The children [start, end), moved out of `children`.
  static Slice page_of(std::vector<ostravane_ffi::FfiNode>& children, std::uint64_t start,
                       std::uint64_t end);
  // The page at `offset` from the kept listing when that is the page it
  // waits for; the listing goes with its last page.
  std::optional<Slice> take_page(std::uint64_t offset);
  // The page at `offset` of `children`, read just now; what remains after
  // it is kept for the next page.
  Slice keep_after_page(std::vector<ostravane_ffi::FfiNode> children, std::uint64_t offset);

  // What every listing and change enumeration starts from.
  struct Start {
    ostravane_bindings::CoreApi* core;
    std::string root_node_id;
    bool can_edit;
  };
  boost::asio::awaitable<std::expected<Start, Failure>> start() const;
  // Runs `task` on the host's background pool, holding this enumerator.
  void spawn(boost::asio::awaitable<void> task);
  boost::asio::awaitable<void> list(
      std::shared_ptr<ostravane_platform::EnumerationObserver> observer,
      ostravane_platform::Page page);
  boost::asio::awaitable<void> changes(std::shared_ptr<ostravane_platform::ChangeObserver> observer,
                                       ostravane_platform::SyncAnchor anchor);

  std::shared_ptr<FileProviderExtension> ext_;
  ostravane_platform::ItemIdentifier container_;
  std::mutex listing_mutex_;
  std::optional<Listing> listing_;  // under listing_mutex_
};

// The trash's enumerator: nothing to list, no changes, the trash anchor.
// Answers at once, without the core.
class EmptyEnumerator final : public ostravane_platform::Enumerator {
 public:
  void invalidate() override {}
  void enumerate_items(std::shared_ptr<ostravane_platform::EnumerationObserver> observer,
                       ostravane_platform::Page page) override;
  void enumerate_changes(std::shared_ptr<ostravane_platform::ChangeObserver> observer,
                         ostravane_platform::SyncAnchor anchor) override;
  void current_sync_anchor(
      std::function<void(std::optional<ostravane_platform::SyncAnchor>)> completion) override;
};

}  // namespace ostravane_fileprovider
