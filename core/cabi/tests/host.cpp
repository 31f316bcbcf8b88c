/*
 * Plays the host for the tests: callbacks the core calls through three constant tables, with what
 * they were asked kept in one process-wide log under its mutex. A test registers the tables, sets
 * the log's load script, drives the core and then reads back calls, saved values and handle frees.
 * Callbacks may run on worker threads, so each access to the log here takes the lock, and no
 * callback holds it while making or freeing a buffer. Callbacks that receive buffers own them and
 * free them by taking their content.
 */
#include "host.hpp"

#include <atomic>

#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_types/json.hpp"

namespace cabi_test {

HostLog& host() {
  // Never destroyed: the process runtime's workers outlive main (it is
  // never shut down), and a task ending late may still hand a handle back.
  static HostLog* log = new HostLog;
  return *log;
}

namespace {

// Takes the log's mutex itself, which is not recursive, so a caller must not already hold it.
void note(std::string call) {
  std::lock_guard lock(host().mutex);
  host().calls.push_back(std::move(call));
}

void free_handle(std::uint64_t handle) {
  std::lock_guard lock(host().mutex);
  ++host().frees[handle];
}
// A clone is the same number, so frees of the original and of its clones add up under one key in
// `frees`.
std::uint64_t clone_handle(std::uint64_t handle) { return handle; }

void load(std::uint64_t, ByteBuffer* out, CallStatus* status) {
  note("load");
  LoadScript script;
  {
    // The script is copied out so that the buffers below are made without the lock.
    std::lock_guard lock(host().mutex);
    script = host().load;
  }
  switch (script.mode) {
    case LoadScript::Mode::Value:
      *out = encoded(script.value);
      break;
    case LoadScript::Mode::DeclaredError:
      if (script.result_too) *out = encoded(script.value);
      status->code = CALL_ERROR;
      status->errorBuf = buf("ignored");
      break;
    case LoadScript::Mode::Failure: {
      static std::uint8_t byte = 0;
      if (script.result_too) *out = encoded(script.value);
      status->code = CALL_UNEXPECTED_ERROR;
      // Length 2 over capacity 1 makes the malformed buffer; the byte is static so that the
      // pointer outlives this call.
      status->errorBuf = script.bad_error_buffer ? ByteBuffer{1, 2, &byte} : buf(script.text);
      break;
    }
    case LoadScript::Mode::RawBytes:
      *out = buf(std::span<const std::uint8_t>(script.raw));
      break;
    // Neither the result nor the status is written, so the caller's initial values stand.
    case LoadScript::Mode::LeaveEmpty:
      break;
  }
}

void save(std::uint64_t, ByteBuffer value, void*, CallStatus*) {
  // Decoding also frees the buffer and is done before locking; the two pushes then share one lock,
  // which is why note() is not used here.
  auto saved = take_value<std::optional<std::string>>(value);
  std::lock_guard lock(host().mutex);
  host().calls.push_back("save");
  host().saved.push_back(std::move(saved));
}

void event_1(const char* name, ByteBuffer a) { note(std::string(name) + " " + take_text(a)); }

void space_changed(std::uint64_t, ByteBuffer space, void*, CallStatus*) {
  event_1("space_changed", space);
}
void content_superseded(std::uint64_t, ByteBuffer info, void*, CallStatus*) {
  // The content is not recorded, but the buffer still has to be freed.
  take(info);
  note("content_superseded");
}
void transfer_progress(std::uint64_t, ByteBuffer node, std::uint64_t, std::uint64_t, void*,
                       CallStatus*) {
  event_1("transfer_progress", node);
}
void signed_out(std::uint64_t, void*, CallStatus*) { note("signed_out"); }
void spaces_changed(std::uint64_t, void*, CallStatus*) { note("spaces_changed"); }
void presence_changed(std::uint64_t, ByteBuffer space, ByteBuffer node, void*, CallStatus*) {
  take(node);
  event_1("presence_changed", space);
}
void shelf_changed(std::uint64_t, ByteBuffer space, void*, CallStatus*) {
  event_1("shelf_changed", space);
}
void on_event(std::uint64_t, ByteBuffer name, ByteBuffer data, void*, CallStatus*) {
  take(data);
  event_1("on_event", name);
}

// The tables are filled by position, so the order must match the struct's slots.
const CallbackTableFfiTokenStore kTokens{free_handle, clone_handle, load, save};
const CallbackTableFfiDelegate kDelegate{free_handle,        clone_handle,      space_changed,
                                         content_superseded, transfer_progress, signed_out,
                                         spaces_changed,     presence_changed,  shelf_changed};
const CallbackTableFfiChatListener kListener{free_handle, clone_handle, on_event};

}  // namespace

void register_tables() {
  // The registered addresses are those of constants with static storage, so they stay valid until
  // the process ends.
  ostravane_ffi_fn_init_callback_vtable_ffitokenstore(&kTokens);
  ostravane_ffi_fn_init_callback_vtable_ffidelegate(&kDelegate);
  ostravane_ffi_fn_init_callback_vtable_ffichatlistener(&kListener);
}

CallbackTableFfiTokenStore token_store_table() { return kTokens; }
CallbackTableFfiDelegate delegate_table() { return kDelegate; }
CallbackTableFfiChatListener listener_table() { return kListener; }

std::uint64_t fresh_host_handle() {
  static std::atomic<std::uint64_t> next{1001};
  // fetch_add returns the value before the addition: 1001, then 1003, 1005, so handles stay odd
  // and unique across threads.
  return next.fetch_add(2);
}

std::string stored_session() {
  using ostravane_testing::ApiRoutes;
  auto user = ostravane_types::json::read_value<ostravane_types::model::User>(ApiRoutes::user());
  ostravane_apiclient::StoredTokens tokens{
      .access_token = ApiRoutes::kAccessToken,
      .refresh_token = ApiRoutes::kRefreshToken,
      .access_expires_at = 4'000'000'000,
      .user = *user,
      .device_id = *ostravane_types::id::DeviceId::from_str("dev_01HZY3J5W6KQ9X8M2N4P7R0S06")};
  return ostravane_types::json::to_text(tokens);
}

}  // namespace cabi_test
