#pragma once
// The answer view's rules: which of its five slots show (the steps, the
// text or the typing dots, the failure panel or the stopped line, the file
// cards, the copy button), the folded steps' summary, what one step's row
// shows, and the three small models the views bind: the answer
// (AskAnswerModel, with its steps as a list), the copy button
// (CopyButtonModel) and a running step's ticking time (AskElapsedModel).
// Main thread.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_app_ask/ask_blocks_model.hpp"
#include "ostravane_kit/scheduler.hpp"

namespace ostravane_platform {
class Pasteboard;
}

namespace ostravane_app {

// What the answer's small views take from the process: the pasteboard the
// copy button writes, the main thread's scheduler (the copy reset and the
// ticking times) and the wall clock. Installed once by the application;
// tests install their own.
struct AskViewServices {
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard;
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;
  std::function<std::chrono::system_clock::time_point()> now;  // the system's when empty

  static const AskViewServices& current();
  static void install(AskViewServices services);
};

struct AskAnswerSlots {
  bool steps = false;
  bool text = false;
  bool dots = false;
  bool error = false;
  bool stopped = false;
  bool cards = false;
  bool copy = false;
  bool operator==(const AskAnswerSlots&) const = default;
};
// The steps when there are any; the text, else the dots while busy and
// without an error; the error panel, else the stopped line when stopped and
// not busy; the cards when not busy; the copy button when not busy and the
// text is not empty.
AskAnswerSlots answer_slots(const AskMessage& message, bool busy);

// The folded steps' line: "3 steps · 1 failed · 1 min 5 s".
struct StepsSummary {
  std::string count;                 // "1 step", "N steps"
  int failed_count = 0;              // `ok` false and not stopped
  std::string failed;                // "1 failed", "N failed"; empty with none
  std::optional<std::string> total;  // with `finished` and a step that has `started`
  std::string line;                  // the parts joined with " · "
  std::string accessibility;         // the same parts

  static StepsSummary of(const std::vector<AskStep>& steps, AskTime date,
                         std::optional<AskTime> finished);
  // The summary button's tooltip and hint, open or folded.
  static std::string tooltip(bool expanded);
  static std::string hint(bool expanded);
};

// One step's row.
struct AskStepRow {
  enum class Icon { progress, stopped, ok, failed };
  enum class Status { none, stopped, failed };
  Icon icon = Icon::progress;
  std::string symbol;  // "stop.circle", "checkmark", "xmark"; empty for progress
  std::string title;   // AskStep::label
  Status status = Status::none;
  std::string status_text;  // "Stopped", the detail or the fallback
  std::string raw;          // AskStep::call_text
  bool show_raw = false;    // only in the opened list of a finished answer
  bool running = false;     // the step's `ok` is absent

  bool operator==(const AskStepRow&) const = default;
};
// `answer_running`: the answer is still produced (the live list, no raw
// lines).
AskStepRow step_row(const AskStep& step, bool answer_running, const AskStep::SpaceNames& names);

// The steps of an answer as rows.
class AskStepsModel : public AskListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("an answer's model makes its steps")
 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    IconRole,
    SymbolRole,
    TitleRole,
    StatusRole,
    StatusTextRole,
    RawRole,
    ShowRawRole,
    RunningRole,
    StartedRole,  // ms since 1970, or -1
  };
  explicit AskStepsModel(QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Rows that changed by position are told, the tail inserted or removed.
  void set_steps(const std::vector<AskStep>& steps, bool answer_running,
                 const AskStep::SpaceNames& names);

 private:
  std::vector<AskStep> steps_;
  std::vector<AskStepRow> rows_;
};

