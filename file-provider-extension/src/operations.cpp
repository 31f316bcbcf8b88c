// The extension's requests that read and change the space: item lookup,
// downloads, creates, modifications, deletions, thumbnails and ranges.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal.hpp"
#include "ostravane_bindings/async.hpp"
#include "ostravane_fileprovider/download_progress.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_fileprovider/item.hpp"
#include "ostravane_kit/platform_call.hpp"
#include "ostravane_kit/thumbnails.hpp"
#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace ostravane_fileprovider {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace op = ostravane_platform;
namespace pe = ostravane_platform::provider_error;
using ostravane_bindings::CoreApi;
using ostravane_bindings::FfiCancel;
using ostravane_ffi::FfiNode;

namespace {

// Runs `body` as a task of its own on the host's pool.
template <class F>
void spawn(F body) {
  // co_spawn keeps the moved function, and so its captures, alive until the task ends. With
  // `detached` nobody receives a result or an exception, so a body must report through its own
  // completion.
  asio::co_spawn(ostravane_bindings::HostExecutor::get(), std::move(body), asio::detached);
}

// Resumes the awaiting task on its own executor.
template <class Handler>
std::function<void()> resumer(Handler handler) {
  // The executor is read before the handler is moved away. The handler sits in a shared_ptr
  // because std::function needs something copyable and a coroutine's handler can only be moved.
  // Posting, rather than calling it here, keeps the rest of the task off the timer's or the main
  // thread. The returned function must run once only.
  auto executor = asio::get_associated_executor(handler);
  auto resume = std::make_shared<Handler>(std::move(handler));
  return [resume, executor] { asio::post(executor, [resume] { (*resume)(); }); };
}

// Waits `delay` on the host's timer (the running host's, else one of the
// process's own), then resumes on the caller's executor.
asio::awaitable<void> host_sleep(std::chrono::milliseconds delay) {
  // The wait takes no cancel signal, so a caller that polls notices a cancel only after the
  // current delay.
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler, std::chrono::milliseconds delay) {
        auto work = resumer(std::move(handler));
        if (auto host =
                std::dynamic_pointer_cast<op::ProviderHost>(op::ProviderSystem::installed())) {
          host->timer().after(delay, std::move(work));
        } else {
          // Being static, this timer is built only when no host is installed and then lives on
          // past this call, which returns before the delay is over.
          static op::ThreadTimer process_timer;
          process_timer.after(delay, std::move(work));
        }
      },
      asio::use_awaitable, delay);
}

// Runs `fn` on the main executor, then resumes on the caller's executor.
asio::awaitable<void> on_main(std::function<void()> fn) {
  // The caller stays suspended until `fn` has run, so `fn` may refer to the caller's local
  // variables.
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler, std::function<void()> fn) {
        // `fn` runs before the resume, so whatever follows the co_await can rely on its effects
        // being there.
        op::MainExecutor::main()->post([fn = std::move(fn), resume = resumer(std::move(handler))] {
          fn();
          resume();
        });
      },
      asio::use_awaitable, std::move(fn));
}

// Wall-clock time since the epoch, the same unit as a node's mtime_ms, which create_item fills
// with it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Meant for clean-up where a second error would hide the first. A path that is already gone is no
// error either.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The node id of an identifier: the root folder's for the root container.
std::string node_id_of(const op::ItemIdentifier& identifier, const std::string& root_node_id) {
  return identifier.is_root() ? root_node_id : identifier.text();
}

// The version a request names, when it names one: the version id read from
// the content version, nothing for the empty text and "empty-...".
std::optional<std::string> requested_version(const std::optional<op::ItemVersion>& version) {
  if (!version) return std::nullopt;
  return version_id_of(version->content_version);
}

// The item handed back with contents: an older version than the head
// carries that version and `version_size`; otherwise the head and the
// node's size.
op::ItemPtr contents_item(const FfiNode& node, const std::string& root, bool can_edit,
                          const std::optional<std::string>& requested, std::uint64_t version_size) {
  // With "v5" as the head, a request for "v3" gives an item that carries "v3" and its size, while
  // "v5" or no version gives the head. On a node without a head, any requested version counts as
  // different.
  if (requested && requested != node.head_version_id) {
    return std::make_shared<FileProviderItem>(node, root, can_edit, requested, version_size);
  }
  return std::make_shared<FileProviderItem>(node, root, can_edit, node.head_version_id, node.size);
}

