#pragma once
// The interfaces the user interface implements and the core calls.  Their
// operations are declared in slot order: the host's function tables list
// them the same way, and the order never changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_ffi/records.hpp"

namespace ostravane_ffi {

// Events from the core.  Called on a core thread; the host hands each event
// to its main thread.
class FfiDelegate {
 public:
  virtual ~FfiDelegate() = default;
  // 0: a space's local view changed; signal its File Provider enumerator.
  virtual void space_changed(std::string_view space_id) = 0;
  // 1: someone saved over the user's version of a file; show a notification.
  virtual void content_superseded(const FfiSupersede& info) = 0;
  // 2: bytes of a transfer of this node moved.
  virtual void transfer_progress(std::string_view node_id, std::uint64_t done,
                                 std::uint64_t total) = 0;
  // 3: the session ended (refresh rejected or device revoked).
  virtual void signed_out() = 0;
  // 4: the user was added to a space, removed from one, or their role
  // changed; `spaces` has the new list.
  virtual void spaces_changed() = 0;
  // 5: who is viewing or editing a file changed; refresh its badge.
  virtual void presence_changed(std::string_view space_id, std::string_view node_id) = 0;
  // 6: a space's team shelf changed; fetch it again.
  virtual void shelf_changed(std::string_view space_id) = 0;
};

// Keeps the session tokens (on macOS, the Keychain) as one opaque JSON text.
class FfiTokenStore {
 public:
  virtual ~FfiTokenStore() = default;
  // 0: the stored tokens, if any.
  virtual std::optional<std::string> load() = 0;
  // 1: stores the tokens; nothing deletes them.
  virtual void save(std::optional<std::string_view> value) = 0;
};

// Receives a chat turn as it streams.
class FfiChatListener {
 public:
  virtual ~FfiChatListener() = default;
  // 0: `name` is text, tool_call, tool_result, usage, done or error; `data`
  // is the event's JSON.
  virtual void on_event(std::string_view name, std::string_view data) = 0;
};

}  // namespace ostravane_ffi
