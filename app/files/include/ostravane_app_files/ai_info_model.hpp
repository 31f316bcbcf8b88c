#pragma once
// The "AI Info" tab: what tools and the service recorded about the file's
// current version, one card per sidecar (the "core" namespace is the
// service's own and is not shown), and a line naming that version or the
// person still uploading it.
//
// The load, when the view is shown: the node from the local mirror; for a
// file whose first upload still runs, the uploader's line and no request;
// else the head version's sidecars, then the versions for its number. A
// failure ends the load with its text; what an earlier load set stays
// (the cards, the line). Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_files/file_tab.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

class AIInfoModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its file")
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString versionLabel READ version_label NOTIFY changed)
  Q_PROPERTY(bool showEmpty READ show_empty NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ empty_title CONSTANT)
  Q_PROPERTY(QString emptyHint READ empty_hint CONSTANT)

 public:
  AIInfoModel(FileTabServices services, std::string space_id, std::string node_id,
              QObject* parent = nullptr);
  ~AIInfoModel() override;

  QString error() const;
  QString version_label() const { return QString::fromStdString(version_label_); }
  // No visible card and no error.
  bool show_empty() const;
  QString empty_title() const;
  // Two lines: what a tool records, and the command that records it.
  QString empty_hint() const;

  const std::vector<ostravane_ffi::FfiSidecar>& sidecars() const { return sidecars_; }
  // The sidecars shown, in the core's order.
  std::vector<ostravane_ffi::FfiSidecar> visible() const;
  const std::optional<std::string>& error_text() const { return error_; }

  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();

 Q_SIGNALS:
  void changed();

 private:
  boost::asio::awaitable<void> load();

  FileTabServices services_;
  std::string space_id_, node_id_;
  std::vector<ostravane_ffi::FfiSidecar> sidecars_;
  std::string version_label_;
  std::optional<std::string> error_;
  LoadScope load_;
};

// The cards of an AIInfoModel. Roles: title, namespace, fields (a list of
// {label, value}, the label looked up in the string table).
class SidecarCardListModel : public FileRowList {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::AIInfoModel* info READ info WRITE set_info NOTIFY infoChanged)

 public:
  explicit SidecarCardListModel(QObject* parent = nullptr);
  AIInfoModel* info() const { return info_; }
  void set_info(AIInfoModel* info);

 Q_SIGNALS:
  void infoChanged();

 private:
  void refresh();
  QPointer<AIInfoModel> info_;
  QMetaObject::Connection connection_;
};

}  // namespace ostravane_app
