#pragma once
// The service's AI and diagnostics routes on a ServiceDouble, beside
// ApiRoutes (bearer checked):
//
//   POST /v1/ai/chat             {"messages": [...], ...}: the scripted
//                                text/event-stream reply
//   GET  /v1/ai/models           the scripted answer (two models, enabled,
//                                until set)
//   POST /v1/diagnostics/reports any JSON object: 204, kept for reading
//
// A chat reply is any Reply: its parts give the chunks, each flushed on its
// own behind its gate and delay; `endless` repeats them without end, and
// Drop::AfterParts breaks the connection mid-stream.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class AiRoutes {
 public:
  AiRoutes(ServiceDouble& service, ApiRoutes& routes);

  // An event stream sent as these chunks, chunked, in order.
  static Reply stream(std::vector<std::string> chunks);
  // `bytes` cut into chunks of `size` bytes (the last may be shorter).
  static Reply stream_split(std::string_view bytes, std::size_t size);

  // The reply of the chat turns from now on.
  void set_chat(Reply reply);
  void set_models(Reply reply);
  // The bodies received, in order.
  std::vector<nlohmann::json> chat_bodies() const;
  std::vector<nlohmann::json> reports() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
