/*
 * Turns the state of the chat and the app into menu entries, labels and a sign-in notice, and
 * carries out the actions chosen from them. Nothing is cached: each getter reads the current
 * state, and one shared signal says that it may have changed. Entries carry an action string, such
 * as a prefix with an id, which the choosing methods take apart and look up again in the current
 * lists. An id that has gone from the list in the meantime therefore does nothing.
 */
#include "ostravane_app_ask/ask_menus.hpp"

#include <QUrl>
#include <algorithm>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {
namespace {

using SourceKind = AskSource::Kind;
using ostravane_platform::localized;

QString q(const std::string& s) { return QString::fromStdString(s); }
QString text(std::string_view key) { return q(localized(key)); }

// Marked by an empty action, which chooseSource() and chooseScope() both ignore.
QVariantMap divider() { return {{"action", QString()}}; }

}  // namespace

// Section and description are returned as untranslated keys, because sourceEntries() compares the
// section with its own headings before translating it. A server source has an empty section and so
// appears under no heading.
AskSourceEntry source_entry(const AskSource& source) {
  switch (source.kind()) {
    case SourceKind::server:
      return {"", AskSource::model_title(source.model()), "", "sparkles"};
    case SourceKind::anthropic:
      return {"Your API Keys", AskSource::model_title(source.model()),
              "Your Anthropic key, billed by Anthropic", "sparkles"};
    case SourceKind::openai:
      return {"Your API Keys", source.model(), "Your OpenAI key, billed by OpenAI", "sparkles"};
    case SourceKind::openrouter:
      return {"Your API Keys", source.model(), "Your OpenRouter key, billed by OpenRouter",
              "sparkles"};
    case SourceKind::claude_code:
      return {"On This Mac", "Claude Code", "Uses Claude Code's sign-in on this Mac", "terminal"};
    case SourceKind::codex:
      return {"On This Mac", "Codex", "Uses Codex's sign-in on this Mac", "terminal"};
  }
  return {};
}

AskMenusModel::AskMenusModel(AskChatModel& chat, AppModel& app,
                             ostravane_platform::Workspace& workspace, QObject* parent)
    : QObject(parent), chat_(chat), app_(app), workspace_(workspace) {
  // All of these end in the same signal, since one change can touch several menus. A getter that
  // comes to depend on other chat state needs its signal added here, or what is shown goes stale.
  for (auto signal :
       {&AskChatModel::sourceChanged, &AskChatModel::availableChanged, &AskChatModel::scopeChanged,
        &AskChatModel::runningChanged, &AskChatModel::currentIDChanged,
        &AskChatModel::agentPathsChanged, &AskChatModel::needsSignInChanged}) {
    connect(&chat_, signal, this, &AskMenusModel::changed);
  }
  // The scope label and the scope entries are built from the app's spaces.
  connect(&app_, &AppModel::spacesChanged, this, &AskMenusModel::changed);
}

// Each agent appears once, to sign in if it is on this Mac and to get it if not, with the API key
// action in between. With only Codex installed the order is signin-codex, keys, get-claude. The
// ids are the ones run() tests for.
std::vector<AskSetupAction> AskMenusModel::setup_actions() const {
  const auto& paths = chat_.agent_paths();
  const bool claude = paths.contains("claude-code");
  const bool codex = paths.contains("codex");
  std::vector<AskSetupAction> out;
  if (claude) {
    out.push_back({"signin-claude", localized("Sign In to Claude Code…"), "terminal",
                   localized("Installed on this Mac. Opens Terminal to sign in with your Claude "
                             "account.")});
  }
  if (codex) {
    out.push_back({"signin-codex", localized("Sign In to Codex…"), "terminal",
                   localized("Installed on this Mac. Opens Terminal to sign in with your ChatGPT "
                             "account.")});
  }
  out.push_back({"keys", localized("Add API Key…"), "key",
                 localized("Anthropic, OpenAI or OpenRouter, billed by your provider. Opens "
                           "Settings › AI Apps.")});
  if (!claude) {
    out.push_back({"get-claude", localized("Get Claude Code"), "arrow.down.circle",
                   localized("Not on this Mac yet. Install it, then sign in.")});
  }
  if (!codex) {
    out.push_back({"get-codex", localized("Get Codex"), "arrow.down.circle",
                   localized("Not on this Mac yet. Install it, then sign in.")});
  }
  return out;
}

// Looks only at the source chosen now; another one that needs signing in shows no notice until it
// is chosen.
std::optional<AskNotice> AskMenusModel::notice() const {
  const AskSource& source = chat_.source();
  if (!chat_.needs_sign_in().contains(source.id())) return std::nullopt;
  // Every kind but codex gets the Claude Code wording, so needs_sign_in() is expected to name no
  // other kind of source.
  std::string message =
      source.kind() == SourceKind::codex
          ? localized("Codex's sign-in on this Mac has expired. Sign in again to use it.")
          : localized("Claude Code isn't signed in on this Mac. Sign in to use it.");
  return AskNotice{std::move(message), {"notice", localized("Sign In…"), "terminal", std::nullopt}};
}

QString AskMenusModel::sourceSymbol() const {
  return chat_.source().is_local_agent() ? "terminal" : "sparkles";
}

QString AskMenusModel::sourceLabel() const {
  const auto& available = chat_.available();
  // A chosen source that is not available at the moment is not named; the label asks for a choice
  // instead.
  if (std::find(available.begin(), available.end(), chat_.source()) == available.end()) {
    return text("Choose a model");
  }
  return q(source_entry(chat_.source()).title);
}

