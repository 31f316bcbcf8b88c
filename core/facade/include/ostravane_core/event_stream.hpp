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
//   stream.push(chunk);
//   while (auto event = stream.next()) deliver(*event);
//   if (stream.pending() > EventStream::kMaxPending) fail();
//
// Cost: each byte is scanned for the separator once, however the stream is
// split, and the buffer is compacted only when its consumed front is at
// least half of it.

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

  void push(std::string_view chunk);
  // The next complete event that has data; none until more bytes come.
  std::optional<ChatEvent> next();
  // Bytes held after the last complete event: dropped when the reply ends.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the unfinished event begins
  std::size_t scan_ = 0;   // where the search for "\n\n" goes on
};

// One event's text (its separator included or not) read as above.
ChatEvent parse_event(std::string_view text);

// `bytes` with each ill-formed UTF-8 sequence (its longest invalid prefix)
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ostravane_core
