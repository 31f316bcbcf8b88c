#include "ostravane_app_ask/ask_rows.hpp"

#include "ostravane_app/app_model.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"

namespace ostravane_app {

bool AnswerRowInputs::shows_cards(AskMarkdownCache& cache) const {
  return !busy && !cache.files(message.id, message.text).empty();
}

void run_remedy(const AskMessage& message, AskChatModel& chat, AppModel& app) {
  const auto button = AskRemedy::button(message);
  if (button && button->agent) {
    chat.sign_in(*button->agent);
  } else {
    app.open_settings(SettingsPane::ai);
  }
}

}  // namespace ostravane_app
