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
#include <algorithm>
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
  int count() const { return rowCount(); }

 Q_SIGNALS:
  void countChanged();

 protected:
  RowListModel(std::vector<QByteArray> roles, QObject* parent);
  // Makes `rows` the model's rows, telling what changed. Rows whose keys
  // repeat are told as a reset.
  void set_rows(std::vector<Row> rows);
  // Whether `row` is one of the rows.
  bool has_row(int row) const { return row >= 0 && row < count(); }

  // The diff itself, over lines of any kind, for a subclass that holds its
  // own lines (and reads their roles in its own data() and rowCount()):
  // makes `held` the `wanted` lines, telling what changed. `key(line)` is a
  // line's key (of a held line and of a wanted one), `Keys` a set of them;
  // `make(wanted_line)` a held line; `update(held_line, wanted_line)`
  // answers the roles whose values differ and, when any do, makes the held
  // line the wanted one. With `runs`, neighbouring lines whose same roles
  // changed are told as one range (a line inserted near the top moves the
  // index of every line below it).
  template <class Keys, class Held, class Wanted, class KeyOf, class Make, class Update>
  void apply_lines(std::vector<Held>& held, const std::vector<Wanted>& wanted, KeyOf key, Make make,
                   Update update, bool runs = false);

 private:
  std::vector<QByteArray> roles_;
  void reset_rows(std::vector<Row> rows);
  std::vector<Row> rows_;
  // The rows' keys, and whether none repeats (after a reset with repeats,
  // the next rows are a reset too).
  QSet<QString> keys_;
  bool unique_ = true;
};

template <class Keys, class Held, class Wanted, class KeyOf, class Make, class Update>
void RowListModel::apply_lines(std::vector<Held>& held, const std::vector<Wanted>& wanted,
                               KeyOf key, Make make, Update update, bool runs) {
  const std::size_t before = held.size();
  // The changed lines not yet told: [first, last], each with `roles`.
  int first_changed = -1;
  int last_changed = -1;
  QList<int> changed_roles;
  const auto tell = [&] {
    if (first_changed < 0) return;
    emit dataChanged(index(first_changed), index(last_changed), changed_roles);
    first_changed = -1;
  };
  Keys keys;
  if constexpr (requires { keys.reserve(wanted.size()); }) keys.reserve(wanted.size());
  for (const Wanted& line : wanted) keys.insert(key(line));
  if (static_cast<std::size_t>(keys.size()) != wanted.size()) {
    beginResetModel();
    held.clear();
    held.reserve(wanted.size());
    for (const Wanted& line : wanted) held.push_back(make(line));
    endResetModel();
    if (held.size() != before) emit countChanged();
    return;
  }
  // The lines that went, from the last, a run of neighbours at a time.
  for (int i = static_cast<int>(held.size()) - 1; i >= 0;) {
    if (keys.contains(key(held[static_cast<std::size_t>(i)]))) {
      --i;
      continue;
    }
    int first = i;
    while (first > 0 && !keys.contains(key(held[static_cast<std::size_t>(first - 1)]))) --first;
    beginRemoveRows({}, first, i);
    held.erase(held.begin() + first, held.begin() + i + 1);
    endRemoveRows();
    i = first - 1;
  }
  // Then each new line in its place: there already, moved up from further
  // down, or inserted.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Wanted& line = wanted[i];
    const int at = static_cast<int>(i);
    if (i >= held.size() || key(held[i]) != key(line)) {
      const auto found = std::find_if(held.begin() + at, held.end(),
                                      [&](const Held& h) { return key(h) == key(line); });
      tell();  // before the lines move under it
      if (found == held.end()) {
        beginInsertRows({}, at, at);
        held.insert(held.begin() + at, make(line));
        endInsertRows();
        continue;
      }
      const int from = static_cast<int>(found - held.begin());
      beginMoveRows({}, from, from, {}, at);
      Held moved = std::move(*found);
      held.erase(found);
      held.insert(held.begin() + at, std::move(moved));
      endMoveRows();
    }
    QList<int> changed = update(held[i], line);
    if (changed.isEmpty()) {
      tell();
      continue;
    }
    if (runs && first_changed >= 0 && last_changed == at - 1 && changed == changed_roles) {
      last_changed = at;
      continue;
    }
    tell();
    first_changed = at;
    last_changed = at;
    changed_roles = std::move(changed);
    if (!runs) tell();
  }
  tell();
  if (held.size() != before) emit countChanged();
}

}  // namespace ostravane_app
