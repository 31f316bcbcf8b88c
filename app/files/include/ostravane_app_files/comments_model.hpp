#pragma once
// The "Comments" tab: the file's threads (a comment, then its replies),
// the composer with its optional moment, replies, and resolving.
//
// The view's load runs when it is shown and again whenever "Show resolved"
// changes. Reload, Send and Resolve or Reopen run in tasks that finish
// when the window closes and write to the model only while it lives; each
// success reloads. A moment is read as typed ("1:05", "65", "1:02:05",
// "1:30.5"); one that can't be read sends nothing. A reply never carries a
// moment; the moment's text comes back when the reply is cancelled. Send
// stays enabled while a comment is on its way. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app_files/file_tab.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app {

struct CommentRow {
  std::string id;
  bool reply = false;    // indented, no buttons
  std::string at_label;  // empty: no moment capsule
  std::string author;
  bool agent = false;
  std::string time;  // "2 minutes ago"
  std::string body;
  bool resolved = false;      // the body in the secondary style
  std::string resolve_title;  // "Resolve" or "Reopen"; empty on a reply
};

class CommentsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its file")
  Q_PROPERTY(bool showResolved READ show_resolved WRITE set_show_resolved NOTIFY changed)
  Q_PROPERTY(QString draft READ draft WRITE set_draft NOTIFY changed)
  Q_PROPERTY(QString at READ at WRITE set_at NOTIFY changed)
  Q_PROPERTY(bool replying READ replying NOTIFY changed)
  Q_PROPERTY(QString replyText READ reply_text NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(bool canSend READ can_send NOTIFY changed)
  Q_PROPERTY(QString emptyText READ empty_text NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

 public:
  CommentsModel(FileTabServices services, std::string space_id, std::string node_id,
                QObject* parent = nullptr);
  ~CommentsModel() override;

  bool show_resolved() const { return show_resolved_; }
  void set_show_resolved(bool on);
  QString draft() const { return qstring(draft_); }
  void set_draft(const QString& text);
  QString at() const { return qstring(at_); }
  void set_at(const QString& text);
  bool replying() const { return reply_to_.has_value(); }
  QString reply_text() const;
  QString placeholder() const;
  bool can_send() const;
  // Over an empty list with no error: "No open comments." or, with the
  // resolved ones, "No comments yet."; else empty.
  QString empty_text() const;
  QString error() const;
  const std::vector<ostravane_ffi::FfiComment>& comments() const { return comments_; }
  std::vector<CommentRow> rows() const;

  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  Q_INVOKABLE void reload();
  Q_INVOKABLE void send();
  Q_INVOKABLE void reply(const QString& comment_id);
  Q_INVOKABLE void cancelReply();
  Q_INVOKABLE void resolve(const QString& comment_id, bool resolved);

 Q_SIGNALS:
  void changed();

 private:
  static boost::asio::awaitable<void> fetch(QPointer<CommentsModel> self,
                                            std::shared_ptr<ostravane_bindings::CoreApi> core,
                                            std::string space_id, std::string node_id,
                                            bool include_resolved);
  void fail(std::string text);

  FileTabServices services_;
  std::string space_id_, node_id_;
  std::vector<ostravane_ffi::FfiComment> comments_;
  bool show_resolved_ = false;
  std::string draft_, at_;
  std::optional<ostravane_ffi::FfiComment> reply_to_;
  std::optional<std::string> error_;
  bool shown_ = false;
  LoadScope load_;
};

// The rows of a CommentsModel. Roles: commentId, reply, atLabel, author,
// agent, time, body, resolved, resolveTitle.
class CommentListModel : public FileRowList {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ostravane_app::CommentsModel* comments READ comments WRITE set_comments NOTIFY
                 commentsChanged)

 public:
  explicit CommentListModel(QObject* parent = nullptr);
  CommentsModel* comments() const { return comments_; }
  void set_comments(CommentsModel* comments);

 Q_SIGNALS:
  void commentsChanged();

 private:
  void refresh();
  QPointer<CommentsModel> comments_;
  QMetaObject::Connection connection_;
};

}  // namespace ostravane_app
