#pragma once
// The texts the chat puts before a model: the system prompt, the question
// about an attached item, the conversation as turn messages and as one
// local agent prompt, and the one-line summary of a failed tool. Fixed
// English (models read them; they are not looked up), pure functions, any
// thread.

#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_app::AskEngine {

// The system prompt for `scope`, with the date of `date` in the zone of
// `time_zone_id` (an IANA identifier such as "Europe/Prague"; an unknown
// one reads as UTC), as "Monday 5 January 2026". No line feed before or
// after it.
std::string system_prompt(const AskScope& scope, AskTime date, std::string_view time_zone_id);

// The content of a user turn message: the question unchanged without an
// attachment, else the attachment's block and then "Question: " and it.
std::string question_text(std::string_view question,
                          const std::optional<AskAttachment>& attachment);

// The turn messages that stand for `messages`, in their order: every
// message but those with an error and those whose text is blank once
// trimmed; a question's content is question_text of its text and
// attachment, an answer's its text. Texts go in untrimmed.
std::vector<AskTurnMessage> turn_messages(const std::vector<AskMessage>& messages);

// One prompt for a local agent that starts a fresh session: the last
// message's content, after "Earlier in this conversation:" and the earlier
// ones ("User: …", "Assistant: …"), whose joined text keeps only its last
// 100,000 characters (after "…") when it is longer.
std::string agent_prompt(const std::vector<AskTurnMessage>& messages);

// The summary of a failed tool's text: trimmed, without a leading
// "Error: " and then "error: ", line feeds as spaces, cut to 300 characters
// and "…".
std::string tool_error_summary(std::string_view text);

}  // namespace ostravane_app::AskEngine