QVariantList AskMenusModel::sourceEntries() const {
  QVariantList out;
  // The sources are gone through once for each heading, which groups them whatever order the chat
  // lists them in.
  for (const char* section : {"Your API Keys", "On This Mac"}) {
    bool titled = false;
    for (const auto& source : chat_.available()) {
      const auto entry = source_entry(source);
      if (entry.section != section) continue;
      // The heading is added with its first source, so a section without sources leaves no empty
      // title behind.
      if (!titled) {
        out.push_back(QVariantMap{{"section", text(section)}});
        titled = true;
      }
      // The title is the name of a model or a tool and is shown as it is, while the description is
      // a key to translate.
      out.push_back(QVariantMap{{"title", q(entry.title)},
                                {"detail", text(entry.description)},
                                {"action", q("source:" + source.id())},
                                {"checkable", true},
                                {"checked", source == chat_.source()}});
    }
  }
  out.push_back(divider());
  out.push_back(QVariantMap{
      {"note", text("Each of them reads your files with Ostravane's read-only tools.")}});
  out.push_back(QVariantMap{{"title", text("AI Settings…")}, {"action", q("settings")}});
  return out;
}

QString AskMenusModel::scopeSymbol() const {
  return chat_.scope().space_id ? "folder" : "square.stack";
}

QString AskMenusModel::scopeLabel() const {
  const AskScope& scope = chat_.scope();
  if (!scope.space_id) return text("All Spaces");
  // The app's list comes first, so a renamed space shows its present name. The name kept in the
  // scope serves when the space is not in the list.
  for (const auto& space : app_.spaces()) {
    if (space.id == *scope.space_id) return q(space.name);
  }
  return q(scope.space_name.value_or(""));
}

QVariantList AskMenusModel::scopeEntries() const {
  const AskScope& scope = chat_.scope();
  QVariantList out;
  out.push_back(QVariantMap{{"title", text("All Spaces")},
                            {"action", q("all")},
                            {"checkable", true},
                            {"checked", !scope.space_id.has_value()}});
  // Without spaces there is nothing to divide, and the menu is the one entry for all of them.
  if (app_.spaces().empty()) return out;
  out.push_back(divider());
  // An unset space_id equals no id, so no space is checked while "All Spaces" is.
  for (const auto& space : app_.spaces()) {
    out.push_back(QVariantMap{{"title", q(space.name)},
                              {"action", q("space:" + space.id)},
                              {"checkable", true},
                              {"checked", scope.space_id == space.id}});
  }
  return out;
}

bool AskMenusModel::scopeEnabled() const { return !chat_.busy(); }

QVariantList AskMenusModel::setupActions() const {
  QVariantList out;
  for (const auto& a : setup_actions()) {
    // An action without a note gives an empty string, so each map has the same four keys.
    out.push_back(QVariantMap{{"id", q(a.id)},
                              {"title", q(a.title)},
                              {"icon", q(a.icon)},
                              {"note", q(a.note.value_or(""))}});
  }
  return out;
}

// Empty when there is no notice. noticeAction() then gives an empty map, as both ask notice()
// anew.
QString AskMenusModel::noticeText() const {
  const auto n = notice();
  return n ? q(n->text) : QString();
}

QVariantMap AskMenusModel::noticeAction() const {
  const auto n = notice();
  if (!n) return {};
  return {{"id", q(n->action.id)}, {"title", q(n->action.title)}, {"icon", q(n->action.icon)}};
}

void AskMenusModel::chooseSource(const QString& action) {
  if (action == "settings") {
    app_.open_settings(SettingsPane::ai);
    return;
  }
  if (!action.startsWith("source:")) return;
  // The prefix has 7 characters, so "source:abc" leaves "abc".
  const std::string id = action.mid(7).toStdString();
  for (const auto& source : chat_.available()) {
    // A server source is never offered by sourceEntries(), and its id is refused here as well.
    if (source.id() == id && source.kind() != SourceKind::server) {
      chat_.choose(source);
      return;
    }
  }
}

void AskMenusModel::chooseScope(const QString& action) {
  if (action == "all") {
    // A scope without a space_id stands for all spaces, as in scopeLabel() and scopeEntries().
    chat_.set_scope({});
    return;
  }
  if (!action.startsWith("space:")) return;
  // "space:" has 6 characters; what follows is the id, matched exactly.
  const std::string id = action.mid(6).toStdString();
  for (const auto& space : app_.spaces()) {
    if (space.id == id) {
      // The name is kept beside the id so that scopeLabel() has something to show if the space
      // later leaves the list.
      chat_.set_scope({space.id, space.name});
      return;
    }
  }
}

// Takes the ids given out by setup_actions() and notice(), so a new action needs a branch here. An
// unknown id does nothing.
void AskMenusModel::run(const QString& id) {
  if (id == "signin-claude") {
    chat_.sign_in(AskSource::claude_code());
  } else if (id == "signin-codex") {
    chat_.sign_in(AskSource::codex());
  } else if (id == "notice") {
    // The source chosen now, not when the notice was made.
    chat_.sign_in(chat_.source());
  } else if (id == "keys") {
    app_.open_settings(SettingsPane::ai);
  } else if (id == "get-claude") {
    workspace_.open(QUrl(kClaudeCodePage));
  } else if (id == "get-codex") {
    workspace_.open(QUrl(kCodexPage));
  }
}

}  // namespace ostravane_app
