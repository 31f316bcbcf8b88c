#pragma once
// Comments, actions and runs, pipelines, forks and the team shelf on a
// ServiceDouble, beside ApiRoutes (whose session checks the bearer tokens)
// and SpaceModel (whose space list a fork joins):
//
//   GET   /v1/spaces/{}/nodes/{}/comments[?resolved=1]
//         {"items": threads}: the node's stored threads, resolved ones only
//         with "?resolved=1"; a node given a generated chain answers that
//   POST  /v1/spaces/{}/nodes/{}/comments      a new comment from the body
//   PATCH /v1/spaces/{}/comments/{}            sets "resolved" on a stored
//         thread's first comment and answers it
//   GET   /v1/spaces/{}/actions                {"items": catalogue}
//   POST  /v1/spaces/{}/runs                   a queued run of the body's action
//   GET   /v1/spaces/{}/runs/{}                a stored run (id decoded); a run
//         of a scripted action answers its script's next step (the last
//         repeating); after fail_next_run_get, one 503
//   GET   /v1/spaces/{}/pipelines, PATCH /v1/spaces/{}/pipelines/{}
//   GET   /v1/spaces/{}/forks, POST /v1/spaces/{}/forks (a new space in
//         the model, listed from then on, with the fork information)
//   GET   /v1/spaces/{}/fork/changes, POST /v1/spaces/{}/fork/apply (each
//         stored change, or those whose path the body lists, with its
//         result: "would apply" on a dry run, "skipped" for a conflict
//         without force, "failed" with the error stored for the path,
//         otherwise "applied")
//   GET   /v1/spaces/{}/shelf, POST /v1/spaces/{}/shelf,
//   DELETE /v1/spaces/{}/shelf/{} (id decoded): the space's items, newest
//         first (these replace ApiRoutes' fixed shelf answer)
//
// Ids in paths are decoded as a form value ("+" a space, "%XX" a byte).
// Bodies are written with nlohmann::json or literal text only.

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"

namespace ostravane_testing {

class WorkRoutes {
 public:
  WorkRoutes(ServiceDouble& service, ApiRoutes& api, SpaceModel& model);

  // A comment record as the service writes it (no replies; add them to
  // "replies").
  static nlohmann::json comment(const std::string& id, const std::string& space,
                                const std::string& node, const std::string& body);

  // Threads of the node, listed after those added before.
  void add_thread(const std::string& node, nlohmann::json thread);
  // The node's list answers one thread that is a chain of `depth` comments,
  // each the only reply of the one before, written as text.
  void deep_chain(const std::string& space, const std::string& node, std::size_t depth);
  // The answers of POST comments carry this list as "replies".
  void answer_replies(nlohmann::json replies);
  // PATCH comments and PATCH pipelines answer 200 with an empty body.
  void empty_patch_answers(bool empty);

  void set_actions(nlohmann::json catalogue);
  // A run record GET …/runs/{its id} answers.
  void put_run(nlohmann::json run);
  static nlohmann::json run(const std::string& id, const std::string& space,
                            const std::string& state);
  // The runs that POST …/runs makes for `action` from now on follow
  // `steps`: each GET of such a run answers the run with the next step's
  // fields over it ({"state": "running", "progress": 0.4}), the last step
  // repeating.
  void script_runs(const std::string& action, nlohmann::json steps);
  // The next GET of a run answers 503.
  void fail_next_run_get();

  void add_pipeline(nlohmann::json pipeline);
  static nlohmann::json pipeline(const std::string& id, const std::string& space,
                                 const std::string& glob, const std::string& mime);

  // A change of the fork (a space id), listed after those added before.
  void add_fork_change(const std::string& fork, nlohmann::json change);
  // Applying the change at `path` fails with this error.
  void fail_apply(const std::string& path, const std::string& error);

  // An item on the space's shelf, newest first; its id.
  std::string add_shelf_item(const std::string& space, nlohmann::json item);
  std::size_t shelf_size(const std::string& space) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
