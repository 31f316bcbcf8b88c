// Comments, actions and runs, pipelines and forks against the service
// double: the requests sent, their bodies, and the records made of the
// answers.

#include <algorithm>
#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_testing/work_routes.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_ffi::FfiAction;
using ostravane_ffi::FfiComment;
using ostravane_testing::WorkRoutes;
namespace sample = ostravane_testing::sample;

// The comment, run, pipeline and fork routes of the double share the model's spaces. A space made
// here is therefore known to the core's calls and to the routes alike. The node is a fixed sample
// id, and threads are attached to it directly.
class TeamworkOpsTest : public OpsTest {
 protected:
  WorkRoutes work{service, routes, model};
  std::string space = model.add_space("Film");
  std::string node = sample::kNode;

  // Reads the newest request in the log, so it has to be called before the next operation, and
  // does not fit one that sends a further request of its own. A body that is not JSON gives a
  // discarded value and no throw.
  json last_body() const { return json::parse(service.requests().back().body, nullptr, false); }
  // The text holds the id, so comments made here differ in more than the id alone.
  json comment(const std::string& id, bool resolved = false) const {
    json c = WorkRoutes::comment(id, space, node, "text of " + id);
    c["resolved"] = resolved;
    return c;
  }
};

std::vector<std::string> ids(const std::vector<FfiComment>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

TEST_F(TeamworkOpsTest, CommentsFlattenThreadsAndAskForResolvedOnesOnlyWhenTold) {
  json a = comment("A");
  json b = comment("B");
  b["parent_id"] = "A";
  json c = comment("C");
  c["parent_id"] = "B";
  c["at_ms"] = 65000;
  // push_back copies the value, so c must be complete before it goes into b, and b before it goes
  // into a. A later change to either would not reach the thread.
  b["replies"].push_back(c);
  a["replies"].push_back(b);
  json d = comment("D");
  d["parent_id"] = "A";
  a["replies"].push_back(d);
  work.add_thread(node, a);
  work.add_thread(node, comment("R", true));
  work.add_thread(node, comment("E"));

  auto open = core->comments(space, node, false).wait();
  ASSERT_TRUE(open) << open.error();
  // Each comment is followed by its whole subtree before the next sibling: C answers B and so
  // comes ahead of D, the second reply to A.
  EXPECT_EQ(ids(*open), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  EXPECT_EQ((*open)[2].parent_id, "B");
  EXPECT_EQ((*open)[2].at_label, "1:05");
  auto all = core->comments(space, node, true).wait();
  ASSERT_TRUE(all);
  // The resolved thread takes its own place between the two others; it is not moved to the end.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"A", "B", "C", "D", "R", "E"}));
  EXPECT_TRUE((*all)[4].resolved);
  const std::string path = "/v1/spaces/" + space + "/nodes/" + node + "/comments";
  // Without the flag there is no query at all, rather than a "resolved=0".
  EXPECT_EQ(targets("/comments"),
            (std::vector<std::string>{"GET " + path, "GET " + path + "?resolved=1"}));

  const std::size_t sent = service.requests().size();
  // Both ids are bad here and the space is named, so it is checked first. The count below shows
  // that neither call sent anything.
  EXPECT_EQ(outcome(core->comments("nope", "bad", true).wait()), "bad space id \"nope\"");
  EXPECT_EQ(outcome(core->comments(space, "bad", true).wait()), "bad node id \"bad\"");
  EXPECT_EQ(service.requests().size(), sent);
}

// A reader or a flattening that called itself once per level would need 100'000 nested frames. The
// chain has one comment per level, so the number of records tells whether a level was lost.
TEST_F(TeamworkOpsTest, AHundredThousandDeepReplyChainFlattensWithoutACrash) {
  constexpr std::size_t kDepth = 100'000;
  work.deep_chain(space, node, kDepth);
  auto flat = core->comments(space, node, false).wait();
  ASSERT_TRUE(flat) << flat.error();
  ASSERT_EQ(flat->size(), kDepth);
  EXPECT_EQ(flat->front().id, "c0");
  // The ends of the chain are checked for their links as well: the root has no parent, and the
  // last one, c99999, names c99998.
  EXPECT_EQ(flat->front().parent_id, std::nullopt);
  EXPECT_EQ(flat->back().id, "c" + std::to_string(kDepth - 1));
  EXPECT_EQ(flat->back().parent_id, "c" + std::to_string(kDepth - 2));
}

TEST_F(TeamworkOpsTest, AddCommentSendsOnlyWhatWasGivenAndDropsAnsweredReplies) {
  auto plain = core->add_comment(space, node, "Nice cut", std::nullopt, std::nullopt).wait();
  ASSERT_TRUE(plain) << plain.error();
  // The time and the parent were not given, and their keys are missing from the body; they are not
  // sent as null.
  EXPECT_EQ(last_body(), (json{{"body", "Nice cut"}}));
  EXPECT_EQ(plain->body, "Nice cut");
  EXPECT_EQ(service.requests().back().target,
            "/v1/spaces/" + space + "/nodes/" + node + "/comments");

  // Makes the double answer with replies inside the new comment, which the call must not hand on,
  // as it returns one record.
  work.answer_replies(json::array({comment("X"), comment("Y")}));
  auto reply = core->add_comment(space, node, "", 5000, "cmt-1").wait();
  ASSERT_TRUE(reply) << reply.error();
  // An empty comment text is still sent, because body is the one key that is present in both
  // requests.
  EXPECT_EQ(last_body(), (json{{"body", ""}, {"at_ms", 5000}, {"parent_id", "cmt-1"}}));
  // The id of the new comment itself, and not that of X or Y.
  EXPECT_EQ(reply->id, "cmt-2");
  EXPECT_EQ(reply->parent_id, "cmt-1");
  EXPECT_EQ(reply->at_label, "0:05");
}

// The comment's id is the only part that varies in the path; the new state travels in the body.
// Marking as resolved and reopening use the same request with a different value.
TEST_F(TeamworkOpsTest, ResolveCommentEncodesTheIdAndNeedsTheCommentBack) {
  json thread = comment("note 1");
  work.add_thread(node, thread);
  ASSERT_TRUE(core->resolve_comment(space, "note 1", true).wait());
  EXPECT_EQ(service.requests().back().method + " " + service.requests().back().target,
            "PATCH /v1/spaces/" + space + "/comments/note+1");
  EXPECT_EQ(last_body(), (json{{"resolved", true}}));
  ASSERT_TRUE(core->resolve_comment(space, "note 1", false).wait());
  EXPECT_EQ(last_body(), (json{{"resolved", false}}));

  // The double now accepts the change but sends no comment back. The call reads the comment from
  // the answer, so this counts as a network error although the request was accepted.
  work.empty_patch_answers(true);
  auto empty = core->resolve_comment(space, "note 1", true).wait();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), FfiError::Case::Network);
}

