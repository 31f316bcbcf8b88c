/*
 * Holds what the requests for one space share: the session with its core, the staging folder, the
 * mapping of errors and the set of nodes to delete after a create. Core access goes through
 * require_core and then the lookup of the space's root node, and what fails on the way travels as
 * a Failure until file_provider_error or cancellation_error turns it into an error of the system.
 * A start that fails leaves a living object without a session, so each user of session_ here
 * checks it first. Contents to upload are copied into the staging folder, and a thumbnail upload
 * reads a second name beside that copy.
 */
#include "ostravane_fileprovider/extension.hpp"

#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "internal.hpp"
#include "ostravane_bindings/async.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_fileprovider/download_progress.hpp"
#include "ostravane_fileprovider/enumerator.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/thumbnails.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_fileprovider {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace op = ostravane_platform;
namespace pe = ostravane_platform::provider_error;
using ostravane_bindings::CallError;
using ostravane_bindings::CoreApi;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiSpace;

namespace {

// The result points into `spaces`, so the caller must keep that vector alive and unchanged while
// it uses the pointer. An id that no space has gives nullptr.
const FfiSpace* find_space(const std::vector<FfiSpace>& spaces, const std::string& id) {
  auto it =
      std::find_if(spaces.begin(), spaces.end(), [&](const FfiSpace& s) { return s.id == id; });
  return it == spaces.end() ? nullptr : &*it;
}

// Kinds with a counterpart in the system's errors return straight from the switch and are not
// logged. The rest leave the switch, are logged with their message and become the general "cannot
// synchronize", because the mapped code alone would lose the cause.
op::ProviderError map_core_error(const CallError& error) {
  if (const auto* internal = std::get_if<ostravane_bindings::InternalError>(&error)) {
    // The interface's own failure: nothing the person can act on.
    extension_log().error("operation failed: " + internal->description());
    return provider(pe::kCannotSynchronize);
  }
  // std::get throws when the variant holds something else, so this line relies on the check above
  // having taken the one other alternative. A new alternative of CallError needs its own branch
  // before it.
  const auto& e = std::get<FfiError>(error);
  switch (e.kind()) {
    case FfiError::Case::NotSignedIn:
    case FfiError::Case::Unauthorized:
      return provider(pe::kNotAuthenticated);
    case FfiError::Case::NotFound:
      return provider(pe::kNoSuchItem);
    // This one answers in the Cocoa domain, not the file provider domain as its neighbours do, so
    // code that compares errors must look at the domain as well as the code.
    case FfiError::Case::Forbidden:
      return op::ProviderError::cocoa(pe::kNoPermissionToWrite);
    case FfiError::Case::Conflict:
      return provider(pe::kFilenameCollision);
    case FfiError::Case::Network:
      return provider(pe::kServerUnreachable);
    // The kinds are listed without a default, so a compiler that warns about unhandled enum values
    // points here when a kind is added.
    case FfiError::Case::Invalid:
    case FfiError::Case::Server:
    case FfiError::Case::Io:
    case FfiError::Case::Other:
      break;
  }
  extension_log().error("operation failed: " + ostravane_kit::message(e));
  return provider(pe::kCannotSynchronize);
}

}  // namespace

// The log is built on the first call, and the language makes that safe when several threads call
// at once.
const op::Log& extension_log() {
  static const op::Log log("ostravane.Ostravane", "FileProvider");
  return log;
}

// Gives 36 uppercase characters with hyphens. Staged copies, thumbnail names and temporary files
// use it, and their files are made with calls that fail on an existing name, so the names must not
// repeat.
std::string new_uuid_text() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// ---- Starting ----

FileProviderExtension::FileProviderExtension(op::Domain domain)
    : domain_(std::move(domain)), space_id_(domain_.identifier.text()) {}

FileProviderExtension::~FileProviderExtension() = default;

// The object belongs to a shared_ptr before start runs, because enumerator and the requests call
// shared_from_this, which throws without such an owner. A failed start is not reported here: the
// caller gets the object either way and hears of the failure from the requests.
std::shared_ptr<FileProviderExtension> FileProviderExtension::make(op::Domain domain,
                                                                   Options options) {
  std::shared_ptr<FileProviderExtension> ext(new FileProviderExtension(std::move(domain)));
  ext->start(options);
  return ext;
}

// The options are copied into the returned function, which can therefore outlive this call and be
// run once for every domain the host opens.
op::ProviderHost::ExtensionFactory FileProviderExtension::factory(Options options) {
  return [options](const op::Domain& domain) -> std::shared_ptr<op::ReplicatedExtension> {
    return make(domain, options);
  };
}

