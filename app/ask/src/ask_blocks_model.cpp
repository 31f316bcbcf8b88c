/*
 * Turns parsed Markdown blocks into variant maps for a view and keeps a list of one message's
 * blocks in step with its text. The text comes from an AskMessageText source if one is set,
 * otherwise from the model's own text property. A change of either, of the cache or of the message
 * id leads to refresh(), which asks the cache for the blocks and announces only the rows that
 * differ. AskMessageText uses a lineage number to tell a text that only grew from a new one, so
 * that growing it needs no full comparison.
 */
#include "ostravane_app_ask/ask_blocks_model.hpp"

#include <algorithm>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Joins several lambdas into one overload set for std::visit. A block type without a matching
// lambda fails to compile, so a new kind cannot be forgotten in ask_block_view.
template <class... Cases>
struct Visit : Cases... {
  using Cases::operator()...;
};

}  // namespace

// All three kinds of row carry the same keys, so a delegate finds each of them whatever the
// marker. A checkbox wins over a number, and an item at depth 2 is indented by 40.
QVariantMap ask_list_row(const AskListItem& item) {
  QVariantMap row{{"text", qs(item.text)}, {"indent", item.depth * 20}};
  if (item.checked) {
    // checked is optional: false still draws an empty box, and only an absent value means that the
    // item has no box.
    const bool done = *item.checked;
    row.insert({{"marker", "check"},
                {"markerText", QString()},
                {"markerWidth", 14},
                {"symbol", done ? "checkmark.square.fill" : "square"},
                {"checked", done},
                {"accessibleName", qs(ostravane_platform::localized(done ? "Done" : "Not done"))}});
  } else if (item.number) {
    row.insert({{"marker", "number"},
                {"markerText", qs(*item.number)},
                {"markerWidth", 16},
                {"symbol", QString()},
                {"checked", false},
                {"accessibleName", QString()}});
  } else {
    static const char* const kBullets[] = {"•", "◦", "▪"};
    // The bullets repeat every three levels: depths 0, 1 and 2 take one each, and depth 3 starts
    // again with the first. The max keeps a negative depth from giving a negative index.
    row.insert({{"marker", "bullet"},
                {"markerText", QString::fromUtf8(kBullets[std::max(item.depth, 0) % 3])},
                {"markerWidth", 14},
                {"symbol", QString()},
                {"checked", false},
                {"accessibleName", QString()}});
  }
  return row;
}

// At least one, even for an empty header; ask_table_cells then keeps the first cell of each row.
int ask_table_columns(const AskTable& table) {
  return std::max(1, static_cast<int>(table.header.size()));
}

// Returns the cells as one flat list, header first and then row by row. Cells beyond the header's
// width are dropped.
QVariantList ask_table_cells(const AskTable& table) {
  const auto columns = static_cast<std::size_t>(ask_table_columns(table));
  const auto align = [&](std::size_t column) {
    // The alignment list may be shorter than the header; columns past its end are leading.
    if (column >= table.align.size()) return QStringLiteral("leading");
    switch (table.align[column]) {
      case AskTable::Align::center:
        return QStringLiteral("center");
      case AskTable::Align::trailing:
        return QStringLiteral("trailing");
      case AskTable::Align::leading:
        break;
    }
    return QStringLiteral("leading");
  };
  QVariantList cells;
  const auto add_row = [&](const std::vector<std::string>& row, bool header, int line) {
    for (std::size_t c = 0; c < std::min(columns, row.size()); ++c) {
      cells.push_back(QVariantMap{
          {"text", qs(row[c])}, {"header", header}, {"align", align(c)}, {"line", line}});
    }
  };
  // The line value depends on what follows: 1 for a header with rows below it, 2 for a row with
  // another after it, 0 for the last one. A header with three rows gives 1, 2, 2, 0, and a header
  // alone gives 0.
  add_row(table.header, true, table.rows.empty() ? 0 : 1);
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    add_row(table.rows[r], false, r + 1 < table.rows.size() ? 2 : 0);
  }
  return cells;
}

// The kind strings here must match kKinds in AskBlocksModel::data, since a view can read the kind
// through either role.
QVariantMap ask_block_view(const AskBlock& block) {
  return std::visit(Visit{
                        [](const AskBlock::Heading& h) {
                          return QVariantMap{{"kind", "heading"},
                                             {"text", qs(h.text)},
                                             {"level", h.level},
                                             {"fontSize", h.level == 1   ? 19.0
                                                          : h.level == 2 ? 16.5
                                                                         : 14.5},
                                             {"topPadding", h.level < 3 ? 6 : 2}};
                        },
                        [](const AskBlock::Paragraph& p) {
                          return QVariantMap{{"kind", "paragraph"}, {"text", qs(p.text)}};
                        },
                        [](const AskBlock::List& l) {
                          QVariantList items;
                          for (const auto& item : l.items) items.push_back(ask_list_row(item));
                          return QVariantMap{{"kind", "list"}, {"items", items}};
                        },
                        [](const AskBlock::Quote& q) {
                          // A quote holds blocks of its own, so this recurses, and quotes inside
                          // quotes become nested lists.
                          QVariantList blocks;
                          for (const auto& inner : q.blocks)
                            blocks.push_back(ask_block_view(inner));
                          return QVariantMap{{"kind", "quote"}, {"blocks", blocks}};
                        },
                        [](const AskBlock::Code& c) {
                          const int pad = c.language.empty() ? 12 : 8;
                          return QVariantMap{{"kind", "code"},
                                             {"language", qs(c.language)},
                                             {"code", qs(c.text)},
                                             {"codeTop", pad},
                                             {"codeBottom", pad}};
                        },
                        [](const AskTable& t) {
                          return QVariantMap{{"kind", "table"},
                                             {"columns", ask_table_columns(t)},
                                             {"cells", ask_table_cells(t)}};
                        },
                        [](const AskBlock::Rule&) {
                          return QVariantMap{{"kind", "rule"}};
                        },
                    },
                    block.value);
}

