// Previews and renditions: streaming URLs for players, the service's
// preview progress, renditions uploaded from this Mac and the next files'
// thumbnails fetched ahead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ops.hpp"
#include "ostravane_apiclient/media.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_sync/chunk_file.hpp"
#include "ostravane_sync/content_files.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/media.hpp"

namespace ostravane_core {

using namespace detail;
using ostravane_types::CoreError;
using Kind = ostravane_types::CoreError::Kind;
namespace fs = std::filesystem;

namespace {

// The kinds a player may stream, in the order they are asked for: the
// proxy, its opening seconds, then the whole content.
struct StreamAttempt {
  std::optional<std::string> rendition;
  bool proxy;
  bool partial;
};

// "{base}/files/{version}?t={ticket}", the base without trailing "/". The
// ticket is form-encoded, as the chunk URLs carry it: a ticket is the
// service's text, and one holding "+", "&", "#" or a space would otherwise
// make a URL that no player can fetch, or that the gateway reads as another
// ticket. A ticket of URL-safe characters goes through unchanged.
std::string stream_url(std::string_view base, const id::VersionId& version,
                       const std::string& ticket) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += "/files/";
  url += version.str();
  url += "?t=";
  url += ostravane_apiclient::urlencode(ticket);
  return url;
}

asio::awaitable<Outcome<std::optional<FfiPreview>>> preview_stream_body(
    std::shared_ptr<SyncEngine> engine, std::string space_text, std::string node_text,
    std::optional<std::string> version_text) {
  using Out = std::optional<FfiPreview>;
  std::optional<id::VersionId> given;
  if (version_text) {
    OSTRAVANE_CO_TRY(version, vid(*version_text));
    given = std::move(*version);
  }
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));

  // A given version is streamed as it is: the node is not looked up.
  if (!given) {
    auto held = engine->node(*node);
    if (!held) co_return failed(held.error());
    if (!*held || !(*held)->head_version_id) co_return Out();
    given = *(*held)->head_version_id;
  }
  const id::VersionId version = std::move(*given);

  const StreamAttempt attempts[] = {
      {"proxy", true, false}, {"proxy_start", true, true}, {std::nullopt, false, false}};
  for (const auto& attempt : attempts) {
    auto ask = ostravane_apiclient::download_ticket(engine->api(), *space, version,
                                                    attempt.rendition, true);
    auto ticket = co_await std::move(ask);
    if (!ticket) {
      const bool last = !attempt.rendition;
      if (ticket.error().kind() == Kind::NotFound && !last) continue;
      co_return failed(ticket.error());
    }
    co_return Out(FfiPreview{.url = stream_url(ticket->blockgw_url, version, ticket->ticket),
                             .proxy = attempt.proxy,
                             .partial = attempt.partial,
                             .size = ticket->manifest.size,
                             .expires_at_ms = ms(ticket->expires_at),
                             .version_id = version.str()});
  }
  co_return Out();  // not reached: the last attempt answers either way
}

FfiPreviewStatus preview_status_record(const model::MediaStatus& status) {
  return FfiPreviewStatus{.state = status.state,
                          .stage = status.stage,
                          .progress = status.progress,
                          .eta_s = status.eta_s,
                          .ahead = status.ahead,
                          .renditions = status.renditions,
                          .dynamic_range = status.dynamic_range(),
                          .working = status.state == "running" || status.state == "queued"};
}

asio::awaitable<Outcome<FfiPreviewStatus>> preview_status_body(ApiClient api,
                                                               std::string space_text,
                                                               std::string version_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(version, vid(version_text));
  auto ask = ostravane_apiclient::media_status(std::move(api), *space, *version);
  auto status = co_await std::move(ask);
  if (!status) co_return failed(status.error());
  co_return preview_status_record(*status);
}

// Best effort: a copy or stamp that is already gone, or cannot go, is left.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

