/*
 * Keeps conversations as one JSON file each, named by the conversation's id, and does the file
 * work on a single writer thread. save, remove and load put jobs in a queue that the thread runs
 * in order, so a load sees the saves posted before it. Saving replaces the file through a synced
 * temporary, and reading skips whatever doesn't parse or validate. The queue lives in a shared
 * State that the thread also holds, which lets the thread outlive a store that gave up waiting for
 * it.
 */
#include "ostravane_app_ask/conversation_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const ostravane_platform::Log& log() {
  static const ostravane_platform::Log l("ostravane.Ostravane", "ask");
  return l;
}

const AskDates& dates() { return AskDates::milliseconds_since_1970(); }

std::unexpected<AskJsonError> failure(std::string message) {
  return std::unexpected(AskJsonError{std::move(message)});
}

// The member `key` of `object`, or null when it is missing.
const json& member(const json& object, const char* key) {
  // Static, so that a reference to it can be returned. Callers can't tell a missing key from an
  // explicit null, and the optional fields rely on that.
  static const json null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

bool required_text(const json& object, const char* key, std::string& out) {
  const json& v = member(object, key);
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool required_time(const json& object, const char* key, AskTime& out) {
  const auto t = dates().read(member(object, key));
  if (!t) return false;
  out = *t;
  return true;
}

std::string error_text(int error) { return std::strerror(error); }

// Writes `bytes` as `folder`/`name` through a fresh 0600 temporary file
// that is synced and renamed over it; the folder is synced after.
void write_atomically(const fs::path& folder, const std::string& name, const std::string& bytes,
                      const std::function<void(const fs::path&)>& before_rename) {
  // The temporary lies in the same folder because rename is atomic within one file system; a
  // reader finds either the old file or the new one.
  const fs::path target = folder / name;
  // The name ends in .tmp, so a leftover from a crash is passed over by read_conversations, which
  // takes .json alone.
  const fs::path temporary =
      folder / ("." + name + "." +
                QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".tmp");
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log().error("couldn't save a conversation: " + error_text(errno));
    return;
  }
  // Owner only, whatever the umask left.
  if (::fchmod(fd, 0600) != 0) {
    log().error("couldn't save a conversation: " + error_text(errno));
    ::close(fd);
    ::unlink(temporary.c_str());
    return;
  }
  auto written = ostravane_platform::fs::write_all(fd, bytes);
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (written) written = ostravane_platform::fs::full_sync(fd);
  ::close(fd);
  if (!written) {
    log().error("couldn't save a conversation: " + written.error().to_string());
    ::unlink(temporary.c_str());
    return;
  }
  // The temporary is complete here and the target still holds its former contents.
  if (before_rename) before_rename(temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    log().error("couldn't save a conversation: " + error_text(errno));
    ::unlink(temporary.c_str());
    return;
  }
  // The rename is an entry in the folder, which needs its own sync to survive a power loss. The
  // new file is already in place, so a failure is just logged.
  if (auto synced = ostravane_platform::fs::sync_dir(folder); !synced) {
    log().error("couldn't sync the conversations' folder: " + synced.error().to_string());
  }
}

// The bytes of a regular file of at most kMaxFileBytes; none otherwise.
std::optional<std::string> read_bounded(const fs::path& file) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the fstat below then rejects; with
  // O_NOFOLLOW a symbolic link fails to open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // Counts the bytes really read instead of trusting the size from fstat, so a file that grows
    // meanwhile is still stopped at the limit.
    if (bytes.size() + static_cast<std::size_t>(n) > ConversationStore::kMaxFileBytes) {
      ::close(fd);
      log().error("skipped a conversation file larger than 64 MiB: " + file.filename().string());
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

json ask_to_json(const AskThread& thread) {
  json out = {{"source", thread.source},
              {"id", thread.id},
              {"folder", thread.folder},
              {"messages", thread.messages}};
  if (thread.scope) out["scope"] = *thread.scope;
  return out;
}

std::expected<AskThread, AskJsonError> ask_thread_from_json(const json& value) {
  if (!value.is_object()) return failure("thread: not an object");
  AskThread thread;
  if (!required_text(value, "source", thread.source) || !required_text(value, "id", thread.id) ||
      !required_text(value, "folder", thread.folder)) {
    return failure("thread: a text is missing");
  }
  const json& messages = member(value, "messages");
  // is_number_integer is true for unsigned values too. The parser stores -1 as signed and 5 as
  // unsigned, so each has a branch; 9223372036854775808 is one above the int64 maximum and is
  // refused, as is 1.0, which is a float.
  if (messages.is_number_integer() && !messages.is_number_unsigned()) {
    thread.messages = messages.get<std::int64_t>();
  } else if (messages.is_number_unsigned() &&
             messages.get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    thread.messages = static_cast<std::int64_t>(messages.get<std::uint64_t>());
  } else {
    return failure("thread.messages: not a 64-bit integer");
  }
  const json& scope = member(value, "scope");
  if (scope.is_string()) {
    thread.scope = scope.get<std::string>();
  } else if (!scope.is_null()) {
    return failure("thread.scope: not a text");
  }
  return thread;
}

json ask_to_json(const AskConversation& c) {
  json messages = json::array();
  for (const AskMessage& m : c.messages) messages.push_back(ask_to_json(m, dates()));
  json out = {{"id", c.id},
              {"title", c.title},
              {"created", dates().write(c.created)},
              {"updated", dates().write(c.updated)},
              {"pinned", c.pinned},
              {"source", c.source},
              {"messages", std::move(messages)}};
  if (c.thread) out["thread"] = ask_to_json(*c.thread);
  // A scope without a space id is left out, and the conversation reads back with no scope.
  if (c.scope && c.scope->space_id) out["scope"] = ask_to_json(*c.scope);
  return out;
}

// All or nothing: one bad message, thread or scope rejects the whole conversation, so a partly
// read one is never returned and can't later be saved over the full file. Missing thread and scope
// are fine; the other keys are required.
std::expected<AskConversation, AskJsonError> ask_conversation_from_json(const json& value) {
  if (!value.is_object()) return failure("conversation: not an object");
  AskConversation c;
  if (!required_text(value, "id", c.id) || !required_text(value, "title", c.title) ||
      !required_text(value, "source", c.source)) {
    return failure("conversation: a text is missing");
  }
  if (!required_time(value, "created", c.created) || !required_time(value, "updated", c.updated)) {
    return failure("conversation: a date is missing or out of range");
  }
  const json& pinned = member(value, "pinned");
  if (!pinned.is_boolean()) return failure("conversation.pinned: not a boolean");
  c.pinned = pinned.get<bool>();
  const json& messages = member(value, "messages");
  if (!messages.is_array()) return failure("conversation.messages: not an array");
  c.messages.reserve(messages.size());
  for (const json& m : messages) {
    auto message = ask_message_from_json(m, dates());
    if (!message) return std::unexpected(message.error());
    c.messages.push_back(std::move(*message));
  }
  if (const json& thread = member(value, "thread"); !thread.is_null()) {
    auto t = ask_thread_from_json(thread);
    if (!t) return std::unexpected(t.error());
    c.thread = std::move(*t);
  }
  if (const json& scope = member(value, "scope"); !scope.is_null()) {
    auto s = ask_scope_from_json(scope);
    if (!s) return std::unexpected(s.error());
    c.scope = std::move(*s);
  }
  return c;
}

// Checks the 8-4-4-4-12 shape, 36 characters with hyphens at 8, 13, 18 and 23, in either case of
// hex digit. save and remove build file names from the id, and this test keeps slashes and dots
// out of them.
bool is_conversation_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char ch = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (ch != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(ch))) {
      return false;
    }
  }
  return true;
}

