/*
 * Gathers what the cards need to know about files and keeps it by node id: the item itself, a
 * poster picture and the local path. Loading runs as a coroutine that publishes the item first and
 * the slower parts later, with a signal each time. A path can also be looked up alone when an
 * action needs it. Spaces and entries may change during each wait, so they are looked up again
 * afterwards or copied beforehand.
 */
#include "ostravane_app_ask/ask_files.hpp"

#include <QImageReader>
#include <memory>
#include <system_error>
#include <thread>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/app_seams.hpp"
#include "ostravane_app_ask/ask_composer.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_kit/thumbnails.hpp"

namespace ostravane_app {

using ostravane_platform::ContentType;

// Without a lookup passed in, the domain manager's own is used, so `item_url_` can be called
// without a check.
AskFiles::AskFiles(AppModel& app, ItemUrl item_url, QObject* parent)
    : QObject(parent), app_(app), item_url_(std::move(item_url)) {
  if (!item_url_) item_url_ = &ostravane_kit::DomainManager::item_url;
}

// The pointer leads into the map, where publish() replaces the value, so it should not be held
// across a wait.
const AskFiles::Entry* AskFiles::entry(const std::string& node_id) const {
  const auto found = entries_.find(node_id);
  return found == entries_.end() ? nullptr : &found->second;
}

const ostravane_ffi::FfiSpace* AskFiles::space_of(const std::string& space_id) const {
  for (const auto& space : app_.spaces()) {
    if (space.id == space_id) return &space;
  }
  return nullptr;
}

// A space that is not found counts as not mounted, which lets callers pass the result of space_of
// unchecked.
bool AskFiles::mounted(const ostravane_ffi::FfiSpace* space) const {
  return space != nullptr && !app_.unmounted_space_ids().contains(space->id);
}

// The MIME type is asked first; if it is missing, empty or not recognised, the name's extension
// decides.
std::optional<ContentType> AskFiles::content_type(std::string_view name,
                                                  const std::optional<std::string>& mime) {
  if (mime && !mime->empty()) {
    if (auto type = ContentType::from_mime(*mime, ContentType::data())) return type;
  }
  return type_of_name(name);
}

// `is_folder` stays unset until the item is known, so callers can tell "not a folder" from "not
// known yet".
AskFileCardInfo AskFiles::info(const AskFileRef& ref) const {
  AskFileCardInfo info;
  if (const Entry* e = entry(ref.node_id)) {
    if (e->node) {
      info.is_folder = e->node->is_dir;
      if (!e->node->is_dir) info.type = content_type(e->node->name, e->node->mime);
    }
    info.has_poster = !e->poster.isNull();
    if (e->url) info.url = e->url->string();
  }
  info.in_file_manager = mounted(space_of(ref.space_id));
  return info;
}

// The entry is stored before the signal, so a listener that calls info() gets the new state.
void AskFiles::publish(const std::string& node_id, Entry entry) {
  entries_[node_id] = std::move(entry);
  emit entryChanged(QString::fromStdString(node_id));
}

// Returns a null image on any failure. The file size is checked before decoding, so a huge file is
// turned away without being read.
QImage AskFiles::read_poster(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || ec) return {};
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kPosterFileLimit) return {};
  QImageReader reader(QString::fromStdString(file.string()));
  reader.setAllocationLimit(64);  // megabytes of decoded picture
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Scales until both sides cover the poster size; the side that does not fit the proportions
  // sticks out and is not cropped here.
  return image.scaled(QSize(kPosterWidth, kPosterHeight), Qt::KeepAspectRatioByExpanding,
                      Qt::SmoothTransformation);
}

// Does nothing if the entry is complete or a load of the same id is under way. With no session it
// leaves no trace, so a later call can try again.
boost::asio::awaitable<void> AskFiles::load(AskFileRef ref) {
  const std::string id = ref.node_id;
  if (const Entry* e = entry(id); e != nullptr && e->done) co_return;
  if (loading_.contains(id)) co_return;
  const auto session = app_.session();
  if (!session) co_return;
  // Marked before the first wait, because another load of this id could start during it.
  loading_.insert(id);
  Entry fresh;
  auto& core = session->core();
  if (auto node = core.item(id)) fresh.node = std::move(*node);
  const ostravane_ffi::FfiSpace* space = space_of(ref.space_id);
  const bool is_mounted = mounted(space);
  // For a mounted space the item is ensured even when it is already known; otherwise only when it
  // is missing.
  if (!fresh.node || is_mounted) {
    auto ensuring = core.ensure_item(ref.space_id, id);
    const auto ensured = co_await std::move(ensuring);
    if (ensured && *ensured && !fresh.node) {
      if (auto node = core.item(id)) fresh.node = std::move(*node);
    }
  }
  // Publishes a copy so that name and type can show now, while `fresh` goes on collecting the
  // poster and path.
  publish(id, fresh);
  if (fresh.node && !fresh.node->is_dir && fresh.node->head_version_id) {
    auto rendition = core.rendition_file(fresh.node->space_id, *fresh.node->head_version_id,
                                         std::string(ostravane_kit::Thumbnails::kKind));
    const auto file = co_await std::move(rendition);
    if (file && *file) {
      auto poster = std::make_shared<QImage>();
      // Decoding runs on a thread of its own while the coroutine waits. The image is shared, so it
      // lives as long as either side holds it, and it is read only after `done` has been called.
      auto read = until_called([poster, path = **file](std::function<void()> done) {
        std::thread([poster, path, done = std::move(done)] {
          *poster = read_poster(path);
          done();
        }).detach();
      });
      co_await std::move(read);
      fresh.poster = *poster;
    }
  }
  // The spaces may have changed while this waited.
  space = space_of(ref.space_id);
  if (mounted(space)) {
    auto lookup = item_url_(space->id, id, space->root_node_id);
    std::optional<std::filesystem::path> found = co_await std::move(lookup);
    fresh.url = found;
  }
  // Set even if the item, poster or path was not found, so this id is not loaded again.
  fresh.done = true;
  publish(id, std::move(fresh));
  loading_.erase(id);
}

// Answers from the entry if it holds a path. Otherwise it needs a mounted space and a session, and
// a failed lookup is not stored, so the next call tries again.
boost::asio::awaitable<std::optional<std::filesystem::path>> AskFiles::url(AskFileRef ref) {
  if (const Entry* e = entry(ref.node_id); e != nullptr && e->url) co_return e->url;
  const ostravane_ffi::FfiSpace* space = space_of(ref.space_id);
  if (!mounted(space)) co_return std::nullopt;
  const auto session = app_.session();
  if (!session) co_return std::nullopt;
  // Copied because `space` points into the app's list, which may change during the waits below.
  const std::string space_id = space->id;
  const std::string root = space->root_node_id;
  auto ensuring = session->core().ensure_item(space_id, ref.node_id);
  (void)co_await std::move(ensuring);
  auto lookup = item_url_(space_id, ref.node_id, root);
  std::optional<std::filesystem::path> found = co_await std::move(lookup);
  if (!found) co_return std::nullopt;
  Entry e;
  // Read again after the waits, so an item or poster that load() has stored meanwhile is kept.
  // `done` is carried over as it was, so finding the path does not pass for a full load.
  if (const Entry* had = entry(ref.node_id)) e = *had;
  e.url = found;
  publish(ref.node_id, std::move(e));
  co_return found;
}

}  // namespace ostravane_app
