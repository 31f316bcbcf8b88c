/*
 * Turns one answer message into values a view can show: which parts are visible, a one-line
 * summary of the steps and a list row for each step. AskAnswerModel::set_message stores the
 * message, derives the rest from it and sends changed() last. The copy button and the elapsed-time
 * text are separate small models that run on timers. Clock, scheduler and pasteboard come from one
 * process-wide AskViewServices that is looked up at each use, so a newly installed set counts from
 * the next call on.
 */
#include "ostravane_app_ask/ask_answer.hpp"

#include <mutex>

#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using ostravane_platform::localized;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The static is built on first use, so no other static's initialisation order matters. It hands
// out the live object: a reference kept from current() sees whatever install() puts there later.
AskViewServices& installed() {
  static AskViewServices services;
  return services;
}

std::chrono::system_clock::time_point wall_now() {
  const auto& now = AskViewServices::current().now;
  return now ? now() : std::chrono::system_clock::now();
}

// The lookup happens on each call, so a timer stays with the scheduler that made it even if
// another is installed afterwards. The main queue serves when none is installed.
ostravane_kit::Scheduler& scheduler() {
  static ostravane_kit::MainQueueScheduler main_queue;
  const auto& s = AskViewServices::current().scheduler;
  return s ? *s : main_queue;
}

// Only exactly 1 takes the singular text; 0 goes through the plural one, so an empty list reads "0
// steps".
std::string counted(std::int64_t n, const char* one, const char* many) {
  return n == 1 ? localized(one) : localized(many, {n});
}

}  // namespace

const AskViewServices& AskViewServices::current() { return installed(); }

void AskViewServices::install(AskViewServices services) { installed() = std::move(services); }

// Text, error and busy decide nearly everything. While busy with no text and no error, the dots
// show; with the first text they go, but copy still waits until the answer is no longer busy. An
// error hides the stopped note, and an absent stopped flag counts as not stopped.
AskAnswerSlots answer_slots(const AskMessage& message, bool busy) {
  AskAnswerSlots shown;
  shown.steps = !message.steps.empty();
  shown.text = !message.text.empty();
  shown.dots = !shown.text && busy && !message.error;
  shown.error = message.error.has_value();
  shown.stopped = !shown.error && message.stopped.value_or(false) && !busy;
  shown.cards = !busy;
  shown.copy = !busy && shown.text;
  return shown;
}

// The line joins the parts that exist, so three steps with one failure and no total give "3 steps
// · 1 failed". With nothing failed, the failed text stays empty and is left out.
StepsSummary StepsSummary::of(const std::vector<AskStep>& steps, AskTime date,
                              std::optional<AskTime> finished) {
  StepsSummary s;
  s.count = counted(static_cast<std::int64_t>(steps.size()), "1 step", "%lld steps");
  for (const auto& step : steps) {
    // An absent ok is not equal to false, so a step without a result is not counted as failed. A
    // stopped step with ok false is not counted either, which matches the icon step_row gives it.
    if (step.ok == false && !step.stopped.value_or(false)) ++s.failed_count;
  }
  if (s.failed_count > 0) s.failed = counted(s.failed_count, "1 failed", "%lld failed");
  const bool timed =
      std::any_of(steps.begin(), steps.end(), [](const AskStep& step) { return step.started; });
  // The total runs from the message's date to its finish and is not the sum of the steps. It needs
  // a finish time and at least one step with a start time.
  if (finished && timed) {
    s.total = AskStep::elapsed_text(std::chrono::duration<double>(*finished - date).count());
  }
  s.line = s.count;
  if (!s.failed.empty()) s.line += " · " + s.failed;
  if (s.total) s.line += " · " + *s.total;
  s.accessibility = s.line;
  return s;
}

std::string StepsSummary::tooltip(bool expanded) {
  return localized(expanded ? "Hide steps" : "Show steps");
}

std::string StepsSummary::hint(bool expanded) {
  return localized(expanded ? "Hides the steps" : "Shows the steps");
}

// Builds what one step's row shows. The icon and the status are decided apart from each other, and
// a step that went well has an icon but no status text.
AskStepRow step_row(const AskStep& step, bool answer_running, const AskStep::SpaceNames& names) {
  AskStepRow row;
  row.running = step.running();
  // The order of these tests matters. Running comes first, then stopped, and only then is *step.ok
  // read, which needs a value: a step with neither a result nor a stopped flag has to be caught by
  // running().
  if (row.running) {
    row.icon = AskStepRow::Icon::progress;
  } else if (step.stopped.value_or(false)) {
    row.icon = AskStepRow::Icon::stopped;
    row.symbol = "stop.circle";
  } else if (*step.ok) {
    row.icon = AskStepRow::Icon::ok;
    row.symbol = "checkmark";
  } else {
    row.icon = AskStepRow::Icon::failed;
    row.symbol = "xmark";
  }
  row.title = AskStep::label(step.name, step.summary, row.running, names);
  if (step.stopped.value_or(false)) {
    row.status = AskStepRow::Status::stopped;
    row.status_text = localized("Stopped");
  } else if (step.ok == false) {
    row.status = AskStepRow::Status::failed;
    // An empty detail is treated like a missing one, so a failed row has a sentence to show in
    // both cases.
    row.status_text = step.detail && !step.detail->empty()
                          ? *step.detail
                          : localized("It didn't work, and the tool didn't say why.");
  }
  row.raw = AskStep::call_text(step.name, step.summary);
  // This depends on the whole answer, not on the step: a finished step keeps its raw call hidden
  // while later steps are still going.
  row.show_raw = !answer_running;
  return row;
}

