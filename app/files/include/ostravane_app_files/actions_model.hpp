#pragma once
// The "AI Actions" tab: the actions the service can run on this kind of
// file, and the runs started from here, each followed to its end.
//
// The view's load reads the node's MIME type from the local mirror and asks
// for the actions that take it. Run starts a run without parameters and
// polls it on the scheduler, in a task that outlives the view: every second
// while the view is shown, then at intervals that double up to 30 s once it
// is gone; a failed poll shows its error and the following goes on; after
// 24 hours without an end it stops with a log line. A run that ends "done"
// asks the file manager to enumerate the space's working set again, once,
// whether the view is still there or not. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_files/file_tab.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

// How often a run is asked about while its view is shown, the longest
// interval once the view is gone, and when the following gives up.
inline constexpr std::chrono::milliseconds kRunPollShown{1000};
inline constexpr std::chrono::milliseconds kRunPollLongest{30000};
inline constexpr std::chrono::hours kRunFollowLimit{24};

// One action's row as the view shows it.
struct ActionRow {
  enum class Indicator { none, spinner, bar };
  std::string name;
  std::string title;
  std::string description;  // empty: no line
  std::string needs;        // only for an unavailable action; empty: no line
  bool has_run = false;     // a status line
  std::string status;
  bool failed = false;  // the status in red
  Indicator indicator = Indicator::none;
  double progress = 0;  // of the bar, 0 to 1
  bool can_run = false;
};

class ActionsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its file")
  Q_PROPERTY(QString sectionTitle READ section_title CONSTANT)
  Q_PROPERTY(QString emptyText READ empty_text CONSTANT)
  Q_PROPERTY(QString caption READ caption CONSTANT)
  Q_PROPERTY(bool showEmpty READ show_empty NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

 public:
  ActionsModel(FileTabServices services, std::string space_id, std::string node_id,
               QObject* parent = nullptr);
  ~ActionsModel() override;

  QString section_title() const;
  QString empty_text() const;
  QString caption() const;
  bool show_empty() const { return actions_.empty() && !error_; }
  QString error() const;

  const std::vector<ostravane_ffi::FfiAction>& actions() const { return actions_; }
  const std::map<std::string, ostravane_ffi::FfiRun>& runs() const { return runs_; }
  const std::optional<std::string>& error_text() const { return error_; }
  std::vector<ActionRow> rows() const;
  bool shown() const { return shown_; }

  // The view came on screen: loads. The view went: its load ends, and runs
  // are followed less often.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // Starts a run of the action on the row (by the row's name).
  Q_INVOKABLE void run(const QString& name);

 Q_SIGNALS:
  void changed();

 private:
  static boost::asio::awaitable<void> follow(QPointer<ActionsModel> self, FileTabServices services,
                                             std::string space_id, std::string node_id,
                                             std::string action);
  boost::asio::awaitable<void> load();
  void store(const std::string& action, ostravane_ffi::FfiRun run);
  void fail(std::string text);

  FileTabServices services_;
  std::string space_id_, node_id_;
  std::vector<ostravane_ffi::FfiAction> actions_;
  std::map<std::string, ostravane_ffi::FfiRun> runs_;
  std::optional<std::string> error_;
  bool shown_ = false;
  LoadScope load_;
};

// The rows of an ActionsModel, for its view's list. Roles: name, title,
// description, needs, hasRun, status, failed, indicator ("none",
// "spinner", "bar"), progress, canRun.
class ActionListModel : public FileRowList {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      ostravane_app::ActionsModel* actions READ actions WRITE set_actions NOTIFY actionsChanged)

 public:
  explicit ActionListModel(QObject* parent = nullptr);
  ActionsModel* actions() const { return actions_; }
  void set_actions(ActionsModel* actions);

 Q_SIGNALS:
  void actionsChanged();

 private:
  void refresh();
  QPointer<ActionsModel> actions_;
  QMetaObject::Connection connection_;
};

}  // namespace ostravane_app
