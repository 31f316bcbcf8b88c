/*
 * Lists, commits, labels, restores and compares versions, and reads their sidecars. Listing and
 * committing go through the node; the rest address a version directly under the space through
 * version_path. Most calls hand the answer to send_json for decoding, but sidecars decodes item by
 * item so that it can fill in absent keys first.
 */
#include "ostravane_apiclient/versions.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::VersionInfo>>> versions(ApiClient api, id::SpaceId space,
                                                                  id::NodeId node_id) {
  return detail::get_items<model::VersionInfo>(std::move(api),
                                               detail::node_path(space, node_id) + "/versions");
}

// Answers with a CommitVersionResponse, the same record that restore_version returns, so callers
// can handle both results alike.
asio::awaitable<Result<model::CommitVersionResponse>> commit_version(
    ApiClient api, id::SpaceId space, id::NodeId node_id, model::CommitVersionRequest request) {
  return api.send_json<model::CommitVersionResponse>(
      Method::Post, detail::node_path(space, node_id) + "/versions", json::to_value(request));
}

namespace {
std::string version_path(const id::SpaceId& space, const id::VersionId& version) {
  return detail::space_path(space) + "/versions/" + version.str();
}
}  // namespace

asio::awaitable<Result<model::VersionInfo>> label_version(ApiClient api, id::SpaceId space,
                                                          id::VersionId version,
                                                          std::string label) {
  nlohmann::json body = nlohmann::json::object();
  body["label"] = std::move(label);
  return api.send_json<model::VersionInfo>(Method::Put, version_path(space, version) + "/label",
                                           std::move(body));
}

asio::awaitable<Result<model::CommitVersionResponse>> restore_version(ApiClient api,
                                                                      id::SpaceId space,
                                                                      id::VersionId version) {
  return api.send_json<model::CommitVersionResponse>(Method::Post,
                                                     version_path(space, version) + "/restore");
}

// The order of the arguments shows in the path: a stands before "/compare/" and b after it, so
// swapping them makes a different request.
asio::awaitable<Result<model::VersionCompare>> compare_versions(ApiClient api, id::SpaceId space,
                                                                id::VersionId a, id::VersionId b) {
  return api.send_json<model::VersionCompare>(Method::Get,
                                              version_path(space, a) + "/compare/" + b.str());
}

asio::awaitable<Result<std::vector<model::Sidecar>>> sidecars(ApiClient api, id::SpaceId space,
                                                              id::VersionId version) {
  // Each item is read as the record says, except that a document or a
  // schema version the service left out reads as null and 0.
  auto page = co_await api.send_json<model::Items<nlohmann::json>>(
      Method::Get, version_path(space, version) + "/sidecars");
  if (!page) co_return std::unexpected(page.error());
  std::vector<model::Sidecar> list;
  list.reserve(page->items.size());
  for (auto& item : page->items) {
    // Keys can be filled in only on an object: item["doc"] throws on a number or an array, and
    // turns a null into an object. Such items go to read_value as they came.
    if (item.is_object()) {
      // Only an absent key is filled in, so {} becomes {"doc": null, "schema_version": 0}, while a
      // key that is present keeps its value, even a wrong one.
      if (!item.contains("doc")) item["doc"] = nullptr;
      if (!item.contains("schema_version")) item["schema_version"] = 0;
    }
    auto sidecar = ostravane_types::json::read_value<model::Sidecar>(item);
    // One item that cannot be read fails the whole call; the sidecars read before it are dropped,
    // so a caller never gets a partial list.
    if (!sidecar) co_return std::unexpected(CoreError::network(std::string(kDecodeError)));
    list.push_back(std::move(*sidecar));
  }
  co_return list;
}

}  // namespace ostravane_apiclient
