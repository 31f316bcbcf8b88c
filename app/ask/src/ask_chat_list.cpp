/*
 * Turns the conversations of the chat model into rows for a list view. Signals from the chat model
 * lead to a rebuild, which filters by the search query, puts pinned chats first, labels the
 * sections and hands the rows on to be compared with those on display. Searching works on
 * case-folded UTF-8, with query and texts folded by the same routine so that a plain byte search
 * finds them. Commands from the list go to the chat model and do not touch the rows themselves;
 * the rows follow from its signals.
 */
#include "ostravane_app_ask/ask_chat_list.hpp"

#include <QChar>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using ostravane_platform::localized;

QString list_q(const std::string& s) { return QString::fromStdString(s); }

// Writes `c` at `out` and returns the position after its last byte. The caller must have room for
// up to four bytes. U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
char* list_append_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// `text` with every character case-folded into `out` (the same folding
// for the query and the texts). Bytes that are not well-formed UTF-8 are
// kept as they are.
void list_fold(std::string_view text, std::string& out) {
  // A folded character takes at most half as many bytes again (two bytes
  // to three); none of four bytes grows.
  out.resize(text.size() + text.size() / 2 + 4);
  // This pointer stays good only while `out` keeps its size, so nothing may resize the string
  // before the final cut.
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (p < end) {
    // Eight ASCII bytes at once: "A" to "Z" gain 0x20.
    if (end - p >= 8) {
      std::uint64_t w;
      // Copying through memcpy lets the text start at any address, where a cast to a 64-bit
      // pointer would need alignment.
      std::memcpy(&w, p, 8);
      // With each byte below 0x80 the sums that follow cannot carry into the next byte: the
      // largest is 0x7F + 0x3F = 0xBE.
      if ((w & kHigh) == 0) {
        const std::uint64_t from_a = w + 0x3F3F3F3F3F3F3F3FULL;  // high bit from 0x41
        const std::uint64_t past_z = w + 0x2525252525252525ULL;  // high bit from 0x5B
        // Only bytes from 0x41 to 0x5A keep their high bit here, and shifted by two it becomes
        // 0x20. "A" gives 0x80 and 0x66, so 0x41 turns into 0x61; "[" gives 0x9A and 0x80, so it
        // is left alone.
        w |= (from_a & ~past_z & kHigh) >> 2;
        std::memcpy(o, &w, 8);
        o += 8;
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      const unsigned char c = *p++;
      *o++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    // A length still 0 after these tests means a byte that cannot start a character, such as a
    // lone continuation byte.
    int length = 0;
    char32_t c = 0;
    if ((*p & 0xE0) == 0xC0) {
      length = 2;
      c = *p & 0x1F;
    } else if ((*p & 0xF0) == 0xE0) {
      length = 3;
      c = *p & 0x0F;
    } else if ((*p & 0xF8) == 0xF0) {
      length = 4;
      c = *p & 0x07;
    }
    // The remaining length is checked first, so a character cut off at the end of the text is not
    // read past `end`.
    bool ok = length > 0 && end - p >= length;
    for (int i = 1; ok && i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Only one byte is passed through, so decoding starts again at the very next byte and a valid
    // character after a broken one is still folded.
    if (!ok || c > 0x10FFFF) {
      *o++ = static_cast<char>(*p++);
      continue;
    }
    // Folding here maps one character to one character, so "É" finds "é", but "ß" does not find
    // "ss".
    o = list_append_utf8(o, QChar::toCaseFolded(c));
    p += length;
  }
  // Cuts off the unused room. An empty text must end up with length 0 and not the 4 spare bytes,
  // since ChatMatcher takes an empty folded query to mean that there is no search.
  out.resize(static_cast<std::size_t>(o - out.data()));
}

}  // namespace

// Trims spaces and tabs at both ends and keeps those inside: "  tax 2020 " becomes "tax 2020". A
// filter of blanks alone gives an empty query, which matches every chat.
std::string chat_query(std::string_view filter) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!filter.empty() && blank(filter.front())) filter.remove_prefix(1);
  while (!filter.empty() && blank(filter.back())) filter.remove_suffix(1);
  return std::string(filter);
}

// The query is folded once here; the texts are folded as they are tested.
ChatMatcher::ChatMatcher(std::string_view query) { list_fold(query, folded_); }

// The folded text goes into a buffer kept between calls, so testing many messages can reuse its
// memory. As this const method writes to that buffer, one matcher must not be used from two
// threads at once.
bool ChatMatcher::found_in(std::string_view text) const {
  if (folded_.empty()) return true;
  list_fold(text, buffer_);
  return buffer_.find(folded_) != std::string::npos;
}

