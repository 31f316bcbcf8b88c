// Lifting for the asynchronous entries, the failed body and the cancel
// argument.

#include "async.hpp"

#include "ostravane_types/json/error.hpp"

namespace ostravane_cabi {

std::string str(const Arg& arg, const char* name) {
  try {
    // The copy owns its bytes, so the string outlives the Arg it came from.
    return std::string(text(arg));
  } catch (const BufferFault& f) {
    throw LiftFailure{name, f.what()};
  }
}

void require_utf8(std::string_view text, const char* name) {
  auto checked = ostravane_types::json::require_utf8(text, name);
  // A DeclaredLift rather than a LiftFailure, so the first poll answers CALL_ERROR and not
  // CALL_UNEXPECTED_ERROR.
  if (!checked) throw DeclaredLift{FfiError::from(checked.error())};
}

std::string utf8(const Arg& arg, const char* name) {
  std::string out = str(arg, name);
  // Checked after the copy: a buffer that cannot be read fails as a LiftFailure before its
  // encoding matters.
  require_utf8(out, name);
  return out;
}

CancelArg::~CancelArg() {
  if (settled_) return;
  try {
    give_back(read());
  } catch (...) {
    // Out of memory for an error's text: the handle is not known.
  }
}

CancelArg::Read CancelArg::read() const {
  std::span<const std::uint8_t> bytes;
  try {
    bytes = arg_.bytes();
  } catch (const BufferFault& f) {
    return {std::nullopt, f.what()};  // a buffer that breaks the invariants holds nothing
  }
  ostravane_ffi::wire::Reader reader(bytes);
  std::optional<std::uint64_t> handle;
  if (!ostravane_ffi::wire::read(reader, handle)) return {std::nullopt, reader.error().message};
  Read out;
  // A present handle of 0 counts as none, so lift() returns nullptr for it.
  if (handle && *handle != 0) out.handle = handle;
  // The handle is kept beside the error: tag 1, handle 7 and one surplus byte give both, and
  // give_back still releases 7.
  if (auto done = reader.finish(); !done) out.error = std::move(done.error().message);
  return out;
}

void CancelArg::give_back(const Read& read) noexcept {
  if (settled_) return;
  // Set before the release, so the destructor that runs after lift() throws does not release a
  // second time.
  settled_ = true;
  if (!read.handle) return;
  if (!read.error) {
    // A well-formed argument: its handle must be live.
    release_handle<ostravane_core::FfiCancel>(EntryHandle(*read.handle, where_));
  } else {
    // Bytes that only begin like a handle may name nothing.
    release_live_handle<ostravane_core::FfiCancel>(*read.handle);
  }
}

std::shared_ptr<ostravane_core::FfiCancel> CancelArg::lift(const char* name) {
  // Read before the drop; `found` owns what it holds and needs no buffer afterwards.
  const Read found = read();
  arg_.drop();
  if (found.error) {
    give_back(found);
    throw LiftFailure{name, *found.error};
  }
  // take_object takes the reference over from here, so the destructor must leave it alone.
  settled_ = true;
  if (!found.handle) return nullptr;
  return take_object<ostravane_core::FfiCancel>(EntryHandle(*found.handle, where_));
}

Ready declared_ready(const FfiError& error) {
  Ready ready;
  ready.code = CALL_ERROR;
  ready.error = lower(error);
  return ready;
}

// The waker goes unused because the answer is ready at the first poll.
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
  // This text stays when the exception matches none of the typed handlers below, as with a thrown
  // int.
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
