// Lifting for the asynchronous entries, the failed body and the cancel
// argument.

#include "async.hpp"

#include "ostravane_types/json/error.hpp"

namespace ostravane_cabi {

std::string str(const Arg& arg, const char* name) {
  try {
    return std::string(text(arg));
  } catch (const BufferFault& f) {
    throw LiftFailure{name, f.what()};
  }
}

void require_utf8(std::string_view text, const char* name) {
  auto checked = ostravane_types::json::require_utf8(text, name);
  if (!checked) throw DeclaredLift{FfiError::from(checked.error())};
}

std::string utf8(const Arg& arg, const char* name) {
  std::string out = str(arg, name);
  require_utf8(out, name);
  return out;
}

CancelArg::~CancelArg() {
  if (lifted_) return;
  // A buffer that names a handle gives its reference back; anything else
  // holds none.
  try {
    auto bytes = arg_.bytes();
    auto handle = ostravane_ffi::wire::lift<std::optional<std::uint64_t>>(bytes);
    if (handle && *handle && **handle != 0) {
      release_handle<ostravane_core::FfiCancel>(**handle);
    }
  } catch (...) {
    // A buffer that breaks the invariants holds nothing to give back.
  }
}

std::shared_ptr<ostravane_core::FfiCancel> CancelArg::lift(const char* name) {
  lifted_ = true;
  auto handle = value<std::optional<std::uint64_t>>(arg_, name);
  if (!handle || *handle == 0) return nullptr;
  auto object = block_of<ostravane_core::FfiCancel>(*handle)->object;
  release_handle<ostravane_core::FfiCancel>(*handle);
  return object;
}

Ready declared_ready(const FfiError& error) {
  Ready ready;
  ready.code = CALL_ERROR;
  ready.error = lower(error);
  return ready;
}

std::optional<Ready> FailedBody::poll(const Waker&) {
  if (auto* declared = std::get_if<FfiError>(&failure_)) return declared_ready(*declared);
  Ready ready;
  ready.code = CALL_UNEXPECTED_ERROR;
  if (auto* lift = std::get_if<LiftFailure>(&failure_)) {
    ready.error = copy_buffer(std::string_view("Failed to convert arg '" + std::string(lift->arg) +
                                               "':\n" + lift->message));
  } else {
    ready.error = copy_buffer(std::string_view(std::get<std::string>(failure_)));
  }
  return ready;
}

std::uint64_t failed_future(std::exception_ptr failure) noexcept {
  std::variant<LiftFailure, FfiError, std::string> kept{std::string("Unknown panic!")};
  try {
    std::rethrow_exception(failure);
  } catch (const LiftFailure& f) {
    kept = f;
  } catch (const DeclaredLift& d) {
    kept = d.error;
  } catch (const std::exception& e) {
    kept = std::string(e.what());
  } catch (...) {
  }
  return CallFuture::make(std::make_unique<FailedBody>(std::move(kept)));
}

}  // namespace ostravane_cabi
