#include "ostravane_app_panel/row_list_model.hpp"

#include <QSet>
#include <algorithm>

namespace ostravane_app {

RowListModel::RowListModel(std::vector<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const auto& values = rows_[static_cast<std::size_t>(index.row())].values;
  const int at = role - Qt::UserRole - 1;
  return at >= 0 && at < values.size() ? values[at] : QVariant();
}

QHash<int, QByteArray> RowListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (std::size_t i = 0; i < roles_.size(); ++i)
    names.insert(Qt::UserRole + 1 + static_cast<int>(i), roles_[i]);
  return names;
}

void RowListModel::set_rows(std::vector<Row> rows) {
  const int before = count();
  QSet<QString> keys;
  for (const Row& r : rows) keys.insert(r.key);
  if (keys.size() != static_cast<qsizetype>(rows.size())) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    if (count() != before) emit countChanged();
    return;
  }
  // The rows that went, from the last, a run of neighbours at a time.
  for (int i = count() - 1; i >= 0;) {
    if (keys.contains(rows_[static_cast<std::size_t>(i)].key)) {
      --i;
      continue;
    }
    int first = i;
    while (first > 0 && !keys.contains(rows_[static_cast<std::size_t>(first - 1)].key)) --first;
    beginRemoveRows({}, first, i);
    rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
    endRemoveRows();
    i = first - 1;
  }
  // Then each new row in its place: there already, moved up from further
  // down, or inserted.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Row& wanted = rows[i];
    const int at = static_cast<int>(i);
    if (i >= rows_.size() || rows_[i].key != wanted.key) {
      const auto found = std::find_if(rows_.begin() + at, rows_.end(),
                                      [&](const Row& r) { return r.key == wanted.key; });
      if (found == rows_.end()) {
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + at, std::move(wanted));
        endInsertRows();
        continue;
      }
      const int from = static_cast<int>(found - rows_.begin());
      beginMoveRows({}, from, from, {}, at);
      Row moved = std::move(*found);
      rows_.erase(found);
      rows_.insert(rows_.begin() + at, std::move(moved));
      endMoveRows();
    }
    Row& held = rows_[i];
    QList<int> changed;
    const qsizetype n = std::max(held.values.size(), wanted.values.size());
    for (qsizetype r = 0; r < n; ++r) {
      const QVariant old_value = r < held.values.size() ? held.values[r] : QVariant();
      const QVariant new_value = r < wanted.values.size() ? wanted.values[r] : QVariant();
      if (old_value != new_value) changed.push_back(Qt::UserRole + 1 + static_cast<int>(r));
    }
    if (!changed.isEmpty()) {
      held.values = std::move(wanted.values);
      emit dataChanged(index(at), index(at), changed);
    }
  }
  if (count() != before) emit countChanged();
}

}  // namespace ostravane_app