// A rendition is a small picture: a file beyond this is not read.
constexpr std::uintmax_t kMaxRenditionBytes = 16 << 20;

// The whole rendition file, or nothing when it cannot be read or is too big.
std::optional<op::Bytes> read_rendition(const fs::path& path) {
  std::error_code ec;
  // The size is checked before the buffer is allocated, so a huge file costs no memory. A file of
  // exactly 16 MiB (16,777,216 bytes) is still read.
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxRenditionBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  op::Bytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // The file may have become shorter since its size was taken. If 1000 bytes were expected and 600
  // arrived, the result is cut to 600 instead of ending in zeros.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// What every request starts from: the core and the space's root node id.
struct Reach {
  // Borrowed from the extension's session, so whoever uses a Reach must hold the extension as
  // well.
  CoreApi* core = nullptr;
  std::string root;
};

// Checks the session and the sign-in first, then finds the root, which may need a refresh from the
// service. `ext` is a reference kept across the wait; the requests hold a shared_ptr to it in
// their captures.
asio::awaitable<std::expected<Reach, Failure>> reach(const FileProviderExtension& ext) {
  auto core = ext.require_core();
  if (!core) co_return std::unexpected(Failure(core.error()));
  auto root = co_await ext.space_root_node_id(**core);
  if (!root) co_return std::unexpected(root.error());
  co_return Reach{*core, std::move(*root)};
}

// The node an identifier names, read from the local database only (no
// pull): "no such item" when it is not there.
struct Known {
  Reach reach;
  std::string node_id;
  FfiNode node;
};

asio::awaitable<std::expected<Known, Failure>> known_node(const FileProviderExtension& ext,
                                                          const op::ItemIdentifier& identifier) {
  // resolve_item is the lookup that pulls when the node is not there; this one takes the database
  // as it is.
  auto reached = co_await reach(ext);
  if (!reached) co_return std::unexpected(reached.error());
  std::string node_id = node_id_of(identifier, reached->root);
  auto found = reached->core->item(node_id);
  if (!found) co_return std::unexpected(Failure(found.error()));
  // A read that worked and found nothing is different from a read that failed: the outer result
  // holds the error, the inner one the missing node.
  if (!*found) co_return std::unexpected(Failure(provider(pe::kNoSuchItem)));
  // The node id was worked out above from the root, which must happen before `reached` is moved
  // here.
  co_return Known{std::move(*reached), std::move(node_id), std::move(**found)};
}

// The answer of a create or a modification: the mapped failure, or the item
// of a node with the one unit counted done just before, no pending fields
// and no fetch asked for.
struct ItemAnswer {
  // Holding the extension here keeps it alive until the answer is given, as both answers call its
  // methods.
  std::shared_ptr<const FileProviderExtension> ext;
  std::shared_ptr<op::Progress> progress;
  op::Completion<op::ItemResult> completion;

  // Leaves the unit uncounted, so a failed request does not look finished. Every path of a request
  // must end in one call of fail or succeed.
  void fail(const Failure& failure) const {
    completion(std::unexpected(ext->file_provider_error(failure)));
  }
  // The item carries the node's head version and size, so the system's next request names the
  // version it was just given. The editing right is looked up now, not when the request began.
  void succeed(const FfiNode& node, const std::string& root) const {
    progress->set_completed_unit_count(1);
    completion(op::ItemResult{std::make_shared<FileProviderItem>(node, root, ext->can_edit_space(),
                                                                 node.head_version_id, node.size),
                              0, false});
  }
};

}  // namespace

