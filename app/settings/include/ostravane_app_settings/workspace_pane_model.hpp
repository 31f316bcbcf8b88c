#pragma once
// The Workspace pane: the organisation the person works in (or their
// personal workspace when they belong to none), its rename by owners and
// admins, the creation of a new one, the first plans of their spaces and
// the way to the people pages on the web. The load runs when the pane is
// shown and again whenever the signed-in user's id changes (a newer load
// drops the answer of an older one); a rename or a creation runs to its end
// also when the pane goes. The whole form is disabled while nobody is
// signed in. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_settings/plan_pane_model.hpp"

namespace ostravane_app {

// The Workspace pane shows this many plan rows.
inline constexpr std::size_t kWorkspacePlanRows = 3;

// The first whole character of each of the first two words (split at
// U+0020 only), upper-cased; "?" when there is none.
QString workspace_initials(const QString& name);
// `text` without spaces and tabs at either end (line breaks stay).
QString trim_blanks(const QString& text);
// "owner" → "Owner", "super admin" → "Super Admin".
QString capitalized_words(const QString& text);

class WorkspacePaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool showPersonalWarning READ show_personal_warning NOTIFY changed)
  Q_PROPERTY(bool hasOrg READ has_org NOTIFY changed)
  Q_PROPERTY(QString initials READ initials NOTIFY changed)
  Q_PROPERTY(bool showPicker READ show_picker NOTIFY changed)
  Q_PROPERTY(QStringList orgNames READ org_names NOTIFY changed)
  Q_PROPERTY(int orgIndex READ org_index NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE set_name NOTIFY changed)
  Q_PROPERTY(bool canEdit READ can_edit NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)
  Q_PROPERTY(QString orgId READ org_id NOTIFY changed)
  Q_PROPERTY(bool dirty READ is_dirty NOTIFY changed)
  Q_PROPERTY(QString saveDetail READ save_detail NOTIFY changed)
  Q_PROPERTY(bool canSave READ can_save NOTIFY changed)
  Q_PROPERTY(bool canRevert READ can_revert NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(QString peopleDetail READ people_detail NOTIFY changed)
  Q_PROPERTY(ostravane_app::PlanRowsModel* planRows READ plan_rows CONSTANT)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)
  Q_PROPERTY(bool creating READ creating NOTIFY changed)
  Q_PROPERTY(QString newName READ new_name WRITE set_new_name NOTIFY changed)
  Q_PROPERTY(bool canCreate READ can_create NOTIFY changed)

 public:
  explicit WorkspacePaneModel(QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);

  const std::optional<std::vector<ostravane_ffi::FfiOrg>>& orgs() const { return orgs_; }
  const std::optional<std::vector<ostravane_ffi::FfiPlan>>& plans() const { return plans_; }
  const ostravane_ffi::FfiOrg* selected_org() const;

  bool enabled() const;
  bool show_personal_warning() const { return orgs_ && orgs_->empty(); }
  bool has_org() const { return selected_org() != nullptr; }
  QString initials() const;
  bool show_picker() const { return orgs_ && orgs_->size() >= 2; }
  QStringList org_names() const;
  int org_index() const;
  QString title() const;
  QString subtitle() const;
  const QString& name() const { return name_; }
  void set_name(const QString& name);
  bool can_edit() const;
  QString footer() const;
  QString org_id() const;
  bool is_dirty() const;
  QString save_detail() const;
  bool can_save() const;
  bool can_revert() const { return is_dirty() && !saving_; }
  bool saving() const { return saving_; }
  QString people_detail() const;
  PlanRowsModel* plan_rows() { return &rows_; }
  QString error_text() const;
  bool creating() const { return creating_; }
  const QString& new_name() const { return new_name_; }
  void set_new_name(const QString& name);
  bool can_create() const { return !trim_blanks(new_name_).isEmpty(); }

  // The picker: the workspace at `index`, its name in the field.
  Q_INVOKABLE void switchTo(int index);
  Q_INVOKABLE void copyId();
  Q_INVOKABLE void revert();
  Q_INVOKABLE void save();
  Q_INVOKABLE void openPeople();
  Q_INVOKABLE void managePlans();
  Q_INVOKABLE void startCreate();
  Q_INVOKABLE void cancelCreate();
  Q_INVOKABLE void create();

 Q_SIGNALS:
  void settingsChanged();
  void changed();

 private:
  static boost::asio::awaitable<void> load_task(WorkspacePaneModel* self,
                                                std::shared_ptr<ostravane_kit::OstravaneSession>,
                                                std::uint64_t generation);
  void load();
  void user_changed();
  void refresh_rows();

  QPointer<SettingsWindowModel> settings_;
  QMetaObject::Connection user_connection_, spaces_connection_;
  std::optional<std::string> user_id_;
  std::optional<std::vector<ostravane_ffi::FfiOrg>> orgs_;
  std::optional<std::string> selected_;
  QString name_;
  std::optional<std::vector<ostravane_ffi::FfiPlan>> plans_;
  bool saving_ = false;
  bool creating_ = false;
  QString new_name_;
  std::optional<std::string> error_;
  std::uint64_t generation_ = 0;
  PlanRowsModel rows_;
};

}  // namespace ostravane_app
