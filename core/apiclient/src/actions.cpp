/*
 * Wraps the action, run and pipeline endpoints of a space. The functions are not coroutines: they
 * build the path and JSON body at once and return the awaitable of the client call, so the request
 * runs when the caller awaits it. The client is taken by value, so the caller's own object need
 * not outlive the call.
 */
#include "ostravane_apiclient/actions.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::ActionInfo>>> actions(ApiClient api, id::SpaceId space) {
  return detail::get_items<model::ActionInfo>(std::move(api),
                                              detail::space_path(space) + "/actions");
}

asio::awaitable<Result<model::Run>> start_run(ApiClient api, id::SpaceId space,
                                              model::RunRequest request) {
  return api.send_json<model::Run>(Method::Post, detail::space_path(space) + "/runs",
                                   json::to_value(request));
}

asio::awaitable<Result<model::Run>> run(ApiClient api, id::SpaceId space, std::string run_id) {
  // The run id is a plain string from the caller, so it passes through detail::segment before it
  // joins the path.
  return api.send_json<model::Run>(Method::Get,
                                   detail::space_path(space) + "/runs/" + detail::segment(run_id));
}

asio::awaitable<Result<std::vector<model::Pipeline>>> pipelines(ApiClient api, id::SpaceId space) {
  return detail::get_items<model::Pipeline>(std::move(api),
                                            detail::space_path(space) + "/pipelines");
}

asio::awaitable<Result<model::Pipeline>> patch_pipeline(ApiClient api, id::SpaceId space,
                                                        std::string pipeline_id,
                                                        model::PipelineRequest request) {
  return api.send_json<model::Pipeline>(
      Method::Patch, detail::space_path(space) + "/pipelines/" + detail::segment(pipeline_id),
      json::to_value(request));
}

}  // namespace ostravane_apiclient