std::string conversation_bytes(const AskConversation& conversation) {
  const json value = ask_to_json(conversation);
  // dump throws on invalid UTF-8 by default; the second attempt replaces the bad bytes, so the
  // conversation is saved with small losses rather than not at all.
  try {
    return value.dump();
  } catch (const json::type_error&) {
    log().error("a conversation holds text that is not UTF-8; it is saved as U+FFFD");
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// Returns the conversations in directory order, which is unspecified. A folder that can't be
// opened gives an empty list, and one unreadable file doesn't stop the others.
std::vector<AskConversation> read_conversations(const fs::path& folder) {
  std::vector<AskConversation> out;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return out;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const auto bytes = read_bounded(path);
    if (!bytes) continue;
    // With false as the third argument, bad JSON gives a discarded value instead of an exception,
    // which would otherwise escape on the writer thread.
    const json value = json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) continue;
    auto conversation = ask_conversation_from_json(value);
    if (!conversation || !is_conversation_id(conversation->id)) continue;
    out.push_back(std::move(*conversation));
  }
  return out;
}

// ---- the writer ---------------------------------------------------------------

struct ConversationStore::State {
  // Guards the fields below; the two condition variables are waited on with it.
  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void()>> jobs;
  // True while a job runs outside the lock. The queue is already empty during the last job, so
  // finish has to look at this as well.
  bool busy = false;
  bool stopping = false;
  std::function<void(const fs::path&)> before_rename;
};

