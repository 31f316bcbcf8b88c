#pragma once
// The core's log: one call for every component, with a level, the target
// (the module path of the code that logs, "ostravane_sync::engine"), a
// message and named fields, inside the spans the calling thread has open.
//
//   ostravane_log::info("ostravane_sync::engine", "pull done", {{"space", id}, {"applied", n}});
//   ostravane_log::Span span("pull", {{"space", id}});   // lines below carry "pull{space=...}:"
//
// Nothing is written before start_logging has set the process's log up.
// The filter is checked before anything is formatted; a field whose value
// is costly to compute is guarded with enabled().

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ostravane_log {

// From the most verbose to the most severe.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

// A field's value: text (written quoted, with escapes) or a number or bool
// (written in display form). Text is viewed, not copied: the value lives as
// long as the call's full expression.
class Value {
 public:
  enum class Kind : std::uint8_t { text, signed_integer, unsigned_integer, boolean, floating };

  Value(std::string_view text) noexcept : kind_(Kind::text), text_(text) {}
  Value(const char* text) noexcept : Value(std::string_view(text)) {}
  Value(const std::string& text) noexcept : Value(std::string_view(text)) {}
  Value(bool b) noexcept : kind_(Kind::boolean), b_(b) {}
  Value(double d) noexcept : kind_(Kind::floating), d_(d) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
           !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
      Value(T v)
  noexcept {
    if constexpr (std::signed_integral<T>) {
      kind_ = Kind::signed_integer;
      i_ = v;
    } else {
      kind_ = Kind::unsigned_integer;
      u_ = v;
    }
  }

  Kind kind() const noexcept { return kind_; }
  std::string_view text() const noexcept { return text_; }
  std::int64_t signed_integer() const noexcept { return i_; }
  std::uint64_t unsigned_integer() const noexcept { return u_; }
  bool boolean() const noexcept { return b_; }
  double floating() const noexcept { return d_; }

 private:
  Kind kind_;
  union {
    std::string_view text_;
    std::int64_t i_;
    std::uint64_t u_;
    bool b_;
    double d_;
  };
};

struct Field {
  std::string_view name;
  Value value;
};
using Fields = std::initializer_list<Field>;

// Whether an event of this level and target would be written. False before
// the log is set up and after a set-up that could not open the file.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one line when the filter lets the event through. Never throws:
// an event that cannot be written is lost.
void log(Level level, std::string_view target, std::string_view message,
         Fields fields = {}) noexcept;

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  log(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  log(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  log(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  log(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  log(Level::error, target, message, fields);
}

// A span of the calling thread, from construction to destruction: every
// line the thread writes meanwhile begins with it (after the spans opened
// before it). Spans belong to one thread; do not keep one open across a
// co_await, whose continuation may run on another thread.
class Span {
 public:
  explicit Span(std::string_view name, Fields fields = {}) noexcept;
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::size_t restore_;  // the thread's span prefix length before this span; npos: not recorded
};

// Sets up the process's log, once: the file `<dir>/<name>.log` (the folder
// made when missing), the filter from `filter` ("info" when absent), and the
// line "logging started" with the core's version. Every later call does
// nothing with its arguments. Gives the path of the first call, as UTF-8
// text (bytes that are not UTF-8 become U+FFFD). When the file cannot be
// opened the process writes no log, and later calls try nothing.
std::string start_logging(std::string_view dir, std::string_view name,
                          std::optional<std::string_view> filter);

}  // namespace ostravane_log
