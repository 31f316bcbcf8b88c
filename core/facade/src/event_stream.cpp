// The chat reply's event stream (event_stream.hpp).

#include "ostravane_core/event_stream.hpp"

#include <cstdint>
#include <cstring>

#include "ostravane_types/text.hpp"

namespace ostravane_core {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

// Appends `bytes` to `out` as utf8_lossy would give them. The usual case,
// plain ASCII, is copied and checked in one pass, eight bytes at a time.
void append_lossy(std::string& out, std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::size_t before = out.size();
  std::uint64_t high = 0;
  out.resize_and_overwrite(before + bytes.size(), [&](char* to, std::size_t) {
    const char* from = bytes.data();
    to += before;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, from + i, 8);
      std::memcpy(to + i, &word, 8);
      high |= word;
    }
    for (; i < bytes.size(); ++i) {
      to[i] = from[i];
      high |= static_cast<unsigned char>(from[i]);
    }
    // The length written, not the `size` handed in: the library may hand
    // in the grown capacity, and whatever lies past the bytes copied here
    // was never written.
    return before + bytes.size();
  });
  if ((high & kHighBits) != 0) {
    out.resize(before);
    ostravane_types::append_utf8_lossy(out, bytes);
  }
}

}  // namespace

// The event is read on its raw bytes and only the name and the data are
// made text: line feeds, carriage returns, blanks and the field names are
// ASCII, which no ill-formed sequence takes in, so this reads the same as
// splitting the text utf8_lossy makes of the whole event.
ChatEvent parse_event(std::string_view raw) {
  ChatEvent event{.name = "message", .data = {}};
  std::string_view rest = raw;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.starts_with("event:")) {
      event.name.clear();
      append_lossy(event.name, trim(line.substr(6)));
    } else if (line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (!event.data.empty()) event.data.push_back('\n');
      append_lossy(event.data, value);
    }
  }
  return event;
}

void EventStream::carry_rest() {
  carry_.append(chunk_, at_);
  chunk_.clear();
  at_ = 0;
}

void EventStream::push(std::string&& chunk) {
  if (at_ == chunk_.size()) {
    chunk_ = std::move(chunk);
    at_ = 0;
  } else {
    push(std::string_view(chunk));
  }
}

void EventStream::push(std::string_view chunk) {
  // Bytes not yet searched stay with the piece: the carry holds no
  // separator.
  chunk_.erase(0, at_);
  at_ = 0;
  chunk_.append(chunk);
}

std::optional<ChatEvent> EventStream::next() {
  while (at_ < chunk_.size()) {
    const std::string_view rest(chunk_.data() + at_, chunk_.size() - at_);
    // Past the end of the event's separator, within `rest`.
    std::size_t end;
    if (!carry_.empty() && carry_.back() == '\n' && rest.front() == '\n') {
      end = 1;  // the separator spans the two pieces
    } else {
      const auto at = rest.find("\n\n");
      if (at == std::string_view::npos) {
        carry_rest();
        return std::nullopt;
      }
      end = at + 2;
    }
    at_ += end;
    ChatEvent event;
    if (carry_.empty()) {
      event = parse_event(rest.substr(0, end));
    } else {
      carry_.append(rest.substr(0, end));
      event = parse_event(carry_);
      carry_.clear();
    }
    if (!event.data.empty()) return event;
  }
  return std::nullopt;
}

}  // namespace ostravane_core
