#pragma once
// The Ask chats on disk: one JSON file per conversation with messages,
// named after its id, in the folder "Conversations" of the application's
// data folder (0700). Every write and removal goes through one serial
// writer thread, in the order asked; the folder is read there too, so the
// main thread never waits for the disk.
//
// A file is written as a temporary file (created 0600, exclusively) that
// is synced and then renamed over the old one, and the folder is synced
// after it. Reading takes regular files whose extension is exactly "json",
// at most 64 MiB each; one that cannot be read or decoded is skipped and
// left on disk. Only ids in the 36-character UUID form ever become file
// names. Failures are logged (category "ask") and change nothing else.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_app {

// One chat. Equality takes all nine fields.
struct AskConversation {
  std::string id;  // a UUID, upper-case
  std::string title;
  AskTime created;
  AskTime updated;  // the sort key
  bool pinned = false;
  std::string source;  // the id of the AskSource it was started with
  std::vector<AskMessage> messages;
  std::optional<AskThread> thread;
  std::optional<AskScope> scope;  // absent: all spaces

  bool operator==(const AskConversation&) const = default;
};

// The stored forms, dates as milliseconds since 1970. A scope is written
// only with a space id; a thread's absent scope is not written and its ""
// is. Decoding gives the whole record or an error.
nlohmann::json ask_to_json(const AskThread& thread);
std::expected<AskThread, AskJsonError> ask_thread_from_json(const nlohmann::json& value);
nlohmann::json ask_to_json(const AskConversation& conversation);
std::expected<AskConversation, AskJsonError> ask_conversation_from_json(
    const nlohmann::json& value);

// Whether `id` may name a file: a UUID in its 36-character form, hex digits
// of either case.
bool is_conversation_id(std::string_view id);

// A conversation's file bytes: compact JSON; text that is not UTF-8 is
// written as U+FFFD (and logged).
std::string conversation_bytes(const AskConversation& conversation);

// Every conversation in `folder` that reads and decodes (in the order the
// folder lists them), on the calling thread.
std::vector<AskConversation> read_conversations(const std::filesystem::path& folder);

class ConversationStore {
 public:
  static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
  static constexpr std::chrono::seconds kFinishLimit{5};

  // The application's folder: the XDG data folder, the bundle identifier
  // (or "Ostravane"), "Conversations".
  static std::filesystem::path default_folder();

  // Starts the writer; its first job makes the folder (0700).
  explicit ConversationStore(std::filesystem::path folder);
  // Finishes what it was given, waiting at most 5 s.
  ~ConversationStore();
  ConversationStore(const ConversationStore&) = delete;
  ConversationStore& operator=(const ConversationStore&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Encodes `conversation` now and writes it on the writer. One without
  // messages, or whose id is not a UUID, writes nothing.
  void save(const AskConversation& conversation);
  // Removes the file of `id` on the writer, after every save asked before.
  // An id that is not a UUID removes nothing.
  void remove(std::string_view id);
  // Reads the folder on the writer and hands the result to `done` there.
  void load(std::function<void(std::vector<AskConversation>)> done);
  // Waits until every job asked so far has run, at most `limit`; false
  // when some are left.
  bool finish(std::chrono::milliseconds limit);

  // Tests: runs on the writer with the temporary file's path, before the
  // rename.
  void set_before_rename(std::function<void(const std::filesystem::path&)> hook);

 private:
  struct State;
  void post(std::function<void()> job);

  std::filesystem::path folder_;
  std::shared_ptr<State> state_;
  std::thread writer_;
};

}  // namespace ostravane_app
