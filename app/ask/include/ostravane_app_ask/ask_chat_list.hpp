#pragma once
// The Ask window's list of chats: the search over titles and message
// texts, the "Pinned" and "Recent" sections, each row's title, time line
// and mark, the empty state, the window's title and the inline rename.
// The chats live in AskChatModel; this list only reads it and calls it,
// and keeps nothing of its own but the search text and the rename.
//
// The rows are worked out again on every change of the list, of the
// running and unread sets and of the current chat. A changed message tests
// only its own chat again, and only while a query is set: a streaming
// answer never scans every chat.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_platform/app_events.hpp"

namespace ostravane_app {

class AskChatModel;
struct AskConversation;

// The search text as the list uses it: spaces and tabs removed from both
// ends (line breaks stay).
std::string chat_query(std::string_view filter);

// A query folded once (Unicode case folding), for many texts.
class ChatMatcher {
 public:
  explicit ChatMatcher(std::string_view query);
  bool empty() const { return folded_.empty(); }
  // Whether `text` holds the query, compared without regard to case.
  bool found_in(std::string_view text) const;
  // The query is empty, or in the chat's title, or in the text of one of
  // its messages (in stored order; the first match ends the test).
  bool matches(const AskConversation& chat) const;

 private:
  std::string folded_;
  mutable std::string buffer_;
};

// A row's second line: "Answering…" while its chat runs, else `updated`
// written relative to `now` in the named, full-unit form ("2 hours ago",
// "yesterday"), in the texts' language.
std::string chat_time_line(bool running, AskTime updated, AskTime now);

// A row's mark: "spinner" while its chat runs, else "dot" while its answer
// is unseen, else "".
const char* chat_mark(bool running, bool unread);

class ChatListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the application makes the chat list")
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyChanged)
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)
  Q_PROPERTY(QString currentID READ currentID NOTIFY currentChanged)
  Q_PROPERTY(QString renaming READ renaming NOTIFY renamingChanged)
  Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)

 public:
  enum Role {
    ChatIdRole = Qt::UserRole + 1,
    TitleRole,
    TimeLineRole,
    MarkRole,  // "spinner", "dot" or ""
    SectionRole,
    PinnedRole,
    CurrentRole,
  };

  struct Row {
    std::string id;
    std::string title;
    AskTime updated;
    bool pinned = false;
    bool running = false;
    bool unread = false;
    bool current = false;
    std::string section;
    bool operator==(const Row&) const = default;
  };

  // `now` is the wall clock when empty; `events` tells of key windows
  // (none: no refresh on them).
  explicit ChatListModel(AskChatModel& chat, std::function<AskTime()> now = {},
                         std::shared_ptr<ostravane_platform::AppEvents> events = nullptr,
                         QObject* parent = nullptr);

  // ---- the rules -------------------------------------------------------------
  const std::vector<Row>& rows() const { return rows_; }
  std::string query() const { return chat_query(filter_.toStdString()); }
  // How many chats were tested against a query so far.
  std::size_t tests() const { return tests_; }

  // ---- what the view binds -----------------------------------------------------
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  QString filter() const { return filter_; }
  void setFilter(const QString& filter);
  // While there are no chats at all (not while a search finds none).
  QString emptyText() const;
  QString windowTitle() const;
  QString currentID() const;
  QString renaming() const { return QString::fromStdString(renaming_); }
  QString renameText() const { return rename_text_; }
  void setRenameText(const QString& text);

  // The selection set to a chat; an empty id (cleared) is ignored.
  Q_INVOKABLE void select(const QString& id);
  Q_INVOKABLE void newChat();
  Q_INVOKABLE void togglePin(const QString& id);
  // "Rename": this row's title into the field; another row's edit is
  // dropped.
  Q_INVOKABLE void startRename(const QString& id);
  // Return in the field: the title through the chat model, and the row
  // back to normal.
  Q_INVOKABLE void commitRename();
  Q_INVOKABLE void remove(const QString& id);
  // The row menu's first entry: "Pin" or "Unpin".
  Q_INVOKABLE QString pinText(bool pinned) const;
  // The window came on screen: the service's models become an empty list,
  // what can answer is worked out again, and the local agents are looked
  // for; until it goes, every window that becomes key works out again what
  // can answer.
  Q_INVOKABLE void windowShown();
  Q_INVOKABLE void windowHidden();

 signals:
  void filterChanged();
  void emptyChanged();
  void windowTitleChanged();
  void currentChanged();
  void renamingChanged();
  void renameTextChanged();

 private:
  void rebuild();
  void message_changed(const QString& conversation);
  void show(std::vector<Row> rows);
  AskTime now() const;

  AskChatModel& chat_;
  std::function<AskTime()> now_;
  std::shared_ptr<ostravane_platform::AppEvents> events_;
  ostravane_platform::AppEvents::Registration key_window_;
  QString filter_;
  std::string renaming_;
  QString rename_text_;
  std::vector<Row> rows_;
  // The chats that match the query, by id.
  std::vector<std::string> matched_;
  std::size_t tests_ = 0;
  QString title_;
  bool empty_ = true;
};

}  // namespace ostravane_app
