/*
 * Shows the actions that take one file, starts them and follows their runs to the end. The action
 * list is loaded while the view is shown and is keyed to the file's mime type; runs are followed
 * in tasks of their own that go on after the view or even the model is gone. Both meet in rows(),
 * which joins the loaded actions with the last known run by action name. Each change emits
 * changed(), on which the list model for QML rebuilds its rows.
 */
#include "ostravane_app_files/actions_model.hpp"

#include <algorithm>
#include <exception>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/domain_manager.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace {

const ostravane_platform::Log& files_log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "FileWindow");
  return log;
}

}  // namespace

ActionsModel::ActionsModel(FileTabServices services, std::string space_id, std::string node_id,
                           QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)) {}

ActionsModel::~ActionsModel() = default;

QString ActionsModel::section_title() const { return qstring(localized("Run on this file")); }

QString ActionsModel::empty_text() const {
  return qstring(localized("No actions take this kind of file."));
}

QString ActionsModel::caption() const {
  return qstring(
      localized("Results appear under AI Info, or as new files next to this one. Running the same "
                "action again on the same bytes answers at once."));
}

QString ActionsModel::error() const { return error_ ? qstring(localized(*error_)) : QString(); }

std::vector<ActionRow> ActionsModel::rows() const {
  std::vector<ActionRow> out;
  out.reserve(actions_.size());
  for (const auto& action : actions_) {
    ActionRow row;
    row.name = action.name;
    row.title = localized(action.title);
    if (!action.description.empty()) row.description = localized(action.description);
    // The missing requirement is shown only for an action that can't run; an available one keeps
    // this text empty.
    if (!action.available && action.needs) row.needs = localized(*action.needs);
    bool unfinished = false;
    if (auto found = runs_.find(action.name); found != runs_.end()) {
      const auto& run = found->second;
      row.has_run = true;
      row.status = localized(run.status);
      row.failed = run.state == "failed";
      unfinished = !run.finished;
      if (unfinished) {
        // A run that reports progress gets a bar, one that doesn't gets a spinner. The figure is
        // clamped to 0..1, so 1.3 draws as a full bar.
        row.indicator = run.progress ? ActionRow::Indicator::bar : ActionRow::Indicator::spinner;
        row.progress = run.progress ? std::clamp(static_cast<double>(*run.progress), 0.0, 1.0) : 0;
      }
    }
    // A finished run, failed or not, leaves the action free to be run again; an unfinished one
    // holds it back.
    row.can_run = action.available && !unfinished;
    out.push_back(std::move(row));
  }
  return out;
}

void ActionsModel::appear() {
  shown_ = true;
  load_.reset();
  // load() touches the model after its wait without checking that it still lives, so it is spawned
  // under the owner in load_ and not through spawn_main as run() does.
  spawn_for(load_.owner(), load(), "actions load");
}

void ActionsModel::disappear() {
  // Hiding the view ends the load but no run: follow() reads this flag and merely polls less
  // often.
  shown_ = false;
  load_.reset();
}

boost::asio::awaitable<void> ActionsModel::load() {
  auto node = services_.core->item(node_id_);
  if (!node) {
    fail(failure_text(node.error()));
    co_return;
  }
  // An item that isn't found goes on as a file without a mime type; the actions are still asked
  // for.
  std::optional<std::string> mime = *node ? (*node)->mime : std::nullopt;
  auto actions = co_await services_.core->actions_for(space_id_, std::move(mime));
  if (!actions) {
    fail(failure_text(actions.error()));
    co_return;
  }
  actions_ = std::move(*actions);
  error_.reset();
  Q_EMIT changed();
}

void ActionsModel::run(const QString& name) {
  // Everything follow() needs is handed over by value, because the model may be destroyed before
  // the run ends.
  spawn_main(follow(QPointer(this), services_, space_id_, node_id_, name.toStdString()),
             "action run");
}

void ActionsModel::store(const std::string& action, ostravane_ffi::FfiRun run) {
  // Keyed by action name, so a new run of the same action takes the place of the earlier one in
  // its row.
  runs_[action] = std::move(run);
  Q_EMIT changed();
}

void ActionsModel::fail(std::string text) {
  error_ = std::move(text);
  Q_EMIT changed();
}

