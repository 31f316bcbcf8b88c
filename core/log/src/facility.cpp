// The process's receiver of events: the filter, then each line put
// together in one buffer of the calling thread and handed to LogWriter as
// one write.
#include "facility.hpp"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "text.hpp"

namespace ostravane_log {
namespace {

struct Receiver {
  Filter filter;
  int most_verbose;  // no event below this level passes; above error when none does
  std::shared_ptr<LogWriter> writer;
};

// Set once and never freed, so that a thread still logging while the
// process exits finds it whole.
std::atomic<const Receiver*> receiver{nullptr};

// The spans the thread has open, as they begin its lines: "outer{a=1}:inner:".
thread_local std::string spans;

// What a thread keeps between its lines: the line being put together, and
// the date and time to the second of its last line, which change once a
// second.
struct LineState {
  detail::Buffer line;
  std::int64_t secs = std::numeric_limits<std::int64_t>::min();
  char stamp[32];  // "2026-01-02T03:04:05."
  std::size_t stamp_len = 0;
};
thread_local LineState line_state;

// `2026-01-02T03:04:05.678901Z  INFO `: the time of the event in UTC, to
// the microsecond, and the level in five columns.
[[gnu::hot]] void put_head(LineState& state, Level level) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t secs = now.tv_sec;
  auto micros = static_cast<unsigned>(now.tv_nsec / 1000);
  if (secs != state.secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    int n = std::snprintf(state.stamp, sizeof state.stamp, "%04d-%02d-%02dT%02d:%02d:%02d.",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
    state.stamp_len = n > 0 ? static_cast<std::size_t>(n) : 0;
    state.secs = secs;
  }
  static constexpr std::string_view levels[] = {"TRACE ", "DEBUG ", " INFO ", " WARN ", "ERROR "};
  const auto index = static_cast<unsigned>(level);
  const std::string_view name = levels[index < 5 ? index : 4];
  char tail[16] = "000000Z ";
  for (int i = 5; i >= 0; --i) {
    tail[i] = static_cast<char>('0' + micros % 10);
    micros /= 10;
  }
  std::memcpy(tail + 8, name.data(), name.size());
  state.line.append(state.stamp, state.stamp + state.stamp_len);
  state.line.append(tail, tail + 8 + name.size());
}

}  // namespace

namespace detail {

bool install(std::shared_ptr<LogWriter> writer, Filter filter) {
  if (receiver.load(std::memory_order_acquire) != nullptr) return false;
  auto most = filter.most_verbose();
  int most_verbose = most ? static_cast<int>(*most) : static_cast<int>(Level::error) + 1;
  auto* fresh = new Receiver{std::move(filter), most_verbose, std::move(writer)};
  const Receiver* none = nullptr;
  if (!receiver.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return false;
  }
  return true;
}

}  // namespace detail

[[gnu::hot]] bool enabled(Level level, std::string_view target) noexcept {
  const Receiver* r = receiver.load(std::memory_order_acquire);
  return r != nullptr && static_cast<int>(level) >= r->most_verbose &&
         r->filter.enabled(level, target);
}

// The functions each written line runs through are marked hot, which puts
// them together in the binary: every line follows a write(2), after which
// the processor's caches and address translations are cold, and a line that
// touches fewer code pages costs measurably less (bench/README.md).
[[gnu::hot]] void log(Level level, std::string_view target, std::string_view message,
                      Fields fields) noexcept {
  if (!enabled(level, target)) return;
  const Receiver* r = receiver.load(std::memory_order_acquire);
  try {
    LineState& state = line_state;
    detail::Buffer& line = state.line;
    line.clear();
    put_head(state, level);
    if (!spans.empty()) {
      detail::put(line, spans);
      line.push_back(' ');
    }
    detail::put(line, target);
    detail::put(line, ": ");
    detail::append_escaped(line, message, false);
    detail::append_fields(line, fields);
    line.push_back('\n');
    // A line the file does not take is lost; nothing else is to be done.
    (void)r->writer->write_all({line.data(), line.size()});
  } catch (...) {
    // Out of memory while formatting: the event is lost.
  }
}

Span::Span(std::string_view name, Fields fields) noexcept : restore_(std::string::npos) {
  if (receiver.load(std::memory_order_acquire) == nullptr) return;
  std::size_t before = spans.size();
  try {
    detail::Buffer listed;  // " a=1 b=2"
    detail::append_fields(listed, fields);
    spans.append(name);
    if (listed.size() != 0) {
      spans += '{';
      spans.append(listed.data() + 1, listed.size() - 1);
      spans += '}';
    }
    spans += ':';
    restore_ = before;
  } catch (...) {
    spans.resize(before);
  }
}

Span::~Span() {
  if (restore_ != std::string::npos) spans.resize(restore_);
}

}  // namespace ostravane_log
