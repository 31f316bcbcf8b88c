#pragma once
// The Account pane: who is signed in, the first plans of their spaces (to
// the Plan & Storage pane), "Manage Plans" on the web and Sign Out; "Sign
// In…" when nobody is. The plans load when the pane is shown and again
// whenever the signed-in user's id changes; they are not shown while
// nobody is signed in. Sign Out asks first while uploads are still waiting
// to be sent: another account signing in afterwards would drop them.
// Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_settings/plan_pane_model.hpp"

namespace ostravane_app {

// The Account pane shows this many plan rows, then "All %lld Spaces…".
inline constexpr std::size_t kAccountPlanRows = 5;

class AccountPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(bool signedIn READ signed_in NOTIFY changed)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString identityLine READ identity_line NOTIFY changed)
  Q_PROPERTY(ostravane_app::PlanRowsModel* planRows READ plan_rows CONSTANT)
  // "All 6 Spaces…" from six plans on, else empty.
  Q_PROPERTY(QString allSpacesText READ all_spaces_text NOTIFY changed)
  Q_PROPERTY(bool confirmingSignOut READ confirming_sign_out NOTIFY changed)
  Q_PROPERTY(QString confirmMessage READ confirm_message NOTIFY changed)

 public:
  explicit AccountPaneModel(QObject* parent = nullptr);

  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);

  bool signed_in() const;
  QString email() const;
  QString identity_line() const;
  PlanRowsModel* plan_rows() { return &rows_; }
  QString all_spaces_text() const;
  bool confirming_sign_out() const { return confirming_; }
  QString confirm_message() const;
  const std::optional<std::vector<ostravane_ffi::FfiPlan>>& plans() const { return plans_; }

  Q_INVOKABLE void signIn();
  // A plan row or "All…": the Plan & Storage pane, no plan chosen there.
  Q_INVOKABLE void openPlan();
  Q_INVOKABLE void managePlans();
  // Signs out at once, or asks first while uploads wait.
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void confirmSignOut();
  Q_INVOKABLE void cancelSignOut();

 Q_SIGNALS:
  void settingsChanged();
  void changed();

 private:
  void load();
  void user_changed();
  void refresh_rows();
  void sign_out_now();
  std::uint64_t pending_uploads() const;

  QPointer<SettingsWindowModel> settings_;
  QMetaObject::Connection user_connection_, spaces_connection_;
  std::optional<std::string> user_id_;
  std::optional<std::vector<ostravane_ffi::FfiPlan>> plans_;
  std::uint64_t generation_ = 0;
  bool confirming_ = false;
  PlanRowsModel rows_;
};

}  // namespace ostravane_app
