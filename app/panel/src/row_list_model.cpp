#include "ostravane_app_panel/row_list_model.hpp"

#include <QSet>
#include <algorithm>

namespace ostravane_app {

RowListModel::RowListModel(std::vector<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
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

void RowListModel::reset_rows(std::vector<Row> rows) {
  const int before = count();
  beginResetModel();
  rows_ = std::move(rows);
  keys_.clear();
  for (const Row& r : rows_) keys_.insert(r.key);
  unique_ = keys_.size() == static_cast<qsizetype>(rows_.size());
  endResetModel();
  if (count() != before) emit countChanged();
}

void RowListModel::set_rows(std::vector<Row> rows) {
  if (!unique_) {
    reset_rows(std::move(rows));
    return;
  }
  const int before = count();
  // The rows at the start and at the end whose keys are where they were
  // stay; only the keys between them are hashed, so a tick that changes
  // values in place hashes none.
  const std::size_t shorter = std::min(rows_.size(), rows.size());
  std::size_t head = 0;
  while (head < shorter && rows_[head].key == rows[head].key) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head &&
         rows_[rows_.size() - 1 - tail].key == rows[rows.size() - 1 - tail].key)
    ++tail;
  QSet<QString> keys, old_keys;
  for (std::size_t i = head; i < rows.size() - tail; ++i) keys.insert(rows[i].key);
  for (std::size_t i = head; i < rows_.size() - tail; ++i) old_keys.insert(rows_[i].key);
  // A key in the middle that is also one that stays repeats.
  const bool repeats = keys.size() != static_cast<qsizetype>(rows.size() - tail - head) ||
                       std::ranges::any_of(keys, [&](const QString& k) {
                         return keys_.contains(k) && !old_keys.contains(k);
                       });
  if (repeats) {
    reset_rows(std::move(rows));
    return;
  }
  for (const QString& k : old_keys) {
    if (!keys.contains(k)) keys_.remove(k);
  }
  for (const QString& k : keys) keys_.insert(k);
  // The rows that went, from the last, a run of neighbours at a time.
  for (int i = static_cast<int>(rows_.size() - tail) - 1; i >= static_cast<int>(head);) {
    if (keys.contains(rows_[static_cast<std::size_t>(i)].key)) {
      --i;
      continue;
    }
    int first = i;
    while (first > static_cast<int>(head) &&
           !keys.contains(rows_[static_cast<std::size_t>(first - 1)].key))
      --first;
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
    // Values that share their list with the ones held are the same.
    if (held.values.constData() == wanted.values.constData() &&
        held.values.size() == wanted.values.size())
      continue;
    QList<int> changed;
    const qsizetype n = std::max(held.values.size(), wanted.values.size());
    for (qsizetype r = 0; r < n; ++r) {
      const QVariant old_value = r < held.values.size() ? held.values[r] : QVariant();
      const QVariant new_value = r < wanted.values.size() ? wanted.values[r] : QVariant();
      if (old_value != new_value) changed.push_back(Qt::UserRole + 1 + static_cast<int>(r));
    }
    // Held from now on either way, so that the next same values compare at
    // once.
    held.values = std::move(wanted.values);
    if (!changed.isEmpty()) emit dataChanged(index(at), index(at), changed);
  }
  if (count() != before) emit countChanged();
}

}  // namespace ostravane_app
