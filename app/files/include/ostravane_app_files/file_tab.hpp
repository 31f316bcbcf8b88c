#pragma once
// What every tab of the file window shares: the services it is built with,
// the text of a failure, the scope of a load tied to the view, and the base
// of the lists the views declare.
//
// A tab's model loads when its view is shown (`appear`) and drops that load
// when the view goes (`disappear`). What changes something on the service
// (a run, a new link, a revoke) runs in a task of its own that is not tied
// to the view: it finishes when the window closes, and writes to its model
// only while the model lives. Main thread only.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_bindings/core_api.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/alerts.hpp"
#include "ostravane_platform/pasteboard.hpp"

namespace ostravane_app {

struct FileTabServices {
  std::shared_ptr<ostravane_bindings::CoreApi> core;
  // The polls' clock (runs are followed on it).
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;
  // Where a new share link's address goes.
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard;
  // The naming alert, and the save panel of Save a Copy….
  std::shared_ptr<ostravane_platform::Alerts> alerts;
  std::shared_ptr<ostravane_platform::FilePanels> file_panels;
  // Now, in milliseconds since 1970 (comments' relative times); the
  // system clock when not given.
  std::function<std::int64_t()> now_ms;
  // A typed moment ("1:05") in milliseconds; the bindings' parseTimecode
  // when not given.
  std::function<std::optional<std::uint64_t>(std::string_view)> parse_timecode;
};

// The line a failed call leaves: the core error's message, or the
// interface error's own description.
std::string failure_text(const ostravane_bindings::CallError& error);

inline QString qstring(const std::string& text) { return QString::fromStdString(text); }

// The tasks of one load, ended together: a task spawned for `owner()` runs
// no further turn once `reset()` (or the scope's end) dropped the owner.
class LoadScope {
 public:
  QObject* owner();
  void reset() { owner_.reset(); }

 private:
  std::unique_ptr<QObject> owner_;
};

// A list of rows for a view, each row a map of role name to value; the
// roles are fixed at construction. A new list of the same length tells the
// view which rows changed (its delegates stay); another length resets it.
class FileRowList : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  FileRowList(std::vector<QByteArray> roles, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  // The row's value of `role`, by name (for tests and row actions).
  QVariant value(int row, const QByteArray& role) const;

 Q_SIGNALS:
  void countChanged();

 protected:
  void set_rows(std::vector<QVariantMap> rows);

 private:
  std::vector<QByteArray> roles_;
  std::vector<QVariantMap> rows_;
};

}  // namespace ostravane_app
