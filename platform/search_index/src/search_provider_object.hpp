/*
 * Maps bus calls to C++ slots. QtDBus derives the method names and signatures from the slots
 * below, so renaming one or changing its parameter types changes the bus interface.
 */
#pragma once
// The object that the bus calls: org.gnome.Shell.SearchProvider2.

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "ostravane_platform/search_provider.hpp"

namespace ostravane_platform {

// QDBusContext supplies connection(), message() and setDelayedReply(), which are meaningful only
// while a slot is running for a bus call.
class SearchProviderService::Object : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

 public:
  explicit Object(Options options) : options_(std::move(options)) {}
  // start() checks this first, because the query slots dereference the index without a check.
  bool has_index() const { return options_.index != nullptr; }

 public Q_SLOTS:
  QStringList GetInitialResultSet(const QStringList& terms);
  QStringList GetSubsearchResultSet(const QStringList& previous_results, const QStringList& terms);
  QList<QVariantMap> GetResultMetas(const QStringList& identifiers);
  void ActivateResult(const QString& identifier, const QStringList& terms, uint timestamp);
  void LaunchSearch(const QStringList& terms, uint timestamp);

 private:
  // Sends its answer later; without `within` the whole index is searched.
  void search(const QStringList& terms, std::optional<std::vector<std::string>> within);

  Options options_;
};

}  // namespace ostravane_platform
