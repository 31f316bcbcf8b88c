// Share links.

#include "ops.hpp"
#include "ostravane_apiclient/shares.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// The service is asked for all shares of the space, and both filters run here on its answer.
// Revoked ones are dropped first, then those of other nodes. With five shares, two of them revoked
// and one of the other three on the given node, the result has one entry; without a node it has
// three.
asio::awaitable<Outcome<std::vector<FfiShare>>> shares_body(ApiClient api, std::string space_text,
                                                            std::optional<std::string> node) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto listed = co_await ostravane_apiclient::shares(std::move(api), *space);
  if (!listed) co_return failed(listed.error());
  std::vector<FfiShare> out;
  for (const auto& share : *listed) {
    if (share.revoked) continue;
    // The filter is the host's text, compared whole: a malformed id matches
    // nothing.
    if (node && share.node_id.str() != *node) continue;
    out.push_back(convert::share(share));
  }
  co_return out;
}

// The one body of the three link entry points.
asio::awaitable<Outcome<FfiShareLink>> create_link_body(ApiClient api, std::string space_text,
                                                        std::string node_text,
                                                        FfiLinkOptions options) {
  // Both ids are parsed before the request, so a malformed one ends the call with no link made.
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  // Upload and comment rights are independent: allow_upload picks the mode, while review only sets
  // can_comment. Both set gives an upload link that also takes comments; neither gives a plain
  // view link.
  model::CreateShareRequest request{
      .node_id = *node,
      .mode = options.allow_upload ? model::ShareMode::upload : model::ShareMode::view,
      .can_comment = options.review,
      .no_download = options.no_download};
  // An empty password counts as none: the field is then left unset instead of asking for a link
  // protected by "".
  if (options.password && !options.password->empty()) request.password = options.password;
  auto made =
      co_await ostravane_apiclient::create_share(std::move(api), *space, std::move(request));
  if (!made) co_return failed(made.error());
  co_return convert::share_link(*made);
}

asio::awaitable<Outcome<void>> revoke_share_body(ApiClient api, std::string space_text,
                                                 std::string share_text) {
  // The share id is parsed first, so when both ids are malformed the error is the share's.
  OSTRAVANE_CO_TRY(share, shid(share_text));
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto revoked = co_await ostravane_apiclient::revoke_share(std::move(api), *space, *share);
  if (!revoked) co_return failed(revoked.error());
  co_return Outcome<void>{};
}

}  // namespace

Call<std::vector<FfiShare>> OstravaneCore::shares(std::string space_id,
                                                  std::optional<std::string> node_id) {
  return spawn_call<std::vector<FfiShare>>(
      *runtime_, shares_body(api_, std::move(space_id), std::move(node_id)));
}

Call<FfiShareLink> OstravaneCore::create_link(std::string space_id, std::string node_id,
                                              FfiLinkOptions options) {
  return spawn_call<FfiShareLink>(
      *runtime_,
      create_link_body(api_, std::move(space_id), std::move(node_id), std::move(options)));
}

// A view link with comments allowed and downloads left on. It goes through create_link, so id
// parsing and the empty password rule are the same for each kind of link.
Call<FfiShareLink> OstravaneCore::create_review_link(std::string space_id, std::string node_id,
                                                     std::optional<std::string> password) {
  return create_link(std::move(space_id), std::move(node_id),
                     FfiLinkOptions{.allow_upload = false,
                                    .review = true,
                                    .no_download = false,
                                    .password = std::move(password)});
}

// Comments are off and downloads on whatever the arguments; only the mode follows allow_upload. A
// host that needs another mix calls create_link with its own options.
Call<FfiShareLink> OstravaneCore::create_share_link(std::string space_id, std::string node_id,
                                                    bool allow_upload,
                                                    std::optional<std::string> password) {
  return create_link(std::move(space_id), std::move(node_id),
                     FfiLinkOptions{.allow_upload = allow_upload,
                                    .review = false,
                                    .no_download = false,
                                    .password = std::move(password)});
}

Call<void> OstravaneCore::revoke_share(std::string space_id, std::string share_id) {
  return spawn_call<void>(*runtime_,
                          revoke_share_body(api_, std::move(space_id), std::move(share_id)));
}

}  // namespace ostravane_core
