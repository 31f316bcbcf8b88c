#pragma once
// The Members pane ("Team"): one space's members with their roles, the
// invite sheet, each member's menu for a manager (role, removal), and the
// switch that shares what this computer is viewing and editing. The
// members load when the pane is shown, on each change of the chosen space
// (whose previous load is then not applied) and after every successful
// invite, role change and removal; those loads are not serialised, the
// last to end sets the list. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// The four roles of a member, in the order of both pickers.
inline constexpr std::array<std::string_view, 4> kMemberRoles = {"viewer", "commenter", "editor",
                                                                 "manager"};
// A role's label: its first letter capitalised, looked up in the string
// table ("editor" → "Editor").
QString member_role_label(std::string_view role);

// One member's row as the pane shows it.
struct MemberRow {
  std::string user_id;
  QString name;  // the display name, else the e-mail
  QString email;
  std::string role;
  QString role_label;
  bool you = false;
  bool agent = false;
  bool menu = false;  // a manager looking at someone else
  bool operator==(const MemberRow&) const = default;
};

// The rows of `members` in their order: `you` for the member whose id is
// `user_id`, a menu for everyone else when `manager`.
std::vector<MemberRow> member_rows(const std::vector<ostravane_ffi::FfiMember>& members,
                                   const std::optional<std::string>& user_id, bool manager);

// The rows keyed by user id: a new list inserts, removes, moves and
// changes rows in place, so the views keep what they show of the rest.
class MemberListModel : public SettingsListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The Members pane's model makes its rows.")

 public:
  enum Role {
    UserIdRole = Qt::UserRole + 1,
    NameRole,
    EmailRole,
    RoleRole,
    RoleLabelRole,
    YouRole,
    AgentRole,
    MenuRole
  };
  Q_ENUM(Role)

  using SettingsListModel::SettingsListModel;
  // The rows become `rows`, in their order (user ids unique).
  void set_rows(std::vector<MemberRow> rows);
  // The rows of `members` (member_rows). A list of the same ids in the same
  // order, for the same person and power, only remakes the rows of the
  // members that changed.
  void set_members(const std::vector<ostravane_ffi::FfiMember>& members,
                   const std::optional<std::string>& user_id, bool manager);
  const std::vector<MemberRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<MemberRow> rows_;
  // What the rows were made of (set_members).
  std::vector<ostravane_ffi::FfiMember> members_;
  std::optional<std::string> user_id_;
  bool manager_ = false;
};

class MembersPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(bool showPicker READ show_picker NOTIFY changed)
  Q_PROPERTY(QStringList spaceNames READ space_names NOTIFY changed)
  Q_PROPERTY(int spaceIndex READ space_index NOTIFY changed)
  Q_PROPERTY(bool manager READ manager NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)
  Q_PROPERTY(ostravane_app::MemberListModel* members READ rows CONSTANT)
  Q_PROPERTY(QStringList roleLabels READ role_labels CONSTANT)
  Q_PROPERTY(bool sharePresence READ share_presence NOTIFY changed)
  Q_PROPERTY(bool presenceEnabled READ presence_enabled NOTIFY changed)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)
  Q_PROPERTY(bool inviting READ inviting NOTIFY changed)
  Q_PROPERTY(QString inviteTitle READ invite_title NOTIFY changed)
  Q_PROPERTY(QString email READ email WRITE set_email NOTIFY changed)
  Q_PROPERTY(int inviteRole READ invite_role_index NOTIFY changed)
  Q_PROPERTY(bool canInvite READ can_invite NOTIFY changed)

 public:
  explicit MembersPaneModel(QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);

  const std::string& space_id() const { return space_id_; }
  // Choosing another space starts its load; the previous one's answer is
  // then dropped.
  void set_space_id(std::string id);
  const ostravane_ffi::FfiSpace* selected_space() const;
  const std::vector<ostravane_ffi::FfiMember>& members() const { return members_; }

  bool show_picker() const;
  QStringList space_names() const;
  int space_index() const;
  bool manager() const;
  QString footer() const;
  MemberListModel* rows() { return &rows_; }
  QStringList role_labels() const;
  bool share_presence() const;
  bool presence_enabled() const;
  QString error_text() const;
  bool inviting() const { return inviting_; }
  QString invite_title() const;
  const QString& email() const { return email_; }
  void set_email(const QString& email);
  const std::string& invite_role() const { return role_; }
  int invite_role_index() const;
  bool can_invite() const { return email_.contains(u'@'); }

  Q_INVOKABLE void chooseSpace(int index);
  Q_INVOKABLE void startInvite();
  Q_INVOKABLE void cancelInvite();
  Q_INVOKABLE void chooseInviteRole(int index);
  Q_INVOKABLE void invite();
  Q_INVOKABLE void setRole(const QString& user_id, int role_index);
  Q_INVOKABLE void remove(const QString& user_id);
  Q_INVOKABLE void setSharePresence(bool on);
  // The row's menu for the design system's menu: the four roles (the
  // current one marked), a divider and "Remove from Space".
  Q_INVOKABLE QVariantList menu(const QString& user_id) const;
  Q_INVOKABLE void trigger(const QString& user_id, const QString& action);

  // Loads the chosen space's members (the pane does on its own).
  void load();

 Q_SIGNALS:
  void settingsChanged();
  void changed();

 private:
  static boost::asio::awaitable<void> load_task(
      MembersPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::string space_id, std::uint64_t epoch);
  // After an operation on the service: a Load on success, else the error.
  void after_change(const std::optional<std::string>& failure);
  void refresh_rows();

  QPointer<SettingsWindowModel> settings_;
  std::vector<QMetaObject::Connection> connections_;
  std::string space_id_;
  std::vector<ostravane_ffi::FfiMember> members_;
  bool inviting_ = false;
  bool sending_ = false;  // an invite is on its way
  QString email_;
  std::string role_ = "editor";
  std::optional<std::string> error_;
  // Rises with each change of space: a load of an older one is not applied.
  std::uint64_t epoch_ = 0;
  MemberListModel rows_;
};

}  // namespace ostravane_app
