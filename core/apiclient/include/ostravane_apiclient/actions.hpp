#pragma once
// The service's requests about a space's actions, their runs and its
// pipelines.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/automation.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/actions: the catalogue, in the service's order.
boost::asio::awaitable<Result<std::vector<ostravane_types::model::ActionInfo>>> actions(
    ApiClient api, ostravane_types::id::SpaceId space);

// POST /v1/spaces/{space}/runs
boost::asio::awaitable<Result<ostravane_types::model::Run>> start_run(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::model::RunRequest request);

// GET /v1/spaces/{space}/runs/{run}, the run's id as one encoded segment.
boost::asio::awaitable<Result<ostravane_types::model::Run>> run(ApiClient api,
                                                                ostravane_types::id::SpaceId space,
                                                                std::string run_id);

// GET /v1/spaces/{space}/pipelines
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Pipeline>>> pipelines(
    ApiClient api, ostravane_types::id::SpaceId space);

// PATCH /v1/spaces/{space}/pipelines/{pipeline}, the pipeline's id as one
// encoded segment: the pipeline as it is now.
boost::asio::awaitable<Result<ostravane_types::model::Pipeline>> patch_pipeline(
    ApiClient api, ostravane_types::id::SpaceId space, std::string pipeline_id,
    ostravane_types::model::PipelineRequest request);

}  // namespace ostravane_apiclient