// The title is tried before the messages, and the search stops at the first message that matches,
// so long chats are folded only as far as needed.
bool ChatMatcher::matches(const AskConversation& chat) const {
  if (folded_.empty() || found_in(chat.title)) return true;
  return std::any_of(chat.messages.begin(), chat.messages.end(),
                     [&](const AskMessage& m) { return found_in(m.text); });
}

// A running chat shows its state in place of a time. The current time is passed in, and both times
// become milliseconds since the epoch for the relative wording.
std::string chat_time_line(bool running, AskTime updated, AskTime now) {
  if (running) return localized("Answering\u2026");
  using std::chrono::milliseconds;
  const auto ms = [](AskTime t) {
    return static_cast<double>(
        std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count());
  };
  return ostravane_platform::named_relative_time(ms(updated), ms(now));
}

// Running wins over unread, so a chat that is both shows the spinner.
const char* chat_mark(bool running, bool unread) {
  return running ? "spinner" : unread ? "dot" : "";
}

// `chat` is kept as a reference and must outlive this model. The connections are made with `this`
// as receiver, so Qt drops them when the model goes away. The closing rebuild fills the rows
// without waiting for a first signal.
ChatListModel::ChatListModel(AskChatModel& chat, std::function<AskTime()> now,
                             std::shared_ptr<ostravane_platform::AppEvents> events, QObject* parent)
    : QAbstractListModel(parent), chat_(chat), now_(std::move(now)), events_(std::move(events)) {
  connect(&chat_, &AskChatModel::conversationsChanged, this, &ChatListModel::rebuild);
  connect(&chat_, &AskChatModel::runningChanged, this, &ChatListModel::rebuild);
  connect(&chat_, &AskChatModel::unreadChanged, this, &ChatListModel::rebuild);
  // The rows are rebuilt before the signal goes out, so a listener that reads them finds the new
  // current chat marked.
  connect(&chat_, &AskChatModel::currentIDChanged, this, [this] {
    rebuild();
    emit currentChanged();
  });
  // A changed message takes a cheaper path than the other signals, as it can alter the list only
  // through the search.
  connect(&chat_, &AskChatModel::messageChanged, this,
          [this](const QString& conversation, const QString&) { message_changed(conversation); });
  rebuild();
}

AskTime ChatListModel::now() const {
  if (now_) return now_();
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// Works in two passes: the first records the ids that match, the second builds the rows from them.
// `matched_` outlives the call because message_changed compares against it.
void ChatListModel::rebuild() {
  const ChatMatcher matcher(query());
  matched_.clear();
  for (const auto& c : chat_.conversations()) {
    // Counts chats tested against a real query; rebuilding without a search adds nothing.
    if (!matcher.empty()) ++tests_;
    if (matcher.matches(c)) matched_.push_back(c.id);
  }

  const std::unordered_set<std::string> visible(matched_.begin(), matched_.end());
  const auto& running = chat_.running();
  const auto& unread = chat_.unread();
  const std::string current = chat_.current_id().value_or("");
  std::vector<Row> rows;
  bool any_pinned = false;
  for (const auto& c : chat_.conversations()) {
    if (!visible.contains(c.id)) continue;
    any_pinned = any_pinned || c.pinned;
    rows.push_back({.id = c.id,
                    .title = c.title,
                    .updated = c.updated,
                    .pinned = c.pinned,
                    .running = running.contains(c.id),
                    .unread = unread.contains(c.id),
                    .current = c.id == current,
                    .section = {}});
  }
  // Pinned chats first, each part in model order.
  std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.pinned; });
  // Headings appear only if a visible chat is pinned. When a search hides all pinned chats, the
  // remaining rows lose their "Recent" heading too.
  for (auto& r : rows) {
    r.section = !any_pinned ? std::string() : localized(r.pinned ? "Pinned" : "Recent");
  }
  show(std::move(rows));

  // This looks at all conversations and not at the filtered rows, so a search without hits does
  // not count as an empty list.
  const bool empty = chat_.conversations().empty();
  if (empty != empty_) {
    empty_ = empty;
    emit emptyChanged();
  }
  // The title is compared with the last one sent, since most causes of a rebuild leave it as it
  // was.
  const QString title = windowTitle();
  if (title != title_) {
    title_ = title;
    emit windowTitleChanged();
  }
}

// Tests only the changed chat and rebuilds only if it now enters or leaves the results. Without a
// query there is nothing to do, as the rows hold no message text.
void ChatListModel::message_changed(const QString& conversation) {
  if (query().empty()) return;
  const std::string id = conversation.toStdString();
  const auto at = chat_.index_of(id);
  if (!at) return;
  ++tests_;
  const bool match = ChatMatcher(query()).matches(chat_.conversations()[*at]);
  const bool was = std::find(matched_.begin(), matched_.end(), id) != matched_.end();
  if (match != was) rebuild();
}

