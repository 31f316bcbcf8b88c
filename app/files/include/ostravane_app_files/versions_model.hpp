#pragma once
// The "Versions" tab: every version of the file, newest first (the first is
// the current one), with Restore, Save a Copy…, naming and comparing.
//
// The view's load lists the versions; each row, once shown, fetches its
// version's sidecars once (a failure is silent: no AI line). Restore, Save
// a Copy…, naming and comparing run in tasks that finish when the window
// closes and write to the model only while it lives; every change reloads.
// A copy is written beside the chosen file under a temporary name, off the
// UI thread, then renamed over it: a failure leaves the chosen file as it
// was and no temporary file behind, and a folder chosen is refused. Main
// thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_files/file_tab.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

// "Cut v3.mov" for Cut.mov and version 3; "README v2" for README.
std::string suggested_copy_name(const std::string& name, std::uint32_t seq);

// The line of an "ai.generation" sidecar: its "tool", "model" and "prompt"
// texts joined by " · "; the text itself when it is not a JSON object.
std::string ai_generation_summary(std::string_view json);

// Writes a copy of `source` at `target`: into a new file beside it, synced,
// then renamed over it. Refuses a folder at `target`. On failure `target`
// is as it was and the temporary file is gone. Blocking: call off the UI
// thread.
std::expected<void, std::string> write_copy(const std::filesystem::path& source,
                                            const std::filesystem::path& target);

struct VersionRow {
  std::string id;
  std::string title;  // "v3"
  bool current = false;
  std::string label;   // empty: no capsule
  std::string detail;  // "Ada · Dec 19, 2025 at 9:46 AM"
  bool agent = false;
  std::string size;
  bool superseded = false;
  std::string ai_line;  // empty: none
  bool can_restore = false;
};

// A context menu item: its title and what it does ("name", "removeName",
// "compareCurrent", "comparePrevious").
struct VersionMenuItem {
  std::string title;
  std::string action;
  bool operator==(const VersionMenuItem&) const = default;
};

class VersionsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its file")
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool comparing READ comparing NOTIFY changed)
  Q_PROPERTY(QStringList comparisonLines READ comparison_lines NOTIFY changed)

 public:
  VersionsModel(FileTabServices services, std::string space_id, std::string node_id,
                std::string name, QObject* parent = nullptr);
  ~VersionsModel() override;

  QString error() const;
  bool busy() const { return busy_ > 0; }
  bool comparing() const { return comparison_.has_value(); }
  QStringList comparison_lines() const;
  const std::vector<ostravane_ffi::FfiVersion>& versions() const { return versions_; }
  const std::optional<ostravane_ffi::FfiVersionCompare>& comparison() const { return comparison_; }
  const std::optional<ostravane_ffi::FfiVersion>& naming() const { return naming_; }
  std::vector<VersionRow> rows() const;
  std::vector<VersionMenuItem> menu(const std::string& version_id) const;

  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // A row came into view: its sidecars, once.
  Q_INVOKABLE void loadSidecars(const QString& version_id);
  Q_INVOKABLE void restore(const QString& version_id);
  Q_INVOKABLE void saveCopy(const QString& version_id);
  // The row's menu as [{title, action}], and an item's action.
  Q_INVOKABLE QVariantList menuItems(const QString& version_id) const;
  Q_INVOKABLE void menuAction(const QString& version_id, const QString& action);
  Q_INVOKABLE void closeComparison();

  // An empty text takes the name away.
  void label(const std::string& version_id, std::string text);
  // `a` the older.
  void compare(const std::string& a, const std::string& b);

 Q_SIGNALS:
  void changed();

 private:
  static boost::asio::awaitable<void> fetch(QPointer<VersionsModel> self,
                                            std::shared_ptr<ostravane_bindings::CoreApi> core,
                                            std::string space_id, std::string node_id);
  const ostravane_ffi::FfiVersion* find(const std::string& id) const;
  void fail(std::string text);
  void start_naming(const ostravane_ffi::FfiVersion& version);

  FileTabServices services_;
  std::string space_id_, node_id_, name_;
  std::vector<ostravane_ffi::FfiVersion> versions_;
  std::map<std::string, std::vector<ostravane_ffi::FfiSidecar>> sidecars_;
  std::optional<std::string> error_;
  int busy_ = 0;
  std::optional<ostravane_ffi::FfiVersion> naming_;
  std::optional<ostravane_ffi::FfiVersionCompare> comparison_;
  LoadScope load_;
};

// The rows of a VersionsModel. Roles: versionId, title, current, label,
// detail, agent, size, superseded, aiLine, canRestore.
class VersionListModel : public FileRowList {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::VersionsModel* versions READ versions WRITE set_versions NOTIFY
                 versionsChanged)

 public:
  explicit VersionListModel(QObject* parent = nullptr);
  VersionsModel* versions() const { return versions_; }
  void set_versions(VersionsModel* versions);

 Q_SIGNALS:
  void versionsChanged();

 private:
  void refresh();
  QPointer<VersionsModel> versions_;
  QMetaObject::Connection connection_;
};

}  // namespace ostravane_app
