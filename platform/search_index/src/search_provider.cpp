/*
 * Answers search calls that arrive over D-Bus by passing them to the full-text index and turning
 * what it calls back with into replies. The query slots are asynchronous: they mark the call as
 * delayed, return an empty value that is not sent, and leave the real reply or error to a
 * callback. Lists and strings from the bus are cut to the index's limits before it sees them.
 * start() publishes the object first and the bus name second, and the destructor withdraws both
 * once start() has succeeded.
 */
#include "ostravane_platform/search_provider.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <algorithm>
#include <string_view>

#include "ostravane_platform/content_type.hpp"
#include "search_provider_object.hpp"

namespace ostravane_platform {
namespace {

// At most `limit` entries of a list from the bus, as UTF-8, each of at most
// `chars` characters (enough for the bytes the index reads of it, or to
// tell that it is too long).
std::vector<std::string> bounded(const QStringList& list, std::size_t limit, std::size_t chars) {
  std::vector<std::string> out;
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(list.size()), limit);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // left() counts UTF-16 units, and each unit yields at least one byte of UTF-8, so keeping
    // `chars` units never leaves a long string with fewer than `chars` bytes. With 256, a term of
    // 400 "é" keeps 256 of them, which is 512 bytes.
    out.push_back(
        list[static_cast<qsizetype>(i)].left(static_cast<qsizetype>(chars)).toStdString());
  }
  return out;
}

std::vector<std::string> bounded_ids(const QStringList& list, std::size_t limit) {
  // The extra character keeps an overlong identifier overlong. Cut to exactly the limit, it could
  // pass as a different, valid one.
  return bounded(list, limit, FtsSearchIndex::kMaxIdentifierBytes + 1);
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A themed icon with its fallbacks, as GIcon's string form has it.
QString gicon(const std::string& content_type) {
  const auto type = ContentType::from_mime(content_type);
  // An unparsable type gets the icons of generic data, so a result still has an icon.
  const auto names = (type ? *type : ContentType::data()).icon_names();
  if (names.size() == 1) return qs(names.front());
  // Several names are written after the type name, separated by spaces, as in ". GThemedIcon
  // folder application-x-generic".
  QString out = QStringLiteral(". GThemedIcon");
  for (const auto& name : names) out += u' ' + qs(name);
  return out;
}

}  // namespace

QStringList SearchProviderService::Object::GetInitialResultSet(const QStringList& terms) {
  search(terms, std::nullopt);
  // Not sent: search() has marked the reply as delayed.
  return {};
}

QStringList SearchProviderService::Object::GetSubsearchResultSet(const QStringList& previous,
                                                                 const QStringList& terms) {
  // An empty previous list is still passed as a list, so it restricts the search to nothing. Only
  // nullopt searches the whole index.
  search(terms, bounded_ids(previous, FtsSearchIndex::kMaxWithin));
  return {};
}

void SearchProviderService::Object::search(const QStringList& terms,
                                           std::optional<std::vector<std::string>> within) {
  // Must happen before the slot returns, or QtDBus would send the slot's empty return value as the
  // answer.
  setDelayedReply(true);
  options_.index->search(
      bounded(terms, FtsSearchIndex::kMaxTerms, FtsSearchIndex::kMaxTermBytes), std::move(within),
      [bus = connection(), call = message()](FtsSearchIndex::Ids ids) mutable {
        // A failed query becomes a D-Bus error, so the caller can tell it from a search that found
        // nothing. The callback uses its own copies of the connection and message, since the call
        // context ends with the slot, and doesn't capture the object.
        if (!ids) {
          bus.send(call.createErrorReply(QDBusError::Failed, qs(ids.error().message)));
          return;
        }
        QStringList out;
        for (const auto& id : *ids) out.push_back(qs(id));
        bus.send(call.createReply(out));
      });
}

QList<QVariantMap> SearchProviderService::Object::GetResultMetas(const QStringList& identifiers) {
  setDelayedReply(true);
  options_.index->describe(
      bounded_ids(identifiers, FtsSearchIndex::kMaxMetas),
      [bus = connection(), call = message()](FtsSearchIndex::Metas metas) mutable {
        if (!metas) {
          bus.send(call.createErrorReply(QDBusError::Failed, qs(metas.error().message)));
          return;
        }
        QList<QVariantMap> out;
        for (const auto& m : *metas) {
          // These keys are the ones the shell reads from each map. Identifiers the index leaves
          // out have no entry, so the caller must match by "id" and not by position.
          out.push_back({{QStringLiteral("id"), qs(m.identifier)},
                         {QStringLiteral("name"), qs(m.display_name)},
                         {QStringLiteral("description"), qs(m.description)},
                         {QStringLiteral("gicon"), gicon(m.content_type)}});
        }
        bus.send(call.createReply(QVariant::fromValue(out)));
      });
  return {};
}

void SearchProviderService::Object::ActivateResult(const QString& identifier, const QStringList&,
                                                   uint) {
  const std::string id =
      identifier.left(static_cast<qsizetype>(FtsSearchIndex::kMaxIdentifierBytes + 1))
          .toStdString();
  // A bad identifier is dropped without an error; the caller still gets the ordinary empty reply.
  if (id.empty() || id.size() > FtsSearchIndex::kMaxIdentifierBytes) return;
  if (options_.activate) options_.activate(id);
}

// The shell's "more results" asks us to show a search of our own; the
// application has none, so nothing happens.
void SearchProviderService::Object::LaunchSearch(const QStringList&, uint) {}

SearchProviderService::SearchProviderService(Options options)
    : object_(std::make_unique<Object>(std::move(options))) {
  // QtDBus can't marshal the nested list of GetResultMetas until its type is registered.
  qDBusRegisterMetaType<QList<QVariantMap>>();
}

SearchProviderService::~SearchProviderService() {
  // bus_ is set only after a complete start, so a service that failed to start doesn't withdraw a
  // path or name it never got.
  if (bus_) {
    bus_->unregisterService(QString::fromLatin1(kBusName));
    bus_->unregisterObject(QString::fromLatin1(kObjectPath));
  }
}

std::expected<void, SearchIndexError> SearchProviderService::start(QDBusConnection bus) {
  if (bus_) return std::unexpected(SearchIndexError{"the search provider is already served"});
  if (!object_->has_index()) return std::unexpected(SearchIndexError{"no search index to serve"});
  if (!bus.isConnected()) {
    return std::unexpected(
        SearchIndexError{"no session bus: " + bus.lastError().message().toStdString()});
  }
  // The object goes up before the name, so whoever sees the name appear can already call it.
  if (!bus.registerObject(QString::fromLatin1(kObjectPath), object_.get(),
                          QDBusConnection::ExportAllSlots)) {
    return std::unexpected(SearchIndexError{"the search provider's object path is taken"});
  }
  if (!bus.registerService(QString::fromLatin1(kBusName))) {
    // Undoes the first step, so a failed start leaves nothing published and can be tried again.
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    return std::unexpected(
        SearchIndexError{std::string("the bus name ") + kBusName +
                         " is taken: " + bus.lastError().message().toStdString()});
  }
  bus_ = bus;
  return {};
}

}  // namespace ostravane_platform