// One answer for AskAnswerView: the message's parts, its slots and its
// steps, and the remedy and retry actions the answer row gives.
class AskAnswerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the answer row makes the answer's model")
  Q_PROPERTY(QString messageId READ messageId NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool showSteps READ showSteps NOTIFY changed)
  Q_PROPERTY(bool showText READ showText NOTIFY changed)
  Q_PROPERTY(bool showDots READ showDots NOTIFY changed)
  Q_PROPERTY(bool showError READ showError NOTIFY changed)
  Q_PROPERTY(bool showStopped READ showStopped NOTIFY changed)
  Q_PROPERTY(bool showCards READ showCards NOTIFY changed)
  Q_PROPERTY(bool showCopy READ showCopy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  // The detail, only when present and different from the message.
  Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY changed)
  Q_PROPERTY(QString remedyTitle READ remedyTitle NOTIFY changed)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
  Q_PROPERTY(bool stepsRunning READ busy NOTIFY changed)
  Q_PROPERTY(QString summaryCount READ summaryCount NOTIFY changed)
  Q_PROPERTY(QString summaryFailed READ summaryFailed NOTIFY changed)
  Q_PROPERTY(QString summaryTotal READ summaryTotal NOTIFY changed)
  Q_PROPERTY(QString summaryAccessible READ summaryAccessible NOTIFY changed)
  Q_PROPERTY(ostravane_app::AskStepsModel* steps READ steps CONSTANT)
  // The text for the markdown view, with its producer's lineage.
  Q_PROPERTY(ostravane_app::AskMessageText* markdown READ markdown CONSTANT)
 public:
  explicit AskAnswerModel(QObject* parent = nullptr);

  // `lineage`: the text's, as its producer gives it (AskTextLineage).
  void set_message(const AskMessage& message, bool busy, AskStep::SpaceNames names = {},
                   AskTextLineage lineage = 0);
  // Absent actions hide their buttons.
  void set_remedy(std::optional<std::string> title, std::function<void()> action);
  void set_retry(std::function<void()> action);

  QString messageId() const;
  QString text() const;
  bool busy() const { return busy_; }
  bool showSteps() const { return slots_.steps; }
  bool showText() const { return slots_.text; }
  bool showDots() const { return slots_.dots; }
  bool showError() const { return slots_.error; }
  bool showStopped() const { return slots_.stopped; }
  bool showCards() const { return slots_.cards; }
  bool showCopy() const { return slots_.copy; }
  QString error() const;
  QString errorDetail() const;
  QString remedyTitle() const;
  bool canRetry() const { return static_cast<bool>(retry_); }
  QString summaryCount() const;
  QString summaryFailed() const;
  QString summaryTotal() const;
  QString summaryAccessible() const;
  AskStepsModel* steps() { return &steps_; }
  AskMessageText* markdown() { return &markdown_; }

  Q_INVOKABLE void remedy();
  Q_INVOKABLE void retry();
  Q_INVOKABLE QString stepsTooltip(bool expanded) const;
  Q_INVOKABLE QString stepsHint(bool expanded) const;

 Q_SIGNALS:
  void changed();

 private:
  AskMessage message_;
  bool busy_ = false;
  AskAnswerSlots slots_;
  StepsSummary summary_;
  std::optional<std::string> remedy_title_;
  std::function<void()> remedy_;
  std::function<void()> retry_;
  AskStepsModel steps_;
  AskMessageText markdown_;
};

// The copy button: a press clears the pasteboard, writes the text as plain
// text and sets `copied`, which goes back 1.5 s later; every press
// schedules its own reset and cancels none.
class CopyButtonModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
  Q_PROPERTY(QString symbol READ symbol NOTIFY copiedChanged)
  Q_PROPERTY(QString tooltip READ tooltip NOTIFY copiedChanged)
  Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
 public:
  static constexpr std::chrono::milliseconds kReset{1500};

  explicit CopyButtonModel(QObject* parent = nullptr);
  ~CopyButtonModel() override;

  QString text() const { return text_; }
  void setText(const QString& text);
  bool copied() const { return copied_; }
  QString symbol() const;
  QString tooltip() const;
  QString accessibleName() const;

  Q_INVOKABLE void press();

 Q_SIGNALS:
  void textChanged();
  void copiedChanged();

 private:
  void set_copied(bool copied);

  QString text_;
  bool copied_ = false;
  std::vector<ostravane_kit::Timer> resets_;
};

// A running step's time: the seconds since `since`, redrawn every second by
// one timer while `running`; nothing below 3 s, then AskStep::elapsed_text.
class AskElapsedModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // Milliseconds since 1970.
  Q_PROPERTY(qint64 since READ since WRITE setSince NOTIFY sinceChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
 public:
  static constexpr std::chrono::seconds kShownFrom{3};

  explicit AskElapsedModel(QObject* parent = nullptr);
  ~AskElapsedModel() override;

  qint64 since() const { return since_ms_; }
  void setSince(qint64 ms);
  bool running() const { return running_; }
  void setRunning(bool running);
  QString text() const { return text_; }
  bool ticking() const { return timer_.state() && !timer_.cancelled(); }

 Q_SIGNALS:
  void sinceChanged();
  void runningChanged();
  void textChanged();

 private:
  void update();
  void restart();

  qint64 since_ms_ = 0;
  bool running_ = true;
  QString text_;
  ostravane_kit::Timer timer_;
};

}  // namespace ostravane_app
