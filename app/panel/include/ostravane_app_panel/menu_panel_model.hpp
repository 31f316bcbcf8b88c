#pragma once
// MenuPanelModel: everything the tray's panel shows and does, over the one
// AppModel. The panel's QML (MenuContentView and its sections) only lays
// out what this model publishes and calls its operations, so that every
// rule (the header's texts, the sections' conditions and rows, the fresh
// mark, the task on each opening, the rows' actions) is tested without a
// display.
//
// One model lives as long as the application; the panel's content comes
// and goes with the panel and calls shown() and hidden(). Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/sync_state.hpp"
#include "ostravane_platform/hot_key.hpp"

namespace ostravane_app {

struct MenuPanelServices {
  std::optional<Prefs> prefs;           // the shared suite (Prefs::shared() when absent)
  std::optional<Prefs> standard_prefs;  // "activitySeenMs" (Prefs::standard() when absent)
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;  // the main queue's when null
  // Milliseconds since 1970 (the system clock when unset).
  std::function<std::int64_t()> now_ms;
  // Hides the panel when it shows; nothing when it is already gone.
  std::function<void()> close_panel;
  // Ends the application (QCoreApplication::quit when unset).
  std::function<void()> quit;
  // The application's version ("CFBundleShortVersionString" of the bundle
  // table when unset); none when it is not known.
  std::function<std::optional<std::string>()> version;
};

// The lists and texts of the panel, as plain values (tests read these).
namespace menu_panel {

inline constexpr std::string_view kSeenKey = "activitySeenMs";
inline constexpr std::string_view kBrowseStep = "getStarted.browse";
inline constexpr std::chrono::milliseconds kCloseDelay{200};
inline constexpr std::size_t kSpaceRows = 5;
inline constexpr std::size_t kTransferRows = 3;
inline constexpr std::size_t kActivityRows = 3;

// The transfers still worth listing: neither done nor cancelled, in order.
std::vector<ostravane_ffi::FfiTransfer> menu_transfers(
    const std::vector<ostravane_ffi::FfiTransfer>& transfers);
// "Uploading" when any listed transfer goes up, else "Downloading".
std::string transfers_header(const std::vector<ostravane_ffi::FfiTransfer>& listed);
// One change per file name of a space (the newest), others' changes before
// one's own when there are any, three at most.
std::vector<ostravane_ffi::FfiActivity> menu_activity(
    const std::vector<ostravane_ffi::FfiActivity>& activity);
// Whether a change is marked new against the seen mark.
bool fresh(const ostravane_ffi::FfiActivity& activity, double seen_ms);
// "Recent", or "Recent · N new" with the unread notifications.
std::string recent_header(int unread);
// The status dot's colour: "success", "blue", "danger", "warning", "gray".
std::string_view dot_colour(ostravane_kit::SyncState::Kind kind);
// The search shortcut's label from the stored choice (absent or unknown:
// "⌥ Space"), localised.
std::string shortcut_label(const std::optional<std::string>& stored);
// "Version 1.2.0", or "Version –" without one.
std::string version_text(const std::optional<std::string>& version);
// A role as shown: each word capitalised ("viewer" → "Viewer"), localised.
std::string role_label(std::string_view role);
// An activity row's identity: space/node/op/atMs.
std::string activity_key(const ostravane_ffi::FfiActivity& activity);

}  // namespace menu_panel

class MenuPanelModel final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The application makes the panel's model.")
  // The header.
  Q_PROPERTY(bool signedIn READ signed_in NOTIFY headerChanged)
  Q_PROPERTY(QString statusText READ status_text NOTIFY headerChanged)
  Q_PROPERTY(QString statusTooltip READ status_tooltip NOTIFY headerChanged)
  Q_PROPERTY(QString dotColour READ dot_colour_text NOTIFY headerChanged)
  Q_PROPERTY(QString searchTooltip READ search_tooltip NOTIFY headerChanged)
  Q_PROPERTY(QString settingsTooltip READ settings_tooltip CONSTANT)
  // The body.
  Q_PROPERTY(QString errorText READ error_text NOTIFY errorChanged)
  Q_PROPERTY(bool spacesHeaderShown READ spaces_header_shown NOTIFY spacesChanged)
  Q_PROPERTY(bool spacesPlaceholderShown READ spaces_placeholder_shown NOTIFY spacesChanged)
  Q_PROPERTY(bool transfersShown READ transfers_shown NOTIFY transfersChanged)
  Q_PROPERTY(QString transfersHeader READ transfers_header_text NOTIFY transfersChanged)
  Q_PROPERTY(bool shelfShown READ shelf_shown NOTIFY spacesChanged)
  Q_PROPERTY(bool recentShown READ recent_shown NOTIFY activityChanged)
  Q_PROPERTY(QString recentHeader READ recent_header_text NOTIFY activityChanged)
  // The ids of every transfer of the model in order, and the newest
  // change's time (-1 with none): the panel animates their changes.
  Q_PROPERTY(QString transferIds READ transfer_ids NOTIFY transfersChanged)
  Q_PROPERTY(double newestActivityMs READ newest_activity_ms NOTIFY activityChanged)
  Q_PROPERTY(double seenMs READ seen_ms NOTIFY seenMsChanged)
  // Goes up each time relative times are to be written anew; bindings of
  // relativeTime() pass it so that they are evaluated again.
  Q_PROPERTY(int clock READ clock NOTIFY clockChanged)
  // The footer.
  Q_PROPERTY(QString versionText READ version_text CONSTANT)

