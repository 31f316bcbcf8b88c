/*
 * Feeds the chat column: a list of the current conversation's messages, and a model that passes
 * draft, attachment, send and stop on to AskChatModel. Most signals of the chat lead to refresh(),
 * which updates the rows, decides about scrolling and then sends changed(). A change to a single
 * message takes a shorter way that rebuilds only its row where it can. The busy flag and the facts
 * about the last message are kept from one pass to the next, because scrolling depends on what
 * differs between them.
 */
#include "ostravane_app_ask/ask_chat_column.hpp"

#include <algorithm>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_composer.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using ostravane_platform::localized;

QString column_q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::map<std::string, std::string> space_names(const AppModel& app) {
  std::map<std::string, std::string> out;
  // emplace keeps the first name of an id.
  for (const auto& space : app.spaces()) out.emplace(space.id, space.name);
  return out;
}

// ---- MessageListModel -----------------------------------------------------------

MessageListModel::MessageListModel(QObject* parent) : QAbstractListModel(parent) {}

// Expects an index inside the chat's messages. A question returns early with its inputs at their
// defaults, even as the last message, so a change of busy or of the space names does not touch it.
// In a busy chat of four messages ending with an answer, only row 3 is busy, and no answer can be
// retried until the run ends.
MessageListModel::Row MessageListModel::row_of(const AskConversation& chat, std::size_t at,
                                               bool busy,
                                               const std::map<std::string, std::string>& names) {
  const AskMessage& m = chat.messages[at];
  Row row{.conversation = chat.id, .inputs = {.message = m}};
  if (m.role == "user") return row;
  const bool last = at + 1 == chat.messages.size();
  row.inputs.busy = last && busy;
  row.inputs.last = last;
  row.inputs.can_retry = !busy;
  row.inputs.space_names = names;
  return row;
}

// Replaces the rows with those of chat, or with none when it is null. A different chat resets the
// list; the same chat gets only the changes, so a view can keep its delegates and scroll position.
void MessageListModel::take(const AskConversation* chat, bool busy,
                            const std::map<std::string, std::string>& names) {
  std::vector<Row> rows;
  if (chat != nullptr) {
    rows.reserve(chat->messages.size());
    for (std::size_t i = 0; i < chat->messages.size(); ++i) {
      rows.push_back(row_of(*chat, i, busy, names));
    }
  }
  // The first rows decide, since all rows of one list come from the same chat. An empty list on
  // either side counts as a different chat, so the first message of a new chat arrives as a reset.
  const bool same_chat =
      !rows.empty() && !rows_.empty() && rows.front().conversation == rows_.front().conversation;
  if (!same_chat) {
    if (rows.empty() && rows_.empty()) return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  // The rows both lists hold by id, from the top; after them the old rows
  // go and the new ones come.
  std::size_t kept = 0;
  // With a, b, c held and a, b, d, e given, kept is 2: c is removed, then d and e are inserted.
  // Everything after the first differing id is replaced, even if some of its ids come up again.
  while (kept < rows.size() && kept < rows_.size() &&
         rows[kept].inputs.message.id == rows_[kept].inputs.message.id) {
    ++kept;
  }
  for (std::size_t i = 0; i < kept; ++i) {
    if (rows[i] == rows_[i]) continue;
    // Moving out of rows is fine here, because the insertion below reads only from kept on.
    rows_[i] = std::move(rows[i]);
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
  }
  if (kept < rows_.size()) {
    beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(rows_.size()) - 1);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end());
    endRemoveRows();
  }
  if (kept < rows.size()) {
    // After the removal above, rows_ holds exactly kept rows, so the new ones land in the
    // announced range.
    beginInsertRows({}, static_cast<int>(kept), static_cast<int>(rows.size()) - 1);
    for (std::size_t i = kept; i < rows.size(); ++i) rows_.push_back(std::move(rows[i]));
    endInsertRows();
  }
}