TEST_F(TeamworkOpsTest, IdsGoIntoOnePathSegment) {
  // A slash would split the path and "?" or "#" would end it, so they are escaped. An id made only
  // of one or two points would be read as a step within the path, and is escaped too, while the
  // point in "r.1" stays.
  struct Case {
    std::string id, segment;
  } cases[] = {
      {"a/b", "a%2Fb"}, {"..", "%2E%2E"},       {".", "%2E"},
      {"a b", "a+b"},   {"x?y#z", "x%3Fy%23z"}, {"r.1", "r.1"},
  };
  // The results are thrown away, since most of these ids exist nowhere and the calls may fail.
  // What counts is the target of the request, which is logged either way.
  for (const auto& c : cases) {
    (void)core->get_run(space, c.id).wait();
    EXPECT_EQ(service.requests().back().target, "/v1/spaces/" + space + "/runs/" + c.segment);
    (void)core->set_pipeline_active(space, c.id, true).wait();
    EXPECT_EQ(service.requests().back().target, "/v1/spaces/" + space + "/pipelines/" + c.segment);
    (void)core->resolve_comment(space, c.id, true).wait();
    EXPECT_EQ(service.requests().back().target, "/v1/spaces/" + space + "/comments/" + c.segment);
    (void)core->shelf_remove(space, c.id).wait();
    EXPECT_EQ(service.requests().back().target, "/v1/spaces/" + space + "/shelf/" + c.segment);
  }
  // The double decodes the segment back to the run's id.
  work.put_run(WorkRoutes::run("a/b", space, "running"));
  // The way back: "a%2Fb" must lead the double to the run stored as "a/b".
  auto run = core->get_run(space, "a/b").wait();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->id, "a/b");
}

