// OstravaneCore's construction, handle, and its 112 operations, each a few
// lines over the shared call paths (call_paths.hpp). Every body is made
// from the interface's operation list.

#include "ostravane_bindings/ostravane_core.hpp"

#include <functional>
#include <string>
#include <utility>

#include "call_paths.hpp"
#include "ostravane_bindings/async.hpp"
#include "ostravane_bindings/buffers.hpp"
#include "ostravane_bindings/callbacks.hpp"
#include "ostravane_bindings/check.hpp"

namespace ostravane_bindings {

using paths::lower_arg;
using paths::Nothing;

namespace {

// ---- The asynchronous path, one shared coroutine per result family ----------

using Start = std::function<std::uint64_t()>;

// A completion that names its operation when it stops the process.
template <class Raw, const char* Op>
Raw complete_named(std::uint64_t future, CallStatus* status) {
  // The table member is picked at compile time from Raw, so the call below has the matching
  // signature: std::int8_t picks the i8 completion, for instance. The last branch takes whatever
  // was not named before it, so a new raw type needs its own branch or it ends up on the u64
  // entry.
  constexpr auto member = [] {
    if constexpr (std::is_same_v<Raw, ByteBuffer>) {
      return &EntryTable::ostravane_ffi_future_complete_bytebuffer;
    } else if constexpr (std::is_void_v<Raw>) {
      return &EntryTable::ostravane_ffi_future_complete_void;
    } else if constexpr (std::is_same_v<Raw, std::int8_t>) {
      return &EntryTable::ostravane_ffi_future_complete_i8;
    } else if constexpr (std::is_same_v<Raw, std::uint32_t>) {
      return &EntryTable::ostravane_ffi_future_complete_u32;
    } else {
      return &EntryTable::ostravane_ffi_future_complete_u64;
    }
  }();
  auto* const complete = required_entry(member, Op);
  if constexpr (std::is_void_v<Raw>) {
    complete(future, status);
    // The name has to come in as a template argument: a CompleteEntry is a plain function pointer
    // taking a future and a status, with no room for a string.
    if (status->code == CALL_CANCELLED) paths::stop_cancelled(Op);
  } else {
    Raw raw = complete(future, status);
    if (status->code == CALL_CANCELLED) paths::stop_cancelled(Op);
    return raw;
  }
}

// A bytebuffer result is lifted into the awaiting frame's slot, so the
// driver's coroutine is made once for every record type.
using LiftInto = std::function<std::expected<void, InternalError>(ByteBuffer)>;

// The result says only whether the call worked; the lifted value leaves through `into`. `start`
// and `into` are type-erased for the same reason, so that no record type shows in this signature.
boost::asio::awaitable<CallResult<void>> drive_bytebuffer(CompleteEntry<ByteBuffer> complete,
                                                          Start start, LiftInto into) {
  auto result = co_await coreCallAsync<ByteBuffer>(
      std::move(start), entries().ostravane_ffi_future_poll_bytebuffer, complete,
      entries().ostravane_ffi_future_free_bytebuffer, std::move(into), &Converter<FfiError>::lift);
  co_return result;
}

template <class T>
AsyncResult<T> async_bytebuffer(CompleteEntry<ByteBuffer> complete, Start start) {
  // The lambda below refers to this local, so this coroutine's frame has to outlive any run of
  // `into`.
  std::optional<T> value;
  LiftInto into = [&value](ByteBuffer raw) -> std::expected<void, InternalError> {
    auto lifted = Converter<T>::lift(raw);
    // A failed lift leaves the slot empty and travels back through the driver as the call's error.
    if (!lifted) return std::unexpected(std::move(lifted.error()));
    value.emplace(std::move(*lifted));
    return {};
  };
  auto done = co_await drive_bytebuffer(complete, std::move(start), std::move(into));
  if (!done) co_return std::unexpected(std::move(done.error()));
  // Relies on the driver reporting success only after `into` has filled the slot; an error has
  // already returned on the line above.
  co_return std::move(*value);
}

AsyncResult<void> async_void(CompleteEntry<void> complete, Start start) {
  auto result = co_await coreCallAsync<void>(
      std::move(start), entries().ostravane_ffi_future_poll_void, complete,
      entries().ostravane_ffi_future_free_void, &liftNothing, &Converter<FfiError>::lift);
  co_return result;
}

// The entry answers with std::int8_t, while the caller gets a bool: liftBool makes the change
// inside coreCallAsync, so `result` needs no further step.
AsyncResult<bool> async_i8(CompleteEntry<std::int8_t> complete, Start start) {
  auto result = co_await coreCallAsync<std::int8_t>(
      std::move(start), entries().ostravane_ffi_future_poll_i8, complete,
      entries().ostravane_ffi_future_free_i8, &liftBool, &Converter<FfiError>::lift);
  co_return result;
}

AsyncResult<std::uint32_t> async_u32(CompleteEntry<std::uint32_t> complete, Start start) {
  auto result = co_await coreCallAsync<std::uint32_t>(
      std::move(start), entries().ostravane_ffi_future_poll_u32, complete,
      entries().ostravane_ffi_future_free_u32, &liftSame<std::uint32_t>,
      &Converter<FfiError>::lift);
  co_return result;
}

AsyncResult<std::uint64_t> async_u64(CompleteEntry<std::uint64_t> complete, Start start) {
  auto result = co_await coreCallAsync<std::uint64_t>(
      std::move(start), entries().ostravane_ffi_future_poll_u64, complete,
      entries().ostravane_ffi_future_free_u64, &liftSame<std::uint64_t>,
      &Converter<FfiError>::lift);
  co_return result;
}

// The operations' names, for messages.
#define OSTRAVANE_CORE_NAME(A, name, entry, kind, result, family, params) \
  constexpr char kName_##name[] = #name;
// Named arrays are needed because a string literal cannot be a template argument, while the
// address of a constexpr array at namespace scope can. For pull this makes kName_pull, holding
// "pull", which complete_named then takes as its Op.
OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_CORE_NAME, )
#undef OSTRAVANE_CORE_NAME

}  // namespace

