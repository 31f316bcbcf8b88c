#pragma once
// The "Share" tab: the form that makes a new share link (ShareFormModel)
// above the node's existing links (SharePanelModel), each with what it
// allows, when it was made and a Revoke button.
//
// The panel loads the links when its view is shown, after each link the
// form makes and after a revoke. Create Link and Revoke run in tasks that
// finish even when the window closes; they write to their model only while
// it lives. Create Link is never disabled: two quick presses make two
// links. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_files/file_tab.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

class ShareFormModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its panel")
  Q_PROPERTY(bool isFolder READ is_folder CONSTANT)
  Q_PROPERTY(bool allowUpload READ allow_upload WRITE set_allow_upload NOTIFY changed)
  Q_PROPERTY(bool review READ review WRITE set_review NOTIFY changed)
  Q_PROPERTY(bool watchOnly READ watch_only WRITE set_watch_only NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE set_password NOTIFY changed)
  // Upload links and review links exclude each other.
  Q_PROPERTY(bool uploadEnabled READ upload_enabled NOTIFY changed)
  Q_PROPERTY(bool reviewEnabled READ review_enabled NOTIFY changed)
  Q_PROPERTY(bool hasLink READ has_link NOTIFY changed)
  Q_PROPERTY(QString url READ url NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

 public:
  // `on_create` runs after each link made (while the form lives).
  ShareFormModel(FileTabServices services, std::string space_id, std::string node_id,
                 bool is_folder, std::function<void()> on_create, QObject* parent = nullptr);

  bool is_folder() const { return is_folder_; }
  bool allow_upload() const { return allow_upload_; }
  void set_allow_upload(bool on);
  bool review() const { return review_; }
  void set_review(bool on);
  bool watch_only() const { return watch_only_; }
  void set_watch_only(bool on);
  QString password() const { return QString::fromStdString(password_); }
  void set_password(const QString& password);
  bool upload_enabled() const { return !review_; }
  bool review_enabled() const { return !allow_upload_; }
  bool has_link() const { return link_.has_value(); }
  QString url() const;
  QString error() const;
  const std::optional<ostravane_ffi::FfiShareLink>& link() const { return link_; }

  // What Create Link sends now.
  ostravane_ffi::FfiLinkOptions options() const;
  Q_INVOKABLE void create();
  // The link's address, alone, on the pasteboard again.
  Q_INVOKABLE void copy();

 Q_SIGNALS:
  void changed();

 private:
  FileTabServices services_;
  std::string space_id_, node_id_;
  bool is_folder_;
  std::function<void()> on_create_;
  bool allow_upload_ = false, review_ = false, watch_only_ = false;
  std::string password_;
  std::optional<ostravane_ffi::FfiShareLink> link_;
  std::optional<std::string> error_;
};

// One existing link's row.
struct ShareRow {
  std::string id;
  std::string symbol;   // "text.bubble", "square.and.arrow.up.on.square" or "eye"
  std::string kind;     // "Review (view and comment)", ", no downloads" appended when watch-only
  std::string created;  // "Created Dec 19, 2025 at 9:46 AM · password"
};

class SharePanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its file")
  Q_PROPERTY(ostravane_app::ShareFormModel* form READ form CONSTANT)
  Q_PROPERTY(QString header READ header CONSTANT)
  Q_PROPERTY(QString emptyText READ empty_text CONSTANT)
  Q_PROPERTY(bool showEmpty READ show_empty NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

 public:
  SharePanelModel(FileTabServices services, std::string space_id, std::string node_id,
                  std::string name, bool is_folder, QObject* parent = nullptr);
  ~SharePanelModel() override;

  ShareFormModel* form() { return &form_; }
  QString header() const;
  QString empty_text() const;
  bool show_empty() const { return shares_.empty(); }
  QString error() const;
  const std::vector<ostravane_ffi::FfiShare>& shares() const { return shares_; }
  const std::optional<std::string>& error_text() const { return error_; }
  std::vector<ShareRow> rows() const;

  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // Revokes the link with this id, then reloads.
  Q_INVOKABLE void revoke(const QString& share_id);

 Q_SIGNALS:
  void changed();

 private:
  static boost::asio::awaitable<void> fetch(QPointer<SharePanelModel> self,
                                            FileTabServices services, std::string space_id,
                                            std::string node_id);

  FileTabServices services_;
  std::string space_id_, node_id_, name_;
  std::vector<ostravane_ffi::FfiShare> shares_;
  std::optional<std::string> error_;
  LoadScope load_;
  ShareFormModel form_;
};

// The links of a SharePanelModel. Roles: shareId, symbol, kind, created.
class ShareListModel : public FileRowList {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SharePanelModel* panel READ panel WRITE set_panel NOTIFY panelChanged)

 public:
  explicit ShareListModel(QObject* parent = nullptr);
  SharePanelModel* panel() const { return panel_; }
  void set_panel(SharePanelModel* panel);

 Q_SIGNALS:
  void panelChanged();

 private:
  void refresh();
  QPointer<SharePanelModel> panel_;
  QMetaObject::Connection connection_;
};

}  // namespace ostravane_app
