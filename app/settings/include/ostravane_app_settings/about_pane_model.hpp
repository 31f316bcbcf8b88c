#pragma once
// The About pane: the application's icon, name and version line, and its
// two links, the service's website and the welcome tour again. Made afresh
// by the pane's view each time the pane is shown. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <string>

#include "ostravane_app_settings/settings_window_model.hpp"

namespace ostravane_app {

// The version line: "1.4.2 (87)"; the version alone when the build is
// empty or the same text.
std::string about_version_text(const std::string& version, const std::string& build);

class AboutPaneModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::SettingsWindowModel* settings READ settings WRITE set_settings NOTIFY
                 settingsChanged)
  Q_PROPERTY(QString versionText READ version_text NOTIFY settingsChanged)
  // The bundle's "AppIcon"; empty when there is none (the view draws the
  // window's icon).
  Q_PROPERTY(QUrl icon READ icon NOTIFY settingsChanged)

 public:
  explicit AboutPaneModel(QObject* parent = nullptr) : QObject(parent) {}

  SettingsWindowModel* settings() const { return settings_; }
  void set_settings(SettingsWindowModel* settings);
  QString version_text() const;
  QUrl icon() const;

  // "Website": the service's web address at "/".
  Q_INVOKABLE void openWebsite();
  // "Welcome Tour": "onboarded" false, the Get Started checklist anew, the
  // launcher panel hidden when there is one, then the welcome window.
  Q_INVOKABLE void replayWelcomeTour();

 Q_SIGNALS:
  void settingsChanged();

 private:
  QPointer<SettingsWindowModel> settings_;
};

}  // namespace ostravane_app
