#pragma once
// RowListModel: the base of the panel's list models. A subclass names its
// roles (in its roles enum's order, from Qt::UserRole + 1) and hands over
// its rows whenever what they show may have changed; the base compares them
// with the rows it has, by key, and tells the views only what changed: the
// rows removed, moved and inserted, and the roles of a row whose values
// differ. Handing over the same rows again tells nothing, so a subclass
// rebuilds on every change signal it hears.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <vector>

namespace ostravane_app {

class RowListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  struct Row {
    QString key;             // unique among the rows
    QList<QVariant> values;  // one per role, in the roles' order
  };

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }

 Q_SIGNALS:
  void countChanged();

 protected:
  RowListModel(std::vector<QByteArray> roles, QObject* parent);
  // Makes `rows` the model's rows, telling what changed. Rows whose keys
  // repeat are told as a reset.
  void set_rows(std::vector<Row> rows);
  // Whether `row` is one of the rows.
  bool has_row(int row) const { return row >= 0 && row < count(); }

 private:
  std::vector<QByteArray> roles_;
  void reset_rows(std::vector<Row> rows);
  std::vector<Row> rows_;
  // The rows' keys, and whether none repeats (after a reset with repeats,
  // the next rows are a reset too).
  QSet<QString> keys_;
  bool unique_ = true;
};

}  // namespace ostravane_app
