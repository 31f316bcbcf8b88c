#pragma once
// The reader of a chat reply's event stream: the subset of server-sent
// events the chat speaks.
//
// Bytes go in as they arrive (`push`); complete events come out in order
// (`next`). An event ends at the first two line feeds in a row ("\n\n"):
// a reply that separates its events only by "\r\n\r\n" holds no complete
// event. Inside an event, lines end at "\n" (a "\r" before it goes with
// it); "event:" sets the name (trimmed; the last one wins), "data:" adds a
// line to the data (one leading space dropped, lines joined by "\n"), and
// everything else (comments, other fields, blank lines) is ignored. An
// event starts out named "message"; one whose data stays empty is skipped.
// Text that is not UTF-8 is read with U+FFFD in place of each bad sequence.
//
//   EventStream stream;
//   stream.push(std::move(chunk));
//   while (auto event = stream.next()) deliver(*event);
//   if (stream.pending() > EventStream::kMaxPending) fail();
//
// Cost: each byte is searched for the separator once, however the stream
// is split. Events that lie whole within one pushed piece are read where
// they are; only the bytes of an event that spans pieces are gathered in
// a buffer of their own, each copied there once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostravane_core {

struct ChatEvent {
  std::string name;
  std::string data;
  bool operator==(const ChatEvent&) const = default;
};

class EventStream {
 public:
  // What one unfinished event may hold before the reply counts as broken.
  static constexpr std::size_t kMaxPending = std::size_t{16} << 20;

  // Takes the next piece of the reply: a string is kept as it is, a view
  // is copied.
  void push(std::string&& chunk);
  void push(std::string_view chunk);
  void push(const char* chunk) { push(std::string_view(chunk)); }
  // The next complete event that has data; none until more bytes come.
  std::optional<ChatEvent> next();
  // Bytes held after the last complete event: dropped when the reply ends.
  std::size_t pending() const { return carry_.size() + (chunk_.size() - at_); }

 private:
  // What is left unread of the last piece, searched to its end, moves to
  // the carry.
  void carry_rest();

  std::string carry_;   // the start of an event that began in earlier pieces; holds no "\n\n"
  std::string chunk_;   // the last piece pushed (after what was left unsearched before it)
  std::size_t at_ = 0;  // where its unsearched part begins
};

// One event's text (its separator included or not) read as above.
ChatEvent parse_event(std::string_view text);

}  // namespace ostravane_core
