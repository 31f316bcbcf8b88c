// The chat reply's event stream (event_stream.hpp).

#include "ostravane_core/event_stream.hpp"

namespace ostravane_core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool cont(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      // A run of ASCII at once.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t good = 1;
    if (i + 1 < n) {
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      if (b1 >= lo && b1 <= hi) {
        good = 2;
        while (good < len && i + good < n && cont(static_cast<unsigned char>(bytes[i + good]))) {
          ++good;
        }
      }
    }
    if (good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

ChatEvent parse_event(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  ChatEvent event{.name = "message", .data = {}};
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.starts_with("event:")) {
      event.name = std::string(trim(line.substr(6)));
    } else if (line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (!event.data.empty()) event.data.push_back('\n');
      event.data.append(value);
    }
  }
  return event;
}

void EventStream::push(std::string_view chunk) {
  // Drop the consumed front once it is at least half the buffer: each byte
  // is moved a bounded number of times overall.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buffer_.append(chunk);
}

std::optional<ChatEvent> EventStream::next() {
  for (;;) {
    const auto at = buffer_.find("\n\n", scan_);
    if (at == std::string::npos) {
      // A line feed at the very end may pair with the next chunk's first.
      if (buffer_.size() > start_ + 1) scan_ = buffer_.size() - 1;
      return std::nullopt;
    }
    const std::string_view piece(buffer_.data() + start_, at + 2 - start_);
    start_ = at + 2;
    scan_ = start_;
    ChatEvent event = parse_event(piece);
    if (!event.data.empty()) return event;
  }
}

}  // namespace ostravane_core