std::expected<void, std::error_code> copy_new_file(const fs::path& from, const fs::path& to) {
  // Takes the error as a value because errno may be changed by the close that comes before the
  // return.
  auto fail = [](int error) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  };
  // Never through a link, and never blocked on a FIFO's writer: only a
  // regular file is read.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK lets the open return at once on a
  // FIFO, so the type can be checked on the open descriptor.
  if (in < 0) return fail(errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int error = errno;
    ::close(in);
    return fail(error);
  }
  // The descriptor is checked, not the path, so the file that was tested is the file that is read
  // even if the name changes meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP);
  }
  // O_EXCL refuses a name that is taken. When this open fails, `to` is not removed, since whatever
  // is there was not made here; after it, the file is ours to clean up.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return fail(error);
  }
  int error = 0;
  // Any failure of the clone leads to the ordinary copy, whose error is the one reported. So a
  // file system without shared extents, or two different ones, only makes this slower.
  if (::ioctl(out, FICLONE, in) != 0) {
    if (auto copied = op::fs::copy_all(in, out); !copied) {
      const auto* io = copied.error().io_error();
      error = io && io->os_code ? *io->os_code : EIO;
    }
  }
  ::close(in);
  // A close can be the first to report a failed write, so its result counts too, but it does not
  // replace an earlier error.
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) {
    remove_quietly(to);
    return fail(error);
  }
  return {};
}

// Does the same checks as copy_new_file but has no fallback to copying bytes, so the caller can do
// without the file rather than pay for a long copy.
bool clone_new_file(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  const bool cloned = ::ioctl(out, FICLONE, in) == 0;
  ::close(in);
  // The close stands first in the condition so that it runs whether or not the clone worked; the
  // other way round would leak the descriptor on a failed clone.
  if (::close(out) != 0 || !cloned) {
    remove_quietly(to);
    return false;
  }
  return true;
}

// ---- Lookup and download ----

asio::awaitable<std::expected<op::ItemPtr, Failure>> FileProviderExtension::resolve_item(
    const op::ItemIdentifier& identifier) const {
  // The local database answers first. Only a node it does not hold costs a pull of the space,
  // followed by one more look; if it is still not there, the answer is "no such item".
  auto reached = co_await reach(*this);
  if (!reached) co_return std::unexpected(reached.error());
  CoreApi& core = *reached->core;
  const std::string& root = reached->root;
  const std::string node_id = node_id_of(identifier, root);
  auto node = core.item(node_id);
  if (!node) co_return std::unexpected(Failure(node.error()));
  if (!*node) {
    auto pulled = co_await core.pull(space_id_);
    if (!pulled) co_return std::unexpected(Failure(pulled.error()));
    node = core.item(node_id);
    if (!node) co_return std::unexpected(Failure(node.error()));
    if (!*node) co_return std::unexpected(Failure(provider(pe::kNoSuchItem)));
  }
  // Refers into `node`, which lives until the item has been built from it.
  const FfiNode& n = **node;
  co_return std::make_shared<FileProviderItem>(n, root, can_edit_space(), n.head_version_id,
                                               n.size);
}

// Returns its progress at once and answers later from the pool. The task holds the extension
// through shared_from_this, so the system may drop its own reference while the lookup goes on.
std::shared_ptr<op::Progress> FileProviderExtension::item(const op::ItemIdentifier& identifier,
                                                          const op::Request&,
                                                          op::Completion<op::ItemPtr> completion) {
  auto progress = std::make_shared<op::Progress>(1);
  spawn([ext = shared_from_this(), identifier, progress,
         completion = std::move(completion)]() -> asio::awaitable<void> {
    auto item = co_await ext->resolve_item(identifier);
    if (!item) {
      completion(std::unexpected(ext->file_provider_error(item.error())));
      co_return;
    }
    // The progress is finished before the completion runs, so whoever is called there finds it
    // complete.
    progress->set_completed_unit_count(progress->total_unit_count());
    completion(std::move(*item));
  });
  return progress;
}

