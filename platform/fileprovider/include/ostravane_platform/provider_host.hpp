#pragma once
// ProviderHost plays the system for the file provider stand-in: it keeps
// the domains (in the order added), makes one extension object per domain
// through a factory when first needed, calls it, and keeps what the system
// keeps between calls: sync anchors, page tokens (within a listing), the
// latest item per identifier and so the item versions.
//
// Each domain shows as a folder of placeholders under the host's root:
// empty files and folders named after the items, a file being created from
// the start of its create. Contents handed over by the extension become the
// host's: a fetched file replaces its placeholder, a range is read and
// deleted, and a domain's temporary folder (0700) is emptied whenever no
// fetch of that domain is running.
//
// For tests it records every manager call (with how many were open at
// once), has fault switches, and checks the extension's calling rules: a
// breach is recorded and passed to `on_breach`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ostravane_platform/file_provider.hpp"
#include "ostravane_platform/host_timer.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_platform {

enum class ManagerCallKind {
  get_domains,
  add,
  remove,
  remove_all_domains,
  for_domain,
  signal_enumerator,
  user_visible_url,
  evict_item,
  temporary_directory_url,
};

struct ManagerCall {
  ManagerCallKind kind;
  std::string domain;  // the domain's identifier; empty for get_domains and remove_all_domains
  // add: the display name; remove: the mode's number; the manager's calls:
  // the item identifier.
  std::string detail;
  int open_at_start = 0;  // calls open once this one started, itself included
};

// What a system-side call may add: the request passed on, and a look at the
// progress the extension returned (a test may cancel it).
struct CallOptions {
  Request request;
  std::function<void(const std::shared_ptr<Progress>&)> on_progress;
  // The version a modify's change was made on, where the caller knows it
  // (a local copy made before a newer version came in); else the stored
  // item's.
  std::optional<ItemVersion> base;
};

