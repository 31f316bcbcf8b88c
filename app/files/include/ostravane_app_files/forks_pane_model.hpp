#pragma once
// The Forks tab of the settings' Spaces pane: the chosen space's forks, a
// new fork of the whole space or of one folder, and the changes sheet that
// reviews what a fork changed and applies it back to the original.
//
// The fork list loads with the chosen space. "Changes…" loads the fork's
// changes and opens the sheet only once they are here. Making a fork and
// applying one run to their end even when the pane goes (what the service
// did is done); only what they show lands in a pane still there. Nothing
// happens signed out. No button waits for its own task: a second press of
// "Create Fork" makes a second fork. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_files/space_pane_model.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

// Where a fork copies from: "The whole space" for "/", else its folder.
QString fork_place(const ostravane_ffi::FfiFork& fork);
// A change's line under its path: the summary, then ": " and the result
// once applied, then " (" with the error and ")" when it has one.
QString fork_change_line(const ostravane_ffi::FfiForkChange& change);

// The item the changes sheet is shown for; it is the fork's own space.
struct ForkSheetItem {
  ostravane_ffi::FfiFork fork;
  const std::string& id() const { return fork.space_id; }
};

// The fork rows.
class ForkListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { NameRole = Qt::UserRole + 1, PlaceRole, ForkIdRole };
  using QAbstractListModel::QAbstractListModel;

  void set_forks(const std::vector<ostravane_ffi::FfiFork>& forks);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  struct Row {
    QString name, place, id;
  };
  std::vector<Row> rows_;
};

// The sheet's rows: each change's path, its line, whether it conflicts
// (the line in orange) and its symbol ("folder" or "doc"), built when the
// list is set.
class ForkChangeListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { PathRole = Qt::UserRole + 1, LineRole, ConflictRole, SymbolRole };
  using QAbstractListModel::QAbstractListModel;

  void set_changes(const std::vector<ostravane_ffi::FfiForkChange>& changes);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  struct Row {
    QString path, line;
    bool conflict = false;
    bool dir = false;
  };
  std::vector<Row> rows_;
};

class ForksPaneModel : public ostravane_app::SpacePaneModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::ForkListModel* forkRows READ fork_rows CONSTANT)
  Q_PROPERTY(bool showNoForks READ show_no_forks NOTIFY forksChanged)
  Q_PROPERTY(QString newName READ new_name WRITE set_new_name NOTIFY formChanged)
  Q_PROPERTY(QString folder READ folder WRITE set_folder NOTIFY formChanged)
  Q_PROPERTY(bool canCreate READ can_create NOTIFY formChanged)
  Q_PROPERTY(bool sheetShown READ sheet_shown NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetTitle READ sheet_title NOTIFY sheetChanged)
  Q_PROPERTY(ostravane_app::ForkChangeListModel* changeRows READ change_rows CONSTANT)
  Q_PROPERTY(bool showConflictNote READ show_conflict_note NOTIFY sheetChanged)
  Q_PROPERTY(bool canApply READ can_apply NOTIFY sheetChanged)

 public:
  explicit ForksPaneModel(QObject* parent = nullptr);

  const std::vector<ostravane_ffi::FfiFork>& forks() const { return forks_; }
  ForkListModel* fork_rows() { return &fork_rows_; }
  bool show_no_forks() const { return forks_.empty(); }

  const QString& new_name() const { return new_name_; }
  void set_new_name(const QString& name);
  const QString& folder() const { return folder_; }
  void set_folder(const QString& folder);
  // Only an empty name disables it (a name of blanks is a name).
  bool can_create() const { return !new_name_.isEmpty(); }

  const std::optional<ostravane_ffi::FfiFork>& selected() const { return selected_; }
  const std::vector<ostravane_ffi::FfiForkChange>& changes() const { return changes_; }
  const std::optional<std::vector<ostravane_ffi::FfiForkChange>>& applied() const {
    return applied_;
  }
  // The sheet's item, and what dismissing it writes back (the fork, or
  // none).
  std::optional<ForkSheetItem> sheet_item() const;
  void set_sheet_item(std::optional<ForkSheetItem> item);

  bool sheet_shown() const { return selected_.has_value(); }
  QString sheet_title() const;
  ForkChangeListModel* change_rows() { return &change_rows_; }
  bool show_conflict_note() const;
  bool can_apply() const { return !changes_.empty() && !applied_; }

  // "Create Fork": the name as typed, the folder as typed or none when
  // empty.
  Q_INVOKABLE void create();
  // "Changes…" on the fork at `row`.
  Q_INVOKABLE void showChanges(int row);
  // "Apply to Original": every change, without force, for real.
  Q_INVOKABLE void apply();
  // Return in the sheet: applies while "Apply to Original" is enabled.
  Q_INVOKABLE void acceptSheet();
  // "Close": the sheet goes and what was applied is forgotten.
  Q_INVOKABLE void close();
  // The sheet dismissed (Escape): it goes, `applied` stays until the next
  // "Changes…".
  Q_INVOKABLE void dismiss() { set_sheet_item(std::nullopt); }

 Q_SIGNALS:
  void forksChanged();
  void formChanged();
  void sheetChanged();

 protected:
  void load() override;

 private:
  static boost::asio::awaitable<void> load_task(
      ForksPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::string space);
  static boost::asio::awaitable<void> create_task(
      AppModel* app, QPointer<ForksPaneModel> pane,
      std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string space, std::string name,
      std::optional<std::string> path);
  static boost::asio::awaitable<void> changes_task(
      ForksPaneModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      ostravane_ffi::FfiFork fork);
  static boost::asio::awaitable<void> apply_task(
      QPointer<ForksPaneModel> pane, std::shared_ptr<ostravane_kit::OstravaneSession> session,
      std::string fork);
  void show_rows();

  std::vector<ostravane_ffi::FfiFork> forks_;
  QString new_name_, folder_;
  std::optional<ostravane_ffi::FfiFork> selected_;
  std::vector<ostravane_ffi::FfiForkChange> changes_;
  std::optional<std::vector<ostravane_ffi::FfiForkChange>> applied_;
  ForkListModel fork_rows_;
  ForkChangeListModel change_rows_;
};

}  // namespace ostravane_app