// Reads the configuration, then builds the token store and the session from it. A failure is kept
// in setup_error_ and returns before a background task is started, so those tasks can count on a
// session.
void FileProviderExtension::start(Options options) {
  const std::string server_url = ostravane_kit::OstravaneConfig::server_url();
  data_directory_ = ostravane_kit::OstravaneConfig::data_directory();
  auto tokens = std::make_shared<ostravane_kit::KeychainTokenStore>(
      std::string(kKeychainService), ostravane_kit::OstravaneConfig::keychain_group(), server_url);
  // A maker handed in through the options wins over the library's own.
  auto& maker = options.maker ? *options.maker : ostravane_bindings::library_core_maker();
  auto session =
      ostravane_kit::OstravaneSession::make(server_url, data_directory_, std::move(tokens), maker);
  if (!session) {
    extension_log().error("core failed to start: " + ostravane_bindings::describe(session.error()));
    setup_error_ = session.error();
    return;
  }
  session_ = std::move(*session);

  // Three tasks nobody waits for; what they answer is dropped. Each holds
  // the session, and so its core, until it ends.
  asio::co_spawn(
      ostravane_bindings::HostExecutor::get(),
      [session = session_]() -> asio::awaitable<void> {
        (void)co_await session->core().resume_uploads();
      },
      asio::detached);
  // Posted as a plain function since this call is not awaited, but it still runs on the host's
  // pool so that start does not wait for the folder to be cleaned.
  asio::post(ostravane_bindings::HostExecutor::get(),
             [session = session_, dir = (data_directory_ / kStagingFolder).string()] {
               (void)session->core().prune_staged_uploads(dir);
             });
  // The observer is added on the main executor, the same place where fetch_contents calls begin
  // and end on the shared DownloadProgress.
  op::MainExecutor::main()->post(
      [session = session_] { session->add_observer(DownloadProgress::shared()); });
}

void FileProviderExtension::invalidate() {}

// ---- Core access ----

std::expected<CoreApi*, op::ProviderError> FileProviderExtension::require_core() const {
  // No session means that start failed. The answer here is the general "server unreachable";
  // enumerator is the one that gives the stored setup error.
  if (!session_) return std::unexpected(provider(pe::kServerUnreachable));
  if (!session_->is_signed_in()) return std::unexpected(provider(pe::kNotAuthenticated));
  // The pointer does not own the core. A task that uses it must hold the extension or the session
  // for as long as it runs.
  return &session_->core();
}

asio::awaitable<std::expected<std::string, Failure>> FileProviderExtension::space_root_node_id(
    CoreApi& core) const {
  // The stored list is asked first and the service only when the space is not in it, as with a
  // space that was added since the last refresh. A stored list that cannot be read ends the lookup
  // without a refresh.
  auto stored = core.spaces();
  if (!stored) co_return std::unexpected(Failure(stored.error()));
  // The id is copied into the result, since `space` points into a vector that goes when this
  // coroutine ends.
  if (const auto* space = find_space(*stored, space_id_)) co_return space->root_node_id;
  auto fresh = co_await core.refresh_spaces();
  if (!fresh) co_return std::unexpected(Failure(fresh.error()));
  if (const auto* space = find_space(*fresh, space_id_)) co_return space->root_node_id;
  co_return std::unexpected(Failure(provider(pe::kNoSuchItem)));
}

// Reads the stored list only. When the role cannot be learned (no session, a failed read, a space
// not in the list) the answer is true, so a passing failure does not make items read-only; a
// Forbidden from the core still becomes a permission error.
bool FileProviderExtension::can_edit_space() const {
  if (!session_) return true;
  auto spaces = session_->core().spaces();
  if (!spaces) return true;
  const auto* space = find_space(*spaces, space_id_);
  // Viewers and commenters (and any role not known here) only read.
  return !space || space->role == "editor" || space->role == "manager";
}

// A provider error passes through unchanged, a system error code is converted, and what is left
// must be a CallError, as std::get would throw on anything else.
op::ProviderError FileProviderExtension::file_provider_error(const Failure& failure) const {
  if (const auto* p = std::get_if<op::ProviderError>(&failure)) return *p;
  if (const auto* ec = std::get_if<std::error_code>(&failure)) return op::ProviderError::from(*ec);
  return map_core_error(std::get<CallError>(failure));
}

op::ProviderError FileProviderExtension::cancellation_error(
    ostravane_bindings::FfiCancelProtocol& cancel, const Failure& failure) const {
  // The token is asked before the failure is looked at, because a stopped transfer can fail in
  // many ways. A network error that arrives after the cancel is therefore reported as the user's
  // cancel, not as an unreachable server.
  if (cancel.isCancelled()) return op::ProviderError::cocoa(pe::kUserCancelled);
  return file_provider_error(failure);
}

// ---- Files ----