asio::awaitable<Outcome<void>> put_rendition_body(std::shared_ptr<SyncEngine> engine,
                                                  ostravane_runtime::Runtime* rt,
                                                  std::string space_text, std::string version_text,
                                                  std::string kind, std::string file,
                                                  std::string mime) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(version, vid(version_text));
  // The kind names the local copy too: one that could not name it is
  // refused before anything is sent, so that the service never keeps a
  // rendition this call reports as failed.
  if (!ostravane_sync::valid_rendition_kind(kind)) {
    co_return failed(CoreError::invalid_request("rendition kind " + id::escape_debug(kind)));
  }

  auto chunking = ostravane_sync::chunk_file(*rt, fs::path(file));
  auto manifest = co_await std::move(chunking);
  if (!manifest) co_return failed(manifest.error());
  auto sending = engine->send_chunks(*space, *manifest, fs::path(file), std::nullopt, nullptr);
  auto sent = co_await std::move(sending);
  if (!sent) co_return failed(sent.error());

  model::PutRenditionRequest request{.manifest = std::move(*manifest), .mime = std::move(mime)};
  auto putting =
      ostravane_apiclient::put_rendition(engine->api(), *space, *version, kind, std::move(request));
  auto stored = co_await std::move(putting);
  if (!stored) co_return failed(stored.error());

  // The service holds the new rendition: the copy here is stale.
  auto local = engine->rendition_path(*version, kind);
  if (!local) co_return failed(local.error());
  const fs::path copy = *local;
  auto remove = rt->run_blocking([copy] {
    remove_quietly(copy);
    remove_quietly(ostravane_sync::stamp_path(copy));
  });
  co_await std::move(remove);
  co_return Outcome<void>{};
}

// The node ids from the host, each parsed in order; the first that is not
// one fails the call naming the text as the host gave it.
Outcome<std::vector<id::NodeId>> prefetch_ids(const std::vector<std::string>& texts) {
  std::vector<id::NodeId> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    auto parsed = id::NodeId::from_str(text);
    if (!parsed) return std::unexpected(FfiError(FfiError::Case::Invalid, "bad node id " + text));
    out.push_back(std::move(*parsed));
  }
  return out;
}

constexpr std::size_t kPrefetchNodes = 4;

asio::awaitable<Outcome<std::uint32_t>> prefetch_body(std::shared_ptr<SyncEngine> engine,
                                                      std::string space_text,
                                                      std::vector<std::string> node_texts) {
  auto nodes = prefetch_ids(node_texts);
  if (!nodes) co_return std::unexpected(nodes.error());
  OSTRAVANE_CO_TRY(space, sid(space_text));

  std::uint32_t local = 0;
  const std::size_t n = std::min(nodes->size(), kPrefetchNodes);
  for (std::size_t i = 0; i < n; ++i) {
    const id::NodeId& node = (*nodes)[i];
    std::optional<id::VersionId> head;
    auto held = engine->node(node);
    if (held && *held) {
      head = (*held)->head_version_id;
    } else {
      auto ask = ostravane_apiclient::node(engine->api(), *space, node);
      auto remote = co_await std::move(ask);
      if (!remote) continue;
      head = remote->head_version_id;
    }
    if (!head) continue;
    auto fetch = engine->rendition_file(*space, *head, "thumb");
    auto file = co_await std::move(fetch);
    if (file && *file) ++local;
  }
  co_return local;
}

}  // namespace

Call<std::optional<FfiPreview>> OstravaneCore::preview_stream(
    std::string space_id, std::string node_id, std::optional<std::string> version_id) {
  return spawn_call<std::optional<FfiPreview>>(
      *runtime_,
      preview_stream_body(engine_, std::move(space_id), std::move(node_id), std::move(version_id)));
}

Call<FfiPreviewStatus> OstravaneCore::preview_status(std::string space_id, std::string version_id) {
  return spawn_call<FfiPreviewStatus>(
      *runtime_, preview_status_body(api_, std::move(space_id), std::move(version_id)));
}

Call<void> OstravaneCore::put_rendition(std::string space_id, std::string version_id,
                                        std::string kind, std::string path, std::string mime) {
  return spawn_call<void>(
      *runtime_, put_rendition_body(engine_, runtime_, std::move(space_id), std::move(version_id),
                                    std::move(kind), std::move(path), std::move(mime)));
}

Call<std::uint32_t> OstravaneCore::prefetch_previews(std::string space_id,
                                                     std::vector<std::string> node_ids) {
  return spawn_call<std::uint32_t>(
      *runtime_, prefetch_body(engine_, std::move(space_id), std::move(node_ids)));
}

}  // namespace ostravane_core
