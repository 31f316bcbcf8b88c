#pragma once
// The Uploads pane: the transfers still running and those that finished a
// moment ago, "Retry Failed", "Pause All" or "Resume All", and the two
// bandwidth caps every process obeys. It follows what the app model
// publishes and acts through its operations. The lists are keyed by
// transfer id: a tick inserts, removes and changes rows and never resets a
// list. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/prefs.hpp"
#include "ostravane_app_panel/row_list_model.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

namespace uploads_pane {

inline constexpr const char* kClearedAtKey = "uploads.clearedAt";

// "done", "failed", "cancelled".
const std::set<std::string>& finished_states();
// 1, 2, 5, 10, 25, 50 and 100 million bytes a second, then 0 (no limit).
const std::vector<std::uint64_t>& bandwidth_choices();
// The transfers in the model's order whose state is not a finished one.
std::vector<ostravane_ffi::FfiTransfer> in_progress(
    const std::vector<ostravane_ffi::FfiTransfer>& transfers);
// The finished ones started strictly after `cleared_at` and not hidden.
std::vector<ostravane_ffi::FfiTransfer> recent(
    const std::vector<ostravane_ffi::FfiTransfer>& transfers, double cleared_at,
    const std::set<std::string>& hidden);
// "Upload" or "Download", then " · " and the space's name when it is known.
std::string recent_detail(const ostravane_ffi::FfiTransfer& transfer,
                          const std::vector<ostravane_ffi::FfiSpace>& spaces);
// The size in green for "done", "Failed" in red, "Cancelled" in the
// secondary colour for the rest.
struct Status {
  std::string text;
  std::string colour;  // "green", "red", "secondary"
  bool operator==(const Status&) const = default;
};
Status recent_status(const ostravane_ffi::FfiTransfer& transfer);
// "Retry Failed (%lld)" while the status counts failed uploads; none else.
std::optional<std::string> retry_title(const std::optional<ostravane_ffi::FfiSyncStatus>& status);
// The settings "Pause All" or "Resume All" writes: both caps kept, the
// pause flipped from the value the title was chosen from.
ostravane_ffi::FfiTransferSettings toggled(const ostravane_ffi::FfiTransferSettings& settings);

}  // namespace uploads_pane

class SettingsWindowModel;

class UploadsPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(QObject* inProgressRows READ in_progress_rows CONSTANT)
  Q_PROPERTY(QObject* recentRows READ recent_rows CONSTANT)
  Q_PROPERTY(QStringList bandwidthLabels READ bandwidth_labels CONSTANT)
  Q_PROPERTY(bool emptyShown READ empty_shown NOTIFY changed)
  Q_PROPERTY(bool recentShown READ recent_shown NOTIFY changed)
  Q_PROPERTY(QString retryTitle READ retry_title NOTIFY changed)
  Q_PROPERTY(QString pauseTitle READ pause_title NOTIFY changed)
  Q_PROPERTY(int uploadPosition READ upload_position NOTIFY changed)
  Q_PROPERTY(int downloadPosition READ download_position NOTIFY changed)
  Q_PROPERTY(QString uploadLabel READ upload_label NOTIFY changed)
  Q_PROPERTY(QString downloadLabel READ download_label NOTIFY changed)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)

 public:
  // Made by the view: over the settings window's app model and services.
  explicit UploadsPaneModel(QObject* parent = nullptr);
  UploadsPaneModel(AppModel& app, Prefs prefs, std::function<std::int64_t()> now_ms,
                   QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);
  AppModel* app() const { return app_; }
  QObject* in_progress_rows() const;
  QObject* recent_rows() const;
  QStringList bandwidth_labels() const;
  const std::vector<ostravane_ffi::FfiTransfer>& in_progress() const { return in_progress_; }
  const std::vector<ostravane_ffi::FfiTransfer>& recent() const { return recent_; }
  // The app model's numbers for the transfers of each list, beside them:
  // equal numbers, equal transfers.
  const std::vector<std::uint64_t>& in_progress_versions() const { return in_progress_versions_; }
  const std::vector<std::uint64_t>& recent_versions() const { return recent_versions_; }
  double cleared_at() const;

  bool empty_shown() const { return in_progress_.empty(); }
  bool recent_shown() const { return !recent_.empty(); }
  // Empty: no button.
  QString retry_title() const;
  QString pause_title() const;
  int upload_position() const;
  int download_position() const;
  QString upload_label() const;
  QString download_label() const;
  // The app model's last error (a refused write of the settings, say);
  // empty when there is none.
  QString error_text() const;

  Q_INVOKABLE void retryFailed();
  Q_INVOKABLE void togglePause();
  // "Open Uploads": the launcher's panel on its uploads route.
  Q_INVOKABLE void openUploads();
  // "Clear": Recent empties from now on.
  Q_INVOKABLE void clear();
  // The row's "xmark": gone from Recent while this pane lives.
  Q_INVOKABLE void remove(const QString& id);
  // A slider moved to this position of the bandwidth choices.
  Q_INVOKABLE void setUploadPosition(int position);
  Q_INVOKABLE void setDownloadPosition(int position);

  void rebuild();

 Q_SIGNALS:
  void changed();
  void settingsChanged();

 private:
  void attach(AppModel* app);
  QPointer<SettingsWindowModel> settings_;
  QPointer<AppModel> app_;
  std::optional<Prefs> prefs_;
  std::function<std::int64_t()> now_ms_;
  QObject* in_progress_rows_ = nullptr;  // children
  QObject* recent_rows_ = nullptr;
  std::set<std::string> hidden_;
  std::vector<ostravane_ffi::FfiTransfer> in_progress_;
  std::vector<ostravane_ffi::FfiTransfer> recent_;
  std::vector<std::uint64_t> in_progress_versions_;
  std::vector<std::uint64_t> recent_versions_;
};

// The pane's two lists, keyed by transfer id: the in-progress rows are the
// panel's transfer row (transfer_row::row); a recent row is its name, its
// detail and its status.
class UploadsListModel : public RowListModel {
  Q_OBJECT
 public:
  enum Role { IdRole = Qt::UserRole + 1, RowRole, NameRole, DetailRole, StatusRole, ColourRole };
  Q_ENUM(Role)
  enum class Which { inProgress, recent };
  UploadsListModel(UploadsPaneModel& pane, Which which, QObject* parent = nullptr);
  void rebuild();

 private:
  UploadsPaneModel& pane_;
  Which which_;
  // The values last made for each row, in the rows' order, with the app
  // model's number of the transfer they were made of: made again only when
  // the number (or, for the details, the spaces) changed.
  struct Made {
    std::string id;
    std::uint64_t version = 0;
    QString key;
    QList<QVariant> values;
  };
  Made make(const ostravane_ffi::FfiTransfer& transfer, std::uint64_t version) const;
  std::vector<Made> made_;
  const AppModel* app_ = nullptr;
  std::vector<ostravane_ffi::FfiSpace> spaces_;
};

}  // namespace ostravane_app