// Not tied to the view: `self` is looked at after every wait, and only
// written while it lives.
boost::asio::awaitable<void> ActionsModel::follow(QPointer<ActionsModel> self,
                                                  FileTabServices services, std::string space_id,
                                                  std::string node_id, std::string action) {
  // The waits sit in the scheduler's queue: the task keeps no hold on the
  // scheduler, so that dropping it ends the task too.
  std::weak_ptr<ostravane_kit::Scheduler> clock = services.scheduler;
  services.scheduler.reset();
  try {
    auto started = co_await services.core->run_action(space_id, node_id, action, std::nullopt);
    if (!started) {
      if (self) self->fail(failure_text(started.error()));
      co_return;
    }
    ostravane_ffi::FfiRun run = std::move(*started);
    // Stored as a copy: the loop below goes on reading this run's id and state even when the model
    // is gone.
    if (self) self->store(action, run);
    auto scheduler = clock.lock();
    if (!scheduler) co_return;
    const auto give_up = scheduler->now() + kRunFollowLimit;
    scheduler.reset();
    auto interval = kRunPollShown;
    while (!run.finished) {
      // While the view is shown the pace is kRunPollShown. Hidden or destroyed, the interval
      // doubles before each wait up to kRunPollLongest: from a shown pace of s it goes 2s, 4s, 8s.
      // Showing the view again brings it back to s at the next turn, not during a wait already
      // begun.
      interval = self && self->shown_ ? kRunPollShown : std::min(interval * 2, kRunPollLongest);
      scheduler = clock.lock();
      if (!scheduler) co_return;
      // Checked before sleeping, so no wait is begun that would end past the limit. Giving up ends
      // the following only; the run itself isn't cancelled.
      if (scheduler->now() + interval > give_up) {
        files_log().info("stopped following run " + run.id + " of " + action +
                         ": no end after 24 hours");
        co_return;
      }
      // The wait is made while the scheduler is held, and the hold is released before awaiting it.
      // Awaiting with the strong pointer would let a queued task keep alive the very scheduler
      // whose queue it sits in.
      auto wait = scheduler->sleep(interval);
      scheduler.reset();
      co_await std::move(wait);
      auto next = co_await services.core->get_run(space_id, run.id);
      if (!next) {
        // The run goes on at the service: so does the following.
        if (self) self->fail(failure_text(next.error()));
        // The old run is kept, still unfinished, so the loop waits and asks again until the limit.
        continue;
      }
      run = std::move(*next);
      if (self) self->store(action, run);
    }
    // Only a run that ended as "done" signals the space; a failed one doesn't. It happens outside
    // the check on the model, so a closed window doesn't suppress it.
    if (run.state == "done") ostravane_kit::DomainManager::signal(space_id);
  } catch (const std::exception& e) {
    if (self) self->fail(e.what());
  }
}

ActionListModel::ActionListModel(QObject* parent)
    : FileRowList({"name", "title", "description", "needs", "hasRun", "status", "failed",
                   "indicator", "progress", "canRun"},
                  parent) {}

void ActionListModel::set_actions(ActionsModel* actions) {
  if (actions == actions_) return;
  // Without this the former model would go on triggering refreshes here.
  disconnect(connection_);
  actions_ = actions;
  if (actions_) {
    connection_ = connect(actions_, &ActionsModel::changed, this, [this] { refresh(); });
  }
  // Run for a null model too, which empties the list.
  refresh();
  Q_EMIT actionsChanged();
}

void ActionListModel::refresh() {
  // The rows are built anew on each change and handed over whole; nothing is patched in place.
  std::vector<QVariantMap> rows;
  if (actions_) {
    for (const auto& row : actions_->rows()) {
      const char* indicator = row.indicator == ActionRow::Indicator::bar       ? "bar"
                              : row.indicator == ActionRow::Indicator::spinner ? "spinner"
                                                                               : "none";
      rows.push_back({{"name", qstring(row.name)},
                      {"title", qstring(row.title)},
                      {"description", qstring(row.description)},
                      {"needs", qstring(row.needs)},
                      {"hasRun", row.has_run},
                      {"status", qstring(row.status)},
                      {"failed", row.failed},
                      {"indicator", QString::fromLatin1(indicator)},
                      {"progress", row.progress},
                      {"canRun", row.can_run}});
    }
  }
  set_rows(std::move(rows));
}

}  // namespace ostravane_app
