#pragma once
// What the two team panes of the settings window share: the app model they
// read, the space picker (every space of AppModel::spaces in its order, its
// name standing for its id), the load bound to the chosen space and the red
// error line. Main thread only.
//
// The pane appears when it gets its app model: with no space chosen it takes
// the first one, then loads. Choosing another space loads again and cancels
// the older load (its answer never lands). The error line is the core's text
// through the string table; only a successful load clears it.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "ostravane_app/app_model.hpp"
#include "ostravane_bindings/errors.hpp"

namespace ostravane_app {

class SpacePaneModel : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  // The AppModel (a QObject for the views, which hand on the settings
  // window's `app`).
  Q_PROPERTY(QObject* app READ app_object WRITE set_app_object NOTIFY appChanged)
  Q_PROPERTY(QStringList spaceNames READ space_names NOTIFY spacesChanged)
  Q_PROPERTY(int spaceIndex READ space_index NOTIFY spaceChanged)
  Q_PROPERTY(QString errorText READ error_text NOTIFY errorChanged)

 public:
  explicit SpacePaneModel(QObject* parent = nullptr);
  ~SpacePaneModel() override;

  AppModel* app() const { return app_; }
  QObject* app_object() const { return app_; }
  // The pane appears: the first space when none is chosen, then the load.
  void set_app(AppModel* app);
  void set_app_object(QObject* app) { set_app(qobject_cast<AppModel*>(app)); }

  const std::string& space_id() const { return space_id_; }
  // Another space: a new load, and the older one's answer is dropped.
  void set_space_id(std::string id);
  QStringList space_names() const;
  // The chosen space's place in the picker, -1 for none.
  int space_index() const;
  // The picker: the space at `index`.
  Q_INVOKABLE void chooseSpace(int index);

  const std::optional<std::string>& error() const { return error_; }
  QString error_text() const;

  // Loads the chosen space's list again, as choosing it does.
  void reload() { load(); }

 Q_SIGNALS:
  void appChanged();
  void spacesChanged();
  void spaceChanged();
  void errorChanged();

 protected:
  // The session whose core the pane calls; null signed out.
  std::shared_ptr<ostravane_kit::OstravaneSession> session() const;
  // Starts the chosen space's load (nothing signed out or with no space).
  virtual void load() = 0;
  // The owner of a new load: the older load's owner goes, and with it
  // every later turn of its task.
  QObject* fresh_load_owner();
  void set_error(std::optional<std::string> error);
  void fail(const ostravane_bindings::CallError& error);
  virtual void on_spaces_changed() {}

 private:
  QPointer<AppModel> app_;
  QMetaObject::Connection spaces_connection_;
  std::string space_id_;
  std::optional<std::string> error_;
  std::unique_ptr<QObject> load_owner_;
};

}  // namespace ostravane_app
