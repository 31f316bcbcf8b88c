// The content reads that bring bytes onto this Mac: materialize,
// materialize_for_app, fetch_partial (and its in-place form) and rendition_file. Every body holds a
// shared reference to the engine only. The three that read a file's
// content parse the version id (when given) before the node id, and run
// inside the cancel guard when the host hands them a cancel handle.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostravane_core/core.hpp"
#include "ostravane_core/guard.hpp"
#include "ostravane_core/parse.hpp"
#include "ostravane_core/read_window.hpp"
#include "ostravane_runtime/on_pool.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_sync/reader.hpp"
#include "ostravane_types/text.hpp"

namespace ostravane_core {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ostravane_ffi::FfiRange;
using ostravane_sync::SyncEngine;
using ostravane_types::CoreError;
using ostravane_types::Result;
using ostravane_types::id::NodeId;
using ostravane_types::id::VersionId;

namespace {

// A path the host is given, as text.
std::string path_text(const fs::path& path) { return ostravane_types::utf8_lossy(path.native()); }

// The ids of a content read: the version (when given) first, then the node.
struct ContentIds {
  // An absent `version` means the host named none. fetch_partial_body then picks the node's
  // readable version, while materialize_body passes the absence on to the engine.
  NodeId node;
  std::optional<VersionId> version;
};
// A plain function, not a coroutine, so it can take views: it is done with them before it returns.
// When both ids are bad, the version's error is the one reported.
Outcome<ContentIds> content_ids(std::string_view node_text,
                                const std::optional<std::string>& version_text) {
  std::optional<VersionId> version;
  // Presence decides, not content: an empty string counts as given and is parsed like any other
  // text.
  if (version_text) {
    OSTRAVANE_TRY(parsed, vid(*version_text));
    version = std::move(*parsed);
  }
  OSTRAVANE_TRY(node, nid(node_text));
  return ContentIds{std::move(*node), std::move(version)};
}

// How a window reaches its destination file.
enum class Placing {
  alone,     // the file holds the window only, and ends with it
  in_place,  // written into the file; its other bytes stay
};

// `dest` given `data` at `offset` (as `placing` says), on the blocking pool.
asio::awaitable<Result<void>> write_on_pool(ostravane_runtime::Runtime& rt, fs::path dest,
                                            std::uint64_t offset, ostravane_sync::SharedBytes data,
                                            Placing placing) {
  // `dest` and `data` are captured by reference and live in this coroutine's frame. That holds
  // only because the frame waits for the job below; returning before the job ends would leave the
  // pool thread with dangling references.
  auto work = [&dest, offset, &data, placing]() -> Result<void> {
    if (placing == Placing::in_place) {
      return ostravane_sync::write_range_in_place(dest, offset, data.span());
    }
    return ostravane_sync::write_partial_file(dest, offset, data.span());
  };
  // The pool's work cannot be cut short, so it may use this frame's locals.
  auto job = ostravane_runtime::on_pool<void>(rt, std::move(work));
  Result<void> written = co_await std::move(job);
  co_return written;
}

// Shared by both materialize calls, which differ only in `app`. The shared pointer in the frame
// keeps the engine alive until the work ends. The result is the path the engine reports, as text.
asio::awaitable<Outcome<std::string>> materialize_body(std::shared_ptr<SyncEngine> engine,
                                                       std::string node_text,
                                                       std::optional<std::string> version_text,
                                                       std::optional<std::string> app) {
  auto ids = content_ids(node_text, version_text);
  // Id errors are already in the host's form and pass on as they are; the engine's errors are
  // converted by `failed`.
  if (!ids) co_return std::unexpected(ids.error());
  auto op = engine->materialize(ids->node, ids->version, std::move(app));
  auto made = co_await std::move(op);
  if (!made) co_return failed(made.error());
  co_return path_text(*made);
}

// Resolves the version, opens a reader, settles the window, reads it and writes it to `dest_path`.
// Each step returns on failure, so the destination is not touched until the bytes have been read.
asio::awaitable<Outcome<FfiRange>> fetch_partial_body(
    std::shared_ptr<SyncEngine> engine, ostravane_runtime::Runtime* rt, std::string node_text,
    std::optional<std::string> version_text, std::uint64_t offset, std::uint64_t length,
    std::uint64_t alignment, std::string dest_path, Placing placing) {
  auto ids = content_ids(node_text, version_text);
  if (!ids) co_return std::unexpected(ids.error());
  // The node is looked up even when the host named a version, because opening the reader also
  // needs the node's space id.
  auto found = engine->node(ids->node);
  if (!found) co_return failed(found.error());
  // The lookup has two layers: the outer one is a failed lookup, the inner one a lookup that
  // worked but found no such node.
  if (!*found) co_return failed(CoreError::not_found("node " + ids->node.str()));
  // Refers into `found`, which stays in the frame, so `info` remains valid across the awaits
  // below.
  const auto& info = **found;

  const fs::path dest(dest_path);
  // A version named by the host wins; the node's own readable version is only the fallback, and
  // may be absent.
  const std::optional<std::string> version =
      ids->version ? std::optional<std::string>(ids->version->str()) : info.readable_version();
  // The requested offset, length and alignment are ignored here: no bytes are written at offset 0,
  // and the host gets a default range. A version named by the host never takes this branch.
  if (!version) {
    // A folder, or a file without content yet: an empty file.
    auto write = write_on_pool(*rt, dest, 0, {}, placing);
    auto written = co_await std::move(write);
    if (!written) co_return failed(written.error());
    co_return FfiRange{};
  }

  auto opening = engine->content_reader(info.space_id, ids->node, *version);
  auto reader = co_await std::move(opening);
  if (!reader) co_return failed(reader.error());
  // The size comes from the manifest of the version being read, since the node's record may
  // describe a different version.
  const std::uint64_t size = (*reader)->manifest().size;
  // The window can differ from the range the host asked for, so everything below uses `window` and
  // not `offset` or `length`. The callback lets the choice take into account what the reader
  // already has locally.
  const ReadWindow window = read_window(offset, length, alignment, size,
                                        [&r = **reader](std::uint64_t from, std::uint64_t limit) {
                                          return r.local_end(from, limit);
                                        });

  // read_range wants a length, not an end: a window from 4096 to 12288 asks for 8192 bytes.
  auto reading = SyncEngine::read_range(*reader, window.start, window.end - window.start);
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return failed(bytes.error());
  // The bytes are moved into the write, so `bytes` must not be used after this line.
  auto write = write_on_pool(*rt, dest, window.start, std::move(*bytes), placing);
  auto written = co_await std::move(write);
  if (!written) co_return failed(written.error());
  // Tells the host which range was really written, taken from the window because the bytes are
  // gone by now. A window from 4096 to 12288 gives location 4096 and length 8192.
  co_return FfiRange{
      .location = window.start, .length = window.end - window.start, .file_size = size};
}

// Has three endings: an error, success with a path, and success without one.
asio::awaitable<Outcome<std::optional<std::string>>> rendition_file_body(
    std::shared_ptr<SyncEngine> engine, std::string space_text, std::string version_text,
    std::string kind) {
  using Out = std::optional<std::string>;
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(version, vid(version_text));
  auto op = engine->rendition_file(*space, *version, std::move(kind));
  auto file = co_await std::move(op);
  if (!file) co_return failed(file.error());
  // No rendition file is an answer, not a failure, so the host receives an empty optional.
  if (!*file) co_return Out{};
  co_return Out{path_text(**file)};
}

}  // namespace

// Passes no application name; materialize_for_app runs the same body with the name the host gives.
Call<std::string> OstravaneCore::materialize(std::string node_id,
                                             std::optional<std::string> version_id,
                                             std::shared_ptr<FfiCancel> cancel) {
  return spawn_guarded<std::string>(
      *runtime_, materialize_body(engine_, std::move(node_id), std::move(version_id), std::nullopt),
      cancel);
}

Call<std::string> OstravaneCore::materialize_for_app(std::string node_id,
                                                     std::optional<std::string> version_id,
                                                     std::optional<std::string> app_name,
                                                     std::shared_ptr<FfiCancel> cancel) {
  return spawn_guarded<std::string>(
      *runtime_,
      materialize_body(engine_, std::move(node_id), std::move(version_id), std::move(app_name)),
      cancel);
}

// The runtime is passed to the body as well as to the guard, because the body needs it to reach
// the blocking pool for the write. It is a plain pointer, so the body does not keep the runtime
// alive.
Call<FfiRange> OstravaneCore::fetch_partial(std::string node_id,
                                            std::optional<std::string> version_id,
                                            std::uint64_t offset, std::uint64_t length,
                                            std::uint64_t alignment, std::string dest_path,
                                            std::shared_ptr<FfiCancel> cancel) {
  return spawn_guarded<FfiRange>(
      *runtime_,
      fetch_partial_body(engine_, runtime_, std::move(node_id), std::move(version_id), offset,
                         length, alignment, std::move(dest_path), Placing::alone),
      cancel);
}

// Differs from fetch_partial only in the placing, so bytes already in the destination outside the
// window survive.
Call<FfiRange> OstravaneCore::fetch_partial_in_place(std::string node_id,
                                                     std::optional<std::string> version_id,
                                                     std::uint64_t offset, std::uint64_t length,
                                                     std::uint64_t alignment, std::string dest_path,
                                                     std::shared_ptr<FfiCancel> cancel) {
  return spawn_guarded<FfiRange>(
      *runtime_,
      fetch_partial_body(engine_, runtime_, std::move(node_id), std::move(version_id), offset,
                         length, alignment, std::move(dest_path), Placing::in_place),
      cancel);
}

// Takes no cancel handle, hence spawn_call instead of the guard.
Call<std::optional<std::string>> OstravaneCore::rendition_file(std::string space_id,
                                                               std::string version_id,
                                                               std::string kind) {
  return spawn_call<std::optional<std::string>>(
      *runtime_,
      rendition_file_body(engine_, std::move(space_id), std::move(version_id), std::move(kind)));
}

}  // namespace ostravane_core
