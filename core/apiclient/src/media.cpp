/*
 * Reads a version's media status and puts one of its renditions. Both requests nest under the
 * space and the version through version_path, and both decode the JSON answer into a model record.
 */
#include "ostravane_apiclient/media.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

namespace {
std::string version_path(const id::SpaceId& space, const id::VersionId& version) {
  return detail::space_path(space) + "/versions/" + version.str();
}
}  // namespace

asio::awaitable<Result<model::MediaStatus>> media_status(ApiClient api, id::SpaceId space,
                                                         id::VersionId version) {
  return api.send_json<model::MediaStatus>(Method::Get, version_path(space, version) + "/media");
}

asio::awaitable<Result<model::Rendition>> put_rendition(ApiClient api, id::SpaceId space,
                                                        id::VersionId version, std::string kind,
                                                        model::PutRenditionRequest request) {
  // kind is the caller's free text, so it is encoded as one segment: a "/" in it goes out as %2F
  // and adds no level to the path.
  return api.send_json<model::Rendition>(
      Method::Put, version_path(space, version) + "/renditions/" + urlencode_path_segment(kind),
      json::to_value(request));
}

}  // namespace ostravane_apiclient
