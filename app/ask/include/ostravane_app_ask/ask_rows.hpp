#pragma once
// What the chat column hands each answer row, and what the row derives
// from it: the remedy button, "Try Again" and whether cards show. Two rows
// with equal inputs are equal whatever the file store holds, so the column
// skips an unchanged answer while another one streams.

#include <map>
#include <optional>
#include <string>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_app_ask/ask_remedy.hpp"

namespace ostravane_app {

class AppModel;
class AskChatModel;
class AskMarkdownCache;

struct AnswerRowInputs {
  AskMessage message;
  bool busy = false;       // the last message while the chat has a running turn
  bool last = false;       // the chat's last message
  bool can_retry = false;  // the chat has no running turn
  std::map<std::string, std::string> space_names;

  bool operator==(const AnswerRowInputs&) const = default;

  // The remedy button of a failed answer, or none.
  std::optional<AskRemedy::Button> remedy() const { return AskRemedy::button(message); }
  // Only the last answer, with nothing running, and only a failed or
  // stopped one.
  bool shows_retry() const {
    return last && can_retry && (message.error.has_value() || message.stopped.value_or(false));
  }
  // Not while it is produced, and only when it names a file.
  bool shows_cards(AskMarkdownCache& cache) const;
};

// The remedy button pressed: its agent signed in, or without one the AI
// settings opened.
void run_remedy(const AskMessage& message, AskChatModel& chat, AppModel& app);

}  // namespace ostravane_app
