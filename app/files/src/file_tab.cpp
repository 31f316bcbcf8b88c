/*
 * Provides shared pieces for the file tabs: error text, a lazily made owner object for loads, and
 * a list model whose rows are maps from role name to value. The role list given at construction
 * fixes both the role numbers and the keys looked up in each row.
 */
#include "ostravane_app_files/file_tab.hpp"

#include "ostravane_app/error_text.hpp"

namespace ostravane_app {

std::string failure_text(const ostravane_bindings::CallError& error) {
  return error_message(error);
}

QObject* LoadScope::owner() {
  if (!owner_) owner_ = std::make_unique<QObject>();
  return owner_.get();
}

FileRowList::FileRowList(std::vector<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int FileRowList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant FileRowList::data(const QModelIndex& index, int role) const {
  // Roles count up from Qt::UserRole in the order of roles_: with shareId, symbol, kind, created,
  // UserRole + 2 reads "kind". Built-in roles such as DisplayRole come out negative and give an
  // empty value.
  const int column = role - Qt::UserRole;
  if (!index.isValid() || index.row() < 0 || index.row() >= count() || column < 0 ||
      column >= static_cast<int>(roles_.size())) {
    return {};
  }
  return rows_[static_cast<std::size_t>(index.row())].value(
      QString::fromLatin1(roles_[static_cast<std::size_t>(column)]));
}

QHash<int, QByteArray> FileRowList::roleNames() const {
  QHash<int, QByteArray> names;
  for (std::size_t i = 0; i < roles_.size(); ++i) {
    names.insert(Qt::UserRole + static_cast<int>(i), roles_[i]);
  }
  return names;
}

QVariant FileRowList::value(int row, const QByteArray& role) const {
  if (row < 0 || row >= count()) return {};
  return rows_[static_cast<std::size_t>(row)].value(QString::fromLatin1(role));
}

void FileRowList::set_rows(std::vector<QVariantMap> rows) {
  // With an unchanged row count, views keep their rows and hear just of those that differ; another
  // count resets the model.
  if (rows.size() == rows_.size()) {
    std::vector<int> changed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] != rows_[i]) changed.push_back(static_cast<int>(i));
    }
    rows_ = std::move(rows);
    for (int i : changed) Q_EMIT dataChanged(index(i), index(i));
    return;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  Q_EMIT countChanged();
}

}  // namespace ostravane_app
