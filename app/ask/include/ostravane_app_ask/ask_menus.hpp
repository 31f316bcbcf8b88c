#pragma once
// What the composer's two menus show and do, and what the welcome view
// offers: who answers (the source menu), what the chat may read (the scope
// menu), the setup actions shown while nothing can answer, and the sign-in
// notice. It keeps no state of its own: every value is read from the chat
// model and the app model when asked, and `changed` follows theirs.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <string>
#include <vector>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_platform {
class Workspace;
}

namespace ostravane_app {

class AppModel;
class AskChatModel;

// One action of the welcome view: a setup row, or the notice's button.
// What it does is the owner's `run(id)`.
struct AskSetupAction {
  std::string id;
  std::string title;
  std::string icon;
  std::optional<std::string> note;
  bool operator==(const AskSetupAction&) const = default;
};

struct AskNotice {
  std::string text;
  AskSetupAction action;
};

// A source's line in the menu: its section ("" for none), title and
// description; the label's symbol.
struct AskSourceEntry {
  std::string section;
  std::string title;
  std::string description;
  std::string symbol;
};
AskSourceEntry source_entry(const AskSource& source);

class AskMenusModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the chat column makes the menus")
  Q_PROPERTY(QString sourceSymbol READ sourceSymbol NOTIFY changed)
  Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY changed)
  Q_PROPERTY(QVariantList sourceEntries READ sourceEntries NOTIFY changed)
  Q_PROPERTY(QString scopeSymbol READ scopeSymbol NOTIFY changed)
  Q_PROPERTY(QString scopeLabel READ scopeLabel NOTIFY changed)
  Q_PROPERTY(QVariantList scopeEntries READ scopeEntries NOTIFY changed)
  Q_PROPERTY(bool scopeEnabled READ scopeEnabled NOTIFY changed)
  Q_PROPERTY(QVariantList setupActions READ setupActions NOTIFY changed)
  Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
  Q_PROPERTY(QVariantMap noticeAction READ noticeAction NOTIFY changed)

 public:
  // The pages "Get Claude Code" and "Get Codex" open.
  static constexpr const char* kClaudeCodePage =
      "https://docs.anthropic.com/en/docs/claude-code/setup";
  static constexpr const char* kCodexPage = "https://developers.openai.com/codex/cli";

  AskMenusModel(AskChatModel& chat, AppModel& app, ostravane_platform::Workspace& workspace,
                QObject* parent = nullptr);

  // ---- the rules -----------------------------------------------------------
  std::vector<AskSetupAction> setup_actions() const;
  std::optional<AskNotice> notice() const;

  // ---- what the views bind -------------------------------------------------
  QString sourceSymbol() const;
  QString sourceLabel() const;
  // The pop-up's entries: {section}, {title, detail, action, checkable,
  // checked}, a divider {action: ""}, {note} and {title, action}.
  QVariantList sourceEntries() const;
  QString scopeSymbol() const;
  QString scopeLabel() const;
  QVariantList scopeEntries() const;
  bool scopeEnabled() const;
  QVariantList setupActions() const;
  QString noticeText() const;
  QVariantMap noticeAction() const;

  // A source entry's action is "source:<id>"; "settings" opens the AI pane.
  Q_INVOKABLE void chooseSource(const QString& action);
  // "all", or "space:<id>".
  Q_INVOKABLE void chooseScope(const QString& action);
  // A setup action's or the notice's id.
  Q_INVOKABLE void run(const QString& id);

 signals:
  void changed();

 private:
  AskChatModel& chat_;
  AppModel& app_;
  ostravane_platform::Workspace& workspace_;
};

}  // namespace ostravane_app