// The node is looked up locally, the core assembles the wanted version as a file, and a copy of
// that file at a fresh temporary path goes to the system. Between begin and end the progress is
// registered under the node id, so every return after begin must go through end first.
std::shared_ptr<op::Progress> FileProviderExtension::fetch_contents(
    const op::ItemIdentifier& identifier, const std::optional<op::ItemVersion>& version,
    const op::Request& request, op::Completion<op::FetchedContents> completion) {
  auto progress = std::make_shared<op::Progress>(1);
  progress->set_kind(op::ProgressKind::file);
  progress->set_file_operation_kind(op::FileOperationKind::downloading);
  // Shared by the task and the cancellation handler: the handler sets it, the core gets it for the
  // transfer, and the failure report reads it to tell a cancel from an error.
  auto cancel = std::make_shared<FfiCancel>();
  spawn([ext = shared_from_this(), identifier, version, request, progress, cancel,
         completion = std::move(completion)]() -> asio::awaitable<void> {
    // Failures go through cancellation_error, so a failure after the user's cancel is shown as a
    // cancel.
    auto report = [&](const Failure& failure) {
      completion(std::unexpected(ext->cancellation_error(*cancel, failure)));
    };
    auto known = co_await known_node(*ext, identifier);
    if (!known) co_return report(known.error());
    CoreApi& core = *known->reach.core;
    const std::string& root = known->reach.root;
    const std::string& node_id = known->node_id;
    const FfiNode& node = known->node;

    // Captures by reference, which holds because on_main suspends this task until the function has
    // run.
    std::function<void()> begin = [&] {
      DownloadProgress::shared()->begin(node_id, progress, node.size);
    };
    co_await on_main(std::move(begin));
    auto end = [&]() -> asio::awaitable<void> {
      std::function<void()> finish = [&] {
        // The progress pointer goes along with the node id, so that this request is told apart
        // from another one for the same node.
        DownloadProgress::shared()->end(node_id, progress.get());
      };
      co_await on_main(std::move(finish));
    };
    // No version, or one that names none, leaves the choice to the core, and the item handed back
    // then carries the head.
    const auto wanted = requested_version(version);
    auto assembled = co_await core.materialize_for_app(
        node_id, wanted, ostravane_kit::TransferFormat::app_name(request.requesting_executable),
        cancel);
    if (!assembled) {
      co_await end();
      co_return report(assembled.error());
    }
    auto url = ext->make_temporary_url();
    if (!url) {
      co_await end();
      co_return report(url.error());
    }
    // The system gets a file of its own, and the core's assembled file stays where it is. On a
    // failure copy_new_file has already removed its partial file, so there is nothing to clean up
    // here.
    if (auto copied = copy_new_file(*assembled, *url); !copied) {
      co_await end();
      co_return report(copied.error());
    }
    std::error_code ec;
    // An older version can have another size than the head, so the size is taken from the file
    // itself; the node's size is only the fallback.
    std::uint64_t size = fs::file_size(*url, ec);
    if (ec) size = node.size;
    co_await end();
    progress->set_completed_unit_count(progress->total_unit_count());
    completion(
        op::FetchedContents{*url, contents_item(node, root, ext->can_edit_space(), wanted, size)});
  });
  // The handler holds just the token, so it can be called even after the task has ended.
  progress->set_cancellation_handler([cancel] { cancel->cancel(); });
  return progress;
}

// ---- Creating ----

asio::awaitable<bool> FileProviderExtension::exists_in_finder(const op::ItemIdentifier& parent,
                                                              const std::string& name) const {
  auto manager = op::ProviderManager::for_domain(domain_);
  // When it cannot be learned whether the file is there, the answer is yes. create_item then
  // queues the stopped node for deletion, rather than leaving an entry behind.
  if (!manager) co_return true;
  using Answer = std::expected<fs::path, op::ProviderError>;
  // Named, not a temporary of the co_await (g++ 12 destroys those twice).
  auto asked = ostravane_kit::platform_call<Answer>(
      [manager, parent](auto done) { manager->user_visible_url(parent, std::move(done)); });
  auto url = co_await std::move(asked);
  if (!url) co_return true;
  std::error_code ec;
  co_return fs::exists(*url / name, ec);
}

