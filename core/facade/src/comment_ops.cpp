// Review comments: a file's threads as one flat list, new comments and
// replies, and resolving a thread.

#include "ops.hpp"
#include "ostravane_apiclient/comments.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_types/model/comment.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// Both ids are parsed before the request, the space first, so two bad ids report the space's
// error.
asio::awaitable<Outcome<std::vector<FfiComment>>> comments_body(ApiClient api,
                                                                std::string space_text,
                                                                std::string node_text,
                                                                bool include_resolved) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  // The client hands back the answer as text, not as records, because flatten_answer does its own
  // parsing to cope with very deep threads.
  auto text =
      co_await ostravane_apiclient::comments(std::move(api), *space, *node, include_resolved);
  if (!text) co_return failed(text.error());
  // A thread A with replies B and D, where B has a reply C, comes out as A, B, C, D.
  auto flat = flatten_answer(*text, true);
  if (!flat) co_return failed(flat.error());
  co_return std::move(*flat);
}

asio::awaitable<Outcome<FfiComment>> add_comment_body(ApiClient api, std::string space_text,
                                                      std::string node_text, std::string body,
                                                      std::optional<std::uint64_t> at_ms,
                                                      std::optional<std::string> parent_id) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  // The body, time and parent id pass on as given; unlike the space and node ids, the parent id is
  // not parsed here.
  model::CommentRequest request{
      .body = std::move(body), .at_ms = at_ms, .parent_id = std::move(parent_id)};
  auto text =
      co_await ostravane_apiclient::add_comment(std::move(api), *space, *node, std::move(request));
  if (!text) co_return failed(text.error());
  // The comment itself; replies the answer might carry are not the host's.
  auto flat = flatten_answer(*text, false);
  // The service has already answered the request by now, so an error here does not prove that no
  // comment was added.
  if (!flat) co_return failed(flat.error());
  // `flatten` appends a comment before its replies, so the first entry is the new comment. Reading
  // one comment yields at least that entry, which is what makes `front` valid; a change to that
  // order would return a reply instead.
  co_return std::move(flat->front());
}

asio::awaitable<Outcome<void>> resolve_comment_body(ApiClient api, std::string space_text,
                                                    std::string comment_id, bool resolved) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  // The flag is sent as given, so one body both resolves a thread and opens it again.
  model::CommentPatch patch{.resolved = resolved};
  auto text = co_await ostravane_apiclient::patch_comment(std::move(api), *space,
                                                          std::move(comment_id), patch);
  if (!text) co_return failed(text.error());
  // The answer must be the comment, although nothing of it is used.
  auto flat = flatten_answer(*text, false);
  // As with adding, an unreadable answer fails the call even though the change may already have
  // taken effect.
  if (!flat) co_return failed(flat.error());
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
  return spawn_call<FfiComment>(
      *runtime_, add_comment_body(api_, std::move(space_id), std::move(node_id), std::move(body),
                                  at_ms, std::move(parent_id)));
}

// No node id is needed: the space and comment ids alone address the thread.
Call<void> OstravaneCore::resolve_comment(std::string space_id, std::string comment_id,
                                          bool resolved) {
  return spawn_call<void>(
      *runtime_, resolve_comment_body(api_, std::move(space_id), std::move(comment_id), resolved));
}

}  // namespace ostravane_core
