#pragma once
// The window that keeps a folder or file on this machine: the estimate
// (files, sizes, times at the planning speed), the choice of everything or
// only the videos' proxies, whether the disk has room, and Download or
// Stop Keeping Offline.
//
// The estimate loads when the view is shown; a keep or stop request runs
// in a task of its own that goes on when the window closes and writes to
// the model only while it lives. The outcome text follows the choice the
// request was sent with. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ostravane_app_files/file_tab.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

// "under a minute" below 60 s, else "about 2 min", "about 1 hr, 5 min".
std::string offline_time(std::uint64_t seconds);

// The bytes available to the user on the volume of the home folder; none
// when they can't be read.
std::optional<std::int64_t> home_free_bytes();

class OfflineModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  Q_PROPERTY(QString addingUp READ adding_up CONSTANT)
  Q_PROPERTY(bool estimating READ estimating NOTIFY changed)
  Q_PROPERTY(bool hasEstimate READ has_estimate NOTIFY changed)
  Q_PROPERTY(bool proxies READ proxies WRITE set_proxies NOTIFY changed)
  Q_PROPERTY(QString originalsTitle READ originals_title NOTIFY changed)
  Q_PROPERTY(QString originalsDetail READ originals_detail NOTIFY changed)
  Q_PROPERTY(QString proxiesTitle READ proxies_title NOTIFY changed)
  Q_PROPERTY(QString proxiesDetail READ proxies_detail NOTIFY changed)
  Q_PROPERTY(bool proxiesEnabled READ proxies_enabled NOTIFY changed)
  Q_PROPERTY(QString speedLine READ speed_line NOTIFY changed)
  Q_PROPERTY(QString freeLine READ free_line NOTIFY changed)
  Q_PROPERTY(bool short READ is_short NOTIFY changed)
  Q_PROPERTY(QString keptLine READ kept_line CONSTANT)
  Q_PROPERTY(QString result READ result NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool working READ working NOTIFY changed)
  Q_PROPERTY(QString downloadTitle READ download_title NOTIFY changed)
  Q_PROPERTY(bool canDownload READ can_download NOTIFY changed)

 public:
  using FreeBytes = std::function<std::optional<std::int64_t>()>;
  // `free_bytes`: home_free_bytes when not given.
  OfflineModel(FileTabServices services, std::string space_id, std::string node_id,
               std::string name, FreeBytes free_bytes = {}, QObject* parent = nullptr);
  ~OfflineModel() override;

  QString adding_up() const;
  bool estimating() const { return !estimate_ && !error_; }
  bool has_estimate() const { return estimate_.has_value(); }
  bool proxies() const { return proxies_; }
  void set_proxies(bool on);
  QString originals_title() const;
  QString originals_detail() const;
  QString proxies_title() const;
  QString proxies_detail() const;
  bool proxies_enabled() const { return estimate_ && estimate_->proxy_files > 0; }
  QString speed_line() const;
  // Empty when the free space can't be read.
  QString free_line() const;
  // The free space is read and is less than the choice needs.
  bool is_short() const { return has_room() == false; }
  QString kept_line() const;
  QString result() const { return result_ ? qstring(*result_) : QString(); }
  QString error() const;
  bool working() const { return working_; }
  QString download_title() const;
  bool can_download() const;
  // None while there is no estimate or no free space to read.
  std::optional<bool> has_room() const;
  std::optional<std::int64_t> free_bytes() const;

  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // A model made for one window's content goes with the view that shows
  // it (as FileInfoModel's).
  void give_to_view() { given_to_view_ = true; }
  Q_INVOKABLE void adopt(QObject* view) {
    if (given_to_view_ && parent() == nullptr) setParent(view);
  }
  // Keeps (true) or stops keeping (false) with the current choice.
  Q_INVOKABLE void run(bool on);

 Q_SIGNALS:
  void changed();

 private:
  std::uint64_t needed() const;

  FileTabServices services_;
  std::string space_id_, node_id_, name_;
  FreeBytes free_bytes_;
  std::optional<ostravane_ffi::FfiOfflineEstimate> estimate_;
  bool proxies_ = false;
  bool working_ = false;
  bool given_to_view_ = false;
  std::optional<std::string> result_;
  std::optional<std::string> error_;
  LoadScope load_;
};

}  // namespace ostravane_app