// Folders, links and files without contents are settled first. A file with contents is staged,
// then uploaded by the core under the staged path, which is also the key for finding or cancelling
// that upload. When the create fails because the upload was stopped, the system still gets a
// success with a placeholder, and an entry that is still visible is deleted afterwards.
std::shared_ptr<op::Progress> FileProviderExtension::create_item(
    op::ItemPtr item_template, op::ItemFields, const std::optional<fs::path>& contents,
    op::CreateItemOptions, const op::Request&, op::Completion<op::ItemResult> completion) {
  auto progress = std::make_shared<op::Progress>(1);
  spawn([ext = shared_from_this(), item_template, contents, progress,
         completion = std::move(completion)]() -> asio::awaitable<void> {
    const ItemAnswer answer{ext, progress, completion};
    auto reached = co_await reach(*ext);
    if (!reached) co_return answer.fail(reached.error());
    CoreApi& core = *reached->core;
    const std::string& root = reached->root;
    // The template comes from the system and names its parent by identifier, so the root container
    // has to be turned into the root's node id before the core can use it.
    const op::ItemIdentifier parent_identifier = item_template->parent_item_identifier();
    const std::string parent = node_id_of(parent_identifier, root);
    const std::string name = item_template->filename();
    const auto type = item_template->content_type();
    const std::string space = ext->space_id();

    // The folder test comes before the look at `contents`, so a folder needs none and is never
    // staged.
    if (type && type->conforms(op::ContentType::folder())) {
      auto made = co_await core.create_folder(space, parent, name);
      if (!made) co_return answer.fail(made.error());
      co_return answer.succeed(*made, root);
    }
    if (type && type->conforms(op::ContentType::symbolic_link())) {
      co_return answer.fail(op::ProviderError::cocoa(pe::kFeatureUnsupported));
    }
    // A file announced without contents is created without a path to upload, so no staged copy
    // exists that would need removing.
    if (!contents) {
      auto made = co_await core.create_file(space, parent, name, std::nullopt);
      if (!made) co_return answer.fail(made.error());
      co_return answer.succeed(*made, root);
    }

    auto staged = ext->stage_contents(*contents);
    if (!staged) co_return answer.fail(staged.error());
    const fs::path copy = *staged;
    // Set only now because it needs the staged path; a cancel cannot stop an upload that has not
    // been given to the core. It captures the session and not the extension, which is enough to
    // keep the core alive.
    progress->set_cancellation_handler([session = ext->session(), copy] {
      spawn([session, copy]() -> asio::awaitable<void> {
        (void)co_await session->core().cancel_upload_for_path(copy.string());
      });
    });
    auto made = co_await core.create_file(space, parent, name, copy.string());
    if (made) {
      // Must come before the removal: the second name is linked to the staged copy, and its bytes
      // stay readable through that name once the first is gone.
      ext->upload_thumbnail_source(copy, *made, type);
      remove_quietly(copy);
      co_return answer.succeed(*made, root);
    }

    // The create failed: settle an upload the person stopped meanwhile.
    const auto stopped = core.take_stopped_upload(copy.string());
    // No stopped upload, or one that has no node yet, is an ordinary failure: the row, if any, is
    // cancelled, the copy removed and the error reported.
    if (!stopped || !stopped->node_id) {
      // An upload still queued for the copy (failed after its retries, say)
      // would read a deleted file and its retry would make a second node:
      // take it and its node out first.
      if (auto state = core.upload_state_for_path(copy.string()); state && *state) {
        (void)co_await core.cancel_upload_for_path(copy.string());
      }
      remove_quietly(copy);
      co_return answer.fail(made.error());
    }
    // The copy goes once its row is known gone (or the wait is cancelled);
    // a failed lookup ends the wait but keeps it, since the row may still
    // read it (staged copies left behind are pruned by age).
    bool row_gone = true;
    // A paused upload can be resumed and would read the copy again, so the task looks once a
    // second until the row is gone. The request stays open for that long.
    if (stopped->paused) {
      for (;;) {
        auto state = core.upload_state_for_path(copy.string());
        if (!state) {
          row_gone = false;
          break;
        }
        // Both ends of the wait leave row_gone true, so the copy is removed after a cancel as well
        // as after the row has gone.
        if (!*state || progress->is_cancelled()) break;
        co_await host_sleep(std::chrono::seconds(1));
      }
    }
    if (row_gone) remove_quietly(copy);
    const std::string node_id = *stopped->node_id;
    // The upload may have been resumed and finished during the wait. A head version proves that
    // the contents arrived, and then the real node is the answer.
    if (auto node = core.item(node_id); node && *node && (*node)->head_version_id) {
      co_return answer.succeed(**node, root);
    }
    // Describes the file as the system asked for it, with size 0 and no head version. Its content
    // version is therefore the prefix with the node id, which a later request reads as no version.
    FfiNode placeholder;
    placeholder.id = node_id;
    placeholder.space_id = space;
    placeholder.parent_id = parent;
    placeholder.name = name;
    placeholder.is_dir = false;
    placeholder.size = 0;
    placeholder.meta_rev = 0;
    placeholder.mtime_ms = now_ms();
    // If the entry is still visible, its id is queued so that it can be taken away again; if the
    // user has already removed it, there is nothing left to delete.
    if (co_await ext->exists_in_finder(parent_identifier, name)) {
      ext->add_delete_after_create(node_id);
      // A separate task, so the answer below does not wait for the delay. The signal comes a
      // second later and asks the system to enumerate the working set again. Only the domain is
      // captured, so the task does not hold the extension.
      spawn([domain = ext->domain()]() -> asio::awaitable<void> {
        co_await host_sleep(std::chrono::seconds(1));
        if (auto manager = op::ProviderManager::for_domain(domain)) {
          manager->signal_enumerator(op::ItemIdentifier::working_set(),
                                     [](std::expected<void, op::ProviderError>) {});
        }
      });
    }
    answer.succeed(placeholder, root);
  });
  return progress;
}

