#pragma once
// The service's work on files: the catalogue of actions it can run, runs of
// an action on one version of a file, and pipelines that run an action on
// every new matching file of a space.  Action names, run states and
// parameters are the service's free text and free JSON: nothing here checks
// them against a list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// Something the service can do to a file (an element of a space's action
// catalogue).  The array form has 8 or 9 elements.
struct ActionInfo {
  std::string name;  // as runs and pipelines refer to it
  std::string version;
  std::string title;  // the name to show
  std::string description;
  std::vector<std::string> accepts;
  std::vector<std::string> writes;
  nlohmann::json params_schema;      // the schema of its parameters; null when not given
  bool available = false;            // the service is set up to run it
  std::optional<std::string> needs;  // what the service needs first, when not available
  bool operator==(const ActionInfo&) const = default;
};

constexpr auto json_record(const ActionInfo*) {
  using namespace json;
  return record<ActionInfo>(
      "ActionInfo", field<&ActionInfo::name>("name"), field<&ActionInfo::version>("version"),
      field<&ActionInfo::title>("title"), field<&ActionInfo::description>("description", defaulted),
      field<&ActionInfo::accepts>("accepts", defaulted),
      field<&ActionInfo::writes>("writes", defaulted),
      field<&ActionInfo::params_schema>("params_schema", defaulted),
      field<&ActionInfo::available>("available"),
      field<&ActionInfo::needs>("needs", optional_tail));
}

// One run of an action on one version of a file.  The array form has all 18
// elements.
struct Run {
  std::string id;  // plain text, not a typed id
  id::SpaceId space_id;
  id::NodeId node_id;
  id::VersionId version_id;  // the version run on
  std::string action;
  std::string action_version;
  nlohmann::json params;                   // the parameters given; null when not given
  std::optional<std::string> pipeline_id;  // the pipeline that started it, plain text
  id::UserId requested_by;
  std::string state;  // "queued", "running", "done", "failed" or "canceled"; any text reads
  std::uint32_t attempts = 0;
  std::optional<float> progress;     // share of the work done, 0 to 1
  std::optional<std::string> error;  // why it failed, as the service words it
  nlohmann::json result;             // what the run produced; null when not given
  bool cached = false;               // the result came from an earlier run on the same bytes
  DateTime created_at;
  std::optional<DateTime> started_at;
  std::optional<DateTime> finished_at;
  bool operator==(const Run&) const = default;
};

constexpr auto json_record(const Run*) {
  using namespace json;
  return record<Run>(
      "Run", field<&Run::id>("id"), field<&Run::space_id>("space_id"),
      field<&Run::node_id>("node_id"), field<&Run::version_id>("version_id"),
      field<&Run::action>("action"), field<&Run::action_version>("action_version"),
      field<&Run::params>("params", defaulted), field<&Run::pipeline_id>("pipeline_id", optional),
      field<&Run::requested_by>("requested_by"), field<&Run::state>("state"),
      field<&Run::attempts>("attempts", defaulted), field<&Run::progress>("progress", optional),
      field<&Run::error>("error", optional), field<&Run::result>("result", defaulted),
      field<&Run::cached>("cached", defaulted), field<&Run::created_at>("created_at"),
      field<&Run::started_at>("started_at", optional),
      field<&Run::finished_at>("finished_at", optional));
}

// Body of starting a run.  The file is named by path or by node; no key is
// ever sent as null.
struct RunRequest {
  std::string action;
  std::optional<std::string> path;
  std::optional<id::NodeId> node_id;
  std::optional<id::VersionId> version_id;
  nlohmann::json params;  // left out when null; {} and [] are sent
  bool fresh = false;     // do not reuse the result of an earlier run on the same bytes
  bool operator==(const RunRequest&) const = default;
};

constexpr auto json_record(const RunRequest*) {
  using namespace json;
  return record<RunRequest>("RunRequest", field<&RunRequest::action>("action"),
                            field<&RunRequest::path>("path", optional, skip_if_absent),
                            field<&RunRequest::node_id>("node_id", optional, skip_if_absent),
                            field<&RunRequest::version_id>("version_id", optional, skip_if_absent),
                            field<&RunRequest::params>("params", defaulted, skip_if_null),
                            field<&RunRequest::fresh>("fresh", defaulted, skip_if_false));
}

// An action run on every new matching file of a space.  The array form has
// all 14 elements.
struct Pipeline {
  std::string id;  // plain text, not a typed id
  id::SpaceId space_id;
  id::UserId created_by;
  std::string name;
  std::string action;         // the action it runs
  nlohmann::json params;      // parameters for each run; null when not given
  std::string path_glob;      // files whose path matches this pattern; empty: any
  std::string mime_prefix;    // files whose media type begins with this; empty: any
  nlohmann::json conditions;  // further conditions; null when not given
  std::optional<std::string> after;
  bool active = false;  // switched on
  std::optional<std::string> disabled_reason;
  std::uint64_t cursor_seq = 0;
  DateTime created_at;

  // Which files the pipeline runs on, for people: the glob, the media type
  // prefix, each condition as key=JSON value (keys in byte order) and
  // "after {after}", joined by spaces; "every file" when there is none.
  std::string filter_summary() const;

  bool operator==(const Pipeline&) const = default;
};

constexpr auto json_record(const Pipeline*) {
  using namespace json;
  return record<Pipeline>(
      "Pipeline", field<&Pipeline::id>("id"), field<&Pipeline::space_id>("space_id"),
      field<&Pipeline::created_by>("created_by"), field<&Pipeline::name>("name"),
      field<&Pipeline::action>("action"), field<&Pipeline::params>("params", defaulted),
      field<&Pipeline::path_glob>("path_glob", defaulted),
      field<&Pipeline::mime_prefix>("mime_prefix", defaulted),
      field<&Pipeline::conditions>("conditions", defaulted),
      field<&Pipeline::after>("after", optional), field<&Pipeline::active>("active"),
      field<&Pipeline::disabled_reason>("disabled_reason", optional),
      field<&Pipeline::cursor_seq>("cursor_seq"), field<&Pipeline::created_at>("created_at"));
}

// Body of changing a pipeline: only the fields present are sent (switching
// a pipeline on or off sends only `active`).  A present free JSON value is
// sent as held, so a present null goes out as null.
struct PipelineRequest {
  std::optional<std::string> name;
  std::optional<std::string> action;
  std::optional<nlohmann::json> params;
  std::optional<std::string> path_glob;
  std::optional<std::string> mime_prefix;
  std::optional<nlohmann::json> conditions;
  std::optional<std::string> after;
  std::optional<bool> active;
  bool operator==(const PipelineRequest&) const = default;
};

constexpr auto json_record(const PipelineRequest*) {
  using namespace json;
  return record<PipelineRequest>(
      "PipelineRequest", field<&PipelineRequest::name>("name", optional, skip_if_absent),
      field<&PipelineRequest::action>("action", optional, skip_if_absent),
      field<&PipelineRequest::params>("params", optional, skip_if_absent),
      field<&PipelineRequest::path_glob>("path_glob", optional, skip_if_absent),
      field<&PipelineRequest::mime_prefix>("mime_prefix", optional, skip_if_absent),
      field<&PipelineRequest::conditions>("conditions", optional, skip_if_absent),
      field<&PipelineRequest::after>("after", optional, skip_if_absent),
      field<&PipelineRequest::active>("active", optional, skip_if_absent));
}

}  // namespace ostravane_types::model
