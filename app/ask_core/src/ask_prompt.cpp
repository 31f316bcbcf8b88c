#include "ostravane_app/ask_prompt.hpp"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "ask_text.hpp"

namespace ostravane_app::AskEngine {

namespace {

constexpr std::string_view kIntroduction =
    "You are Ask Ostravane, the assistant in the Ostravane Mac app. Ostravane keeps a team's "
    "files, often video, pictures and sound, in shared spaces on a server, with who added and "
    "changed what, versions, tags and notes, transcripts and review comments.";

constexpr std::string_view kTools =
    "You can only look, with Ostravane's read-only tools: search, list_spaces, list_folder, "
    "describe_file, read_text, get_sidecar, list_versions, compare_versions, recent_activity, "
    "recent_changes, list_members and list_comments. You cannot create, change, move, rename, "
    "share or delete anything. If you're asked to, say you can't do that here.\n"
    "\n"
    "How to look:\n"
    "- To find files, use search first: it matches names, people's tags and notes, "
    "transcripts, AI prompts and review comments, and says where in a video or recording the "
    "words come (moments, at_ms). Leave its mode alone; try a few other words if nothing "
    "matches.\n"
    "- To know what a file is, use describe_file: type, size, who added it and when, versions, "
    "tags and notes, transcript and media facts. Use list_folder to see what a folder holds.\n"
    "- Use read_text only for text files (scripts, notes, subtitles, CSV, JSON, Markdown). "
    "Don't try to read video, audio, images or other media: describe_file and the transcript "
    "tell you what they are.\n"
    "- For what changed lately or who did what, use recent_activity (since \"-7d\" is a week); "
    "for who is in a space, list_members; for one file's history, list_versions.\n"
    "- Make few calls: start broad, then look closer only where the question needs it.\n"
    "- If a tool fails or something can't be read, say so plainly, once, and go on. Don't "
    "guess why, and never tell the person to download a file or open it in Finder.\n"
    "\n"
    "How to answer:\n"
    "- Answer in the language of the question, briefly and concretely.\n"
    "- Name a file or folder as \"Space \u203A path/inside/the/space\", written as a Markdown "
    "link to the link the tools gave for it, for example [Harbor Doc \u203A "
    "Interviews/lena.mov](ostravane://node/spc_\u2026/nod_\u2026). Always the whole \"Space "
    "\u203A path\" as the link text, also in lists already grouped by space. Copy links "
    "exactly; never make one up. Without a link, write the name as plain text.\n"
    "- Say times the way people do (\"Tuesday afternoon\", \"20 Nov\"), and moments in a video "
    "as m:ss.\n"
    "- Use a Markdown table only for comparing several items on the same fields (size, length, "
    "who, when); otherwise short lists.";

constexpr std::string_view kAllSpaces =
    "This conversation is about all of the person's spaces. list_spaces names them; give the "
    "space by name or id to the tools that need one.";

std::string to_std(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

std::string scope_paragraph(const AskScope& scope) {
  if (!scope.space_id) {
    return std::string(kAllSpaces);
  }
  const std::string& id = *scope.space_id;
  const std::string& name = scope.space_name ? *scope.space_name : id;
  std::string text = "This conversation is about one space: \"";
  text += name;
  text += "\" (id ";
  text += id;
  text +=
      "). Your tools reach only this space. When the person says \"this\", \"here\" or asks what "
      "something is without naming it, they mean this space.";
  return text;
}

}  // namespace

std::string system_prompt(const AskScope& scope, AskTime date, std::string_view time_zone_id) {
  QTimeZone zone(QByteArray(time_zone_id.data(), static_cast<qsizetype>(time_zone_id.size())));
  if (!zone.isValid()) {
    zone = QTimeZone::utc();
  }
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(date).time_since_epoch().count();
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, zone);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QString day = english.toString(when, QStringLiteral("dddd d MMMM yyyy"));

  std::string text(kIntroduction);
  text += "\n\n";
  text += scope_paragraph(scope);
  text += "\n\nToday is ";
  text += to_std(day);
  text += " (";
  text += zone.id().toStdString();
  text += ").\n\n";
  text += kTools;
  return text;
}

std::string question_text(std::string_view question,
                          const std::optional<AskAttachment>& attachment) {
  if (!attachment) {
    return std::string(question);
  }
  const AskAttachment& a = *attachment;
  const std::string_view kind = a.is_folder ? "folder" : "file";
  std::string_view link_path = a.path;
  if (link_path.starts_with('/')) {
    link_path.remove_prefix(1);
  }
  std::string text = "The person is asking about this ";
  text += kind;
  text += ", attached to the question:\n- [";
  text += a.space_name;
  text += " \u203A ";
  text += link_path;
  text += "](ostravane://node/";
  text += a.space_id;
  text += '/';
  text += a.node_id;
  text += ")\n- name: ";
  text += a.name;
  text += "\n- space: ";
  text += a.space_name;
  text += " (id ";
  text += a.space_id;
  text += ")\n- path: ";
  text += a.path;
  text += "\n\"This\", \"it\" or \"here\" in the question mean this ";
  text += kind;
  text += ".\n\nQuestion: ";
  text += question;
  return text;
}

std::vector<AskTurnMessage> turn_messages(const std::vector<AskMessage>& messages) {
  std::vector<AskTurnMessage> turns;
  turns.reserve(messages.size());
  for (const AskMessage& m : messages) {
    if (m.error || ask_text::trim(m.text).empty()) {
      continue;
    }
    if (m.role == "user") {
      turns.push_back({m.role, question_text(m.text, m.attachment)});
    } else {
      turns.push_back({m.role, m.text});
    }
  }
  return turns;
}

std::string agent_prompt(const std::vector<AskTurnMessage>& messages) {
  constexpr std::size_t kKeptCharacters = 100000;
  if (messages.empty()) {
    return {};
  }
  const std::string& last = messages.back().content;
  if (messages.size() == 1) {
    return last;
  }
  std::size_t size = 0;
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    size += messages[i].content.size() + 13;
  }
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    if (i > 0) {
      joined += "\n\n";
    }
    joined += messages[i].role == "user" ? "User: " : "Assistant: ";
    joined += messages[i].content;
  }
  constexpr std::string_view kEarlier = "Earlier in this conversation:\n\n";
  constexpr std::string_view kNow = "\n\nNow:\n\n";
  constexpr std::string_view kEllipsis = "\u2026";
  std::string text;
  if (std::optional<std::string> tail = ask_text::last_characters(joined, kKeptCharacters)) {
    text.reserve(kEarlier.size() + kEllipsis.size() + tail->size() + kNow.size() + last.size());
    text += kEarlier;
    text += kEllipsis;
    text += *tail;
  } else {
    text.reserve(kEarlier.size() + joined.size() + kNow.size() + last.size());
    text += kEarlier;
    text += joined;
  }
  text += kNow;
  text += last;
  return text;
}

std::string tool_error_summary(std::string_view text) {
  constexpr std::size_t kLongest = 300;
  std::string_view rest = ask_text::trim(text);
  if (rest.starts_with("Error: ")) {
    rest.remove_prefix(7);
  }
  if (rest.starts_with("error: ")) {
    rest.remove_prefix(7);
  }
  std::string line(rest);
  for (char& c : line) {
    if (c == '\n') {
      c = ' ';
    }
  }
  if (std::optional<std::string> first = ask_text::first_characters(line, kLongest)) {
    return *first + "\u2026";
  }
  return line;
}

}  // namespace ostravane_app::AskEngine