// ---- AskStepsModel --------------------------------------------------------------

AskStepsModel::AskStepsModel(QObject* parent) : AskListModel(parent) {}

int AskStepsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Reads from two parallel vectors: rows_ holds the derived texts, steps_ the id and start time.
// Both must have the same length and order, which set_steps keeps.
QVariant AskStepsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const auto i = static_cast<std::size_t>(index.row());
  const AskStepRow& row = rows_[i];
  switch (role) {
    case IdRole:
      return qs(steps_[i].id);
    case IconRole: {
      // Picked by the enumerator's number, so these names must stay in the order in which Icon
      // declares its values. The same holds for kStatus and Status below.
      static const char* const kIcons[] = {"progress", "stopped", "ok", "failed"};
      return QString::fromLatin1(kIcons[static_cast<int>(row.icon)]);
    }
    case SymbolRole:
      return qs(row.symbol);
    case TitleRole:
      return qs(row.title);
    case StatusRole: {
      static const char* const kStatus[] = {"none", "stopped", "failed"};
      return QString::fromLatin1(kStatus[static_cast<int>(row.status)]);
    }
    case StatusTextRole:
      return qs(row.status_text);
    case RawRole:
      return qs(row.raw);
    case ShowRawRole:
      return row.show_raw;
    case RunningRole:
      return row.running;
    // The start goes out as milliseconds since the clock's epoch; -1 marks a step that has no
    // start time.
    case StartedRole: {
      const auto& started = steps_[i].started;
      return started ? static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               started->time_since_epoch())
                                               .count())
                     : qint64{-1};
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> AskStepsModel::roleNames() const {
  return {{IdRole, "stepId"},      {IconRole, "icon"},       {SymbolRole, "symbol"},
          {TitleRole, "title"},    {StatusRole, "status"},   {StatusTextRole, "statusText"},
          {RawRole, "raw"},        {ShowRawRole, "showRaw"}, {RunningRole, "running"},
          {StartedRole, "started"}};
}

// Brings the list to the new steps with as few signals as it can, comparing by position. Going
// from two steps to three, rows 0 and 1 are announced only if they differ, and then row 2 is
// inserted; the list is not reset, so a view can keep the delegates it has.
void AskStepsModel::set_steps(const std::vector<AskStep>& steps, bool answer_running,
                              const AskStep::SpaceNames& names) {
  std::vector<AskStepRow> rows;
  rows.reserve(steps.size());
  for (const auto& step : steps) rows.push_back(step_row(step, answer_running, names));
  const std::size_t common = std::min(rows.size(), rows_.size());
  for (std::size_t i = 0; i < common; ++i) {
    // The steps are compared as well as the rows, because the id and start roles are read from
    // steps_ and a change in them might not show in the row.
    if (rows_[i] == rows[i] && steps_[i] == steps[i]) continue;
    rows_[i] = rows[i];
    steps_[i] = steps[i];
    const QModelIndex at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
  }
  if (rows.size() > rows_.size()) {
    // The row count may change only between the begin and end calls. Here common equals the old
    // length, so what is appended is exactly the announced range.
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin() + static_cast<std::ptrdiff_t>(common), rows.end());
    steps_.insert(steps_.end(), steps.begin() + static_cast<std::ptrdiff_t>(common), steps.end());
    endInsertRows();
  } else if (rows.size() < rows_.size()) {
    beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size()) - 1);
    rows_.resize(rows.size());
    steps_.resize(rows.size());
    endRemoveRows();
  }
}

// ---- AskAnswerModel -------------------------------------------------------------

AskAnswerModel::AskAnswerModel(QObject* parent) : QObject(parent) {}

// steps_ sends its own row signals before changed(). By then slots_ and summary_ already hold the
// new answer, so a slot that reacts to a row does not read the old summary.
void AskAnswerModel::set_message(const AskMessage& message, bool busy, AskStep::SpaceNames names,
                                 AskTextLineage lineage) {
  message_ = message;
  markdown_.set(message_.text, lineage);
  busy_ = busy;
  slots_ = answer_slots(message, busy);
  summary_ = StepsSummary::of(message.steps, message.date, message.finished);
  steps_.set_steps(message.steps, busy, names);
  Q_EMIT changed();
}

