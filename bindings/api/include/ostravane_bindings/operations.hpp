#pragma once
// The operation list of ostravane_ffi.h (OSTRAVANE_FFI_OPERATIONS) read as
// C++: the host types of its results and parameters, and the macros that
// spell an operation's declaration, its parameters and its argument names.
// CoreApi, OstravaneCore and FakeCore are all made from these, so they
// cannot disagree with each other or with the entries.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_ffi.h"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_bindings {

// The host's cancel object (a core object held by handle).
class FfiCancel;

// The element types the list names inside opt(...) and list(...).
namespace op_types {
using namespace ::ostravane_ffi;  // the records, by their own names
using text = std::string;
using flag = bool;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
struct cancel;

template <class T>
struct OptOf {
  using type = std::optional<T>;
};
// An optional FfiCancel is a shared object or none.
template <>
struct OptOf<cancel> {
  using type = std::shared_ptr<FfiCancel>;
};
template <class T>
using Opt = typename OptOf<T>::type;
}  // namespace op_types

}  // namespace ostravane_bindings

// A result or an owned argument: T(text) is std::string, T(opt(FfiNode))
// std::optional<FfiNode>, T(none) void.
#define OSTRAVANE_BINDINGS_T(x) OSTRAVANE_BINDINGS_T_##x
#define OSTRAVANE_BINDINGS_T_none void
#define OSTRAVANE_BINDINGS_T_text std::string
#define OSTRAVANE_BINDINGS_T_flag bool
#define OSTRAVANE_BINDINGS_T_u32 std::uint32_t
#define OSTRAVANE_BINDINGS_T_u64 std::uint64_t
#define OSTRAVANE_BINDINGS_T_listener std::shared_ptr<::ostravane_ffi::FfiChatListener>
#define OSTRAVANE_BINDINGS_T_opt(x) \
  ::ostravane_bindings::op_types::Opt<::ostravane_bindings::op_types::x>
#define OSTRAVANE_BINDINGS_T_list(x) std::vector<::ostravane_bindings::op_types::x>
#define OSTRAVANE_BINDINGS_T_rec(x) ::ostravane_ffi::x

// A parameter of a synchronous operation: texts as views, records by
// reference, the rest as T.
#define OSTRAVANE_BINDINGS_SYNC_ARG(x) OSTRAVANE_BINDINGS_SA_##x
#define OSTRAVANE_BINDINGS_SA_text std::string_view
#define OSTRAVANE_BINDINGS_SA_flag bool
#define OSTRAVANE_BINDINGS_SA_u32 std::uint32_t
#define OSTRAVANE_BINDINGS_SA_u64 std::uint64_t
#define OSTRAVANE_BINDINGS_SA_opt(x) OSTRAVANE_BINDINGS_T_opt(x)
#define OSTRAVANE_BINDINGS_SA_list(x) OSTRAVANE_BINDINGS_T_list(x)
#define OSTRAVANE_BINDINGS_SA_rec(x) const ::ostravane_ffi::x&
// A parameter of an asynchronous operation: owned, since the call outlives
// the caller's expression.
#define OSTRAVANE_BINDINGS_ASYNC_ARG(x) OSTRAVANE_BINDINGS_T_##x

// `type name, ...` of a parameter sequence, by kind.
#define OSTRAVANE_BINDINGS_PARAMS(kind, params) OSTRAVANE_BINDINGS_PARAMS_##kind(params)
#define OSTRAVANE_BINDINGS_PARAMS_SYNC_THROWS(params) \
  OSTRAVANE_BINDINGS_TAIL(OSTRAVANE_FFI_SEQ_END(OSTRAVANE_BINDINGS_SP_A params))
#define OSTRAVANE_BINDINGS_PARAMS_SYNC_PLAIN OSTRAVANE_BINDINGS_PARAMS_SYNC_THROWS
#define OSTRAVANE_BINDINGS_PARAMS_ASYNC(params) \
  OSTRAVANE_BINDINGS_TAIL(OSTRAVANE_FFI_SEQ_END(OSTRAVANE_BINDINGS_AP_A params))
#define OSTRAVANE_BINDINGS_SP_A(n, x) , OSTRAVANE_BINDINGS_SYNC_ARG(x) n OSTRAVANE_BINDINGS_SP_B
#define OSTRAVANE_BINDINGS_SP_B(n, x) , OSTRAVANE_BINDINGS_SYNC_ARG(x) n OSTRAVANE_BINDINGS_SP_A
#define OSTRAVANE_BINDINGS_SP_A_END
#define OSTRAVANE_BINDINGS_SP_B_END
#define OSTRAVANE_BINDINGS_AP_A(n, x) , OSTRAVANE_BINDINGS_ASYNC_ARG(x) n OSTRAVANE_BINDINGS_AP_B
#define OSTRAVANE_BINDINGS_AP_B(n, x) , OSTRAVANE_BINDINGS_ASYNC_ARG(x) n OSTRAVANE_BINDINGS_AP_A
#define OSTRAVANE_BINDINGS_AP_A_END
#define OSTRAVANE_BINDINGS_AP_B_END

// `name, ...` of a parameter sequence.
#define OSTRAVANE_BINDINGS_NAMES(params) \
  OSTRAVANE_BINDINGS_TAIL(OSTRAVANE_FFI_SEQ_END(OSTRAVANE_BINDINGS_N_A params))
#define OSTRAVANE_BINDINGS_N_A(n, x) , n OSTRAVANE_BINDINGS_N_B
#define OSTRAVANE_BINDINGS_N_B(n, x) , n OSTRAVANE_BINDINGS_N_A
#define OSTRAVANE_BINDINGS_N_A_END
#define OSTRAVANE_BINDINGS_N_B_END

// Drops the leading comma the walks above leave.
#define OSTRAVANE_BINDINGS_TAIL(...) OSTRAVANE_BINDINGS_TAIL_(__VA_ARGS__)
#define OSTRAVANE_BINDINGS_TAIL_(first, ...) __VA_ARGS__

// An operation's result type, by kind: CallResult<T> for SYNC_THROWS, T for
// SYNC_PLAIN, AsyncResult<T> for ASYNC.
#define OSTRAVANE_BINDINGS_RESULT(kind, result) OSTRAVANE_BINDINGS_RESULT_##kind(result)
#define OSTRAVANE_BINDINGS_RESULT_SYNC_THROWS(result) \
  ::ostravane_bindings::CallResult<OSTRAVANE_BINDINGS_T(result)>
#define OSTRAVANE_BINDINGS_RESULT_SYNC_PLAIN(result) OSTRAVANE_BINDINGS_T(result)
#define OSTRAVANE_BINDINGS_RESULT_ASYNC(result) \
  ::ostravane_bindings::AsyncResult<OSTRAVANE_BINDINGS_T(result)>

// `Result name(Parameters)` of one operation.
#define OSTRAVANE_BINDINGS_OPERATION(name, kind, result, params) \
  OSTRAVANE_BINDINGS_RESULT(kind, result) name(OSTRAVANE_BINDINGS_PARAMS(kind, params))