// ---- Modifying and deleting ----

std::shared_ptr<op::Progress> FileProviderExtension::modify_item(
    op::ItemPtr item, const op::ItemVersion& base_version, op::ItemFields changed_fields,
    const std::optional<fs::path>& contents, op::ModifyItemOptions, const op::Request&,
    op::Completion<op::ItemResult> completion) {
  // Name and parent are changed first, then the contents, each only when its field is marked and
  // there is something to change. The staged copy stays as long as an upload row may still read
  // it.
  auto progress = std::make_shared<op::Progress>(1);
  // The base version is read here, before the task starts, because base_version is a reference
  // that may be gone by the time the task runs. A base that names no version is passed on as
  // nothing.
  spawn([ext = shared_from_this(), item, base = version_id_of(base_version.content_version),
         changed_fields, contents, progress,
         completion = std::move(completion)]() -> asio::awaitable<void> {
    const ItemAnswer answer{ext, progress, completion};
    auto known = co_await known_node(*ext, item->item_identifier());
    if (!known) co_return answer.fail(known.error());
    CoreApi& core = *known->reach.core;
    const std::string& root = known->reach.root;
    const std::string& node_id = known->node_id;
    // A copy, not a reference, since the metadata update below replaces it with the node the core
    // sends back.
    FfiNode node = known->node;
    const std::string space = ext->space_id();

    std::optional<std::string> new_name;
    // The field can be marked although the name is the same; comparing it saves a call to the
    // service that would change nothing.
    if ((changed_fields & op::item_field::kFilename) && item->filename() != node.name) {
      new_name = item->filename();
    }
    std::optional<std::string> new_parent;
    if (changed_fields & op::item_field::kParentItemIdentifier) {
      std::string parent = node_id_of(item->parent_item_identifier(), root);
      // A node without a parent counts as moved whatever parent is named. Otherwise only a
      // different id does: from "a" to "a" leaves new_parent empty.
      if (!node.parent_id || *node.parent_id != parent) new_parent = std::move(parent);
    }
    // One call carries both changes, so a move with a rename does not pass through a state with
    // only one of them done.
    if (new_name || new_parent) {
      auto updated = co_await core.update_metadata(space, node_id, new_name, new_parent);
      if (!updated) co_return answer.fail(updated.error());
      node = std::move(*updated);
    }
    // Without new contents the node as it now stands is the answer, including a name or parent
    // changed just above.
    if (!(changed_fields & op::item_field::kContents) || !contents) {
      co_return answer.succeed(node, root);
    }

    auto staged = ext->stage_contents(*contents);
    if (!staged) co_return answer.fail(staged.error());
    // `base` tells the core which version the user's change started from, so it can notice a newer
    // save in between.
    auto saved = co_await core.save_content(space, node_id, staged->string(), base);
    if (!saved) {
      // A row left failed or paused is retried or resumed from the
      // transfer list and reads the staged copy then; the core removes the
      // copy when the row ends (saved, cancelled or replaced by a newer
      // save). Without a row nothing reads it any more. A lookup that fails
      // tells nothing: the copy stays, for the age-based pruning of staged
      // copies at the next start.
      if (auto state = core.upload_state_for_path(staged->string()); state && !*state) {
        remove_quietly(*staged);
      }
      co_return answer.fail(saved.error());
    }
    // Built only to work out the type from the saved node, by the same rules the system sees; the
    // other arguments have no influence on it.
    const FileProviderItem typed(saved->node, root, true, std::nullopt, 0);
    ext->upload_thumbnail_source(*staged, saved->node, typed.content_type());
    // The save still succeeded, so this is noted in the log and the request is answered as usual.
    if (saved->replaced_save_by) {
      extension_log().info("saved over a newer version by " +
                           saved->replaced_save_by->display_name);
    }
    // The save has ended and the thumbnail has its own name for the bytes, so the staged name is
    // no longer needed.
    remove_quietly(*staged);
    answer.succeed(saved->node, root);
  });
  return progress;
}