class ProviderHost final : public ProviderSystem,
                           public std::enable_shared_from_this<ProviderHost> {
 public:
  using ExtensionFactory = std::function<std::shared_ptr<ReplicatedExtension>(const Domain&)>;

  struct Options {
    // Holds "domains/<identifier>" (the placeholders) and
    // "tmp/<identifier>" (the temporary folders); identifiers are
    // percent-encoded into one safe file name.
    std::filesystem::path root;
    ExtensionFactory factory;
    // The longest wait for an extension's answer.
    std::chrono::milliseconds call_timeout{30000};
    std::function<void(const std::string&)> on_breach;
    // Delayed work (a front end's hand-overs and retries); a thread of the
    // host's own when not given.
    std::shared_ptr<HostTimer> timer;
  };

  // The largest range `fetch_partial` reads back.
  static constexpr std::int64_t kMaxRangeBytes = 64 << 20;

  // Starts the host's threads and installs it as the process's system.
  static std::shared_ptr<ProviderHost> start(Options options);
  ~ProviderHost() override;
  ProviderHost(const ProviderHost&) = delete;
  ProviderHost& operator=(const ProviderHost&) = delete;

  // --- The system's side: each waits for the extension's answer. ---

  // Lists the container page by page, from the initial page, passing each
  // page token back; keeps the items, and drops a folder's known children
  // that the listing no longer has.
  std::expected<std::vector<ItemPtr>, ProviderError> list(const DomainIdentifier& domain,
                                                          const ItemIdentifier& container,
                                                          const CallOptions& options = {});

  // An item with its identifier, parent and name, asked of it once.
  struct ListedItem {
    ItemPtr item;
    ItemIdentifier id;
    ItemIdentifier parent;
    std::string name;
    bool folder = false;  // asked by `list_described` only
  };
  // As `list`, each item with what the host read of it (whether it is a
  // folder too), so that the caller need not ask the item again.
  std::expected<std::vector<ListedItem>, ProviderError> list_described(
      const DomainIdentifier& domain, const ItemIdentifier& container,
      const CallOptions& options = {});

  struct Changes {
    std::vector<ItemPtr> updated;
    std::vector<ItemIdentifier> deleted;
    std::optional<SyncAnchor> anchor;  // stored now
    bool listed_anew = false;          // the anchor had expired (or there was none)
  };
  // Enumerates the container's changes from its stored anchor (the current
  // sync anchor when it has none), applies them and stores the new anchor.
  // After "sync anchor expired" it forgets the anchor, lists the container
  // anew and stores the current sync anchor.
  std::expected<Changes, ProviderError> enumerate_changes(const DomainIdentifier& domain,
                                                          const ItemIdentifier& container);

  std::expected<ItemPtr, ProviderError> lookup(const DomainIdentifier& domain,
                                               const ItemIdentifier& identifier,
                                               const CallOptions& options = {});

  // The fetched file ends as the item's placeholder; `file` of the result
  // is that path.
  std::expected<FetchedContents, ProviderError> fetch_contents(
      const DomainIdentifier& domain, const ItemIdentifier& identifier,
      const std::optional<ItemVersion>& version = std::nullopt, const CallOptions& options = {});

  struct PartialRead {
    ItemPtr item;
    ByteRange written;  // the range the extension wrote
    // The requested bytes within the written range, from `data_location`.
    std::int64_t data_location = 0;
    Bytes data;
  };
  std::expected<PartialRead, ProviderError> fetch_partial(
      const DomainIdentifier& domain, const ItemIdentifier& identifier, ByteRange range,
      std::uint64_t alignment = 1, const std::optional<ItemVersion>& version = std::nullopt,
      const CallOptions& options = {});

  // The same, the requested bytes put into `destination` at their own
  // offsets instead of handed back. The extension is offered the file's
  // path and, when it writes the bytes there itself, nothing is copied;
  // otherwise they are copied from its file into the descriptor (the
  // kernel's copy where the two files allow it). No buffer of the range is
  // made either way.
  struct Destination {
    int fd = -1;                 // open for writing
    std::filesystem::path path;  // the same file; empty: only the descriptor
  };
  struct PartialPlaced {
    ItemPtr item;
    ByteRange written;  // the range the extension wrote
    ByteRange placed;   // the requested bytes within it, now in `destination`
  };
  std::expected<PartialPlaced, ProviderError> fetch_partial_into(
      const DomainIdentifier& domain, const ItemIdentifier& identifier, ByteRange range,
      const Destination& destination, std::uint64_t alignment = 1,
      const std::optional<ItemVersion>& version = std::nullopt, const CallOptions& options = {});

  std::expected<ItemResult, ProviderError> create(
      const DomainIdentifier& domain, ItemPtr item_template,
      const std::optional<std::filesystem::path>& contents = std::nullopt, ItemFields fields = 0,
      const CallOptions& options = {});

  // The base version is `options.base`, else the stored item's version.
  std::expected<ItemResult, ProviderError> modify(
      const DomainIdentifier& domain, ItemPtr item, ItemFields changed_fields,
      const std::optional<std::filesystem::path>& contents = std::nullopt,
      const CallOptions& options = {});

  std::expected<void, ProviderError> remove_item(const DomainIdentifier& domain,
                                                 const ItemIdentifier& identifier,
                                                 const CallOptions& options = {});

  struct Thumbnail {
    ItemIdentifier identifier;
    std::optional<Bytes> data;
    std::optional<ProviderError> error;
  };
  std::expected<std::vector<Thumbnail>, ProviderError> thumbnails(
      const DomainIdentifier& domain, const std::vector<ItemIdentifier>& identifiers,
      ImageSize size, const CallOptions& options = {});

  // --- What a front end showing a domain hooks in. ---

  HostTimer& timer() const { return *options_.timer; }
  // Called on the signal thread with each signalled change enumeration's
  // outcome (after the host applied it); nullptr removes the listener.
  using ChangeListener = std::function<void(const ItemIdentifier& container,
                                            const std::expected<Changes, ProviderError>& changes)>;
  void set_change_listener(const DomainIdentifier& domain, ChangeListener listener);
  // Where an item shows to the person, asked by `user_visible_url` instead of
  // the placeholder's path while set (nothing: no such item).
  using VisiblePaths = std::function<std::optional<std::filesystem::path>(const ItemIdentifier&)>;
  void set_visible_paths(const DomainIdentifier& domain, VisiblePaths paths);

  // --- What the host keeps. ---

  std::optional<SyncAnchor> stored_anchor(const DomainIdentifier& domain,
                                          const ItemIdentifier& container) const;
  ItemPtr known_item(const DomainIdentifier& domain, const ItemIdentifier& identifier) const;
  // The domain's folder of placeholders (also for an unknown domain).
  std::filesystem::path domain_folder(const DomainIdentifier& domain) const;
  std::filesystem::path temporary_folder(const DomainIdentifier& domain) const;
  // How many extension objects the factory has made.
  int extensions_made() const;
  // How many change enumerations signals have run to their end.
  int signalled_enumerations() const;

  // --- For tests. ---

  std::vector<ManagerCall> manager_calls() const;
  int max_open_calls() const;
  void clear_record();
  // The next manager call of this kind fails with `error`.
  void fail_next(ManagerCallKind kind, ProviderError error);
  // for_domain gives no manager for this domain.
  void set_no_manager(const DomainIdentifier& domain, bool none);
  std::vector<std::string> breaches() const;

  // --- ProviderSystem ---

  void get_domains(Completion<std::vector<Domain>> completion) override;
  void add(const Domain& domain, DoneCompletion completion) override;
  void remove(const Domain& domain, DomainRemovalMode mode,
              Completion<std::optional<std::filesystem::path>> completion) override;
  void remove_all_domains(DoneCompletion completion) override;
  std::shared_ptr<ProviderManager> manager_for(const Domain& domain) override;

 private:
  // A range asked of the extension; `take` gets its file and the requested
  // bytes' bounds within what was written, before the file goes.
  using TakeRange = std::function<std::expected<void, ProviderError>(
      const PartialContents&, std::int64_t start, std::int64_t stop)>;
  std::expected<PartialContents, ProviderError> partial_range(
      const DomainIdentifier& domain, const ItemIdentifier& identifier, ByteRange range,
      std::uint64_t alignment, const std::optional<ItemVersion>& version,
      const CallOptions& options, const TakeRange& take);
  struct DomainState;
  class SerialQueue;
  class FetchScope;
  friend class FetchScope;
  class Manager;
  friend class Manager;

  explicit ProviderHost(Options options);

  std::shared_ptr<DomainState> find(const DomainIdentifier& id) const;
  std::vector<std::shared_ptr<DomainState>> take_domains();
  // Invalidates and lets go of the domain's extension, and removes its
  // folders when asked.
  void drop(DomainState& d, bool remove_folders);
  std::expected<std::pair<std::shared_ptr<DomainState>, std::shared_ptr<ReplicatedExtension>>,
                ProviderError>
  extension_of(const DomainIdentifier& id);
  void report(const std::string& breach);

  // Manager calls: recorded, maybe failed by a switch, completed on the
  // host's thread.
  std::optional<ProviderError> begin_call(ManagerCallKind kind, std::string domain,
                                          std::string detail);
  void end_call();
  template <class T>
  void run_call(ManagerCallKind kind, std::string domain, std::string detail,
                std::function<void(std::expected<T, ProviderError>)> completion,
                std::function<std::expected<T, ProviderError>()> work);
  // Breaches reported to this host while it lives.
  std::function<void(const std::string&)> reporter();

  void signal(const DomainIdentifier& domain, const ItemIdentifier& container,
              DoneCompletion completion);
  void user_visible_url(const DomainIdentifier& domain, const ItemIdentifier& identifier,
                        Completion<std::filesystem::path> completion);
  void evict(const DomainIdentifier& domain, const ItemIdentifier& identifier,
             DoneCompletion completion);
  std::expected<std::filesystem::path, ProviderError> temporary_directory(
      const DomainIdentifier& domain);

  // Placeholders (under mutex_).
  using Incoming = ListedItem;
  static Incoming describe(const ItemPtr& item);
  // Lists page by page and keeps the items; their descriptions are left in
  // `described` when given.
  std::expected<std::vector<ItemPtr>, ProviderError> list_into(const DomainIdentifier& domain,
                                                               const ItemIdentifier& container,
                                                               const CallOptions& options,
                                                               std::vector<Incoming>* described);
  // Keeps the items (marked as brought by `listing` when not 0) and places
  // those new or moved. The descriptions are taken unless `keep`.
  void record_items(DomainState& d, const std::vector<ItemPtr>& items);
  // `released` (when given) takes the items the new ones replace. Gives
  // how many items of the listing have `container` (when given) as their
  // parent now.
  std::size_t record_items(DomainState& d, std::vector<Incoming>& items, std::uint64_t listing,
                           bool keep, std::vector<ItemPtr>* released = nullptr,
                           const ItemIdentifier* container = nullptr);
  void place_all(DomainState& d, const std::vector<ItemPtr>* only = nullptr);
  void delete_item_locally(DomainState& d, const ItemIdentifier& id);
  void delete_items_locally(DomainState& d, std::span<const ItemIdentifier> ids);
  std::optional<std::filesystem::path> placed_path(const DomainState& d,
                                                   const ItemIdentifier& id) const;
  std::expected<void, ProviderError> list_anew(const DomainIdentifier& domain,
                                               const ItemIdentifier& container, Changes& changes);
  void fetch_started(DomainState& d);
  void fetch_ended(DomainState& d);
  std::expected<std::filesystem::path, ProviderError> adopt_file(DomainState& d,
                                                                 const ItemPtr& item,
                                                                 const std::filesystem::path& file);

  Options options_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<DomainState>> domains_;
  std::set<DomainIdentifier> no_manager_;
  std::map<ManagerCallKind, ProviderError> faults_;
  std::vector<ManagerCall> calls_;
  int open_calls_ = 0;
  int max_open_ = 0;
  int extensions_made_ = 0;
  int signalled_ = 0;
  std::vector<std::string> breaches_;
  std::map<DomainIdentifier, ChangeListener> change_listeners_;
  std::map<DomainIdentifier, VisiblePaths> visible_paths_;
  std::unique_ptr<SerialQueue> call_queue_;
  std::unique_ptr<SerialQueue> signal_queue_;
  // Keeps the pages listings bring, and drops the items they replaced, off
  // the thread of the listing's caller.
  std::unique_ptr<SerialQueue> page_queue_;
};

}  // namespace ostravane_platform