// Keeps the view's state where it can: if the same ids stand in the same order, only changed rows
// are reported. Any other difference, even two chats changing places, resets the whole model.
void ChatListModel::show(std::vector<Row> rows) {
  const bool same_ids = rows.size() == rows_.size() &&
                        std::equal(rows.begin(), rows.end(), rows_.begin(),
                                   [](const Row& a, const Row& b) { return a.id == b.id; });
  if (!same_ids) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    // The row must be stored before dataChanged, because views answer that signal by reading
    // data() again.
    rows_[i] = std::move(rows[i]);
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
  }
}

// A flat list: a valid parent is one of the rows, and rows have no children.
int ChatListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case ChatIdRole:
      return list_q(r.id);
    case TitleRole:
      return list_q(r.title);
    case TimeLineRole:
      // Worked out as the row is drawn: no timer moves it on.
      return list_q(chat_time_line(r.running, r.updated, now()));
    case MarkRole:
      return QString::fromLatin1(chat_mark(r.running, r.unread));
    case SectionRole:
      return list_q(r.section);
    case PinnedRole:
      return r.pinned;
    case CurrentRole:
      return r.current;
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatListModel::roleNames() const {
  return {{ChatIdRole, "chatId"},  {TitleRole, "title"},     {TimeLineRole, "timeLine"},
          {MarkRole, "mark"},      {SectionRole, "section"}, {PinnedRole, "pinned"},
          {CurrentRole, "current"}};
}

// Listeners hear of each new filter text, but the rows are rebuilt only if the query differs, for
// which it has to be read before `filter_` is replaced.
void ChatListModel::setFilter(const QString& filter) {
  if (filter == filter_) return;
  const std::string before = query();
  filter_ = filter;
  emit filterChanged();
  if (query() != before) rebuild();
}

QString ChatListModel::emptyText() const {
  if (!chat_.conversations().empty()) return {};
  return list_q(localized("Your chats appear here.\nThey stay on this Mac."));
}

QString ChatListModel::windowTitle() const {
  const AskConversation* current = chat_.current();
  if (current == nullptr) return list_q(localized("Ask Ostravane"));
  // The stored title is compared in its English form and translated only for display.
  if (current->title == "New Chat") return list_q(localized("New Chat"));
  return list_q(current->title);
}

QString ChatListModel::currentID() const { return list_q(chat_.current_id().value_or("")); }

void ChatListModel::setRenameText(const QString& text) {
  if (text == rename_text_) return;
  rename_text_ = text;
  emit renameTextChanged();
}

void ChatListModel::select(const QString& id) {
  if (id.isEmpty()) return;
  chat_.select(id.toStdString());
}

void ChatListModel::newChat() { chat_.new_chat(); }

void ChatListModel::togglePin(const QString& id) { chat_.toggle_pin(id.toStdString()); }

// An unknown id leaves a rename in progress untouched. The edit text is set before
// renamingChanged, so a field that opens on that signal already finds the present title.
void ChatListModel::startRename(const QString& id) {
  const auto at = chat_.index_of(id.toStdString());
  if (!at) return;
  renaming_ = id.toStdString();
  setRenameText(list_q(chat_.conversations()[*at].title));
  emit renamingChanged();
}

void ChatListModel::commitRename() {
  if (renaming_.empty()) return;
  // Clearing `renaming_` before the call means that anything the rename sets off sees editing as
  // finished, and a second commit returns at once.
  const std::string id = std::exchange(renaming_, {});
  chat_.rename(id, rename_text_.toStdString());
  emit renamingChanged();
}

void ChatListModel::remove(const QString& id) { chat_.delete_conversation(id.toStdString()); }

QString ChatListModel::pinText(bool pinned) const {
  return list_q(localized(pinned ? "Unpin" : "Pin"));
}

// May be called again while the window is shown: the lists are refreshed each time, but the
// key-window callback is registered only if none is held.
void ChatListModel::windowShown() {
  chat_.set_server_models(std::vector<ostravane_ffi::FfiAiModel>{});
  chat_.refresh_available();
  spawn_for(this, chat_.refresh_agents(), "ask-window-agents");
  if (events_ && !key_window_) {
    key_window_ = events_->on_window_became_key([this] { chat_.refresh_available(); });
  }
}

// Lets go of the callback's handle, so the next windowShown registers a new one.
void ChatListModel::windowHidden() { key_window_.reset(); }

}  // namespace ostravane_app
