#pragma once
// What the provider roads' suites share: the test's thread as the main
// thread, the providers' double and the MCP double on loopback (each on a
// ServiceDouble of its own), and a run on a turn's worker through off_main,
// as the dispatch runs the loops.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/http_client.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/mcp_routes.hpp"
#include "ostravane_testing/provider_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "recording_sink.hpp"

namespace ostravane_app::testing {

class ProviderTest : public AskMainThread {
 public:
  enum class Road { anthropic, openai };

 protected:
  using json = nlohmann::json;
  using Routes = ostravane_testing::ProviderRoutes;

  ostravane_testing::ServiceDouble service;  // the provider
  Routes provider{service};
  ostravane_testing::ServiceDouble ostravane;  // the MCP endpoint
  ostravane_testing::ApiRoutes api{ostravane};
  ostravane_testing::AuthRoutes auth{ostravane, api};
  ostravane_testing::McpRoutes mcp{ostravane, auth};
  ostravane_testing::AuthRoutes::Derived bearer = auth.derive(std::nullopt);
  ostravane_platform::HttpClient http;

  QUrl base(const std::string& path = {}) const {
    return QUrl(QString::fromStdString(service.base_url() + path));
  }
  AskAccess access() const {
    return AskAccess{.mcp_url = QUrl(QString::fromStdString(ostravane.base_url() + "/mcp")),
                     .token = bearer.secret,
                     .scope = {}};
  }

  // Runs `work` on a turn's worker and gives what it returned.
  template <class Work>
  std::invoke_result_t<Work&> on_worker(Work work) {
    using T = std::invoke_result_t<Work&>;
    std::optional<T> out;
    spawn_main(*main_, [](Work w, std::optional<T>& out) -> boost::asio::awaitable<void> {
      out.emplace(co_await off_main(std::move(w)));
    }(std::move(work), out));
    if (!ostravane_testing::pump_until([&] { return out.has_value(); })) {
      ADD_FAILURE() << "the worker did not end";
      return T{};
    }
    return std::move(*out);
  }

  // One turn of `road` with model `model`, a fresh MCP client and the
  // question "Where is the logo?".
  AskResult<void> turn(Road road, const RecordingSink& sink, const std::string& model = "m",
                       QUrl at = {}) {
    if (at.isEmpty()) at = road == Road::anthropic ? base() : base("/v1");
    return on_worker([road, model, at, access = access(), sink = sink.sink(),
                      cancel = sink.cancel()]() -> AskResult<void> {
      AskMCP client(access);
      const std::vector<AskTurnMessage> messages = {{"user", "Where is the logo?"}};
      if (road == Road::anthropic) {
        return AskEngine::run_anthropic(at, "sk-test", model, "You help.", messages, client,
                                        *cancel, sink);
      }
      return AskEngine::run_openai_compatible(at, "sk-test", model, "You help.", messages, client,
                                              *cancel, sink);
    });
  }

  // The MCP tool calls made, as {"name","arguments"}.
  std::vector<json> tool_calls() const {
    std::vector<json> out;
    for (const auto& c : mcp.calls()) {
      if (c.body.value("method", json()) == "tools/call") out.push_back(c.body["params"]);
    }
    return out;
  }
};

inline std::string error_of(const AskResult<void>& result) {
  return result ? std::string("(no error)") : shown_text(result.error());
}

// An event as one line, for comparing a run's events.
inline std::string describe(const AskEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AskEvent::Text>) {
          return "text " + e.text;
        } else if constexpr (std::is_same_v<E, AskEvent::ToolStarted>) {
          return "started " + e.id + " " + e.name + " " + e.summary;
        } else if constexpr (std::is_same_v<E, AskEvent::ToolFinished>) {
          return std::string("finished ") + e.id + (e.ok ? " ok" : " failed") +
                 (e.summary.empty() ? "" : " " + e.summary);
        } else {
          return "failed " + e.text;
        }
      },
      event.value);
}

inline std::vector<std::string> described(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.entries()) out.push_back(describe(e.event));
  return out;
}

}  // namespace ostravane_app::testing