TEST_F(TeamworkOpsTest, ActionsFilterByAcceptListWithAvailableOnesFirst) {
  // Builds an action as the service lists it. "needs" is set only for one that is not available,
  // and the description is left out of each.
  auto action = [](const std::string& name, json accepts, bool available) {
    json a = {{"name", name},       {"version", "1"},          {"title", "T " + name},
              {"accepts", accepts}, {"writes", json::array()}, {"available", available}};
    if (!available) a["needs"] = "a key";
    return a;
  };
  work.set_actions(
      json::array({action("A", json::array(), false), action("B", json::array({"video/"}), true),
                   action("C", json::array({"video/mp4"}), false), action("D", json::array(), true),
                   action("E", json::array({"audio/"}), true)}));
  auto names = [](const Outcome<std::vector<FfiAction>>& out) {
    std::vector<std::string> n;
    for (const auto& a : *out) n.push_back(a.name);
    return n;
  };
  struct Case {
    // A file without a known type is offered only the actions with an empty accept list, here A
    // and D.
    std::optional<std::string> mime;
    std::vector<std::string> names;
  } cases[] = {
      {std::nullopt, {"D", "A"}},
      {"video/mp4", {"B", "D", "A", "C"}},
      {"VIDEO/MP4", {"D", "A"}},
      {"audio/wav", {"D", "E", "A"}},
  };
  // Filtering comes first, then the available actions move ahead, and within both groups the
  // service's order stays. For "video/mp4" A, B, C and D pass; B and D are available, which gives
  // B, D, A, C.
  for (const auto& c : cases) {
    auto out = core->actions_for(space, c.mime).wait();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(names(out), c.names) << c.mime.value_or("(none)");
  }
  auto out = core->actions_for(space, std::nullopt).wait();
  // With no type the list is D, A, so index 1 is the action that is not available.
  EXPECT_EQ((*out)[1].needs, "a key");
  EXPECT_EQ((*out)[1].title, "T A");
  // The double sent no description, and the record has an empty string in its place.
  EXPECT_EQ((*out)[1].description, "");
}

TEST_F(TeamworkOpsTest, RunActionChecksParametersFirst) {
  struct Case {
    // No text, blank text and the JSON word null mean the same: no params key in the body. An
    // empty object is something else and is sent as given.
    std::optional<std::string> params;
    json body;
  } cases[] = {
      {std::nullopt, {{"action", "tag"}, {"node_id", node}}},
      {"   \n", {{"action", "tag"}, {"node_id", node}}},
      {"null", {{"action", "tag"}, {"node_id", node}}},
      {"{}", {{"action", "tag"}, {"node_id", node}, {"params", json::object()}}},
      {" {\"lang\": \"sl\"} ",
       {{"action", "tag"}, {"node_id", node}, {"params", {{"lang", "sl"}}}}},
  };
  for (const auto& c : cases) {
    auto run = core->run_action(space, node, "tag", c.params).wait();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(last_body(), c.body) << c.params.value_or("(none)");
    EXPECT_EQ(run->state, "queued");
    EXPECT_EQ(run->status, "Waiting to start");
  }
  const std::size_t sent = service.requests().size();
  // The space id and the parameters are both bad, and the error is about the parameters: they are
  // parsed before the ids are looked at. With good parameters the next line gets the error about
  // the space.
  auto bad = core->run_action("nope", node, "tag", "{").wait();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), FfiError::Case::Invalid);
  EXPECT_TRUE(bad.error().message().starts_with("params are not JSON: ")) << bad.error();
  EXPECT_EQ(outcome(core->run_action("nope", node, "tag", "{}").wait()), "bad space id \"nope\"");
  // The prefix is 21 characters long, and what follows it is the parser's own wording. A valid
  // value with more text behind it is refused as well.
  EXPECT_EQ(outcome(core->run_action(space, "n", "tag", "{} x").wait()).substr(0, 21),
            "params are not JSON: ");
  EXPECT_EQ(outcome(core->run_action(space, "n", "tag", std::nullopt).wait()), "bad node id \"n\"");
  // None of the four refused calls sent a request.
  EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(TeamworkOpsTest, RunsReadEveryState) {
  // progress is passed as JSON so that a run can carry null, which the record must read as no
  // progress rather than as zero.
  auto put = [&](const std::string& id, const std::string& state, json progress, bool cached) {
    json r = WorkRoutes::run(id, space, state);
    r["progress"] = progress;
    r["cached"] = cached;
    work.put_run(r);
  };
  put("r1", "running", 0.4, false);
  put("r2", "done", nullptr, true);
  put("r3", "failed", nullptr, false);
  put("r4", "canceled", nullptr, false);
  put("r5", "queued", nullptr, false);
  struct Case {
    // The cases cover both ends of a run: three states are final, while running and queued tell a
    // caller to ask again.
    std::string id, status;
    bool finished;
  } cases[] = {{"r1", "Running, 40%", false},
               {"r2", "Done (from an earlier run on the same bytes)", true},
               {"r3", "Failed: no reason given", true},
               {"r4", "Canceled", true},
               {"r5", "Waiting to start", false}};
  for (const auto& c : cases) {
    auto run = core->get_run(space, c.id).wait();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, c.status);
    EXPECT_EQ(run->finished, c.finished);
  }
  // The id is well formed as a path segment, so the request is sent, and the failure is the
  // service's own answer.
  EXPECT_EQ(core->get_run(space, "missing").wait().error().kind(), FfiError::Case::NotFound);
}