// Deleting is treated as reaching a state: a node that is already gone is a success, so the system
// does not keep asking for it.
std::shared_ptr<op::Progress> FileProviderExtension::delete_item(
    const op::ItemIdentifier& identifier, const op::ItemVersion&, op::DeleteItemOptions,
    const op::Request&, op::Completion<void> completion) {
  auto progress = std::make_shared<op::Progress>(1);
  spawn([ext = shared_from_this(), identifier, progress,
         completion = std::move(completion)]() -> asio::awaitable<void> {
    auto fail = [&](const Failure& failure) {
      const auto error = ext->file_provider_error(failure);
      // Gone either way.
      if (error.is(op::ErrorDomain::file_provider, pe::kNoSuchItem)) {
        // This also covers a space that can no longer be found, since reach reports it with the
        // same code.
        completion({});
      } else {
        completion(std::unexpected(error));
      }
    };
    auto reached = co_await reach(*ext);
    if (!reached) co_return fail(reached.error());
    // The root container must be stopped here, because the call below passes the identifier's
    // text, which for the root is not a node id.
    if (identifier.is_root()) co_return fail(op::ProviderError::cocoa(pe::kNoPermissionToWrite));
    // A folder goes to the space's trash whole, whatever the recursive
    // option says.
    auto deleted = co_await reached->core->delete_node(ext->space_id(), identifier.text());
    if (!deleted) co_return fail(deleted.error());
    progress->set_completed_unit_count(1);
    completion({});
  });
  return progress;
}

// ---- Thumbnails and ranges ----

std::shared_ptr<op::Progress> FileProviderExtension::fetch_thumbnails(
    const std::vector<op::ItemIdentifier>& identifiers, op::ImageSize,
    std::function<void(const op::ItemIdentifier&, std::optional<op::Bytes>,
                       std::optional<op::ProviderError>)>
        per_thumbnail,
    std::function<void(std::optional<op::ProviderError>)> completion) {
  // One unit stands for one identifier, so the count moves on whether or not a thumbnail was
  // found.
  auto progress = std::make_shared<op::Progress>(static_cast<std::int64_t>(identifiers.size()));
  spawn([ext = shared_from_this(), identifiers, progress, per_thumbnail = std::move(per_thumbnail),
         completion = std::move(completion)]() -> asio::awaitable<void> {
    auto reached = co_await reach(*ext);
    // Without the core no thumbnail can be read, so this failure ends the whole request through
    // `completion`, and per_thumbnail is not called at all.
    if (!reached) co_return completion(ext->file_provider_error(reached.error()));
    CoreApi& core = *reached->core;
    for (const auto& identifier : identifiers) {
      // A cancel is noticed between two files. The identifiers left over get no call, and the
      // request still ends below without an error.
      if (progress->is_cancelled()) break;
      // Stays empty when the node is unknown, has no version, has no rendition or the rendition
      // cannot be read. The identifier is then answered with neither data nor error, so one bad
      // file does not spoil the others.
      std::optional<op::Bytes> data;
      auto node = core.item(node_id_of(identifier, reached->root));
      if (node && *node && (*node)->head_version_id) {
        auto file = co_await core.rendition_file(ext->space_id(), *(*node)->head_version_id,
                                                 std::string(ostravane_kit::Thumbnails::kKind));
        if (file && *file) data = read_rendition(**file);
      }
      per_thumbnail(identifier, std::move(data), std::nullopt);
      progress->set_completed_unit_count(progress->completed_unit_count() + 1);
    }
    completion(std::nullopt);
  });
  return progress;
}

