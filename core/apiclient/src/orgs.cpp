#include "ostravane_apiclient/orgs.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

namespace {
nlohmann::json name_body(std::string name) {
  nlohmann::json body = nlohmann::json::object();
  body["name"] = std::move(name);
  return body;
}
}  // namespace

asio::awaitable<Result<std::vector<model::Org>>> orgs(ApiClient api) {
  return detail::get_items<model::Org>(std::move(api), "/v1/orgs");
}

asio::awaitable<Result<model::Org>> create_org(ApiClient api, std::string name) {
  return api.send_json<model::Org>(Method::Post, "/v1/orgs", name_body(std::move(name)));
}

asio::awaitable<Result<model::Org>> rename_org(ApiClient api, std::string org, std::string name) {
  // The id is the host's text: encoded, "/", "?", "#" or a dot segment in it
  // cannot lead the request (and its bearer) anywhere but this one org.
  return api.send_json<model::Org>(Method::Patch, "/v1/orgs/" + urlencode_path_segment(org),
                                   name_body(std::move(name)));
}

}  // namespace ostravane_apiclient
