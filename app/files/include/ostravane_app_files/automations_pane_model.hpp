#pragma once
// The Automations tab of the settings' Workspace pane: the pipelines the
// service runs on every new file of the chosen space, each with its switch.
// Only a manager of the space may turn them: in any other role every switch
// is disabled. A switch shows the pipeline as last loaded and holds nothing
// of its own: a turn asks the service, and a reload shows what it did; a
// refused turn shows the error and the switch stays as it was. Turns run to
// their end even when the pane goes. Nothing happens signed out. Main
// thread only.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <string>
#include <vector>

#include "ostravane_app_files/space_pane_model.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

// `text` as rich text: its characters escaped, and each span between two
// backquotes in code style.
QString with_code_spans(const QString& text);

// The pipeline rows: the name, "action · what it applies to", the reason in
// orange (only for an inactive pipeline that has one) and the state.
class PipelineListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { PipelineIdRole = Qt::UserRole + 1, NameRole, DetailRole, ReasonRole, ActiveRole };
  using QAbstractListModel::QAbstractListModel;

  void set_pipelines(const std::vector<ostravane_ffi::FfiPipeline>& pipelines);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  struct Row {
    QString id, name, detail, reason;
    bool active = false;
  };
  std::vector<Row> rows_;
};

class AutomationsPaneModel : public ostravane_app::SpacePaneModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::PipelineListModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool showEmpty READ show_empty NOTIFY pipelinesChanged)
  Q_PROPERTY(QString emptyText READ empty_text CONSTANT)
  Q_PROPERTY(bool canManage READ can_manage NOTIFY spaceChanged)

 public:
  explicit AutomationsPaneModel(QObject* parent = nullptr);

  const std::vector<ostravane_ffi::FfiPipeline>& pipelines() const { return pipelines_; }
  PipelineListModel* rows() { return &rows_; }
  bool show_empty() const { return pipelines_.empty(); }
  // The empty state, as rich text with the command in code style.
  QString empty_text() const;
  // The chosen space's role is "manager".
  bool can_manage() const;

  // A switch turned: the pipeline `id` to `active`.
  Q_INVOKABLE void setActive(const QString& id, bool active);

 Q_SIGNALS:
  void pipelinesChanged();

 protected:
  void load() override;

 private:
  static boost::asio::awaitable<void> load_task(
      AutomationsPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::string space);
  static boost::asio::awaitable<void> switch_task(
      QPointer<AutomationsPaneModel> pane, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::string space, std::string pipeline, bool active);

  std::vector<ostravane_ffi::FfiPipeline> pipelines_;
  PipelineListModel rows_;
};

}  // namespace ostravane_app