// The short way for one changed message, such as an answer whose text is growing: a single row is
// rebuilt, and it is announced only if it differs. Other rows are left alone, so a change of busy
// or of the message count needs take().
void MessageListModel::take_message(const AskConversation& chat, const std::string& message,
                                    bool busy, const std::map<std::string, std::string>& names) {
  // A message of a chat that is not in the list is ignored and does not bring that chat in.
  if (rows_.empty() || rows_.front().conversation != chat.id) return;
  for (std::size_t i = 0; i < chat.messages.size() && i < rows_.size(); ++i) {
    if (chat.messages[i].id != message) continue;
    // The row at this place belongs to another message, so the list no longer matches the chat;
    // leaving the loop leads to the full take() below.
    if (rows_[i].inputs.message.id != message) break;
    Row row = row_of(chat, i, busy, names);
    if (row == rows_[i]) return;
    rows_[i] = std::move(row);
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
    return;
  }
  // Not where the rows have it: the whole chat again.
  take(&chat, busy, names);
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  // isValid() already rules out negative rows, so only the upper end needs a check.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  const AskMessage& m = r.inputs.message;
  switch (role) {
    case MessageIdRole:
      return column_q(m.id);
    case ConversationIdRole:
      return column_q(r.conversation);
    case QuestionRole:
      return m.role == "user";
    case TextRole:
      return column_q(m.text);
    case HasAttachmentRole:
      return m.attachment.has_value();
    case AttachmentNameRole:
      return m.attachment ? column_q(m.attachment->name) : QString();
    case AttachmentLocationRole:
      return m.attachment ? column_q(m.attachment->location()) : QString();
    case AttachmentIconRole:
      return m.attachment ? column_q(attachment_icon(*m.attachment)) : QString();
    case BusyRole:
      return r.inputs.busy;
    case LastRole:
      return r.inputs.last;
    case CanRetryRole:
      return r.inputs.can_retry;
    default:
      return {};
  }
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
  return {{MessageIdRole, "messageId"},
          {ConversationIdRole, "conversationId"},
          {QuestionRole, "question"},
          {TextRole, "text"},
          {HasAttachmentRole, "hasAttachment"},
          {AttachmentNameRole, "attachmentName"},
          {AttachmentLocationRole, "attachmentLocation"},
          {AttachmentIconRole, "attachmentIcon"},
          {BusyRole, "busy"},
          {LastRole, "last"},
          {CanRetryRole, "canRetry"}};
}

// ---- ChatColumnModel ---------------------------------------------------------------

ChatColumnModel::ChatColumnModel(AskChatModel& chat, AppModel& app,
                                 std::shared_ptr<ostravane_kit::Scheduler> scheduler,
                                 QObject* parent)
    : QObject(parent), chat_(chat), app_(app), scheduler_(std::move(scheduler)) {
  // These signals can share one loop because their member pointers have the same type.
  // messageChanged carries two ids, so it is connected separately.
  for (auto signal :
       {&AskChatModel::conversationsChanged, &AskChatModel::currentIDChanged,
        &AskChatModel::runningChanged, &AskChatModel::availableChanged, &AskChatModel::draftChanged,
        &AskChatModel::attachmentChanged, &AskChatModel::focusTickChanged}) {
    connect(&chat_, signal, this, &ChatColumnModel::refresh);
  }
  connect(&chat_, &AskChatModel::messageChanged, this, &ChatColumnModel::message_changed);
  connect(&app_, &AppModel::spacesChanged, this, &ChatColumnModel::refresh);
  busy_ = busy();
  // Records the messages that are already there, so the first refresh does not take them for new
  // ones. Without it, a chat opened with three messages would go from 0 to 3 and ask for a scroll.
  if (const auto* c = current(); c != nullptr && !c->messages.empty()) {
    count_ = c->messages.size();
    last_id_ = c->messages.back().id;
    last_text_ = c->messages.back().text;
    last_steps_ = c->messages.back().steps.size();
  }
  messages_.take(current(), busy_, space_names());
}

// The pending callback captures this and must not run after the object is gone.
ChatColumnModel::~ChatColumnModel() { settle_.cancel(); }

const AskConversation* ChatColumnModel::current() const { return chat_.current(); }

std::map<std::string, std::string> ChatColumnModel::space_names() const {
  return ostravane_app::space_names(app_);
}

// The order matters: the old busy flag is saved before it is read anew, so that follow() can see a
// run end. The rows are updated before follow() asks to scroll to their end.
void ChatColumnModel::refresh() {
  const bool busy_before = busy_;
  busy_ = busy();
  messages_.take(current(), busy_, space_names());
  follow(busy_before);
  emit changed();
}

// Messages of chats other than the current one are dropped. busy_ is passed as it was at the last
// refresh, so the end of a run is not noticed here but in refresh().
void ChatColumnModel::message_changed(const QString& conversation, const QString& message) {
  const auto* c = current();
  if (c == nullptr || column_q(c->id) != conversation) return;
  messages_.take_message(*c, message.toStdString(), busy_, space_names());
  follow(busy_);
}

