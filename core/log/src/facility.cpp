// The process's receiver of events: the filter, then spdlog's logger, our
// line formatter and a sink over LogWriter.
#include "facility.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "text.hpp"

namespace ostravane_log {
namespace {

static_assert(static_cast<int>(Level::trace) == spdlog::level::trace &&
              static_cast<int>(Level::debug) == spdlog::level::debug &&
              static_cast<int>(Level::info) == spdlog::level::info &&
              static_cast<int>(Level::warn) == spdlog::level::warn &&
              static_cast<int>(Level::error) == spdlog::level::err);

// `2026-01-02T03:04:05.678901Z  INFO ` and the payload, which holds the
// spans, the target, the message and the fields.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(msg.time.time_since_epoch()).count();
    auto secs = us / 1'000'000;
    auto micros = us % 1'000'000;
    if (micros < 0) {
      micros += 1'000'000;
      secs -= 1;
    }
    // The date and time to the second change once a second: each thread
    // keeps the last it wrote.
    thread_local std::int64_t cached_secs = std::numeric_limits<std::int64_t>::min();
    thread_local char cached[32];
    thread_local int cached_len = 0;
    if (secs != cached_secs) {
      std::time_t t = static_cast<std::time_t>(secs);
      std::tm tm{};
      gmtime_r(&t, &tm);
      cached_len =
          std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      cached_secs = secs;
    }
    char tail[] = "000000Z ";
    for (int i = 5; i >= 0; --i) {
      tail[i] = static_cast<char>('0' + micros % 10);
      micros /= 10;
    }
    static constexpr std::string_view levels[] = {"TRACE ", "DEBUG ", " INFO ", " WARN ", "ERROR "};
    auto level = levels[static_cast<int>(msg.level) < 5 ? static_cast<int>(msg.level) : 4];
    dest.append(cached, cached + cached_len);
    dest.append(tail, tail + 8);
    dest.append(level.data(), level.data() + level.size());
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// Hands each line to the LogWriter, whose own mutex orders the writes, so
// the sink needs none: lines are formatted in parallel.
class WriterSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit WriterSink(std::shared_ptr<LogWriter> writer)
      : base_sink(std::make_unique<LineFormatter>()), writer_(std::move(writer)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    thread_local spdlog::memory_buf_t line;
    line.clear();
    formatter_->format(msg, line);
    // A line the file does not take is lost; nothing else is to be done.
    (void)writer_->write_all({line.data(), line.size()});
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogWriter> writer_;
};

struct Receiver {
  Filter filter;
  int most_verbose;  // no event below this level passes; above error when none does
  std::shared_ptr<spdlog::logger> logger;
};

// Set once and never freed, so that a thread still logging while the
// process exits finds it whole.
std::atomic<const Receiver*> receiver{nullptr};

// The spans the thread has open, as they begin its lines: "outer{a=1}:inner:".
thread_local std::string spans;

}  // namespace

namespace detail {

bool install(std::shared_ptr<LogWriter> writer, Filter filter) {
  if (receiver.load(std::memory_order_acquire) != nullptr) return false;
  auto logger = std::make_shared<spdlog::logger>("ostravane",
                                                 std::make_shared<WriterSink>(std::move(writer)));
  logger->set_level(spdlog::level::trace);  // the filter has decided before
  logger->set_error_handler([](const std::string&) {});
  auto most = filter.most_verbose();
  int most_verbose = most ? static_cast<int>(*most) : static_cast<int>(Level::error) + 1;
  auto* fresh = new Receiver{std::move(filter), most_verbose, std::move(logger)};
  const Receiver* none = nullptr;
  if (!receiver.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return false;
  }
  return true;
}

}  // namespace detail

bool enabled(Level level, std::string_view target) noexcept {
  const Receiver* r = receiver.load(std::memory_order_acquire);
  return r != nullptr && static_cast<int>(level) >= r->most_verbose &&
         r->filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  if (!enabled(level, target)) return;
  const Receiver* r = receiver.load(std::memory_order_acquire);
  try {
    thread_local detail::Buffer payload;
    payload.clear();
    if (!spans.empty()) {
      detail::put(payload, spans);
      payload.push_back(' ');
    }
    detail::put(payload, target);
    detail::put(payload, ": ");
    detail::append_escaped(payload, message, false);
    detail::append_fields(payload, fields);
    r->logger->log(spdlog::source_loc{}, static_cast<spdlog::level::level_enum>(level),
                   spdlog::string_view_t(payload.data(), payload.size()));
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