CallResult<std::shared_ptr<OstravaneCore>> OstravaneCore::make(
    std::string_view server_url, std::string_view data_dir,
    std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
    std::shared_ptr<ostravane_ffi::FfiDelegate> delegate) {
  // Comes before the first argument is lowered, as does the entry lookup, so a library that does
  // not fit stops the process before anything has crossed.
  ensure_interface_checked();
  auto* const construct = required_entry(&EntryTable::fn_constructor_ostravanecore_new, "make");
  const ByteBuffer url = lower_text(server_url);
  const ByteBuffer dir = lower_text(data_dir);
  // From the call on, the core holds these handles and releases them.
  const std::uint64_t tokens_handle = FfiConverterTypeFfiTokenStore::lower(tokens);
  const std::uint64_t delegate_handle = FfiConverterTypeFfiDelegate::lower(delegate);
  CallStatus status = fresh_status();
  const std::uint64_t handle = construct(url, dir, tokens_handle, delegate_handle, &status);
  // The status has to be read before the handle: adopt stops the process on 0, so adopting first
  // could turn a failure the caller should receive into a crash.
  if (auto ok = paths::check_status("make", status); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // No clone here: the reference the constructor entry returned becomes the one this object frees.
  return adopt(handle);
}

std::shared_ptr<OstravaneCore> OstravaneCore::adopt(std::uint64_t handle) {
  if (handle == 0) fatal("OstravaneCore: adopting handle 0, which names no core object");
  // The object must be owned by a shared_ptr, because each asynchronous operation calls
  // shared_from_this(), which throws std::bad_weak_ptr on an object that has no such owner.
  return std::make_shared<OstravaneCore>(Adopt{}, handle);
}

// ---- The operations ----------------------------------------------------------

// Lowers each argument, in the operation's order, into `arg_<name>`.
#define OSTRAVANE_CORE_LOWER(params) OSTRAVANE_FFI_SEQ_END(OSTRAVANE_CORE_L_A params)
// The preprocessor will not expand a macro inside its own expansion, so two twins take turns along
// the parameter sequence. For (space, ..)(parent, ..), L_A writes arg_space and leaves L_B in
// front of the next pair, which writes arg_parent and leaves L_A. The name left over at the end
// becomes L_A_END or L_B_END, both empty, so odd, even and zero counts all close. Change the twins
// together.
#define OSTRAVANE_CORE_L_A(n, x)     \
  const auto arg_##n = lower_arg(n); \
  OSTRAVANE_CORE_L_B
#define OSTRAVANE_CORE_L_B(n, x)     \
  const auto arg_##n = lower_arg(n); \
  OSTRAVANE_CORE_L_A
#define OSTRAVANE_CORE_L_A_END
#define OSTRAVANE_CORE_L_B_END
// `, arg_<name>...`
#define OSTRAVANE_CORE_ARGS(params) OSTRAVANE_FFI_SEQ_END(OSTRAVANE_CORE_A_A params)
// The comma leads, so an operation without parameters adds nothing and the call stays well formed:
// ffi_entry(ffi_ref, &ffi_status). With one parameter, space, it reads ffi_entry(ffi_ref,
// arg_space, &ffi_status).
#define OSTRAVANE_CORE_A_A(n, x) , arg_##n OSTRAVANE_CORE_A_B
#define OSTRAVANE_CORE_A_B(n, x) , arg_##n OSTRAVANE_CORE_A_A
#define OSTRAVANE_CORE_A_A_END
#define OSTRAVANE_CORE_A_B_END
// `, name = std::move(name)...`: an asynchronous call's captures.
#define OSTRAVANE_CORE_KEEP(params) OSTRAVANE_FFI_SEQ_END(OSTRAVANE_CORE_K_A params)
// The closure must own its arguments, since it runs after the operation has returned its awaitable
// and its parameters are gone. Start is a std::function, which needs a copyable closure, so a
// move-only parameter type would not compile here.
#define OSTRAVANE_CORE_K_A(n, x) , n = std::move(n) OSTRAVANE_CORE_K_B
#define OSTRAVANE_CORE_K_B(n, x) , n = std::move(n) OSTRAVANE_CORE_K_A
#define OSTRAVANE_CORE_K_A_END
#define OSTRAVANE_CORE_K_B_END

// A synchronous entry's raw result (Nothing for one without).
#define OSTRAVANE_CORE_RAW(family, call) OSTRAVANE_CORE_RAW_##family(call)
// One macro per family that a synchronous operation may use. There is none for u32, so a
// synchronous operation returning that family needs one added before it compiles.
#define OSTRAVANE_CORE_RAW_bytebuffer(call) call
#define OSTRAVANE_CORE_RAW_u64(call) call
#define OSTRAVANE_CORE_RAW_i8(call) call
// The comma expression gives `auto ffi_raw` a value to hold although the entry returns void, and
// the Nothing then selects the matching lift_raw overload.
#define OSTRAVANE_CORE_RAW_void(call) ((call), Nothing{})

// The synchronous path: clone (after the interface check), lower, call with a
// fresh status, then check and lift.
#define OSTRAVANE_CORE_SYNC(name, entry, kind, result, family, params, finish)                   \
  OSTRAVANE_BINDINGS_OPERATION(OstravaneCore::name, kind, result, params) {                      \
    ensure_interface_checked();                                                                  \
    auto* const ffi_entry =                                                                      \
        required_entry(&EntryTable::fn_method_ostravanecore_##entry, kName_##name);              \
    const std::uint64_t ffi_ref = cloneHandle();                                                 \
    OSTRAVANE_CORE_LOWER(params)                                                                 \
    CallStatus ffi_status = fresh_status();                                                      \
    auto ffi_raw =                                                                               \
        OSTRAVANE_CORE_RAW(family, ffi_entry(ffi_ref OSTRAVANE_CORE_ARGS(params), &ffi_status)); \
    return paths::finish<OSTRAVANE_BINDINGS_T(result)>(kName_##name, ffi_status,                 \
                                                       std::move(ffi_raw));                      \
  }
// The finish decides how failure ends: sync_result hands the error back in a CallResult, while
// sync_plain returns the bare value and stops the process on failure.
#define OSTRAVANE_CORE_DEFINE_SYNC_THROWS(name, entry, result, family, params) \
  OSTRAVANE_CORE_SYNC(name, entry, SYNC_THROWS, result, family, params, sync_result)
#define OSTRAVANE_CORE_DEFINE_SYNC_PLAIN(name, entry, result, family, params) \
  OSTRAVANE_CORE_SYNC(name, entry, SYNC_PLAIN, result, family, params, sync_plain)

// The asynchronous path: the shared coroutine of the family runs `start` on
// the background pool, which clones (after the interface check), lowers and
// calls the entry.
#define OSTRAVANE_CORE_ASYNC_CALL(family, result, name) OSTRAVANE_CORE_ASYNC_##family(result, name)
// These macros leave the call's parenthesis open on purpose: OSTRAVANE_CORE_DEFINE_ASYNC adds the
// `start` lambda as the last argument and closes it. Only this family passes the result type on,
// because the other four coroutines each have a fixed one.
#define OSTRAVANE_CORE_ASYNC_bytebuffer(result, name) \
  async_bytebuffer<OSTRAVANE_BINDINGS_T(result)>(&complete_named<ByteBuffer, kName_##name>,
#define OSTRAVANE_CORE_ASYNC_void(result, name) async_void(&complete_named<void, kName_##name>,
#define OSTRAVANE_CORE_ASYNC_i8(result, name) \
  async_i8(&complete_named<std::int8_t, kName_##name>,
#define OSTRAVANE_CORE_ASYNC_u32(result, name) \
  async_u32(&complete_named<std::uint32_t, kName_##name>,
#define OSTRAVANE_CORE_ASYNC_u64(result, name) \
  async_u64(&complete_named<std::uint64_t, kName_##name>,
// shared_from_this() runs in the operation itself, before the coroutine starts, so the object and
// its handle stay alive even if the caller drops its own pointer before the pool gets to the
// lambda. The entry takes no status: it returns a future, and a failure shows up when that future
// is completed.
#define OSTRAVANE_CORE_DEFINE_ASYNC(name, entry, result, family, params)                   \
  OSTRAVANE_BINDINGS_OPERATION(OstravaneCore::name, ASYNC, result, params) {               \
    return OSTRAVANE_CORE_ASYNC_CALL(                                                      \
        family, result, name)[ffi_self = shared_from_this() OSTRAVANE_CORE_KEEP(params)] { \
      auto* const ffi_entry =                                                              \
          required_entry(&EntryTable::fn_method_ostravanecore_##entry, kName_##name);      \
      const std::uint64_t ffi_ref = ffi_self->cloneHandle();                               \
      OSTRAVANE_CORE_LOWER(params)                                                         \
      return ffi_entry(ffi_ref OSTRAVANE_CORE_ARGS(params));                               \
    });                                                                                    \
  }

// The kind is pasted into the macro's name, so ASYNC, SYNC_THROWS and SYNC_PLAIN each reach their
// own definition.
#define OSTRAVANE_CORE_DEFINE(A, name, entry, kind, result, family, params) \
  OSTRAVANE_CORE_DEFINE_##kind(name, entry, result, family, params)
// The same list makes the declarations, the names and these bodies, so an operation added to it
// gets all three, and a kind or family without a macro above fails to compile.
OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_CORE_DEFINE, )

namespace {

// Lets a caller work with CoreMaker and CoreApi alone, without naming the class that is bound to
// the library.
class LibraryCoreMaker final : public CoreMaker {
 public:
  std::string start_logging(std::string_view dir, std::string_view name,
                            std::optional<std::string> filter) override {
    return startLogging(dir, name, filter);
  }
  CallResult<std::shared_ptr<CoreApi>> make(
      std::string_view server_url, std::string_view data_dir,
      std::shared_ptr<ostravane_ffi::FfiTokenStore> tokens,
      std::shared_ptr<ostravane_ffi::FfiDelegate> delegate) override {
    auto core = OstravaneCore::make(server_url, data_dir, std::move(tokens), std::move(delegate));
    if (!core) return std::unexpected(std::move(core.error()));
    // The converted pointer shares ownership with the original, so shared_from_this() inside the
    // operations keeps working through the interface.
    return std::shared_ptr<CoreApi>(std::move(*core));
  }
};

}  // namespace

CoreMaker& library_core_maker() {
  // Built on the first call, which the language makes thread-safe. The maker has no fields, so all
  // callers can share it.
  static LibraryCoreMaker maker;
  return maker;
}

}  // namespace ostravane_bindings
