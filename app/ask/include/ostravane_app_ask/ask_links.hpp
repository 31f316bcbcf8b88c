#pragma once
// The one handler of a link clicked in an answer (each text's
// linkActivated). Answer text comes from outside, so only web pages and
// node links act: http and https open through the workspace, a node link
// goes to the app model as a link from outside, and anything else (file:,
// other applications' schemes, the application's other links) is ignored
// with a log line. Main thread.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace ostravane_platform {
class Workspace;
}

namespace ostravane_app {

class AppModel;

class AskLinks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the application makes the link handler")
 public:
  // Both must outlive the handler.
  AskLinks(ostravane_platform::Workspace& workspace, AppModel& app, QObject* parent = nullptr);

  Q_INVOKABLE void open(const QString& url);

 private:
  ostravane_platform::Workspace& workspace_;
  AppModel& app_;
};

}  // namespace ostravane_app
