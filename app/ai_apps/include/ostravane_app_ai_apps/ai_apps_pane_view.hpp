#pragma once
// What the AI Apps pane's view binds to: `AIAppsPaneView` makes the pane's
// model over the settings window's services (or takes one given by its
// owner) and publishes its rows as list models, rebuilt after every change
// of the model; rows that stay the same are left in place, so that an open
// key field keeps its focus while the person types.

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>

#include "ostravane_app/ai_apps_pane_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// Rows of named values; the role names are given when it is made.
class AIAppsRowsModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by AIAppsPaneView")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit AIAppsRowsModel(QStringList roles, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  // Replaces the rows: a different count resets, else only changed rows.
  void set_rows(QList<QVariantMap> rows);
  const QList<QVariantMap>& rows() const { return rows_; }

 signals:
  void countChanged();

 private:
  QStringList roles_;
  QList<QVariantMap> rows_;
};

class AIAppsPaneView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 modelChanged)
  Q_PROPERTY(ostravane_app::AIAppsPaneModel* model READ model NOTIFY modelChanged)
  Q_PROPERTY(QString mcpAddress READ mcp_address NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString draftKey READ draft_key WRITE set_draft_key NOTIFY changed)
  Q_PROPERTY(ostravane_app::AIAppsRowsModel* toolRows READ tool_rows CONSTANT)
  Q_PROPERTY(ostravane_app::AIAppsRowsModel* otherRows READ other_rows CONSTANT)
  Q_PROPERTY(ostravane_app::AIAppsRowsModel* agentRows READ agent_rows CONSTANT)
  Q_PROPERTY(ostravane_app::AIAppsRowsModel* keyRows READ key_rows CONSTANT)
  Q_PROPERTY(ostravane_app::AIAppsRowsModel* modelRows READ model_rows CONSTANT)

 public:
  explicit AIAppsPaneView(QObject* parent = nullptr);
  ~AIAppsPaneView() override;

  SettingsWindowModel* settings() const { return settings_; }
  // Makes the pane's model over the window's services and the app model,
  // and starts its first load.
  void set_settings(SettingsWindowModel* settings);
  // Shows a model made by the caller (tests, screenshots); not owned.
  void use_model(AIAppsPaneModel* model);
  AIAppsPaneModel* model() const { return model_; }

  QString mcp_address() const;
  bool copied() const { return model_ && model_->copied(); }
  QString error() const;
  QString draft_key() const;
  void set_draft_key(const QString& text);

  AIAppsRowsModel* tool_rows() { return &tool_rows_; }
  AIAppsRowsModel* other_rows() { return &other_rows_; }
  AIAppsRowsModel* agent_rows() { return &agent_rows_; }
  AIAppsRowsModel* key_rows() { return &key_rows_; }
  AIAppsRowsModel* model_rows() { return &model_rows_; }

  // The rows' actions, by the raw values the rows carry.
  Q_INVOKABLE void connectTool(const QString& tool);
  Q_INVOKABLE void download(const QString& tool);
  Q_INVOKABLE void disconnect(const QString& token_id);
  Q_INVOKABLE void signIn(const QString& kind);
  Q_INVOKABLE void addKey(const QString& provider);
  Q_INVOKABLE void removeKey(const QString& provider);
  Q_INVOKABLE void saveKey();
  Q_INVOKABLE void cancelKey();
  Q_INVOKABLE void copyAddress();
  Q_INVOKABLE void setModelChoice(const QString& provider, const QString& text);
  Q_INVOKABLE void openAsk();
  Q_INVOKABLE void openGuide();

 signals:
  void modelChanged();
  void changed();

 private:
  void attach(AIAppsPaneModel* model);
  void publish();

  QPointer<SettingsWindowModel> settings_;
  std::unique_ptr<AIAppsPaneModel> owned_;
  QPointer<AIAppsPaneModel> model_;
  QMetaObject::Connection changes_;
  QMetaObject::Connection user_;
  std::optional<std::string> user_id_;
  AIAppsRowsModel tool_rows_;
  AIAppsRowsModel other_rows_;
  AIAppsRowsModel agent_rows_;
  AIAppsRowsModel key_rows_;
  AIAppsRowsModel model_rows_;
};

// Registers the module "Ostravane.AIApps" (and the settings' types).
void register_ai_apps_pane_types();
// The pane's view, and its registration for the settings' "ai" place.
QUrl ai_apps_pane_view();
void register_ai_apps_pane();

}  // namespace ostravane_app
