#pragma once
// The Plan & Storage pane: each space's plan, picked by space when there
// are several, with its notice and its storage, and the ways to the billing
// and team pages on the web. Also the list of plan rows the Account and
// Workspace panes show. Made afresh by the pane's view each time the pane is
// shown; the load runs then, tied to the model (a late answer is dropped).
// Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostravane_app_settings/plan_texts.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// The window's clock: the services' when given, else the system's.
std::int64_t settings_now_ms(const SettingsWindowModel& settings);

// Plan rows (SpacePlanRow) as a list for the views.
class PlanRowsModel : public SettingsListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("A pane's model makes its plan rows.")

 public:
  enum Role { SpaceIdRole = Qt::UserRole + 1, TitleRole, LineRole, StorageRole };
  Q_ENUM(Role)

  using SettingsListModel::SettingsListModel;
  void set_rows(std::vector<SpacePlanRow> rows);
  const std::vector<SpacePlanRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<SpacePlanRow> rows_;
};

class PlanPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  // "empty", "error", "loading" or "plan": what the plan's place shows.
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)
  Q_PROPERTY(bool showPicker READ show_picker NOTIFY changed)
  Q_PROPERTY(QStringList spaceNames READ space_names NOTIFY changed)
  Q_PROPERTY(int currentIndex READ current_index NOTIFY changed)
  Q_PROPERTY(bool hasNotice READ has_notice NOTIFY changed)
  Q_PROPERTY(QString noticeTitle READ notice_title NOTIFY changed)
  Q_PROPERTY(QString noticeDetail READ notice_detail NOTIFY changed)
  Q_PROPERTY(QString usageText READ usage_text NOTIFY changed)
  Q_PROPERTY(QString planLine READ plan_line_text NOTIFY changed)
  Q_PROPERTY(bool hasBar READ has_bar NOTIFY changed)
  // The bar's fill, 0 to 1, and whether it is orange (the limit reached).
  Q_PROPERTY(double barValue READ bar_value NOTIFY changed)
  Q_PROPERTY(bool barOver READ bar_over NOTIFY changed)
  Q_PROPERTY(QString planStorage READ plan_storage NOTIFY changed)
  Q_PROPERTY(bool hasAvailable READ has_available NOTIFY changed)
  Q_PROPERTY(QString available READ available NOTIFY changed)
  Q_PROPERTY(QString largestFile READ largest_file NOTIFY changed)

 public:
  explicit PlanPaneModel(QObject* parent = nullptr) : QObject(parent) {}

  SettingsWindowModel* settings() const { return settings_; }
  // The pane is shown: its load starts.
  void set_settings(SettingsWindowModel* settings);

  const std::optional<std::vector<ostravane_ffi::FfiPlan>>& plans() const { return plans_; }
  // The plan shown: the one picked, else the first; none without plans.
  const ostravane_ffi::FfiPlan* current() const;

  QString state() const;
  QString error_text() const;
  bool show_picker() const { return plans_ && plans_->size() >= 2; }
  QStringList space_names() const;
  int current_index() const;
  bool has_notice() const { return notice().has_value(); }
  QString notice_title() const;
  QString notice_detail() const;
  QString usage_text() const;
  QString plan_line_text() const;
  bool has_bar() const;
  double bar_value() const;
  bool bar_over() const;
  QString plan_storage() const;
  bool has_available() const;
  QString available() const;
  QString largest_file() const;

  // The Space picker: the plan at `index` is shown at once.
  Q_INVOKABLE void choose(int index);
  // "See Plans" and "Choose a Plan": "/dashboard/billing"; "Members":
  // "/dashboard/team".
  Q_INVOKABLE void openBilling();
  Q_INVOKABLE void openTeam();

 Q_SIGNALS:
  void settingsChanged();
  void changed();

 private:
  void load();
  std::optional<PlanNotice> notice() const;
  std::int64_t now() const;

  QPointer<SettingsWindowModel> settings_;
  std::optional<std::vector<ostravane_ffi::FfiPlan>> plans_;
  std::optional<std::string> selected_;
  std::optional<std::string> error_;
};

}  // namespace ostravane_app