TEST_F(TeamworkOpsTest, PipelinesListAndSwitch) {
  work.add_pipeline(WorkRoutes::pipeline("p1", space, "/Ep01/**", "video/"));
  // Empty glob and empty type: no restriction at all, which the list shows as "Files anywhere".
  json off = WorkRoutes::pipeline("p2", space, "", "");
  off["active"] = false;
  off["disabled_reason"] = "over quota";
  work.add_pipeline(off);
  auto listed = core->pipelines(space).wait();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].applies_to, "Videos matching /Ep01/**");
  EXPECT_EQ((*listed)[1].applies_to, "Files anywhere");
  EXPECT_EQ((*listed)[1].disabled_reason, "over quota");
  EXPECT_FALSE((*listed)[1].active);

  ASSERT_TRUE(core->set_pipeline_active(space, "p2", true).wait());
  EXPECT_EQ(last_body(), (json{{"active", true}}));
  // The list is fetched again, so this shows the change held by the double and not a value kept
  // from the first list.
  EXPECT_TRUE((*core->pipelines(space).wait())[1].active);
  ASSERT_TRUE(core->set_pipeline_active(space, "p2", false).wait());
  EXPECT_EQ(last_body(), (json{{"active", false}}));

  // As with comments, an accepted change without a record in the answer is a network error.
  work.empty_patch_answers(true);
  auto empty = core->set_pipeline_active(space, "p1", false).wait();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), FfiError::Case::Network);
}

// Each successful creation is followed by a refresh of the space list. The newest request in the
// log is then no longer the fork's, so the bodies are looked up by path.
TEST_F(TeamworkOpsTest, ForksAreCreatedListedAndJoinTheSpaceList) {
  auto whole = core->create_fork(space, "Sandbox", std::nullopt).wait();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(requests("/forks").back().body, "{\"name\":\"Sandbox\"}");
  // An empty path means the whole space, as a missing one does, and is left out of the body.
  auto empty_path = core->create_fork(space, "Sandbox 2", "").wait();
  ASSERT_TRUE(empty_path);
  // The space-list refresh came between: the body is the fork's POST.
  auto posts = requests("/forks");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(json::parse(posts[1].body), (json{{"name", "Sandbox 2"}}));
  auto folder = core->create_fork(space, "Ep01 only", "/Ep01").wait();
  ASSERT_TRUE(folder);
  EXPECT_EQ(json::parse(requests("/forks").back().body),
            (json{{"name", "Ep01 only"}, {"path", "/Ep01"}}));
  EXPECT_EQ(folder->path, "/Ep01");
  EXPECT_EQ(folder->name, "Ep01 only");
  // 1709647629 seconds is 2024-03-05 14:07:09 UTC, in milliseconds.
  EXPECT_EQ(folder->created_ms, 1709647629000);

  // Each fork is among the local spaces at once.
  auto spaces = core->spaces();
  ASSERT_TRUE(spaces);
  std::vector<std::string> listed;
  for (const auto& s : *spaces) listed.push_back(s.id);
  // The core's own space list is read here, so the fork can be found only if the refresh has
  // already run when create_fork finishes.
  EXPECT_NE(std::find(listed.begin(), listed.end(), folder->space_id), listed.end());

  auto forks = core->forks(space).wait();
  ASSERT_TRUE(forks) << forks.error();
  ASSERT_EQ(forks->size(), 3u);
  // The record made from the creation's answer equals the one made from the list, field by field.
  EXPECT_EQ((*forks)[2], *folder);
}

