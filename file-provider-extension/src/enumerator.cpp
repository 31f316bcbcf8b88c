/*
 * Answers requests to list a container of a space, or to report its changes, out of the core. Both
 * run as coroutines on the host executor: start() fetches the core, the root's node id and the
 * edit right, and the observer then gets either its results and a finish or an error. A listing is
 * pulled at offset 0 and cut into pages, with the remainder kept under listing_mutex_ for the page
 * that follows. Changes are counted from an anchor of one or two numbers stored as bytes.
 * EmptyEnumerator answers directly, with no items and no changes.
 */
#include "ostravane_fileprovider/enumerator.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "ostravane_bindings/async.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_fileprovider/item.hpp"

namespace ostravane_fileprovider {

namespace asio = boost::asio;
namespace op = ostravane_platform;

namespace {

// The highest byte comes first, as write_u64 puts it: 258 is six zero bytes, then 1 and 2. Callers
// check the length beforehand, since eight bytes from `at` are read unchecked.
std::uint64_t read_u64(const op::Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

void write_u64(op::Bytes& bytes, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

op::ItemPtr item_of(ostravane_ffi::FfiNode node, const std::string& root, bool can_edit) {
  // Version and size are copied out before the node is moved. Reading them within the call would
  // depend on the order in which its arguments are evaluated.
  auto version = node.head_version_id;
  const auto size = node.size;
  return std::make_shared<FileProviderItem>(std::move(node), root, can_edit, std::move(version),
                                            size);
}

}  // namespace

std::uint64_t page_offset(const op::Page& page) {
  // A page of any other length counts as the first one, so list() pulls and starts a new listing.
  if (page.bytes.size() != 8) return 0;
  return read_u64(page.bytes, 0);
}

op::Page page_at(std::uint64_t offset) {
  op::Page page;
  write_u64(page.bytes, offset);
  return page;
}

// Eight bytes hold the space's number alone and leave presence unset; sixteen hold both. Any other
// length gives nothing, which changes() answers as an expired anchor.
std::optional<AnchorParts> read_anchor(const op::SyncAnchor& anchor) {
  const auto& b = anchor.bytes;
  if (b.size() == 8) return AnchorParts{read_u64(b, 0), std::nullopt};
  if (b.size() == 16) return AnchorParts{read_u64(b, 0), read_u64(b, 8)};
  return std::nullopt;
}

op::SyncAnchor full_anchor(std::uint64_t space, std::uint64_t presence) {
  op::SyncAnchor anchor;
  write_u64(anchor.bytes, space);
  write_u64(anchor.bytes, presence);
  return anchor;
}

op::SyncAnchor short_anchor(std::uint64_t space) {
  op::SyncAnchor anchor;
  write_u64(anchor.bytes, space);
  return anchor;
}

// A single byte, a length that read_anchor() does not accept.
op::SyncAnchor trash_anchor() { return op::SyncAnchor{op::Bytes{0}}; }

// ---- FileProviderEnumerator ----

FileProviderEnumerator::FileProviderEnumerator(std::shared_ptr<FileProviderExtension> ext,
                                               op::ItemIdentifier container)
    : ext_(std::move(ext)), container_(std::move(container)) {}

// The coroutines use the enumerator through a bare `this`, so the lambda's `self` is what keeps it
// alive. shared_from_this() requires that a shared_ptr already owns the enumerator. The result is
// detached, so a task has to report its failures to the observer itself.
void FileProviderEnumerator::spawn(asio::awaitable<void> task) {
  // The task starts on the pool; the enumerator lives until it ends.
  asio::co_spawn(
      ostravane_bindings::HostExecutor::get(),
      [self = shared_from_this(), task = std::move(task)]() mutable { return std::move(task); },
      asio::detached);
}

void FileProviderEnumerator::enumerate_items(std::shared_ptr<op::EnumerationObserver> observer,
                                             op::Page page) {
  spawn(list(std::move(observer), std::move(page)));
}

void FileProviderEnumerator::enumerate_changes(std::shared_ptr<op::ChangeObserver> observer,
                                               op::SyncAnchor anchor) {
  spawn(changes(std::move(observer), std::move(anchor)));
}

void FileProviderEnumerator::current_sync_anchor(
    std::function<void(std::optional<op::SyncAnchor>)> completion) {
  asio::post(ostravane_bindings::HostExecutor::get(),
             [self = shared_from_this(), completion = std::move(completion)] {
               auto core = self->ext_->require_core();
               if (!core) return completion(std::nullopt);
               auto space = (*core)->anchor(self->ext_->space_id());
               if (!space) return completion(std::nullopt);
               // Only the space's number is essential: without it there is no anchor, while a
               // missing presence number is written as 0.
               auto presence = (*core)->presence_anchor();
               completion(full_anchor(*space, presence.value_or(0)));
             });
}

asio::awaitable<std::expected<FileProviderEnumerator::Start, Failure>>
FileProviderEnumerator::start() const {
  auto core = ext_->require_core();
  if (!core) co_return std::unexpected(Failure(core.error()));
  auto root = co_await ext_->space_root_node_id(**core);
  if (!root) co_return std::unexpected(root.error());
  co_return Start{*core, std::move(*root), ext_->can_edit_space()};
}

asio::awaitable<void> FileProviderEnumerator::list(
    std::shared_ptr<op::EnumerationObserver> observer, op::Page page) {
  auto fail = [&](const Failure& failure) {
    observer->finish_enumerating_with_error(ext_->file_provider_error(failure));
  };
  auto started = co_await start();
  if (!started) co_return fail(started.error());
  auto& [core, root, can_edit] = *started;
  // The working set lists nothing: its changes are what the system follows.
  if (container_.is_working_set()) co_return observer->finish_enumerating(std::nullopt);

  const std::uint64_t offset = page_offset(page);
  std::optional<Slice> kept;
  // Only a later page may come from the kept listing. Offset 0 always pulls, and a later page that
  // is not kept is read from the core again without a pull.
  if (offset != 0) kept = take_page(offset);
  if (!kept) {
    if (offset == 0) {
      auto pulled = co_await core->pull(ext_->space_id());
      if (!pulled) co_return fail(pulled.error());
    }
    // The root container's own text is not a node id, so the id found by start() stands in for it.
    const std::string parent = container_.is_root() ? root : container_.text();
    auto children = core->list_children(ext_->space_id(), parent);
    if (!children) co_return fail(children.error());
    kept = keep_after_page(std::move(*children), offset);
  }

  auto& [slice, count] = *kept;
  std::vector<op::ItemPtr> items;
  items.reserve(slice.size());
  for (auto& child : slice) items.push_back(item_of(std::move(child), root, can_edit));
  observer->did_enumerate(std::move(items));
  // An offset at or past the count reports nothing, so the sum stays the
  // offset however large it is.
  const std::uint64_t next = offset + slice.size();
  // If kPageSize were 100, 250 children would go out at offsets 0, 100 and 200. The third page has
  // 50, and as 200 + 50 is not below 250, no next page is given.
  observer->finish_enumerating(next < count ? std::optional(page_at(next)) : std::nullopt);
}

// The nodes are moved out, but their emptied places stay in the vector, so its size and the later
// offsets remain right. It needs start <= end <= size.
FileProviderEnumerator::Slice FileProviderEnumerator::page_of(
    std::vector<ostravane_ffi::FfiNode>& children, std::uint64_t start, std::uint64_t end) {
  const auto at = [&](std::uint64_t i) {
    return std::make_move_iterator(children.begin() + static_cast<std::ptrdiff_t>(i));
  };
  return Slice{{at(start), at(end)}, children.size()};
}

std::optional<FileProviderEnumerator::Slice> FileProviderEnumerator::take_page(
    std::uint64_t offset) {
  std::lock_guard lock(listing_mutex_);
  // The kept listing serves just the page that follows the last one; a repeated or skipped offset
  // makes list() read again. `next` is always below the count, so the sum below starts from a real
  // index and not from whatever a page held.
  if (!listing_ || listing_->next != offset) return std::nullopt;
  const std::uint64_t count = listing_->children.size();
  const std::uint64_t end = std::min(count, offset + kPageSize);
  Slice slice = page_of(listing_->children, offset, end);
  if (end < count) {
    listing_->next = end;
  } else {
    listing_.reset();
  }
  return slice;
}

FileProviderEnumerator::Slice FileProviderEnumerator::keep_after_page(
    std::vector<ostravane_ffi::FfiNode> children, std::uint64_t offset) {
  const std::uint64_t count = children.size();
  // An offset past the end is pulled back to the count, which gives an empty slice with the true
  // count.
  const std::uint64_t start = std::min(offset, count);
  const std::uint64_t end = std::min(count, start + kPageSize);
  Slice slice = page_of(children, start, end);
  std::lock_guard lock(listing_mutex_);
  // The page was cut before this move, since page_of() needs the children in place. A last page
  // read again at a later offset leaves a kept listing alone.
  if (end < count) {
    listing_ = Listing{std::move(children), end};
  } else if (offset == 0) {
    listing_.reset();  // a new listing, done in one page
  }
  return slice;
}

// The next later page finds nothing kept and is read from the core.
void FileProviderEnumerator::invalidate() {
  std::lock_guard lock(listing_mutex_);
  listing_.reset();
}

asio::awaitable<void> FileProviderEnumerator::changes(std::shared_ptr<op::ChangeObserver> observer,
                                                      op::SyncAnchor anchor) {
  auto fail = [&](const Failure& failure) {
    observer->finish_enumerating_with_error(ext_->file_provider_error(failure));
  };
  auto started = co_await start();
  if (!started) co_return fail(started.error());
  auto& [core, root, can_edit] = *started;
  auto current = co_await core->pull(ext_->space_id());
  if (!current) co_return fail(current.error());
  // A plain container reports no changes of its own, only how far the space has come.
  if (!container_.is_working_set()) {
    co_return observer->finish_enumerating_changes(short_anchor(*current), false);
  }

  const auto given = read_anchor(anchor);
  // An anchor ahead of the number just pulled cannot be a starting point for changes, so it is
  // refused like an unreadable one.
  if (!given || given->space > *current) {
    co_return observer->finish_enumerating_with_error(
        op::ProviderError::file_provider(op::provider_error::kSyncAnchorExpired));
  }
  auto batch = core->changes_since(ext_->space_id(), given->space, given->presence);
  if (!batch) co_return fail(batch.error());

  if (!batch->updated.empty()) {
    std::vector<op::ItemPtr> items;
    items.reserve(batch->updated.size());
    for (auto& node : batch->updated) items.push_back(item_of(std::move(node), root, can_edit));
    observer->did_update(std::move(items));
  }
  // A set, so an id that is in both sources is reported once. The second source is taken only
  // here, after the last step that can end in an error.
  std::set<std::string> deleted(batch->deleted.begin(), batch->deleted.end());
  deleted.merge(ext_->take_delete_after_create());
  if (!deleted.empty()) {
    std::vector<op::ItemIdentifier> ids;
    ids.reserve(deleted.size());
    for (const auto& id : deleted) {
      // The system knows the root by its own identifier and not by the node id.
      ids.push_back(id == root ? op::ItemIdentifier::root_container() : op::ItemIdentifier(id));
    }
    observer->did_delete_items(std::move(ids));
  }
  // The anchor comes from the batch and not from `current`, so it matches the changes just
  // reported even if the core has moved on since the pull.
  observer->finish_enumerating_changes(full_anchor(batch->anchor, batch->presence_anchor), false);
}

// ---- EmptyEnumerator ----

void EmptyEnumerator::enumerate_items(std::shared_ptr<op::EnumerationObserver> observer,
                                      op::Page /*page*/) {
  observer->finish_enumerating(std::nullopt);
}

void EmptyEnumerator::enumerate_changes(std::shared_ptr<op::ChangeObserver> observer,
                                        op::SyncAnchor anchor) {
  // The caller's anchor goes back as it came, since nothing here ever changes.
  observer->finish_enumerating_changes(std::move(anchor), false);
}

void EmptyEnumerator::current_sync_anchor(
    std::function<void(std::optional<op::SyncAnchor>)> completion) {
  completion(trash_anchor());
}

}  // namespace ostravane_fileprovider
