/*
 * Keeps what was parsed from answers so that repeated reads cost little: block streams and file
 * references by message id, inline text by its own content. Growing messages are continued where
 * the text or its lineage allows, not read again from the start. Each cache has its own limit:
 * streams drop the one added first, file references are emptied all at once, and inline text drops
 * what was used longest ago. Returned references point into this object, so a later call can end
 * them.
 */
#include "ostravane_app_ask/ask_markdown_cache.hpp"

#include "ostravane_app_qml/design.hpp"

namespace ostravane_app {

AskMarkdownCache::AskMarkdownCache(std::size_t inline_characters, QObject* parent)
    : QObject(parent), inline_limit_(inline_characters) {}

// Defined here, where DesignPalette is a complete type, as deleting the palette requires.
AskMarkdownCache::~AskMarkdownCache() = default;

namespace {

// Numbers streams across every cache, so that no two streams a caller saw
// share one (main thread only, as the caches are).
std::uint64_t next_stream_number() {
  static std::uint64_t last = 0;
  return ++last;
}

}  // namespace

const std::vector<AskBlock>& AskMarkdownCache::blocks(const std::string& id, std::string_view text,
                                                      AskTextLineage lineage) {
  if (auto found = streams_.find(id); found != streams_.end()) {
    return found->second.stream->blocks(text, lineage);
  }
  auto& entry = streams_[id];
  entry.stream = std::make_unique<AskMarkdownStream>();
  entry.number = next_stream_number();
  AskMarkdownStream* kept = entry.stream.get();
  // The order is that of arrival, and a hit above does not move an id to the back. An id that
  // returns after being dropped gets a new stream and a new number.
  order_.push_back(id);
  if (order_.size() > kMaxMessages) {
    streams_.erase(order_.front());
    order_.pop_front();
  }
  return kept->blocks(text, lineage);
}

const AskMarkdownStream* AskMarkdownCache::stream(const std::string& id) const {
  const auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second.stream.get();
}

// The number tells a stream made anew under the same id from the earlier one. Numbers handed out
// begin at 1.
AskMarkdownCache::Settled AskMarkdownCache::settled(const std::string& id) const {
  const auto found = streams_.find(id);
  if (found == streams_.end()) return {};
  const AskMarkdownStream& stream = *found->second.stream;
  return {found->second.number, stream.restarts(), stream.settled()};
}

namespace {

// Whether `text` is whole UTF-8 (a piece may end inside a character).
bool whole_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xE2 shifted right by 4 is 0xE, so three bytes are needed,
    // and a text that ends after two of them is not whole.
    const std::size_t n = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

// Reads on from entry.resume, the byte offset before which nothing needs reading again. The text
// must therefore begin with what the entry was last read from, which files() sees to.
void AskMarkdownCache::extract(FileEntry& entry, std::string_view text) {
  const std::string_view rest = text.substr(entry.resume);
  if (!whole_utf8(rest)) {
    // Read whole, as the engine reads it, until the text is whole again.
    entry.refs = AskFileRef::refs(text);
    // The ids are rebuilt along with the references, so that the next reading, which starts again
    // at 0, does not list a node twice.
    entry.nodes.clear();
    for (const auto& ref : entry.refs) entry.nodes.insert(ref.node_id);
    entry.resume = 0;
    return;
  }
  if (rest.find("[") == std::string_view::npos) {
    entry.resume = text.size();
    return;
  }
  const QString all = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
  const QRegularExpression& pattern = AskFileRef::link_pattern();
  qsizetype end = 0;
  for (auto matches = pattern.globalMatch(all); matches.hasNext();) {
    const QRegularExpressionMatch match = matches.next();
    end = match.capturedEnd(0);
    // The engine's own reading of that one link.
    for (AskFileRef& ref : AskFileRef::refs(match.captured(0).toStdString())) {
      // A node that is already listed is skipped, so it keeps the place of its first link.
      if (entry.nodes.insert(ref.node_id).second) entry.refs.push_back(std::move(ref));
    }
  }
  // A partial match is a link cut off by the end of the text. Reading resumes at its start, so it
  // is matched whole once the rest has arrived.
  const QRegularExpressionMatch open =
      pattern.match(all, end, QRegularExpression::PartialPreferFirstMatch);
  const qsizetype resume =
      open.hasPartialMatch() || open.hasMatch() ? open.capturedStart(0) : all.size();
  // The match counts UTF-16 units but resume counts bytes, so the finished part is measured as
  // UTF-8: a lone "é" is one unit and adds 2.
  entry.resume += static_cast<std::size_t>(QStringView(all).left(resume).toUtf8().size());
}

const std::vector<AskFileRef>& AskMarkdownCache::files(const std::string& id, std::string_view text,
                                                       AskTextLineage lineage) {
  auto found = files_.find(id);
  bool grown = false;
  if (found == files_.end()) {
    found = files_.try_emplace(id).first;
  } else {
    const FileEntry& entry = found->second;
    // The producer's word that the text begins with the entry's.
    const bool promised =
        lineage != 0 && lineage == entry.lineage && text.size() >= entry.text.size();
    // With a promise, equal length is enough and the texts are not compared. A lineage of 0
    // promises nothing.
    if (text.size() == entry.text.size() && (promised || entry.text == text)) {
      found->second.lineage = lineage;
      return entry.refs;
    }
    grown = promised || text.starts_with(entry.text);
  }
  FileEntry& entry = found->second;
  if (grown) {
    // Only what was added is kept again.
    entry.text.append(text.substr(entry.text.size()));
  } else {
    entry = FileEntry{};
    entry.text.assign(text);
  }
  entry.lineage = lineage;
  extract(entry, text);
  ++extractions_;
  if (files_.size() <= kMaxMessages) return entry.refs;
  // Clearing the map removes this entry as well, so its references move to a member first and the
  // returned reference stays valid.
  emptied_refs_ = std::move(entry.refs);
  files_.clear();
  return emptied_refs_;
}

const AskInlineText& AskMarkdownCache::inline_text(std::string_view text) {
  if (auto found = inline_.find(text); found != inline_.end()) {
    // Moving the list node to the front leaves iterators to it valid, so the entry's own one needs
    // no update.
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.value;
  }
  uses_.emplace_front(text);
  auto [entry, added] =
      inline_.emplace(uses_.front(), InlineEntry{AskInlineText::parse(text), uses_.begin()});
  (void)added;
  inline_size_ += text.size();
  // The oldest go; the text just parsed stays, however long.
  while (inline_size_ > inline_limit_ && uses_.size() > 1) {
    const std::string& oldest = uses_.back();
    inline_size_ -= oldest.size();
    // The name refers into the list, so the map entry has to go before the list node does.
    inline_.erase(oldest);
    uses_.pop_back();
  }
  return entry->second.value;
}

QString AskMarkdownCache::richText(const QString& text, bool dark, double lineSpacing) {
  if (!palette_) palette_ = std::make_unique<DesignPalette>();
  // Set on every call, before the colours are read. The cached parse holds no colours, so a change
  // of theme parses nothing again.
  palette_->setDark(dark);
  const AskInlineText::Style style{palette_->alpha(palette_->primary(), 0.07), palette_->accent(),
                                   lineSpacing};
  return inline_text(text.toStdString()).rich_text(style);
}

}  // namespace ostravane_app
