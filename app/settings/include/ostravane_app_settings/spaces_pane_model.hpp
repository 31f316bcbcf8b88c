#pragma once
// The Spaces pane: the person's spaces in the app model's order with where
// each one's folder shows, the New Space and Rename sheets, and each
// space's shortcuts (show the folder, its members, copy the path, open it
// on the web). The folders are looked up by a scan: when the pane is
// shown, whenever the ordered list of space ids changes and after each
// creation; it asks for one space after the other and replaces what the
// rows show only at its end, and the scan started last wins. Creating and
// renaming go through the app model and run to their end also when the
// pane goes. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// `path` with the home folder `home` at its start written as "~"
// ("/home/ada/Spaces/Film" → "~/Spaces/Film"); other paths as they are.
QString abbreviated_path(const std::filesystem::path& path, const std::filesystem::path& home);

// One space's row as the pane shows it.
struct SpaceRow {
  std::string id;
  QString name;
  QString detail;  // the folder, or the role and " · not in Finder yet"
  bool can_rename = false;
  bool has_folder = false;
  bool operator==(const SpaceRow&) const = default;
};

class SpaceRowsModel : public SettingsListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The Spaces pane's model makes its rows.")

 public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole, CanRenameRole, HasFolderRole };
  Q_ENUM(Role)

  using SettingsListModel::SettingsListModel;
  // Rows of the same ids in the same order change in place; any other
  // list resets the model.
  void set_rows(std::vector<SpaceRow> rows);
  const std::vector<SpaceRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<SpaceRow> rows_;
};

class SpacesPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(bool canStartCreate READ can_start_create NOTIFY changed)
  Q_PROPERTY(QString emptyText READ empty_text NOTIFY changed)
  Q_PROPERTY(ostravane_app::SpaceRowsModel* rows READ rows CONSTANT)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)
  Q_PROPERTY(bool creating READ creating NOTIFY changed)
  Q_PROPERTY(QString newName READ new_name WRITE set_new_name NOTIFY changed)
  Q_PROPERTY(bool canCreate READ can_create NOTIFY changed)
  Q_PROPERTY(bool renaming READ renaming NOTIFY changed)
  Q_PROPERTY(QString renameTitle READ rename_title NOTIFY changed)
  Q_PROPERTY(QString renameText READ rename_text WRITE set_rename_text NOTIFY changed)
  Q_PROPERTY(bool canRename READ can_rename NOTIFY changed)

 public:
  explicit SpacesPaneModel(QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);

  // The folders the last finished scan found, by space id.
  const std::map<std::string, std::filesystem::path>& in_finder() const { return in_finder_; }
  // How many scans were started.
  std::uint64_t scans() const { return scans_; }
  // The scan started last has not ended yet.
  bool scanning() const { return finished_ != scans_; }

  QString summary() const;
  bool can_start_create() const;
  QString empty_text() const;
  SpaceRowsModel* rows() { return &rows_; }
  QString error_text() const;
  bool creating() const { return creating_; }
  const QString& new_name() const { return new_name_; }
  void set_new_name(const QString& name);
  bool can_create() const;
  bool renaming() const { return renaming_.has_value(); }
  QString rename_title() const;
  const QString& rename_text() const { return rename_text_; }
  void set_rename_text(const QString& text);
  bool can_rename() const;

  // A space's menu, for the design system's menu: [{title, action}] with
  // the actions "rename", "members", "copy" and "web".
  Q_INVOKABLE QVariantList menu(const QString& space_id) const;
  Q_INVOKABLE void trigger(const QString& space_id, const QString& action);

  Q_INVOKABLE void startCreate();
  Q_INVOKABLE void cancelCreate();
  // Return in the field and the button: only while the button is enabled.
  Q_INVOKABLE void create();
  Q_INVOKABLE void startRename(const QString& space_id);
  Q_INVOKABLE void cancelRename();
  Q_INVOKABLE void rename();
  Q_INVOKABLE void showInFinder(const QString& space_id);
  Q_INVOKABLE void showMembers();
  Q_INVOKABLE void copyPath(const QString& space_id);
  Q_INVOKABLE void openOnWeb(const QString& space_id);

  // Starts a scan (the pane does on its own; tests call it too).
  void scan();

 Q_SIGNALS:
  void settingsChanged();
  void changed();

 private:
  using Found = std::map<std::string, std::filesystem::path>;
  static boost::asio::awaitable<void> scan_task(SpacesPaneModel* self, std::vector<std::string> ids,
                                                std::uint64_t generation);
  const ostravane_ffi::FfiSpace* space(const std::string& id) const;
  void spaces_changed();
  void refresh_rows();

  QPointer<SettingsWindowModel> settings_;
  std::vector<QMetaObject::Connection> connections_;
  std::vector<std::string> ids_;
  Found in_finder_;
  std::uint64_t scans_ = 0;
  std::uint64_t finished_ = 0;
  bool creating_ = false;
  QString new_name_;
  std::optional<ostravane_ffi::FfiSpace> renaming_;
  QString rename_text_;
  SpaceRowsModel rows_;
};

}  // namespace ostravane_app
