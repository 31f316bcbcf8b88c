#pragma once
// What is known of each node an answer names, one entry per node id for
// the whole run: its record, its poster (the "thumb" rendition, read with
// bounds off the main thread and kept at twice the card's size) and where
// it shows in the file manager. Each node is loaded once; `info` reads
// memory only. Main thread only.

#include <QImage>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_app_ask/ask_file_cards.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

class AppModel;

class AskFiles final : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    std::optional<ostravane_ffi::FfiNode> node;
    QImage poster;
    std::optional<std::filesystem::path> url;
    bool done = false;
  };
  // Where a node of a space shows (DomainManager::item_url by default).
  using ItemUrl = std::function<boost::asio::awaitable<std::optional<std::filesystem::path>>(
      std::string space_id, std::string node_id, std::string root_node_id)>;

  // The largest rendition file read for a poster, and the poster's size.
  static constexpr std::uintmax_t kPosterFileLimit = 8 * 1024 * 1024;
  static constexpr int kPosterWidth = 100;
  static constexpr int kPosterHeight = 60;

  explicit AskFiles(AppModel& app, ItemUrl item_url = {}, QObject* parent = nullptr);

  const Entry* entry(const std::string& node_id) const;
  AskFileCardInfo info(const AskFileRef& ref) const;
  // Loads the node once (nothing while it loads or once it is done, nor
  // without a session); observers see `entryChanged` twice.
  boost::asio::awaitable<void> load(AskFileRef ref);
  // The node's place in the file manager, looked up when no entry holds it.
  boost::asio::awaitable<std::optional<std::filesystem::path>> url(AskFileRef ref);
  static std::optional<ostravane_platform::ContentType> content_type(
      std::string_view name, const std::optional<std::string>& mime);
  // A poster from a rendition file: a regular file of at most
  // kPosterFileLimit that decodes as an image, scaled to fill the poster's
  // size; a null image otherwise. Blocks: off the main thread.
  static QImage read_poster(const std::filesystem::path& file);

 signals:
  void entryChanged(const QString& node_id);

 private:
  const ostravane_ffi::FfiSpace* space_of(const std::string& space_id) const;
  bool mounted(const ostravane_ffi::FfiSpace* space) const;
  void publish(const std::string& node_id, Entry entry);

  AppModel& app_;
  ItemUrl item_url_;
  std::map<std::string, Entry> entries_;
  std::set<std::string> loading_;
};

}  // namespace ostravane_app