void AskAnswerModel::set_remedy(std::optional<std::string> title, std::function<void()> action) {
  remedy_title_ = std::move(title);
  remedy_ = std::move(action);
  Q_EMIT changed();
}

void AskAnswerModel::set_retry(std::function<void()> action) {
  retry_ = std::move(action);
  Q_EMIT changed();
}

QString AskAnswerModel::messageId() const { return qs(message_.id); }
QString AskAnswerModel::text() const { return qs(message_.text); }
QString AskAnswerModel::error() const { return qs(message_.error.value_or("")); }

// A detail that only repeats the error gives an empty string, so the same sentence is not shown
// twice.
QString AskAnswerModel::errorDetail() const {
  if (!message_.error_detail || message_.error_detail == message_.error) return {};
  return qs(*message_.error_detail);
}

QString AskAnswerModel::remedyTitle() const { return qs(remedy_title_.value_or("")); }
QString AskAnswerModel::summaryCount() const { return qs(summary_.count); }
QString AskAnswerModel::summaryFailed() const { return qs(summary_.failed); }
QString AskAnswerModel::summaryTotal() const { return qs(summary_.total.value_or("")); }
QString AskAnswerModel::summaryAccessible() const { return qs(summary_.accessibility); }

// Calling an empty std::function throws, so without an action this does nothing. retry() keeps to
// the same rule.
void AskAnswerModel::remedy() {
  if (remedy_) remedy_();
}

void AskAnswerModel::retry() {
  if (retry_) retry_();
}

QString AskAnswerModel::stepsTooltip(bool expanded) const {
  return qs(StepsSummary::tooltip(expanded));
}

QString AskAnswerModel::stepsHint(bool expanded) const { return qs(StepsSummary::hint(expanded)); }

// ---- CopyButtonModel ------------------------------------------------------------

CopyButtonModel::CopyButtonModel(QObject* parent) : QObject(parent) {}

// The timers' callbacks capture this, so none may fire once the object is gone. That is why
// resets_ keeps their handles.
CopyButtonModel::~CopyButtonModel() {
  for (auto& timer : resets_) timer.cancel();
}

void CopyButtonModel::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  Q_EMIT textChanged();
}

QString CopyButtonModel::symbol() const {
  return copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

QString CopyButtonModel::tooltip() const {
  return qs(localized(copied_ ? "Copied" : "Copy answer"));
}

QString CopyButtonModel::accessibleName() const { return qs(localized("Copy answer")); }

void CopyButtonModel::press() {
  if (const auto& pasteboard = AskViewServices::current().pasteboard) {
    pasteboard->clear();
    pasteboard->set_text(text_.toStdString());
  }
  set_copied(true);
  // Each press its own reset: an earlier press's still comes first.
  std::erase_if(resets_, [](const ostravane_kit::Timer& t) { return t.cancelled(); });
  // With two presses half of kReset apart, the first timer clears the mark half of kReset after
  // the second press. The second timer then finds copied_ already false, and set_copied returns
  // without a signal.
  resets_.push_back(scheduler().after(kReset, [this] { set_copied(false); }));
}

void CopyButtonModel::set_copied(bool copied) {
  if (copied_ == copied) return;
  copied_ = copied;
  Q_EMIT copiedChanged();
}

// ---- AskElapsedModel ------------------------------------------------------------

AskElapsedModel::AskElapsedModel(QObject* parent) : QObject(parent) {}

AskElapsedModel::~AskElapsedModel() { timer_.cancel(); }

void AskElapsedModel::setSince(qint64 ms) {
  if (since_ms_ == ms) return;
  since_ms_ = ms;
  Q_EMIT sinceChanged();
  restart();
}

void AskElapsedModel::setRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  Q_EMIT runningChanged();
  restart();
}

// The old timer is cancelled first, so two never tick side by side. The update right after it
// saves waiting a second for the first text, and when running has ended it empties the text.
void AskElapsedModel::restart() {
  timer_.cancel();
  timer_ = {};
  update();
  if (running_) timer_ = scheduler().every(std::chrono::seconds(1), [this] { update(); });
}

// The time is worked out from the clock on each tick instead of being counted up, so late or
// missed ticks add no error. Below kShownFrom the text stays empty, and textChanged is sent only
// when the text differs.
void AskElapsedModel::update() {
  QString text;
  if (running_) {
    const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(since_ms_));
    const double seconds = std::chrono::duration<double>(wall_now() - since).count();
    if (seconds >= static_cast<double>(kShownFrom.count()))
      text = qs(AskStep::elapsed_text(seconds));
  }
  if (text == text_) return;
  text_ = text;
  Q_EMIT textChanged();
}

}  // namespace ostravane_app
