/*
 * Keeps the session's tokens as one text, either in the platform's secret store or in memory
 * behind a lock. The secret store variant builds its query once, in the constructor, and loading
 * and saving both use it, so they address the same item. Text that is not valid UTF-8 is neither
 * returned nor stored there. Failed writes and deletions are logged, not reported to the caller.
 */
#include "ostravane_kit/token_store.hpp"

#include <cstdint>
#include <cstring>

#include "ostravane_kit/server.hpp"
#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_kit {
namespace {

using ostravane_platform::SecretStatus;
namespace status = ostravane_platform::secret_status;

// The line carries the action, the backend and the status number, but not the token text.
void log_failure(std::string_view what, std::string_view backend, SecretStatus code) {
  ostravane_platform::Log("ostravane.Ostravane", "TokenStore")
      .error(std::string(what) + " failed (backend " + std::string(backend) + ", status " +
             std::to_string(code) + ")");
}

}  // namespace

// Looked up on the first call and kept for the life of the process, so groups installed later are
// not noticed.
bool process_may_use_access_groups() {
  static const bool allowed = !ostravane_platform::BundleInfo::access_groups().empty();
  return allowed;
}

bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time: token documents are ASCII but for rare
    // names.
    if (end - p >= 8) {
      std::uint64_t word;
      // Copied because p may not be aligned for a 64-bit read. The mask tests the top bit of all
      // eight bytes; if one is set, the code below handles a single character and the loop tries
      // eight again.
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // C0 and C1 could only start overlong forms, so they fail with stray continuation bytes. For
    // C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Rejects a character cut off at the end and keeps p[i] below inside the text: E2 82 has 2
    // bytes left but needs 3.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

KeychainTokenStore::KeychainTokenStore(std::string service, std::optional<std::string> access_group,
                                       std::string_view server_url,
                                       std::shared_ptr<ostravane_platform::SecretStore> backend)
    : backend_(std::move(backend)) {
  query_.service = std::move(service);
  query_.account = std::string(kTokenAccount);
  // Without access groups the given group is ignored and the query carries none.
  if (process_may_use_access_groups()) query_.group = std::move(access_group);
  // Reduced to the origin, so addresses that differ only in path or host letter case share one
  // item.
  query_.server = server_origin(server_url);
}

// A missing item and unreadable bytes both come back as no tokens; the item itself is left as it
// is.
std::optional<std::string> KeychainTokenStore::load() {
  auto data = backend_->copy(query_);
  if (!data || !is_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

// No value, or one that is not UTF-8, deletes the item. Finding nothing to delete counts as
// success, as the result is the same.
void KeychainTokenStore::save(std::optional<std::string_view> value) {
  if (!value || !is_utf8(*value)) {
    auto removed = backend_->remove(query_);
    if (removed != status::kSuccess && removed != status::kItemNotFound) {
      log_failure("deleting the session tokens", backend_->backend(), removed);
    }
    return;
  }
  auto saved = backend_->update(query_, *value);
  if (saved == status::kItemNotFound) {
    saved = backend_->add(query_, *value, /*after_first_unlock=*/true);
    // Another process added the item in between: this save is the later one.
    if (saved == status::kDuplicateItem) saved = backend_->update(query_, *value);
  }
  if (saved != status::kSuccess)
    log_failure("saving the session tokens", backend_->backend(), saved);
}

std::optional<std::string> MemoryTokenStore::load() {
  std::lock_guard guard(lock_);
  return value_;
}

void MemoryTokenStore::save(std::optional<std::string_view> value) {
  std::lock_guard guard(lock_);
  if (value) {
    value_ = std::string(*value);
  } else {
    value_.reset();
  }
}

}  // namespace ostravane_kit