// Fetches a byte range of a file into the system's own copy when the request offers one, else into
// a new temporary file. The answer carries the range the core really wrote, which is the one to
// trust, not the one asked for.
std::shared_ptr<op::Progress> FileProviderExtension::fetch_partial_contents(
    const op::ItemIdentifier& identifier, const std::optional<op::ItemVersion>& version,
    const op::Request& request, op::ByteRange minimal_range, std::uint64_t alignment,
    op::FetchContentsOptions, op::Completion<op::PartialContents> completion) {
  // The total is the length in bytes, but at least 1: a length of 0 or a negative one gives 1, and
  // 65536 stays 65536. A total of zero could not show a finished request.
  auto progress =
      std::make_shared<op::Progress>(minimal_range.length < 2 ? 1 : minimal_range.length);
  auto cancel = std::make_shared<FfiCancel>();
  spawn([ext = shared_from_this(), identifier, version, minimal_range, alignment, progress, cancel,
         destination = request.partial_destination,
         completion = std::move(completion)]() -> asio::awaitable<void> {
    // Set only when the file is our own, which is how `report` knows whether it may remove it. The
    // system's destination must survive a failure.
    std::optional<fs::path> written;
    auto report = [&](const Failure& failure) {
      // What the core wrote before it failed is nobody's: the system gets
      // no file.
      if (written) remove_quietly(*written);
      completion(std::unexpected(ext->cancellation_error(*cancel, failure)));
    };
    auto known = co_await known_node(*ext, identifier);
    if (!known) co_return report(known.error());
    CoreApi& core = *known->reach.core;
    const std::string& root = known->reach.root;
    const std::string& node_id = known->node_id;
    const FfiNode& node = known->node;
    const auto wanted = requested_version(version);
    // The system's own copy, when it offers one, takes the bytes directly
    // (and is never removed here); otherwise a file of our own.
    fs::path url;
    if (destination) {
      url = *destination;
    } else {
      auto made = ext->make_temporary_url();
      if (!made) co_return report(made.error());
      url = *made;
      // Recorded before the fetch starts, so a failure at any point after this removes what was
      // written so far.
      written = url;
    }
    // A negative number cast to unsigned would become a huge offset, so it is held at 0 first: a
    // location of -1 starts at 0. The length below is treated in the same way.
    const std::uint64_t offset =
        minimal_range.location <= 0 ? 0 : static_cast<std::uint64_t>(minimal_range.location);
    const std::uint64_t length =
        minimal_range.length < 0 ? 0 : static_cast<std::uint64_t>(minimal_range.length);
    // An alignment of 0 or 1 means no alignment and is passed as 1, so the core is not handed a
    // zero to divide by or round to; 4096 stays as it is.
    const std::uint64_t align = alignment < 2 ? 1 : alignment;
    // Both calls take the same arguments and give the same kind of awaitable, so one co_await
    // serves both. They differ in whether the core writes into the system's existing copy.
    auto fetching = destination ? core.fetch_partial_in_place(node_id, wanted, offset, length,
                                                              align, url.string(), cancel)
                                : core.fetch_partial(node_id, wanted, offset, length, align,
                                                     url.string(), cancel);
    auto range = co_await std::move(fetching);
    if (!range) co_return report(range.error());
    progress->set_completed_unit_count(progress->total_unit_count());
    // The item gets the whole file's size, not the length of the range, because it describes the
    // file. That size comes from the core's answer, so it fits the version that was read.
    completion(op::PartialContents{
        url, contents_item(node, root, ext->can_edit_space(), wanted, range->file_size),
        op::ByteRange{static_cast<std::int64_t>(range->location),
                      static_cast<std::int64_t>(range->length)},
        0});
  });
  // The same token was captured by the task, so cancelling reaches the fetch and also turns its
  // failure into a user's cancel in `report`.
  progress->set_cancellation_handler([cancel] { cancel->cancel(); });
  return progress;
}

}  // namespace ostravane_fileprovider
