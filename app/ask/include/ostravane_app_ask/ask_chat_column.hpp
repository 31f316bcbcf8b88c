#pragma once
// The Ask window's chat column: the current chat's messages (or the
// welcome view while it has none), the composer under them with the
// source and scope menus, and the scroll rules that keep the end of a
// streaming answer in view. It keeps no state of its own: every value is
// read from the chat model and the app model, and every action is one call
// of the chat model.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostravane_app_ask/ask_rows.hpp"
#include "ostravane_kit/scheduler.hpp"

namespace ostravane_app {

class AppModel;
class AskChatModel;
struct AskConversation;

// Space id to space name, in the app model's order; of two spaces with one
// id the first one's name wins.
std::map<std::string, std::string> space_names(const AppModel& app);

// One row per message of the current chat, keyed by the message's id: a
// question, or an answer with its row's inputs. A change tells only the
// rows whose inputs changed; a new message inserts a row, and another chat
// replaces the rows.
class MessageListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the chat column makes its messages")

 public:
  enum Role {
    MessageIdRole = Qt::UserRole + 1,
    ConversationIdRole,
    QuestionRole,
    TextRole,
    HasAttachmentRole,
    AttachmentNameRole,
    AttachmentLocationRole,
    AttachmentIconRole,
    BusyRole,
    LastRole,
    CanRetryRole,
  };
  struct Row {
    std::string conversation;
    AnswerRowInputs inputs;  // a question's message with its flags false
    bool operator==(const Row&) const = default;
  };

  explicit MessageListModel(QObject* parent = nullptr);

  // The rows of `chat` (none: no rows), `busy` its running turn.
  void take(const AskConversation* chat, bool busy,
            const std::map<std::string, std::string>& names);
  // One message of the shown chat changed in place.
  void take_message(const AskConversation& chat, const std::string& message, bool busy,
                    const std::map<std::string, std::string>& names);
  const std::vector<Row>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  static Row row_of(const AskConversation& chat, std::size_t at, bool busy,
                    const std::map<std::string, std::string>& names);
  std::vector<Row> rows_;
};

class ChatColumnModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the application makes the chat column")
  Q_PROPERTY(ostravane_app::MessageListModel* messages READ messages CONSTANT)
  Q_PROPERTY(QString conversationId READ conversationId NOTIFY changed)
  Q_PROPERTY(bool showsMessages READ showsMessages NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  // The composer's placeholder, as its text-table key.
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(QStringList examples READ examples CONSTANT)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
  Q_PROPERTY(bool hasAttachment READ hasAttachment NOTIFY changed)
  Q_PROPERTY(QString attachmentName READ attachmentName NOTIFY changed)
  Q_PROPERTY(QString attachmentLocation READ attachmentLocation NOTIFY changed)
  Q_PROPERTY(QString attachmentIcon READ attachmentIcon NOTIFY changed)
  Q_PROPERTY(qint64 focusTick READ focusTick NOTIFY changed)

 public:
  // How long after an answer ends the list settles at its end.
  static constexpr std::chrono::milliseconds kSettleDelay{50};

  // `scheduler` runs the settling scroll.
  ChatColumnModel(AskChatModel& chat, AppModel& app,
                  std::shared_ptr<ostravane_kit::Scheduler> scheduler, QObject* parent = nullptr);
  ~ChatColumnModel() override;

  // ---- the rules -------------------------------------------------------------
  const AskConversation* current() const;
  std::map<std::string, std::string> space_names() const;

  // ---- what the views bind -----------------------------------------------------
  MessageListModel* messages() { return &messages_; }
  QString conversationId() const;
  bool showsMessages() const;
  bool busy() const;
  bool canSend() const;
  bool ready() const;
  QString placeholder() const;
  QStringList examples() const;
  QString draft() const;
  void setDraft(const QString& draft);
  bool hasAttachment() const;
  QString attachmentName() const;
  QString attachmentLocation() const;
  QString attachmentIcon() const;
  qint64 focusTick() const;

  // The composer's send: the draft with the composer's attachment.
  Q_INVOKABLE void send();
  // An example question of the welcome view, without an attachment.
  Q_INVOKABLE void sendExample(const QString& text);
  Q_INVOKABLE void removeAttachment();
  // Stops the current chat's turn; nothing when none runs.
  Q_INVOKABLE void stop();
  // The message list came on screen.
  Q_INVOKABLE void shown();

 signals:
  void changed();
  // Brings the list's end into view, with the default animation or at once.
  void scrollToEnd(bool animated);

 private:
  void refresh();
  void message_changed(const QString& conversation, const QString& message);
  void follow(bool busy_before);

  AskChatModel& chat_;
  AppModel& app_;
  std::shared_ptr<ostravane_kit::Scheduler> scheduler_;
  MessageListModel messages_;
  // What the scroll rules compare with.
  std::size_t count_ = 0;
  std::string last_id_;
  std::string last_text_;
  std::size_t last_steps_ = 0;
  bool busy_ = false;
  ostravane_kit::Timer settle_;
};

}  // namespace ostravane_app
