#pragma once
// The blocks of one answer for its markdown view: a list model over the
// cache's blocks of the message's text, and what a block's view draws,
// worked out here (sizes, paddings, list markers, table cells) so that the
// QML only binds. Main thread.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app/ask_markdown.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"

namespace ostravane_app {

// What one block's view shows, as a map for QML. Every map has "kind"
// ("heading", "paragraph", "list", "quote", "code", "table", "rule"), then:
//   heading    text, level, fontSize (19, 16.5, 14.5), topPadding (6, 2)
//   paragraph  text
//   list       items: [{text, indent (depth × 20), marker ("check",
//              "number", "bullet"), markerText, markerWidth, symbol,
//              checked, accessibleName ("Done", "Not done", "")}]
//   quote      blocks: [the nested blocks' maps]
//   code       language, code, codeTop, codeBottom (12 without a language
//              line, 8 with one)
//   table      columns, cells (row-major, as ask_table_cells gives them)
QVariantMap ask_block_view(const AskBlock& block);
// The marker of a list item, as ask_block_view lists it.
QVariantMap ask_list_row(const AskListItem& item);
// A table's cells, row-major, `columns` (the header's cell count, or 1)
// per row: a row's extra cells are not shown, a short row ends early. Each
// cell: {text, header, align ("leading", "center", "trailing"; a column
// without an entry is leading), line (0: none, 1: under the header, only
// with body rows, 2: between body rows)}.
QVariantList ask_table_cells(const AskTable& table);
int ask_table_columns(const AskTable& table);

// The base of the chat's lists (as RowListModel is the panel's), which
// keeps the views' check to the module's own types.
class AskListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  using QAbstractListModel::QAbstractListModel;
};

// A message's text as its producer holds it (UTF-8), with the producer's
// lineage (AskTextLineage), for the markdown view of it: an answer's model
// hands its view one, so that the blocks are taken from the text itself,
// not from a QString made of the whole text at every piece, and a text
// that only grew is not compared again.
class AskMessageText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("an answer's model holds its text")
 public:
  using QObject::QObject;

  const std::string& text() const { return text_; }
  AskTextLineage lineage() const { return lineage_; }
  // Tells `changed` unless the text is the same. A text of the lineage
  // held, and not shorter, is taken as grown: only what was added is kept.
  void set(std::string_view text, AskTextLineage lineage);

 Q_SIGNALS:
  void changed();

 private:
  std::string text_;
  AskTextLineage lineage_ = 0;
};

class AskBlocksModel : public AskListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::AskMarkdownCache* cache READ cache WRITE setCache NOTIFY cacheChanged)
  Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
  // The text, when there is no `source`.
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // Where the text comes from instead of `text`, with its lineage.
  Q_PROPERTY(ostravane_app::AskMessageText* source READ source WRITE setSource NOTIFY sourceChanged)
 public:
  enum Role { KindRole = Qt::UserRole + 1, BlockRole };

  explicit AskBlocksModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  AskMarkdownCache* cache() const { return cache_; }
  void setCache(AskMarkdownCache* cache);
  QString messageId() const { return id_; }
  void setMessageId(const QString& id);
  QString text() const { return text_; }
  void setText(const QString& text);
  AskMessageText* source() const { return source_; }
  void setSource(AskMessageText* source);

  const std::vector<AskBlock>& blocks() const { return blocks_; }

 Q_SIGNALS:
  void cacheChanged();
  void messageIdChanged();
  void textChanged();
  void sourceChanged();

 private:
  // Takes the cache's blocks: rows that differ by position are changed,
  // the tail is inserted or removed. Rows the stream had settled when the
  // rows were last taken from it are not compared again.
  void refresh();

  QPointer<AskMarkdownCache> cache_;
  QString id_;
  QString text_;
  QPointer<AskMessageText> source_;
  QMetaObject::Connection source_changed_;
  std::vector<AskBlock> blocks_;
  // Where blocks_ were taken from.
  AskMarkdownCache::Settled settled_;
};

}  // namespace ostravane_app