// Compares the last message with what the previous pass saw. Going from four messages to five
// sends scrollToEnd(true); more text or steps in the same last message sends scrollToEnd(false).
// The same count with another last id sends neither.
void ChatColumnModel::follow(bool busy_before) {
  const auto* c = current();
  const std::size_t count = c != nullptr ? c->messages.size() : 0;
  const AskMessage* last = count > 0 ? &c->messages.back() : nullptr;
  const std::string id = last != nullptr ? last->id : std::string();
  const std::string text = last != nullptr ? last->text : std::string();
  const std::size_t steps = last != nullptr ? last->steps.size() : 0;
  if (count != count_) {
    emit scrollToEnd(true);
  } else if (id == last_id_ && (text != last_text_ || steps != last_steps_)) {
    emit scrollToEnd(false);
  }
  // Stored on each pass, whether or not a scroll was sent, so the next comparison starts from
  // here.
  count_ = count;
  last_id_ = id;
  last_text_ = text;
  last_steps_ = steps;
  // True only in the pass where a run ends. answer_slots holds cards and the copy button back
  // until then, so the content can still grow; a second scroll follows after kSettleDelay.
  // Cancelling first leaves at most one pending.
  if (busy_before && !busy_) {
    settle_.cancel();
    settle_ = scheduler_->after(kSettleDelay, [this] { emit scrollToEnd(true); });
  }
}

QString ChatColumnModel::conversationId() const {
  return column_q(chat_.current_id().value_or(""));
}

bool ChatColumnModel::showsMessages() const {
  const auto* c = current();
  return c != nullptr && !c->messages.empty();
}

bool ChatColumnModel::busy() const { return chat_.busy(); }

// A draft of nothing but spaces or line breaks counts as empty, and without an available model
// even a full draft cannot be sent.
bool ChatColumnModel::canSend() const {
  return ready() && !QString::fromStdString(chat_.draft()).trimmed().isEmpty();
}

bool ChatColumnModel::ready() const { return !chat_.available().empty(); }

// A missing model comes before the attachment: with a folder attached and no model, the text is
// still the one about setting up a model.
QString ChatColumnModel::placeholder() const {
  if (!ready()) return QStringLiteral("Set up a model to start");
  if (const auto& a = chat_.attachment()) {
    return a->is_folder ? QStringLiteral("Ask about this folder\u2026")
                        : QStringLiteral("Ask about this file\u2026");
  }
  return QStringLiteral("Ask anything\u2026");
}

// The English sentences are the lookup keys for localized(), so rewording one here also means
// changing its translations.
QStringList ChatColumnModel::examples() const {
  QStringList out;
  for (const char* key : {"What changed this week, and who changed it?",
                          "Find the interview clips where someone mentions the budget",
                          "Who added the newest files, and what are they?"}) {
    out << column_q(localized(key));
  }
  return out;
}

QString ChatColumnModel::draft() const { return column_q(chat_.draft()); }

// No copy is kept here; draft() reads the text back from the chat model, so the two cannot drift
// apart.
void ChatColumnModel::setDraft(const QString& draft) { chat_.set_draft(draft.toStdString()); }

bool ChatColumnModel::hasAttachment() const { return chat_.attachment().has_value(); }

QString ChatColumnModel::attachmentName() const {
  return chat_.attachment() ? column_q(chat_.attachment()->name) : QString();
}

QString ChatColumnModel::attachmentLocation() const {
  return chat_.attachment() ? column_q(chat_.attachment()->location()) : QString();
}

// Without an attachment this falls back to a generic icon name, while the list's icon role gives
// an empty string in that case.
QString ChatColumnModel::attachmentIcon() const {
  return chat_.attachment() ? column_q(attachment_icon(*chat_.attachment()))
                            : QStringLiteral("application-x-generic");
}

qint64 ChatColumnModel::focusTick() const { return chat_.focus_tick(); }

void ChatColumnModel::send() { chat_.send(std::nullopt, std::nullopt); }

void ChatColumnModel::sendExample(const QString& text) {
  chat_.send(text.toStdString(), std::nullopt);
}

// The focus moves last, so whatever reacts to the new tick finds the attachment already gone.
void ChatColumnModel::removeAttachment() {
  chat_.set_attachment(std::nullopt);
  chat_.advance_focus();
}

void ChatColumnModel::stop() { chat_.stop(); }

// The constructor fills the rows without asking for a scroll; this asks for one, with the same
// value that growing text uses.
void ChatColumnModel::shown() { emit scrollToEnd(false); }

}  // namespace ostravane_app