TEST_F(TeamworkOpsTest, AFailedRefreshAfterCreateForkIsReportedWhileTheForkExists) {
  // Hits the refresh and not the creation: the fork's own POST uses another route and succeeds.
  model.fail(SpaceModel::Route::Spaces, 500, 1);
  auto made = core->create_fork(space, "Sandbox", std::nullopt).wait();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), FfiError::Case::Server);
  auto forks = core->forks(space).wait();
  ASSERT_TRUE(forks);
  // The error does not mean that no fork was made. A caller that simply tries again would ask for
  // a second one, so the list should be read first.
  EXPECT_EQ(forks->size(), 1u);
}

TEST_F(TeamworkOpsTest, ForkChangesAndApplyingThem) {
  const std::string fork = model.add_space("Fork");
  // The three changes below differ in what applying does with them: a plain addition, a move that
  // the double is told to fail, and a conflict.
  auto change = [](const std::string& kind, const std::string& path, bool conflict) {
    return json{{"kind", kind},
                {"node_kind", "file"},
                {"path", path},
                {"node_id", sample::kNode},
                {"conflict", conflict}};
  };
  work.add_fork_change(fork, change("added", "/a.mov", false));
  json moved = change("moved", "/b.mov", false);
  moved["origin_path"] = "/Cuts/b.mov";
  work.add_fork_change(fork, moved);
  json both = change("modified", "/c.mov", true);
  both["why"] = "edited in both";
  work.add_fork_change(fork, both);
  work.fail_apply("/b.mov", "target folder gone");

  auto changes = core->fork_changes(fork).wait();
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 3u);
  EXPECT_EQ((*changes)[1].summary, "Moved or renamed (was /Cuts/b.mov)");
  EXPECT_EQ((*changes)[2].summary, "Changed; also changed in the original: edited in both");
  // Listing changes applies nothing, so the outcome fields stay empty.
  for (const auto& c : *changes) EXPECT_FALSE(c.result || c.error);

  auto dry = core->apply_fork(fork, {}, false, true).wait();
  ASSERT_TRUE(dry) << dry.error();
  // An empty choice of paths stands for the whole fork: the key is left out, and three results
  // come back. Objects print their keys in sorted order, so the text can be compared as a whole.
  EXPECT_EQ(last_body().dump(), "{\"dry_run\":true,\"force\":false}");
  ASSERT_EQ(dry->size(), 3u);
  EXPECT_EQ((*dry)[0].result, "would apply");

  // The paths are sent in the order given, but the results come in the order of the fork's
  // changes, with /b.mov before /c.mov. Match them by path and not by position.
  auto applied = core->apply_fork(fork, {"/c.mov", "/b.mov"}, false, false).wait();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(last_body(),
            (json{{"paths", {"/c.mov", "/b.mov"}}, {"force", false}, {"dry_run", false}}));
  ASSERT_EQ(applied->size(), 2u);
  EXPECT_EQ((*applied)[0].result, "failed");
  EXPECT_EQ((*applied)[0].error, "target folder gone");
  EXPECT_EQ((*applied)[0].path, "/b.mov");
  // /c.mov is in conflict and force is off, so it is passed over. That is a result without an
  // error, unlike the failed move before it, and neither of them fails the call.
  EXPECT_EQ((*applied)[1].result, "skipped");
  EXPECT_EQ((*applied)[1].error, std::nullopt);

  EXPECT_EQ(outcome(core->apply_fork("x", {}, true, true).wait()), "bad space id \"x\"");
}

}  // namespace
}  // namespace ostravane_core::testing
