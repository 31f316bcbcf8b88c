#pragma once
// The panel's lists, each a list model the section's QML makes over the
// panel's model (`SpaceListModel { panel: … }`) and shows through a
// Repeater: the spaces (five at most), the transfers in flight (three at
// most), the recent changes (three at most) and the shelf's two newest
// items. A row's action takes the row, whose record the list keeps, and
// reaches the panel's (or the shelf's) operation. The rows follow the app
// model's change signals; a view hears only the rows and roles that
// changed (RowListModel). Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QPointer>
#include <QString>
#include <vector>

#include "ostravane_app_panel/menu_panel_model.hpp"
#include "ostravane_app_panel/row_list_model.hpp"
#include "ostravane_app_panel/shelf_section_model.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

class SpaceListModel : public RowListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::MenuPanelModel* panel READ panel WRITE set_panel NOTIFY panelChanged)

 public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, RoleRole, TooltipRole };
  Q_ENUM(Role)

  explicit SpaceListModel(QObject* parent = nullptr);
  MenuPanelModel* panel() const { return panel_; }
  void set_panel(MenuPanelModel* panel);

  // Opens the row's space in the file manager (the panel closes first).
  Q_INVOKABLE void openSpace(int row);
  // Builds the rows anew (the panel's change signals do).
  void rebuild();

 Q_SIGNALS:
  void panelChanged();

 private:
  QPointer<MenuPanelModel> panel_;
  std::vector<ostravane_ffi::FfiSpace> records_;
};

class TransferListModel : public RowListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::MenuPanelModel* panel READ panel WRITE set_panel NOTIFY panelChanged)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    NameRole,
    IconRole,
    IconTintRole,
    ShowsProgressRole,
    DoneRole,
    TotalRole,
    ProgressTintRole,
    DetailRole,
    FailedRole,
    ButtonsRole,
    ToggleSymbolRole,
    ToggleTooltipRole,
    CancellableRole,
    CancelTooltipRole,
  };
  Q_ENUM(Role)

  explicit TransferListModel(QObject* parent = nullptr);
  MenuPanelModel* panel() const { return panel_; }
  void set_panel(MenuPanelModel* panel);

  // Pauses the row's running upload, resumes a paused one.
  Q_INVOKABLE void toggleTransfer(int row);
  Q_INVOKABLE void cancelTransfer(int row);
  void rebuild();

 Q_SIGNALS:
  void panelChanged();

 private:
  QPointer<MenuPanelModel> panel_;
  std::vector<ostravane_ffi::FfiTransfer> records_;
};

class ActivityListModel : public RowListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::MenuPanelModel* panel READ panel WRITE set_panel NOTIFY panelChanged)

 public:
  // `atMs`: the change's time; the view writes it relative with the
  // panel's relativeTime(), so the rows stay as they are while it ticks.
  enum Role {
    KeyRole = Qt::UserRole + 1,
    SentenceRole,
    SpaceNameRole,
    AtMsRole,
    IconRole,
    AgentRole,
    FreshRole,
  };
  Q_ENUM(Role)

  explicit ActivityListModel(QObject* parent = nullptr);
  MenuPanelModel* panel() const { return panel_; }
  void set_panel(MenuPanelModel* panel);

  // A file's versions, a folder in the file manager, nothing for a deleted
  // item.
  Q_INVOKABLE void openActivity(int row);
  void rebuild();

 Q_SIGNALS:
  void panelChanged();

 private:
  QPointer<MenuPanelModel> panel_;
  std::vector<ostravane_ffi::FfiActivity> records_;
};

class ShelfListModel : public RowListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::ShelfSectionModel* shelf READ shelf WRITE set_shelf NOTIFY shelfChanged)

 public:
  // `size`: empty for none; `menu`: [{title, action, destructive}];
  // `createdMs`: written relative with the shelf's relativeTime().
  enum Role {
    IdRole = Qt::UserRole + 1,
    SymbolRole,
    AgentRole,
    TitleRole,
    AuthorRole,
    CreatedMsRole,
    SizeRole,
    TooltipRole,
    MenuRole,
  };
  Q_ENUM(Role)

  explicit ShelfListModel(QObject* parent = nullptr);
  ShelfSectionModel* shelf() const { return shelf_; }
  void set_shelf(ShelfSectionModel* shelf);

  // The row's "open", "copy" or "remove".
  Q_INVOKABLE void run(int row, const QString& action);
  void rebuild();

 Q_SIGNALS:
  void shelfChanged();

 private:
  QPointer<ShelfSectionModel> shelf_;
  std::vector<ostravane_ffi::FfiShelfItem> records_;
};

}  // namespace ostravane_app
