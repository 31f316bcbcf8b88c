/*
 * Plays the core in memory behind an EntryTable, so the bindings can be tested against calls,
 * buffers and objects that are all counted. Buffers come from allocate, which enters them in the
 * ledger g_live, and leave through free_buffer; entries consume buffer arguments with take.
 * Objects are reference counts in g_objects, and a method entry first gives up the caller's
 * reference with release, then does its work. The mutex g_mu is not recursive, so it must be let
 * go before calling note, allocate, free_buffer, release or take. The state is global: noted calls
 * and set answers last from one test to the next until cleared or replaced.
 */
#include "fake_core.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ostravane_bindings/check.hpp"

namespace ostravane_bindings::testing {
namespace {

std::mutex g_mu;
std::set<std::uint8_t*> g_live;

// The bytes are copied, so the caller's memory may go once this returns. A buffer of 0 bytes still
// gets 1 byte of memory, which gives it an address of its own to count and free.
ByteBuffer allocate(const std::uint8_t* bytes, std::size_t n) {
  // Never a null `data`, as the core's own empty buffers.
  auto* data = static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(data, bytes, n);
  std::lock_guard lock(g_mu);
  g_live.insert(data);
  return ByteBuffer{n, n, data};
}

ByteBuffer from_bytes(ForeignBytes bytes, CallStatus* status) noexcept {
  // Refused before the cast below, which would turn a length of -1 into a huge size_t. A null
  // pointer with length 0 passes, since allocate then copies nothing.
  if (bytes.len < 0 || (bytes.len > 0 && bytes.data == nullptr)) {
    status->code = CALL_UNEXPECTED_ERROR;
    return ByteBuffer{0, 0, nullptr};
  }
  return allocate(bytes.data, static_cast<std::size_t>(bytes.len));
}

void free_buffer(ByteBuffer b, CallStatus*) noexcept {
  if (b.data == nullptr) return;
  {
    std::lock_guard lock(g_mu);
    // Struck off before std::free: once the memory is given back, malloc may hand the same address
    // to another thread, whose new entry must not be erased here.
    if (g_live.erase(b.data) == 0) {
      ADD_FAILURE() << "freed a buffer the core never made, or freed one twice";
      return;
    }
  }
  std::free(b.data);
}

std::map<std::uint64_t, FakeObject> g_objects;
// Goes up by 2 from an even start (1000, 1002, 1004), so these handles stay apart from the odd
// ones a HandleMap gives out.
std::uint64_t g_next_object = 1000;

// Takes one reference of `handle` away (a free, or a call that consumed it).
bool release(std::uint64_t handle, CallStatus* status) {
  std::lock_guard lock(g_mu);
  auto it = g_objects.find(handle);
  // An object whose count fell to 0 stays in the map, so a late use is caught by its count and
  // cancelled() can still answer for it.
  if (it == g_objects.end() || it->second.refs == 0) {
    ADD_FAILURE() << "the handle " << handle << " was used with no reference left";
    status->code = CALL_UNEXPECTED_ERROR;
    return false;
  }
  --it->second.refs;
  return true;
}

std::uint64_t clone_object(std::uint64_t handle, CallStatus* status) noexcept {
  std::lock_guard lock(g_mu);
  auto it = g_objects.find(handle);
  if (it == g_objects.end() || it->second.refs == 0) {
    ADD_FAILURE() << "cloned the handle " << handle << " with no reference left";
    status->code = CALL_UNEXPECTED_ERROR;
    return 0;
  }
  ++it->second.refs;
  return handle;
}

void free_object(std::uint64_t handle, CallStatus* status) noexcept { release(handle, status); }

std::uint64_t new_cancel(CallStatus*) noexcept { return fake_object(); }

void cancel(std::uint64_t handle, CallStatus* status) noexcept {
  // Uses up the caller's reference first; the object stays in the map even at 0, so its flag can
  // still be set afterwards.
  if (!release(handle, status)) return;
  std::lock_guard lock(g_mu);
  g_objects[handle].cancelled = true;
}

std::int8_t is_cancelled(std::uint64_t handle, CallStatus* status) noexcept {
  if (!release(handle, status)) return 0;
  std::lock_guard lock(g_mu);
  return g_objects[handle].cancelled ? 1 : 0;
}

std::vector<std::string> g_calls;
RegisteredTables g_registered;
Bytes g_load{0};
Bytes g_timecode{0};
Bytes g_filter;
std::uint32_t g_contract = OSTRAVANE_FFI_CONTRACT_VERSION;
std::string g_bad_checksum;

void note(std::string call) {
  std::lock_guard lock(g_mu);
  g_calls.push_back(std::move(call));
}

std::uint32_t contract() noexcept {
  note("contract");
  return g_contract;
}

// Each checksum function answers what the bindings expect, worked out from the same signature.
// Only the suffix named in g_bad_checksum is off by one; the cast wraps 65535 to 0, which still
// differs.
#define FAKE_CHECKSUM(suffix, result, params)                                    \
  std::uint16_t checksum_##suffix() noexcept {                                   \
    note("checksum " #suffix);                                                   \
    const std::uint16_t v =                                                      \
        expected_checksum(OSTRAVANE_BINDINGS_SIGNATURE(suffix, result, params)); \
    return g_bad_checksum == #suffix ? static_cast<std::uint16_t>(v + 1) : v;    \
  }
OSTRAVANE_FFI_BUILT_CHECKED(FAKE_CHECKSUM)
#undef FAKE_CHECKSUM

void register_listener(const CallbackTableFfiChatListener* t) noexcept {
  note("register ffichatlistener");
  g_registered.listener = t;
}
void register_delegate(const CallbackTableFfiDelegate* t) noexcept {
  note("register ffidelegate");
  g_registered.delegate = t;
}
void register_tokens(const CallbackTableFfiTokenStore* t) noexcept {
  note("register ffitokenstore");
  g_registered.tokens = t;
}

// Copies under the lock and lets it go, because load and parse_timecode then call allocate, which
// locks g_mu itself.
Bytes locked_copy(const Bytes& bytes) {
  std::lock_guard lock(g_mu);
  return bytes;
}

std::string text_of(ByteBuffer b) {
  auto bytes = take(b);
  return std::string(bytes.begin(), bytes.end());
}

void on_event(std::uint64_t h, ByteBuffer name, ByteBuffer data, CallStatus* st) noexcept {
  if (!release(h, st)) return;
  note("on_event " + text_of(name) + " " + text_of(data));
}
void space_changed(std::uint64_t h, ByteBuffer space, CallStatus* st) noexcept {
  if (!release(h, st)) return;
  note("space_changed " + text_of(space));
}
void content_superseded(std::uint64_t h, ByteBuffer info, CallStatus* st) noexcept {
  if (!release(h, st)) return;
  // Only the size is noted, though take still reads and frees the whole buffer.
  note("content_superseded " + std::to_string(take(info).size()));
}
void transfer_progress(std::uint64_t h, ByteBuffer node, std::uint64_t done, std::uint64_t total,
                       CallStatus* st) noexcept {
  if (!release(h, st)) return;
  // Node n1 at 5 of 10 is noted as "transfer_progress n1 5/10".
  note("transfer_progress " + text_of(node) + " " + std::to_string(done) + "/" +
       std::to_string(total));
}
void signed_out(std::uint64_t h, CallStatus* st) noexcept {
  if (release(h, st)) note("signed_out");
}
void spaces_changed(std::uint64_t h, CallStatus* st) noexcept {
  if (release(h, st)) note("spaces_changed");
}
void presence_changed(std::uint64_t h, ByteBuffer space, ByteBuffer node, CallStatus* st) noexcept {
  if (!release(h, st)) return;
  note("presence_changed " + text_of(space) + " " + text_of(node));
}
void shelf_changed(std::uint64_t h, ByteBuffer space, CallStatus* st) noexcept {
  if (!release(h, st)) return;
  note("shelf_changed " + text_of(space));
}
ByteBuffer load(std::uint64_t h, CallStatus* st) noexcept {
  if (!release(h, st)) return ByteBuffer{};
  note("load");
  const Bytes bytes = locked_copy(g_load);
  return allocate(bytes.data(), bytes.size());
}
void save(std::uint64_t h, ByteBuffer value, CallStatus* st) noexcept {
  if (!release(h, st)) return;
  auto bytes = take(value);
  std::string shown;
  // Bytes 1, 2, 255 are noted as "save 1,2,255,", the last comma included.
  for (auto b : bytes) shown += std::to_string(b) + ",";
  note("save " + shown);
}

ByteBuffer start_logging(ByteBuffer dir, ByteBuffer name, ByteBuffer filter, CallStatus*) noexcept {
  std::string path = text_of(dir) + "/" + text_of(name) + ".log";
  Bytes f = take(filter);
  {
    std::lock_guard lock(g_mu);
    // Kept as the raw bytes the bindings lowered, undecoded, for last_logging_filter().
    g_filter = std::move(f);
  }
  return allocate(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
}
ByteBuffer parse_timecode(ByteBuffer text, CallStatus*) noexcept {
  // The text is dropped unread, but taking it frees its buffer; the answer is whatever
  // set_fake_timecode last set.
  take(text);
  const Bytes bytes = locked_copy(g_timecode);
  return allocate(bytes.data(), bytes.size());
}

// Sets the entries the interface check goes through: the contract version, a checksum for each
// built entry, and the registering of the three callback tables.
void fill_check(EntryTable& t) {
  t.ostravane_ffi_contract_version = &contract;
#define FAKE_CHECKSUM_ENTRY(suffix, result, params) t.checksum_##suffix = &checksum_##suffix;
  OSTRAVANE_FFI_BUILT_CHECKED(FAKE_CHECKSUM_ENTRY)
#undef FAKE_CHECKSUM_ENTRY
  t.ostravane_ffi_fn_init_callback_vtable_ffichatlistener = &register_listener;
  t.ostravane_ffi_fn_init_callback_vtable_ffidelegate = &register_delegate;
  t.ostravane_ffi_fn_init_callback_vtable_ffitokenstore = &register_tokens;
}

EntryTable make_table() {
  EntryTable t;
  t.ostravane_ffi_bytebuffer_from_bytes = &from_bytes;
  t.ostravane_ffi_bytebuffer_free = &free_buffer;
  t.fn_constructor_fficancel_new = &new_cancel;
  t.ostravane_ffi_fn_clone_fficancel = &clone_object;
  t.ostravane_ffi_fn_free_fficancel = &free_object;
  t.fn_method_fficancel_cancel = &cancel;
  t.fn_method_fficancel_is_cancelled = &is_cancelled;
  fill_check(t);
  t.ostravane_ffi_fn_clone_ffidelegate = &clone_object;
  t.ostravane_ffi_fn_free_ffidelegate = &free_object;
  t.ostravane_ffi_fn_clone_ffitokenstore = &clone_object;
  t.ostravane_ffi_fn_free_ffitokenstore = &free_object;
  t.ostravane_ffi_fn_clone_ffichatlistener = &clone_object;
  t.ostravane_ffi_fn_free_ffichatlistener = &free_object;
  t.fn_method_ffichatlistener_on_event = &on_event;
  t.fn_method_ffidelegate_space_changed = &space_changed;
  t.fn_method_ffidelegate_content_superseded = &content_superseded;
  t.fn_method_ffidelegate_transfer_progress = &transfer_progress;
  t.fn_method_ffidelegate_signed_out = &signed_out;
  t.fn_method_ffidelegate_spaces_changed = &spaces_changed;
  t.fn_method_ffidelegate_presence_changed = &presence_changed;
  t.fn_method_ffidelegate_shelf_changed = &shelf_changed;
  t.fn_method_ffitokenstore_load = &load;
  t.fn_method_ffitokenstore_save = &save;
  t.fn_func_start_logging = &start_logging;
  t.fn_func_parse_timecode = &parse_timecode;
  return t;
}

}  // namespace

const EntryTable& fake_table() {
  static const EntryTable table = make_table();
  return table;
}

std::size_t live_buffers() {
  std::lock_guard lock(g_mu);
  return g_live.size();
}

std::uint64_t fake_object() {
  std::lock_guard lock(g_mu);
  const std::uint64_t h = g_next_object;
  g_next_object += 2;
  g_objects[h].refs = 1;
  return h;
}

int live_refs() {
  std::lock_guard lock(g_mu);
  int n = 0;
  for (const auto& [h, o] : g_objects) n += o.refs;
  return n;
}

int refs_of(std::uint64_t handle) {
  std::lock_guard lock(g_mu);
  // Uses find and not operator[], so that asking about an unknown handle does not add an object
  // for it.
  auto it = g_objects.find(handle);
  return it == g_objects.end() ? 0 : it->second.refs;
}

bool cancelled(std::uint64_t handle) {
  std::lock_guard lock(g_mu);
  auto it = g_objects.find(handle);
  return it != g_objects.end() && it->second.cancelled;
}

std::vector<std::string> fake_calls() {
  std::lock_guard lock(g_mu);
  return g_calls;
}
void clear_fake_calls() {
  std::lock_guard lock(g_mu);
  g_calls.clear();
}
RegisteredTables registered_tables() {
  std::lock_guard lock(g_mu);
  return g_registered;
}
void set_fake_load(Bytes bytes) {
  std::lock_guard lock(g_mu);
  g_load = std::move(bytes);
}
void set_fake_timecode(Bytes bytes) {
  std::lock_guard lock(g_mu);
  g_timecode = std::move(bytes);
}
Bytes last_logging_filter() {
  std::lock_guard lock(g_mu);
  return g_filter;
}

// Both settings are global and read when an entry is called, so they also reach the table of
// fake_table() and stay until the next call here. To go back, pass OSTRAVANE_FFI_CONTRACT_VERSION
// and leave the suffix out. Calling fake_table() under the lock works because make_table takes no
// lock.
EntryTable mismatched_table(std::uint32_t contract, std::string_view bad_checksum) {
  std::lock_guard lock(g_mu);
  g_contract = contract;
  g_bad_checksum = std::string(bad_checksum);
  return fake_table();
}

ByteBuffer core_buffer(std::span<const std::uint8_t> bytes) {
  return allocate(bytes.data(), bytes.size());
}

Bytes take(ByteBuffer b) {
  // Copied before the free, which ends the life of the bytes. A null buffer of length 0 gives an
  // empty vector and frees nothing.
  Bytes out(b.data, b.data + b.len);
  CallStatus status{};
  free_buffer(b, &status);
  return out;
}

}  // namespace ostravane_bindings::testing
