#include "ostravane_app/ask_file_links.hpp"

#include <QUrl>
#include <unordered_set>

#include "ask_text.hpp"

namespace ostravane_app {

namespace {

// The label's separators between the space's name and the path, tried in
// this order.
constexpr std::string_view kLinkSeparators[] = {" \u203A ", " > ", "\u203A"};

// Both views point into the label that was split, so the label must outlive them. No space means
// that no separator was found, which is not the same as an empty name.
struct LabelSplit {
  std::optional<std::string_view> space;
  std::string_view path;
};

LabelSplit split_label(std::string_view label) {
  // The separator's rank decides before its position: "Team > x › a.txt" splits at the spaced ›,
  // with "Team > x" as the space.
  for (std::string_view separator : kLinkSeparators) {
    const std::size_t at = label.find(separator);
    if (at != std::string_view::npos) {
      return {ask_text::trim_blank(label.substr(0, at)),
              ask_text::trim_blank(label.substr(at + separator.size()))};
    }
  }
  return {std::nullopt, ask_text::trim_blank(label)};
}

std::string_view strip_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The host of `target` as written (QUrl lowers its case).
std::string_view written_host(std::string_view target) {
  const std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = target.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  return authority;
}

}  // namespace

const QRegularExpression& AskFileRef::link_pattern() {
  // \s is Unicode white space, as in the links' own syntax. Compiled (and
  // JIT-compiled) here, once, so that matching only reads it, from any
  // thread.
  static const QRegularExpression pattern = [] {
    // Group 1 is the label, which may hold brackets and backslashes only when a backslash escapes
    // them. Group 2 is the target, which ends at white space, ) or >; the optional angle brackets
    // stay out of it.
    QRegularExpression p(
        QStringLiteral(R"(\[((?:[^\[\]\\]|\\.)+)\]\(<?(ostravane://node/[^\s)>]+)>?\))"),
        QRegularExpression::UseUnicodePropertiesOption);
    p.optimize();
    return p;
  }();
  return pattern;
}

namespace {

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The ids of the common form "ostravane://node/<space>/<node>" (an optional
// "/" after it), whose parts are unreserved characters only: a URL parse
// reads them so, so it is left to the targets of any other form.
std::optional<AskFileRef::NodeLink> plain_node_link(std::string_view target) {
  constexpr std::string_view kPrefix = "ostravane://node/";
  if (!target.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = target.substr(kPrefix.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t slash = rest.find('/');
  // Both parts must be there, so a leading slash, no slash or an empty node refuses the form. A
  // further slash is caught below, since / is not an unreserved character.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == rest.size())
    return std::nullopt;
  const std::string_view space = rest.substr(0, slash);
  const std::string_view node = rest.substr(slash + 1);
  for (std::string_view part : {space, node}) {
    for (char c : part) {
      if (!unreserved(c)) return std::nullopt;
    }
  }
  return AskFileRef::NodeLink{std::string(space), std::string(node)};
}

}  // namespace

std::optional<AskFileRef::NodeLink> AskFileRef::node_link(std::string_view target) {
  if (std::optional<NodeLink> plain = plain_node_link(target)) {
    return plain;
  }
  const QUrl url(QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size())),
                 QUrl::StrictMode);
  if (!url.isValid() || !target.starts_with("ostravane:") || url.scheme() != u"ostravane" ||
      written_host(target) != "node") {
    return std::nullopt;
  }
  const QStringList parts = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
  if (parts.size() != 2) {
    return std::nullopt;
  }
  return NodeLink{ask_text::utf8(parts[0]), ask_text::utf8(parts[1])};
}

std::vector<AskFileRef> AskFileRef::refs(std::string_view text) {
  std::vector<AskFileRef> refs;
  // Each match contains this prefix, so a text without it has no refs and is spared the conversion
  // to UTF-16.
  if (text.find("ostravane://node/") == std::string_view::npos) {
    return refs;
  }
  std::unordered_set<std::string> seen;
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QRegularExpressionMatchIterator matches = link_pattern().globalMatch(all);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    const std::string target = ask_text::utf8(match.captured(2));
    std::optional<NodeLink> link = node_link(target);
    // The node's id alone marks a duplicate. The first link to it wins, and the results keep the
    // order of the text.
    if (!link || seen.contains(link->node_id)) {
      continue;
    }
    // The id is copied here, before push_back below moves it away.
    seen.insert(link->node_id);
    QString label = match.captured(1);
    label.remove(u'\\');
    refs.push_back(
        {std::move(link->space_id), std::move(link->node_id), ask_text::utf8(label), target});
  }
  return refs;
}

std::string AskFileRef::path() const { return std::string(strip_slashes(split_label(label).path)); }

// The last part of the path is the item's own name and is dropped: "Team › docs/old/a.txt" gives
// "Team › docs › old". A bare "a.txt" gives an empty string.
std::string AskFileRef::location() const {
  const LabelSplit split = split_label(label);
  std::vector<std::string_view> parts;
  std::string_view rest = strip_slashes(split.path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (const std::string_view part = rest.substr(0, slash); !part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!parts.empty()) parts.pop_back();
  std::string text;
  bool first = true;
  const auto add = [&](std::string_view piece) {
    if (!first) text += " \u203A ";
    text += piece;
    first = false;
  };
  if (split.space) add(*split.space);
  for (std::string_view part : parts) add(part);
  return text;
}

}  // namespace ostravane_app