 public:
  MenuPanelModel(AppModel& app, MenuPanelServices services = {}, QObject* parent = nullptr);
  ~MenuPanelModel() override;

  AppModel& app() const { return app_; }

  // ---- Opening and closing ------------------------------------------------

  // The panel opened: one task refreshes the cache figures, the
  // notifications and the activity, then sets the first seen mark. A
  // sign-in while it is open (a panel that is a window opens before the
  // model has its session) refreshes them again.
  Q_INVOKABLE void shown();
  // The panel closed: the task ends at its next step and the seen mark
  // moves up to the newest change.
  Q_INVOKABLE void hidden();
  bool task_running() const { return task_ != nullptr; }
  // Hides the panel, then runs `action` 0.2 s later.
  void close_panel_then_run(std::function<void()> action);
  // Shows the launcher on `route`.
  void show_launcher(const LauncherRoute& route);

  // ---- The controls ---------------------------------------------------------

  Q_INVOKABLE void openSearch();
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void dismissError();
  Q_INVOKABLE void signIn();
  Q_INVOKABLE void quit();
  // "spaces", "uploads" or "activity".
  Q_INVOKABLE void showAll(const QString& route);
  // The rows' actions (the lists of panel_lists.hpp call them with their
  // rows' records): a space in the file manager (the panel closes first);
  // a running upload paused, a paused one resumed; a new file's upload
  // cancelled; a change's file's versions, its folder in the file manager,
  // nothing for a deleted item.
  void open_space(const ostravane_ffi::FfiSpace& space);
  void toggle_transfer(const ostravane_ffi::FfiTransfer& transfer);
  void cancel_transfer(const ostravane_ffi::FfiTransfer& transfer);
  void open_activity(const ostravane_ffi::FfiActivity& change);
  // A transfer's file in the file manager (the transfer row's button).
  Q_INVOKABLE void reveal(const QString& spaceId, const QString& nodeId);
  // Relative times are written anew (the rows stay as they are).
  Q_INVOKABLE void refreshTimes();
  // "5 min. ago" for a time in milliseconds since 1970; `clock` is the
  // property of that name.
  Q_INVOKABLE QString relativeTime(double atMs, int clock) const;

  // ---- What the panel shows -----------------------------------------------

  // The spaces listed (five at most), the transfers worth listing, the
  // changes listed.
  std::vector<ostravane_ffi::FfiSpace> menu_spaces() const;
  std::vector<ostravane_ffi::FfiTransfer> menu_transfers() const;
  std::vector<ostravane_ffi::FfiActivity> menu_activity() const;
  double seen_ms() const;
  void set_seen_ms(double ms);

  bool signed_in() const { return app_.user().has_value(); }
  QString status_text() const;
  QString status_tooltip() const;
  QString dot_colour_text() const;
  QString search_tooltip() const;
  QString settings_tooltip() const;
  QString error_text() const;
  bool spaces_header_shown() const { return app_.spaces().size() != 1; }
  bool spaces_placeholder_shown() const { return app_.spaces().empty(); }
  bool transfers_shown() const { return !menu_transfers().empty(); }
  QString transfers_header_text() const;
  bool shelf_shown() const { return !app_.spaces().empty(); }
  bool recent_shown() const { return !menu_activity().empty(); }
  QString recent_header_text() const;
  QString transfer_ids() const;
  double newest_activity_ms() const;
  QString version_text() const;
  int clock() const { return clock_; }

 Q_SIGNALS:
  // What the panel shows changed, by part (the lists build their rows anew
  // on these).
  void headerChanged();
  void errorChanged();
  void spacesChanged();
  void transfersChanged();
  void activityChanged();
  void seenMsChanged();
  void clockChanged();

 private:
  static boost::asio::awaitable<void> show_task(MenuPanelModel* model, std::shared_ptr<bool> stop);
  std::int64_t now_ms() const;
  Prefs prefs() const;
  Prefs standard_prefs() const;

  AppModel& app_;
  MenuPanelServices services_;
  // Cleared first thing in the destructor; delayed actions hold it weakly.
  std::shared_ptr<MenuPanelModel*> alive_;
  // The running task's stop flag.
  std::shared_ptr<bool> task_;
  bool open_ = false;
  int clock_ = 0;
};

}  // namespace ostravane_app
