#pragma once
// What the chat column hands each answer row, and what the row derives
// from it: the remedy button, "Try Again" and whether cards show. Two rows
// with equal inputs are equal whatever the file store holds, so the column
// skips an unchanged answer while another one streams.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_app_ask/ask_answer.hpp"
#include "ostravane_app_ask/ask_links.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"
#include "ostravane_app_ask/ask_remedy.hpp"

namespace ostravane_app {

class AppModel;
class AskChatModel;
class AskFileActions;
class AskFiles;

struct AnswerRowInputs {
  AskMessage message;
  bool busy = false;       // the last message while the chat has a running turn
  bool last = false;       // the chat's last message
  bool can_retry = false;  // the chat has no running turn
  std::map<std::string, std::string> space_names;

  bool operator==(const AnswerRowInputs&) const = default;

  // The remedy button of a failed answer, or none.
  std::optional<AskRemedy::Button> remedy() const { return AskRemedy::button(message); }
  // Only the last answer, with nothing running, and only a failed or
  // stopped one.
  bool shows_retry() const {
    return last && can_retry && (message.error.has_value() || message.stopped.value_or(false));
  }
  // Not while it is produced, and only when it names a file.
  bool shows_cards(AskMarkdownCache& cache) const;
};

// The remedy button pressed: its agent signed in, or without one the AI
// settings opened.
void run_remedy(const AskMessage& message, AskChatModel& chat, AppModel& app);

// What every answer row reaches: the one chat model, the app model, the
// file store, the cards' actions, the markdown cache and the link handler
// (may be null: links then do nothing). Installed once by the application
// before the first row is made; tests install their own. All must outlive
// the rows.
struct AskRowServices {
  AppModel* app = nullptr;
  AskChatModel* chat = nullptr;
  AskFiles* files = nullptr;
  AskFileActions* actions = nullptr;
  AskMarkdownCache* cache = nullptr;
  AskLinks* links = nullptr;

  static const AskRowServices& current();
  static void install(AskRowServices services);
};

// One answer row of the chat column, as AnswerRow binds it: the column
// sets which message it is and its three flags; the row reads the message
// from the chat model and the space names from the app model, and keeps
// the answer's model, the remedy and "Try Again" actions and the cards'
// maps. Inputs equal to the last ones change nothing (the answer is not
// drawn again); a file store change for a node it shows redraws only the
// cards. Main thread.
class AskAnswerRowModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QString conversationId READ conversationId WRITE setConversationId NOTIFY inputsChanged)
  Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY inputsChanged)
  Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY inputsChanged)
  Q_PROPERTY(bool last READ last WRITE setLast NOTIFY inputsChanged)
  Q_PROPERTY(bool canRetry READ canRetry WRITE setCanRetry NOTIFY inputsChanged)
  Q_PROPERTY(ostravane_app::AskAnswerModel* answer READ answer CONSTANT)
  Q_PROPERTY(ostravane_app::AskMarkdownCache* cache READ cache CONSTANT)
  Q_PROPERTY(ostravane_app::AskLinks* links READ links CONSTANT)
  Q_PROPERTY(bool showCards READ showCards NOTIFY cardsChanged)
  // card_view maps in the answer's order, and each card's poster URL
  // ("image://askposter/<node id>", "" for none).
  Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
  Q_PROPERTY(QStringList posters READ posters NOTIFY cardsChanged)
  // Each card's file URL for a drag ("" for none).
  Q_PROPERTY(QStringList fileUrls READ fileUrls NOTIFY cardsChanged)

 public:
  explicit AskAnswerRowModel(QObject* parent = nullptr);
  // Another set of services than the installed ones (tests).
  explicit AskAnswerRowModel(const AskRowServices& services, QObject* parent = nullptr);
  ~AskAnswerRowModel() override;

  QString conversationId() const { return QString::fromStdString(conversation_); }
  void setConversationId(const QString& id);
  QString messageId() const { return QString::fromStdString(message_); }
  void setMessageId(const QString& id);
  bool busy() const { return busy_; }
  void setBusy(bool busy);
  bool last() const { return last_; }
  void setLast(bool last);
  bool canRetry() const { return can_retry_; }
  void setCanRetry(bool can_retry);

  AskAnswerModel* answer() { return &answer_; }
  AskMarkdownCache* cache() const { return services_.cache; }
  AskLinks* links() const { return services_.links; }
  bool showCards() const { return !refs_.empty(); }
  QVariantList cards() const { return cards_; }
  QStringList posters() const { return posters_; }
  QStringList fileUrls() const { return file_urls_; }

  // The inputs last taken (none before a message was found).
  const std::optional<AnswerRowInputs>& inputs() const { return inputs_; }
  const std::vector<AskFileRef>& refs() const { return refs_; }
  // How often the answer's model was given a message (tests).
  int answer_updates() const { return answer_updates_; }

  // The card at `index` was made: its node's load starts.
  Q_INVOKABLE void load(int index);
  // A card's action: "preview", "reveal", "open", "copy-link", "ask-about".
  Q_INVOKABLE void act(int index, const QString& action);

 signals:
  void inputsChanged();
  void cardsChanged();

 private:
  void connect_services();
  void refresh();
  void rebuild_cards();
  std::map<std::string, std::string> space_names() const;

  AskRowServices services_;
  std::string conversation_;
  std::string message_;
  bool busy_ = false;
  bool last_ = false;
  bool can_retry_ = false;
  std::optional<AnswerRowInputs> inputs_;
  AskAnswerModel answer_;
  std::vector<AskFileRef> refs_;
  QVariantList cards_;
  QStringList posters_;
  QStringList file_urls_;
  int answer_updates_ = 0;
};

}  // namespace ostravane_app
