#pragma once
// One call into the host: what the host throws becomes CallbackFault.

#include <exception>
#include <string>
#include <utility>

#include "ostravane_core/adaptors.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_core::detail {

// How a host failure is worded: the token store's and the delegate's with
// our prefix and the host's text quoted, the chat listener's as the host
// wrote it.
enum class FaultText { described, hosts_own };

template <class F>
decltype(auto) host_call(FaultText style, F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const CallbackFault&) {
    throw;
  } catch (const ostravane_ffi::FfiError&) {
    throw CallbackFault(std::string(kUnexpectedError));
  } catch (const std::exception& e) {
    if (style == FaultText::hosts_own) throw CallbackFault(e.what());
    throw CallbackFault(std::string(kCallbackFailure) +
                        "the host's method failed: " + ostravane_types::id::escape_debug(e.what()));
  } catch (...) {
    if (style == FaultText::hosts_own) throw CallbackFault("unknown failure");
    throw CallbackFault(std::string(kCallbackFailure) +
                        "the host's method failed with no description");
  }
}

}  // namespace ostravane_core::detail
