/*
 * Loads the plans of the user's spaces and presents one of them to a settings pane as ready-made
 * texts and bar values. Setting the settings object starts load, which fills plans_ or error_ and
 * emits changed. The getters store nothing: each goes through current(), which picks the chosen
 * plan or the first, and derives its answer anew. choose only moves the selection and emits the
 * same signal. A separate list model holds prepared plan rows for views.
 */
#include "ostravane_app_settings/plan_pane_model.hpp"

#include <chrono>

#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_ffi::FfiPlan;
using ostravane_platform::localized;

// A clock supplied by the services wins over the system clock. Both count milliseconds since the
// Unix epoch, the unit of the plans' end times.
std::int64_t settings_now_ms(const SettingsWindowModel& settings) {
  if (settings.services().now_ms) return settings.services().now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void PlanRowsModel::set_rows(std::vector<SpacePlanRow> rows) {
  // A reset makes views rebuild their items, so an equal list is dropped before it.
  if (rows == rows_) return;
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int PlanRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PlanRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case SpaceIdRole:
      return QString::fromStdString(row.space_id);
    case TitleRole:
      return QString::fromStdString(row.title);
    case LineRole:
      return QString::fromStdString(row.line);
    case StorageRole:
      return QString::fromStdString(row.storage);
    default:
      return {};
  }
}

QHash<int, QByteArray> PlanRowsModel::roleNames() const {
  return {
      {SpaceIdRole, "spaceId"}, {TitleRole, "title"}, {LineRole, "line"}, {StorageRole, "storage"}};
}

void PlanPaneModel::set_settings(SettingsWindowModel* settings) {
  if (settings == settings_) return;
  settings_ = settings;
  Q_EMIT settingsChanged();
  load();
}

std::int64_t PlanPaneModel::now() const { return settings_ ? settings_now_ms(*settings_) : 0; }

void PlanPaneModel::load() {
  if (!settings_) return;
  auto session = settings_->app().session();
  if (!session) {
    // error_ holds the untranslated text; error_text translates it when read.
    error_ = "Sign in to see your plan.";
    Q_EMIT changed();
    return;
  }
  // The lambda captures nothing and takes its values as parameters, which are kept in the
  // coroutine's frame. Captures would live in the temporary lambda and be gone after the first
  // suspension.
  spawn_for(
      this,
      [](PlanPaneModel* self,
         std::shared_ptr<ostravane_kit::OstravaneSession> session) -> boost::asio::awaitable<void> {
        auto plans = co_await session->core().space_plans();
        if (plans) {
          self->plans_ = std::move(*plans);
          self->error_.reset();
        } else {
          // Plans from an earlier load stay in place after a failure, and state() then goes on
          // reporting "plan".
          self->error_ = error_message(plans.error());
        }
        Q_EMIT self->changed();
      }(this, std::move(session)),
      "plan load");
}

// Returns a pointer into plans_, valid only until the next load replaces the list, so callers use
// it at once and do not keep it. The choice is remembered by space id, so it survives a reload in
// another order; if that space is gone, the first plan stands in.
const FfiPlan* PlanPaneModel::current() const {
  if (!plans_ || plans_->empty()) return nullptr;
  if (selected_) {
    for (const auto& plan : *plans_) {
      if (plan.space_id == *selected_) return &plan;
    }
  }
  return &plans_->front();
}

QString PlanPaneModel::state() const {
  // The order decides: a loaded but empty list comes first, then a plan, and an error counts only
  // when there is no plan to show. "loading" is what remains when neither plans nor an error have
  // arrived.
  if (plans_ && plans_->empty()) return QStringLiteral("empty");
  if (current()) return QStringLiteral("plan");
  if (error_) return QStringLiteral("error");
  return QStringLiteral("loading");
}

QString PlanPaneModel::error_text() const {
  return error_ ? QString::fromStdString(localized(*error_)) : QString();
}

QStringList PlanPaneModel::space_names() const {
  QStringList names;
  if (plans_) {
    for (const auto& plan : *plans_) names << QString::fromStdString(plan.space_name);
  }
  return names;
}

int PlanPaneModel::current_index() const {
  const FfiPlan* plan = current();
  // current() points into the vector, so subtracting its start gives the index: the third plan
  // yields 2. It matches the order of space_names and the index that choose takes.
  return plan ? static_cast<int>(plan - plans_->data()) : -1;
}

std::optional<PlanNotice> PlanPaneModel::notice() const {
  const FfiPlan* plan = current();
  return plan ? plan_notice(*plan, now()) : std::nullopt;
}

QString PlanPaneModel::notice_title() const {
  const auto n = notice();
  return n ? QString::fromStdString(n->title) : QString();
}

QString PlanPaneModel::notice_detail() const {
  const auto n = notice();
  return n ? QString::fromStdString(n->detail) : QString();
}

QString PlanPaneModel::usage_text() const {
  const FfiPlan* plan = current();
  return plan ? QString::fromStdString(plan_usage_text(*plan)) : QString();
}

QString PlanPaneModel::plan_line_text() const {
  const FfiPlan* plan = current();
  return plan ? QString::fromStdString(plan_line(*plan, now())) : QString();
}

bool PlanPaneModel::has_bar() const {
  const FfiPlan* plan = current();
  // Requiring at least 1 also keeps bar_value from dividing by zero.
  return plan && plan->storage_limit && *plan->storage_limit >= 1;
}

double PlanPaneModel::bar_value() const {
  if (!has_bar()) return 0;
  const FfiPlan* plan = current();
  const auto limit = *plan->storage_limit;
  // The use is held between 0 and the limit, so the bar stays within 0 to 1. With a limit of 100,
  // a use of 25 gives 0.25, 130 gives 1 and -5 gives 0.
  const auto used = std::min(std::max<std::int64_t>(plan->storage_used, 0), limit);
  return static_cast<double>(used) / static_cast<double>(limit);
}

bool PlanPaneModel::bar_over() const {
  const FfiPlan* plan = current();
  // Reaching the limit exactly already counts as over.
  return has_bar() && plan->storage_used >= *plan->storage_limit;
}

QString PlanPaneModel::plan_storage() const {
  const FfiPlan* plan = current();
  if (!plan) return {};
  if (!plan->storage_limit) return QString::fromStdString(localized("Unlimited"));
  return QString::fromStdString(plan_size_text(*plan->storage_limit));
}

bool PlanPaneModel::has_available() const {
  const FfiPlan* plan = current();
  // Unlike has_bar, this accepts a limit of 0, for which available() still gives a size.
  return plan && plan->storage_limit;
}

QString PlanPaneModel::available() const {
  const FfiPlan* plan = current();
  if (!plan) return {};
  const auto left = plan_available(*plan);
  return left ? QString::fromStdString(plan_size_text(*left)) : QString();
}

QString PlanPaneModel::largest_file() const {
  const FfiPlan* plan = current();
  if (!plan) return {};
  if (!plan->max_file_bytes) return QString::fromStdString(localized("No limit"));
  return QString::fromStdString(plan_size_text(*plan->max_file_bytes));
}

void PlanPaneModel::choose(int index) {
  // An index outside the list, such as -1 for no selection, leaves the choice as it was.
  if (!plans_ || index < 0 || index >= static_cast<int>(plans_->size())) return;
  selected_ = (*plans_)[static_cast<std::size_t>(index)].space_id;
  Q_EMIT changed();
}

void PlanPaneModel::openBilling() {
  if (settings_) settings_->app().open_web("/dashboard/billing");
}

void PlanPaneModel::openTeam() {
  if (settings_) settings_->app().open_web("/dashboard/team");
}

}  // namespace ostravane_app
