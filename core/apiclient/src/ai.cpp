/*
 * Starts AI chats as streamed requests, whose successful response is returned with its body
 * unread, and fetches the model list as plain JSON.
 */
#include "ostravane_apiclient/ai.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<Response>> ai_chat(ApiClient api, nlohmann::json body) {
  return api.send_streamed(Method::Post, "/v1/ai/chat", std::move(body));
}

asio::awaitable<Result<nlohmann::json>> ai_models(ApiClient api) {
  return api.send_json<nlohmann::json>(Method::Get, "/v1/ai/models");
}

}  // namespace ostravane_apiclient
