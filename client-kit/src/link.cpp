#include "ostravane_kit/link.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <utility>

namespace ostravane_kit {
namespace {

constexpr std::array<std::pair<OstravaneLink::Action, std::string_view>, 7> kActions{{
    {OstravaneLink::Action::versions, "versions"},
    {OstravaneLink::Action::share, "share"},
    {OstravaneLink::Action::info, "info"},
    {OstravaneLink::Action::preview, "preview"},
    {OstravaneLink::Action::comments, "comments"},
    {OstravaneLink::Action::actions, "actions"},
    {OstravaneLink::Action::offline, "offline"},
}};

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The action text of the raw query: QUrlQuery reads "action" and "action="
// alike, so the items are split here. Nothing when no item is named
// "action" or the first one has no "=".
std::optional<std::string> action_text(const QUrl& url) {
  if (!url.hasQuery()) return std::nullopt;
  const QByteArray raw = url.query(QUrl::FullyEncoded).toUtf8();
  for (const QByteArray& item : raw.split('&')) {
    const qsizetype equals = item.indexOf('=');
    const QByteArray name = equals < 0 ? item : item.left(equals);
    if (QByteArray::fromPercentEncoding(name) !=
        QByteArray(OstravaneLink::kActionItem.data(), OstravaneLink::kActionItem.size())) {
      continue;
    }
    if (equals < 0) return std::nullopt;
    return QByteArray::fromPercentEncoding(item.mid(equals + 1)).toStdString();
  }
  return std::nullopt;
}

}  // namespace

std::string_view OstravaneLink::text(Action action) {
  for (const auto& [a, text] : kActions) {
    if (a == action) return text;
  }
  return "info";
}

std::optional<OstravaneLink::Action> OstravaneLink::action_from_text(std::string_view text) {
  for (const auto& [a, t] : kActions) {
    if (t == text) return a;
  }
  return std::nullopt;
}

QUrl OstravaneLink::url() const {
  QUrl url;
  url.setScheme(qs(kScheme));
  url.setHost(qs(kHost));
  // Decoded mode: every character of the ids is taken literally, so that a
  // "%" is written as "%25" rather than read as the start of an escape.
  url.setPath(QStringLiteral("/") + QString::fromStdString(space_id) + QStringLiteral("/") +
                  QString::fromStdString(node_id),
              QUrl::DecodedMode);
  url.setQuery(qs(kActionItem) + QStringLiteral("=") + qs(text(action)));
  return url;
}

std::optional<OstravaneLink> OstravaneLink::from_url(const QUrl& url) {
  if (!url.isValid()) return std::nullopt;
  if (url.scheme() != qs(kScheme)) return std::nullopt;
  if (url.host(QUrl::FullyDecoded) != qs(kHost)) return std::nullopt;
  const QStringList parts = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
  if (parts.size() != 2) return std::nullopt;
  const std::string text = action_text(url).value_or("info");
  const auto action = action_from_text(text);
  if (!action) return std::nullopt;
  return OstravaneLink{parts[0].toStdString(), parts[1].toStdString(), *action};
}

std::optional<OstravaneLink> OstravaneLink::from_string(std::string_view text) {
  // The URL class lowers the scheme and host, so their case is checked on
  // the text: "<scheme>:" and an authority whose host is "node".
  const std::string prefix = std::string(kScheme) + "://";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view authority = text.substr(prefix.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  if (authority != kHost) return std::nullopt;
  return from_url(QUrl(qs(text), QUrl::StrictMode));
}

}  // namespace ostravane_kit
