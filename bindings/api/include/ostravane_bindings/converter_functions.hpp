#pragma once
// The records' converters offered as free functions, under the interface's
// names, for the records the operations exchange: `FfiConverterTypeFfiX_lift`
// reads a whole record from a buffer the core returned (the buffer is freed
// whether or not it reads), `FfiConverterTypeFfiX_lower` writes one into a
// new buffer for the core. Each forwards to Converter<FfiX>
// (converters.hpp).

#include <expected>

#include "ostravane_bindings/errors.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/records.hpp"

// The records read by a public lift function, and those written by a public
// lower function.
#define OSTRAVANE_BINDINGS_PUBLIC_LIFTS(X) \
  X(FfiNode)                               \
  X(FfiSpace)                              \
  X(FfiOfflineResult)                      \
  X(FfiOfflineEstimate)                    \
  X(FfiPreviewStatus)                      \
  X(FfiSyncStatus)                         \
  X(FfiTransferSettings)                   \
  X(FfiMember)                             \
  X(FfiAgentToken)                         \
  X(FfiAiModels)                           \
  X(FfiOrg)                                \
  X(FfiDesktopLogin)                       \
  X(FfiUser)                               \
  X(FfiAiModel)                            \
  X(FfiPlan)                               \
  X(FfiVersionCompare)                     \
  X(FfiShareLink)                          \
  X(FfiVersion)                            \
  X(FfiShelfItem)                          \
  X(FfiComment)                            \
  X(FfiFork)                               \
  X(FfiRun)
#define OSTRAVANE_BINDINGS_PUBLIC_LOWERS(X) \
  X(FfiTransferSettings)                    \
  X(FfiFailureReport)                       \
  X(FfiLinkOptions)

namespace ostravane_bindings {

#define OSTRAVANE_BINDINGS_DECLARE_LIFT(T) \
  std::expected<ostravane_ffi::T, InternalError> FfiConverterType##T##_lift(ByteBuffer buffer);
#define OSTRAVANE_BINDINGS_DECLARE_LOWER(T) \
  ByteBuffer FfiConverterType##T##_lower(const ostravane_ffi::T& value);
OSTRAVANE_BINDINGS_PUBLIC_LIFTS(OSTRAVANE_BINDINGS_DECLARE_LIFT)
OSTRAVANE_BINDINGS_PUBLIC_LOWERS(OSTRAVANE_BINDINGS_DECLARE_LOWER)
#undef OSTRAVANE_BINDINGS_DECLARE_LIFT
#undef OSTRAVANE_BINDINGS_DECLARE_LOWER

}  // namespace ostravane_bindings
