/*
 * Runs a panel's search in two stages and acts on the chosen hit. A new query or kind starts
 * run(), which shows the hits of the machine's own name search at once and asks the service after
 * a pause, then merges its answer in. A generation counter shared by the stages makes an overtaken
 * search end without writing. Posters and file locations are looked up per hit and kept by node
 * id. State changes send changes_ before the member is written, so listeners are told while the
 * old value still stands.
 */
#include "ostravane_app/search_model.hpp"

#include <QImageReader>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_kit/search_results.hpp"
#include "ostravane_kit/thumbnails.hpp"

namespace ostravane_app {
namespace {

// The tab and the space separators (Unicode category Zs), as UTF-8.
constexpr std::string_view kSpaces[] = {
    "\t",           " ",
    "\xC2\xA0",     "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Gives the length in bytes of the separator found, which is what trim_spaces cuts off; 0 means
// none and ends its loop. A no-break space in front gives 2, an ideographic space 3.
std::size_t space_at_front(std::string_view text) {
  for (auto space : kSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Matching whole byte sequences is enough here: in valid UTF-8 a separator's bytes cannot be the
// tail of another character.
std::size_t space_at_back(std::string_view text) {
  for (auto space : kSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

// A picture Qt's image reader recognises, with a size it can tell from the
// file's header; the view decodes it at the size it shows.
bool readable_picture(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  return reader.canRead() && reader.size().isValid();
}

// A kind without a server type gives nullopt, which run() hands to both searches as their type
// argument.
std::optional<std::string> kind_word(SearchModel::Kind kind) {
  auto type = ostravane_kit::SearchResults::server_type(kind);
  return type ? std::optional<std::string>(*type) : std::nullopt;
}

}  // namespace

// The result is a view into the caller's text, so it must not outlive it. Text made only of
// separators shrinks to an empty view, which matches no separator and so ends both loops.
std::string_view trim_spaces(std::string_view text) {
  while (const auto n = space_at_front(text)) text.remove_prefix(n);
  while (const auto n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

// Scheduler and item_url fall back to the real ones when left out. The workspace has no fallback
// and is used unchecked further down, so the caller has to supply it.
CoreSearchModel::CoreSearchModel(AppModel& app, SearchModelServices services, QObject* parent)
    : QObject(parent), app_(app), services_(std::move(services)) {
  if (!services_.scheduler)
    services_.scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>();
  if (!services_.item_url) {
    services_.item_url = [](std::string space_id, std::string node_id, std::string root_node_id) {
      return ostravane_kit::DomainManager::item_url(std::move(space_id), std::move(node_id),
                                                    std::move(root_node_id));
    };
  }
}

CoreSearchModel::~CoreSearchModel() { pending_.cancel(); }

// The raw text is compared, so adding a trailing space counts as a new query and searches again,
// although run() trims it to the same words.
void CoreSearchModel::set_query(std::string query) {
  if (query == query_) return;
  changes_.send();
  query_ = std::move(query);
  browsing_ = false;
  run();
}

void CoreSearchModel::set_kind(Kind kind) {
  if (kind == kind_) return;
  changes_.send();
  kind_ = kind;
  run();
}

// The range check matters because replace_hits leaves selected_ alone: after the list is emptied
// the index may point past its end. The hit is returned as a copy, so it stays valid when hits_ is
// replaced.
std::optional<SearchModel::Hit> CoreSearchModel::current() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(hits_.size())) return std::nullopt;
  return hits_[static_cast<std::size_t>(selected_)];
}

// Keeps the selection on the same node when the list changes: if the selected hit moves from row 2
// to row 0, selected_ becomes 0. When that node is missing from the new list, or nothing valid was
// selected, the first row is taken.
void CoreSearchModel::set_hits(std::vector<Hit> hits) {
  int index = 0;
  if (selected_ >= 0 && selected_ < static_cast<int>(hits_.size())) {
    // This refers into the old hits_, so the lookup has to finish before the new list is moved in.
    const std::string& id = hits_[static_cast<std::size_t>(selected_)].node.id;
    const auto found =
        std::ranges::find_if(hits, [&](const Hit& hit) { return hit.node.id == id; });
    if (found != hits.end()) index = static_cast<int>(found - hits.begin());
  }
  changes_.send();
  hits_ = std::move(hits);
  selected_ = index;
}

// The index is stored unchecked; current() treats one outside the list as no selection.
void CoreSearchModel::set_selected(int index) {
  if (index == selected_) return;
  changes_.send();
  selected_ = index;
}

// Unlike set_hits this leaves selected_ untouched, and it stays silent when there was nothing to
// clear.
void CoreSearchModel::replace_hits(std::vector<Hit> hits) {
  if (hits.empty() && hits_.empty()) return;
  changes_.send();
  hits_ = std::move(hits);
}

void CoreSearchModel::set_searching(bool on) {
  if (on == searching_) return;
  changes_.send();
  searching_ = on;
}

void CoreSearchModel::set_server_down(bool down) {
  if (down == server_down_) return;
  changes_.send();
  server_down_ = down;
}

void CoreSearchModel::run() {
  // A service search still waiting or under way writes nothing from now on.
  ++generation_;
  pending_.cancel();
  // An own string rather than the view, because the delayed callback keeps it while query_ may
  // change.
  std::string query(trim_spaces(query_));
  auto session = app_.session();
  if (!session || query.empty()) {
    // The selection and the service's state stay as they were.
    replace_hits({});
    set_searching(false);
    return;
  }
  const auto kind = kind_word(kind_);
  // The local stage: the name search of this machine, synchronous; its
  // failure counts as no hits.
  auto found = session->core().search_local(query, std::nullopt, kind, kLimit);
  std::vector<Hit> local = found ? std::move(*found) : std::vector<Hit>{};
  // Passed as a copy: the same local hits are needed again for the merge with the service's
  // answer.
  set_hits(local);
  // Set before the delay, so the model counts as searching during the wait as well as during the
  // request.
  set_searching(true);
  // The service stage, once the person has stopped typing for a while.
  pending_ = services_.scheduler->after(
      kServiceDelay, [self = QPointer<CoreSearchModel>(this), generation = generation_,
                      session = std::move(session), query = std::move(query), kind,
                      local = std::move(local)]() mutable {
        // The pointer is tested first because the generation is read through it. A differing
        // number means that run() was called again in the meantime.
        if (!self || self->generation_ != generation) return;
        spawn_for(self,
                  self->service_search(generation, std::move(session), std::move(query), kind,
                                       std::move(local)),
                  "service search");
      });
}

boost::asio::awaitable<void> CoreSearchModel::service_search(
    std::uint64_t generation, std::shared_ptr<ostravane_kit::OstravaneSession> session,
    std::string query, std::optional<std::string> kind, std::vector<Hit> local) {
  if (generation != generation_) co_return;
  // The core's search runs to its end whatever happens here; an answer
  // that a newer run overtook is dropped.
  auto answer =
      co_await session->core().search(std::move(query), std::nullopt, std::move(kind), kLimit);
  // Leaves searching_ alone too, since by now it describes the newer run.
  if (generation != generation_) co_return;
  if (answer) {
    set_server_down(false);
    // Merged with the local hits of this very run, not with whatever hits_ holds now; set_hits
    // then carries the selection over by node id.
    set_hits(ostravane_kit::SearchResults::merge(*answer, local));
  } else {
    // On failure the local hits stay in the list.
    set_server_down(true);
  }
  set_searching(false);
}

// Looks up a hit's poster at most once at a time: posters_ holds finished lookups, poster_lookups_
// those under way. Folders and files without a head version are left before anything is recorded.
boost::asio::awaitable<void> CoreSearchModel::load_poster(Hit hit) {
  const std::string id = hit.node.id;
  if (posters_.contains(id) || poster_lookups_.contains(id)) co_return;
  if (hit.node.is_dir || !hit.node.head_version_id) co_return;
  const auto session = app_.session();
  if (!session) co_return;
  QPointer<CoreSearchModel> self(this);
  // Forgotten again however the lookup ends, so that a lookup whose caller
  // went away before its answer can be made again.
  poster_lookups_.insert(id);
  // Its destructor runs when the coroutine's frame goes, even if that happens during the await.
  // The model may be gone by then, hence the guarded pointer.
  struct Forget {
    QPointer<CoreSearchModel> model;
    std::string id;
    ~Forget() {
      if (model) model->poster_lookups_.erase(id);
    }
  } forget{self, id};
  auto file = co_await session->core().rendition_file(
      hit.node.space_id, *hit.node.head_version_id, std::string(ostravane_kit::Thumbnails::kKind));
  if (!self) co_return;
  // Stays empty when the call fails, there is no file or the picture cannot be read. The empty
  // entry is stored as well, so contains() stops further lookups for this node.
  std::optional<std::filesystem::path> poster;
  if (file && *file && readable_picture(**file)) poster = std::filesystem::path(**file);
  changes_.send();
  posters_[id] = std::move(poster);
}

// Leaves its result in urls_ instead of returning it. Failures store nothing, so a later call
// tries again.
boost::asio::awaitable<void> CoreSearchModel::resolve_url(Hit hit) {
  const std::string id = hit.node.id;
  if (urls_.contains(id)) co_return;
  const auto& spaces = app_.spaces();
  const auto space = std::ranges::find_if(
      spaces, [&](const ostravane_ffi::FfiSpace& s) { return s.id == hit.node.space_id; });
  if (space == spaces.end()) co_return;
  // A copy, because the awaits below give the app's list of spaces time to change.
  const ostravane_ffi::FfiSpace found = *space;
  const auto session = app_.session();
  if (!session) co_return;
  QPointer<CoreSearchModel> self(this);
  // Copied, so that the call's frame does not outlive what it refers to.
  const auto item_url = services_.item_url;
  // A hit of the service's may lie in a folder nobody here has opened: the
  // core then pulls the space.
  const auto known = co_await session->core().ensure_item(found.id, id);
  if (!self || !known || !*known) co_return;
  auto path = co_await item_url(found.id, id, found.root_node_id);
  if (!self || !path) co_return;
  changes_.send();
  urls_[id] = std::move(*path);
}

// Whether the location was found is read from urls_ after the await. Without one the app's own
// reveal takes over.
boost::asio::awaitable<void> CoreSearchModel::reveal(Hit hit) {
  QPointer<CoreSearchModel> self(this);
  co_await resolve_url(hit);
  if (!self) co_return;
  if (auto path = urls_.find(hit.node.id); path != urls_.end()) {
    services_.workspace->select_in_file_manager({path->second});
  } else {
    app_.reveal(hit.node.space_id, hit.node.id);
  }
}

// Works like reveal, except that a found path is opened; the fallback only shows the item in the
// app.
boost::asio::awaitable<void> CoreSearchModel::open(Hit hit) {
  QPointer<CoreSearchModel> self(this);
  co_await resolve_url(hit);
  if (!self) co_return;
  if (auto path = urls_.find(hit.node.id); path != urls_.end()) {
    services_.workspace->open(QUrl::fromLocalFile(QString::fromStdString(path->second.string())));
  } else {
    app_.reveal(hit.node.space_id, hit.node.id);
  }
}

void CoreSearchModel::hide_panel() {
  if (auto* panel = app_.search_panel()) panel->order_out();
}

// The hit is copied before the panel is hidden, so a selection that changes later does not alter
// what is revealed.
void CoreSearchModel::reveal_selected() {
  auto hit = current();
  if (!hit) return;
  hide_panel();
  spawn_for(this, reveal(std::move(*hit)), "search reveal");
}

void CoreSearchModel::open_selected() {
  auto hit = current();
  if (!hit) return;
  hide_panel();
  spawn_for(this, open(std::move(*hit)), "search open");
}

// Folders are revealed instead. Files go through the app's link handling as a preview link marked
// as coming from the app itself.
void CoreSearchModel::preview_selected() {
  auto hit = current();
  if (!hit) return;
  if (hit->node.is_dir) {
    reveal_selected();
    return;
  }
  hide_panel();
  const ostravane_kit::OstravaneLink link{hit->node.space_id, hit->node.id,
                                          ostravane_kit::OstravaneLink::Action::preview};
  app_.handle(link.url(), LinkOrigin::app);
}

// Passes on the typed text alone, so it needs no selected hit and ignores the chosen kind.
void CoreSearchModel::search_in_finder() {
  const std::string query(trim_spaces(query_));
  if (query.empty()) return;
  // Where the desktop has no such search the panel stays up.
  if (!services_.workspace->can_show_search()) return;
  hide_panel();
  services_.workspace->show_search(query);
}

}  // namespace ostravane_app
