#include "ostravane_app_panel/row_list_model.hpp"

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

void RowListModel::set_rows(std::vector<Row> rows) {
  apply_lines<QSet<QString>>(
      rows_, rows, [](const Row& r) -> const QString& { return r.key; },
      [](const Row& r) { return r; },
      [](Row& held, const Row& wanted) {
        QList<int> changed;
        // Values handed over unchanged share their list with the held ones.
        if (held.values.constData() == wanted.values.constData() &&
            held.values.size() == wanted.values.size())
          return changed;
        const qsizetype n = std::max(held.values.size(), wanted.values.size());
        for (qsizetype r = 0; r < n; ++r) {
          const QVariant old_value = r < held.values.size() ? held.values[r] : QVariant();
          const QVariant new_value = r < wanted.values.size() ? wanted.values[r] : QVariant();
          if (old_value != new_value) changed.push_back(Qt::UserRole + 1 + static_cast<int>(r));
        }
        if (!changed.isEmpty()) held.values = wanted.values;
        return changed;
      });
}

}  // namespace ostravane_app