// The identifier becomes a folder name, so an empty one or one that is no plain file name is
// replaced.
fs::path ConversationStore::default_folder() {
  std::string identifier = ostravane_platform::BundleInfo::identifier();
  if (identifier.empty() || !ostravane_platform::is_plain_file_name(identifier))
    identifier = "Ostravane";
  return ostravane_platform::xdg_data_home() / identifier / "Conversations";
}

ConversationStore::ConversationStore(fs::path folder)
    : folder_(std::move(folder)), state_(std::make_shared<State>()) {
  // The lambda captures the shared state and not the store, so it stays valid after the destructor
  // detaches the thread.
  writer_ = std::thread([state = state_] {
    std::unique_lock lock(state->mu);
    for (;;) {
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      // Reached with an empty queue just when stopping is set; jobs still queued at that point are
      // run first.
      if (state->jobs.empty()) return;
      auto job = std::move(state->jobs.front());
      state->jobs.pop_front();
      state->busy = true;
      // The job runs unlocked: save's job takes the same mutex, and callers of post shouldn't wait
      // for the disk.
      lock.unlock();
      job();
      lock.lock();
      state->busy = false;
      if (state->jobs.empty()) state->idle.notify_all();
    }
  });
  // The first job in the queue, so the folder is made before any save or load runs.
  post([folder = folder_] {
    if (auto made = ostravane_platform::fs::make_private_dir(folder); !made) {
      log().error("couldn't make the conversations' folder: " + made.error().to_string());
    }
  });
}

// Waits up to kFinishLimit for the queue to drain. On a timeout the waiting jobs are dropped and
// the thread is detached, since joining could block on a stuck disk; it ends after its current job
// because stopping is set.
ConversationStore::~ConversationStore() {
  const bool finished = finish(kFinishLimit);
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    if (!finished) state_->jobs.clear();
  }
  state_->wake.notify_all();
  if (finished) {
    writer_.join();
  } else {
    log().error("the conversations' writer did not finish within 5 s");
    writer_.detach();
  }
}

void ConversationStore::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

void ConversationStore::save(const AskConversation& conversation) {
  // A conversation without messages gets no file.
  if (conversation.messages.empty()) return;
  if (!is_conversation_id(conversation.id)) {
    log().error("a conversation whose id is no UUID is not saved");
    return;
  }
  // The bytes are made here on the caller's thread, so later edits to the conversation don't reach
  // the queued job.
  post([state = state_, folder = folder_, name = conversation.id + ".json",
        bytes = conversation_bytes(conversation)] {
    // Copied under the lock and called without it, so the hook may take its time or call
    // set_before_rename.
    std::function<void(const fs::path&)> hook;
    {
      std::lock_guard lock(state->mu);
      hook = state->before_rename;
    }
    write_atomically(folder, name, bytes, hook);
  });
}

// Queued like the saves, so it also removes a file whose save was posted just before. A missing
// file is no error, as the conversation may never have been saved.
void ConversationStore::remove(std::string_view id) {
  if (!is_conversation_id(id)) return;
  post([file = folder_ / (std::string(id) + ".json")] {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      log().error("couldn't remove a conversation's file: " + error_text(errno));
    }
  });
}

// done is called on the writer thread, and later jobs wait until it returns.
void ConversationStore::load(std::function<void(std::vector<AskConversation>)> done) {
  post([folder = folder_, done = std::move(done)] { done(read_conversations(folder)); });
}

// Returns false when the limit passes first; the jobs go on regardless. Called from inside a job
// it can't succeed, since busy stays true until that job returns.
bool ConversationStore::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_for(lock, limit, [&] { return state_->jobs.empty() && !state_->busy; });
}

// Also applies to saves already queued, because the hook is read when their job runs.
void ConversationStore::set_before_rename(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(state_->mu);
  state_->before_rename = std::move(hook);
}

}  // namespace ostravane_app
