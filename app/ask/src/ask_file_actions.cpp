/*
 * Carries out what a file card offers: preview, show, open, copy a link or ask about the file.
 * Actions that need a local path look it up asynchronously through the file store and fall back to
 * the app or a link if there is none. What is known of a file comes from entries already loaded;
 * with none, the reference itself supplies the name and space.
 */
#include "ostravane_app_ask/ask_file_actions.hpp"

#include <QUrl>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_file_cards.hpp"
#include "ostravane_app_ask/ask_files.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {
namespace {

QUrl node_link(const AskFileRef& ref, ostravane_kit::OstravaneLink::Action action) {
  return ostravane_kit::OstravaneLink{ref.space_id, ref.node_id, action}.url();
}

}  // namespace

// All five collaborators are kept as references, so they must outlive this object.
AskFileActions::AskFileActions(AskFiles& files, AppModel& app, AskChatModel& chat,
                               ostravane_platform::Workspace& workspace,
                               ostravane_platform::Pasteboard& pasteboard, QObject* parent)
    : QObject(parent),
      files_(files),
      app_(app),
      chat_(chat),
      workspace_(workspace),
      pasteboard_(pasteboard) {}

// A file whose entry is not loaded yet counts as no folder, so preview() then takes the file
// route.
bool AskFileActions::is_folder(const AskFileRef& ref) const {
  const auto* entry = files_.entry(ref.node_id);
  return entry != nullptr && entry->node && entry->node->is_dir;
}

void AskFileActions::open_link(const AskFileRef& ref, bool preview) {
  using Action = ostravane_kit::OstravaneLink::Action;
  app_.handle(node_link(ref, preview ? Action::preview : Action::info), LinkOrigin::app);
}

// Folders have no preview: one within reach of the file manager is shown there, and any other
// opens as an info link.
void AskFileActions::preview(const AskFileRef& ref) {
  if (!is_folder(ref)) {
    open_link(ref, true);
  } else if (files_.info(ref).in_file_manager) {
    reveal(ref);
  } else {
    open_link(ref, false);
  }
}

// The coroutine's lambda captures nothing and takes what it needs as parameters. Parameters live
// in the coroutine frame across the wait, whereas captures would vanish with the temporary lambda;
// `ref` is by value for the same reason.
void AskFileActions::reveal(const AskFileRef& ref) {
  spawn_for(
      this,
      [](AskFileActions& self, AskFileRef ref) -> boost::asio::awaitable<void> {
        auto lookup = self.files_.url(ref);
        std::optional<std::filesystem::path> found = co_await std::move(lookup);
        if (found) {
          self.workspace_.select_in_file_manager({*found});
        } else {
          // Without a local path the app is asked to reveal the item by its ids.
          self.app_.reveal(ref.space_id, ref.node_id);
        }
      }(*this, ref),
      "ask-file-reveal");
}

void AskFileActions::open(const AskFileRef& ref) {
  spawn_for(
      this,
      [](AskFileActions& self, AskFileRef ref) -> boost::asio::awaitable<void> {
        auto lookup = self.files_.url(ref);
        std::optional<std::filesystem::path> found = co_await std::move(lookup);
        if (found) {
          self.workspace_.open(QUrl::fromLocalFile(QString::fromStdString(found->string())));
        } else {
          // Without a local file to open, the item's info link is followed.
          self.open_link(ref, false);
        }
      }(*this, ref),
      "ask-file-open");
}

// The link goes out both as text and as a URL, so plain text fields can take it too. It uses the
// info action, whatever the card's own click does.
void AskFileActions::copy_link(const AskFileRef& ref) {
  const QUrl link = node_link(ref, ostravane_kit::OstravaneLink::Action::info);
  pasteboard_.clear();
  pasteboard_.set_text_and_url(link.toString().toStdString(), link);
}

// Builds the attachment from the best source at hand: the name from the loaded entry or else from
// card_name, the space name from the map or else from the label. If neither names the space,
// `space_name` stays as it was created.
AskAttachment AskFileActions::attachment(
    const AskFileRef& ref, const std::map<std::string, std::string>& space_names) const {
  AskAttachment a;
  a.space_id = ref.space_id;
  a.node_id = ref.node_id;
  const auto* entry = files_.entry(ref.node_id);
  if (entry != nullptr && entry->node) {
    a.name = entry->node->name;
    a.is_folder = entry->node->is_dir;
  } else {
    a.name = card_name(ref);
  }
  if (const auto found = space_names.find(ref.space_id); found != space_names.end()) {
    a.space_name = found->second;
  } else {
    // The label's text before its separator names the space.
    for (std::string_view separator : {" \u203A ", " > ", "\u203A"}) {
      // Separators are tried in the listed order, the spaced forms first, and the first one found
      // decides. "Work > Plans" gives "Work".
      if (const auto at = ref.label.find(separator); at != std::string::npos) {
        std::string_view before = std::string_view(ref.label).substr(0, at);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!before.empty() && blank(before.front())) before.remove_prefix(1);
        while (!before.empty() && blank(before.back())) before.remove_suffix(1);
        a.space_name = std::string(before);
        break;
      }
    }
  }
  a.path = "/" + ref.path();
  return a;
}

// The new chat has to exist before the attachment is set, so that the file goes with it and not
// with the chat that was open. Focus is advanced last, once the composer's content is in place.
void AskFileActions::ask_about(const AskFileRef& ref,
                               const std::map<std::string, std::string>& space_names) {
  const AskAttachment a = attachment(ref, space_names);
  chat_.new_chat();
  chat_.set_attachment(a);
  chat_.advance_focus();
}

}  // namespace ostravane_app
