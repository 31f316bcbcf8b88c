#pragma once
// What drawing the answers would compute again on every redraw, kept for the
// whole run: each message's incremental block parse, each message's file
// references, and the styled form of each inline text. One instance, made by
// the application and handed to the views; tests make their own. Main
// thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostravane_app/ask_file_links.hpp"
#include "ostravane_app/ask_markdown.hpp"
#include "ostravane_app_ask/ask_inline.hpp"

namespace ostravane_app {

class DesignPalette;

class AskMarkdownCache : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the application makes the one cache")
 public:
  static constexpr std::size_t kMaxMessages = 300;
  static constexpr std::size_t kInlineCharacters = 4'000'000;

  // `inline_characters`: the most characters (UTF-8 bytes of the raw
  // texts) the inline entries keep before the least recently used go.
  explicit AskMarkdownCache(std::size_t inline_characters = kInlineCharacters,
                            QObject* parent = nullptr);
  ~AskMarkdownCache() override;

  // The blocks of a message's whole text, from that message's stream. At
  // most kMaxMessages streams, dropped in the order they were made (a
  // lookup does not refresh one). Valid until the next call for that id.
  // `lineage`: the text producer's (AskTextLineage); a text of the lineage
  // of the id's last text is not compared with that text.
  const std::vector<AskBlock>& blocks(const std::string& id, std::string_view text,
                                      AskTextLineage lineage = 0);
  // The stream of a message, if it has one (tests read its parses).
  const AskMarkdownStream* stream(const std::string& id) const;

  // What a caller of blocks() may keep of the blocks it was given: while
  // `stream` and `restarts` stay the same, the leading `count` blocks stay
  // as they are (only more join them), so that a step's work can follow
  // what changed. Every stream made has a number of its own, in every
  // cache; 0 is none.
  struct Settled {
    std::uint64_t stream = 0;
    std::int64_t restarts = 0;
    std::size_t count = 0;
    // The leading blocks `later` still holds as they were at this one.
    std::size_t kept_by(const Settled& later) const {
      return stream != 0 && stream == later.stream && restarts == later.restarts
                 ? std::min(count, later.count)
                 : 0;
    }
  };
  Settled settled(const std::string& id) const;

  // The file references of a message's text, extracted again only when
  // the text changed; a text that grew is read from where its last link
  // ended (or from a link it ended inside). Past kMaxMessages ids the table
  // is emptied. Valid until the next call. `lineage` as for blocks().
  const std::vector<AskFileRef>& files(const std::string& id, std::string_view text,
                                       AskTextLineage lineage = 0);
  std::size_t file_entries() const { return files_.size(); }
  // The extractions run so far (tests).
  std::int64_t file_extractions() const { return extractions_; }

  // The runs of one inline text, kept per raw text (least recently used
  // go first once the kept texts pass the bound).
  const AskInlineText& inline_text(std::string_view text);
  std::size_t inline_entries() const { return inline_.size(); }
  std::size_t inline_characters() const { return inline_size_; }

  // The rich text of an inline text in the light or the dark appearance,
  // its lines `lineSpacing` points apart.
  Q_INVOKABLE QString richText(const QString& text, bool dark, double lineSpacing = 0);

 private:
  struct InlineEntry {
    AskInlineText value;
    std::list<std::string>::iterator use;
  };
  struct FileEntry {
    std::string text;
    std::vector<AskFileRef> refs;
    // Where a link of a grown text can begin: the end of the last link,
    // or the start of one the text ended inside.
    std::size_t resume = 0;
    std::unordered_set<std::string> nodes;  // those of `refs`
    AskTextLineage lineage = 0;             // `text`'s
  };
  // The references of `text` from `entry.resume` on, added to the entry's.
  static void extract(FileEntry& entry, std::string_view text);
  // Raw texts are the keys; lookups take views.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  struct StreamEntry {
    std::unique_ptr<AskMarkdownStream> stream;
    std::uint64_t number = 0;
  };
  std::unordered_map<std::string, StreamEntry, Hash, std::equal_to<>> streams_;
  std::deque<std::string> order_;
  std::unordered_map<std::string, FileEntry, Hash, std::equal_to<>> files_;
  // What the last files() found when it emptied the table.
  std::vector<AskFileRef> emptied_refs_;
  // Most recently used first.
  std::list<std::string> uses_;
  std::unordered_map<std::string, InlineEntry, Hash, std::equal_to<>> inline_;
  std::int64_t extractions_ = 0;
  std::size_t inline_limit_;
  std::size_t inline_size_ = 0;
  std::unique_ptr<DesignPalette> palette_;  // the colours of the rich text
};

}  // namespace ostravane_app