std::expected<fs::path, std::error_code> FileProviderExtension::stage_contents(
    const fs::path& file) const {
  const fs::path folder = data_directory_ / kStagingFolder;
  // The folder is made here on demand, so the first upload needs no earlier setup. When the error
  // carries no system code, EIO stands in for it.
  if (auto made = ostravane_platform::fs::create_private_dirs(folder); !made) {
    const auto* io = made.error().io_error();
    return std::unexpected(
        std::error_code(io && io->os_code ? *io->os_code : EIO, std::generic_category()));
  }
  std::error_code ec;
  const fs::path copy = folder / new_uuid_text();
  if (auto copied = copy_new_file(file, copy); !copied) {
    if (copied.error() == std::errc::too_many_symbolic_link_levels) {
      extension_log().error("a symbolic link handed as a file's contents is not uploaded");
    }
    return std::unexpected(copied.error());
  }
  // From here the copy belongs to the caller, which removes it once no upload can read it any
  // more.
  return copy;
}

// A thumbnail is an extra: each step that cannot go on returns silently and leaves the finished
// save as it is. Call this before the staged file is removed, because the link or clone below
// needs it.
void FileProviderExtension::upload_thumbnail_source(
    const fs::path& file, const ostravane_ffi::FfiNode& node,
    const std::optional<op::ContentType>& type) const {
  if (!ostravane_kit::Thumbnails::wanted(type)) return;
  // The thumbnail is stored for a version, so a node without one has nothing to attach it to.
  if (!node.head_version_id) return;
  auto core = require_core();
  if (!core) return;
  // The type's preferred extension comes first, then the one in the node's name. When the type
  // gives none, a node named "clip.mov" leads to "<uuid>.mov"; with neither, the copy has the bare
  // uuid as its name.
  std::string extension;
  if (type) extension = type->preferred_extension().value_or("");
  if (extension.empty()) extension = std::string(path_extension(node.name));
  const fs::path copy =
      file.parent_path() / (new_uuid_text() + (extension.empty() ? "" : "." + extension));
  // A second name of the staged copy, not a second copy of its bytes: the
  // copy may be a long video, and the staged name goes as soon as the
  // request ends.
  if (::link(file.c_str(), copy.c_str()) != 0) {
    // A file system without hard links: a clone where the extents can be
    // shared, else no thumbnail.
    if (!clone_new_file(file, copy)) return;
  }
  // The task holds the session, which keeps the core pointer valid even when the extension object
  // goes first. It also owns the second name and removes it when the upload has ended, whatever
  // came of it.
  asio::co_spawn(
      ostravane_bindings::HostExecutor::get(),
      [session = session_, core = *core, space = space_id_, version = *node.head_version_id, copy,
       type]() -> asio::awaitable<void> {
        co_await ostravane_kit::Thumbnails::upload(*core, space, version, copy, type);
        std::error_code ignored;
        fs::remove(copy, ignored);
      },
      asio::detached);
}

// Returns a name only and creates no file there; copy_new_file would refuse a path that already
// exists.
std::expected<fs::path, op::ProviderError> FileProviderExtension::make_temporary_url() const {
  fs::path folder;
  // The system's temporary folder is used only when the domain has no manager. A manager that
  // fails to name its folder ends the call with its error instead.
  if (auto manager = op::ProviderManager::for_domain(domain_)) {
    auto dir = manager->temporary_directory_url();
    if (!dir) return std::unexpected(dir.error());
    folder = *dir;
  } else {
    std::error_code ec;
    folder = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(op::ProviderError::from(ec));
  }
  return folder / new_uuid_text();
}

// Pairs with take_delete_after_create. As a set, it keeps an id once even when it is added twice.
void FileProviderExtension::add_delete_after_create(std::string node_id) {
  std::lock_guard lock(delete_lock_);
  delete_after_create_.insert(std::move(node_id));
}

// The swap empties the shared set in the same locked step that reads it. An id added at the same
// moment lands in this batch or in the next one, and no id is handed out twice for one add.
std::set<std::string> FileProviderExtension::take_delete_after_create() {
  std::set<std::string> taken;
  std::lock_guard lock(delete_lock_);
  taken.swap(delete_after_create_);
  return taken;
}

// ---- Requests ----

std::expected<std::shared_ptr<op::Enumerator>, op::ProviderError> FileProviderExtension::enumerator(
    const op::ItemIdentifier& container, const op::Request& /*request*/) {
  // The stored setup error tells why the core did not start, so it is preferred to the general
  // answer.
  if (!session_) {
    return std::unexpected(setup_error_ ? file_provider_error(Failure(*setup_error_))
                                        : provider(pe::kServerUnreachable));
  }
  if (!session_->is_signed_in()) return std::unexpected(provider(pe::kNotAuthenticated));
  // The trash is shown as empty and needs no call to the core, but the sign-in check above still
  // comes first.
  if (container.is_trash()) return std::make_shared<EmptyEnumerator>();
  // The enumerator is given shared ownership, so this extension can stay alive while a listing is
  // going on.
  return std::make_shared<FileProviderEnumerator>(shared_from_this(), container);
}

}  // namespace ostravane_fileprovider
