#pragma once
// FileProviderExtension: the object the system (ProviderHost) makes once per
// domain, each domain being one space whose id is the domain's identifier.
// It starts its own session and core, reaches the core for every request,
// and turns failures into the errors the system expects.
//
// Every request runs as its own task on the host's background pool
// (ostravane_bindings::HostExecutor) and answers from there; only the
// session's observer list and the download-progress table are touched on
// the main executor. A session that failed to start is not retried: every
// request then fails with "server unreachable" (-1004), the enumerator
// choice with the start error. Whether the person is signed in is read anew
// on every request.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/content_type.hpp"
#include "ostravane_platform/file_provider.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_platform/provider_manager.hpp"

namespace ostravane_fileprovider {

// The keychain service of the session tokens, and the data directory's
// folder of staged copies.
inline constexpr std::string_view kKeychainService = "ostravane.Ostravane";
inline constexpr std::string_view kStagingFolder = "fp-staging";

// What an operation can fail with before it is handed to the system: the
// system's own error, a core call's error, or the file system's.
using Failure =
    std::variant<ostravane_platform::ProviderError, ostravane_bindings::CallError, std::error_code>;

struct ExtensionOptions {
  // What makes the session's core; null: the core library's.
  ostravane_bindings::CoreMaker* maker = nullptr;
};

class FileProviderExtension final : public ostravane_platform::ReplicatedExtension,
                                    public std::enable_shared_from_this<FileProviderExtension> {
 public:
  using Options = ExtensionOptions;

  // Starts the object for `domain`: the configuration, the token store, the
  // session; then, with a session, resumes uploads, prunes the staged copies
  // and registers the download progress, without waiting for any of them.
  static std::shared_ptr<FileProviderExtension> make(ostravane_platform::Domain domain,
                                                     Options options = {});
  // The host's factory of extension objects.
  static ostravane_platform::ProviderHost::ExtensionFactory factory(Options options = {});

  ~FileProviderExtension() override;

  const ostravane_platform::Domain& domain() const { return domain_; }
  const std::string& space_id() const { return space_id_; }
  // Absent when the session failed to start; then `setup_error` holds why.
  const std::shared_ptr<ostravane_kit::OstravaneSession>& session() const { return session_; }
  const std::optional<ostravane_bindings::CallError>& setup_error() const { return setup_error_; }

  // --- What the operations share ---

  // The session's core: -1004 without a session, -1000 when nobody is
  // signed in (read from the stored tokens, each time).
  std::expected<ostravane_bindings::CoreApi*, ostravane_platform::ProviderError> require_core()
      const;

  // The node id of the space's root folder: from the stored space list,
  // else from the service's; -1005 when the space is in neither. A failing
  // list passes its error on.
  boost::asio::awaitable<std::expected<std::string, Failure>> space_root_node_id(
      ostravane_bindings::CoreApi& core) const;

  // Whether the space's items are offered as editable: false only for a
  // listed space whose role is neither "editor" nor "manager"; true without
  // a session, with a failing list or without the space.
  bool can_edit_space() const;

  // The error handed to the system: the system's own and the file system's
  // pass unchanged; a core error is mapped by its case (those the person
  // cannot act on are logged and become "cannot synchronize").
  ostravane_platform::ProviderError file_provider_error(const Failure& failure) const;

  // The error of an operation that passed `cancel` to the core: "user
  // cancelled" (Cocoa 3072) once the token was cancelled, whatever the
  // failure says; otherwise `file_provider_error`.
  ostravane_platform::ProviderError cancellation_error(
      ostravane_bindings::FfiCancelProtocol& cancel, const Failure& failure) const;

  // A private copy of the regular file `file` in the data directory's
  // staging folder, named by a new UUID without extension. A symbolic link
  // is refused (ELOOP), never followed; a folder is EISDIR and any other kind
  // of file ENOTSUP. The caller removes it.
  std::expected<std::filesystem::path, std::error_code> stage_contents(
      const std::filesystem::path& file) const;

  // After a file's contents went to the core: for a type that gets a
  // thumbnail and a node with a head version, gives the file a second name
  // beside itself (a new UUID with the type's extension: a hard link, else
  // a clone; never a copy of the bytes) and uploads its thumbnail from a
  // background task, which then deletes that name. Never fails.
  void upload_thumbnail_source(const std::filesystem::path& file,
                               const ostravane_ffi::FfiNode& node,
                               const std::optional<ostravane_platform::ContentType>& type) const;

  // A fresh file path (nothing created) in the domain's temporary folder,
  // or the process's without a manager.
  std::expected<std::filesystem::path, ostravane_platform::ProviderError> make_temporary_url()
      const;

  // The item of an identifier, from the local database; an unknown node
  // pulls the space once and is read again, then is "no such item".
  boost::asio::awaitable<std::expected<ostravane_platform::ItemPtr, Failure>> resolve_item(
      const ostravane_platform::ItemIdentifier& identifier) const;

  // Whether the person still sees a file `name` in the folder `parent`:
  // true without a manager or when the folder's place cannot be had.
  boost::asio::awaitable<bool> exists_in_finder(const ostravane_platform::ItemIdentifier& parent,
                                                const std::string& name) const;

  // Node ids the working set's next change enumeration reports as deleted.
  void add_delete_after_create(std::string node_id);
  // Takes them all, leaving none.
  std::set<std::string> take_delete_after_create();

  // --- ReplicatedExtension ---

  void invalidate() override;
  std::expected<std::shared_ptr<ostravane_platform::Enumerator>, ostravane_platform::ProviderError>
  enumerator(const ostravane_platform::ItemIdentifier& container,
             const ostravane_platform::Request& request) override;

  // Each request below returns its progress at once, runs as a task of its
  // own on the host's pool and calls its completion exactly once from there.
  // A write (create, modify, delete) counts its one unit done just before a
  // success, which carries no pending fields and never asks for a fetch.
  std::shared_ptr<ostravane_platform::Progress> item(
      const ostravane_platform::ItemIdentifier& identifier,
      const ostravane_platform::Request& request,
      ostravane_platform::Completion<ostravane_platform::ItemPtr> completion) override;
  std::shared_ptr<ostravane_platform::Progress> fetch_contents(
      const ostravane_platform::ItemIdentifier& identifier,
      const std::optional<ostravane_platform::ItemVersion>& version,
      const ostravane_platform::Request& request,
      ostravane_platform::Completion<ostravane_platform::FetchedContents> completion) override;
  std::shared_ptr<ostravane_platform::Progress> create_item(
      ostravane_platform::ItemPtr item_template, ostravane_platform::ItemFields fields,
      const std::optional<std::filesystem::path>& contents,
      ostravane_platform::CreateItemOptions options, const ostravane_platform::Request& request,
      ostravane_platform::Completion<ostravane_platform::ItemResult> completion) override;
  std::shared_ptr<ostravane_platform::Progress> modify_item(
      ostravane_platform::ItemPtr item, const ostravane_platform::ItemVersion& base_version,
      ostravane_platform::ItemFields changed_fields,
      const std::optional<std::filesystem::path>& contents,
      ostravane_platform::ModifyItemOptions options, const ostravane_platform::Request& request,
      ostravane_platform::Completion<ostravane_platform::ItemResult> completion) override;
  std::shared_ptr<ostravane_platform::Progress> delete_item(
      const ostravane_platform::ItemIdentifier& identifier,
      const ostravane_platform::ItemVersion& base_version,
      ostravane_platform::DeleteItemOptions options, const ostravane_platform::Request& request,
      ostravane_platform::Completion<void> completion) override;
  std::shared_ptr<ostravane_platform::Progress> fetch_thumbnails(
      const std::vector<ostravane_platform::ItemIdentifier>& identifiers,
      ostravane_platform::ImageSize requested_size,
      std::function<void(const ostravane_platform::ItemIdentifier&,
                         std::optional<ostravane_platform::Bytes>,
                         std::optional<ostravane_platform::ProviderError>)>
          per_thumbnail,
      std::function<void(std::optional<ostravane_platform::ProviderError>)> completion) override;
  std::shared_ptr<ostravane_platform::Progress> fetch_partial_contents(
      const ostravane_platform::ItemIdentifier& identifier,
      const std::optional<ostravane_platform::ItemVersion>& version,
      const ostravane_platform::Request& request, ostravane_platform::ByteRange minimal_range,
      std::uint64_t alignment, ostravane_platform::FetchContentsOptions options,
      ostravane_platform::Completion<ostravane_platform::PartialContents> completion) override;

 private:
  explicit FileProviderExtension(ostravane_platform::Domain domain);
  void start(Options options);

  ostravane_platform::Domain domain_;
  std::string space_id_;
  std::shared_ptr<ostravane_kit::OstravaneSession> session_;
  std::optional<ostravane_bindings::CallError> setup_error_;
  std::filesystem::path data_directory_;
  // Held for every read and write of delete_after_create_, and for nothing
  // else.
  std::mutex delete_lock_;
  std::set<std::string> delete_after_create_;
};

// A new random UUID in its standard text form (upper-case hex).
std::string new_uuid_text();

}  // namespace ostravane_fileprovider
