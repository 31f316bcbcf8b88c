#include "callbacks.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "buffers.hpp"
#include "export.hpp"
#include "frame.hpp"
#include "objects.hpp"
#include "ostravane_core/adaptors.hpp"

namespace ostravane_cabi {

namespace {

using ostravane_core::CallbackFault;
using ostravane_ffi::FfiChatListener;
using ostravane_ffi::FfiDelegate;
using ostravane_ffi::FfiSupersede;
using ostravane_ffi::FfiTokenStore;

template <class Table>
std::atomic<const Table*> registered{nullptr};

template <class Table>
struct TableName;
template <>
struct TableName<CallbackTableFfiDelegate> {
  static constexpr const char* text = "the callback table of FfiDelegate was never set";
};
template <>
struct TableName<CallbackTableFfiTokenStore> {
  static constexpr const char* text = "the callback table of FfiTokenStore was never set";
};
template <>
struct TableName<CallbackTableFfiChatListener> {
  static constexpr const char* text = "the callback table of FfiChatListener was never set";
};

// Why a registered table was refused (a slot that is null), or nothing.
template <class Table>
std::atomic<const char*> refusal{nullptr};

// The fault text when no table can be used: the refusal, or never set.
template <class Table>
const char* missing_text() noexcept {
  const char* refused = refusal<Table>.load(std::memory_order_acquire);
  return refused != nullptr ? refused : TableName<Table>::text;
}

template <class Table>
const Table& table() {
  const Table* t = registered<Table>.load(std::memory_order_acquire);
  if (t == nullptr) throw CallbackFault(missing_text<Table>());
  return *t;
}

// Gives a host handle back. Runs where no fault can be thrown (a
// destructor): without a table the handle cannot go back, and the fault is
// left for the synchronous call this runs in to report (code 2), or told on
// standard error when it runs in none (a worker, a free).
template <class Table>
void hand_back(std::uint64_t handle) noexcept {
  const Table* t = registered<Table>.load(std::memory_order_acquire);
  if (t == nullptr) {
    if (!note_frame_fault(missing_text<Table>())) {
      std::fprintf(stderr, "ostravane: host handle %llu not given back: %s\n",
                   static_cast<unsigned long long>(handle), missing_text<Table>());
    }
    return;
  }
  t->free(handle);
}

// The first null slot of a table, as the fault that names it, or null.
#define OSTRAVANE_CABI_SLOT(Interface, slot)                                                 \
  if (t.slot == nullptr) {                                                                   \
    return "the callback table of " #Interface " was refused: its slot '" #slot "' is null"; \
  }
const char* null_slot(const CallbackTableFfiDelegate& t) {
  OSTRAVANE_CABI_SLOT(FfiDelegate, free)
  OSTRAVANE_CABI_SLOT(FfiDelegate, clone)
  OSTRAVANE_CABI_SLOT(FfiDelegate, space_changed)
  OSTRAVANE_CABI_SLOT(FfiDelegate, content_superseded)
  OSTRAVANE_CABI_SLOT(FfiDelegate, transfer_progress)
  OSTRAVANE_CABI_SLOT(FfiDelegate, signed_out)
  OSTRAVANE_CABI_SLOT(FfiDelegate, spaces_changed)
  OSTRAVANE_CABI_SLOT(FfiDelegate, presence_changed)
  OSTRAVANE_CABI_SLOT(FfiDelegate, shelf_changed)
  return nullptr;
}
const char* null_slot(const CallbackTableFfiTokenStore& t) {
  OSTRAVANE_CABI_SLOT(FfiTokenStore, free)
  OSTRAVANE_CABI_SLOT(FfiTokenStore, clone)
  OSTRAVANE_CABI_SLOT(FfiTokenStore, load)
  OSTRAVANE_CABI_SLOT(FfiTokenStore, save)
  return nullptr;
}
const char* null_slot(const CallbackTableFfiChatListener& t) {
  OSTRAVANE_CABI_SLOT(FfiChatListener, free)
  OSTRAVANE_CABI_SLOT(FfiChatListener, clone)
  OSTRAVANE_CABI_SLOT(FfiChatListener, on_event)
  return nullptr;
}
#undef OSTRAVANE_CABI_SLOT

// Stores a table the host registers. One with a null slot is refused: the
// interface is left without a table, and every use of it is a fault that
// names the slot (the registration itself has no status to report in).
template <class Table>
void register_table(const Table* t) noexcept {
  const char* refused = t != nullptr ? null_slot(*t) : nullptr;
  if (refused != nullptr) {
    std::fprintf(stderr, "ostravane: %s\n", refused);
    t = nullptr;
  }
  refusal<Table>.store(refused, std::memory_order_release);
  registered<Table>.store(t, std::memory_order_release);
}

// A fresh status for a host call: code 0, an empty buffer owning nothing.
CallStatus fresh_status() { return CallStatus{CALL_SUCCESS, kNoBuffer}; }

// The text of a host's error buffer, taken as it is; the buffer is released.
// A buffer that breaks the invariants is named as such.
std::string take_text(const ByteBuffer& buffer) {
  if (auto bad = breach(buffer)) return "invalid error buffer (" + std::string(*bad) + ")";
  std::string text(reinterpret_cast<const char*>(buffer.data),
                   static_cast<std::size_t>(buffer.len));
  release(buffer);
  return text;
}

void check(CallStatus& status) {
  if (status.code == CALL_SUCCESS) return;
  if (status.code == CALL_ERROR) {
    if (!breach(status.errorBuf)) release(status.errorBuf);
    throw CallbackFault(std::string(ostravane_core::kUnexpectedError));
  }
  throw CallbackFault(std::string(ostravane_core::kCallbackFailure) + take_text(status.errorBuf));
}

ByteBuffer text_arg(std::string_view v) { return copy_buffer(v); }

// Arguments already lowered for a call that cannot be made go back to the
// allocator.
void drop_arg(const ByteBuffer& b) { release(b); }
void drop_arg(std::uint64_t) {}

// What every proxy holds: the host handle, given back through the table's
// `free` when the proxy goes.
template <class Table>
class HostObject {
 protected:
  explicit HostObject(std::uint64_t handle) : handle_(handle) {}
  ~HostObject() { hand_back<Table>(handle_); }
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  // Calls a method slot that returns nothing and reads its status.
  template <class Slot, class... Args>
  void call(Slot slot, Args... args) {
    const Table* t = registered<Table>.load(std::memory_order_acquire);
    if (t == nullptr) {
      (drop_arg(args), ...);
      throw CallbackFault(missing_text<Table>());
    }
    std::uint8_t ignored = 0;
    CallStatus status = fresh_status();
    (t->*slot)(handle_, args..., &ignored, &status);
    check(status);
  }

