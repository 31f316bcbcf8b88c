#include "ostravane_app_ask/ask_markdown_cache.hpp"

#include "ostravane_app_qml/design.hpp"

namespace ostravane_app {

AskMarkdownCache::AskMarkdownCache(std::size_t inline_characters, QObject* parent)
    : QObject(parent), inline_limit_(inline_characters) {}

AskMarkdownCache::~AskMarkdownCache() = default;

const std::vector<AskBlock>& AskMarkdownCache::blocks(const std::string& id,
                                                      std::string_view text) {
  if (auto found = streams_.find(id); found != streams_.end()) return found->second->blocks(text);
  auto& stream = streams_[id];
  stream = std::make_unique<AskMarkdownStream>();
  AskMarkdownStream* kept = stream.get();
  order_.push_back(id);
  if (order_.size() > kMaxMessages) {
    streams_.erase(order_.front());
    order_.pop_front();
  }
  return kept->blocks(text);
}

const AskMarkdownStream* AskMarkdownCache::stream(const std::string& id) const {
  const auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second.get();
}

std::vector<AskFileRef> AskMarkdownCache::files(const std::string& id, std::string_view text) {
  if (auto found = files_.find(id); found != files_.end() && found->second.text == text) {
    return found->second.refs;
  }
  std::vector<AskFileRef> refs = AskFileRef::refs(text);
  ++extractions_;
  files_.insert_or_assign(id, FileEntry{std::string(text), refs});
  if (files_.size() > kMaxMessages) files_.clear();
  return refs;
}

const AskInlineText& AskMarkdownCache::inline_text(std::string_view text) {
  if (auto found = inline_.find(text); found != inline_.end()) {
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
    inline_.erase(oldest);
    uses_.pop_back();
  }
  return entry->second.value;
}

QString AskMarkdownCache::richText(const QString& text, bool dark) {
  if (!palette_) palette_ = std::make_unique<DesignPalette>();
  palette_->setDark(dark);
  const AskInlineText::Style style{palette_->alpha(palette_->primary(), 0.07), palette_->accent()};
  return inline_text(text.toStdString()).rich_text(style);
}

}  // namespace ostravane_app
