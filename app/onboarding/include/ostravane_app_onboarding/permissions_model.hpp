#pragma once
// The last first-run page: what this desktop grants the application (the
// spaces' folders, notifications, typing for the person, opening at login,
// the `ostravane` command), re-read while the page is shown (the first read
// at once, the next 1 s after each ended), each row with the one step that
// puts it in place, and the launcher shortcut's picker. A button whose
// action has no target on this desktop is hidden; its row's state still
// shows. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "ostravane_app/permission_status.hpp"
#include "ostravane_app_onboarding/onboarding_context.hpp"

namespace ostravane_app {

class HotKeyPickerModel;

struct PermissionRow {
  std::string key;  // "finder", "notifications", "accessibility", "atLogin", "commandLine"
  std::string title, detail;
  bool done = false;
  std::string done_title, action_title;
  bool action_shown = true;  // false: no button here, only the done state
  bool operator==(const PermissionRow&) const = default;
};

// The page's rows for a status, untranslated; the command-line row is left
// out while the command is unavailable.
std::vector<PermissionRow> permission_rows(const PermissionStatus& status,
                                           const PermissionActions& actions, bool can_notify);

class PermissionRowList : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    TitleRole,
    DetailRole,
    DoneRole,
    DoneTitleRole,
    ActionTitleRole,
    ActionShownRole,
  };
  using QAbstractListModel::QAbstractListModel;

  // Row by row where the rows stay, so that a chip animates its change.
  void set_rows(std::vector<PermissionRow> rows);
  const std::vector<PermissionRow>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<PermissionRow> rows_;
};

class PermissionsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::OnboardingContext* context READ context WRITE set_context NOTIFY
                 contextChanged)
  Q_PROPERTY(ostravane_app::PermissionRowList* rows READ rows CONSTANT)
  // The launcher shortcut's picker (HotKeyPickerModel): labels, selected,
  // pick(index).
  Q_PROPERTY(QObject* hotKey READ hot_key NOTIFY contextChanged)

 public:
  static constexpr std::chrono::milliseconds kReadPeriod{1000};

  explicit PermissionsModel(QObject* parent = nullptr);
  ~PermissionsModel() override;

  OnboardingContext* context() const { return context_; }
  void set_context(OnboardingContext* context);
  PermissionRowList* rows() { return &rows_; }
  QObject* hot_key() const;
  HotKeyPickerModel* picker() const { return picker_.get(); }
  const PermissionStatus& status() const { return status_; }

  // The page came on screen: the reads start, the first at once.
  Q_INVOKABLE void shown();
  // The page went: the reads stop.
  Q_INVOKABLE void hidden();
  // A row's button, by its key.
  Q_INVOKABLE void press(const QString& key);

 Q_SIGNALS:
  void contextChanged();
  void statusChanged();

 private:
  boost::asio::awaitable<void> poll(int generation);
  boost::asio::awaitable<void> refresh();
  static boost::asio::awaitable<void> install_then_refresh(AppModel* app,
                                                           QPointer<PermissionsModel> page);
  void set_status(PermissionStatus status);
  void show_rows();

  QPointer<OnboardingContext> context_;
  PermissionStatus status_;
  PermissionRowList rows_;
  std::unique_ptr<HotKeyPickerModel> picker_;
  // Each showing's loop; one from an earlier showing stops at its next turn.
  int generation_ = 0;
  bool showing_ = false;
};

}  // namespace ostravane_app
