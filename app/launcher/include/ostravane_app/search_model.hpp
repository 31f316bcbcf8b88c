#pragma once
// CoreSearchModel: the launcher's file search over the core. Each change of
// the query or of the kind runs the local name search at once (at most 50
// hits) and shows its hits; 150 ms later, unless another change came first,
// the service's search runs (at most 50 hits) and its hits come first,
// followed by the local ones it did not return. A newer change makes the
// pending service search write nothing; a failed one leaves the local hits
// and sets server_down. The model also keeps, per node id and for its whole
// life, the path of a readable poster picture and the file's local path,
// and carries out what the launcher does with the selected hit.
//
// Main thread only. The service search runs in a task tied to the model
// (spawn_for): once the model is gone nothing of it runs. The panel makes
// one model per panel, so a new sign-in starts with an empty one.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/launcher_seams.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

class AppModel;

// `text` without the spaces, tabs and other Unicode space separators (the
// Zs category) at either end; line breaks stay.
std::string_view trim_spaces(std::string_view text);

struct SearchModelServices {
  std::shared_ptr<ostravane_platform::Workspace> workspace;  // required
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;       // the main queue's when null
  // Where a node of a space shows (the space's folder for its root node);
  // ostravane_kit::DomainManager::item_url when unset.
  std::function<boost::asio::awaitable<std::optional<std::filesystem::path>>(
      std::string space_id, std::string node_id, std::string root_node_id)>
      item_url;
};

class CoreSearchModel final : public QObject, public SearchModel {
 public:
  static constexpr std::uint32_t kLimit = 50;
  static constexpr std::chrono::milliseconds kServiceDelay{150};

  CoreSearchModel(AppModel& app, SearchModelServices services, QObject* parent = nullptr);
  ~CoreSearchModel() override;
  CoreSearchModel(const CoreSearchModel&) = delete;
  CoreSearchModel& operator=(const CoreSearchModel&) = delete;

  const std::string& query() const override { return query_; }
  void set_query(std::string query) override;
  Kind kind() const override { return kind_; }
  void set_kind(Kind kind) override;
  const std::vector<Hit>& hits() const override { return hits_; }
  void set_hits(std::vector<Hit> hits) override;
  int selected() const override { return selected_; }
  void set_selected(int index) override;
  std::optional<Hit> current() const override;
  bool searching() const override { return searching_; }
  bool server_down() const override { return server_down_; }
  bool browsing() const override { return browsing_; }
  void set_browsing(bool on) override { browsing_ = on; }
  const std::map<std::string, std::filesystem::path>& urls() const override { return urls_; }
  const std::map<std::string, std::optional<std::filesystem::path>>& posters() const override {
    return posters_;
  }

  // Nothing for a folder, a file without a head version or without a
  // session; otherwise the "thumb" rendition's file when Qt's image reader
  // can read it, and none when it cannot, when there is no rendition or the
  // lookup fails. A node is asked for once for the model's life.
  boost::asio::awaitable<void> load_poster(Hit hit) override;
  // With the hit's space among the application's spaces and a session:
  // makes sure this machine knows the node (ensure_item), then stores where
  // the node shows. Nothing is stored when any step says no.
  boost::asio::awaitable<void> resolve_url(Hit hit) override;
  // Selects the hit's file in the file manager, or opens it; without a
  // local path both fall back to AppModel::reveal.
  boost::asio::awaitable<void> reveal(Hit hit);
  boost::asio::awaitable<void> open(Hit hit);

  // Hide the panel first, then reveal or open the current hit in a task of
  // the model's; nothing without a current hit.
  void reveal_selected() override;
  void open_selected() override;
  // A folder is revealed; a file's preview window opens through the app
  // model's link handling, the panel hidden first.
  void preview_selected() override;
  // The trimmed query to the desktop's search, the panel hidden first; a
  // blank query, or a desktop without such a search, does nothing.
  void search_in_finder() override;
  ChangeNotice& changes() override { return changes_; }

  // Starts the search of the current query and kind (the setters call it).
  void run();

 private:
  boost::asio::awaitable<void> service_search(
      std::uint64_t generation, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::string query, std::optional<std::string> kind, std::vector<Hit> local);
  void replace_hits(std::vector<Hit> hits);
  void set_searching(bool on);
  void set_server_down(bool down);
  void hide_panel();

  AppModel& app_;
  SearchModelServices services_;
  std::string query_;
  Kind kind_ = Kind::any;
  std::vector<Hit> hits_;
  int selected_ = 0;
  bool searching_ = false;
  bool server_down_ = false;
  std::map<std::string, std::filesystem::path> urls_;
  std::map<std::string, std::optional<std::filesystem::path>> posters_;
  bool browsing_ = false;
  // Raised by every run: a service answer of an older run writes nothing.
  std::uint64_t generation_ = 0;
  // The pending service search's wait.
  ostravane_kit::Timer pending_;
  // Posters being looked up, so that a node is asked for once.
  std::set<std::string> poster_lookups_;
  ChangeNotice changes_;
};

}  // namespace ostravane_app