  std::uint64_t handle_;
};

class TokenStoreProxy final : public FfiTokenStore, HostObject<CallbackTableFfiTokenStore> {
 public:
  explicit TokenStoreProxy(std::uint64_t handle) : HostObject(handle) {}

  std::optional<std::string> load() override {
    const auto& t = table<CallbackTableFfiTokenStore>();
    ByteBuffer out = kNoBuffer;
    CallStatus status = fresh_status();
    t.load(handle_, &out, &status);
    if (status.code != CALL_SUCCESS && !breach(out)) {
      // A result the host wrote before it failed is the core's to release.
      release(out);
    }
    check(status);
    if (auto bad = breach(out)) {
      throw CallbackFault(std::string(ostravane_core::kCallbackFailure) + std::string(*bad));
    }
    auto value = ostravane_ffi::wire::lift<std::optional<std::string>>(
        std::span<const std::uint8_t>(out.data, static_cast<std::size_t>(out.len)));
    release(out);
    if (!value) {
      throw CallbackFault(std::string(ostravane_core::kCallbackFailure) + value.error().message);
    }
    return std::move(*value);
  }

  void save(std::optional<std::string_view> value) override {
    std::optional<std::string> owned;
    if (value) owned.emplace(*value);
    call(&CallbackTableFfiTokenStore::save, lower(owned));
  }
};

class DelegateProxy final : public FfiDelegate, HostObject<CallbackTableFfiDelegate> {
 public:
  explicit DelegateProxy(std::uint64_t handle) : HostObject(handle) {}

  void space_changed(std::string_view space_id) override {
    call(&CallbackTableFfiDelegate::space_changed, text_arg(space_id));
  }
  void content_superseded(const FfiSupersede& info) override {
    call(&CallbackTableFfiDelegate::content_superseded, lower(info));
  }
  void transfer_progress(std::string_view node_id, std::uint64_t done,
                         std::uint64_t total) override {
    call(&CallbackTableFfiDelegate::transfer_progress, text_arg(node_id), done, total);
  }
  void signed_out() override { call(&CallbackTableFfiDelegate::signed_out); }
  void spaces_changed() override { call(&CallbackTableFfiDelegate::spaces_changed); }
  void presence_changed(std::string_view space_id, std::string_view node_id) override {
    call(&CallbackTableFfiDelegate::presence_changed, text_arg(space_id), text_arg(node_id));
  }
  void shelf_changed(std::string_view space_id) override {
    call(&CallbackTableFfiDelegate::shelf_changed, text_arg(space_id));
  }
};

class ChatListenerProxy final : public FfiChatListener, HostObject<CallbackTableFfiChatListener> {
 public:
  explicit ChatListenerProxy(std::uint64_t handle) : HostObject(handle) {}

  void on_event(std::string_view name, std::string_view data) override {
    call(&CallbackTableFfiChatListener::on_event, text_arg(name), text_arg(data));
  }
};

template <class Interface>
struct ProxyOf;
template <>
struct ProxyOf<FfiTokenStore> {
  using type = TokenStoreProxy;
  using table = CallbackTableFfiTokenStore;
};
template <>
struct ProxyOf<FfiDelegate> {
  using type = DelegateProxy;
  using table = CallbackTableFfiDelegate;
};
template <>
struct ProxyOf<FfiChatListener> {
  using type = ChatListenerProxy;
  using table = CallbackTableFfiChatListener;
};

bool is_host(std::uint64_t handle) { return (handle & 1) != 0; }

}  // namespace

template <class Interface>
HostHandle<Interface>::~HostHandle() {
  if (lifted_) return;
  if (is_host(handle_.value)) {
    hand_back<typename ProxyOf<Interface>::table>(handle_.value);
  } else if (handle_.value != 0) {
    release_handle<Interface>(handle_);
  }
}

template <class Interface>
std::shared_ptr<Interface> HostHandle<Interface>::lift() {
  std::shared_ptr<Interface> value;
  if (is_host(handle_.value)) {
    value = std::make_shared<typename ProxyOf<Interface>::type>(handle_.value);
  } else {
    value = take_object<Interface>(handle_);
  }
  lifted_ = true;
  return value;
}

template class HostHandle<FfiTokenStore>;
template class HostHandle<FfiDelegate>;
template class HostHandle<FfiChatListener>;

}  // namespace ostravane_cabi

using namespace ostravane_cabi;

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_init_callback_vtable_ffichatlistener(
    const CallbackTableFfiChatListener* table) noexcept {
  register_table(table);
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_init_callback_vtable_ffidelegate(
    const CallbackTableFfiDelegate* table) noexcept {
  register_table(table);
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_init_callback_vtable_ffitokenstore(
    const CallbackTableFfiTokenStore* table) noexcept {
  register_table(table);
}
