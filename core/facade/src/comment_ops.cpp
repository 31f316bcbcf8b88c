// Review comments: a file's threads as one flat list, new comments and
// replies, and resolving a thread.

#include "ops.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_types/model/comment.hpp"
#include "teamwork.hpp"

namespace ostravane_core {

using namespace detail;

namespace detail {

asio::awaitable<ostravane_types::Result<std::string>> send_for_text(
    ApiClient api, ostravane_apiclient::Method method, std::string path,
    std::optional<nlohmann::json> body) {
  auto response = co_await api.send(method, std::move(path), std::move(body));
  if (!response) co_return std::unexpected(response.error());
  auto text = co_await response->bytes();
  co_return text;
}

}  // namespace detail

namespace {

using ostravane_apiclient::Method;

asio::awaitable<Outcome<std::vector<FfiComment>>> comments_body(ApiClient api,
                                                                std::string space_text,
                                                                std::string node_text,
                                                                bool include_resolved) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto node = nid(node_text);
  if (!node) co_return std::unexpected(node.error());
  std::string path = space_path(*space) + "/nodes/" + node->str() + "/comments";
  if (include_resolved) path += "?resolved=1";
  auto text = co_await send_for_text(std::move(api), Method::Get, std::move(path));
  if (!text) co_return failed<std::vector<FfiComment>>(text.error());
  auto flat = flatten_answer(*text, true);
  if (!flat) co_return failed<std::vector<FfiComment>>(flat.error());
  co_return std::move(*flat);
}

asio::awaitable<Outcome<FfiComment>> add_comment_body(ApiClient api, std::string space_text,
                                                      std::string node_text, std::string body,
                                                      std::optional<std::uint64_t> at_ms,
                                                      std::optional<std::string> parent_id) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto node = nid(node_text);
  if (!node) co_return std::unexpected(node.error());
  model::CommentRequest request{
      .body = std::move(body), .at_ms = at_ms, .parent_id = std::move(parent_id)};
  std::string path = space_path(*space) + "/nodes/" + node->str() + "/comments";
  nlohmann::json sent = ostravane_types::json::to_value(request);
  auto text = co_await send_for_text(std::move(api), Method::Post, std::move(path), std::move(sent));
  if (!text) co_return failed<FfiComment>(text.error());
  // The comment itself; replies the answer might carry are not the host's.
  auto flat = flatten_answer(*text, false);
  if (!flat) co_return failed<FfiComment>(flat.error());
  co_return std::move(flat->front());
}

asio::awaitable<Outcome<void>> resolve_comment_body(ApiClient api, std::string space_text,
                                                    std::string comment_id, bool resolved) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  model::CommentPatch patch{.resolved = resolved};
  std::string path = space_path(*space) + "/comments/" + segment(comment_id);
  nlohmann::json sent = ostravane_types::json::to_value(patch);
  auto text =
      co_await send_for_text(std::move(api), Method::Patch, std::move(path), std::move(sent));
  if (!text) co_return failed<void>(text.error());
  // The answer must be the comment, although nothing of it is used.
  auto flat = flatten_answer(*text, false);
  if (!flat) co_return failed<void>(flat.error());
  co_return Outcome<void>{};
}

}  // namespace

Call<std::vector<FfiComment>> OstravaneCore::comments(std::string space_id, std::string node_id,
                                                      bool include_resolved) {
  return spawn_call<std::vector<FfiComment>>(
      *runtime_, comments_body(api_, std::move(space_id), std::move(node_id), include_resolved));
}

Call<FfiComment> OstravaneCore::add_comment(std::string space_id, std::string node_id,
                                            std::string body, std::optional<std::uint64_t> at_ms,
                                            std::optional<std::string> parent_id) {
  return spawn_call<FfiComment>(*runtime_,
                                add_comment_body(api_, std::move(space_id), std::move(node_id),
                                                 std::move(body), at_ms, std::move(parent_id)));
}

Call<void> OstravaneCore::resolve_comment(std::string space_id, std::string comment_id,
                                          bool resolved) {
  return spawn_call<void>(
      *runtime_, resolve_comment_body(api_, std::move(space_id), std::move(comment_id), resolved));
}

}  // namespace ostravane_core
