#pragma once
// The settings window's model: the search filter, the sidebar rows, the
// account card and the detail column, over the one AppModel. The window
// shows the app model's settingsPane and follows every change of it, of
// the user and of the spaces at once; a row click, the card and the filter
// write it. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <vector>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app_settings/settings_pane.hpp"
#include "ostravane_app_settings/settings_services.hpp"

namespace ostravane_app {

// The account card's fill: 0.09 while the Account pane is shown, else 0.04.
inline constexpr double kCardFillShown = 0.09;
inline constexpr double kCardFill = 0.04;

class SettingsWindowModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The application makes the settings window's model.")
  Q_PROPERTY(QString filter READ filter WRITE set_filter NOTIFY filterChanged)
  Q_PROPERTY(QString pane READ pane_text NOTIFY paneChanged)
  Q_PROPERTY(QString paneTitle READ pane_title NOTIFY paneChanged)
  Q_PROPERTY(QStringList tabs READ tabs NOTIFY paneChanged)
  Q_PROPERTY(QString cardName READ card_name NOTIFY cardChanged)
  Q_PROPERTY(QString cardTitle READ card_title NOTIFY cardChanged)
  Q_PROPERTY(QString cardSubtitle READ card_subtitle NOTIFY cardChanged)
  Q_PROPERTY(double cardFill READ card_fill NOTIFY paneChanged)
  Q_PROPERTY(QString searchPlaceholder READ search_placeholder CONSTANT)
  // The app model, for the views hosted from other components.
  Q_PROPERTY(QObject* app READ app_object CONSTANT)

 public:
  SettingsWindowModel(AppModel& app, SettingsServices services, QObject* parent = nullptr);

  AppModel& app() const { return app_; }
  QObject* app_object() const { return &app_; }
  const SettingsServices& services() const { return services_; }
  Prefs prefs() const;

  const QString& filter() const { return filter_; }
  // A new filter text: the sidebar narrows, and the shown pane moves to the
  // first match when it no longer matches.
  void set_filter(const QString& filter);

  SettingsPane shown() const { return app_.settings_pane(); }
  QString pane_text() const;
  QString pane_title() const;
  QStringList tabs() const;
  // The avatar's name: the e-mail, or "?" signed out.
  QString card_name() const;
  QString card_title() const;
  QString card_subtitle() const;
  double card_fill() const { return shown() == SettingsPane::account ? kCardFillShown : kCardFill; }
  QString search_placeholder() const;

  // The view of the shown pane's tab `tab` (index 1 the second, any other
  // the first): its own, a hosted one, or the empty page.
  Q_INVOKABLE QUrl view(int tab) const;
  Q_INVOKABLE void choose(const QString& pane);
  Q_INVOKABLE void chooseAccount();

  static QUrl view_of(const std::string& place);

 Q_SIGNALS:
  void filterChanged();
  void paneChanged();
  void cardChanged();
  // The sidebar's groups or selection changed.
  void sidebarChanged();

 private:
  AppModel& app_;
  SettingsServices services_;
  QString filter_;
};

// The initial an avatar shows for `name` (avatar_initial).
class AvatarInitial : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE set_name NOTIFY nameChanged)
  Q_PROPERTY(QString text READ text NOTIFY nameChanged)

 public:
  explicit AvatarInitial(QObject* parent = nullptr) : QObject(parent) {}
  const QString& name() const { return name_; }
  void set_name(const QString& name) {
    if (name == name_) return;
    name_ = name;
    Q_EMIT nameChanged();
  }
  QString text() const;

 Q_SIGNALS:
  void nameChanged();

 private:
  QString name_;
};

// The base of the window's lists (as RowListModel is the panel's).
class SettingsListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  using QAbstractListModel::QAbstractListModel;
};

// The sidebar under the card: a heading per group, then its panes.
class SidebarListModel : public SettingsListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      ostravane_app::SettingsWindowModel* window READ window WRITE set_window NOTIFY windowChanged)

 public:
  enum Role { KindRole = Qt::UserRole + 1, TitleRole, SymbolRole, PaneRole, SelectedRole };
  Q_ENUM(Role)

  explicit SidebarListModel(QObject* parent = nullptr) : SettingsListModel(parent) {}
  SettingsWindowModel* window() const { return window_; }
  void set_window(SettingsWindowModel* window);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // A row's action: a pane row shows its pane.
  Q_INVOKABLE void activate(int row);

 Q_SIGNALS:
  void windowChanged();

 private:
  struct Row {
    bool heading = false;
    SettingsGroup group{};
    SettingsPane pane{};
  };
  void rebuild();
  void selection_changed();

  QPointer<SettingsWindowModel> window_;
  std::vector<Row> rows_;
  QMetaObject::Connection sidebar_changed_;
};

}  // namespace ostravane_app
