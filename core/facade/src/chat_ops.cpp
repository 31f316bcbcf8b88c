// The AI chat turn, streamed event by event to the host's listener, and
// the list of models the service's AI offers.
//
// A turn's reply may run for minutes: its request has no total time limit.
// Instead the API client's request limit bounds the wait for the reply's
// head and every silence between two pieces of it (one watch for the whole
// reply, not a timer per piece), and one unfinished event may hold at most
// EventStream::kMaxPending bytes. The conversation and the events' contents
// are the person's: nothing of them is logged.

#include <atomic>
#include <limits>
#include <variant>

#include "ops.hpp"
#include "ostravane_apiclient/ai.hpp"
#include "ostravane_core/event_stream.hpp"
#include "ostravane_core/guard.hpp"
#include "ostravane_runtime/select.hpp"

namespace ostravane_core {

using namespace detail;
using ostravane_http::Response;
using ostravane_types::CoreError;
using ostravane_types::Result;

namespace {

std::string silent_for(std::chrono::milliseconds limit) {
  return "operation timed out after " + std::to_string(limit.count()) +
         " ms without data from the service";
}

bool blank_text(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// `work`, failed with the network kind when `limit` passes first; no limit
// when it is 0.
template <class T>
asio::awaitable<Result<T>> within(ostravane_runtime::Clock& clock, std::chrono::milliseconds limit,
                                  asio::awaitable<Result<T>> work) {
  if (limit.count() <= 0) {
    auto done = co_await std::move(work);
    co_return done;
  }
  auto done = co_await ostravane_runtime::timeout(clock, limit, std::move(work));
  if (!done) co_return std::unexpected(CoreError::network(silent_for(limit)));
  co_return std::move(*done);
}

// How a reply's reading ends: with the reader's outcome, or silence.
struct ReadEnded {
  Outcome<void> outcome;
};
struct WentSilent {};
using ReadEnding = std::variant<ReadEnded, WentSilent>;

// When the reader began waiting for the next piece, as clock ticks; none
// while it works on the last one.
struct Waiting {
  static constexpr auto kNot = std::numeric_limits<ostravane_runtime::Clock::duration::rep>::min();
  std::atomic<ostravane_runtime::Clock::duration::rep> since{kNot};

  void begin(const ostravane_runtime::Clock& clock) {
    since.store(clock.now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  void end() { since.store(kNot, std::memory_order_relaxed); }
};

// Reads the reply's pieces into the event reader and hands each complete
// event to the listener, until the reply ends.
asio::awaitable<ReadEnding> read_events(Response& response, ChatListener& listener,
                                        const ostravane_runtime::Clock& clock, Waiting& waiting) {
  EventStream stream;
  for (;;) {
    waiting.begin(clock);
    auto chunk = co_await response.next_chunk();
    waiting.end();
    if (!chunk) {
      co_return ReadEnded{failed(ostravane_http::transport_failure(chunk.error()))};
    }
    // The end of the reply ends the turn; an unfinished last event is
    // dropped. A "done" event does not end it: only the reply's end does.
    if (!*chunk) break;
    stream.push(std::move(**chunk));
    while (auto event = stream.next()) listener.on_event(event->name, event->data);
    if (stream.pending() > EventStream::kMaxPending) {
      co_return ReadEnded{failed(CoreError::network("chat event longer than " +
                                                    std::to_string(EventStream::kMaxPending >> 20) +
                                                    " MiB without an end"))};
    }
  }
  co_return ReadEnded{Outcome<void>{}};
}

// Ends once one wait of the reader has lasted `limit`. It wakes at most
// once per `limit` (and at the deadline of the wait in progress), rather
// than arming a timer for every piece.
asio::awaitable<ReadEnding> watch_silence(ostravane_runtime::Clock& clock,
                                          std::chrono::milliseconds limit, const Waiting& waiting) {
  using Clock = ostravane_runtime::Clock;
  for (;;) {
    const auto since = waiting.since.load(std::memory_order_relaxed);
    if (since == Waiting::kNot) {
      co_await clock.sleep(limit);
      continue;
    }
    const Clock::time_point deadline = Clock::time_point(Clock::duration(since)) + limit;
    if (clock.now() >= deadline) co_return WentSilent{};
    co_await clock.sleep_until(deadline);
  }
}

asio::awaitable<Outcome<void>> ai_chat_body(ApiClient api, nlohmann::json body,
                                            std::shared_ptr<ostravane_ffi::FfiChatListener> host) {
  ChatListener listener(std::move(host));
  auto& clock = api.runtime().clock();
  const auto limit = api.request_timeout();
  auto sending = ostravane_apiclient::ai_chat(api, std::move(body));
  auto response = co_await within<Response>(clock, limit, std::move(sending));
  if (!response) co_return failed(response.error());

  Waiting waiting;
  if (limit.count() <= 0) {
    auto ended = co_await read_events(*response, listener, clock, waiting);
    co_return std::move(std::get<ReadEnded>(ended).outcome);
  }
  auto reading = read_events(*response, listener, clock, waiting);
  auto watching = watch_silence(clock, limit, waiting);
  auto ended =
      co_await ostravane_runtime::select<ReadEnding>(0, std::move(reading), std::move(watching));
  if (std::holds_alternative<WentSilent>(ended.front())) {
    co_return failed(CoreError::network(silent_for(limit)));
  }
  co_return std::move(std::get<ReadEnded>(ended.front()).outcome);
}

std::string string_or_empty(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool is_true(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Read loosely: no key is required, odd values read as empty or false.
FfiAiModels ai_models_of(const nlohmann::json& answer) {
  FfiAiModels out;
  if (!answer.is_object()) return out;
  out.enabled = is_true(answer, "enabled");
  auto items = answer.find("items");
  if (items == answer.end() || !items->is_array()) return out;
  for (const auto& item : *items) {
    FfiAiModel model;
    if (item.is_object()) {
      model.id = string_or_empty(item, "id");
      model.name = string_or_empty(item, "name");
      model.provider = string_or_empty(item, "provider");
      model.is_default = is_true(item, "default");
    }
    out.items.push_back(std::move(model));
  }
  return out;
}

asio::awaitable<Outcome<FfiAiModels>> ai_models_body(ApiClient api) {
  auto answer = co_await ostravane_apiclient::ai_models(std::move(api));
  if (!answer) co_return failed(answer.error());
  co_return ai_models_of(*answer);
}

}  // namespace

Call<void> OstravaneCore::ai_chat(std::optional<std::string> model,
                                  std::vector<FfiChatMessage> messages,
                                  std::optional<std::string> system,
                                  std::shared_ptr<ostravane_ffi::FfiChatListener> listener,
                                  std::shared_ptr<FfiCancel> cancel) {
  nlohmann::json body = nlohmann::json::object();
  body["messages"] = chat_messages(messages);
  if (model && !model->empty()) body["model"] = std::move(*model);
  // Judged trimmed, sent as given.
  if (system && !blank_text(*system)) body["system"] = std::move(*system);
  return spawn_guarded<void>(*runtime_, ai_chat_body(api_, std::move(body), std::move(listener)),
                             cancel);
}

Call<FfiAiModels> OstravaneCore::ai_models() {
  return spawn_call<FfiAiModels>(*runtime_, ai_models_body(api_));
}

}  // namespace ostravane_core