// The same non-zero lineage is the caller's promise that the new text begins with the one held.
// With "Hel" held and "Hello" given, only "lo" is appended and the first three bytes are not
// compared. A caller that edits earlier text must therefore pass another lineage, or the old bytes
// stay. Lineage 0 makes no promise and means a full comparison, and a shorter text is taken over
// whole.
void AskMessageText::set(std::string_view text, AskTextLineage lineage) {
  const bool grown = lineage != 0 && lineage == lineage_ && text.size() >= text_.size();
  const bool same = text.size() == text_.size() && (grown || text == text_);
  // Stored even when the text is the same, so the next call is judged against the latest lineage.
  // Only the signal is left out in that case.
  lineage_ = lineage;
  if (same) return;
  if (grown) {
    text_.append(text.substr(text_.size()));
  } else {
    text_.assign(text);
  }
  Q_EMIT changed();
}

AskBlocksModel::AskBlocksModel(QObject* parent) : AskListModel(parent) {}

int AskBlocksModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(blocks_.size());
}

QVariant AskBlocksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const AskBlock& block = blocks_[static_cast<std::size_t>(index.row())];
  if (role == BlockRole) return ask_block_view(block);
  if (role == KindRole) {
    // Indexed by the variant's alternative, so the names must follow the order in which the
    // variant lists its types.
    static const char* const kKinds[] = {"heading", "paragraph", "list", "quote",
                                         "code",    "table",     "rule"};
    return QString::fromLatin1(kKinds[block.value.index()]);
  }
  return {};
}

QHash<int, QByteArray> AskBlocksModel::roleNames() const {
  return {{KindRole, "kind"}, {BlockRole, "block"}};
}

void AskBlocksModel::setCache(AskMarkdownCache* cache) {
  if (cache_ == cache) return;
  cache_ = cache;
  Q_EMIT cacheChanged();
  refresh();
}

void AskBlocksModel::setMessageId(const QString& id) {
  if (id_ == id) return;
  id_ = id;
  Q_EMIT messageIdChanged();
  refresh();
}

// With a source set, the text is stored and signalled but not drawn. It is used once the source is
// taken away.
void AskBlocksModel::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  Q_EMIT textChanged();
  if (!source_) refresh();
}

void AskBlocksModel::setSource(AskMessageText* source) {
  if (source_ == source) return;
  // Without this the old source would go on triggering refreshes after it had been replaced.
  QObject::disconnect(source_changed_);
  source_ = source;
  if (source != nullptr) {
    source_changed_ = connect(source, &AskMessageText::changed, this, [this] { refresh(); });
  }
  Q_EMIT sourceChanged();
  refresh();
}

// Brings the rows to the current blocks, working from the top. With no cache or an empty message
// id the new list is empty, so any rows still there are removed.
void AskBlocksModel::refresh() {
  static const std::vector<AskBlock> kNone;
  // No stream is made before the view has its message.
  const bool drawn = cache_ && !id_.isEmpty();
  const std::string id = drawn ? id_.toStdString() : std::string();
  const std::vector<AskBlock>& now = !drawn ? kNone
                                     : source_
                                         ? cache_->blocks(id, source_->text(), source_->lineage())
                                         : cache_->blocks(id, text_.toStdString());
  // Asked only after blocks() has been given the current text under this id.
  const AskMarkdownCache::Settled settled =
      drawn ? cache_->settled(id) : AskMarkdownCache::Settled{};
  const std::size_t common = std::min(now.size(), blocks_.size());
  // Rows below kept are not even compared, so kept_by may count only blocks that are the same in
  // both states. The min covers a list that got shorter. With kept 4, five old blocks and six new
  // ones, only row 4 is compared and row 5 is inserted.
  const std::size_t kept = std::min(settled_.kept_by(settled), common);
  settled_ = settled;
  for (std::size_t i = kept; i < common; ++i) {
    if (blocks_[i] == now[i]) continue;
    blocks_[i] = now[i];
    const QModelIndex at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
  }
  // Blocks come and go only at the end of the list; a block put in the middle shows up as changed
  // rows from there on, plus one more row at the end.
  if (now.size() > blocks_.size()) {
    beginInsertRows({}, static_cast<int>(blocks_.size()), static_cast<int>(now.size()) - 1);
    blocks_.insert(blocks_.end(), now.begin() + static_cast<std::ptrdiff_t>(common), now.end());
    endInsertRows();
  } else if (now.size() < blocks_.size()) {
    beginRemoveRows({}, static_cast<int>(now.size()), static_cast<int>(blocks_.size()) - 1);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(now.size()), blocks_.end());
    endRemoveRows();
  }
}

}  // namespace ostravane_app
